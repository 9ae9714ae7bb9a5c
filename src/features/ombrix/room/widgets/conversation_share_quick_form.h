#pragma once

#include "vcclient/proto/chat.pb.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace orvo {

// The strip of the quick form the next message carries: a part that a press opens (the
// form's icon, its name on one line over "Quick form") and a compact remove button. A thin
// divider runs along its top edge.
class ConversationShareQuickForm : public QWidget {
public:
    ConversationShareQuickForm(std::function<void()> tap, std::function<void()> remove,
                               QWidget* parent = nullptr);

    void setForm(const std::optional<::orvo_protobuf::chat::QuickForm>& form);

    // The pressable part, the form's name and the remove button.
    QWidget* tapArea() const { return m_tapArea; }
    QLabel* nameLabel() const { return m_name; }
    QToolButton* removeButton() const { return m_remove; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();
    void elideName();

    std::function<void()> m_tap;
    QString m_fullName;
    QWidget* m_tapArea;
    QLabel* m_icon;
    QLabel* m_name;
    QLabel* m_caption;
    QToolButton* m_remove;
};

} // namespace orvo
