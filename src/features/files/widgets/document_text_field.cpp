#include "features/files/widgets/document_text_field.h"

#include <QMimeData>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace orvo {
namespace {

bool hasLineLongerThan(const QString& text, qsizetype length) {
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) {
            end = text.size();
        }
        if (end - start > length) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// Where a display block of the line [start, end) that begins at `from` ends: at most `length`
// further on, at a character boundary so no character is cut in two.
qsizetype blockEnd(QTextBoundaryFinder& finder, qsizetype start, qsizetype from, qsizetype length) {
    qsizetype cut = from + length;
    finder.setPosition(cut - start);
    if (!finder.isAtBoundary()) {
        const qsizetype previous = finder.toPreviousBoundary();
        // A single character longer than a block is cut where it must be.
        cut = previous > from - start ? start + previous : from + length;
    }
    return cut;
}

} // namespace

DocumentTextField::DocumentTextField(QWidget* parent)
    : QPlainTextEdit(parent) {
    setReadOnly(true);
}

void DocumentTextField::showDocument(const QString& text) {
    render(text);
}

QString DocumentTextField::documentText() const {
    return m_breaks.empty() ? toPlainText() : m_document;
}

void DocumentTextField::setEditable(bool editable) {
    if (editable == !isReadOnly()) {
        return;
    }
    const QString text = documentText();
    setReadOnly(!editable);
    if (editable ? !m_breaks.empty() : hasLineLongerThan(text, kDisplayBlockLength)) {
        render(text);
    }
}

void DocumentTextField::render(const QString& text) {
    // Wrapping at word boundaries rescans an unbroken run from its start on every wrapped
    // line, so a received file of one long word would hold the window for minutes; past the
    // block length a line is wrapped anywhere, which costs a single pass.
    const bool longLines = hasLineLongerThan(text, kDisplayBlockLength);
    setWordWrapMode(longLines ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_breaks.clear();
    m_document.clear();
    if (!longLines || !isReadOnly()) {
        setPlainText(text);
        return;
    }
    // A block is laid out whole before any of it shows: one long line costs seconds, while
    // blocks of the display length are laid out only as they come into view.
    QString shown;
    shown.reserve(text.size() + text.size() / kDisplayBlockLength + 1);
    qsizetype start = 0;
    while (start <= text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) {
            end = text.size();
        }
        qsizetype from = start;
        if (end - start > kDisplayBlockLength) {
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + start, end - start);
            while (end - from > kDisplayBlockLength) {
                const qsizetype cut = blockEnd(finder, start, from, kDisplayBlockLength);
                shown.append(QStringView(text).sliced(from, cut - from));
                m_breaks.push_back(shown.size());
                shown.append(QLatin1Char('\n'));
                from = cut;
            }
        }
        shown.append(QStringView(text).sliced(from, end - from));
        if (end < text.size()) {
            shown.append(QLatin1Char('\n'));
        }
        start = end + 1;
    }
    m_document = text;
    setPlainText(shown);
}

qsizetype DocumentTextField::documentPosition(qsizetype shown) const {
    const auto before = std::lower_bound(m_breaks.begin(), m_breaks.end(), shown);
    return shown - (before - m_breaks.begin());
}

QMimeData* DocumentTextField::createMimeDataFromSelection() const {
    if (m_breaks.empty()) {
        return QPlainTextEdit::createMimeDataFromSelection();
    }
    const QTextCursor cursor = textCursor();
    const qsizetype from = documentPosition(cursor.selectionStart());
    const qsizetype to = documentPosition(cursor.selectionEnd());
    auto* data = new QMimeData;
    data->setText(m_document.mid(from, to - from));
    return data;
}

} // namespace orvo
