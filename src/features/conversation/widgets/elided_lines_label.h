#pragma once

#include <QLabel>

class QFont;

namespace orvo {

// `text` as drawn at `width` in `font`, kept to `maxLines` lines; when more would follow, the
// last kept line ends with an ellipsis. The kept lines are joined by line feeds.
QString elidedToLines(QString text, const QFont& font, int width, int maxLines);

// A plain text on at most a few drawn lines at the label's width, recut when the width
// changes; the text never widens the label.
class ElidedLinesLabel : public QLabel {
public:
    explicit ElidedLinesLabel(int maxLines, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void recut();

    int m_maxLines;
    QString m_full;
};

} // namespace orvo
