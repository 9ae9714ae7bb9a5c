#include "ui/input/orvo_text_field.h"

#include "foundation/async/detached.h"
#include "ui/input/clipboard_service.h"
#include "ui/spellcheck/orvo_spell_check_service.h"
#include "ui/theme/app_text_theme.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace orvo {

OrvoTextField::OrvoTextField(QWidget* parent)
    : QPlainTextEdit(parent) {
    connect(this, &QPlainTextEdit::textChanged, this, &OrvoTextField::handleTextChange);
    // The toolkit repaints only where the text's caret would be; hidden text draws its caret among
    // the dots, elsewhere, so the whole line is drawn again.
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] {
        if (m_obscured) {
            viewport()->update();
        }
    });
    setTabChangesFocus(true);
    setTextFont(QFont(QStringLiteral("Metropolis")), m_textPixels);
}

void OrvoTextField::setTextScaleWeight(double weight) {
    m_textScaleWeight = std::clamp(weight, 0.0, 1.0);
    applyTextFont();
}

void OrvoTextField::setTextFont(const QFont& font, double logicalPixels) {
    m_textFont = font;
    m_textPixels = logicalPixels;
    applyTextFont();
}

void OrvoTextField::setHintStyle(const QFont& font, double logicalPixels, const QColor& color) {
    m_hintFont = font;
    m_hintPixels = logicalPixels;
    m_hintColor = color;
    viewport()->update();
}

void OrvoTextField::setPlaceholderText(const QString& text) {
    // Kept from the toolkit, which would draw it in the text's font.
    if (m_hint != text) {
        m_hint = text;
        viewport()->update();
    }
}

QFont OrvoTextField::hintFont() const {
    if (!m_hintFont) {
        return font();
    }
    QFont hint = *m_hintFont;
    setLogicalPixelSize(hint, m_hintPixels, m_textScaleWeight);
    return hint;
}

void OrvoTextField::paintHint() {
    if (m_hint.isEmpty() || !document()->isEmpty()) {
        return;
    }
    const QTextLayout* first = document()->firstBlock().layout();
    if (first != nullptr && !first->preeditAreaText().isEmpty()) {
        return;
    }
    // Where the text's first line would sit, centred on it, wrapping rather than cut.
    const QFont hint = hintFont();
    const double margin = document()->documentMargin();
    const double offset = std::max(0.0, (QFontMetricsF(font()).height() - QFontMetricsF(hint).height()) / 2);
    QPainter painter(viewport());
    painter.setFont(hint);
    painter.setPen(m_hintFont ? m_hintColor : palette().color(QPalette::PlaceholderText));
    painter.drawText(QRectF(viewport()->rect()).adjusted(margin, margin + offset, -margin, 0),
                     Qt::AlignTop | Qt::TextWordWrap, m_hint);
}

void OrvoTextField::applyTextFont() {
    QFont scaled = m_textFont;
    setLogicalPixelSize(scaled, m_textPixels, m_textScaleWeight);
    if (font() != scaled) {
        setFont(scaled);
    }
    viewport()->update();
}

OrvoTextField::~OrvoTextField() {
    if (m_secret) {
        releasePrimarySelection();
    }
}

void OrvoTextField::releasePrimarySelection() {
    const QString handed = std::exchange(m_handedOut, QString());
    if (handed.isEmpty() || QGuiApplication::instance() == nullptr) {
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection() && clipboard->ownsSelection() &&
        clipboard->text(QClipboard::Selection) == handed) {
        clipboard->clear(QClipboard::Selection);
    }
}

void OrvoTextField::hideEvent(QHideEvent* event) {
    QPlainTextEdit::hideEvent(event);
    if (m_secret) {
        releasePrimarySelection();
    }
}

