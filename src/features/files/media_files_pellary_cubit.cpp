/*
 * Drives a queue of file uploads whose rows live in the database, one pass at a time. A forced
 * start, a timer tick, a restored connection or the sign-in begins a pass, which reads the waiting
 * rows, hands them one by one to the manager and decides after a failure whether to go on, end or
 * wait for the network. Passes are linked through a shared record with a cancel flag and an exit
 * signal: a new pass waits for the exit of the one before it. The emitted state carries the time
 * and progress that the timer's check relies on. Sign-out and close stop the subscriptions, the
 * timer and the running pass before the base class takes over.
 */
#include "features/files/media_files_pellary_cubit.h"

#include "api/http/http_error.h"
#include "database/repositories/media_files_repository.h"
#include "engine/chat_manager.h"
#include "engine/media/media_file_manager.h"
#include "engine/pellary/pellary_manager.h"
#include "foundation/async/detached.h"
#include "foundation/connectivity/connectivity_service.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

namespace orvo {

namespace {

// The interval in the standard duration text, "0:01:00.000000" for a minute.
QString durationText(std::chrono::milliseconds duration) {
    // Hours stay unpadded and unbounded, while milliseconds are widened to six digits: 65250 ms
    // gives 0, 1, 5 and 250000, so "0:01:05.250000".
    const qint64 ms = duration.count();
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000)
        .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms % 1000) * 1000, 6, 10, QLatin1Char('0'));
}

// goOn takes the next row of the same pass. The other two leave the remaining rows to a later
// pass, and waitForNetwork also ties that pass to the return of the connection.
enum class Next { goOn, end, waitForNetwork };

// What a failed upload means for the rest of the pass.
Next classify(std::exception_ptr failure, const QString& id) {
    // Rethrowing is how the type of a stored exception is told apart, so `failure` must not be
    // null. Nothing escapes from here: the last handler turns an unknown exception into the end of
    // the pass.
    try {
        std::rethrow_exception(failure);
    } catch (const UploadCancelledException&) {
        AppLog::warn(QStringLiteral("Failed to upload media file ") + id + QStringLiteral(" due to cancel ") +
                     id);
        return Next::end;
    } catch (const HttpError& error) {
        // A cancelled request can also surface as an HTTP error; it ends the pass just as the
        // upload's own cancel exception does.
        if (error.kind() == HttpErrorKind::cancel) {
            AppLog::warn(QStringLiteral("Failed to upload media file ") + id +
                         QStringLiteral(" due to cancel ") + id);
            return Next::end;
        }
        if (error.isSocketError()) {
            AppLog::warn(QStringLiteral("Failed to upload media file ") + id +
                             QStringLiteral(" due to network issue, retry when network is up"),
                         failure);
            return Next::waitForNetwork;
        }
        const int code = error.statusCode();
        // Integer division picks out the 5xx codes: 503 / 100 is 5 and ends the pass, while 404 /
        // 100 is 4 and gives up only this row for now. A code of 0 goes on too, logged without a
        // number.
        if (code / 100 == 5) {
            AppLog::warn(QStringLiteral("Failed to upload media file ") + id +
                         QStringLiteral(" due to server error ") + QString::number(code) +
                         durationText(MediaFilesPellaryCubit::kUploadInterval));
            return Next::end;
        }
        AppLog::error(QStringLiteral("Failed to upload media file ") + id +
                      QStringLiteral(" due to server response ") +
                      (code != 0 ? QString::number(code) : QString()));
        return Next::goOn;
    } catch (...) {
        AppLog::error(QStringLiteral("Failed to upload media file ") + id +
                      QStringLiteral(" due to unknown error"));
        return Next::end;
    }
}

} // namespace

// Throws ArgumentError when either function is empty. The timer is only set up here; the sign-in
// or a forced pass starts it.
MediaFilesPellaryCubit::MediaFilesPellaryCubit(std::function<MediaFileManager*()> media,
                                               std::chrono::milliseconds interval,
                                               std::function<QDateTime()> clock)
    : SensitiveCubit<MediaFilesPellaryState>(MediaFilesPellaryState{})
    , m_media(std::move(media))
    , m_interval(interval)
    , m_clock(std::move(clock)) {
    if (!m_media || !m_clock) {
        throw ArgumentError(QStringLiteral("The upload queue needs the media store and a clock"));
    }
    m_timer.setInterval(m_interval);
    // The timer is a member, so this connection cannot outlive the captured `this`.
    QObject::connect(&m_timer, &QTimer::timeout, [this] { checkUploads(); });
}

