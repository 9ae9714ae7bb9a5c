#pragma once

#include "foundation/async/completion.h"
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
// time in the order they were added, each handler awaited before the next.
template <typename Event, typename State> class Bloc : public Cubit<State> {
public:
    explicit Bloc(State initial)
        : Cubit<State>(std::move(initial)) {}
    ~Bloc() override { *m_alive = false; }

    // Queues the event; handling starts in a later turn of the event loop.
    void add(Event event) {
        if (this->isClosed()) {
            return;
        }
        if (m_closing) {
            // Closing has begun: handling it would change a state being torn down.
            AppLog::warn(QStringLiteral("Event #") + QString::number(event.index()) +
                         QStringLiteral(" dropped: ") + this->typeName() + QStringLiteral(" is closing"));
            return;
        }
        m_queue.push_back(std::move(event));
        if (!m_running) {
            m_running = true;
            postToMainLoop([this, alive = m_alive] {
                if (*alive) {
                    drain(alive);
                }
            });
        }
    }

    // Drops queued events, waits for the handler in progress, then runs the
    // close chain. Events added once closing has begun are dropped and logged. Destroy a bloc only after its
    // close has finished.
    QCoro::Task<> close() override {
        m_closing = true;
        m_queue.clear();
        if (m_running) {
            Completion<> idle = m_idle;
            co_await idle;
        }
        co_await Cubit<State>::close();
    }

protected:
    template <typename E> void on(std::function<QCoro::Task<>(const E&)> handler) {
        m_handlers[indexOf<E>()] = [handler = std::move(handler)](const Event& event) {
            return handler(std::get<E>(event));
        };
    }

    template <typename E> void on(std::function<void(const E&)> handler) {
        on<E>(std::function<QCoro::Task<>(const E&)>(
            [handler = std::move(handler)](const E& event) -> QCoro::Task<> {
                handler(event);
                co_return;
            }));
    }

private:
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

    QCoro::Task<> drain(std::shared_ptr<bool> alive) {
        while (*alive && !m_queue.empty()) {
            Event event = std::move(m_queue.front());
            m_queue.pop_front();
            const auto handler = m_handlers.find(event.index());
            if (handler == m_handlers.end()) {
                AppLog::error(QStringLiteral("No handler registered in ") + this->typeName() +
                              QStringLiteral(" for event #") + QString::number(event.index()));
                continue;
            }
            try {
                co_await handler->second(event);
            } catch (...) {
                if (*alive) {
                    this->addError(std::current_exception());
                }
            }
        }
        if (*alive) {
            m_running = false;
            std::exchange(m_idle, Completion<>()).complete();
        }
    }

    std::map<std::size_t, std::function<QCoro::Task<>(const Event&)>> m_handlers;
    std::deque<Event> m_queue;
    bool m_running = false;
    bool m_closing = false;
    Completion<> m_idle;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace orvo
