#pragma once

#include "domain/json/json.h"
#include "foundation/async/completion.h"
#include "foundation/async/task.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <concepts>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;

namespace orvo {

// A route's name (the screen or dialog class) and its JSON arguments, which
// carry ids, never secrets (the log masks secret-looking keys anyway).
struct RouteSettings {
    std::optional<QString> name;
    std::optional<Json> arguments;
};

// The name of a route that its own screen or dialog pushes, with no builder bound to it:
// defined once beside that class, so its pushes and the modules that follow the route (to
// end its screens with their holders) name one route, never a string of their own.
class RouteName {
public:
    explicit constexpr RouteName(const char* name)
        : m_name(name) {}
    QString name() const { return QString::fromLatin1(m_name); }
    // The same name for a route handle that a module binds a builder to.
    constexpr const char* literal() const { return m_name; }
    // The settings the route is pushed with.
    RouteSettings settings(std::optional<Json> arguments = std::nullopt) const {
        return RouteSettings{name(), std::move(arguments)};
    }
    // The settings of a route whose arguments are a struct of their own.
    template <typename Args>
    requires requires(const Args& args) {
        { args.toJson() } -> std::convertible_to<Json>;
    }
    RouteSettings settings(const Args& arguments) const { return RouteSettings{name(), arguments.toJson()}; }

private:
    const char* m_name;
};

// The dialog that shows a long task's progress; some pops stop at it.
inline constexpr RouteName kProcessingDialogRoute{"ProcessingDialog"};

// Pages replace the screen; modal pages, dialogs and popups cover it with a
// barrier; toasts float at the top and block nothing.
enum class RouteKind { page, modalPage, dialog, popup, toast };

class OverlayFrame;
class Navigator;

// One entry of the stack. Its result completes once, when the route closes: the
// value it was closed with, or an invalid QVariant when closed without one.
class Route {
public:
    RouteSettings settings;
    RouteKind kind = RouteKind::page;
    Completion<QVariant> result;
    // A pop attempt (the back action, a barrier tap) is handed here instead of
    // popping when set; a pop from code (`removeRoute`) always closes.
    std::function<void()> onPopAttempt;
    // Where the content sits inside the window (overlay routes); the whole window
    // when unset.
    std::function<QRect(QSize window)> contentGeometry;
    QColor barrierColor = QColor(0, 0, 0, 0);
    bool barrierDismissible = false;
    // A modal page in sheet form: its top corners are rounded and it also moves up while covered.
    bool sheetForm = false;
    // The page of a modal page whose content is only a box inside it (a framed dialog): the box
    // moves and shrinks with this page, and the page, not the box, has the rounded corners
    // (which show nothing, the page being clear). Unset: the content is the page.
    std::function<QRect(QSize window)> pageGeometry;
    // The window beneath is shown blurred behind the barrier (taken once, when the route is shown).
    bool blurBackdrop = false;

    QWidget* content() const { return m_content; }
    bool isActive() const { return m_active; }
    QString nameOrEmpty() const { return settings.name.value_or(QString()); }

private:
    friend class Navigator;
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_frame; // overlay frame or the page itself
    // Where the focus was when this overlay came: it goes back there when the overlay closes.
    QPointer<QWidget> m_focusBefore;
    bool m_active = true;
};
using RoutePtr = std::shared_ptr<Route>;

// What a route's builder made: its content (the navigator takes ownership), how it
// is shown and its settings hook.
struct BuiltRoute {
    QWidget* content = nullptr;
    RouteKind kind = RouteKind::page;
    std::function<void(Route&)> configure;
};

// Why a route's view could not be built: what its builder threw, and for which route.
struct ViewFailure {
    std::exception_ptr exception;
    QString routeName;
};
// Makes the page shown in place of a view whose building failed; the composition root
// supplies it, since what that page offers (restart, report) lies above this layer.
using FailurePageBuilder = std::function<QWidget*(Navigator&, const ViewFailure&)>;
// Makes a route's or a placed view's content; the navigator calls it where a throw is caught.
using ViewBuilder = std::function<QWidget*()>;
// Runs every build the navigator makes, given the view's route name and its builder (tests:
// a view whose building fails); unset, builders run as they are.
using ViewBuildHook = std::function<QWidget*(const QString& name, const ViewBuilder& build)>;

// The route stack of the whole interface, over the main window's stacked pages
// and the overlay layer above them. Every screen and dialog goes through it;
// every push and pop is written to the navigation log with masked arguments.
// While a dialog, popup or modal page covers the window, Tab and Shift+Tab stay
// inside it; when it closes, the focus goes back to where it was before it came.
class Navigator : public QObject {
    Q_OBJECT
public:
    // `window` hosts the overlays; `pages` (a child of it) holds the page routes.
    Navigator(QWidget* window, QStackedWidget* pages);
    ~Navigator() override;

    // The navigator of the window a widget belongs to.
    static Navigator* of(const QWidget* widget);