void OrvoTextField::setSingleLine(bool singleLine) {
    m_singleLine = singleLine;
    setLineWrapMode(singleLine ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(singleLine ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (singleLine) {
        setFixedHeight(fontMetrics().height() + 24);
    }
}

void OrvoTextField::setObscured(bool obscured) {
    m_obscured = obscured;
    m_secret = m_secret || obscured;
    dropSelection();
    if (obscured) {
        // Hidden again after a reveal: what was selected in clear leaves PRIMARY too.
        releasePrimarySelection();
    }
    applyInteraction();
    viewport()->update();
}

void OrvoTextField::applyInteraction() {
    if (m_obscured && isReadOnly()) {
        setTextInteractionFlags(Qt::NoTextInteraction);
    } else if (textInteractionFlags() == Qt::NoTextInteraction) {
        // Back to what QPlainTextEdit gives a read-only or editable field.
        setTextInteractionFlags(isReadOnly() ? Qt::TextSelectableByMouse : Qt::TextEditorInteraction);
    }
}

void OrvoTextField::dropSelection() {
    if (!m_obscured || !textCursor().hasSelection()) {
        return;
    }
    QTextCursor cursor = textCursor();
    cursor.clearSelection();
    setTextCursor(cursor);
}

void OrvoTextField::setLeadingIcon(const QIcon& icon, int size) {
    if (icon.isNull()) {
        delete std::exchange(m_leading, nullptr);
    } else {
        if (m_leading == nullptr) {
            m_leading = new QLabel(this);
            m_leading->setObjectName(QStringLiteral("leadingIcon"));
            m_leading->setAlignment(Qt::AlignCenter);
            // A press on the icon places the caret, as one beside the text does.
            m_leading->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        m_leading->setFixedSize(size + 8, size);
        m_leading->setPixmap(icon.pixmap(size, size));
        m_leading->show();
    }
    layoutDecoration();
}

void OrvoTextField::setClearButtonEnabled(bool enabled) {
    if (!enabled) {
        delete std::exchange(m_clear, nullptr);
    } else if (m_clear == nullptr) {
        m_clear = new QToolButton(this);
        m_clear->setObjectName(QStringLiteral("clearButton"));
        m_clear->setAutoRaise(true);
        m_clear->setFocusPolicy(Qt::NoFocus);
        m_clear->setCursor(Qt::ArrowCursor);
        m_clear->setIcon(style()->standardIcon(QStyle::SP_LineEditClearButton, nullptr, this));
        m_clear->setIconSize(QSize(16, 16));
        m_clear->setFixedSize(24, 24);
        connect(m_clear, &QToolButton::clicked, this, [this] {
            // One user edit, so undo brings the text back and the owner hears of the change.
            QTextCursor cursor(document());
            cursor.select(QTextCursor::Document);
            cursor.removeSelectedText();
            setTextCursor(cursor);
            setFocus(Qt::OtherFocusReason);
        });
    }
    layoutDecoration();
}

void OrvoTextField::refreshClearButton() {
    if (m_clear != nullptr) {
        m_clear->setVisible(!isReadOnly() && isEnabled() && !document()->isEmpty());
    }
}

void OrvoTextField::layoutDecoration() {
    const int frame = frameWidth();
    const QRect inner = rect().adjusted(frame, frame, -frame, -frame);
    const int left = m_leading != nullptr ? m_leading->width() : 0;
    const int right = m_clear != nullptr ? m_clear->width() + 4 : 0;
    setViewportMargins(left, 0, right, 0);
    if (m_leading != nullptr) {
        m_leading->move(inner.left(), inner.top() + (inner.height() - m_leading->height()) / 2);
    }
    if (m_clear != nullptr) {
        m_clear->move(inner.right() + 1 - right, inner.top() + (inner.height() - m_clear->height()) / 2);
        refreshClearButton();
    }
}

void OrvoTextField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    layoutDecoration();
}

void OrvoTextField::setSpellCheck(OrvoSpellCheckService* service, QString languageTag) {
    m_spellCheck = service;
    m_languageTag = std::move(languageTag);
}

void OrvoTextField::setInputFormatter(std::function<QString(const QString&)> formatter) {
    m_formatter = std::move(formatter);
    handleTextChange();
}

void OrvoTextField::handleTextChange() {
    const QString text = toPlainText();
    if (m_formatter) {
        const QString formatted = m_formatter(text);
        if (formatted != text) {
            // One user edit replacing the whole text; the change it makes comes back here.
            QTextCursor cursor(document());
            cursor.select(QTextCursor::Document);
            cursor.insertText(formatted);
            cursor.movePosition(QTextCursor::End);
            setTextCursor(cursor);
            return;
        }
    }
    if (text == m_lastText) {
        return; // selection moves alone change nothing
    }
    refreshClearButton();
    if (m_secret && text.isEmpty()) {
        releasePrimarySelection(); // cleared, as after a sign-in
    }
    if (refreshLockout) {
        refreshLockout();
    }
    dropDisplacedSpellingSpans(m_lastText, text);
    m_lastText = text;
    if (onTextChanged) {
        QTimer::singleShot(0, this, [this, text] {
            if (onTextChanged) {
                onTextChanged(text, lineCount());
            }
        });
    }
    requestSpellCheck();
}

int OrvoTextField::lineCount() const {
    const double width = viewport()->width() - 3 - 2 * document()->documentMargin();
    if (width <= 0) {
        return 1;
    }
    int lines = 0;
    const QStringList paragraphs = toPlainText().split(u'\n');
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, font());
        layout.beginLayout();
        int count = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++count;
        }
        layout.endLayout();
        lines += std::max(count, 1);
    }
    return std::max(lines, 1);
}

