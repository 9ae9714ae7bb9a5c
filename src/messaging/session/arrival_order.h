#pragma once

#include "foundation/async/completion.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace orvo {

// Turns in arrival order: a received message takes a ticket as it arrives, does its
// slow part (the decryption) beside the others, then waits for its turn to hand
// itself on, so the engine gets messages in the order they came. A ticket passes its
// turn on when it is released or destroyed, on every exit path. `close` ends every
// wait (the session is going); a closed order grants every turn at once.
class ArrivalOrder {
    struct State {
        std::uint64_t next = 0;  // the number of the next ticket
        std::uint64_t first = 0; // the lowest ticket not released yet
        std::set<std::uint64_t> released;
        std::map<std::uint64_t, Completion<>> waiting;
        bool closed = false;

        void release(std::uint64_t number) {
            released.insert(number);
            while (!released.empty() && *released.begin() == first) {
                released.erase(released.begin());
                ++first;
            }
            wakeFirst();
        }
        void wakeFirst() {
            auto found = waiting.find(first);
            if (found != waiting.end()) {
                Completion<> turn = found->second;
                waiting.erase(found);
                turn.complete();
            }
        }
    };

public:
    class Ticket {
    public:
        Ticket() = default;
        Ticket(std::shared_ptr<State> state, std::uint64_t number)
            : m_state(std::move(state))
            , m_number(number) {}
        Ticket(Ticket&& other) noexcept
            : m_state(std::move(other.m_state))
            , m_number(other.m_number) {}
        Ticket& operator=(Ticket&& other) noexcept {
            if (this != &other) {
                release();
                m_state = std::move(other.m_state);
                m_number = other.m_number;
            }
            return *this;
        }
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() { release(); }

        // Completes once every earlier ticket has been released (at once when it has).
        Completion<> turn() const {
            Completion<> turn;
            if (!m_state || m_state->closed || m_state->first == m_number) {
                turn.complete();
            } else {
                m_state->waiting.emplace(m_number, turn);
            }
            return turn;
        }

        void release() {
            if (std::shared_ptr<State> state = std::exchange(m_state, nullptr)) {
                state->waiting.erase(m_number);
                state->release(m_number);
            }
        }

    private:
        std::shared_ptr<State> m_state;
        std::uint64_t m_number = 0;
    };

    Ticket take() { return Ticket(m_state, m_state->next++); }

    void close() {
        m_state->closed = true;
        auto waiting = std::exchange(m_state->waiting, {});
        for (auto& [number, turn] : waiting) {
            turn.complete();
        }
    }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace orvo
