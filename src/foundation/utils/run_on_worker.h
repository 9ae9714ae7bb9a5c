#pragma once

// The worker helper lives with the other async primitives; older callers name it here.
#include "foundation/async/run_on_worker.h"

namespace orvo::detail {
using orvo::runOnWorker;
} // namespace orvo::detail