void OrvoTextField::copySelection() {
    const QString selected = textCursor().selectedText().replace(QChar::ParagraphSeparator, u'\n');
    if (selected.isEmpty() || m_obscured) {
        return;
    }
    ClipboardService::setData(selected);
    ensureCursorVisible();
}

void OrvoTextField::cutSelection() {
    const QString selected = textCursor().selectedText().replace(QChar::ParagraphSeparator, u'\n');
    if (isReadOnly() || m_obscured || selected.isEmpty()) {
        return;
    }
    ClipboardService::setData(selected);
    textCursor().removeSelectedText();
    ensureCursorVisible();
}

void OrvoTextField::pasteFromClipboard() {
    insertFrom(QGuiApplication::clipboard()->mimeData(), ClipboardService::fetchStoredValue());
}

void OrvoTextField::insertFrom(const QMimeData* mime, const std::optional<AppClipboardData>& kept) {
    std::optional<QString> clipboardText;
    if (mime && mime->hasText()) {
        clipboardText = mime->text();
    }
    const std::optional<QString> text = textToPaste(clipboardText, kept);
    if (onImagePasted) {
        if (auto path = clipboardImageAsJpeg(mime)) {
            onImagePasted(*path);
        }
    }
    if (!isReadOnly() && clipboardText && text && !text->isEmpty()) {
        QString insert = *text;
        if (m_singleLine) {
            insert.replace(u'\n', u' ');
        }
        textCursor().insertText(insert);
        ensureCursorVisible();
    }
}

void OrvoTextField::insertFromMimeData(const QMimeData* source) {
    // The toolkit's own paste takes the field's paste path; a drop inserts what was dropped.
    if (source == QGuiApplication::clipboard()->mimeData()) {
        pasteFromClipboard();
    } else {
        insertFrom(source, std::nullopt);
    }
}

void OrvoTextField::applySuggestion(int start, int end, const QString& replacement) {
    QTextCursor cursor = textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.insertText(replacement);
    setTextCursor(cursor);
    ensureCursorVisible();
}

namespace {
bool isSelectingKey(QKeyEvent* event) {
    static const QKeySequence::StandardKey kSelecting[] = {
        QKeySequence::SelectNextChar,        QKeySequence::SelectPreviousChar,
        QKeySequence::SelectNextWord,        QKeySequence::SelectPreviousWord,
        QKeySequence::SelectNextLine,        QKeySequence::SelectPreviousLine,
        QKeySequence::SelectNextPage,        QKeySequence::SelectPreviousPage,
        QKeySequence::SelectStartOfLine,     QKeySequence::SelectEndOfLine,
        QKeySequence::SelectStartOfBlock,    QKeySequence::SelectEndOfBlock,
        QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument,
    };
    for (const QKeySequence::StandardKey key : kSelecting) {
        if (event->matches(key)) {
            return true;
        }
    }
    return false;
}
} // namespace

