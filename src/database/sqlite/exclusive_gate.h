#pragma once

#include "database/sqlite/sqlite_worker.h"
#include "foundation/async/event_loop.h"

#include <coroutine>
#include <deque>
#include <functional>

namespace orvo {

// Keeps a connection's transactions exclusive, on the interface thread. While a
// transaction holds the gate, statements of other callers queue here in arrival
// order; on release, the queued statements are sent to the worker (in order) up
// to the next queued transaction, which then holds the gate.
class ExclusiveGate {
public:
    bool isHeld() const { return m_held; }

    // Sends a statement now when the gate is free and nobody waits, else queues it.
    void passShared(std::function<void()> submit) {
        if (!m_held && m_waiters.empty()) {
            submit();
            return;
        }
        m_waiters.push_back({false, std::move(submit)});
    }

    // Awaited by a transaction before it begins.
    auto exclusive() {
        struct Awaiter {
            ExclusiveGate& gate;
            bool await_ready() {
                if (!gate.m_held && gate.m_waiters.empty()) {
                    gate.m_held = true;
                    return true;
                }
                return false;
            }
            void await_suspend(std::coroutine_handle<> waiter) {
                gate.m_waiters.push_back({true, [waiter, context = AmbientTransaction::capture()] {
                                              postToMainLoop([waiter, context] {
                                                  AmbientTransaction::Scope scope(context);
                                                  waiter.resume();
                                              });
                                          }});
            }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

    void release() {
        m_held = false;
        while (!m_waiters.empty()) {
            Waiter next = std::move(m_waiters.front());
            m_waiters.pop_front();
            if (next.exclusive) {
                m_held = true;
                next.proceed();
                return;
            }
            next.proceed();
        }
    }

private:
    struct Waiter {
        bool exclusive;
        std::function<void()> proceed;
    };

    bool m_held = false;
    std::deque<Waiter> m_waiters;
};

} // namespace orvo
