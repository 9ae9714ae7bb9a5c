/*
 * Keeps one vector of routes, bottom first, in step with two kinds of widget: pages in the
 * QStackedWidget and OverlayFrames laid over the window. push() adds a route with its widget;
 * maybePop(), removeRoute() and popUntil() choose what goes and end in close(), which erases it.
 * Both then settle what depends on the stack order: hidden overlays, covered modal pages and the
 * focus. Builders run inside pushBuilt() or buildInPlace(), which turn a throw into the failure
 * page. A closing route completes its result last, and that ends the wait in pushAndWait().
 */
#include "ui/navigation/navigator.h"

#include "domain/ui/navigator_log.h"
#include "foundation/log/app_log.h"
#include "ui/navigation/overlay_frame.h"
#include "ui/navigation/route_arguments_mask.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QStackedWidget>

#include <algorithm>

namespace orvo {
namespace {

const char* const kNavigatorProperty = "orvoNavigator";

LoggedRoute logged(const Route& route) {
    LoggedRoute out;
    out.name = route.settings.name;
    if (route.settings.arguments) {
        out.arguments = maskRouteArguments(*route.settings.arguments);
    }
    return out;
}

bool covers(const Route& route) {
    return route.kind != RouteKind::page && route.kind != RouteKind::toast;
}

// isAncestorOf() is false for the widget itself, so equality is tested apart; a null on either
// side gives false.
bool holds(const QWidget* outer, const QWidget* inner) {
    return outer != nullptr && inner != nullptr && (outer == inner || outer->isAncestorOf(inner));
}

} // namespace

// Sees the keys of every widget: a Tab goes to the focused widget, which may lie on the page
// beneath an overlay, where the overlay's own trap never hears it.
class ModalTabTrap : public QObject {
public:
    explicit ModalTabTrap(Navigator* navigator)
        : QObject(navigator)
        , m_navigator(navigator) {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Qt usually sends Shift+Tab as Key_Backtab; Key_Tab with Shift held is taken the same
            // way. Ctrl and Alt combinations pass through untouched.
            const bool back = key->key() == Qt::Key_Backtab ||
                              (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
            if ((key->key() == Qt::Key_Tab || back) &&
                !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
                return m_navigator->trapTabOutside(watched, !back);
            }
        }
        return false;
    }

private:
    Navigator* m_navigator;
};

Navigator::Navigator(QWidget* window, QStackedWidget* pages)
    : QObject(window)
    , m_window(window)
    , m_pages(pages) {
    window->setProperty(kNavigatorProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    window->installEventFilter(this);
    new ModalTabTrap(this);
}

bool Navigator::trapTabOutside(QObject* receiver, bool next) {
    auto* widget = qobject_cast<QWidget*>(receiver);
    if (widget == nullptr || widget->window() != m_window) {
        return false;
    }
    const RoutePtr shown = coveringTop();
    if (shown == nullptr || !covers(*shown)) {
        return false;
    }
    auto* frame = qobject_cast<OverlayFrame*>(shown->m_frame.data());
    // A key already inside the frame is left to the frame's own handling; only one aimed elsewhere
    // in this window is redirected.
    if (frame == nullptr || !frame->isVisible() || holds(frame, widget)) {
        return false;
    }
    frame->focusEdgeStop(next);
    return true;
}

Navigator::~Navigator() {
    for (auto& route : m_routes) {
        // Marked inactive before the result completes, so code that wakes on the result already
        // sees isActive() false.
        route->m_active = false;
        route->result.complete(QVariant());
    }
}

Navigator* Navigator::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kNavigatorProperty);
        if (v.isValid()) {
            return qobject_cast<Navigator*>(v.value<QObject*>());
        }
    }
    return nullptr;
}

bool Navigator::removeRouteOf(const QWidget* inside, const QVariant& result) {
    // Climbs from the widget outwards and checks the routes at each step, so the innermost content
    // wins. The return right after removeRoute() matters: the loop runs over the vector that call
    // erases from.
    for (const QWidget* w = inside; w; w = w->parentWidget()) {
        for (const RoutePtr& route : m_routes) {
            if (route->content() == w) {
                removeRoute(route, result);
                return true;
            }
        }
    }
    return false;
}

