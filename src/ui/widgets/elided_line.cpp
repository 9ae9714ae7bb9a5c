/*
 * Paints the label's text itself as a single left-aligned line, elided on the right to the
 * contents width. Line breaks become spaces in a local copy, so text() still returns the original.
 */
#include "ui/widgets/elided_line.h"

#include <QPainter>

namespace orvo {

void ElidedLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QRect room = contentsRect();
    QString line = text();
    for (QChar& c : line) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            c = QLatin1Char(' ');
        }
    }
    painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(line, Qt::ElideRight, room.width()));
}

} // namespace orvo
