#pragma once

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <QWidget>

namespace orvo {

// One paragraph that marks the first occurrence of a search term, case-insensitively
// and in the case of the text, with the start cut to "..." when the occurrence would
// not fit beside it.
class HighlightText : public QWidget {
    Q_OBJECT
public:
    struct Parts {
        QString before;
        QString match;
        QString after;
        bool operator==(const Parts&) const = default;
    };

    // The pieces for `width` pixels of `metrics`. No occurrence: the whole text
    // (line breaks collapsed) in `before`, nothing else.
    static Parts split(const QString& text, const QString& term, const QFontMetricsF& metrics, qreal width);

    HighlightText(QString text, QString term, QWidget* parent = nullptr);
    void setTexts(QString text, QString term);
    void setBaseColor(const QColor& color) {
        m_base = color;
        update();
    }
    Parts parts() const { return split(m_text, m_term, QFontMetricsF(font()), width()); }
    QSize sizeHint() const override;

    // White on deep orange, as every search list marks its hits.
    static QColor highlightBackground() { return QColor(0xFF, 0x57, 0x22); }
    // Paints the parts in one line into `rect` (rows of the search lists paint this way).
    static void paint(QPainter& painter, const QRectF& rect, const QString& text, const QString& term,
                      const QColor& baseColor);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QString m_term;
    QColor m_base;
};

} // namespace orvo
