#pragma once

#include "ui/navigation/navigator.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

namespace orvo {

// What a screen learns about its own route.
class RouteAware {
public:
    virtual ~RouteAware() = default;
    // The route is on top: said once, when the screen subscribes.
    virtual void didPush() {}
    // The route was closed.
    virtual void didPop() {}
    // Another route covered this one.
    virtual void didPushNext() {}
    // The route above closed; this one is on top again.
    virtual void didPopNext() {}
};

// Tells subscribed screens when their route is covered or uncovered. Watches the
// navigators it is given; toasts cover nothing.
class RouteObserver : public QObject {
public:
    RouteObserver() = default;

    void observe(Navigator& navigator);
    // Subscribes `aware` to `route` and says didPush at once; a second subscription of
    // the same pair is ignored. The subscriber unsubscribes before it goes.
    void subscribe(RouteAware* aware, const RoutePtr& route);
    void unsubscribe(RouteAware* aware);

private:
    struct Subscriber {
        RouteAware* aware;
        std::weak_ptr<Route> route;
    };
    struct Watched {
        QPointer<Navigator> navigator;
        std::weak_ptr<Route> top;
    };
    void onRoutesChanged(Navigator* navigator);
    void notify(const Route* route, void (RouteAware::*what)());

    std::vector<Subscriber> m_subscribers;
    std::vector<Watched> m_watched;
};

} // namespace orvo
