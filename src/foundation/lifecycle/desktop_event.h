#pragma once

#include <QString>

namespace orvo {

// Power events of the desktop host and its request to end the application.
enum class DesktopEvent { sleep, wokeUp, terminateApp };

// "sleep", "woke_up", "terminate_app"; any other text throws ArgumentError
// ("Unknown event: " followed by the text).
DesktopEvent desktopEventFromString(const QString& text);

// The platform's application lifecycle states, in the platform's order.
enum class AppLifecycleState { detached, resumed, inactive, hidden, paused };

} // namespace orvo
