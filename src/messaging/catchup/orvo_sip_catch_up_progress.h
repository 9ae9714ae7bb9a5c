/*
 * Holds the two records a catch-up run reports through: a progress value with flags and counters,
 * and a set of samples grouped by key. Progress is updated by building a new value, while the
 * statistics collect samples in place between start and finish.
 */
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <map>
#include <optional>

namespace orvo {

// How far the running (or last) catch-up got; one immutable value, replaced whole.
struct OrvoSipCatchUpProgress {
    bool messagesFetchFinished = false;
    bool statusesFetchFinished = false;
    bool messagesProcessingFinished = false;
    bool statusesProcessingFinished = false;
    qint64 totalMessages = 0;
    qint64 totalStatuses = 0;
    qint64 downloadedMessages = 0;
    qint64 downloadedStatuses = 0;
    qint64 processedMessagesCount = 0;
    qint64 processedStatusesCount = 0;
    qint64 failureMessagesCount = 0;
    qint64 failureStatusesCount = 0;

    // Compares every field, including ones added later, so a change in a single counter makes two
    // values differ.
    bool operator==(const OrvoSipCatchUpProgress&) const = default;

    OrvoSipCatchUpProgress addProcessedMessages(qint64 count) const;
    OrvoSipCatchUpProgress addFailureMessages(qint64 count) const;
    OrvoSipCatchUpProgress addProcessedStatuses(qint64 count) const;
    OrvoSipCatchUpProgress addFailureStatuses(qint64 count) const;
    // Needs all four flags; the counters play no part, so a run with failed packets can still be
    // finished.
    bool isFinished() const {
        return messagesFetchFinished && statusesFetchFinished && messagesProcessingFinished &&
               statusesProcessingFinished;
    }
    QString toPrintString() const;
};

enum class OrvoSipCatchUpStatKey {
    messagesApiFetching,
    statusesApiFetching,
    messagesApiDbInsert,
    statusesApiDbInsert,
    messageBatchPostProcessing,
    statusBatchPostProcessing,
    statusProcessing,
    contactFetching,
    keyPairFetching,
    messageDecryption,
    messagesApiCount,
    statusesApiCount,
};

QString toName(OrvoSipCatchUpStatKey key);

// Timings (milliseconds) and page sizes of one run, for the log.
struct OrvoSipCatchUpStat {
    QDateTime startedAt;
    // Unset until finish is called.
    std::optional<QDateTime> finishedAt;
    std::map<OrvoSipCatchUpStatKey, QList<qint64>> samples;

    static OrvoSipCatchUpStat start();
    // The first sample of a key creates its list; later ones are appended, so duplicates and order
    // are kept.
    void addStat(OrvoSipCatchUpStatKey key, qint64 value) { samples[key].append(value); }
    void finish();
    QString toPrintString() const;
};

} // namespace orvo
