#pragma once

#include "database/entities/catch_up_packet_entity.h"
#include "database/entities/contact_key_pair_entity.h"
#include "domain/contacts/base_orvo_contact.h"
#include "foundation/async/broadcast.h"
#include "foundation/async/completion.h"
#include "foundation/async/task_scope.h"
#include "foundation/errors/exception.h"
#include "messaging/catchup/catch_up_contact_cache.h"
#include "messaging/catchup/catch_up_page_fetcher.h"
#include "messaging/catchup/orvo_sip_catch_up_processor.h"
#include "messaging/catchup/orvo_sip_catch_up_progress.h"
#include "messaging/session/orvo_sip_dependencies.h"
#include "messaging/session/orvo_sip_packet_processing_result.h"

#include "api/http/cancel_token.h"
#include "foundation/async/task.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace orvo {

class OrvoSip;
struct SipPacket;

// An interruption of the running catch-up (sign-out, sleep, a dropped connection).
class CatchUpAbortedException : public Exception {
public:
    QString toString() const override { return QStringLiteral("CatchUpAbortedException"); }
};

class OrvoSipCatchUpException : public Exception {
public:
    explicit OrvoSipCatchUpException(QString message)
        : m_message(std::move(message)) {}
    QString toString() const override { return QStringLiteral("OrvoSipCatchUpException: ") + m_message; }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// A contact of a caught-up packet that cannot be resolved, with the parties known then.
class OrvoSipCatchUpContactException : public OrvoSipCatchUpException {
public:
    OrvoSipCatchUpContactException(QString message, BaseOrvoContact recipient_,
                                   std::optional<BaseOrvoContact> sender_)
        : OrvoSipCatchUpException(std::move(message))
        , recipient(std::move(recipient_))
        , sender(std::move(sender_)) {}
    BaseOrvoContact recipient;
    std::optional<BaseOrvoContact> sender;
};

class OrvoSipCatchUpKeyPairException : public OrvoSipCatchUpException {
public:
    using OrvoSipCatchUpException::OrvoSipCatchUpException;
};

class OrvoSipCatchUpDecryptionException : public OrvoSipCatchUpException {
public:
    using OrvoSipCatchUpException::OrvoSipCatchUpException;
};

enum class CatchUpEagerProcessingRequestPurpose { chatsScroll, search };

// The catch-up that follows each registration: pages the missed messages and
// statuses from the REST API into the packet buffer of the user database while
// draining that buffer, in growing batches, into the chat engine. The buffer is
// the only hand-over: a row leaves it only after its batch was stored, so an
// interrupted or killed run loses nothing. Interface thread only; the RSA work
// runs in the decryption worker.
class CatchUpCoordinator : public OrvoSipCatchUp {
public:
    using SyncConversationStatuses = std::function<Task<>()>;

    struct Delays {
        int normalMs = 0;
        int eagerMs = 0;
        bool operator==(const Delays&) const = default;
    };

    // The per-message pauses of the current (or last) run: how many, what they asked
    // for and how long they took, so their share of a run can be told from the rest.
    struct Pacing {
        qint64 pauses = 0;
        qint64 prescribedMs = 0;
        qint64 tookNs = 0;
        qint64 lateNs = 0; // how much longer than prescribed the pauses ran, not yet made up
    };

    explicit CatchUpCoordinator(SyncConversationStatuses syncConversationStatuses = {});
    ~CatchUpCoordinator() override;
    CatchUpCoordinator(const CatchUpCoordinator&) = delete;
    CatchUpCoordinator& operator=(const CatchUpCoordinator&) = delete;

    // OrvoSipCatchUp
    void attach(OrvoSip* session) override;
    Task<> apiCatchUp(bool syncConversationStatuses) override;
    Task<> localCatchUp(bool syncConversationStatuses) override;
    void interrupt() override;
    bool isInProgress() const override { return m_inProgress.value().value_or(false); }
    // Interrupts the run and completes once every task of the catch-up has ended; the
    // owner awaits it before freeing the catch-up.
    Task<> close() override;

    // At once when no run is going on; fails when the run is interrupted first.
    Task<> waitUntilCatchupFinish();
    void setEagerProcessing(CatchUpEagerProcessingRequestPurpose purpose, bool on);
    bool isEagerProcessingEnforced() const;

    const OrvoSipCatchUpProgress& progress() const { return m_progress; }
    // New values only (equal ones are not announced).
    Broadcast<OrvoSipCatchUpProgress>& progressChanges() { return m_progressChanges; }
    ReplayBroadcast<bool>& inProgressStream() { return m_inProgress; }
    const OrvoSipCatchUpStat& statistics() const { return m_stat; }
    Delays delays() const { return m_delays; }
    const Pacing& pacing() const { return m_pacing; }

    // How far paging runs ahead of processing: no page is asked for while the table holds
    // this many packets, so a server that never stops sending pages fills it no further
    // than this and one page more.
    static constexpr qint64 kMaxBufferedPackets = 2000;

    static Delays delaysFor(int processors);
    // How many rows the batch of iteration n reads.
    static qint64 batchLimit(int iteration);
    // The conversation kind a MESSAGE's headers name.
    static OrvoContactType resolveContactTypeFromHeaders(const SipHeaders& headers);
    // The MESSAGE request a buffered row stands for.
    static SipPacket toSipPacket(const CatchUpSipMessage& message);

private:
    using Kind = CatchUpPageFetcher::Kind;

    Task<> fetchPages(CancelToken token);
    Task<bool> fetchPage(Kind kind, CancelToken token, qint64& marker);
    // Returns once the table holds fewer than kMaxBufferedPackets, or nothing processes it.
    Task<> waitForProcessing(const CancelToken& token);
    Task<> batchStep(int iteration);
    void triggerBatch(int iteration = 1);
    Task<> processMessageRows(QList<CatchUpPacketEntity> rows);
    Task<> processStatusRows(QList<CatchUpPacketEntity> rows);
    Task<> startWorker();
    Task<> stopWorker();
    Task<qint64> bufferedCount(bool messages);
    void setProgress(OrvoSipCatchUpProgress progress);
    void setInProgress(bool value);
    void checkAbort() const;
    bool isFetchOver() const;
    Task<> finishRun(bool syncConversationStatuses, bool api);
    OrvoSip& session() const;

    SyncConversationStatuses m_syncConversationStatuses;
    OrvoSip* m_session = nullptr;

    ReplayBroadcast<bool> m_inProgress{false};
    bool m_abort = false;
    quint64 m_runSerial = 0; // tells a page stream of an ended run from the current one
    CancelToken m_cancelToken;
    std::optional<Completion<>> m_fetchFinished;
    std::optional<Completion<>> m_runFinished;
    std::optional<Completion<>> m_batch;
    OrvoSipCatchUpProgress m_progress;
    Broadcast<OrvoSipCatchUpProgress> m_progressChanges;
    OrvoSipCatchUpStat m_stat = OrvoSipCatchUpStat::start();
    std::unique_ptr<OrvoSipCatchUpProcessor> m_worker;
    Delays m_delays;
    Pacing m_pacing;

    CatchUpContactCache m_contacts; // per run
    std::map<CatchUpEagerProcessingRequestPurpose, bool> m_eager;

    // Every task of the catch-up holds a guard of it: `close` waits for the last one.
    TaskScope m_tasks{QStringLiteral("The catch-up was closed")};
};

} // namespace orvo
