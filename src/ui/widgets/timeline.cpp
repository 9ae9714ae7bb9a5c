/*
 * Lays out a fixed-width time label and paints a thin line from it to the right margin. The text
 * is set once at construction, while the line is worked out from the label's geometry at each
 * paint and so follows resizes.
 */
#include "ui/widgets/timeline.h"

#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace orvo {

Timeline::Timeline(const QDateTime& time, QWidget* parent)
    : QWidget(parent) {
    const QTime local = time.toLocalTime().time();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(0);
    m_label = new QLabel(timelineText(local.hour(), local.minute()), this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFixedWidth(60);
    m_label->setContentsMargins(4, 2, 4, 2);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont font(QStringLiteral("Metropolis"));
    setLogicalPixelSize(font, 12, kTimelineTextDamping);
    font.setWeight(QFont::Medium);
    m_label->setFont(font);
    followThemedText(m_label, [](const AppThemeData& theme) { return theme.hintColor; });
    row->addSpacing(4);
    row->addWidget(m_label);
    row->addSpacing(4);
    row->addStretch(1);
}

QString Timeline::text() const {
    return m_label->text();
}

QRect Timeline::lineRect() const {
    // QRect::right() is the last pixel inside, hence the + 1; the 4 repeats the spacer after the
    // label. A label spanning 12 to 71 puts the line's start at 76.
    const int left = m_label->geometry().right() + 1 + 4;
    return QRect(left, height() / 2, width() - 8 - left, 1);
}

void Timeline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(currentTheme().scheme.surface, 1, Qt::SolidLine, Qt::RoundCap));
    const QRect line = lineRect();
    // The half pixel centres the 1 px pen on one pixel row; antialiasing would otherwise blur it
    // over two.
    painter.drawLine(QPointF(line.left(), line.top() + 0.5), QPointF(line.right(), line.top() + 0.5));
}

} // namespace orvo
