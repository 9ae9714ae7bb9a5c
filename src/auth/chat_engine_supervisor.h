#pragma once

#include "database/app/app_user_entity.h"
#include "engine/chat_manager.h"
#include "foundation/async/task.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// What one engine start is asked to do.
struct ChatEngineStartRequest {
    AppUserEntity user;
    int retentionDays = 60;
    SipCatchUpType catchUpType = SipCatchUpType::viaSip;
    bool isFirstRun = false;
};

// The one owner of the signed-in user's engine starts. Every restart goes through
// `restart()`, so starts never overlap: requests made in the same turn, or while a
// start runs, are merged into one start. A failed start is retried after the
// interval; a pause keeps the retry for the resume. Interface thread only.
class ChatEngineSupervisor {
public:
    struct Hooks {
        // One start: destroys a present engine, then starts the one of the request.
        // Throws what made it fail.
        std::function<Task<>(ChatEngineStartRequest request)> start;
        // Whether an engine for `user` is still wanted (the session is still theirs).
        std::function<bool(const AppUserEntity& user)> wants;
        // On resume with a start pending: the start to try at once; absent: none.
        std::function<Task<std::optional<ChatEngineStartRequest>>()> resumeRequest;
    };

    ChatEngineSupervisor(Hooks hooks, std::chrono::milliseconds retryInterval);
    // Forgets the retry and the queued start; a start still running destroys its
    // engine when it ends.
    ~ChatEngineSupervisor();
    ChatEngineSupervisor(const ChatEngineSupervisor&) = delete;
    ChatEngineSupervisor& operator=(const ChatEngineSupervisor&) = delete;

    // Asks for a (re)start and completes when the start that serves this request
    // has ended (started, failed with its retry set, or given up). Never throws.
    Task<> restart(ChatEngineStartRequest request);
    // Sleep or pause: the retry timer stops but stays set.
    void pause();
    // Wake or resume: a pending start is tried at once.
    void resume();
    // The teardown: forgets the retry and the queued start, waits for a running
    // start, then destroys the engine.
    Task<> stop();

    // A failed start waits to be tried again (until a start succeeds or `stop`).
    bool isStartPending() const;
    bool isRetryScheduled() const;
    // A start runs or is queued.
    bool isBusy() const;
    // Starts actually attempted so far (merged requests count once).
    int startCount() const;

private:
    struct State;
    static Task<> run(std::shared_ptr<State> state);
    static Task<> attempt(std::shared_ptr<State> state, ChatEngineStartRequest request);
    static void scheduleRetry(const std::shared_ptr<State>& state, ChatEngineStartRequest request);
    static void forgetRetry(State& state);
    static void enqueue(const std::shared_ptr<State>& state, ChatEngineStartRequest request);

    std::shared_ptr<State> m_state;
};

} // namespace orvo
