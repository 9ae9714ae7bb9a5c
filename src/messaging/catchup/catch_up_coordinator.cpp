/*
 * Brings queued SIP packets from the server into a database buffer and works them off in batches
 * through contact lookup, decryption and the session's batch handlers. An API run fetches and
 * processes side by side; a local run works off what is already buffered. The two sides meet at
 * m_batch, m_fetchFinished and m_runFinished: a run ends when a batch finds the buffer empty after
 * fetching is over, or when a batch fails. m_abort and the cancel token stop a run early. Rows are
 * deleted only after their batch was handed over, so a stopped run leaves them for the next one.
 */
#include "messaging/catchup/catch_up_coordinator.h"
#include "foundation/errors/error_text.h"

#include "database/database_exceptions.h"
#include "database/repositories/catch_up_packets_repository.h"
#include "database/service/database_service.h"
#include "foundation/async/detached.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"
#include "messaging/session/orvo_sip.h"
#include "messaging/session/sip_sender.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace orvo {
namespace {

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A precise timer: a coarse one may fire a twentieth of its interval late, and the
// pauses come before every caught-up message.
Task<> pauseFor(std::chrono::milliseconds delay) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
}

// How much of the timers' lateness is carried into the next pauses at most: a pause is
// never shorter than prescribed by more than this, nor by more than half.
constexpr qint64 kMaxPauseCarryMs = 2;

// Pads with zeros to at least three digits and never cuts: 7 becomes "007", 100 stays "100".
QString pad3(qsizetype value) {
    return QStringLiteral("%1").arg(value, 3, 10, QLatin1Char('0'));
}

// The failed-result envelope the chat engine stores as an unprocessed message.
OrvoSipPacketProcessingResult failedResult(const OrvoSipCatchUpProcessorItem& item,
                                           OrvoSipPacketProcessingResultType type,
                                           std::optional<BaseOrvoContact> recipient = std::nullopt,
                                           std::optional<BaseOrvoContact> sender = std::nullopt) {
    SipJsonMessage message;
    message.callId = item.packet.callId;
    message.receivedAt = item.receivedAt;
    // An explicit sender or recipient, taken from a contact failure, wins over what the item
    // holds. The sender may stay unset, but the recipient always gets a value: without a resolved
    // contact it is built from the packet's own id with the type unknown.
    message.sender = sender ? sender : item.sender;
    message.recipient =
        recipient ? *recipient
                  : item.recipient.value_or(BaseOrvoContact{item.packet.toOrvoId, OrvoContactType::unknown});
    message.type = message.command = message.subject = QStringLiteral("Unknown");
    // The whole packet goes into the payload as JSON, so the stored failure still holds the data
    // it came from after its row has left the buffer.
    message.payload = item.packet.toJson().toStdString();
    message.headers = item.packet.headers.value_or(SipHeaders());
    return OrvoSipPacketProcessingResult{type, std::move(message)};
}

} // namespace

CatchUpCoordinator::CatchUpCoordinator(SyncConversationStatuses syncConversationStatuses)
    : m_syncConversationStatuses(std::move(syncConversationStatuses)) {}

CatchUpCoordinator::~CatchUpCoordinator() {
    // Signals the stop but cannot wait for it, since a destructor cannot co_await. The waiting is
    // done by close(), which has to be finished before the object goes away.
    m_abort = true;
    m_cancelToken.cancel(CatchUpAbortedException().toString());
}

void CatchUpCoordinator::attach(OrvoSip* session) {
    m_session = session;
    m_contacts.attach(session);
    if (!session) {
        // Losing the session stops the run: session() would throw at the next hand-over anyway,
        // and the rows not yet deleted stay buffered.
        interrupt();
    }
}

OrvoSip& CatchUpCoordinator::session() const {
    if (!m_session) {
        throw StateError(QStringLiteral("The catch-up has no messaging session"));
    }
    return *m_session;
}

CatchUpCoordinator::Delays CatchUpCoordinator::delaysFor(int processors) {
    double normal = 1.0;
    double eager = 0.8;
    // The checks go from the highest thread count down, so the first match decides. With 8 threads
    // the factors are 0.5 and 0.25, which gives pauses of 25 ms and 12 ms, the latter cut down
    // from 12.5 by the cast. With fewer than three threads the pauses are 50 ms and 40 ms.
    if (processors >= 9) {
        normal = 0.25;
        eager = 0.04;
    } else if (processors >= 5) {
        normal = 0.5;
        eager = 0.25;
    } else if (processors >= 3) {
        normal = 0.75;
        eager = 0.7;
    }
    return {static_cast<int>(50 * normal), static_cast<int>(50 * eager)};
}

qint64 CatchUpCoordinator::batchLimit(int iteration) {
    // Batches start small and grow along the chain: up to iteration 3 the limit is 30 rows,
    // iteration 4 takes 40, and from iteration 10 on it stays at 100.
    return std::clamp<qint64>(static_cast<qint64>(iteration) * 10, 30, 100);
}

OrvoContactType CatchUpCoordinator::resolveContactTypeFromHeaders(const SipHeaders& headers) {
    // A missing header gives an empty optional, which equals neither "yes" nor "no", so such a
    // message ends as unknown. A "no" is not enough by itself either: without X-multiparty the
    // type is unknown too.
    const std::optional<QString> group = headers.value(QStringLiteral("X-groupmessage"));
    if (group == QStringLiteral("yes")) {
        return OrvoContactType::organizationGroup;
    }
    if (group == QStringLiteral("no") && headers.contains(QStringLiteral("X-multiparty"))) {
        return OrvoContactType::messagingGroup;
    }
    return OrvoContactType::unknown;
}

