#include "auth/chat_engine_supervisor.h"
#include "foundation/errors/error_text.h"

#include "foundation/async/completion.h"
#include "foundation/async/detached.h"
#include "foundation/async/event_loop.h"
#include "foundation/log/app_log.h"

#include <QTimer>

#include <utility>

namespace orvo {

struct ChatEngineSupervisor::State {
    Hooks hooks;
    std::chrono::milliseconds retryInterval;
    // Bumped by `stop` and the destructor: a start begun before it keeps no engine.
    quint64 epoch = 0;
    bool closed = false;
    // The one start loop runs; `idle` completes when it ends.
    bool running = false;
    Completion<> idle;
    // The next start and the completion its requesters wait for.
    std::optional<ChatEngineStartRequest> queued;
    Completion<> queuedDone;
    // From a failed start until a start succeeds or `stop`.
    bool pending = false;
    bool paused = false;
    std::unique_ptr<QTimer> retryTimer;
    int starts = 0;
};

namespace {

// Completes in a later turn of the event loop, so requests of this turn can merge.
Task<> nextTurn() {
    Completion<> turn;
    postToMainLoop([turn]() mutable { turn.complete(); });
    co_await turn;
}

} // namespace

ChatEngineSupervisor::ChatEngineSupervisor(Hooks hooks, std::chrono::milliseconds retryInterval)
    : m_state(std::make_shared<State>()) {
    m_state->hooks = std::move(hooks);
    m_state->retryInterval = retryInterval;
}

ChatEngineSupervisor::~ChatEngineSupervisor() {
    State& state = *m_state;
    ++state.epoch;
    state.closed = true;
    forgetRetry(state);
    state.pending = false;
    state.queued.reset();
    state.queuedDone.complete();
}

void ChatEngineSupervisor::enqueue(const std::shared_ptr<State>& state, ChatEngineStartRequest request) {
    if (state->closed) {
        return;
    }
    if (state->queued && state->queued->user.orvoId == request.user.orvoId) {
        // One start serves both: the newer settings, and a full load when either asked for one.
        if (state->queued->catchUpType == SipCatchUpType::viaWebLoadAllData) {
            request.catchUpType = SipCatchUpType::viaWebLoadAllData;
        }
        request.isFirstRun = request.isFirstRun || state->queued->isFirstRun;
    }
    state->queued = std::move(request);
    if (!state->running) {
        state->running = true;
        state->idle = Completion<>{};
        runDetached(run(state), QStringLiteral("The chat engine start loop failed"));
    }
}

Task<> ChatEngineSupervisor::restart(ChatEngineStartRequest request) {
    const std::shared_ptr<State> state = m_state;
    if (state->closed) {
        co_return;
    }
    const Completion<> done = state->queuedDone;
    enqueue(state, std::move(request));
    // Only the shared state from here on: the supervisor may be gone when this resumes.
    co_await done;
}

Task<> ChatEngineSupervisor::run(std::shared_ptr<State> state) {
    co_await nextTurn();
    while (state->queued && !state->closed) {
        ChatEngineStartRequest request = std::move(*state->queued);
        state->queued.reset();
        Completion<> done = std::exchange(state->queuedDone, Completion<>{});
        co_await attempt(state, std::move(request));
        done.complete();
    }
    state->running = false;
    state->idle.complete();
}

Task<> ChatEngineSupervisor::attempt(std::shared_ptr<State> state, ChatEngineStartRequest request) {
    const quint64 epoch = state->epoch;
    ++state->starts;
    // This start supersedes a retry that is waiting; it sets its own when it fails.
    if (state->retryTimer) {
        state->retryTimer->stop();
    }
    std::exception_ptr failure;
    try {
        co_await state->hooks.start(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // The epoch first: after `stop` or the destructor the hooks' owner may be gone.
    const bool wanted = state->epoch == epoch && state->hooks.wants(request.user);
    if (!failure) {
        AppLog::info(QStringLiteral("ChatManager initialized."));
        if (!wanted) {
            // The session ended while the engine started: no engine outlives it.
            co_await ChatManager::destroy();
            co_return;
        }
        forgetRetry(*state);
        state->pending = false;
        co_return;
    }
    AppLog::error(QStringLiteral("Error while ChatManager initialization"), failure);
    if (exceptionIs<ChatManagerAlreadyInitializedException>(failure) || !wanted) {
        co_return;
    }
    AppLog::info(QStringLiteral("Setting a timer to retry ChatManager initialization"));
    scheduleRetry(state, std::move(request));
}

void ChatEngineSupervisor::scheduleRetry(const std::shared_ptr<State>& state,
                                         ChatEngineStartRequest request) {
    forgetRetry(*state);
    state->pending = true;
    state->retryTimer = std::make_unique<QTimer>();
    QTimer* timer = state->retryTimer.get();
    timer->setSingleShot(true);
    timer->setInterval(state->retryInterval);
    const std::weak_ptr<State> weak = state;
    QObject::connect(timer, &QTimer::timeout, timer, [weak, request = std::move(request)]() {
        const std::shared_ptr<State> state = weak.lock();
        if (!state) {
            return;
        }
        AppLog::info(QStringLiteral("Retrying ChatManager initialization"));
        enqueue(state, request);
    });
    if (!state->paused) {
        timer->start();
    }
}

void ChatEngineSupervisor::forgetRetry(State& state) {
    if (state.retryTimer) {
        state.retryTimer->stop();
        // Deleted later: this may run inside the timer's own timeout.
        state.retryTimer.release()->deleteLater();
    }
}

void ChatEngineSupervisor::pause() {
    m_state->paused = true;
    if (m_state->retryTimer) {
        m_state->retryTimer->stop();
    }
}

void ChatEngineSupervisor::resume() {
    const std::shared_ptr<State> state = m_state;
    state->paused = false;
    // A start that runs now decides for itself whether to retry.
    if (!state->pending || state->running || ChatManager::hasCurrent()) {
        return;
    }
    if (state->retryTimer) {
        state->retryTimer->stop();
    }
    const quint64 epoch = state->epoch;
    runDetached(
        [](std::shared_ptr<State> state, quint64 epoch) -> Task<> {
            const std::optional<ChatEngineStartRequest> request = co_await state->hooks.resumeRequest();
            if (!request || state->epoch != epoch) {
                co_return;
            }
            AppLog::info(QStringLiteral("Restarting ChatManager initialization..."));
            enqueue(state, *request);
        }(state, epoch),
        QStringLiteral("Unable to restart the chat engine on resume"));
}

Task<> ChatEngineSupervisor::stop() {
    const std::shared_ptr<State> state = m_state;
    ++state->epoch;
    forgetRetry(*state);
    state->pending = false;
    state->queued.reset();
    std::exchange(state->queuedDone, Completion<>{}).complete();
    if (state->running) {
        // Destroying the engine under a start that is still building it would free it
        // beneath that start; the start sees the new epoch and keeps nothing.
        const Completion<> idle = state->idle;
        co_await idle;
    }
    if (ChatManager::hasCurrent()) {
        co_await ChatManager::destroy();
    }
}

bool ChatEngineSupervisor::isStartPending() const {
    return m_state->pending;
}

bool ChatEngineSupervisor::isRetryScheduled() const {
    return m_state->retryTimer && m_state->retryTimer->isActive();
}

bool ChatEngineSupervisor::isBusy() const {
    return m_state->running;
}

int ChatEngineSupervisor::startCount() const {
    return m_state->starts;
}

} // namespace orvo
