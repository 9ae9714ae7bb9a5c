#pragma once

#include <QColor>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

class QLabel;

namespace orvo {

class InkRipple;

// A section header: 46 px high, 16 px at the sides, the title and a chevron that
// points up while collapsed and down while expanded, turning over 300 ms.
class StickyHeaderCollapsableSection : public QWidget {
    Q_OBJECT
public:
    StickyHeaderCollapsableSection(const QString& title, std::optional<QColor> color, bool collapsed,
                                   QWidget* parent = nullptr);

    void setCollapsed(bool collapsed);
    bool isCollapsed() const { return m_collapsed; }
    // The chevron's turn from a left-pointing one, in quarter turns: 1 (up) while
    // collapsed, 3 (down) while expanded; in between while it turns.
    double chevronTurns() const { return m_turns; }
    QString title() const;
    QColor backgroundColor() const;
    // A press on the chevron ripples around it; the press is the header's, the chevron has
    // no action of its own.
    bool isChevronRippling() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointF chevronCentre() const;

    QLabel* m_title;
    std::optional<QColor> m_color;
    bool m_collapsed;
    InkRipple* m_ripple;
    double m_turns;
    QVariantAnimation m_turn;
};

// A collapsible section over a list: the header stays at the top while the list
// scrolls under it; a tap anywhere on the header toggles the list, and a
// collapsed section shows nothing below its header. Every section starts expanded.
class StickyHeaderCollapsable : public QWidget {
    Q_OBJECT
public:
    StickyHeaderCollapsable(const QString& title, QWidget* content,
                            std::optional<QColor> headerColor = std::nullopt, QWidget* parent = nullptr);

    bool isCollapsed() const { return m_header->isCollapsed(); }
    void toggle();
    StickyHeaderCollapsableSection* header() const { return m_header; }
    QWidget* content() const { return m_content; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    StickyHeaderCollapsableSection* m_header;
    QWidget* m_content;
};

} // namespace orvo
