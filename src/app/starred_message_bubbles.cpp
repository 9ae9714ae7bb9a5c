/*
 * Adapts the conversation's MessageBubbleLayout to the starred list: the returned function copies
 * a model row into a MessageRow, lays it out for the given width and wraps the result in a
 * StarredBubble that forwards height and painting to it. Theme and text scale are read on each
 * call, so a bubble built earlier keeps its old style until it is laid out again.
 */
#include "app/starred_message_bubbles.h"

#include "features/conversation/widgets/message_bubble.h"
#include "ui/theme/app_theme.h"

#include <memory>

namespace orvo {

namespace {

class ConversationBubble : public StarredBubble {
public:
    explicit ConversationBubble(std::shared_ptr<const MessageBubbleLayout> layout)
        : m_layout(std::move(layout)) {}
    int height() const override { return m_layout->height(); }
    void paint(QPainter& painter, const QPointF& origin) const override {
        m_layout->paint(painter, origin, false);
    }

private:
    std::shared_ptr<const MessageBubbleLayout> m_layout;
};

} // namespace

StarredBubbleLayout conversationStarredBubbles(std::function<double()> textScale) {
    return [textScale = std::move(textScale)](const StarredMessagesModel::Row& row,
                                              int width) -> std::shared_ptr<const StarredBubble> {
        // No day header, no respond button and no acknowledge action: the list only shows them.
        MessageRow bubble;
        bubble.item = row.item;
        bubble.isOwn = row.outgoing;
        bubble.senderName = row.sender;
        bubble.responseName = row.respondingTo;
        // An empty `textScale` counts as 1.0, since calling an empty std::function throws.
        BubbleStyle style = BubbleStyle::fromTheme(currentTheme(), textScale ? textScale() : 1.0);
        style.avatarSize = 24;
        return std::make_shared<ConversationBubble>(
            MessageBubbleLayout::build(bubble, std::nullopt, style, width));
    };
}

} // namespace orvo
