#pragma once

#include "database/entities/media_file_entity.h"

#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace orvo {

// The strip of the file the next message carries: the file's tile (its picture for a
// picture), its name on one line, its size, and a remove button. A thin divider runs along
// its top edge.
class ConversationShareMediaFile : public QWidget {
public:
    ConversationShareMediaFile(std::function<void()> remove, QWidget* parent = nullptr);

    // Shows the file; nothing hides the strip.
    void setFile(const std::optional<MediaFileEntity>& file);

    QLabel* nameLabel() const { return m_name; }
    QLabel* sizeLabel() const { return m_size; }
    QToolButton* removeButton() const { return m_remove; }

private:
    void restyle();

    std::optional<MediaFileEntity> m_file;
    QLabel* m_tile = nullptr;
    QLabel* m_name;
    QLabel* m_size;
    QToolButton* m_remove;
};

} // namespace orvo