SipPacket CatchUpCoordinator::toSipPacket(const CatchUpSipMessage& message) {
    SipPacket packet;
    packet.type = SipPacketType::request;
    packet.method = SipMethod::message;
    packet.methodString = QStringLiteral("MESSAGE");
    packet.cseq = message.cseq;
    packet.callId = message.callId;
    packet.contentType = message.contentType;
    packet.contentLength = message.contentLength;
    SipHeaders headers;
    for (const auto& [name, value] : message.headers) {
        headers.set(name, value);
    }
    packet.headers = std::move(headers);
    packet.body = message.body;
    packet.fromOrvoId = message.fromOrvoId;
    packet.toOrvoId = message.toOrvoId;
    return packet;
}

// ---- state ----

void CatchUpCoordinator::setProgress(OrvoSipCatchUpProgress progress) {
    // An unchanged snapshot raises no event. The member is replaced before the event goes out, so
    // a listener that reads the progress back sees the new values.
    if (progress == m_progress) {
        return;
    }
    m_progress = progress;
    m_progressChanges.add(progress);
}

void CatchUpCoordinator::setInProgress(bool value) {
    if (m_inProgress.value() != value) {
        m_inProgress.add(value);
    }
}

void CatchUpCoordinator::checkAbort() const {
    if (m_abort) {
        throw CatchUpAbortedException();
    }
}

bool CatchUpCoordinator::isFetchOver() const {
    // A missing completion counts as a finished fetch, because a local run creates none and must
    // still be able to end on an empty buffer.
    return !m_fetchFinished || m_fetchFinished->isCompleted();
}

bool CatchUpCoordinator::isEagerProcessingEnforced() const {
    // Purposes are switched independently, so one of them turning off does not end eager
    // processing while another is still on.
    return std::any_of(m_eager.begin(), m_eager.end(), [](const auto& entry) { return entry.second; });
}

void CatchUpCoordinator::setEagerProcessing(CatchUpEagerProcessingRequestPurpose purpose, bool on) {
    const auto it = m_eager.find(purpose);
    if (it != m_eager.end() && it->second == on) {
        return;
    }
    m_eager[purpose] = on;
    AppLog::info(QStringLiteral("Changed eager processing option for purpose ") +
                 (purpose == CatchUpEagerProcessingRequestPurpose::chatsScroll ? QStringLiteral("chatsScroll")
                                                                               : QStringLiteral("search")) +
                 QStringLiteral(" to ") + boolText(on) + QStringLiteral(". Eager processing enforced? ") +
                 boolText(isEagerProcessingEnforced()));
}

Task<qint64> CatchUpCoordinator::bufferedCount(bool messages) {
    auto query = messages ? CatchUpPacketsRepository::streamMessagePacketsCount()
                          : CatchUpPacketsRepository::streamNotifyPacketsCount();
    // The count comes as a stream, of which a single value is wanted. The callbacks hold copies of
    // the completion that share its state, and the second one answers 0 so that the wait also ends
    // without a count.
    Completion<qint64> first;
    Subscription subscription = query.listen(
        [first](const std::optional<std::int64_t>& count) mutable { first.complete(count.value_or(0)); },
        [first]() mutable { first.complete(0); });
    const qint64 count = co_await first;
    subscription.cancel();
    co_return count;
}

// ---- runs ----

Task<> CatchUpCoordinator::startWorker() {
    if (m_worker) {
        // An earlier worker is stopped first, which also waits for the batch that may still be
        // using it.
        co_await stopWorker();
    }
    const std::shared_ptr<CryptoUtil> crypto = CryptoUtil::instance(); // StateError without a key pair
    auto worker = std::make_unique<OrvoSipCatchUpProcessor>();
    co_await worker->start(crypto->privateKeyPem(), crypto->publicKeyPem());
    if (m_tasks.isClosed()) {
        // Closed while the worker started: the worker goes with this frame.
        co_return;
    }
    // The member is set only after start() has finished, so triggerBatch(), which tests m_worker,
    // cannot begin a batch on a worker that is still starting.
    m_worker = std::move(worker);
}

Task<> CatchUpCoordinator::stopWorker() {
    if (m_batch && !m_batch->isCompleted()) {
        try {
            // Wait on a copy: batchStep() resets m_batch before it completes the batch, so the
            // member may be gone by the time this resumes. Stopping the worker without this wait
            // would take it away from a batch that still has items to decrypt.
            Completion<> batch = *m_batch;
            co_await batch;
        } catch (...) {
            AppLog::warn(QStringLiteral("Processing completer failed. Finishing catch up processor"),
                         std::current_exception());
        }
    }
    if (m_worker) {
        m_worker->stop();
        m_worker.reset();
    }
}

