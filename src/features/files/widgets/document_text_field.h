#pragma once

#include <QPlainTextEdit>
#include <QString>

#include <vector>

namespace orvo {

// The text field of a text document. Read only, a line longer than kDisplayBlockLength is
// shown as display blocks of at most that length, each laid out on its own, so a file of one
// enormous line shows without laying the whole line out first; what it holds, copies and
// answers is the text exactly as given. Editable, it holds the text as it is.
class DocumentTextField : public QPlainTextEdit {
    Q_OBJECT
public:
    // Past this length a line is wrapped anywhere and, read only, shown in display blocks.
    static constexpr qsizetype kDisplayBlockLength = 10'000;

    explicit DocumentTextField(QWidget* parent = nullptr);

    // Shows `text`; the field keeps whether it is editable.
    void showDocument(const QString& text);
    // The document's text, without the display blocks' breaks.
    QString documentText() const;
    // Read only, long lines are split for display again; editable, they are joined.
    void setEditable(bool editable);
    // True while a long line is shown in display blocks.
    bool isShownInBlocks() const { return !m_breaks.empty(); }

protected:
    QMimeData* createMimeDataFromSelection() const override;

private:
    void render(const QString& text);
    // The document's position of a position in the shown text.
    qsizetype documentPosition(qsizetype shown) const;

    // The text as given, while it is shown in blocks (else the field's own text is it).
    QString m_document;
    // The shown positions of the breaks that only the display has, in order.
    std::vector<qsizetype> m_breaks;
};

} // namespace orvo
