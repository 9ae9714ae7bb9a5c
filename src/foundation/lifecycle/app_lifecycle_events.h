#pragma once

#include "foundation/async/broadcast.h"
#include "foundation/lifecycle/desktop_event.h"

namespace orvo {

// The two process-wide lifecycle broadcasts. The shell feeds desktop events
// from the operating system's power notifications; nothing feeds the
// application lifecycle states on the desktop.
class AppLifecycleEvents {
public:
    static Broadcast<DesktopEvent>& desktopEventsStream();
    static Broadcast<AppLifecycleState>& lifecycleEventsStream();

    // Logs "Desktop state changed to <text>" and broadcasts the parsed event.
    // Throws ArgumentError for an unknown text.
    static void addDesktopEvent(const QString& text);
};

} // namespace orvo