MediaFilesPellaryCubit::~MediaFilesPellaryCubit() = default;

// Belongs to the latest pass, even one that has already ended. Before the first pass it returns a
// completed signal, so a caller can wait on it in either case.
Completion<> MediaFilesPellaryCubit::currentPassExited() const {
    if (m_pass) {
        return m_pass->exited;
    }
    Completion<> none;
    none.complete();
    return none;
}

// An argument left out keeps the current value, so the last uploading time can be replaced through
// here but not cleared.
void MediaFilesPellaryCubit::emitWith(std::optional<QDateTime> time, std::optional<bool> processing,
                                      std::optional<bool> cancelled) {
    MediaFilesPellaryState next = state();
    if (time) {
        next.lastUploadingTime = time;
    }
    next.isProcessing = processing.value_or(next.isProcessing);
    next.isCancelled = cancelled.value_or(next.isCancelled);
    emit(next);
}

// Answers whether the manager queued the file; when it did not, no pass is started. Throws
// StateError if the file still has to be prepared and there is no media store.
Task<bool> MediaFilesPellaryCubit::uploadToPellary(qint64 pellaryOrvoId, MediaFileEntity file) {
    AppLog::info(QStringLiteral("Upload media file ") + (file.id ? QString::number(*file.id) : QString()) +
                 QStringLiteral(" to Pellary ") + QString::number(pellaryOrvoId));
    PellaryManager& manager = PellaryManager::instance();
    if (!file.canBeOpened()) {
        MediaFileManager* media = m_media();
        if (media == nullptr) {
            throw StateError(QStringLiteral("No media store while signed out"));
        }
        file = co_await media->getPreparedMediaFile(file);
    }
    const bool queued = co_await manager.queueUploadToPellary(pellaryOrvoId, file);
    if (queued) {
        // A running pass works through a list it has already read, so a new pass is needed to read
        // the rows again.
        forceUploadToPellary();
    }
    co_return queued;
}

// Skips the interval check of checkUploads. The running pass is stopped before the new one is
// created; otherwise the new one would wait until the old one had worked through its whole list.
void MediaFilesPellaryCubit::forceUploadToPellary() {
    AppLog::info(QStringLiteral("Enqueue all uploads to Pellary"));
    startTimer();
    if (state().isProcessing) {
        AppLog::warn(QStringLiteral("Stop current upload Pellary, it is in progress."));
        stopUploadToPellary();
    }
    runDetached(processUploads(), QStringLiteral("Upload pass to Pellary failed"));
}

void MediaFilesPellaryCubit::stopUploadToPellary() {
    AppLog::info(QStringLiteral("Cancel all uploads to Pellary"));
    // The flag is set before the requests are cancelled, so a pass woken by its failing request
    // already sees that it was stopped.
    if (m_pass) {
        m_pass->cancelled = true;
    }
    emitWith(std::nullopt, false, true);
    // Failures are only logged here, so that a sign-out or a close can carry on with its remaining
    // steps.
    try {
        if (PellaryManager::isInitialized()) {
            PellaryManager::instance().cancelAllUploads();
        } else {
            AppLog::warn(QStringLiteral("Pellary is not initialized"));
        }
    } catch (...) {
        AppLog::error(QStringLiteral("Error cancelling all uploads to Pellary"), std::current_exception());
    }
}

