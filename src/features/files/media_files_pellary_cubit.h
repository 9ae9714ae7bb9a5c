#pragma once

#include "database/entities/media_file_entity.h"
#include "foundation/async/completion.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/auth/sensitive_cubit.h"

#include <QDateTime>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class MediaFileManager;

struct MediaFilesPellaryState {
    // Stamped when a pass starts and again when it ends.
    std::optional<QDateTime> lastUploadingTime;
    bool isProcessing = false;
    bool isCancelled = false;

    bool operator==(const MediaFilesPellaryState&) const = default;
};

// Runs the passes over the waiting cloud-store and EMR uploads while a user is
// signed in: one upload at a time, a pass at sign-in, every minute, when the network
// returns after a network failure and on request. Each pass has its own stop flag,
// so a stop reaches the pass it was issued against; a new pass starts only after
// the previous one has left, so two uploads never run at once. Interface thread only.
class MediaFilesPellaryCubit : public SensitiveCubit<MediaFilesPellaryState> {
public:
    static constexpr std::chrono::milliseconds kUploadInterval{60000};

    // `media` answers the signed-in user's media store (none while signed out);
    // `interval` and `clock` are the timer's period and the time it compares with.
    explicit MediaFilesPellaryCubit(std::function<MediaFileManager*()> media,
                                    std::chrono::milliseconds interval = kUploadInterval,
                                    std::function<QDateTime()> clock = &QDateTime::currentDateTime);
    ~MediaFilesPellaryCubit() override;

    // Queues a copy of the file for the account and forces a pass; false when the
    // same content is already waiting. Failures reach the caller.
    Task<bool> uploadToPellary(qint64 pellaryOrvoId, MediaFileEntity file);
    void forceUploadToPellary();
    void stopUploadToPellary();

    UnscopedTask<> close() override;

    // What tests and the cloud-store list look at.
    bool isTimerRunning() const { return m_timer.isActive(); }
    bool isWaitingForNetwork() const { return m_network.isActive(); }
    // Completes when the current pass has left (at once when none runs).
    Completion<> currentPassExited() const;

protected:
    void onSignIn(const AuthorizationSignInEvent& event) override;
    void onSignOut() override;

private:
    struct Pass {
        Completion<> exited;
        bool cancelled = false;
    };

    Task<> processUploads();
    // False when the rows could not be read or written.
    Task<bool> recoverInterruptedUploads();
    void checkUploads();
    void startTimer();
    void stopTimer();
    void subscribeNetworkChanges();
    void fullStop();
    void emitWith(std::optional<QDateTime> time, std::optional<bool> processing,
                  std::optional<bool> cancelled);

    std::function<MediaFileManager*()> m_media;
    std::chrono::milliseconds m_interval;
    std::function<QDateTime()> m_clock;
    bool m_active = false;
    // Set at sign-in: the session's first pass first takes back what an earlier one left uploading.
    bool m_recoverInterrupted = false;
    QTimer m_timer;
    Subscription m_network;
    // While the sign-in's pass waits for the chat engine to install the cloud-store manager.
    Subscription m_engineStart;
    std::shared_ptr<Pass> m_pass;
};

} // namespace orvo
