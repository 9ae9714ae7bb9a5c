#pragma once

namespace orvo {

// For the start-up benchmark: with ORVO_STARTUP_PROBE set in the environment, the
// window's first paint (whatever page it shows then: the progress page of the start-up)
// writes the line "window-paint <page>" on standard output, and the first paint of the
// sign-in screen the line "first-paint". Without the variable nothing is installed.
void installStartupProbe();

} // namespace orvo
