/*
 * Turns a navigator's route changes into calls on the subscribers of the affected routes. For each
 * watched navigator it remembers the last top route that is not a toast, and on every change
 * signal compares it with the new one. The old top hears that it was covered or closed, then the
 * new top hears that it is uncovered.
 */
#include "features/app_services/route_observer.h"

#include <algorithm>

namespace orvo {
namespace {

// The top route that can cover another: toasts float above without covering.
RoutePtr coveringTop(const Navigator& navigator) {
    const auto& routes = navigator.routes();
    for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if ((*it)->kind != RouteKind::toast) {
            return *it;
        }
    }
    return nullptr;
}

bool contains(const Navigator& navigator, const Route* route) {
    const auto& routes = navigator.routes();
    return std::any_of(routes.begin(), routes.end(), [route](const RoutePtr& r) { return r.get() == route; });
}

} // namespace

void RouteObserver::observe(Navigator& navigator) {
    for (const Watched& watched : m_watched) {
        if (watched.navigator == &navigator) {
            return;
        }
    }
    // Records the present top as the baseline against which the first change is compared.
    m_watched.push_back(Watched{&navigator, coveringTop(navigator)});
    connect(&navigator, &Navigator::routesChanged, this, [this, n = &navigator] { onRoutesChanged(n); });
}

void RouteObserver::subscribe(RouteAware* aware, const RoutePtr& route) {
    if (aware == nullptr || !route) {
        return;
    }
    for (const Subscriber& s : m_subscribers) {
        if (s.aware == aware && s.route.lock() == route) {
            return;
        }
    }
    m_subscribers.push_back(Subscriber{aware, route});
    aware->didPush();
}

void RouteObserver::unsubscribe(RouteAware* aware) {
    std::erase_if(m_subscribers, [aware](const Subscriber& s) { return s.aware == aware; });
}

void RouteObserver::onRoutesChanged(Navigator* navigator) {
    const auto watched = std::find_if(m_watched.begin(), m_watched.end(),
                                      [navigator](const Watched& w) { return w.navigator == navigator; });
    if (watched == m_watched.end()) {
        return;
    }
    const RoutePtr previous = watched->top.lock();
    const RoutePtr current = coveringTop(*navigator);
    // Stored before any handler runs, so a handler that changes the routes re-enters with the new
    // top in place. `watched` is not used after this, as a handler that observes another navigator
    // could invalidate it.
    watched->top = current;
    if (previous == current) {
        return;
    }
    if (previous) {
        // With A on top, pushing B leaves A active and listed, so A gets didPushNext. When B
        // closes, B gets didPop and loses its subscribers, then A gets didPopNext.
        const bool covered = previous->isActive() && contains(*navigator, previous.get());
        notify(previous.get(), covered ? &RouteAware::didPushNext : &RouteAware::didPop);
        if (!covered) {
            std::erase_if(m_subscribers, [&](const Subscriber& s) { return s.route.lock() == previous; });
        }
    }
    // A route that was below the one that closed is uncovered; a new route has no
    // subscribers yet.
    if (current) {
        notify(current.get(), &RouteAware::didPopNext);
    }
    std::erase_if(m_subscribers, [](const Subscriber& s) { return s.route.expired(); });
}

void RouteObserver::notify(const Route* route, void (RouteAware::*what)()) {
    // A handler may unsubscribe: walk over a copy.
    const std::vector<Subscriber> subscribers = m_subscribers;
    for (const Subscriber& s : subscribers) {
        // Looks for the same pair in the live list, so a subscriber removed by an earlier handler
        // is not called through its stale pointer. Comparing with owner_before identifies the
        // route even after it has expired.
        const bool still = std::any_of(m_subscribers.begin(), m_subscribers.end(), [&s](const Subscriber& x) {
            return x.aware == s.aware && !x.route.owner_before(s.route) && !s.route.owner_before(x.route);
        });
        if (still && s.route.lock().get() == route) {
            (s.aware->*what)();
        }
    }
}

} // namespace orvo
