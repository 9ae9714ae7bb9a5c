#pragma once

namespace orvo {

// At process start, on the interface thread: asks the store for the app database's secret
// and starts deriving its page key beside the rest of the start (once the event loop runs),
// so that DatabaseService::ensureInitialized waits only for what is left of the
// derivation. Quiet: on any failure the open derives the key itself.
void startAppDatabaseKeyDerivation();

} // namespace orvo
