#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace orvo {

// Cancels the requests it is attached to. Copies share one token; cancelling
// is final and the first reason stays.
class CancelToken {
public:
    using Listener = std::function<void(const QString& reason)>;

    CancelToken();

    void cancel(const QString& reason = {});
    bool isCancelled() const { return m_state->cancelled; }
    QString reason() const { return m_state->reason; }

    // Called once, synchronously, when the token is cancelled (at once when it
    // already is). Answers an id for `removeListener`.
    quint64 addListener(Listener listener) const;
    void removeListener(quint64 id) const;

    bool operator==(const CancelToken& other) const { return m_state == other.m_state; }

private:
    struct State {
        bool cancelled = false;
        QString reason;
        quint64 nextId = 1;
        std::map<quint64, Listener> listeners;
    };
    std::shared_ptr<State> m_state;
};

} // namespace orvo