RoutePtr Navigator::push(RouteSettings settings, QWidget* content, RouteKind kind,
                         std::function<void(Route&)> configure) {
    auto route = std::make_shared<Route>();
    route->settings = std::move(settings);
    route->kind = kind;
    route->m_content = content;
    // The hook runs before the frame is built and shown, so the geometry, barrier and pop handler
    // it sets are in place when OverlayFrame receives the route.
    if (configure) {
        configure(*route);
    }
    if (kind == RouteKind::page) {
        m_pages->addWidget(content);
        m_pages->setCurrentWidget(content);
        route->m_frame = content;
    } else {
        Route* raw = route.get();
        auto* frame = new OverlayFrame(m_window, content, raw, [this, raw] {
            // A request from a frame with another overlay or a page over it is ignored, since
            // maybePop() would close that other route instead.
            if (coveringTop().get() == raw) {
                maybePop();
            }
        });
        route->m_frame = frame;
        if (kind != RouteKind::toast) {
            // Recorded before the content takes the focus. When the application's focus is in
            // another window or nowhere, the window's own remembered focus widget stands in.
            QWidget* focused = QApplication::focusWidget();
            route->m_focusBefore =
                focused && focused->window() == m_window ? focused : m_window->focusWidget();
        }
        frame->show();
        frame->raise();
        content->show();
        // Toasts stay above every other overlay; others go under the toasts.
        for (auto& other : m_routes) {
            if (other->kind == RouteKind::toast && other->m_frame) {
                other->m_frame->raise();
            }
        }
        if (kind == RouteKind::toast) {
            frame->raise();
        } else {
            content->setFocus(Qt::OtherFocusReason);
        }
        if (kind == RouteKind::modalPage) {
            // The new route is not in m_routes yet, so end() marks its place and the search starts
            // at the current top. With [page, modal page, toast] the modal page is found; with
            // [page, modal page, dialog] the dialog ends the search and nothing is covered.
            if (OverlayFrame* below = coveredFrame(m_routes.end())) {
                below->coverWith(frame->transition());
            }
        }
    }
    // Read before push_back(), or the log would name the new route as its own predecessor.
    const Route* previous = top();
    logPush(*route, previous);
    m_routes.push_back(route);
    // Runs after push_back() because it works from the order in m_routes, where the new page must
    // already lie above the overlays it hides.
    if (kind == RouteKind::page) {
        followCoveringScreens();
    }
    Q_EMIT routesChanged();
    return route;
}

RoutePtr Navigator::push(RouteSettings settings, const ViewBuilder& build, RouteKind kind,
                         std::function<void(Route&)> configure) {
    return pushBuilt(std::move(settings), [&] { return BuiltRoute{build(), kind, std::move(configure)}; });
}

RoutePtr Navigator::pushBuilt(RouteSettings settings, const std::function<BuiltRoute()>& build) {
    ViewFailure failure;
    try {
        BuiltRoute built;
        if (m_buildHook) {
            // The hook deals in a bare widget, so the lambda stores the whole BuiltRoute outside
            // to bring kind and configure along. If the hook never calls it, content stays null
            // and nothing is pushed.
            const QString name = settings.name.value_or(QString());
            m_buildHook(name, [&] {
                built = build();
                return built.content;
            });
        } else {
            built = build();
        }
        if (built.content == nullptr) {
            AppLog::warn(QStringLiteral("The route \"") + settings.name.value_or(QString()) +
                         QStringLiteral("\" built nothing"));
            return nullptr;
        }
        return push(std::move(settings), built.content, built.kind, std::move(built.configure));
    } catch (...) {
        failure.exception = std::current_exception();
    }
    failure.routeName = settings.name.value_or(QString());
    QWidget* page = failurePage(failure);
    if (page == nullptr) {
        return nullptr;
    }
    // A route with no name of its own (a kit sheet or dialog) shows as the failure page's route.
    if (failure.routeName.isEmpty()) {
        settings = RouteSettings{page->objectName(), std::nullopt};
    }
    return push(std::move(settings), page, RouteKind::page);
}

