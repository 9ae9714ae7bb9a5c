#include "features/conversation/widgets/message_rows.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace orvo {

QDate messageDay(const ChatMessageEntity& message) {
    const QDateTime time = message.serverReceivedAt.value_or(message.deviceReceivedAt);
    return time.toLocalTime().date();
}

std::vector<MessageRow> buildMessageRows(const MessageRowsInput& input) {
    QHash<std::int64_t, const IndividualEntity*> contacts;
    for (const IndividualEntity& contact : input.contacts) {
        contacts.insert(contact.orvoId, &contact);
    }
    std::vector<MessageRow> rows;
    rows.reserve(input.messages.size());
    std::optional<QDate> previousDay;
    for (auto it = input.messages.rbegin(); it != input.messages.rend(); ++it) {
        const ChatMessageEntity& message = messageOf(*it);
        MessageRow row;
        row.item = *it;
        row.isEvent = message.type == ChatMessageType::event;
        row.isOwn = !row.isEvent && message.senderOrvoId == input.userId;
        const QDate day = messageDay(message);
        if (!previousDay || *previousDay != day) {
            row.dayHeader = day;
        }
        previousDay = day;
        if (row.isOwn && message.responseToOrvoId) {
            if (const IndividualEntity* addressed = contacts.value(*message.responseToOrvoId)) {
                row.responseName = addressed->formatName(input.nameOrder);
            }
        }
        if (!row.isOwn && !row.isEvent) {
            const IndividualEntity* contact = contacts.value(message.senderOrvoId);
            row.canAcknowledge = input.conversationActive;
            row.canRespond = contact && input.conversationType == ConversationType::sentBroadcast &&
                             std::find(input.memberIds.begin(), input.memberIds.end(),
                                       message.senderOrvoId) != input.memberIds.end();
            if (contact) {
                row.senderName = contact->formatName(input.nameOrder);
            } else if (message.senderName && !message.senderName->isEmpty()) {
                row.senderName = *message.senderName;
            } else {
                row.senderName = QStringLiteral("?");
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// Ranges of consecutive positions.
std::vector<std::pair<int, int>> ranges(const std::vector<int>& positions) {
    std::vector<std::pair<int, int>> out;
    for (int position : positions) {
        if (!out.empty() && out.back().second + 1 == position) {
            out.back().second = position;
        } else {
            out.emplace_back(position, position);
        }
    }
    return out;
}

} // namespace

MessageRowsDiff diffMessageRows(const std::vector<MessageRow>& old, std::vector<MessageRow> next) {
    MessageRowsDiff diff;
    QHash<QString, int> oldAt;
    QHash<QString, int> nextAt;
    oldAt.reserve(int(old.size()));
    nextAt.reserve(int(next.size()));
    for (int i = 0; i < int(old.size()); ++i) {
        if (oldAt.contains(old[std::size_t(i)].message().uuid)) {
            diff.reset = true;
        }
        oldAt.insert(old[std::size_t(i)].message().uuid, i);
    }
    for (int i = 0; i < int(next.size()); ++i) {
        if (nextAt.contains(next[std::size_t(i)].message().uuid)) {
            diff.reset = true;
        }
        nextAt.insert(next[std::size_t(i)].message().uuid, i);
    }
    std::vector<int> removed;
    std::vector<int> keptOld;
    for (int i = 0; i < int(old.size()); ++i) {
        (nextAt.contains(old[std::size_t(i)].message().uuid) ? keptOld : removed).push_back(i);
    }
    std::vector<int> inserted;
    std::vector<int> keptNext;
    for (int i = 0; i < int(next.size()); ++i) {
        (oldAt.contains(next[std::size_t(i)].message().uuid) ? keptNext : inserted).push_back(i);
    }
    // Kept rows must keep their order for removals and insertions to describe the change.
    for (std::size_t k = 0; !diff.reset && k < keptOld.size(); ++k) {
        if (old[std::size_t(keptOld[k])].message().uuid != next[std::size_t(keptNext[k])].message().uuid) {
            diff.reset = true;
        }
    }
    if (!diff.reset) {
        diff.removals = ranges(removed);
        std::reverse(diff.removals.begin(), diff.removals.end());
        diff.insertions = ranges(inserted);
        for (std::size_t k = 0; k < keptOld.size(); ++k) {
            if (!(old[std::size_t(keptOld[k])] == next[std::size_t(keptNext[k])])) {
                diff.changes.push_back(keptNext[k]);
            }
        }
    }
    diff.rows = std::move(next);
    return diff;
}

} // namespace orvo