void OrvoTextField::keyPressEvent(QKeyEvent* event) {
    if (m_obscured && event->matches(QKeySequence::SelectAll)) {
        return;
    }
    if (m_obscured && isSelectingKey(event)) {
        // The caret moves as without Shift; no selection starts.
        QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ShiftModifier, event->text(),
                        event->isAutoRepeat(), static_cast<ushort>(event->count()));
        QPlainTextEdit::keyPressEvent(&plain);
        dropSelection();
        return;
    }
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        cutSelection();
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        pasteFromClipboard();
        return;
    }
    if (!isReadOnly() && deleteGrapheme(event)) {
        return;
    }
    if (m_singleLine && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (onSubmitted && !event->isAutoRepeat()) {
            onSubmitted();
        }
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

bool OrvoTextField::deleteGrapheme(QKeyEvent* event) {
    // The toolkit's Backspace takes one code point, which splits a flag (two regional
    // indicators), a joined emoji sequence or a letter with its combining marks.
    const bool backspace =
        event->key() == Qt::Key_Backspace &&
        !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier));
    const bool forward = !backspace && event->matches(QKeySequence::Delete);
    QTextCursor cursor = textCursor();
    if ((!backspace && !forward) || cursor.hasSelection()) {
        return false;
    }
    const int inBlock = cursor.positionInBlock();
    const QString text = cursor.block().text();
    if ((backspace && inBlock == 0) || (forward && inBlock >= text.size())) {
        return false; // joining two lines: the toolkit's own
    }
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(inBlock);
    const qsizetype other = backspace ? graphemes.toPreviousBoundary() : graphemes.toNextBoundary();
    if (other < 0) {
        return false;
    }
    cursor.setPosition(cursor.block().position() + int(other), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    setTextCursor(cursor);
    ensureCursorVisible();
    return true;
}

void OrvoTextField::contextMenuEvent(QContextMenuEvent* event) {
    // A child of the window, not of the field: owners give their fields style sheets (a
    // transparent background inside a drawn frame) that a child menu would inherit, drawing it
    // see-through. Still within the window, so the focus comes back to the field when it closes.
    QMenu menu(window());
    if (!m_obscured) {
        menu.addAction(tr("Copy"), this, &OrvoTextField::copySelection);
        menu.addAction(tr("Cut"), this, &OrvoTextField::cutSelection);
    }
    // A read-only field still takes an image its owner accepts.
    if (!isReadOnly() || onImagePasted) {
        menu.addAction(tr("Paste"), this, &OrvoTextField::pasteFromClipboard);
    }
    if (!m_obscured) {
        menu.addAction(tr("Select all"), this, &QPlainTextEdit::selectAll);
    }
    if (!menu.isEmpty()) {
        menu.exec(event->globalPos());
    }
}

// An obscured field places the caret on a press but never selects: a selection
// would be offered to other programs as the primary selection on release.
void OrvoTextField::mousePressEvent(QMouseEvent* event) {
    QPlainTextEdit::mousePressEvent(event);
    if (event->button() == Qt::RightButton) {
        // The press that opens the field's menu is the field's: passed on, it would reach the
        // screen frame, which drops the focus on a press no control claims, and typing after
        // the menu would go nowhere.
        event->accept();
    }
    dropSelection();
}

void OrvoTextField::mouseMoveEvent(QMouseEvent* event) {
    if (m_obscured) {
        event->accept();
        return;
    }
    QPlainTextEdit::mouseMoveEvent(event);
}

void OrvoTextField::mouseDoubleClickEvent(QMouseEvent* event) {
    QPlainTextEdit::mouseDoubleClickEvent(event);
    dropSelection();
}

