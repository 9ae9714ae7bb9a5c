#pragma once

#include "foundation/lifecycle/desktop_event_relay.h"
#include "foundation/platform/power_event_source.h"

namespace orvo {

class AppWindow;

// The host's power and end-of-session notifications for one window's process: logind's
// sleep and wake, the session's end and SIGTERM become desktop events (the inactivity lock
// of the window's composition root paused or resumed first), a termination quits as the
// window's Quit does, and the desktop's memory-pressure warnings are logged.
class AppDesktopEvents {
public:
    explicit AppDesktopEvents(AppWindow& window);

private:
    DesktopEventRelay m_relay;
    LogindPowerEventSource m_power;
    TerminationEventSource m_termination;
    MemoryPressureSource m_memoryPressure;
};

} // namespace orvo
