#pragma once

#include "features/conversation/widgets/bubble_fade.h"
#include "features/conversation/widgets/chat_message_payload.h"
#include "features/conversation/widgets/chat_message_voice.h"
#include "features/conversation/widgets/message_rows.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class MessageBubbleLayout;
struct AppThemeData;

// One message drawn as the list draws it (outgoing or incoming bubble with its sender
// line and status), for the places that repeat a single message: the options menu and
// the forward preview. Its height follows its width.
class MessageBubbleView : public QWidget {
    Q_OBJECT
public:
    explicit MessageBubbleView(MessageRow row, QWidget* parent = nullptr);

    const MessageRow& row() const { return m_row; }
    // Off: the message as the forward dialog shows it, without its voice row.
    void setDetail(bool detail);
    // The colour of a received bubble in the theme in force, in place of the theme's own
    // (a bubble not yet read stays grey); none: the theme's.
    using BubbleColorOf = std::function<QColor(const AppThemeData&)>;
    void setBubbleColor(BubbleColorOf colorOf);
    // The user's text-scale factor for the message's text (1 unless set).
    void setTextScale(double factor);
    double textScale() const { return m_textScale; }
    // The side of the avatar beside a received bubble (40 unless set).
    void setAvatarSize(double size);
    // The options sheet on a small phone layout: the whole width, and no status beside the time.
    void setFullWidth(bool fullWidth);
    void setShowStatus(bool showStatus);
    double avatarSize() const { return m_avatarSize; }
    // The quoted message as the list shows it, for a message that quotes one.
    void setQuote(std::optional<QuotePresentation> quote);
    const std::optional<QuotePresentation>& quote() const { return m_quote; }
    // The list's view of this voice message, whose look the voice row repeats as it changes;
    // none: the row shows its initial look.
    void setVoice(ChatMessageVoice* voice);
    // What the voice row shows now; none: its initial look.
    std::optional<ChatMessageVoiceLook> voiceLook() const;
    bool detail() const { return m_detail; }
    // Where the bubble is drawn at the view's width.
    QRectF bubbleRect() const;
    // Where the message's file row is drawn, when the bubble shows one.
    std::optional<QRectF> attachmentRect() const;
    // The texts of the status line at the view's width: its status rows, then the time.
    std::vector<QString> statusTexts() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();
    std::shared_ptr<const MessageBubbleLayout> layoutAt(int width) const;

    MessageRow m_row;
    bool m_detail = true;
    bool m_fullWidth = false;
    bool m_showStatus = true;
    BubbleColorOf m_colorOf;
    double m_avatarSize = 40;
    double m_textScale = 1.0;
    std::optional<QuotePresentation> m_quote;
    QPointer<ChatMessageVoice> m_voice;
    QMetaObject::Connection m_voiceChanges;
    mutable std::shared_ptr<const MessageBubbleLayout> m_layout;
    mutable int m_layoutWidth = -1;
    BubbleFade m_fade;
};

} // namespace orvo
