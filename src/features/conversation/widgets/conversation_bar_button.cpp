#include "features/conversation/widgets/conversation_bar_button.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"

#include <QPainter>

namespace orvo {

ConversationBarButton::ConversationBarButton(Options options, QWidget* parent)
    : QAbstractButton(parent)
    , m_options(std::move(options)) {
    setFixedSize(kSize, kSize);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    if (!m_options.text.isEmpty()) {
        setText(m_options.text);
    }
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_options.onTap) {
            m_options.onTap();
        }
    });
}

void ConversationBarButton::setGlyph(char16_t glyph) {
    m_options.glyph = glyph;
    update();
}

void ConversationBarButton::setColor(std::optional<QColor> color) {
    m_options.color = std::move(color);
    update();
}

void ConversationBarButton::setOutlined(bool outlined) {
    m_options.outlined = outlined;
    update();
}

QColor ConversationBarButton::shownColor() const {
    return m_options.color.value_or(currentTheme().disabled);
}

QFont ConversationBarButton::textFont() const {
    // The text sits inside a fixed 32 px circle (20 px inside the outlined ring): it keeps
    // its size when the desktop's text grows, or it would run over the ring.
    QFont font = appFont(currentTheme().textTheme.body.family, 10, 800);
    setFixedLogicalPixelSize(font, 10);
    return font;
}

bool ConversationBarButton::hitButton(const QPoint& position) const {
    // The whole circle takes the tap, not the square's corners.
    const QPointF offset = QPointF(position) - QRectF(rect()).center();
    return offset.x() * offset.x() + offset.y() * offset.y() <= (kSize / 2.0) * (kSize / 2.0);
}

void ConversationBarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = shownColor();
    QRectF content = QRectF(rect());
    if (m_options.outlined) {
        // A 26 px circle inside a 3 px margin, its 3 px border drawn inwards.
        const QRectF circle = content.adjusted(3, 3, -3, -3);
        painter.setPen(QPen(color, 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(1.5, 1.5, -1.5, -1.5));
        content = circle;
    }
    if (m_options.glyph) {
        const double icon = m_options.glyphSize.value_or(m_options.outlined ? 16 : 20);
        const QRectF box(content.center().x() - icon / 2, content.center().y() - icon / 2, icon, icon);
        painter.setFont(AppIcons::font(int(icon)));
        painter.setPen(color);
        painter.drawText(box, Qt::AlignCenter, AppIcons::text(*m_options.glyph));
    } else if (!m_options.text.isEmpty()) {
        painter.setFont(textFont());
        painter.setPen(color);
        painter.drawText(content, Qt::AlignCenter, m_options.text);
    }
}

} // namespace orvo
