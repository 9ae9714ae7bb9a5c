#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/media_file_entity.h"
#include "features/conversation/widgets/message_payload_views.h"
#include "foundation/async/task.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QHBoxLayout;
class QLabel;

namespace orvo {

class ClampedLabel;

// A file's 40-pixel type tile: its picture, else a tile with its extension.
QLabel* chatMediaFileTile(const MediaFileEntity& file, QWidget* parent);

// The file of a quoted message in the composer's quote strip: while its stored file is
// looked up, a progress ring and "processing"; when none is found, the file glyph and
// "unable to process"; else its type tile, name, size and, for a kind that cannot be
// previewed (other than zip and tar), the notice in orange. The message's text follows on
// at most two lines.
class ChatQuoteMessageAttachment : public QWidget {
    Q_OBJECT
public:
    using FindMediaFile = std::function<Task<std::optional<MediaFileEntity>>(std::int64_t id)>;
    static constexpr QRgb kUnsupportedOrange = 0xFFEE7623;

    ChatQuoteMessageAttachment(ChatMessageEntity message, FindMediaFile findMediaFile,
                               QWidget* parent = nullptr);
    ~ChatQuoteMessageAttachment() override;

    enum class Shown { processing, unableToProcess, file };
    Shown shown() const { return m_shown; }
    ClampedLabel* nameLabel() const { return m_name; }
    QLabel* noticeLabel() const { return m_notice; }
    QLabel* sizeLabel() const { return m_size; }

private:
    Task<> load(FindMediaFile findMediaFile);
    void showFile(const MediaFileEntity& file);

    ChatMessageEntity m_message;
    Shown m_shown = Shown::processing;
    QHBoxLayout* m_row;
    QWidget* m_leading;
    ClampedLabel* m_name;
    QLabel* m_size;
    QLabel* m_notice;
};

// A quoted message that itself quotes another: the quote frame of that other message as it is
// stored now, drawn as in a bubble; nothing while it is looked up or when it is gone.
class ChatQuotedQuoteWidget : public QWidget {
    Q_OBJECT
public:
    using FindMessage = std::function<Task<std::optional<ChatMessageItem>>(QString uuid)>;
    using Present = std::function<QuotePresentation(const ChatMessageItem&)>;
    ChatQuotedQuoteWidget(const QString& payload, FindMessage find, Present present,
                          QWidget* parent = nullptr);
    const std::optional<ChatQuoteMessageView>& view() const { return m_view; }
    // The conversation's text-scale factor, which the frame's text column follows.
    void setTextScale(double factor);
    double textScale() const { return m_textScale; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Task<> load(QString uuid, FindMessage find, Present present);

    std::optional<ChatQuoteMessageView> m_view;
    double m_textScale = 1.0;
};

// A shared place drawn as in a bubble (map thumbnail and description), for the quote strip.
class ChatMessageSharedLocationWidget : public QWidget {
    Q_OBJECT
public:
    explicit ChatMessageSharedLocationWidget(QString payload, QWidget* parent = nullptr);
    bool hasPlace() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_payload;
};

} // namespace orvo