void OrvoTextField::focusInEvent(QFocusEvent* event) {
    QPlainTextEdit::focusInEvent(event);
    if (m_obscured) {
        viewport()->update(); // the caret among the dots appears
    }
}

void OrvoTextField::focusOutEvent(QFocusEvent* event) {
    QPlainTextEdit::focusOutEvent(event);
    if (m_obscured) {
        viewport()->update();
    }
}

void OrvoTextField::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() == QEvent::ReadOnlyChange) {
        applyInteraction();
    }
    if (event->type() == QEvent::ReadOnlyChange || event->type() == QEvent::EnabledChange) {
        refreshClearButton();
    }
}

QMimeData* OrvoTextField::createMimeDataFromSelection() const {
    if (m_obscured) {
        return new QMimeData();
    }
    QMimeData* data = QPlainTextEdit::createMimeDataFromSelection();
    m_handedOut = data->text();
    return data;
}

void OrvoTextField::mouseReleaseEvent(QMouseEvent* event) {
    dropSelection();
    QPlainTextEdit::mouseReleaseEvent(event);
    if (!m_spellCheck || textCursor().hasSelection()) {
        return;
    }
    const QList<SpellingMenuItem> items = spellingSuggestionsMenuItems(m_spans, textCursor().position());
    if (items.isEmpty()) {
        return;
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const SpellingMenuItem& item : items) {
        QAction* action = menu->addAction(item.label);
        action->setEnabled(item.active);
        connect(action, &QAction::triggered, this,
                [this, item] { applySuggestion(item.start, item.end, item.label); });
    }
    // Above the word's line; below it when the screen has no room above.
    const QRect caret = cursorRect();
    const QPoint above = viewport()->mapToGlobal(caret.topLeft() - QPoint(0, menu->sizeHint().height()));
    const QScreen* screen = window()->screen();
    const bool room = screen == nullptr || above.y() >= screen->availableGeometry().top();
    menu->popup(room ? above : viewport()->mapToGlobal(caret.bottomLeft() + QPoint(0, 1)));
}

QList<QLineF> OrvoTextField::spellingMarkLines() const {
    // One stretch per laid-out line a span covers, along the line's baseline in viewport
    // coordinates (a span can wrap onto the next line).
    QList<QLineF> lines;
    const QPointF offset = contentOffset();
    for (const SuggestionSpan& span : m_spans) {
        for (QTextBlock block = document()->findBlock(span.start);
             block.isValid() && block.position() < span.end; block = block.next()) {
            const QTextLayout* layout = block.layout();
            if (layout == nullptr || !block.isVisible()) {
                continue;
            }
            const QPointF origin = blockBoundingGeometry(block).translated(offset).topLeft();
            const int from = std::max(span.start - block.position(), 0);
            const int to = std::min(span.end - block.position(), block.length() - 1);
            for (int i = 0; i < layout->lineCount(); ++i) {
                const QTextLine line = layout->lineAt(i);
                const int lineStart = line.textStart();
                const int lineEnd = lineStart + line.textLength();
                if (to <= lineStart || from >= lineEnd) {
                    continue;
                }
                const double x1 = line.cursorToX(std::max(from, lineStart));
                const double x2 = line.cursorToX(std::min(to, lineEnd));
                const double y = line.y() + line.ascent();
                lines << QLineF(origin + QPointF(x1, y), origin + QPointF(x2, y));
            }
        }
    }
    return lines;
}

void OrvoTextField::paintSpellingMarks() {
    // Qt's own wave underline has no thickness setting and is a hairline; the marks are a
    // wave of kSpellingWaveWidth drawn just under the baseline.
    const QList<QLineF> lines = spellingMarkLines();
    if (lines.isEmpty()) {
        return;
    }
    constexpr double kPeriod = 8;
    constexpr double kAmplitude = 1.5;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgba(kSpellingWaveColor), kSpellingWaveWidth, Qt::SolidLine, Qt::RoundCap,
                        Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    for (const QLineF& line : lines) {
        const double y = line.y1() + kSpellingWaveWidth / 2.0 + kAmplitude + 1;
        QPainterPath wave(QPointF(line.x1(), y));
        bool up = true;
        for (double x = line.x1(); x < line.x2(); x += kPeriod / 2) {
            const double next = std::min(x + kPeriod / 2, line.x2());
            wave.quadTo(QPointF((x + next) / 2, y + (up ? -2 * kAmplitude : 2 * kAmplitude)),
                        QPointF(next, y));
            up = !up;
        }
        painter.drawPath(wave);
    }
}

