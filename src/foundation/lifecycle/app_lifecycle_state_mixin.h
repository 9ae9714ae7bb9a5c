#pragma once

#include "foundation/lifecycle/app_lifecycle_mixin.h"

namespace orvo {

// The lifecycle hooks for a screen: subscribed while the screen is set up,
// cancelled when it is disposed.
class AppLifecycleStateMixin : public AppLifecycleMixin {
public:
    void initState() { subscribeToLifecycleEvents(); }
    void dispose() { cancelLifecycleEventsSubscription(); }
};

} // namespace orvo
