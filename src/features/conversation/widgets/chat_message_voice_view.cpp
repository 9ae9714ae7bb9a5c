/*
 * Paints a voice message's row, and hosts the compact form of it as a widget of its own.
 * paintChatMessageVoice takes a finished ChatMessageVoiceLook, gets its rectangles from
 * ChatMessageVoiceGeometry::of and draws into them, keeping nothing between calls.
 * ChatMessageVoiceRow owns a ChatMessageVoice, queues its prepare on the first show and repaints
 * on its changed signal, reading look() anew for each paint.
 */
#include "features/conversation/widgets/chat_message_voice_view.h"

#include "features/conversation/widgets/message_bubble.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace orvo {

namespace {

using Leading = ChatMessageVoiceLook::Leading;

constexpr QRgb kBrandBlue = 0xFF0069A6;
constexpr char16_t kPlayIcon = 0xE037;     // play_arrow
constexpr char16_t kPauseIcon = 0xE034;    // pause
constexpr char16_t kDownloadIcon = 0xE2C4; // file_download
constexpr char16_t kCloseIcon = 0xE5CD;    // close
constexpr char16_t kNoEntryIcon = 0xE033;  // not_interested
constexpr char16_t kMicIcon = 0xE029;      // mic
constexpr double kPadding = 4;
constexpr double kGap = 8;

// Translucent, so the bubble's own colour shows through: alpha 0x40 is about a quarter, 0x66 is 40
// percent.
QColor highlightColor(const BubbleStyle& style) {
    return style.dark ? QColor(0xCC, 0xCC, 0xCC, 0x40) : QColor(0xBC, 0xBC, 0xBC, 0x66);
}

QColor dividerColor(const BubbleStyle& style) {
    return style.dark ? QColor(0xFF, 0xFF, 0xFF, 0x1F) : QColor(0, 0, 0, 0x1F);
}

// Chooses the entrance in drawLeading: these two slide up, while disabled, play and pause scale.
bool isLoadControl(Leading leading) {
    return leading == Leading::download || leading == Leading::cancel;
}

// The rectangle's height is the icon's font size, so callers size an icon by insetting the
// rectangle. The painter keeps this font and pen afterwards.
void drawIcon(QPainter& painter, const QRectF& rect, char16_t icon, const QColor& color) {
    painter.setFont(AppIcons::font(rect.height()));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, AppIcons::text(icon));
}

// The round button behind every leading control.
void drawCircle(QPainter& painter, const QRectF& rect, const BubbleStyle& style) {
    painter.setPen(QPen(dividerColor(style), 0.5));
    painter.setBrush(highlightColor(style));
    // Half of the 0.5 pen falls outside the path, so an inset of 0.25 keeps the stroke inside
    // rect.
    painter.drawEllipse(rect.adjusted(0.25, 0.25, -0.25, -0.25));
}

// One leading control's face (without its circle).
void drawLeadingFace(QPainter& painter, const QRectF& rect, Leading leading, const ChatMessageVoiceLook& look,
                     const BubbleStyle& style) {
    // Insets of 10 leave a 20-point icon in the 40-point button. The cancel case has its own: a
    // 34-point ring around a 16-point cross.
    const QRectF icon = rect.adjusted(10, 10, -10, -10);
    switch (leading) {
    case Leading::disabled:
        drawIcon(painter, icon, kNoEntryIcon, style.hint);
        break;
    case Leading::download:
        drawIcon(painter, icon, kDownloadIcon, style.text);
        break;
    case Leading::cancel: {
        const QRectF ring = rect.adjusted(3, 3, -3, -3);
        QPen pen(style.text, 2);
        // Qt's default square cap would reach past both ends of the arc and show more progress
        // than there is.
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock: 90 * 16
        // starts at the top, and the negative span runs clockwise. Progress 0.25 gives -1440, a
        // quarter turn; the clamp stops at one full circle.
        painter.drawArc(ring, 90 * 16, -int(std::clamp(look.progress, 0.0, 1.0) * 360 * 16));
        drawIcon(painter, rect.adjusted(12, 12, -12, -12), kCloseIcon, style.text);
        break;
    }
    case Leading::play:
        drawIcon(painter, icon, kPlayIcon, style.text);
        break;
    case Leading::pause:
        drawIcon(painter, icon, kPauseIcon, style.text);
        break;
    }
}

