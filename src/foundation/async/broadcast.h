#pragma once

#include "foundation/async/event_loop.h"
#include "foundation/async/subscription.h"
#include "foundation/errors/guard.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// A broadcast stream. `add` never calls a listener: each value is delivered in
// a later turn of the event loop, to the listeners registered when it was added,
// in the order values were added. A cancelled listener receives nothing more,
// also of values already queued.
template <typename T> class Broadcast {
public:
    using Listener = std::function<void(const T&)>;

    Broadcast() = default;
    Broadcast(const Broadcast&) = delete;
    Broadcast& operator=(const Broadcast&) = delete;
    virtual ~Broadcast() = default;

    virtual void add(T value) {
        if (m_state->closed) {
            return;
        }
        deliver(m_state->active(), std::move(value));
    }

    virtual Subscription listen(Listener listener) {
        if (m_state->closed) {
            return {};
        }
        auto entry = std::make_shared<Entry>(Entry{std::move(listener), true});
        m_state->entries.push_back(entry);
        return Subscription([weak = std::weak_ptr<State>(m_state), entry] {
            entry->active = false;
            if (auto state = weak.lock()) {
                std::erase(state->entries, entry);
            }
        });
    }

    bool hasListener() const { return !m_state->entries.empty(); }

    // Later `add` calls are ignored and listeners are dropped; values already
    // queued are still delivered.
    void close() {
        m_state->closed = true;
        m_state->entries.clear();
    }
    bool isClosed() const { return m_state->closed; }

protected:
    struct Entry {
        Listener listener;
        bool active;
    };
    using EntryPtr = std::shared_ptr<Entry>;

    struct State {
        std::vector<EntryPtr> entries;
        bool closed = false;
        std::vector<EntryPtr> active() const { return entries; }
    };

    static void deliver(std::vector<EntryPtr> targets, T value) {
        if (targets.empty()) {
            return;
        }
        postToMainLoop([targets = std::move(targets), value = std::move(value)] {
            for (const auto& entry : targets) {
                if (entry->active) {
                    // A local copy: the listener may cancel itself while running.
                    // Guarded one by one: a failing listener must not starve the others.
                    Listener listener = entry->listener;
                    runGuarded([&] { listener(value); });
                }
            }
        });
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// A broadcast that remembers its latest value: a new listener first receives
// that value (in a later turn, like every delivery), then each later value.
template <typename T> class ReplayBroadcast : public Broadcast<T> {
    using Base = Broadcast<T>;

public:
    ReplayBroadcast() = default;
    explicit ReplayBroadcast(T seed)
        : m_latest(std::move(seed)) {}

    void add(T value) override {
        if (this->m_state->closed) {
            return;
        }
        m_latest = value;
        Base::add(std::move(value));
    }

    Subscription listen(typename Base::Listener listener) override {
        if (this->m_state->closed) {
            return {};
        }
        Subscription subscription = Base::listen(std::move(listener));
        if (m_latest) {
            Base::deliver({this->m_state->entries.back()}, *m_latest);
        }
        return subscription;
    }

    const std::optional<T>& value() const { return m_latest; }

    // Tests only: forget the remembered value.
    void resetForTesting() { m_latest.reset(); }

private:
    std::optional<T> m_latest;
};

} // namespace orvo
