#pragma once

#include "foundation/crypto/openssl_support.h"

#include <mutex>

namespace orvo {

// One key's ready context: made on its first use, used by one thread at a time (a
// thread that finds it busy makes a context of its own for the call).
struct RsaPreparedContext {
    std::mutex mutex;
    openssl::PkeyCtxPtr ctx;
};

} // namespace orvo