// The change between two controls: the load button slides up while fading in, the play
// button scales and fades.
void drawLeading(QPainter& painter, const QRectF& rect, const ChatMessageVoiceLook& look,
                 const BubbleStyle& style) {
    drawCircle(painter, rect, style);
    const Leading now = look.leading();
    const double t = std::clamp(look.transition, 0.0, 1.0);
    // Fading a face into itself would dim it midway (two layers at 0.5 cover only 0.75), so an
    // unchanged control is drawn once at full opacity.
    if (t >= 1 || look.previousLeading == now) {
        drawLeadingFace(painter, rect, now, look, style);
        return;
    }
    // restore() drops the clip, opacity and transform set below, which would otherwise reach the
    // bar and the time drawn next. The clip keeps a face that is slid down inside the button.
    painter.save();
    painter.setClipRect(rect);
    painter.setOpacity(1 - t);
    // Drawn before any transform, so the old face fades out in place.
    drawLeadingFace(painter, rect, look.previousLeading, look, style);
    painter.setOpacity(t);
    if (isLoadControl(now)) {
        // In a 40-point button the new face starts 20 points low, is 10 low at t = 0.5 and arrives
        // at t = 1.
        painter.translate(0, (1 - t) * rect.height() / 2);
    } else {
        const double scale = 0.5 + 0.5 * t;
        // Moving the centre to the origin and back makes the face grow about its own middle; at t
        // = 0.5 it has 0.75 of its size.
        painter.translate(rect.center());
        painter.scale(scale, scale);
        painter.translate(-rect.center());
    }
    drawLeadingFace(painter, rect, now, look, style);
    painter.restore();
}

} // namespace

// Everything hangs on the vertical centre, so a taller rect keeps the parts together. For 180 by
// 48 at the origin the button covers 4 to 44 both ways, and the column beside it starts at x 52
// and is 124 wide. The bar then lies at y 14 to 22 with the time from 24, or the title at 6 to 26
// with the time from 28. Rectangles the chosen form does not use stay empty.
ChatMessageVoiceGeometry ChatMessageVoiceGeometry::of(const QRectF& rect, bool interactive) {
    ChatMessageVoiceGeometry g;
    const QRectF inner = rect.adjusted(kPadding, kPadding, -kPadding, -kPadding);
    g.leading = QRectF(inner.left(), inner.center().y() - kButton / 2, kButton, kButton);
    const double left = g.leading.right() + kGap;
    // The floor of 10 prevents a negative width in a very narrow rect; the column may then reach
    // past inner.right().
    const double width = std::max(10.0, inner.right() - left);
    if (interactive) {
        g.bar = QRectF(left, inner.center().y() - kBarHeight - 2, width, kBarHeight);
        g.time = QRectF(left, g.bar.bottom() + 2, width, 16);
    } else {
        g.title = QRectF(left, inner.center().y() - 18, width, 20);
        g.time = QRectF(left, g.title.bottom() + 2, width, 14);
    }
    return g;
}

// The floor of 180 is applied before maxWidth, so the limit wins. A window 900 wide gives 300 with
// controls and 450 without, one 360 wide gives 180 either way, and a maxWidth of 150 cuts that to
// 150.
double ChatMessageVoiceGeometry::width(double windowWidth, bool interactive, double maxWidth) {
    const double wanted = windowWidth / (interactive ? 3.0 : 2.0);
    return std::min(maxWidth, std::max(wanted, 180.0));
}

