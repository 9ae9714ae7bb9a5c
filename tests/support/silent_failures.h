#pragma once

namespace orvo::test {

// The shared main fails a test that logs a missing text key or an unknown route (a person
// would see a raw key, or nothing at all); a test that provokes one on purpose calls this first.
void allowMissingTextsAndRoutes();

} // namespace orvo::test