QWidget* Navigator::buildInPlace(const QString& name, const std::function<QWidget*()>& build) {
    try {
        return m_buildHook ? m_buildHook(name, build) : build();
    } catch (...) {
        return failurePage(ViewFailure{std::current_exception(), name});
    }
}

RoutePtr Navigator::pushFailure(const ViewFailure& failure) {
    QWidget* page = failurePage(failure);
    if (page == nullptr) {
        return nullptr;
    }
    return push(RouteSettings{page->objectName(), std::nullopt}, page, RouteKind::page);
}

QWidget* Navigator::failurePage(const ViewFailure& failure) {
    QWidget* page = nullptr;
    if (m_failurePage) {
        // The failure page writes the record with the failure itself.
        try {
            page = m_failurePage(*this, failure);
        } catch (...) {
            AppLog::error(QStringLiteral("The view failure page could not be built"),
                          LogError(std::current_exception()));
        }
    }
    // Null means that no builder is set, that it returned null or that it threw; in each case the
    // original failure still gets its own record.
    if (page == nullptr) {
        AppLog::error(QStringLiteral("Building the view of the route \"") + failure.routeName +
                          QStringLiteral("\" failed"),
                      LogError(failure.exception));
    }
    return page;
}

Task<QVariant> Navigator::pushAndWait(RouteSettings settings, QWidget* content, RouteKind kind,
                                      std::function<void(Route&)> configure) {
    RoutePtr route = push(std::move(settings), content, kind, std::move(configure));
    // The local RoutePtr keeps the route and its result alive through the wait, even once close()
    // has erased it from the stack.
    QVariant value = co_await route->result;
    co_return value;
}

Task<QVariant> Navigator::pushAndWait(RouteSettings settings, ViewBuilder build, RouteKind kind,
                                      std::function<void(Route&)> configure) {
    RoutePtr route = push(std::move(settings), build, kind, std::move(configure));
    if (!route) {
        co_return QVariant();
    }
    QVariant value = co_await route->result;
    co_return value;
}

bool Navigator::maybePop(const QVariant& result) {
    // The back action is for the route a person sees: toasts float over it and stay.
    const auto shown = std::find_if(m_routes.rbegin(), m_routes.rend(),
                                    [](const RoutePtr& r) { return r->kind != RouteKind::toast; });
    // False when the route under the toasts is the first one or there is none: [page, toast]
    // closes nothing, while [page, dialog, toast] closes the dialog.
    if (shown == m_routes.rend() || std::next(shown) == m_routes.rend()) {
        return false;
    }
    Route& route = **shown;
    if (route.onPopAttempt) {
        route.onPopAttempt();
        // Counts as not closed even when the handler itself closes the route.
        return false;
    }
    close(std::prev(shown.base()), result);
    return true;
}

void Navigator::removeRoute(const RoutePtr& route, const QVariant& result) {
    removeRoute(route.get(), result);
}

void Navigator::removeRoute(const Route* route, const QVariant& result) {
    // A route no longer in the stack is not found and nothing happens. Unlike maybePop(), this can
    // close the first route and does not ask onPopAttempt.
    auto it = std::find_if(m_routes.begin(), m_routes.end(),
                           [route](const RoutePtr& r) { return r.get() == route; });
    if (it != m_routes.end()) {
        close(it, result);
    }
}

void Navigator::popUntil(const std::function<bool(const Route&)>& stop) {
    // The back is read anew each pass since close() shrinks the vector. For [home, A, dialog,
    // toast] and a stop at A, the toast goes unasked, the dialog is tested and closed, and A ends
    // the loop.
    while (m_routes.size() > 1) {
        Route& route = *m_routes.back();
        if (route.kind != RouteKind::toast && stop(route)) {
            return;
        }
        close(m_routes.end() - 1, QVariant());
    }
}

