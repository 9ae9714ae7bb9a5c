/*
 * Connects a host object to the lifecycle and desktop streams and dispatches what arrives to its
 * virtual hooks. Both callbacks capture this, so the subscriptions must not outlive the host.
 */
#include "foundation/lifecycle/app_lifecycle_mixin.h"

#include "foundation/lifecycle/app_lifecycle_events.h"

namespace orvo {

void AppLifecycleMixin::subscribeToLifecycleEvents() {
    cancelLifecycleEventsSubscription();
    m_lifecycle = AppLifecycleEvents::lifecycleEventsStream().listen(
        [this](const AppLifecycleState& state) { onLifecycleEvent(state); });
    m_desktop = AppLifecycleEvents::desktopEventsStream().listen(
        [this](const DesktopEvent& event) { handleDesktopEvent(event); });
}

void AppLifecycleMixin::cancelLifecycleEventsSubscription() {
    m_lifecycle.cancel();
    m_desktop.cancel();
}

void AppLifecycleMixin::onLifecycleEvent(AppLifecycleState state) {
    // Saved before the overwrite because the check after the switch needs the old state.
    // m_lastState starts as resumed, so a first event of inactive already counts as leaving
    // resumed.
    const AppLifecycleState previous = m_lastState;
    m_lastState = state;
    switch (state) {
    case AppLifecycleState::resumed:
        onResumed();
        break;
    case AppLifecycleState::inactive:
        onInactive();
        break;
    case AppLifecycleState::paused:
        onPaused();
        break;
    case AppLifecycleState::detached:
    case AppLifecycleState::hidden:
        break;
    }
    // Going from resumed to inactive calls onInactive and then this hook; going from paused to
    // inactive calls onInactive alone.
    if (previous == AppLifecycleState::resumed && state == AppLifecycleState::inactive) {
        onGoingToInactive();
    }
}

void AppLifecycleMixin::handleDesktopEvent(DesktopEvent event) {
    switch (event) {
    case DesktopEvent::sleep:
        onDesktopSleep();
        break;
    case DesktopEvent::wokeUp:
        onDesktopWokeUp();
        break;
    case DesktopEvent::terminateApp:
        break;
    }
}

} // namespace orvo