Task<> CatchUpCoordinator::apiCatchUp(bool syncConversationStatuses) {
    // There is no co_await between this check and setInProgress(true) below, so a second call on
    // the same thread cannot slip in and start a parallel run.
    if (isInProgress()) {
        AppLog::warn(QStringLiteral("Catch-up is in progress, skipping API catch-up..."));
        co_return;
    }
    const TaskScope::Guard guard = m_tasks.enter();
    m_delays = delaysFor(QThread::idealThreadCount());
    m_stat = OrvoSipCatchUpStat::start();
    m_pacing = Pacing{};
    setProgress(OrvoSipCatchUpProgress{});
    AppLog::info(QStringLiteral("Starting API catch-up, sync conv statuses?: ") +
                 boolText(syncConversationStatuses));
    QElapsedTimer stopwatch;
    stopwatch.start();
    setInProgress(true);
    // The end of the previous API run leaves the token cancelled and m_abort set. Both must be
    // renewed before the fetch starts, or its first check would throw.
    m_cancelToken = CancelToken();
    m_abort = false;
    // The serial lets a fetch that outlives its run notice that m_progress now belongs to a later
    // one; see the error path of fetchPages().
    ++m_runSerial;
    m_runFinished = Completion<>();
    m_fetchFinished = Completion<>();
    // Local copies, because batchStep() drops m_runFinished when a batch fails, and this coroutine
    // still has to wait on it.
    Completion<> runFinished = *m_runFinished;
    Completion<> fetchFinished = *m_fetchFinished;

    bool started = false;
    try {
        co_await startWorker();
        started = true;
    } catch (...) {
        AppLog::error(QStringLiteral("An error happened during catch up"), std::current_exception());
    }
    if (started) {
        // Detached, so that batches can work on the first pages while later ones are still being
        // fetched. The token is passed by value and stays this run's own, even after interrupt()
        // has put a new one into the member.
        runDetached(fetchPages(m_cancelToken), QStringLiteral("Error while fetching catch-up data!"));
        try {
            co_await runFinished;
            if (syncConversationStatuses) {
                // The run can end well although the fetch failed, since the buffered rows are
                // still worked off. Waiting here rethrows such a fetch error, so the conversation
                // statuses are not synced on incomplete data, and the completion call below is
                // skipped as well.
                co_await fetchFinished;
                AppLog::info(QStringLiteral("Getting conversations statuses after sync..."));
                if (m_syncConversationStatuses) {
                    co_await m_syncConversationStatuses();
                }
            }
            AppLog::info(QStringLiteral("Message catchup finished"));
            if (m_session) {
                co_await m_session->onCatchUpCompleted(true);
            }
        } catch (...) {
            AppLog::error(QStringLiteral("An error happened during catch up"), std::current_exception());
        }
    }
    co_await stopWorker();
    // The page stream of this run must not hand rows to a later run's worker: it
    // stops at its next page; whatever it stored stays buffered for the next run.
    m_abort = true;
    m_cancelToken.cancel(CatchUpAbortedException().toString());
    AppLog::info(QStringLiteral("API catch-up finished in ") + QString::number(stopwatch.elapsed()) +
                 QStringLiteral(" ms"));
    m_stat.finish();
    AppLog::info(m_stat.toPrintString());
    AppLog::info(m_progress.toPrintString());
    m_contacts.clear();
    // Comes last: as soon as the flag drops, a new run may begin, and it would share the
    // statistics, the progress and the contact cache used above.
    setInProgress(false);
}

Task<> CatchUpCoordinator::localCatchUp(bool syncConversationStatuses) {
    if (isInProgress()) {
        AppLog::warn(QStringLiteral("Catch-up is in progress, skipping LOCAL catch-up..."));
        co_return;
    }
    const TaskScope::Guard guard = m_tasks.enter();
    m_stat = OrvoSipCatchUpStat::start();
    m_pacing = Pacing{};
    OrvoSipCatchUpProgress initial;
    // Nothing is fetched in this run, so both fetch flags are set from the start.
    initial.messagesFetchFinished = initial.statusesFetchFinished = true;
    setProgress(initial);
    AppLog::info(QStringLiteral("Starting LOCAL catch-up..."));
    QElapsedTimer stopwatch;
    stopwatch.start();
    setInProgress(true);
    m_abort = false;
    try {
        co_await startWorker();
        // Closed while the worker started: no batch would ever end this run.
        m_tasks.throwIfClosed();
        m_runFinished = Completion<>();
        Completion<> runFinished = *m_runFinished;
        if (m_progress.totalMessages == 0) {
            const qint64 count = co_await bufferedCount(true);
            OrvoSipCatchUpProgress next = m_progress;
            // With no server involved, the rows already in the buffer are both the total and the
            // downloaded count. With 40 buffered messages the progress starts at 40 of 40
            // downloaded and 0 processed.
            next.totalMessages = next.downloadedMessages = count;
            setProgress(next);
        }
        if (m_progress.totalStatuses == 0) {
            const qint64 count = co_await bufferedCount(false);
            OrvoSipCatchUpProgress next = m_progress;
            next.totalStatuses = next.downloadedStatuses = count;
            setProgress(next);
        }
        // Needed even when the buffer is empty: the batch that reads no rows is what completes
        // runFinished, and without it the wait below would not end.
        triggerBatch();
        co_await runFinished;
        if (syncConversationStatuses) {
            AppLog::info(QStringLiteral("Getting conversations statuses after sync..."));
            if (m_syncConversationStatuses) {
                co_await m_syncConversationStatuses();
            }
        }
        AppLog::info(QStringLiteral("LOCAL catch-up finished in ") + QString::number(stopwatch.elapsed()) +
                     QStringLiteral(" ms"));
        if (m_session) {
            co_await m_session->onCatchUpCompleted(true);
        }
    } catch (...) {
        // The run ends; its failure was logged where it happened.
    }
    co_await stopWorker();
    m_contacts.clear();
    setInProgress(false);
    m_stat.finish();
    AppLog::info(m_stat.toPrintString());
    AppLog::info(m_progress.toPrintString());
}

