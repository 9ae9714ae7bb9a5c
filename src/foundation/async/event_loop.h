#pragma once

#include <functional>

namespace orvo {

// Queues `call` to a later turn of the interface thread's event loop, after
// everything queued before it. Safe to call from any thread. Errors escaping
// `call` are logged, never propagated.
void postToMainLoop(std::function<void()> call);

} // namespace orvo
