#pragma once

#include "foundation/async/subscription.h"
#include "foundation/lifecycle/desktop_event.h"

namespace orvo {

// Subscribes its host (a state holder, a service or a screen) to the lifecycle
// and desktop-event broadcasts and turns them into hook calls.
class AppLifecycleMixin {
public:
    virtual ~AppLifecycleMixin() = default;

    // Replaces both subscriptions, so the host never receives an event twice.
    void subscribeToLifecycleEvents();
    void cancelLifecycleEventsSubscription();
    bool isSubscribedToLifecycleEvents() const { return m_lifecycle.isActive(); }

    void onLifecycleEvent(AppLifecycleState state);
    AppLifecycleState lastLifecycleState() const { return m_lastState; }

protected:
    virtual void onResumed() {}
    virtual void onInactive() {}
    virtual void onPaused() {}
    virtual void onGoingToInactive() {}
    virtual void onDesktopSleep() {}
    virtual void onDesktopWokeUp() {}

private:
    void handleDesktopEvent(DesktopEvent event);

    Subscription m_lifecycle;
    Subscription m_desktop;
    AppLifecycleState m_lastState = AppLifecycleState::resumed;
};

} // namespace orvo
