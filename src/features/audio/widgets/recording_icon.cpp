/*
 * Draws the large microphone picture and builds the scrolling page that shows it. The outer widget
 * paints nothing itself: a child square paints the gradient and the glyph, and a shadow effect
 * hung on that child paints into the margins the outer widget reserves. The page nests a scroll
 * area, a content widget and a width-limited box, and hands back the box's layout, so that
 * whatever the caller adds lands below the picture.
 */
#include "features/audio/widgets/recording_icon.h"

#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvo {

namespace {

constexpr char16_t kMic = 0xE029;

class MicrophoneSquare : public QWidget {
public:
    explicit MicrophoneSquare(QWidget* parent)
        : QWidget(parent) {
        setFixedSize(RecordingIcon::kSize, RecordingIcon::kSize);
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const AppThemeData& theme = currentTheme();
        const QColor light = QColor::fromRgb(0x0069A6);
        const QColor deep = QColor::fromRgb(0x003553);
        QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
        gradient.setColorAt(0, theme.isDark() ? light : deep);
        gradient.setColorAt(1, theme.isDark() ? deep : light);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath square;
        square.addRoundedRect(QRectF(rect()), 18, 18);
        painter.fillPath(square, gradient);
        painter.setFont(AppIcons::font(80));
        painter.setPen(theme.scheme.onPrimary);
        painter.drawText(rect(), Qt::AlignCenter, AppIcons::text(kMic));
    }
};

} // namespace

RecordingIcon::RecordingIcon(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("RecordingIcon"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kSpace, kSpace, kSpace, kBottomSpace);
    auto* square = new MicrophoneSquare(this);
    auto* shadow = new QGraphicsDropShadowEffect(square);
    QColor shade = QColor::fromRgb(0x0069A6);
    shade.setAlphaF(0.6F);
    shadow->setColor(shade);
    shadow->setOffset(0, kShadowOffset);
    shadow->setBlurRadius(kShadowBlur);
    square->setGraphicsEffect(shadow);
    row->addWidget(square, 0, Qt::AlignHCenter | Qt::AlignTop);
    // Comes to 240 by 270: 40 + 160 + 40 across, and 40 + 160 + 70 down, the 70 being the shadow's
    // offset of 30 plus its blur of 40.
    setFixedSize(kSize + 2 * kSpace, kSpace + kSize + kBottomSpace);
    // Only the square and its shadow are drawn: the screen shows through around them.
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
}

// `body` must not have a layout yet, since the outer one installs itself on it.
QVBoxLayout* recorderScreenColumn(QWidget* body) {
    auto* outer = new QVBoxLayout(body);
    outer->setContentsMargins(0, 0, 0, 0);
    // A window too short for the column scrolls it, so its controls stay within reach.
    auto* scroll = new QScrollArea(body);
    scroll->setObjectName(QStringLiteral("RecorderScreenScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The content fills the viewport while there is room and keeps its minimum height when there
    // is not, which is when it scrolls.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    // The column is 630 wide; the margins only keep it off the edges of a narrower window.
    constexpr int kColumn = 630;
    constexpr int kMargin = 16;
    auto* columnBox = new QWidget(content);
    columnBox->setMaximumWidth(kColumn + 2 * kMargin);
    row->addStretch(1);
    // The weight of 100 against 1 and 1 gives the box nearly the whole width until it reaches its
    // maximum of 662, which is 630 plus two margins; in a 1000 px row the other 338 are split
    // evenly at its sides.
    row->addWidget(columnBox, 100);
    row->addStretch(1);
    scroll->setWidget(content);
    auto* column = new QVBoxLayout(columnBox);
    column->setContentsMargins(kMargin, 0, kMargin, kMargin);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new RecordingIcon(columnBox), 0, Qt::AlignHCenter);
    column->addStretch(1);
    return column;
}

} // namespace orvo