void paintChatMessageVoice(QPainter& painter, const QRectF& rect, const ChatMessageVoiceLook& look,
                           const BubbleStyle& style) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const ChatMessageVoiceGeometry g = ChatMessageVoiceGeometry::of(rect, look.interactive);
    // The compact form returns early, so it needs its own restore() to pair with the save() above.
    if (!look.interactive) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(highlightColor(style));
        painter.drawEllipse(g.leading);
        drawIcon(painter, g.leading.adjusted(10, 10, -10, -10), kMicIcon, style.text);
        const QFont title = appFont(style.family, 14);
        painter.setFont(title);
        painter.setPen(style.text);
        painter.drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(title).elidedText(
                             uiText(QStringLiteral("label.conversation.attachment.voice_message")),
                             Qt::ElideRight, g.title.width()));
        painter.setFont(appFont(style.family, 10, 600));
        painter.drawText(g.time, Qt::AlignLeft | Qt::AlignVCenter, look.timeText());
        painter.restore();
        return;
    }
    drawLeading(painter, g.leading, look, style);

    // The bar: rounded ends, a thin divider border, filled from the left.
    QPainterPath track;
    track.addRoundedRect(g.bar, 4, 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(style.dark ? QColor(0xFFDDF0FF) : QColor(Qt::white));
    painter.drawPath(track);
    const double fraction = look.fraction();
    if (fraction > 0) {
        painter.save();
        // The clip gives the fill the track's rounded ends and stops it there even for a fraction
        // above 1. In a bar 124 wide, 0.5 fills 62.
        painter.setClipPath(track);
        painter.fillRect(QRectF(g.bar.left(), g.bar.top(), g.bar.width() * fraction, g.bar.height()),
                         QColor(kBrandBlue));
        painter.restore();
    }
    // Drawn after the fill, which would cover the border's inner half, and after the clip is gone,
    // which would cut its outer half.
    painter.setPen(QPen(dividerColor(style), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(track);

    painter.setPen(style.text);
    painter.setFont(appFont(style.family, 12));
    painter.drawText(g.time, Qt::AlignLeft | Qt::AlignVCenter, look.timeText());
    painter.restore();
}

ChatMessageVoiceRow::ChatMessageVoiceRow(ChatMessageVoiceInputs inputs, FetchVoiceFile fetch,
                                         VoicePlayer& player, QWidget* parent)
    : QWidget(parent) {
    // Set before the inputs are handed on, so the view is made for the compact form that sizeHint
    // assumes, whatever the caller passed.
    inputs.interactive = false;
    m_voice = new ChatMessageVoice(std::move(inputs), std::move(fetch), player, this);
    connect(m_voice, &ChatMessageVoice::changed, this, qOverload<>(&QWidget::update));
    connect(&AppTheme::instance(), &AppTheme::changed, this, qOverload<>(&QWidget::update));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize ChatMessageVoiceRow::sizeHint() const {
    // A row that is its own window has no outer width to go by; 360 then gives a row of 180.
    const double windowWidth = window() != nullptr && window() != this ? window()->width() : 360;
    return {int(ChatMessageVoiceGeometry::width(windowWidth, false, windowWidth)),
            int(ChatMessageVoiceGeometry::kHeight)};
}

void ChatMessageVoiceRow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Fetched once it is seen, after the paint that showed it, never inside it.
    if (!m_prepared) {
        // Set when the call is queued, not when the fetch ends, so hiding and showing the row
        // again queues no second prepare.
        m_prepared = true;
        QMetaObject::invokeMethod(m_voice, &ChatMessageVoice::prepare, Qt::QueuedConnection);
    }
}

void ChatMessageVoiceRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintChatMessageVoice(painter, QRectF(rect()), m_voice->look(),
                          BubbleStyle::fromTheme(currentTheme(), 1.0));
}

} // namespace orvo
