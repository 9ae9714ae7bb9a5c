#pragma once

namespace orvo {

// For the start-up benchmark: with ORVO_STARTUP_PROBE set in the environment, the
// first paint of the sign-in screen writes the line "first-paint" on standard output.
// Without the variable nothing is installed.
void installStartupProbe();

} // namespace orvo
