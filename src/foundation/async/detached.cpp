#include "foundation/async/detached.h"

#include "foundation/log/app_log.h"

namespace orvo {
namespace {

// The one task dropped by design, so it is QCoro's own type rather than the nodiscard one.
QCoroTask<> guard(Task<> task, QString failureMessage, std::source_location caller) {
    try {
        co_await std::move(task);
    } catch (...) {
        AppLog::error(failureMessage, std::current_exception(), {}, caller);
    }
}

} // namespace

void runDetached(Task<> task, QString failureMessage, std::source_location caller) {
    // The guard runs on its own; dropping its handle does not stop it.
    guard(std::move(task), std::move(failureMessage), caller);
}

} // namespace orvo
