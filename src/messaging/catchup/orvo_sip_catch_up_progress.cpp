/*
 * Implements the progress value and the timing record of a catch-up run, and renders both as text
 * for the log. Progress is changed by copying: each add method returns a new value and leaves the
 * original alone, so the caller has to keep the result. The statistics are instead changed in
 * place, from start through the added samples to finish, and can be printed at any point between.
 */
#include "messaging/catchup/orvo_sip_catch_up_progress.h"

#include "foundation/time/clock.h"

#include <algorithm>
#include <numeric>

namespace orvo {
namespace {

QString orvoSipCatchUpProgressBoolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

// The count is added to what is already there: 40 processed plus 10 gives 50. Failures have a
// separate counter, so a caller that wants both numbers moved has to call both methods, chaining
// them on the returned copy.
OrvoSipCatchUpProgress OrvoSipCatchUpProgress::addProcessedMessages(qint64 count) const {
    OrvoSipCatchUpProgress copy = *this;
    copy.processedMessagesCount += count;
    return copy;
}

OrvoSipCatchUpProgress OrvoSipCatchUpProgress::addFailureMessages(qint64 count) const {
    OrvoSipCatchUpProgress copy = *this;
    copy.failureMessagesCount += count;
    return copy;
}

OrvoSipCatchUpProgress OrvoSipCatchUpProgress::addProcessedStatuses(qint64 count) const {
    OrvoSipCatchUpProgress copy = *this;
    copy.processedStatusesCount += count;
    return copy;
}

OrvoSipCatchUpProgress OrvoSipCatchUpProgress::addFailureStatuses(qint64 count) const {
    OrvoSipCatchUpProgress copy = *this;
    copy.failureStatusesCount += count;
    return copy;
}

// Prints the four finished flags first, then one line per counter in the fixed order of the table
// below.
QString OrvoSipCatchUpProgress::toPrintString() const {
    QString text = QStringLiteral("Catch-up progress summary:\n");
    text += QStringLiteral("Fetching finised: Messages(") +
            orvoSipCatchUpProgressBoolText(messagesFetchFinished) + QStringLiteral("); Statuses(") +
            orvoSipCatchUpProgressBoolText(statusesFetchFinished) + QStringLiteral(")\n");
    text += QStringLiteral("Processing finised: Messages(") +
            orvoSipCatchUpProgressBoolText(messagesProcessingFinished) + QStringLiteral("); Statuses(") +
            orvoSipCatchUpProgressBoolText(statusesProcessingFinished) + QStringLiteral(")\n");
    // Labels are paired with their values here, so a new counter needs just one more row to be
    // printed.
    const std::pair<const char*, qint64> counts[] = {
        {"Total messages: ", totalMessages},
        {"Total statuses: ", totalStatuses},
        {"Downloaded messages: ", downloadedMessages},
        {"Downloaded statuses: ", downloadedStatuses},
        {"Processed messages: ", processedMessagesCount},
        {"Processed statuses: ", processedStatusesCount},
        {"Failed messages: ", failureMessagesCount},
        {"Failed statuses: ", failureStatusesCount},
    };
    for (const auto& [label, count] : counts) {
        text += QLatin1String(label) + QString::number(count) + QLatin1Char('\n');
    }
    return text;
}

QString toName(OrvoSipCatchUpStatKey key) {
    // There is no default case, which lets compilers warn when a new key has no name yet.
    switch (key) {
    case OrvoSipCatchUpStatKey::messagesApiFetching:
        return QStringLiteral("messagesApiFetching");
    case OrvoSipCatchUpStatKey::statusesApiFetching:
        return QStringLiteral("statusesApiFetching");
    case OrvoSipCatchUpStatKey::messagesApiDbInsert:
        return QStringLiteral("messagesApiDbInsert");
    case OrvoSipCatchUpStatKey::statusesApiDbInsert:
        return QStringLiteral("statusesApiDbInsert");
    case OrvoSipCatchUpStatKey::messageBatchPostProcessing:
        return QStringLiteral("messageBatchPostProcessing");
    case OrvoSipCatchUpStatKey::statusBatchPostProcessing:
        return QStringLiteral("statusBatchPostProcessing");
    case OrvoSipCatchUpStatKey::statusProcessing:
        return QStringLiteral("statusProcessing");
    case OrvoSipCatchUpStatKey::contactFetching:
        return QStringLiteral("contactFetching");
    case OrvoSipCatchUpStatKey::keyPairFetching:
        return QStringLiteral("keyPairFetching");
    case OrvoSipCatchUpStatKey::messageDecryption:
        return QStringLiteral("messageDecryption");
    case OrvoSipCatchUpStatKey::messagesApiCount:
        return QStringLiteral("messagesApiCount");
    case OrvoSipCatchUpStatKey::statusesApiCount:
        return QStringLiteral("statusesApiCount");
    }
    // Reached only by a value outside the enumerators, which gets a null string.
    return {};
}

// Sets the start time that toPrintString measures from; a default-constructed record has an
// invalid one.
OrvoSipCatchUpStat OrvoSipCatchUpStat::start() {
    OrvoSipCatchUpStat stat;
    stat.startedAt = Clock::now();
    return stat;
}

// Calling it again moves the end time to the later call.
void OrvoSipCatchUpStat::finish() {
    finishedAt = Clock::now();
}

QString OrvoSipCatchUpStat::toPrintString() const {
    QString text = QStringLiteral("Catch-up statistics:\n");
    const QString finished = finishedAt ? finishedAt->toString(Qt::ISODateWithMs) : QStringLiteral("null");
    // A run that has not finished prints "null" as its end and 0 ms as its duration, not the time
    // spent so far.
    const qint64 elapsed = finishedAt ? startedAt.msecsTo(*finishedAt) : 0;
    text += QStringLiteral("Started at: ") + startedAt.toString(Qt::ISODateWithMs) + QStringLiteral(" - ") +
            finished + QStringLiteral(" (") + QString::number(elapsed) + QStringLiteral(" ms)\n");
    // The printing order is set by this list, not by the map, and a key without samples still gets
    // its line. A new timing key has to be added here to appear in the log.
    const OrvoSipCatchUpStatKey timeKeys[] = {
        OrvoSipCatchUpStatKey::messagesApiFetching,
        OrvoSipCatchUpStatKey::statusesApiFetching,
        OrvoSipCatchUpStatKey::messagesApiDbInsert,
        OrvoSipCatchUpStatKey::statusesApiDbInsert,
        OrvoSipCatchUpStatKey::messageBatchPostProcessing,
        OrvoSipCatchUpStatKey::statusBatchPostProcessing,
        OrvoSipCatchUpStatKey::statusProcessing,
        OrvoSipCatchUpStatKey::contactFetching,
        OrvoSipCatchUpStatKey::keyPairFetching,
        OrvoSipCatchUpStatKey::messageDecryption,
    };
    for (const OrvoSipCatchUpStatKey key : timeKeys) {
        // find is used because operator[] would insert a missing key and is not available in a
        // const method.
        const auto it = samples.find(key);
        const QList<qint64> values = it == samples.end() ? QList<qint64>() : it->second;
        // The qint64 start value makes the whole sum 64-bit. Samples of 10, 20 and 60 give a total
        // of 90, a minimum of 10, a maximum of 60 and an average of 30.000.
        const qint64 total = std::accumulate(values.begin(), values.end(), qint64{0});
        // The empty check keeps the end iterator from being dereferenced, and the one for the mean
        // avoids a division by zero; a key without samples prints zeros.
        const qint64 min = values.isEmpty() ? 0 : *std::min_element(values.begin(), values.end());
        const qint64 max = values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
        const double mean = values.isEmpty() ? 0.0 : static_cast<double>(total) / values.size();
        text += toName(key) + QStringLiteral(": quantity: ") + QString::number(values.size()) +
                QStringLiteral(" total: ") + QString::number(static_cast<double>(total), 'f', 3) +
                QStringLiteral("ms min: ") + QString::number(min) + QStringLiteral("ms max: ") +
                QString::number(max) + QStringLiteral("ms avg: ") + QString::number(mean, 'f', 3) +
                QStringLiteral("ms\n");
    }
    // These samples are amounts, not durations, so they are listed one by one instead of being
    // summed up. Values 200, 200 and 35 print as "quantity: 3 items: 200, 200, 35".
    for (const OrvoSipCatchUpStatKey key :
         {OrvoSipCatchUpStatKey::messagesApiCount, OrvoSipCatchUpStatKey::statusesApiCount}) {
        const auto it = samples.find(key);
        const QList<qint64> values = it == samples.end() ? QList<qint64>() : it->second;
        QStringList items;
        for (const qint64 value : values) {
            items.append(QString::number(value));
        }
        text += toName(key) + QStringLiteral(": quantity: ") + QString::number(values.size()) +
                QStringLiteral(" items: ") + items.join(QStringLiteral(", ")) + QLatin1Char('\n');
    }
    return text;
}

} // namespace orvo
