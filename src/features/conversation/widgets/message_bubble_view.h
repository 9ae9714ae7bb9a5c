#pragma once

#include "features/conversation/widgets/chat_message_payload.h"
#include "features/conversation/widgets/message_rows.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace orvo {

class MessageBubbleLayout;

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
    // The quoted message as the list shows it, for a message that quotes one.
    void setQuote(std::optional<QuotePresentation> quote);
    const std::optional<QuotePresentation>& quote() const { return m_quote; }
    bool detail() const { return m_detail; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<const MessageBubbleLayout> layoutAt(int width) const;

    MessageRow m_row;
    bool m_detail = true;
    std::optional<QuotePresentation> m_quote;
    mutable std::shared_ptr<const MessageBubbleLayout> m_layout;
    mutable int m_layoutWidth = -1;
};

} // namespace orvo
