#pragma once

#include "foundation/async/completion.h"

#include <QCoro/QCoroTask>

#include <utility>

namespace orvo {

// Runs asynchronous steps one at a time, in the order they were queued: a step
// starts when the one queued before it has finished, also when that one failed.
class SerialQueue {
public:
    template <typename Step> auto run(Step step) -> decltype(step()) {
        Completion<> previous = std::exchange(m_tail, Completion<>());
        // Whatever way this coroutine ends (value, error, destruction), the
        // next step may start.
        struct Release {
            Completion<> mine;
            ~Release() { mine.complete(); }
        } release{m_tail};
        co_await previous;
        co_return co_await step();
    }

private:
    Completion<> m_tail = initial();
    static Completion<> initial() {
        Completion<> done;
        done.complete();
        return done;
    }
};

} // namespace orvo
