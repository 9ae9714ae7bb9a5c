#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QPainter;
class QPushButton;
class QVariantAnimation;

namespace orvo {

// Where a view paints, in the coordinates of `relativeTo` (its window when null): the
// empty rectangle at the origin when the view is absent, hidden or not laid out.
QRectF globalPaintBounds(const QWidget* view, const QWidget* relativeTo = nullptr);
// Whether the view is in the shown tree.
bool isAttached(const QWidget* view);

enum class GuidanceArrowBegin { above, below };

struct GuidanceHighlight {
    QRectF rect;
    double radius = 0;
    bool operator==(const GuidanceHighlight&) const = default;
};

struct GuidancePage {
    QString textKey;
    QString text;
    QPointF target;
    GuidanceArrowBegin begin = GuidanceArrowBegin::above;
    double arcRadius = 360;
    // The text box's place over the window: -1 the left or top edge, 0 the centre, 1 the right or bottom
    // edge.
    QPointF alignment;
    bool flip = false;
    bool operator==(const GuidancePage&) const = default;
};

// The arrow's path: a circular arc of `radius` from `start` to `end` (clockwise when
// `flag` is set and the start lies left of the end, or `flag` is clear and it lies
// right of it), then two 15-long head strokes turned 144 degrees either way from the
// arc's end direction. Each stroke is cut at `progress` (0 to 1) of its length.
QPainterPath guidanceArrowPath(QPointF start, QPointF end, double radius, bool flag, double progress = 1.0);

// One coach-mark overlay over its parent: the shade with a hole over the current
// highlight, the current page's text and arrow, and the skip or finish button. A tap
// elsewhere goes to the next page, or finishes after the last.
class GuidanceLayout : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 300;

    GuidanceLayout(std::vector<GuidanceHighlight> highlights, std::vector<GuidancePage> pages,
                   std::function<void()> onFinish, QWidget* parent = nullptr);

    // New positions of the same targets (after a resize); the index stays.
    void setTargets(std::vector<GuidanceHighlight> highlights, std::vector<GuidancePage> pages);
    int index() const { return m_index; }
    int pageCount() const { return static_cast<int>(m_pages.size()); }
    const std::vector<GuidanceHighlight>& highlights() const { return m_highlights; }
    const std::vector<GuidancePage>& pages() const { return m_pages; }
    QPushButton* button() const { return m_button; }
    QLabel* textLabel() const { return m_text; }
    // The layer above the text that carries an arrow starting below the text.
    QWidget* arrowOverText() const { return m_arrowOverText; }
    // The hole as drawn now (moving while the index changes).
    QRectF shownHole() const;
    // The arrow's start on the text box for the current page.
    QPointF arrowStart() const;
    // How far the current page's arrow is drawn (0 to 1).
    double arrowProgress() const { return m_arrowProgress; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // `animate`: the page is new, so the hole moves, the text cross-fades and the arrow is
    // drawn again from its start; otherwise only the places change.
    void showPage(bool animate);
    void placeChildren();
    void finish();
    // The current page's arrow as drawn now.
    void paintArrow(QPainter& painter) const;
    // Repaints the shade and both arrow places.
    void repaintAll();

    std::vector<GuidanceHighlight> m_highlights;
    std::vector<GuidancePage> m_pages;
    std::function<void()> m_onFinish;
    int m_index = 0;
    GuidanceHighlight m_from;
    double m_holeProgress = 1.0;
    double m_arrowProgress = 0.0;
    QLabel* m_text;
    QPushButton* m_button;
    QWidget* m_arrowOverText;
    QVariantAnimation* m_hole;
    QVariantAnimation* m_arrow;
    bool m_finished = false;
    bool m_arrowShown = false;
    bool m_pressed = false;
};

} // namespace orvo
