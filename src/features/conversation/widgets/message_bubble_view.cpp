/*
 * Shows one message row as a widget that gets its geometry and drawing from a MessageBubbleLayout
 * built for a given width. The layout is kept with the width it was built for, and size queries,
 * rectangle getters and painting share it. The setters store their value and mark that layout
 * stale, so the next query or paint builds a new one. The voice look and the bubble's fill stay
 * out of the layout and are handed over at paint time, so they can change with a repaint alone.
 */
#include "features/conversation/widgets/message_bubble_view.h"

#include "features/conversation/widgets/message_bubble.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/app_theme_data.h"
#include "ui/widgets/map_tiles.h"

#include <QPainter>

namespace orvo {

MessageBubbleView::MessageBubbleView(MessageRow row, QWidget* parent)
    : QWidget(parent)
    , m_row(std::move(row)) {
    setObjectName(QStringLiteral("messageBubbleView"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The layout holds colours taken from the theme, so a theme change has to rebuild it; a plain
    // repaint would keep the old ones.
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] {
        m_fade.clear();
        relayout();
    });
    // Map tiles are fetched from MapTiles at each paint and do not affect the height, so a repaint
    // is enough here.
    connect(&MapTiles::instance(), &MapTiles::tileLoaded, this, qOverload<>(&QWidget::update));
}

std::shared_ptr<const MessageBubbleLayout> MessageBubbleView::layoutAt(int width) const {
    if (!m_layout || width != m_layoutWidth) {
        const AppThemeData& theme = currentTheme();
        BubbleStyle style = BubbleStyle::fromTheme(theme, m_textScale);
        style.avatarSize = m_avatarSize;
        style.fullWidth = m_fullWidth;
        style.showStatus = m_showStatus;
        // Without a callback, or when it returns an invalid colour, incomingBubble stays unset and
        // the theme's colour applies.
        if (const QColor given = m_colorOf ? m_colorOf(theme) : QColor(); given.isValid()) {
            style.incomingBubble = given;
        }
        m_layout =
            MessageBubbleLayout::build(m_row, std::nullopt, style, std::max(width, 120), m_quote, m_detail);
        // The key is the width asked for, not the clamped one: a view 80 wide is laid out at 120,
        // and the next request for 80 still finds it.
        m_layoutWidth = width;
    }
    return m_layout;
}

void MessageBubbleView::setQuote(std::optional<QuotePresentation> quote) {
    if (quote == m_quote) {
        return;
    }
    m_quote = std::move(quote);
    relayout();
}

void MessageBubbleView::setVoice(ChatMessageVoice* voice) {
    disconnect(m_voiceChanges);
    m_voice = voice;
    // The voice is held in a QPointer, so once it is destroyed voiceLook() returns nothing and the
    // row falls back to its initial look.
    if (voice != nullptr) {
        m_voiceChanges = connect(voice, &ChatMessageVoice::changed, this, qOverload<>(&QWidget::update));
    }
    update();
}

std::optional<ChatMessageVoiceLook> MessageBubbleView::voiceLook() const {
    if (m_voice) {
        return m_voice->look();
    }
    return std::nullopt;
}

void MessageBubbleView::setBubbleColor(BubbleColorOf colorOf) {
    m_colorOf = std::move(colorOf);
    // Only a colour changes here, so the layout is rebuilt but the parent is not asked for a new
    // size.
    m_layoutWidth = -1;
    update();
}

// A change to what the bubble lays out: its cached layout goes and its size is asked again.
void MessageBubbleView::relayout() {
    m_layoutWidth = -1;
    updateGeometry();
    update();
}

void MessageBubbleView::setTextScale(double factor) {
    if (factor == m_textScale) {
        return;
    }
    m_textScale = factor;
    relayout();
}

void MessageBubbleView::setAvatarSize(double size) {
    m_avatarSize = size;
    relayout();
}

void MessageBubbleView::setFullWidth(bool fullWidth) {
    m_fullWidth = fullWidth;
    relayout();
}

void MessageBubbleView::setShowStatus(bool showStatus) {
    m_showStatus = showStatus;
    relayout();
}

void MessageBubbleView::setDetail(bool detail) {
    if (detail == m_detail) {
        return;
    }
    m_detail = detail;
    relayout();
}

QRectF MessageBubbleView::bubbleRect() const {
    return layoutAt(width())->bubbleRect();
}

std::optional<QRectF> MessageBubbleView::attachmentRect() const {
    const auto layout = layoutAt(width());
    return layout->attachment() ? std::optional(layout->attachmentRect()) : std::nullopt;
}

std::vector<QString> MessageBubbleView::statusTexts() const {
    return layoutAt(width())->statusTexts();
}

int MessageBubbleView::heightForWidth(int width) const {
    return layoutAt(width)->height();
}

QSize MessageBubbleView::sizeHint() const {
    const int width = this->width() > 0 ? this->width() : 480;
    return {width, heightForWidth(width)};
}

void MessageBubbleView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const std::shared_ptr<const MessageBubbleLayout> layout = layoutAt(width());
    const QColor fill = m_fade.colorFor(m_row.message().uuid, layout->bubbleColor(), this,
                                        layout->bubbleRect().toAlignedRect().adjusted(-1, -1, 1, 1));
    const std::optional<ChatMessageVoiceLook> voice = voiceLook();
    layout->paint(painter, QPointF(0, 0), false, voice ? &*voice : nullptr, fill);
}

} // namespace orvo
