#pragma once

#include "foundation/async/completion.h"
#include "foundation/async/detached.h"
#include "foundation/async/task.h"
#include "foundation/debounce/debounce_timer.h"

#include <QObject>
#include <QPointer>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>

namespace orvo {

// Identifies "the same function" across debounce calls: a member function
// pointer (same method, same key each time), a named operation, or a fresh key
// that matches nothing else.
class DebounceKey {
public:
    template <typename Member>
    requires std::is_member_function_pointer_v<Member>
    static DebounceKey of(Member member) {
        std::string bytes(typeid(Member).name());
        bytes.push_back('\0');
        char raw[sizeof(Member)];
        std::memcpy(raw, &member, sizeof(Member));
        bytes.append(raw, sizeof(Member));
        return DebounceKey(std::move(bytes));
    }
    static DebounceKey named(const std::string& name) { return DebounceKey("name:" + name); }
    static DebounceKey unique();

    bool operator<(const DebounceKey& other) const { return m_bytes < other.m_bytes; }
    bool operator==(const DebounceKey&) const = default;

private:
    explicit DebounceKey(std::string bytes)
        : m_bytes(std::move(bytes)) {}
    std::string m_bytes;
};

// Per-function debounce for state holders: calling the same function again
// within the timeout cancels the pending call, so only the last call runs, with
// the last call's arguments (captured in `call`).
class DebounceCubitMixin {
public:
    DebounceCubitMixin() = default;
    DebounceCubitMixin(const DebounceCubitMixin&) = delete;
    DebounceCubitMixin& operator=(const DebounceCubitMixin&) = delete;
    // Pending calls are cancelled and every caller still waiting in
    // `debounceComplete` resumes with CancelledError; a run still in progress
    // finishes without touching the gone host.
    virtual ~DebounceCubitMixin();

    void debounce(const DebounceKey& key, std::function<void()> call,
                  std::chrono::milliseconds timeout = DebounceTimer::kDefaultTimeout);

    // Every caller within one window receives the result of the one run (with
    // the latest arguments). A call while that run is in progress joins it and
    // schedules one more run, which opens a new window.
    template <typename T> Task<T> debounceComplete(const DebounceKey& key, std::function<Task<T>()> call);

    // Emits the built state once its own timeout has passed; calls never
    // replace one another.
    void emitDebounce(std::function<void()> emitBuiltState,
                      std::chrono::milliseconds timeout = DebounceTimer::kDefaultTimeout);

    bool hasPendingDebounce(const DebounceKey& key) const { return m_timers.count(key) != 0; }

private:
    // One Completion<T>, type-erased, with a way to fail its waiters.
    struct Slot {
        std::shared_ptr<void> completion;
        std::function<void(std::exception_ptr)> fail;
        explicit operator bool() const { return completion != nullptr; }
    };
    struct Window {
        Slot pending; // the window not yet fired
        Slot running; // the run in progress
    };

    template <typename T> static Slot slotOf(std::shared_ptr<Completion<T>> completion) {
        return {completion, [completion](std::exception_ptr error) { completion->completeError(error); }};
    }

    template <typename T>
    static Task<> runWindow(std::function<Task<T>()> call, std::shared_ptr<Completion<T>> completion,
                            QPointer<QObject> alive, DebounceCubitMixin* self, DebounceKey key);

    std::map<DebounceKey, std::unique_ptr<DebounceTimer>> m_timers;
    std::map<DebounceKey, Window> m_windows;
    // Gone with the host: a run that ends later checks it before touching the windows.
    QObject m_lifetime;
};

template <typename T>
Task<> DebounceCubitMixin::runWindow(std::function<Task<T>()> call, std::shared_ptr<Completion<T>> completion,
                                     QPointer<QObject> alive, DebounceCubitMixin* self, DebounceKey key) {
    try {
        T result = co_await call();
        completion->complete(std::move(result));
    } catch (...) {
        completion->completeError(std::current_exception());
    }
    if (alive) {
        auto it = self->m_windows.find(key);
        // A later run may have started meanwhile; its record is its own.
        if (it != self->m_windows.end() && it->second.running.completion == completion) {
            it->second.running = {};
            if (!it->second.pending) {
                self->m_windows.erase(it);
            }
        }
    }
}

template <typename T>
Task<T> DebounceCubitMixin::debounceComplete(const DebounceKey& key, std::function<Task<T>()> call) {
    Window& window = m_windows[key];
    // The window the caller waits on: the open one, else (while a run is in
    // progress) that run's, else a new one.
    std::shared_ptr<void> awaited = window.pending ? window.pending.completion : window.running.completion;
    if (!window.pending) {
        window.pending = slotOf(std::make_shared<Completion<T>>());
    }
    if (!awaited) {
        awaited = window.pending.completion;
    }
    auto pending = std::static_pointer_cast<Completion<T>>(window.pending.completion);
    auto timer = std::make_unique<DebounceTimer>(
        DebounceTimer::kDefaultTimeout,
        [this, key, call = std::move(call), pending, alive = QPointer<QObject>(&m_lifetime)] {
            m_timers.erase(key); // destroys this timer after the action returns (copied by the clock)
            Window& fired = m_windows[key];
            fired.running = fired.pending;
            fired.pending = {};
            runDetached(runWindow<T>(call, pending, alive, this, key),
                        QStringLiteral("Debounced operation failed"));
        });
    m_timers[key] = std::move(timer);
    Completion<T> completion = *std::static_pointer_cast<Completion<T>>(awaited);
    T result = co_await completion;
    co_return result;
}

} // namespace orvo