    // Pushes `content` (the navigator takes ownership) as a route.
    RoutePtr push(RouteSettings settings, QWidget* content, RouteKind kind = RouteKind::page,
                  std::function<void(Route&)> configure = {});
    // Builds the content and pushes it, as `pushBuilt` does. A view made inside a coroutine
    // is built through this (or `buildInPlace`): a throw there would otherwise end in the
    // coroutine's task and only be logged, with no failure page where the view was to go.
    RoutePtr push(RouteSettings settings, const ViewBuilder& build, RouteKind kind = RouteKind::page,
                  std::function<void(Route&)> configure = {});
    // Builds the route's view and pushes it. A builder that throws does not take the
    // caller down: the failure page (when one is set) is pushed as a page in its place,
    // under the same settings (its own route when they name none); without one the
    // failure is logged and nothing is pushed (null).
    RoutePtr pushBuilt(RouteSettings settings, const std::function<BuiltRoute()>& build);
    void setFailurePage(FailurePageBuilder builder) { m_failurePage = std::move(builder); }
    void setBuildHook(ViewBuildHook hook) { m_buildHook = std::move(hook); }
    bool hasFailurePage() const { return static_cast<bool>(m_failurePage); }
    // Builds a view that is placed rather than pushed (a tab, a pane, the top-level
    // screen). A builder that throws does not take the caller down: the failure page
    // stands in for the view; null when there is none (the failure is logged).
    QWidget* buildInPlace(const QString& name, const std::function<QWidget*()>& build);
    // Pushes the failure page for a failure met outside any builder (an exception that
    // escaped an event handler); null when there is no failure page.
    RoutePtr pushFailure(const ViewFailure& failure);

    // Pushes and waits until the route closes.
    Task<QVariant> pushAndWait(RouteSettings settings, QWidget* content, RouteKind kind,
                               std::function<void(Route&)> configure = {});
    // Builds the content, pushes it and waits until the route closes; a builder that throws
    // gets the failure page in its place (as `push` with a builder), and the wait ends when
    // that page closes, with no value.
    Task<QVariant> pushAndWait(RouteSettings settings, ViewBuilder build, RouteKind kind,
                               std::function<void(Route&)> configure = {});

    // Closes the top route under any toasts with `result` unless it refuses pops (then its
    // pop-attempt handler runs). Returns whether it closed. The first route stays.
    bool maybePop(const QVariant& result = {});
    // Closes a route wherever it is in the stack.
    void removeRoute(const RoutePtr& route, const QVariant& result = {});
    void removeRoute(const Route* route, const QVariant& result = {});
    // Closes the route whose content is `inside` or holds it; false when none does.
    bool removeRouteOf(const QWidget* inside, const QVariant& result = {});

    // Closes routes from the top down until `stop` holds for the top one or only
    // the first route is left; toasts met on the way are removed. Refusing routes
    // are removed too: this is a pop from code.
    void popUntil(const std::function<bool(const Route&)>& stop);
    void popUntilIsFirst();
    // Pops back to the named route (never past the first); with `withinRoute`
    // that route is closed too, with `result`.
    void popUntilRouteName(const QString& name, const QVariant& result = {}, bool withinRoute = false);
    // Closes routes from the top down until the first route or a processing dialog
    // (kProcessingDialogRoute); true when it stopped at such a dialog.
    bool popUntilFirstOrProcessingDialog();

    int depth() const { return static_cast<int>(m_routes.size()); }
    const Route* top() const { return m_routes.empty() ? nullptr : m_routes.back().get(); }
    RoutePtr topRoute() const { return m_routes.empty() ? nullptr : m_routes.back(); }
    // The top route a person sees and presses: a toast floats over it and covers nothing.
    RoutePtr coveringTop() const;
    QStringList routeNames() const;
    const std::vector<RoutePtr>& routes() const { return m_routes; }
    QWidget* window() const { return m_window; }

Q_SIGNALS:
    void routesChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class ModalTabTrap;
    // A Tab or Shift+Tab pressed outside the overlay that covers the window (the focus was left
    // on the page beneath) goes into that overlay; true when it was taken.
    bool trapTabOutside(QObject* receiver, bool next);
    void restoreFocus(QWidget* before);
    QWidget* failurePage(const ViewFailure& failure);
    void close(std::vector<RoutePtr>::iterator it, const QVariant& result);
    void layoutOverlays();
    // A screen covers whatever lies beneath it, overlays included: the overlays under the top
    // screen are hidden while it stands and shown again when it goes.
    void followCoveringScreens();
    // The modal page's frame that the next route pushed at `above` covers: the nearest route
    // under it that is not a toast, when that is a modal page.
    OverlayFrame* coveredFrame(std::vector<RoutePtr>::iterator above);
    void logPush(const Route& route, const Route* previous) const;
    void logPop(const Route& route, const Route* below) const;

    QPointer<QWidget> m_window;
    QPointer<QStackedWidget> m_pages;
    std::vector<RoutePtr> m_routes;
    FailurePageBuilder m_failurePage;
    ViewBuildHook m_buildHook;
};

} // namespace orvo
