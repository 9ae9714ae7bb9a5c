/*
 * Cuts a plain text to a given number of drawn lines and shows the result in a label. QTextLayout
 * does the wrapping, and the label keeps the full text beside the shown one. Each new text, resize
 * or font change cuts again from the full text, so a label that grows gets words back.
 */
#include "features/conversation/widgets/elided_lines_label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>

namespace orvo {

QString elidedToLines(QString text, const QFont& font, int width, int maxLines) {
    // QTextLayout breaks at a line separator but not at a line feed, so paragraphs are marked this
    // way for layout.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    bool more = false;
    int lastStart = 0;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // One line beyond the limit is laid out just to learn that text remains: with maxLines 2,
        // a third valid line sets `more` and is not kept.
        if (lines.size() == maxLines) {
            more = true;
            break;
        }
        lastStart = line.textStart();
        QString kept = text.mid(line.textStart(), line.textLength());
        while (!kept.isEmpty() && (kept.back() == QChar::LineSeparator || kept.back().isSpace())) {
            kept.chop(1);
        }
        lines.append(kept);
    }
    layout.endLayout();
    if (more && !lines.isEmpty()) {
        // The last line takes the rest of its own paragraph and is cut where the width ends.
        QString rest = text.mid(lastStart);
        const qsizetype paragraphEnd = rest.indexOf(QChar::LineSeparator);
        const bool laterParagraphs = paragraphEnd >= 0;
        rest = rest.left(laterParagraphs ? paragraphEnd : rest.size()).trimmed();
        // elidedText() adds no ellipsis to a text that fits, so a short paragraph with others
        // after it gets its ellipsis here.
        if (laterParagraphs && metrics.horizontalAdvance(rest + QChar(0x2026)) <= width) {
            lines.back() = rest + QChar(0x2026);
        } else {
            const QString cut = metrics.elidedText(rest, Qt::ElideRight, width);
            lines.back() = cut.endsWith(QChar(0x2026)) ? cut : rest + QChar(0x2026);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

ElidedLinesLabel::ElidedLinesLabel(int maxLines, QWidget* parent)
    : QLabel(parent)
    , m_maxLines(maxLines) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLinesLabel::setFullText(const QString& text) {
    m_full = text;
    recut();
}

void ElidedLinesLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    recut();
}

void ElidedLinesLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        recut();
    }
}

void ElidedLinesLabel::recut() {
    const int width = contentsRect().width();
    // Without a width yet, the full text stands until a resize brings one.
    const QString shown = width > 0 ? elidedToLines(m_full, font(), width, m_maxLines) : m_full;
    if (shown != text()) {
        setText(shown);
    }
}

} // namespace orvo
