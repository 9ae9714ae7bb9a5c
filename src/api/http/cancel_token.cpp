/*
 * Runs the registered listeners once, on the first cancel, through state that all copies of a
 * token share.
 */
#include "api/http/cancel_token.h"

namespace orvo {

CancelToken::CancelToken()
    : m_state(std::make_shared<State>()) {}

void CancelToken::cancel(const QString& reason) {
    if (m_state->cancelled) {
        return;
    }
    // Set before the listeners run, so a nested cancel returns early and a listener added
    // meanwhile is called at once.
    m_state->cancelled = true;
    m_state->reason = reason;
    // Listeners may remove themselves (or others) while being called.
    auto listeners = std::exchange(m_state->listeners, {});
    for (auto& [id, listener] : listeners) {
        listener(reason);
    }
}

quint64 CancelToken::addListener(Listener listener) const {
    if (m_state->cancelled) {
        listener(m_state->reason);
        // Ids start at 1, so 0 matches no stored listener.
        return 0;
    }
    const quint64 id = m_state->nextId++;
    m_state->listeners.emplace(id, std::move(listener));
    return id;
}

void CancelToken::removeListener(quint64 id) const {
    m_state->listeners.erase(id);
}

} // namespace orvo