Task<> CatchUpCoordinator::close() {
    interrupt();
    if (isInProgress()) {
        // The run ends here, as an interrupted one does: nothing more is fetched or processed.
        OrvoSipCatchUpProgress done = m_progress;
        done.messagesFetchFinished = done.statusesFetchFinished = true;
        done.messagesProcessingFinished = done.statusesProcessingFinished = true;
        setProgress(done);
    }
    // The run's own waits end with the interruption, so its tasks can end.
    const std::exception_ptr aborted = std::make_exception_ptr(CatchUpAbortedException());
    if (m_runFinished) {
        m_runFinished->completeError(aborted);
    }
    if (m_fetchFinished) {
        m_fetchFinished->completeError(aborted);
    }
    co_await m_tasks.close();
}

void CatchUpCoordinator::interrupt() {
    AppLog::info(QStringLiteral("Interrupt catch-up requested."));
    m_abort = true;
    // Copies of the token held by a fetch or a waiter are cancelled, then the member gets a new
    // one. m_abort stays set until the next run starts, so the current run still stops at its next
    // checkAbort().
    m_cancelToken.cancel(CatchUpAbortedException().toString());
    m_cancelToken = CancelToken();
}

Task<> CatchUpCoordinator::waitUntilCatchupFinish() {
    const TaskScope::Guard guard = m_tasks.enter();
    if (!isInProgress()) {
        co_return;
    }
    Completion<> done;
    // The token is copied because interrupt() replaces the member; the listener must later be
    // removed from the same token it was added to.
    CancelToken token = m_cancelToken;
    // Two events can end the wait: the progress flag dropping ends it normally, a cancelled token
    // ends it with the abort exception. Whichever comes first decides.
    Subscription subscription = m_inProgress.listen([done](const bool& running) mutable {
        if (!running) {
            done.complete();
        }
    });
    const quint64 listener = token.addListener([done](const QString&) mutable {
        done.completeError(std::make_exception_ptr(CatchUpAbortedException()));
    });
    // The error is kept aside rather than left to fly, so that the subscription and the token
    // listener are removed on both paths before the caller sees it.
    std::exception_ptr failure;
    try {
        co_await done;
    } catch (...) {
        failure = std::current_exception();
    }
    subscription.cancel();
    token.removeListener(listener);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// ---- paging ----

Task<> CatchUpCoordinator::fetchPages(CancelToken token) {
    const TaskScope::Guard guard = m_tasks.enter();
    // Copy and serial are taken before the first suspension, while the members still belong to
    // this run. A later run replaces both.
    std::optional<Completion<>> fetchFinished = m_fetchFinished;
    const quint64 serial = m_runSerial;
    try {
        // Messages are paged to their end before the first status page is requested. Each kind has
        // its own marker, starting at 0, which fetchPage() moves on through the reference.
        for (const Kind kind : {Kind::messages, Kind::statuses}) {
            qint64 marker = 0;
            for (int pages = 1;; ++pages) {
                co_await waitForProcessing(token);
                const bool hadRows = co_await fetchPage(kind, token, marker);
                if (!hadRows) {
                    break;
                }
                // The limit applies to each kind separately and stops a server that keeps sending
                // pages. An empty page has already left the loop above, so a kind that ends
                // exactly at the limit is no error.
                if (pages >= CatchUpPageFetcher::kMaxPagesPerRun) {
                    throw StateError(QStringLiteral("The catch-up stopped after %1 pages").arg(pages));
                }
            }
        }
        // Complete first, then trigger. The batch chain may have run dry while the last page was
        // on its way; a new batch then finds the buffer empty with the fetch over and ends the
        // run. In the reverse order that batch could still see the fetch as open, and the run
        // would go on waiting.
        if (fetchFinished) {
            fetchFinished->complete();
        }
        triggerBatch();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        AppLog::error(QStringLiteral("Error while fetching catch-up data!"), error);
        // close() may already have ended this completion with the abort error.
        if (fetchFinished && !fetchFinished->isCompleted()) {
            fetchFinished->completeError(error);
        }
        // A fetch left over from an earlier run must not mark the fetch of the current run as
        // finished. For its own run the trigger is still needed: the rows already stored get
        // processed and the run comes to its end.
        if (serial == m_runSerial) {
            OrvoSipCatchUpProgress next = m_progress;
            next.messagesFetchFinished = next.statusesFetchFinished = true;
            setProgress(next);
            triggerBatch();
        }
    }
}

Task<> CatchUpCoordinator::waitForProcessing(const CancelToken& token) {
    for (;;) {
        if (token.isCancelled()) {
            throw CatchUpAbortedException();
        }
        checkAbort();
        const qint64 messages = co_await bufferedCount(true);
        const qint64 statuses = co_await bufferedCount(false);
        // Holds back the next page while the buffer is full. Messages and statuses count together,
        // and the loop counts again after every batch, since one batch removes at most 100 rows
        // and may not be enough.
        if (messages + statuses < kMaxBufferedPackets) {
            co_return;
        }
        triggerBatch();
        if (!m_batch || m_batch->isCompleted()) {
            co_return; // no worker, or the run is over: the next page's check ends it
        }
        Completion<> batch = *m_batch;
        co_await batch;
    }
}

Task<bool> CatchUpCoordinator::fetchPage(Kind kind, CancelToken token, qint64& marker) {
    const bool messages = kind == Kind::messages;
    const qint64 requested = marker;
    QElapsedTimer timer;
    timer.start();
    auto refuseAborted = [this, token](const std::exception_ptr& error) {
        // An interruption cancels the request: never retried, however it arrives.
        return !exceptionIs<CatchUpAbortedException>(error) && !token.isCancelled() && !m_abort;
    };
    const CatchUpPage page = co_await CatchUpPageFetcher::fetch(kind, token, requested, refuseAborted);
    // The request may have been under way when the run was interrupted. Its page is dropped here,
    // before it touches the progress or the buffer.
    checkAbort();
    const QList<CatchUpPacketEntity>& rows = page.rows;
    const qint64 total = page.total;
    const qint64 lastMarker = page.lastMarker;
    m_stat.addStat(messages ? OrvoSipCatchUpStatKey::messagesApiFetching
                            : OrvoSipCatchUpStatKey::statusesApiFetching,
                   timer.elapsed());
    m_stat.addStat(messages ? OrvoSipCatchUpStatKey::messagesApiCount
                            : OrvoSipCatchUpStatKey::statusesApiCount,
                   rows.size());
    // Rows left from an earlier run belong to this run's work too. They are counted before the
    // insert below, so this page's rows are not counted twice. With 20 rows left, a server total
    // of 100 and a page of 50, the total becomes 120 and the downloaded count goes from 20 to 70.
    if ((messages ? m_progress.totalMessages : m_progress.totalStatuses) == 0) {
        const qint64 left = co_await bufferedCount(messages);
        OrvoSipCatchUpProgress next = m_progress;
        (messages ? next.totalMessages : next.totalStatuses) = total + left;
        (messages ? next.downloadedMessages : next.downloadedStatuses) = left;
        setProgress(next);
    }
    marker = lastMarker;
    // The page's own flag decides whether paging ends, not the number of rows: a page without rows
    // that is not flagged empty inserts nothing, and paging goes on.
    const bool empty = page.empty;
    if (!rows.isEmpty()) {
        timer.restart();
        co_await CatchUpPacketsRepository::insertList(rows);
        m_stat.addStat(messages ? OrvoSipCatchUpStatKey::messagesApiDbInsert
                                : OrvoSipCatchUpStatKey::statusesApiDbInsert,
                       timer.elapsed());
    }
    // The snapshot is taken after the insert, not before it: batches run during the wait and
    // change m_progress, and an older copy would undo their counts.
    OrvoSipCatchUpProgress next = m_progress;
    if (messages) {
        next.downloadedMessages += rows.size();
        next.messagesFetchFinished = empty;
    } else {
        next.downloadedStatuses += rows.size();
        next.statusesFetchFinished = empty;
    }
    setProgress(next);
    // An abort at this point loses nothing, as the page is already stored and stays for the next
    // run.
    checkAbort();
    triggerBatch();
    co_return !empty;
}

// ---- batches ----

void CatchUpCoordinator::triggerBatch(int iteration) {
    if (m_batch && !m_batch->isCompleted()) {
        return; // the running chain reads the new rows anyway
    }
    if (!m_worker || !isInProgress() || m_tasks.isClosed()) {
        return; // rows stay buffered for the next run
    }
    runDetached(batchStep(iteration), QStringLiteral("Unhandled error while processing catch-up packets!"));
}

Task<> CatchUpCoordinator::batchStep(int iteration) {
    const TaskScope::Guard guard = m_tasks.enter();
    // Checked again because other code may have started a batch since triggerBatch() looked. From
    // here to the assignment of m_batch nothing suspends, so a single chain owns the buffer at a
    // time.
    if (m_batch && !m_batch->isCompleted()) {
        co_return;
    }
    AppLog::info(QStringLiteral("Check catch-up packets triggered."));
    m_batch = Completion<>();
    Completion<> batch = *m_batch;
    std::exception_ptr failure;
    bool next = false;
    try {
        // After an interruption this throw is how the run ends: the failure path below completes
        // m_runFinished with the abort error.
        checkAbort();
        QElapsedTimer timer;
        timer.start();
        const QList<CatchUpPacketEntity> rows =
            co_await CatchUpPacketsRepository::getOrderedPacketsList(batchLimit(iteration));
        if (rows.isEmpty()) {
            // The member is cleared before the batch is completed, so a waiter that resumes does
            // not take this batch for a running one and can trigger the next.
            m_batch.reset();
            batch.complete();
            // An empty buffer ends the run only when no more pages can come. Otherwise just this
            // chain stops, and fetchPage() starts a new one after storing its rows.
            if (isFetchOver()) {
                OrvoSipCatchUpProgress done = m_progress;
                done.messagesProcessingFinished = done.statusesProcessingFinished = true;
                setProgress(done);
                if (m_runFinished) {
                    Completion<> run = *m_runFinished;
                    run.complete();
                }
            }
            co_return;
        }
        QList<CatchUpPacketEntity> messageRows;
        QList<CatchUpPacketEntity> statusRows;
        for (const CatchUpPacketEntity& row : rows) {
            (row.method == SipMethod::message ? messageRows : statusRows).append(row);
        }
        OrvoSipCatchUpProgress flags = m_progress;
        // Worked out afresh for each batch: a kind counts as finished when this batch holds none
        // of it and the fetch is over. A later batch that does hold some sets the flag back to
        // false.
        flags.messagesProcessingFinished = messageRows.isEmpty() && isFetchOver();
        flags.statusesProcessingFinished = statusRows.isEmpty() && isFetchOver();
        setProgress(flags);
        AppLog::info(QStringLiteral("Processing batch of packets...\nTotal packets: ") +
                     QString::number(rows.size()) + QStringLiteral(" where messages: ") +
                     pad3(messageRows.size()) + QStringLiteral(" statuses: ") + pad3(statusRows.size()));
        if (!messageRows.isEmpty()) {
            co_await processMessageRows(messageRows);
        }
        // If this part fails after the messages were handed over, no row of the batch is deleted,
        // so the next run reads those messages again and hands them over once more.
        if (!statusRows.isEmpty()) {
            co_await processStatusRows(statusRows);
        }
        AppLog::info(QStringLiteral("Chunk of ") + QString::number(rows.size()) +
                     QStringLiteral(" packets processed in ") + QString::number(timer.elapsed()) +
                     QStringLiteral(" ms"));
        // Only now, with the chunk stored, may its rows leave the buffer.
        co_await CatchUpPacketsRepository::deleteList(rows);
        // Set only after the delete. Going on without it would read the same rows again and again.
        next = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (m_abort) {
            // The run was interrupted or ended (a sleep, a sign-out) under this batch: its rows
            // stay buffered for the next run, so this is no error of the packets.
            AppLog::info(
                QStringLiteral("Catch-up batch stopped by the end of its run; its packets stay buffered."));
        } else {
            AppLog::error(QStringLiteral("Unhandled error while processing catch-up packets!"), failure);
        }
        OrvoSipCatchUpProgress done = m_progress;
        done.messagesProcessingFinished = done.statusesProcessingFinished = true;
        setProgress(done);
        if (m_runFinished) {
            Completion<> run = *m_runFinished;
            // Dropped before it is completed, so no later batch or close() can complete the same
            // run a second time.
            m_runFinished.reset();
            run.completeError(failure);
        }
    }
    m_batch.reset();
    batch.complete();
    // Must follow the reset of m_batch, or triggerBatch() would see a running batch and return,
    // and the chain would stop with rows left.
    if (next) {
        triggerBatch(iteration + 1);
    }
}

// Works in passes over the whole batch: rebuild the packets, resolve contacts and keys, decrypt,
// then hand everything over. A problem with one message puts it on the failed list and the batch
// goes on; an abort or an unexpected error leaves the method, and the rows stay buffered.
Task<> CatchUpCoordinator::processMessageRows(QList<CatchUpPacketEntity> rows) {
    std::vector<OrvoSipCatchUpProcessorItem> items;
    std::vector<OrvoSipPacketProcessingResult> failed;
    items.reserve(rows.size());
    for (const CatchUpPacketEntity& row : rows) {
        OrvoSipCatchUpProcessorItem item;
        try {
            item.packet = toSipPacket(row.toSipMessagePacket());
        } catch (const Exception& error) {
            // A row that can never be rebuilt would otherwise fail every batch it heads;
            // it leaves the buffer with its batch.
            AppLog::error(QStringLiteral("Dropping unreadable catch-up packet ") + row.uniqueId +
                          QStringLiteral(": ") + error.toString());
            continue;
        }
        item.receivedAt = row.receivedAt;
        items.push_back(std::move(item));
    }

    // Collection pass.
    std::vector<OrvoSipCatchUpProcessorItem> kept;
    kept.reserve(items.size());
    for (OrvoSipCatchUpProcessorItem& item : items) {
        checkAbort();
        QElapsedTimer timer;
        timer.start();
        try {
            // Only a contact exception is held against the message. Anything else it throws fails
            // the batch, so the message is tried again in a later run instead of being filed as
            // failed.
            co_await m_contacts.resolveParties(item);
        } catch (const OrvoSipCatchUpContactException& error) {
            AppLog::warn(QStringLiteral("Error while collecting contacts for message"),
                         std::current_exception());
            failed.push_back(failedResult(item, OrvoSipPacketProcessingResultType::failedContact,
                                          error.recipient, error.sender));
            continue;
        }
        m_stat.addStat(OrvoSipCatchUpStatKey::contactFetching, timer.elapsed());
        checkAbort();
        if (item.packet.isEncrypted()) {
            timer.restart();
            const SipHeaders headers = item.packet.headers.value_or(SipHeaders());
            try {
                ContactKeyPairEntity pair = co_await m_contacts.keyPair(
                    item.packet.toOrvoId, item.recipient ? item.recipient->type : OrvoContactType::unknown,
                    headers.value(QStringLiteral("X-hash")));
                // The catch below takes every error, an abort included. That does no harm to the
                // message: the next checkAbort() stops the run before the failed list is handed
                // over.
                item.keyPair = std::move(pair);
            } catch (...) {
                AppLog::warn(QStringLiteral("Error while caching key pairs for message"),
                             std::make_exception_ptr(OrvoSipCatchUpKeyPairException(
                                 QStringLiteral("Cannot get key pair ") + item.packet.toOrvoId +
                                 QStringLiteral(" for packet: ") + item.packet.callId)));
                failed.push_back(failedResult(item, OrvoSipPacketProcessingResultType::failedKeyPair));
                continue;
            }
            m_stat.addStat(OrvoSipCatchUpStatKey::keyPairFetching, timer.elapsed());
        }
        kept.push_back(std::move(item));
    }

    // Decryption pass.
    std::vector<OrvoSipPacketProcessingSuccess> successes;
    const QString own = m_session ? QString::number(m_session->keyProvider().userId()) : QString();
    for (OrvoSipCatchUpProcessorItem& item : kept) {
        // The first thousand messages go with the short pause. The processed count moves on only
        // when a batch has been handed over, so a batch that starts at 990 stays eager to its end.
        // A switch made through setEagerProcessing() takes effect from the next message.
        const bool eager =
            isEagerProcessingEnforced() || m_progress.processedMessagesCount < 1000 || m_delays.normalMs == 0;
        const int delay = eager ? m_delays.eagerMs : m_delays.normalMs;
        // The worker decrypts while the interface thread pauses: the pause is still
        // taken in full, but the RSA work no longer adds to it. A message is only
        // taken over after the pause and the abort check.
        std::optional<Task<SipJsonMessage>> decrypting;
        // Exactly one of the two is set after the block below: a running decryption or the reason
        // why it was refused. A refusal is kept until after the pause, so refused messages are
        // paced like the others.
        std::exception_ptr refused;
        try {
            const QString parties = item.packet.callId + QStringLiteral(" from ") +
                                    (item.sender ? item.sender->id : item.packet.fromOrvoId) +
                                    QStringLiteral(" to ") +
                                    (item.recipient ? item.recipient->id : item.packet.toOrvoId);
            if (item.packet.contentLength == 0) {
                throw OrvoSipCatchUpDecryptionException(QStringLiteral("Content length is 0 for message ") +
                                                        parties);
            }
            if (!item.packet.contentType) {
                throw OrvoSipCatchUpDecryptionException(QStringLiteral("No Content-Type for message ") +
                                                        parties);
            }
            if (!item.packet.isEncrypted() &&
                !sipSenderOf(item.packet.fromOrvoId, item.packet.headers.value_or(SipHeaders())).isServer) {
                // Only the server sends plain bodies, as on the live path.
                throw OrvoSipCatchUpDecryptionException(QStringLiteral("Plain message ") + parties +
                                                        QStringLiteral(" is not from the server"));
            }
            if (!m_worker) {
                throw CatchUpAbortedException();
            }
            decrypting.emplace(m_worker->scheduleProcessMessage(item));
        } catch (const CatchUpAbortedException&) {
            // Passed on before the general handler, which would otherwise file an aborted message
            // as a failed decryption.
            throw;
        } catch (...) {
            refused = std::current_exception();
        }
        if (delay > 0) {
            // The event loop ends a timer on a whole millisecond, so a pause runs about half
            // a millisecond long; that much is taken off the next pauses, so the run's pauses
            // add up to what they prescribe. A longer stall is not made up.
            const qint64 lateMs =
                std::min<qint64>({m_pacing.lateNs / 1'000'000, kMaxPauseCarryMs, delay / 2});
            const qint64 pauseMs = std::max<qint64>(0, delay - lateMs);
            QElapsedTimer paused;
            paused.start();
            if (pauseMs > 0) {
                co_await pauseFor(std::chrono::milliseconds(pauseMs));
            }
            const qint64 tookNs = paused.nsecsElapsed();
            ++m_pacing.pauses;
            m_pacing.prescribedMs += delay;
            m_pacing.tookNs += tookNs;
            // The lower bound keeps a pause that ended early from lengthening the next ones. The
            // upper bound forgets long stalls: a 12 ms pause that took 112 leaves 2 ms to make up,
            // not 100.
            m_pacing.lateNs = std::clamp<qint64>(m_pacing.lateNs + tookNs - qint64{delay} * 1'000'000, 0,
                                                 kMaxPauseCarryMs * 1'000'000);
        }
        if (m_abort && decrypting) {
            // Let the worker finish the item it holds before the run stops.
            try {
                (void)co_await std::move(*decrypting);
            } catch (...) {
            }
        }
        checkAbort();
        // Started after the pause, so the statistics show only the time the run still had to wait
        // for the worker. A decryption of 30 ms behind a pause of 12 counts as about 18.
        QElapsedTimer timer;
        timer.start();
        std::optional<SipJsonMessage> message;
        try {
            if (refused) {
                std::rethrow_exception(refused);
            }
            // A refused message and one the worker could not decrypt meet in the same handler, so
            // both are stored as failed decryptions.
            message = co_await std::move(*decrypting);
        } catch (...) {
            AppLog::warn(QStringLiteral("Error while decrypting message ") + item.packet.callId,
                         std::current_exception());
            failed.push_back(failedResult(item, OrvoSipPacketProcessingResultType::failedDecryption));
            continue;
        }
        m_stat.addStat(OrvoSipCatchUpStatKey::messageDecryption, timer.elapsed());
        timer.restart();
        std::optional<BaseOrvoContact> counterpart;
        try {
            // A message addressed to the user's own id is filed where the session decides, since
            // the recipient would be the user. Any other message belongs to the conversation of
            // its recipient.
            if (message->recipient.id == own) {
                counterpart = co_await session().fileUnder(*message);
                if (!counterpart) {
                    throw ContactException(QStringLiteral("No sender"));
                }
            } else {
                counterpart = message->recipient;
            }
        } catch (...) {
            AppLog::warn(QStringLiteral("Error while getting recipient contact for message ") +
                             item.packet.callId,
                         std::current_exception());
            failed.push_back(failedResult(item, OrvoSipPacketProcessingResultType::failedContact));
            continue;
        }
        m_stat.addStat(OrvoSipCatchUpStatKey::contactFetching, timer.elapsed());
        OrvoSipPacketProcessingSuccess success;
        success.type = OrvoSipPacketProcessingResultType::success;
        success.message = std::move(*message);
        success.recipientContact = *counterpart;
        successes.push_back(std::move(success));
    }

    // The last abort check before anything is handed over. From here the method goes through to
    // its end unless a handler throws, so an interruption does not leave a batch half delivered
    // between successes and failures.
    checkAbort();
    QElapsedTimer post;
    post.start();
    // Counted before the vector is moved into the call, after which its size says nothing.
    const qint64 successCount = static_cast<qint64>(successes.size());
    // A failure here is passed on: the chunk's rows stay for the next run.
    co_await session().handleMessagesBatch(std::move(successes));
    setProgress(m_progress.addProcessedMessages(successCount));
    m_stat.addStat(OrvoSipCatchUpStatKey::messageBatchPostProcessing, post.elapsed());
    for (OrvoSipPacketProcessingResult& result : failed) {
        co_await session().handleFailedToProcessMessage(std::move(result));
    }
    setProgress(m_progress.addFailureMessages(static_cast<qint64>(failed.size())));
    m_stat.addStat(OrvoSipCatchUpStatKey::messageBatchPostProcessing, post.elapsed());
}

// Turns each stored status into a NOTIFY packet, lets the session resolve it and hands the results
// over together. A row that cannot be read counts as a failure and leaves the buffer with the
// batch; a row the session resolves to nothing counts as neither processed nor failed.
Task<> CatchUpCoordinator::processStatusRows(QList<CatchUpPacketEntity> rows) {
    checkAbort();
    std::vector<SipNotification> notifications;
    qint64 failures = 0;
    const QString own = QString::number(session().keyProvider().userId());
    for (const CatchUpPacketEntity& row : rows) {
        QElapsedTimer timer;
        timer.start();
        try {
            (void)DatabaseService::userDatabase(); // UserDatabaseClosedException when signed out meanwhile
            const Json& data = row.packetData;
            const QString status = data.contains("status") && data["status"].is_string()
                                       ? QString::fromStdString(data["status"].get<std::string>())
                                       : QString();
            // Split at the first colon only, so the value may contain more of them: "Name: a:b"
            // gives the header "Name" with the value "a:b". A missing status or one that is not a
            // string ends up without a colon and fails the row.
            const qsizetype colon = status.indexOf(QLatin1Char(':'));
            if (colon < 0) {
                throw OrvoSipCatchUpException(QStringLiteral("The status line has no header"));
            }
            SipPacket notify;
            notify.type = SipPacketType::request;
            notify.method = SipMethod::notify;
            notify.methodString = QStringLiteral("NOTIFY");
            notify.callId = data.contains("callid") && data["callid"].is_string()
                                ? QString::fromStdString(data["callid"].get<std::string>())
                                : QString();
            notify.headers = SipHeaders{{status.left(colon).trimmed(), status.mid(colon + 1).trimmed()}};
            // The sender id may be stored as text or as a number. A string is taken without its
            // JSON quotes, and a number such as 42 is written out as "42".
            notify.fromOrvoId =
                data.contains("from")
                    ? (data["from"].is_string() ? QString::fromStdString(data["from"].get<std::string>())
                                                : QString::fromStdString(data["from"].dump()))
                    : QString();
            notify.toOrvoId = own;
            if (std::optional<SipNotification> notification = session().resolveSipNotification(notify)) {
                // The time comes from the row, so the notification keeps the moment its packet was
                // received and not that of the catch-up.
                notification->receivedAt = row.receivedAt;
                notifications.push_back(std::move(*notification));
            }
        } catch (const UserDatabaseClosedException&) {
            // A closed user database concerns every row, not just this one. The interruption sets
            // m_abort before the rethrow, so batchStep() logs a stopped run instead of a packet
            // error, and the rows stay buffered.
            interrupt();
            throw;
        } catch (...) {
            // The packet can carry message ids but no secrets; its call id names it.
            AppLog::warn(
                QStringLiteral("Error while preparing status notification during catch-up.\nPacket data: ") +
                    QString::fromStdString(row.packetData.dump()),
                std::current_exception());
            ++failures;
        }
        m_stat.addStat(OrvoSipCatchUpStatKey::statusProcessing, timer.elapsed());
    }
    QElapsedTimer post;
    post.start();
    const qint64 count = static_cast<qint64>(notifications.size());
    // An error here leaves the method before the counts are updated, and batchStep() then keeps
    // the rows for the next run.
    co_await session().handleNotificationsBatch(std::move(notifications));
    m_stat.addStat(OrvoSipCatchUpStatKey::statusBatchPostProcessing, post.elapsed());
    setProgress(m_progress.addProcessedStatuses(count).addFailureStatuses(failures));
}

} // namespace orvo