void Navigator::popUntilIsFirst() {
    popUntil([](const Route&) { return false; });
}

void Navigator::popUntilRouteName(const QString& name, const QVariant& result, bool withinRoute) {
    popUntil([&name](const Route& route) { return route.settings.name == name; });
    // The name is tested again because popUntil() also ends when it runs down to the first route
    // without a match. The result goes to the named route alone; those above it complete with an
    // invalid value.
    if (withinRoute && m_routes.size() > 1 && m_routes.back()->settings.name == name) {
        close(m_routes.end() - 1, result);
    }
}

bool Navigator::popUntilFirstOrProcessingDialog() {
    const QString processing = kProcessingDialogRoute.name();
    popUntil([&processing](const Route& route) { return route.settings.name == processing; });
    return m_routes.size() > 1 && m_routes.back()->settings.name == processing;
}

RoutePtr Navigator::coveringTop() const {
    for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it) {
        if ((*it)->kind != RouteKind::toast) {
            return *it;
        }
    }
    return nullptr;
}

QStringList Navigator::routeNames() const {
    QStringList names;
    for (const auto& route : m_routes) {
        names << route->nameOrEmpty();
    }
    return names;
}

void Navigator::close(std::vector<RoutePtr>::iterator it, const QVariant& result) {
    RoutePtr route = *it;
    // wasTop counts toasts and picks the log line, whereas shownOnTop below ignores them: closing
    // the dialog in [page, dialog, toast] logs REMOVE, yet the dialog is treated as being on top.
    const bool wasTop = it + 1 == m_routes.end();
    const Route* below = it == m_routes.begin() ? nullptr : (it - 1)->get();
    if (wasTop) {
        logPop(*route, below);
    } else {
        AppLog::info(QStringLiteral("REMOVE Route ") + route->nameOrEmpty());
    }
    // Only the page a person sees on top slides away; one taken from under others just goes.
    const bool shownOnTop =
        std::all_of(it + 1, m_routes.end(), [](const RoutePtr& r) { return r->kind == RouteKind::toast; });
    it = m_routes.erase(it);
    route->m_active = false;
    if (!shownOnTop && covers(*route)) {
        // Taken from under another overlay: the one above it gives the focus back to where it
        // was before this one came, when it had come from inside this one.
        auto above = std::find_if(it, m_routes.end(), [](const RoutePtr& r) { return covers(*r); });
        // With dialog A opened from a field of the page and B from a button in A, removing A hands
        // the field to B, so closing B later does not aim at a button that went with A.
        if (above != m_routes.end() &&
            (!(*above)->m_focusBefore || holds(route->m_frame, (*above)->m_focusBefore))) {
            (*above)->m_focusBefore = route->m_focusBefore;
        }
    }
    if (route->kind == RouteKind::page) {
        if (route->m_content) {
            // removeWidget() does not delete the page, and deleteLater() waits for the event loop,
            // so a handler of the page itself can run this close.
            m_pages->removeWidget(route->m_content);
            route->m_content->deleteLater();
        }
        followCoveringScreens();
    } else if (auto* frame = qobject_cast<OverlayFrame*>(route->m_frame.data())) {
        frame->dismiss(shownOnTop);
        if (route->kind == RouteKind::modalPage) {
            // After the erase, the iterator points at what followed the closed route, so the
            // search from there finds what lay beneath it.
            if (OverlayFrame* below = coveredFrame(it)) {
                // Taken from the middle, it may leave another modal page right above: that one
                // covers it now.
                auto next = std::find_if(it, m_routes.end(),
                                         [](const RoutePtr& r) { return r->kind != RouteKind::toast; });
                auto* above = next != m_routes.end() && (*next)->kind == RouteKind::modalPage
                                  ? qobject_cast<OverlayFrame*>((*next)->m_frame.data())
                                  : nullptr;
                if (above != nullptr && above->transition() != nullptr) {
                    below->coverWith(above->transition());
                } else {
                    below->uncover();
                }
            }
        }
    } else if (route->m_frame) {
        route->m_frame->hide();
        route->m_frame->deleteLater();
    }
    // Runs after the erase and the dismissal, since restoreFocus() asks coveringTop() which route
    // is on top now.
    if (shownOnTop && covers(*route)) {
        restoreFocus(route->m_focusBefore);
    }
    // Done last, so whoever waits on the result or hears the signal finds the stack and the focus
    // already settled.
    route->result.complete(result);
    Q_EMIT routesChanged();
}

