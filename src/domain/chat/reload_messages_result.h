/*
 * Summarises a re-processing attempt by comparing two uuid lists. The counts only make sense if
 * failedMessages holds the messages that were unprocessed beforehand and reloadedMessages the
 * subset of them that succeeded, so a reloaded uuid stands in both.
 */
#pragma once

#include <QString>
#include <QStringList>

namespace orvo {

// The outcome of one attempt to re-process a conversation's unprocessed messages
// (lists of message uuids).
struct ReloadMessagesResult {
    QStringList failedMessages;
    QStringList reloadedMessages;

    bool operator==(const ReloadMessagesResult&) const = default;

    bool isEmpty() const { return failedMessages.isEmpty() && reloadedMessages.isEmpty(); }
    bool reloadFailed() const { return !failedMessages.isEmpty() && reloadedMessages.isEmpty(); }
    bool reloadedSomeMessages() const { return !failedMessages.isEmpty() && !reloadedMessages.isEmpty(); }
    // Compares sizes, not uuids, and also holds for two empty lists, so check isEmpty first. With
    // [a] in both lists, reloadedSomeMessages is true as well.
    bool reloadedAllMessages() const { return failedMessages.size() == reloadedMessages.size(); }
    qsizetype failedMessagesAmount() const { return failedMessages.size(); }
    qsizetype reloadedMessagesAmount() const { return reloadedMessages.size(); }
    // With five failed and two reloaded messages this gives 3.
    qsizetype leftUnprocessed() const { return failedMessagesAmount() - reloadedMessagesAmount(); }

    // "ReloadMessagesResult(failedMessages: [a, b], reloadedMessages: [a])".
    QString toString() const {
        const auto list = [](const QStringList& items) {
            return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
        };
        return QStringLiteral("ReloadMessagesResult(failedMessages: ") + list(failedMessages) +
               QStringLiteral(", reloadedMessages: ") + list(reloadedMessages) + QLatin1Char(')');
    }
};

} // namespace orvo