void OrvoTextField::paintEvent(QPaintEvent* event) {
    // An empty field has nothing to hide: it draws its hint (and caret) as any field does.
    const QTextLayout* first = document()->firstBlock().layout();
    if (!m_obscured || (document()->isEmpty() && (first == nullptr || first->preeditAreaText().isEmpty()))) {
        QPlainTextEdit::paintEvent(event);
        paintHint();
        paintSpellingMarks();
        return;
    }
    // The dots take the text's own line, where the shown text and the hint sit, with the caret
    // among them; scrolled, as the text would be, so that the caret stays in view.
    const QString dots(toPlainText().size(), QChar(0x2022));
    const QRect line = cursorRect(QTextCursor(document()));
    const QFontMetricsF metrics(font());
    const double caret = metrics.horizontalAdvance(dots.left(textCursor().position()));
    const double room = viewport()->width() - line.left() - document()->documentMargin() - cursorWidth();
    const double shift = std::max(0.0, caret - room);
    const double baseline = line.top() + (line.height() - metrics.height()) / 2 + metrics.ascent();
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QPointF(line.left() - shift, baseline), dots);
    if (hasFocus() && !isReadOnly()) {
        painter.fillRect(QRectF(line.left() + caret - shift, line.top(), cursorWidth(), line.height()),
                         palette().color(QPalette::Text));
    }
}

void OrvoTextField::requestSpellCheck() {
    if (!m_spellCheck) {
        return;
    }
    auto task = [](QPointer<OrvoTextField> self, OrvoSpellCheckService* service, QString tag,
                   QString text) -> Task<> {
        QList<SuggestionSpan> spans;
        try {
            spans = co_await service->fetchSpellCheckSuggestions(tag, text);
        } catch (const SpellCheckDisposedError&) {
            // The composer closed before the check ran: nothing is left to mark.
            co_return;
        }
        if (self) {
            self->m_spans = spans;
            self->updateSpellingMarks();
        }
    };
    runDetached(task(QPointer(this), m_spellCheck, m_languageTag, toPlainText()),
                QStringLiteral("Spell check of the text field failed"));
}

// Until the check of the new text answers, a mark past the first change would lie on other
// characters, and a suggestion chosen from it would replace them: only the marks before the
// change stay (a word followed by the change stays marked when the change begins with a space).
void OrvoTextField::dropDisplacedSpellingSpans(const QString& before, const QString& after) {
    if (m_spans.isEmpty()) {
        return;
    }
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype changed = 0;
    while (changed < shorter && before.at(changed) == after.at(changed)) {
        ++changed;
    }
    const bool spaceFollows = changed < after.size() && after.at(changed).isSpace();
    const qsizetype removed = m_spans.removeIf([&](const SuggestionSpan& span) {
        return span.end > changed || (span.end == changed && !spaceFollows);
    });
    if (removed > 0) {
        updateSpellingMarks();
    }
}

void OrvoTextField::updateSpellingMarks() {
    viewport()->update();
}

OrvoTextField* oneLineEntry(QWidget* parent, std::optional<int> height) {
    auto* field = new OrvoTextField(parent);
    field->setSingleLine(true);
    const int text = field->fontMetrics().height();
    if (height) {
        field->document()->setDocumentMargin((*height - text) / 2.0 - field->frameWidth());
        field->setFixedHeight(*height);
    } else {
        field->document()->setDocumentMargin(8);
        field->setFixedHeight(text + 2 * (8 + field->frameWidth()));
    }
    return field;
}

} // namespace orvo
