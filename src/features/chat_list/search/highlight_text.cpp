/*
 * Cuts a text into the part before a search term, the term itself and the rest, then draws the
 * three on one line with the term on a coloured background. split makes the decisions about the
 * text from font metrics and a width, and the static paint draws what it returns. The widget
 * paints through that same function, so painting straight into a rectangle gives the same look.
 */
#include "features/chat_list/search/highlight_text.h"

#include "foundation/utils/ecma_reg_exp.h"

#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

const EcmaRegExp& lineBreaks() {
    static const EcmaRegExp pattern(QStringLiteral("\\n+"), {}, QStringLiteral("\\n+"));
    return pattern;
}

// ECMAScript's [\s+\b|\b\s]+ : white space, "+", "|" and the backspace character
// (inside a class \b is the backspace, not a word boundary).
const EcmaRegExp& separators() {
    static const EcmaRegExp pattern(QStringLiteral("[\\s+\\b|\\b\\s]+"), {},
                                    QStringLiteral("[") + EcmaRegExp::spaceClassMembers() +
                                        QStringLiteral("+\\x{08}|]+"));
    return pattern;
}

// Turns each run of separators into one space, so "a + | b" becomes "a b".
QString collapse(const QString& text) {
    return separators().replaceAll(text, QStringLiteral(" "));
}

} // namespace

HighlightText::Parts HighlightText::split(const QString& rawText, const QString& term,
                                          const QFontMetricsF& metrics, qreal width) {
    // Done before the search, so the term "foo bar" also matches "foo" and "bar" on separate
    // lines, and the index found belongs to this text, not to rawText.
    const QString text = lineBreaks().replaceAll(rawText, QStringLiteral(" "));
    // Case-insensitive on the original text: the indices stay those of the text, so a
    // letter whose lower case is longer ("İ") shifts nothing.
    const qsizetype at = term.isEmpty() ? -1 : text.indexOf(term, 0, Qt::CaseInsensitive);
    if (at < 0) {
        return Parts{text, {}, {}};
    }
    Parts parts{text.left(at), collapse(text.mid(at, term.size())), collapse(text.mid(at + term.size()))};
    const qreal beforeWidth = metrics.horizontalAdvance(parts.before);
    // The second test keeps the division below from dividing by zero when the width is negative
    // and nothing precedes the match.
    if (beforeWidth > width && beforeWidth > 0) {
        const qsizetype length = parts.before.size();
        // Estimates by average character width: 100 characters 500 pixels wide, in 200 pixels,
        // give 40.
        const auto fits =
            static_cast<qsizetype>(std::floor(std::max<qreal>(width, 0) * length / beforeWidth));
        // A long remainder gets about half the line, a short one leaves more for the start. With
        // fits 40 and a 4-character term, 30 characters after it keep 40 / 2 - 2 = 18 before it,
        // while 5 keep 31.
        const double divisor = parts.after.size() > 0.2 * fits ? 2.0 : 1.2;
        const auto keep =
            std::max<qsizetype>(0, static_cast<qsizetype>(std::floor(fits / divisor - term.size() / 2.0)));
        // Keeps the end of the start, the words next to the match; a keep of 0 leaves just the
        // dots.
        parts.before = QStringLiteral("...") + collapse(parts.before.right(std::min(keep, length)));
    }
    return parts;
}

HighlightText::HighlightText(QString text, QString term, QWidget* parent)
    : QWidget(parent)
    , m_text(std::move(text))
    , m_term(std::move(term))
    , m_base(palette().color(QPalette::WindowText)) {}

void HighlightText::setTexts(QString text, QString term) {
    m_text = std::move(text);
    m_term = std::move(term);
    updateGeometry();
    update();
}

QSize HighlightText::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(m_text) + 4, metrics.height() + 2};
}

// The painter's font must be set beforehand, because all measuring uses it. The clip and pen set
// here are undone by restore.
void HighlightText::paint(QPainter& painter, const QRectF& rect, const QString& text, const QString& term,
                          const QColor& baseColor) {
    const QFontMetricsF metrics(painter.font());
    const Parts parts = split(text, term, metrics, rect.width());
    painter.save();
    painter.setClipRect(rect);
    qreal x = rect.left();
    // Centres the glyph box: height 20, ascent 12 and descent 4 put the baseline 14 below the top.
    const qreal baseline = rect.top() + (rect.height() + metrics.ascent() - metrics.descent()) / 2;
    painter.setPen(baseColor);
    painter.drawText(QPointF(x, baseline), parts.before);
    x += metrics.horizontalAdvance(parts.before);
    if (!parts.match.isEmpty()) {
        const qreal matchWidth = metrics.horizontalAdvance(parts.match);
        painter.fillRect(
            QRectF(x, rect.top() + (rect.height() - metrics.height()) / 2, matchWidth, metrics.height()),
            highlightBackground());
        painter.setPen(Qt::white);
        painter.drawText(QPointF(x, baseline), parts.match);
        x += matchWidth;
        painter.setPen(baseColor);
        const QString after =
            metrics.elidedText(parts.after, Qt::ElideRight, std::max<qreal>(0, rect.right() - x));
        painter.drawText(QPointF(x, baseline), after);
    }
    painter.restore();
}

void HighlightText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    paint(painter, QRectF(rect()), m_text, m_term, m_base);
}

} // namespace orvo
