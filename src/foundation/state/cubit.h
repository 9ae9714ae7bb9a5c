#pragma once

#include "foundation/async/broadcast.h"
#include "foundation/state/state_holder.h"

#include <utility>

namespace orvo {

// A method-driven state holder with immutable, value-compared states.
template <typename State> class Cubit : public StateHolderBase {
public:
    explicit Cubit(State initial)
        : m_state(std::move(initial)) {}

    const State& state() const { return m_state; }
    // Every emitted state, delivered in later turns of the event loop.
    Broadcast<State>& stream() { return m_stream; }
    Subscription listen(std::function<void(const State&)> listener) {
        return m_stream.listen(std::move(listener));
    }

protected:
    // Drops a state equal to the current one, except the very first emission.
    // Ignored once the holder is closed.
    void emit(State state) {
        if (isClosed()) {
            return;
        }
        if (m_emitted && state == m_state) {
            return;
        }
        m_emitted = true;
        m_state = state;
        m_stream.add(std::move(state));
    }

    void closeHolder() override {
        StateHolderBase::closeHolder();
        m_stream.close();
    }

private:
    State m_state;
    bool m_emitted = false;
    Broadcast<State> m_stream;
};

} // namespace orvo