void Navigator::restoreFocus(QWidget* before) {
    // Hiding the frame moved the focus on along the window (to the first field of the page);
    // it goes back where it was, when that is still there and nothing covers it now.
    const RoutePtr shown = coveringTop();
    if (before == nullptr || shown == nullptr || !holds(shown->m_frame, before) || !before->isVisible() ||
        !before->isEnabled()) {
        return;
    }
    before->setFocus(Qt::OtherFocusReason);
}

OverlayFrame* Navigator::coveredFrame(std::vector<RoutePtr>::iterator above) {
    // A reverse iterator made from this position yields the entry just under it first. The nearest
    // route that is not a toast decides, so a dialog in between gives null.
    for (auto it = std::make_reverse_iterator(above); it != m_routes.rend(); ++it) {
        if ((*it)->kind == RouteKind::toast) {
            continue;
        }
        return (*it)->kind == RouteKind::modalPage ? qobject_cast<OverlayFrame*>((*it)->m_frame.data())
                                                   : nullptr;
    }
    return nullptr;
}

void Navigator::followCoveringScreens() {
    // Screens live in the stacked pages beneath the overlay layer: one pushed over an overlay
    // would otherwise open out of sight under it. Toasts float over screens too.
    bool covered = false;
    QWidget* uncovered = nullptr;
    // Walks from the top down; once a page is met, the overlays further down are covered. [page,
    // dialog, second page] hides the dialog, and closing the second page shows it again.
    for (auto it = m_routes.rbegin(); it != m_routes.rend(); ++it) {
        Route& route = **it;
        if (route.kind == RouteKind::page) {
            covered = true;
            continue;
        }
        if (route.kind == RouteKind::toast || !route.m_frame) {
            continue;
        }
        // Already in the wanted state: hidden and covered, or shown and uncovered. Skipping it
        // leaves the focus alone when no overlay has just come back.
        if (route.m_frame->isHidden() == covered) {
            continue;
        }
        route.m_frame->setVisible(!covered);
        if (!covered && uncovered == nullptr) {
            uncovered = route.m_content;
        }
    }
    // The overlay that is on top again takes the keys, as it did before the screen came.
    if (uncovered != nullptr && coveringTop() && coveringTop()->m_content == uncovered) {
        uncovered->setFocus(Qt::OtherFocusReason);
    }
}

void Navigator::layoutOverlays() {
    for (auto& route : m_routes) {
        if (auto* frame = qobject_cast<OverlayFrame*>(route->m_frame.data())) {
            frame->relayout();
        }
    }
}

bool Navigator::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Resize) {
        layoutOverlays();
    }
    // Escape that reached the window untaken (the focus had fallen outside the top overlay,
    // or nowhere) still dismisses what a tap outside that overlay dismisses.
    if (watched == m_window && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        const RoutePtr shown = coveringTop();
        if (shown != nullptr && shown->kind != RouteKind::page && shown->barrierDismissible) {
            // The key counts as taken even when maybePop() closes nothing because onPopAttempt ran
            // instead.
            maybePop();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void Navigator::logPush(const Route& route, const Route* previous) const {
    std::optional<LoggedRoute> prev;
    if (previous) {
        prev = logged(*previous);
    }
    AppLog::info(navigatorPushMessage(logged(route), prev, QString()));
}

void Navigator::logPop(const Route& route, const Route* below) const {
    // Stays empty when the closed route was the first one, which removeRoute() allows.
    std::optional<LoggedRoute> prev;
    if (below) {
        prev = logged(*below);
    }
    AppLog::info(navigatorPopMessage(logged(route), prev, QString()));
}

} // namespace orvo
