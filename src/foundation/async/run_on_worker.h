#pragma once

#include "foundation/async/task.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvo {

// Runs `work` on the shared worker pool and resumes with its result on the
// caller's thread; an exception thrown by `work` is rethrown there unchanged.
// `work` must own copies of its inputs and touch no state of the caller's thread.
template <typename Work> Task<std::invoke_result_t<Work>> runOnWorker(Work work) {
    using Result = std::invoke_result_t<Work>;
    if constexpr (std::is_void_v<Result>) {
        const std::exception_ptr error = co_await QtConcurrent::run([work = std::move(work)]() mutable {
            try {
                work();
            } catch (...) {
                return std::current_exception();
            }
            return std::exception_ptr();
        });
        if (error) {
            std::rethrow_exception(error);
        }
    } else {
        struct Outcome {
            std::optional<Result> value;
            std::exception_ptr error;
        };
        // The result travels behind a pointer: awaiting a future copies its result out, and
        // a copy of thousands of rows would be made on the caller's (interface) thread.
        const std::shared_ptr<Outcome> outcome =
            co_await QtConcurrent::run([work = std::move(work)]() mutable {
                auto result = std::make_shared<Outcome>();
                try {
                    result->value.emplace(work());
                } catch (...) {
                    result->error = std::current_exception();
                }
                return result;
            });
        if (outcome->error) {
            std::rethrow_exception(outcome->error);
        }
        co_return std::move(*outcome->value);
    }
}

} // namespace orvo