Task<> MediaFilesPellaryCubit::processUploads() {
    // The predecessor is remembered and replaced before the first wait, so a further call queues
    // behind this pass and not beside it.
    const std::shared_ptr<Pass> previous = m_pass;
    auto pass = std::make_shared<Pass>();
    m_pass = pass;
    if (previous) {
        // Never two passes at once: the stopped one first leaves (its request cancelled).
        Completion<> left = previous->exited;
        co_await left;
    }
    // Stopped while still waiting: it leaves without touching the state, but must signal its exit
    // or the pass queued behind it would wait forever.
    if (pass->cancelled) {
        pass->exited.complete();
        co_return;
    }
    AppLog::info(QStringLiteral("Checking uploads to Pellary, last time: ") +
                 (state().lastUploadingTime ? state().lastUploadingTime->toString(Qt::ISODateWithMs)
                                            : QStringLiteral("null")));
    // The start time is recorded at once and again at the end, so the interval of checkUploads
    // finally counts from the end of the pass.
    emitWith(m_clock(), true, false);
    // A failed recovery leaves the flag set, and the next pass tries again.
    if (m_recoverInterrupted) {
        const bool recovered = co_await recoverInterruptedUploads();
        // A pass stopped meanwhile may belong to a new session, whose flag stays.
        if (recovered && m_pass == pass) {
            m_recoverInterrupted = false;
        }
    }
    try {
        const std::vector<MediaFileUploadEntity> uploads =
            co_await MediaFilesRepository::findAllUploadsWithStatuses(
                {MediaFileUploadStatus::pendingUpload, MediaFileUploadStatus::uploadToCloudFailed,
                 MediaFileUploadStatus::temporaryPellaryError});
        AppLog::info(QStringLiteral("Uploads waiting for upload: ") + QString::number(uploads.size()));
        for (const MediaFileUploadEntity& upload : uploads) {
            const QString id = QString::number(upload.mediaFileId);
            AppLog::info(QStringLiteral("Upload media file ") + id + QStringLiteral(" to ") +
                         QString::number(upload.pellaryOrvoId));
            if (pass->cancelled) {
                AppLog::info(QStringLiteral("Upload to Pellary is cancelled."));
                break;
            }
            // The row is passed over with its status unchanged, so every later pass meets it
            // again.
            if (upload.shareType == MediaFileUploadShareType::fax) {
                AppLog::warn(QStringLiteral("Upload of media file ") + id +
                             QStringLiteral(" waits: fax uploads are not sent from here"));
                continue;
            }
            // Caught per row, so that one failed upload does not reach the outer handler, which
            // would end the whole pass.
            std::exception_ptr failure;
            try {
                PellaryManager& manager = PellaryManager::instance();
                if (upload.shareType == MediaFileUploadShareType::emr) {
                    co_await manager.uploadToEmr(upload);
                } else {
                    co_await manager.sendUploadToPellary(upload);
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (!failure) {
                continue;
            }
            const Next next = classify(failure, id);
            if (next == Next::goOn) {
                continue;
            }
            // A stopped pass must not subscribe: after a sign-out the returning connection would
            // otherwise start uploads again.
            if (next == Next::waitForNetwork && !pass->cancelled) {
                subscribeNetworkChanges();
            }
            break;
        }
    } catch (...) {
        AppLog::error(QStringLiteral("Cannot read the waiting uploads"), std::current_exception());
    }
    // Once a newer pass has taken over, the state belongs to it; writing here would mark it as not
    // processing.
    if (m_pass == pass) {
        emitWith(m_clock(), false, false);
    }
    pass->exited.complete();
}

// True when no row is left to recover, also when there was none. After a failure midway the rows
// already rewritten stay so, and the next attempt finds only those still marked as uploading.
Task<bool> MediaFilesPellaryCubit::recoverInterruptedUploads() {
    // Before the first pass of a session nothing of it is uploading: a row still marked so
    // was cut off by a quit, a crash or a sign-out, and no pass would take it again, nor
    // could the same content be queued anew. Written here, not by the manager, which the
    // engine may not have installed yet when the session's first pass runs.
    try {
        const std::vector<MediaFileUploadEntity> stale =
            co_await MediaFilesRepository::findAllUploadsWithStatuses({MediaFileUploadStatus::uploading});
        for (MediaFileUploadEntity upload : stale) {
            AppLog::warn(QStringLiteral("Upload of media file ") + QString::number(upload.mediaFileId) +
                         QStringLiteral(" was cut off before it ended, it is retried"));
            co_await MediaFilesRepository::upsertMediaFileStatusLog(MediaFileUploadStatusLogEntity{
                std::nullopt, upload.id.value_or(0), QDateTime::currentDateTime(),
                MediaFileUploadStatus::uploadToCloudFailed});
            // This status is among those the pass queries right after the recovery, so the same
            // pass takes the row up again.
            upload.status = MediaFileUploadStatus::uploadToCloudFailed;
            co_await MediaFilesRepository::upsertMediaFileUpload(std::move(upload));
        }
        co_return true;
    } catch (...) {
        AppLog::error(QStringLiteral("Cannot retry the uploads cut off before"), std::current_exception());
    }
    co_return false;
}

// The timer's way in, which never interrupts a running pass. With an interval of one minute and a
// last time 40 seconds ago, 40000 is below 60000 and the tick does nothing. Without a last time
// the pass starts at once.
void MediaFilesPellaryCubit::checkUploads() {
    if (state().isProcessing) {
        AppLog::info(QStringLiteral("Checking retry uploads, but it's in progress."));
        return;
    }
    if (const auto& last = state().lastUploadingTime) {
        const qint64 elapsed = last->msecsTo(m_clock());
        if (elapsed < m_interval.count()) {
            AppLog::info(QStringLiteral("Checking retry uploads, but it's too early: ") +
                         durationText(std::chrono::milliseconds(elapsed)));
            return;
        }
    }
    runDetached(processUploads(), QStringLiteral("Upload pass to Pellary failed"));
}

void MediaFilesPellaryCubit::startTimer() {
    AppLog::info(QStringLiteral("Starting upload to Pellary timer"));
    // Starting a running timer restarts it, so each forced pass pushes the next tick a full
    // interval away.
    m_timer.start();
}

void MediaFilesPellaryCubit::stopTimer() {
    AppLog::info(QStringLiteral("Stopping upload to Pellary timer"));
    m_timer.stop();
}

// The timer rests while the network is down; forceUploadToPellary starts it again. Cancelling the
// earlier subscription keeps at most one listener.
void MediaFilesPellaryCubit::subscribeNetworkChanges() {
    stopTimer();
    AppLog::info(QStringLiteral("Subscribing to connection changes"));
    m_network.cancel();
    m_network = ConnectivityService::connectionStatusChangesStream().listen([this](const bool& connected) {
        if (!connected) {
            return;
        }
        // Works once: later connection changes must not force further passes and interrupt the one
        // started here.
        m_network.cancel();
        AppLog::info(QStringLiteral("Connection restored, starting uploads..."));
        forceUploadToPellary();
    });
}

// Both subscriptions go first, since either could start a new pass and the timer with it.
void MediaFilesPellaryCubit::fullStop() {
    m_engineStart.cancel();
    m_network.cancel();
    stopTimer();
    stopUploadToPellary();
}

void MediaFilesPellaryCubit::onSignIn(const AuthorizationSignInEvent& event) {
    (void)event;
    m_active = true;
    m_recoverInterrupted = true;
    if (PellaryManager::isInitialized()) {
        forceUploadToPellary();
        return;
    }
    // The chat engine installs the manager after the sign-in: a pass now could send nothing
    // and would hold the next one off for a whole interval, so the sign-in's pass waits for it.
    AppLog::info(QStringLiteral("Upload to Pellary waits for the chat engine"));
    // The timer runs during the wait as well, so its ticks can begin a pass even before the engine
    // reports its start.
    startTimer();
    m_engineStart = ChatManager::instanceStream().listen([this](const bool& started) {
        // Checked at the moment of the event, as the session may have ended or the manager may
        // still be absent; the subscription then stays for a later event.
        if (!started || !m_active || !PellaryManager::isInitialized()) {
            return;
        }
        m_engineStart.cancel();
        forceUploadToPellary();
    });
}

void MediaFilesPellaryCubit::onSignOut() {
    m_active = false;
    fullStop();
    SensitiveCubit<MediaFilesPellaryState>::onSignOut();
}

UnscopedTask<> MediaFilesPellaryCubit::close() {
    fullStop();
    co_await SensitiveCubit<MediaFilesPellaryState>::close();
}

} // namespace orvo
