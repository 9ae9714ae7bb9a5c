#pragma once

#include "domain/ui/spellcheck_result.h"
#include "ui/input/clipboard_service.h"

#include <QIcon>
#include <QLineF>
#include <QPlainTextEdit>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace orvo {

class OrvoSpellCheckService;

// Every text entry of the application: copying goes through ClipboardService
// (with the kept copy's paste rule), images on the clipboard are delivered as
// JPEG files, the owner learns the text and its line count after each change,
// typing can count as activity for the inactivity lock, and composers get
// spelling marks with a suggestions menu.
class OrvoTextField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit OrvoTextField(QWidget* parent = nullptr);
    ~OrvoTextField() override;

    void setInitialText(const QString& text) { setPlainText(text); }
    // How strongly the desktop's text scale enlarges the field's text: 1 fully (the default),
    // 0 keeps it at its designed size, in between by that share of the scale's excess over 1.
    static constexpr double kDefaultTextScaleWeight = 1.0;
    void setTextScaleWeight(double weight);
    double textScaleWeight() const { return m_textScaleWeight; }
    // The text's font, drawn at `logicalPixels` grown by the text-scale weight (by default the
    // input text's 14 px Metropolis). A font given through setFont keeps the size it was given.
    void setTextFont(const QFont& font, double logicalPixels);
    double textPixelSize() const { return m_textPixels; }
    // The hint (placeholder) in a style of its own, grown as the text is; without one it takes
    // the text's font and the palette's placeholder colour.
    void setHintStyle(const QFont& font, double logicalPixels, const QColor& color);
    QFont hintFont() const;
    // The hint shown while the field is empty, drawn by the field in its hint style.
    void setPlaceholderText(const QString& text);
    QString placeholderText() const { return m_hint; }
    void setSingleLine(bool singleLine);
    // Text shown by dots; then nothing is ever selected (so nothing reaches the
    // X11 primary selection), and copy, cut and drag do nothing; read-only, it takes
    // no interaction at all.
    void setObscured(bool obscured);
    bool isObscured() const { return m_obscured; }
    // Gives up the X11 primary selection when it still holds what this field handed
    // to it (a selection made while shown in clear). A field that was ever obscured
    // does so by itself when hidden again, when it leaves the screen, when its text
    // is cleared and when it goes.
    void releasePrimarySelection();

    std::function<void(const QString& text, int lines)> onTextChanged;
    std::function<void(const QString& jpegPath)> onImagePasted;
    // Runs on each change of the text when set (the inactivity lock's refresh).
    std::function<void()> refreshLockout;
    std::function<void()> onSubmitted;
    // Applied to every edit: replaces the whole text and puts the caret at its end.
    // A formatter must give the same text for its own output.
    void setInputFormatter(std::function<QString(const QString&)> formatter);

    // The decoration's leading icon, `size` pixels square before the start of the text (a null
    // icon removes it).
    void setLeadingIcon(const QIcon& icon, int size = 20);
    QLabel* leadingIcon() const { return m_leading; }
    // A button at the end that empties the field as a user edit, shown while the field holds
    // text and can be edited.
    void setClearButtonEnabled(bool enabled);
    QToolButton* clearButton() const { return m_clear; }

    void setSpellCheck(OrvoSpellCheckService* service, QString languageTag = QStringLiteral("en-US"));
    const QList<SuggestionSpan>& spellingSpans() const { return m_spans; }
    // The marks of misspelt words: a wave of this colour and stroke width under each span.
    static constexpr QRgb kSpellingWaveColor = 0xFFED4B44;
    static constexpr double kSpellingWaveWidth = 3;

    void copySelection();
    void cutSelection();
    void pasteFromClipboard();
    // The number of lines the text occupies at the field's width; 1 on failure.
    int lineCount() const;
    // Replaces a span's range with a suggestion, caret after it.
    void applySuggestion(int start, int end, const QString& replacement);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void paintEvent(QPaintEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // Inserts what `mime` carries; the value the service keeps stands in for a lone space only
    // when `mime` is the clipboard's.
    void insertFrom(const QMimeData* mime, const std::optional<AppClipboardData>& kept);
    void handleTextChange();
    // Backspace and Delete take the whole character the reader sees; false when the key is
    // another or the toolkit's own handling is right.
    bool deleteGrapheme(QKeyEvent* event);
    void applyInteraction();
    void dropSelection();
    void requestSpellCheck();
    void dropDisplacedSpellingSpans(const QString& before, const QString& after);
    void updateSpellingMarks();
    QList<QLineF> spellingMarkLines() const;
    void paintSpellingMarks();
    void paintHint();

    void applyTextFont();
    void layoutDecoration();
    void refreshClearButton();

    QString m_lastText;
    double m_textScaleWeight = kDefaultTextScaleWeight;
    QFont m_textFont;
    double m_textPixels = 14;
    QString m_hint;
    std::optional<QFont> m_hintFont;
    double m_hintPixels = 14;
    QColor m_hintColor;
    std::function<QString(const QString&)> m_formatter;
    bool m_singleLine = false;
    bool m_obscured = false;
    bool m_secret = false; // obscured at some time: a password field
    // The text last handed out from a selection (to PRIMARY, or a copy); Qt keeps it
    // in the selection after the cursor's selection is gone.
    mutable QString m_handedOut;
    OrvoSpellCheckService* m_spellCheck = nullptr;
    QString m_languageTag;
    QList<SuggestionSpan> m_spans;
    QLabel* m_leading = nullptr;
    QToolButton* m_clear = nullptr;
};

// A one-line field whose text sits in the middle of its box, as a line edit's does: a box
// `height` high (none: 8 above and below the text).
OrvoTextField* oneLineEntry(QWidget* parent, std::optional<int> height = std::nullopt);

} // namespace orvo
