#pragma once

#include "foundation/async/completion.h"
#include "foundation/async/detached.h"
#include "foundation/async/event_loop.h"
#include "foundation/log/app_log.h"
#include "foundation/state/cubit.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <variant>

namespace orvo {

// An event-driven state holder. `Event` is a std::variant of the event types;
// each type has one handler (registered with `on`). Events are handled one at a
// time in the order they were added, each handler awaited before the next, and each
// in the holder's task scope (`runningTasks()` counts it, `close()` waits for it).
template <typename Event, typename State> class Bloc : public Cubit<State> {
public:
    explicit Bloc(State initial)
        : Cubit<State>(std::move(initial)) {}
    // A drain or a close still suspended keeps the shared chain state and finds the
    // bloc gone: it returns without touching it. A close still waiting resumes.
    ~Bloc() override {
        m_chain->alive = false;
        std::exchange(m_chain->idle, Completion<>()).complete();
    }

    // Queues the event; handling starts in a later turn of the event loop.
    void add(Event event) {
        if (this->isClosed()) {
            return;
        }
        if (m_chain->closing) {
            // Closing has begun: handling it would change a state being torn down.
            AppLog::warn(QStringLiteral("Event #") + QString::number(event.index()) +
                         QStringLiteral(" dropped: ") + this->typeName() + QStringLiteral(" is closing"));
            return;
        }
        m_queue.push_back(std::move(event));
        if (!m_chain->running) {
            m_chain->running = true;
            postToMainLoop([this, chain = m_chain] {
                if (chain->alive) {
                    runDetached(drain(chain), QStringLiteral("Handling a holder's events failed"));
                }
            });
        }
    }

    // Drops queued events, waits for the handler in progress, then runs the close
    // chain. Events added once closing has begun are dropped and logged.
    //
    // Called by one of this bloc's handlers, the close runs once that handler has
    // returned, never under it; the task the handler gets completes at once, so a
    // handler that awaits it goes on to its end (the bloc is still open there) instead
    // of waiting on itself. The handler counts as the caller while its own code runs
    // before its first suspension; a handler that closes after awaiting something
    // must not await the close (it waits for that handler).
    UnscopedTask<> close() override {
        const std::shared_ptr<Chain> chain = m_chain;
        chain->closing = true;
        m_queue.clear();
        if (chain->handlerOnStack) {
            chain->closeWhenIdle = true;
            co_return;
        }
        if (chain->running) {
            Completion<> idle = chain->idle;
            co_await idle;
            if (!chain->alive) {
                co_return;
            }
        }
        co_await Cubit<State>::close();
    }

protected:
    template <typename E> void on(std::function<Task<>(const E&)> handler) {
        m_handlers[indexOf<E>()] = [handler = std::move(handler)](const Event& event) {
            return handler(std::get<E>(event));
        };
    }

    // A handler written against QCoro's own task type.
    template <typename E> void on(std::function<QCoroTask<>(const E&)> handler) {
        on<E>(std::function<Task<>(const E&)>(std::move(handler)));
    }

    template <typename E> void on(std::function<void(const E&)> handler) {
        on<E>(std::function<Task<>(const E&)>([handler = std::move(handler)](const E& event) -> Task<> {
            handler(event);
            co_return;
        }));
    }

private:
    // What a running drain and a waiting close share with the bloc; it outlives the
    // bloc while either is suspended.
    struct Chain {
        bool alive = true;
        bool running = false;
        bool closing = false;
        // A handler's own code is on the stack (from its call to its first suspension).
        bool handlerOnStack = false;
        // A handler closed the bloc: the drain runs the close chain once it returns.
        bool closeWhenIdle = false;
        Completion<> idle;
    };

    template <typename E, typename V> struct IndexIn;
    template <typename E, typename... Ts> struct IndexIn<E, std::variant<Ts...>> {
        static constexpr std::size_t value = [] {
            std::size_t index = 0;
            (void)((std::is_same_v<E, Ts> ? false : (++index, true)) && ...);
            return index;
        }();
    };

    template <typename E> static constexpr std::size_t indexOf() {
        static_assert(IndexIn<E, Event>::value < std::variant_size_v<Event>, "not an event of this holder");
        return IndexIn<E, Event>::value;
    }

    UnscopedTask<> drain(std::shared_ptr<Chain> chain) {
        while (chain->alive && !m_queue.empty()) {
            Event event = std::move(m_queue.front());
            m_queue.pop_front();
            const auto handler = m_handlers.find(event.index());
            if (handler == m_handlers.end()) {
                AppLog::error(QStringLiteral("No handler registered in ") + this->typeName() +
                              QStringLiteral(" for event #") + QString::number(event.index()));
                continue;
            }
            try {
                // The handler, lambda or member, runs in the holder's scope as a member
                // coroutine does: the close waits for it, and freeing the bloc while it is
                // suspended aborts instead of resuming it on freed memory.
                const TaskScope::Guard guard = this->enterScope();
                chain->handlerOnStack = true;
                Task<> running = handler->second(event);
                chain->handlerOnStack = false;
                co_await running;
            } catch (...) {
                chain->handlerOnStack = false;
                if (chain->alive) {
                    this->addError(std::current_exception());
                }
            }
        }
        if (!chain->alive) {
            co_return;
        }
        if (std::exchange(chain->closeWhenIdle, false)) {
            co_await Cubit<State>::close();
            if (!chain->alive) {
                co_return;
            }
        }
        chain->running = false;
        std::exchange(chain->idle, Completion<>()).complete();
    }

    std::map<std::size_t, std::function<Task<>(const Event&)>> m_handlers;
    std::deque<Event> m_queue;
    std::shared_ptr<Chain> m_chain = std::make_shared<Chain>();
};

} // namespace orvo
