#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace orvo {

// The leading pane's limits for a window width: minimum 300, maximum the window
// width less the detail minimum (360) and the rail (72).
struct AdaptiveDimensions {
    double minWidth = 300;
    double maxWidth = 300;
    double leadingWidth = 300;
};
// The narrowest window the two panes fit in side by side: the rail, the list pane at its
// minimum and the detail pane at its minimum.
inline constexpr int kNarrowestTwoPaneWindow = 72 + 300 + 360;
AdaptiveDimensions adaptiveDimensions(double windowWidth, std::optional<double> initialWidth,
                                      double defaultMainWidth);
double clampLeadingWidth(double width, const AdaptiveDimensions& dimensions);

// Two panes: a list pane of draggable width and a detail pane filling the rest.
// The dimensions come from the window width when first shown and again when the configured
// width changes; resizing the window keeps the list's width, and the layout's minimum width
// keeps the detail pane's minimum beside it.
class AdaptiveLayout : public QWidget {
    Q_OBJECT
public:
    AdaptiveLayout(QWidget* leading, QWidget* trailing, std::optional<double> initialWidth = std::nullopt,
                   std::function<void(double)> onWidthChanged = {}, QWidget* parent = nullptr);
    double leadingWidth() const { return m_dimensions.leadingWidth; }
    const AdaptiveDimensions& dimensions() const { return m_dimensions; }
    // Drag from code and from the handle alike. A drag whose window is blocked by a modal
    // dialog ends as if released there.
    void dragStart(double x);
    void dragUpdate(double x);
    void dragEnd();
    // The width the owner now keeps (after storing a dragged one): a later drag back to the
    // old width is a change again.
    void setConfiguredWidth(std::optional<double> width) { m_initialWidth = width; }
    // A width the owner learnt later (the user's stored settings arriving after the first
    // show): the list takes it, as far as the window allows, unless a drag is under way.
    void applyConfiguredWidth(double width);
    // The window took its stored rectangle after the panes were first laid out (the home
    // restores it once it is shown): each two-pane layout in it takes its limits from the
    // window it now has, as it would had it been first shown there. A resize by the user
    // still keeps them.
    static void refitToRestoredWindow(QWidget* window);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ensureDimensions();
    void computeDimensions();
    void place();

    QWidget* m_leading;
    QWidget* m_trailing;
    QWidget* m_handle = nullptr;
    QWidget* m_divider;
    std::optional<double> m_initialWidth;
    std::function<void(double)> m_onWidthChanged;
    AdaptiveDimensions m_dimensions;
    bool m_initialized = false;
    std::optional<double> m_dragX;
    // Whether the running drag changed the width: a press that moves nothing keeps the
    // stored width, which a narrowed window may show clamped.
    bool m_dragMoved = false;
};

// The window rectangle as the stored JSON text {"left","top","width","height"}.
struct RectExtension {
    static QString toJson(const QRectF& rect);
    // Missing keys read as 0.0; text that is not a JSON object gives nothing.
    static std::optional<QRectF> fromJson(const QString& text);
};

} // namespace orvo
