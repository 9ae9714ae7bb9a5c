#include "features/shell/adaptive_layout.h"

#include "domain/json/json.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/divider_decorations.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace orvo {

namespace {
constexpr double kMinWidth = 300;
constexpr double kDetailMinWidth = 360;
constexpr double kRailWidth = 72;
static_assert(kNarrowestTwoPaneWindow == kRailWidth + kMinWidth + kDetailMinWidth);
} // namespace

AdaptiveDimensions adaptiveDimensions(double windowWidth, std::optional<double> initialWidth,
                                      double defaultMainWidth) {
    AdaptiveDimensions d;
    d.minWidth = kMinWidth;
    d.maxWidth = windowWidth - kDetailMinWidth - kRailWidth;
    d.leadingWidth = clampLeadingWidth(initialWidth.value_or(defaultMainWidth), d);
    return d;
}

double clampLeadingWidth(double width, const AdaptiveDimensions& d) {
    return std::clamp(width, d.minWidth, std::max(d.maxWidth, d.minWidth));
}

namespace {

// The right-edge divider of the list pane's box, in the theme of the moment.
class DividerLine : public QWidget {
public:
    explicit DividerLine(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("adaptiveLayoutDivider"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        tcdDividerRightDecoration(painter, QRectF(rect()), currentTheme());
    }
};

// The drag handle on the divider: a rounded bar in the theme's surface-variant colour (the
// surface colour when a theme leaves that role unset), read at each paint so that it follows
// a light/dark switch.
class DragHandle : public QWidget {
public:
    explicit DragHandle(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("adaptiveLayoutHandle"));
        setCursor(Qt::SplitHCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ColorScheme& scheme = currentTheme().scheme;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(scheme.surfaceVariant.isValid() ? scheme.surfaceVariant : scheme.surface);
        const QRectF bar(rect());
        painter.drawRoundedRect(bar, bar.width() / 2, bar.width() / 2);
    }
};

} // namespace

AdaptiveLayout::AdaptiveLayout(QWidget* leading, QWidget* trailing, std::optional<double> initialWidth,
                               std::function<void(double)> onWidthChanged, QWidget* parent)
    : QWidget(parent)
    , m_leading(leading)
    , m_trailing(trailing)
    , m_initialWidth(initialWidth)
    , m_onWidthChanged(std::move(onWidthChanged)) {
    m_leading->setParent(this);
    m_trailing->setParent(this);
    // The divider between the panes, over both so neither pane's background hides it.
    m_divider = new DividerLine(this);
    if (m_onWidthChanged) {
        m_handle = new DragHandle(this);
        m_handle->installEventFilter(this);
    }
}

void AdaptiveLayout::ensureDimensions() {
    if (m_initialized) {
        return;
    }
    computeDimensions();
    m_initialized = true;
}

void AdaptiveLayout::computeDimensions() {
    const QWidget* top = window();
    const double windowWidth = top != nullptr ? top->width() : width();
    // Without a stored width, the breakpoints' main-pane width for this window: 360, or 300
    // in a portrait window whose shorter side is under 800.
    const double mainWidth =
        LayoutBreakpoints{top != nullptr ? QSizeF(top->size()) : QSizeF(size())}.tcdMainWidth();
    m_dimensions = adaptiveDimensions(windowWidth, m_initialWidth, mainWidth);
}

void AdaptiveLayout::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ensureDimensions();
    place();
}

void AdaptiveLayout::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The list keeps its width: only a drag or a new configured width changes it.
    ensureDimensions();
    place();
}

void AdaptiveLayout::place() {
    const int lead = static_cast<int>(m_dimensions.leadingWidth);
    // The list keeps its width when the window narrows, so the layout asks for the detail
    // pane's minimum beside it: a window is not made narrower than that.
    setMinimumWidth(lead + static_cast<int>(kDetailMinWidth));
    m_leading->setGeometry(0, 0, lead, height());
    m_trailing->setGeometry(lead, 0, std::max(0, width() - lead), height());
    m_divider->setGeometry(lead - 1, 0, 1, height());
    m_divider->raise();
    if (m_handle != nullptr) {
        m_handle->setGeometry(lead - 4, (height() - 48) / 2, 7, 48);
        m_handle->raise();
    }
}

void AdaptiveLayout::applyConfiguredWidth(double width) {
    if (m_initialWidth == width) {
        return;
    }
    m_initialWidth = width;
    if (!m_initialized || m_dragX) {
        return;
    }
    // A new configured width computes the limits again, from the window as it is now.
    computeDimensions();
    place();
}

void AdaptiveLayout::refitToRestoredWindow(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    for (AdaptiveLayout* layout : window->findChildren<AdaptiveLayout*>()) {
        // A layout not shown yet takes the window's width when it is; a running drag keeps its limits.
        if (layout->m_initialized && !layout->m_dragX) {
            layout->computeDimensions();
            layout->place();
        }
    }
}

void AdaptiveLayout::dragStart(double x) {
    ensureDimensions();
    m_dragX = x;
    m_dragMoved = false;
    // A modal dialog opening mid-drag takes the release: the window's blocking ends the drag.
    if (QWidget* top = window(); top != this) {
        top->installEventFilter(this);
    }
}

void AdaptiveLayout::dragUpdate(double x) {
    if (!m_dragX) {
        return;
    }
    const double width = clampLeadingWidth(m_dimensions.leadingWidth + (x - *m_dragX), m_dimensions);
    if (width != m_dimensions.leadingWidth) {
        m_dimensions.leadingWidth = width;
        m_dragX = x;
        m_dragMoved = true;
        place();
    }
}

void AdaptiveLayout::dragEnd() {
    if (QWidget* top = window(); top != this) {
        top->removeEventFilter(this);
    }
    m_dragX.reset();
    const bool moved = std::exchange(m_dragMoved, false);
    if (moved && m_onWidthChanged && (!m_initialWidth || *m_initialWidth != m_dimensions.leadingWidth)) {
        m_onWidthChanged(m_dimensions.leadingWidth);
    }
}

bool AdaptiveLayout::eventFilter(QObject* watched, QEvent* event) {
    if (m_dragX && watched == window() && event->type() == QEvent::WindowBlocked) {
        dragEnd();
        return false;
    }
    if (watched == m_handle) {
        if (event->type() == QEvent::MouseButtonPress) {
            dragStart(static_cast<QMouseEvent*>(event)->globalPosition().x());
            return true;
        }
        if (event->type() == QEvent::MouseMove) {
            dragUpdate(static_cast<QMouseEvent*>(event)->globalPosition().x());
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            dragEnd();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString RectExtension::toJson(const QRectF& rect) {
    Json map = Json::object();
    map["left"] = rect.left();
    map["top"] = rect.top();
    map["width"] = rect.width();
    map["height"] = rect.height();
    return QString::fromStdString(map.dump());
}

std::optional<QRectF> RectExtension::fromJson(const QString& text) {
    const Json map = Json::parse(text.toStdString(), nullptr, false);
    if (!map.is_object()) {
        return std::nullopt;
    }
    const auto number = [&](const char* key) {
        const auto it = map.find(key);
        return it != map.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    return QRectF(number("left"), number("top"), number("width"), number("height"));
}

} // namespace orvo
