/*
 * Turns a room's messages, stored newest first, into display rows ordered oldest first, and works
 * out how one list of rows becomes the next. Both buildMessageRows overloads use MessageRowMaker
 * and pass the day of the row above along, so a row can tell whether it opens a new day. The
 * caching overload works a page at a time and reuses the row pages of unchanged message pages.
 * diffMessageRows gains from that reuse: a row found at the same address in both lists needs no
 * comparison.
 */
#include "features/conversation/widgets/message_rows.h"

#include "ui/widgets/avatar.h"

#include <QHash>
#include <QSet>
#include <QTimeZone>

#include <algorithm>

namespace orvo {

// The time is converted to local time before the date is taken. A message received at 23:30 UTC
// belongs to the next day in a UTC+2 zone, where it is 01:30.
QDate messageDay(const ChatMessageEntity& message) {
    const QDateTime time = message.serverReceivedAt.value_or(message.deviceReceivedAt);
    return time.toLocalTime().date();
}

namespace {

// Makes the rows of one input, one message after the other from the oldest.
class MessageRowMaker {
public:
    // Keeps a reference to `input` and pointers into its contacts, so the input must outlive the
    // maker and stay unchanged meanwhile. If two contacts share an orvoId, the later one wins.
    explicit MessageRowMaker(const MessageRowsInput& input)
        : m_input(input) {
        for (const IndividualEntity& contact : input.contacts) {
            m_contacts.insert(contact.orvoId, &contact);
        }
    }

    // The row of `item` below a row of `previousDay` (none: at the top); `previousDay`
    // becomes the row's day.
    MessageRow row(const ChatMessageItem& item, std::optional<QDate>& previousDay) const {
        const ChatMessageEntity& message = messageOf(item);
        MessageRow row;
        row.item = item;
        row.isEvent = message.type == ChatMessageType::event;
        row.isOwn = !row.isEvent && message.senderOrvoId == m_input.userId;
        const QDate day = messageDay(message);
        // Messages of Monday, Monday and Tuesday get a header, none, and a header. The top row
        // gets one because there is no previous day.
        if (!previousDay || *previousDay != day) {
            row.dayHeader = day;
        }
        previousDay = day;
        if (row.isOwn && message.responseToOrvoId) {
            if (const IndividualEntity* addressed = m_contacts.value(*message.responseToOrvoId)) {
                row.responseName = addressed->formatName(m_input.nameOrder);
            }
        }
        if (!row.isOwn && !row.isEvent) {
            // An unknown sender gives a null pointer. Such a row cannot offer a response, and its
            // name falls back to the one sent with the message, then to "?".
            const IndividualEntity* contact = m_contacts.value(message.senderOrvoId);
            row.canAcknowledge = m_input.conversationActive;
            row.canRespond = contact && m_input.conversationType == ConversationType::sentBroadcast &&
                             std::find(m_input.memberIds.begin(), m_input.memberIds.end(),
                                       message.senderOrvoId) != m_input.memberIds.end();
            if (contact) {
                row.senderName = contact->formatName(m_input.nameOrder);
                row.avatarAddress = avatarPictureAddress(contact->avatar);
            } else if (message.senderName && !message.senderName->isEmpty()) {
                row.senderName = *message.senderName;
            } else {
                row.senderName = QStringLiteral("?");
            }
        }
        return row;
    }

private:
    const MessageRowsInput& m_input;
    QHash<std::int64_t, const IndividualEntity*> m_contacts;
};

// Whether rows built with `a` show what rows built with `b` show, message for message.
bool sameContext(const MessageRowsInput& a, const MessageRowsInput& b) {
    // The messages are left out on purpose, as they are compared page by page. A new input field
    // that `row` reads must be added here, or kept rows would show old values. Members in another
    // order count as a change, which costs a rebuild but gives the same rows.
    return a.contacts == b.contacts && a.userId == b.userId && a.nameOrder == b.nameOrder &&
           a.conversationType == b.conversationType && a.conversationActive == b.conversationActive &&
           a.memberIds == b.memberIds;
}

} // namespace

std::vector<MessageRow> buildMessageRows(const MessageRowsInput& input) {
    const MessageRowMaker maker(input);
    std::vector<MessageRow> rows;
    rows.reserve(input.messages.size());
    std::optional<QDate> previousDay;
    for (auto it = input.messages.rbegin(); it != input.messages.rend(); ++it) {
        rows.push_back(maker.row(*it, previousDay));
    }
    return rows;
}

// `next` must not be the cache `previous` points to, because it is overwritten and cleared before
// `previous` is read.
MessageRowList buildMessageRows(const MessageRowsInput& input, const MessageRowsCache* previous,
                                MessageRowsCache& next) {
    next.context = input;
    next.context.messages.clear();
    // A day is a local one: rows built in another time zone are built again.
    next.timeZone = QTimeZone::systemTimeZoneId();
    next.pages.clear();
    if (previous && (previous->timeZone != next.timeZone || !sameContext(previous->context, input))) {
        previous = nullptr;
    }
    const MessageRowMaker maker(input);
    std::vector<MessageRowList::Page> rows;
    rows.reserve(input.messages.pages().size());
    std::optional<QDate> previousDay;
    // The pages hold the newest first: the rows start with the last page's last message.
    const std::vector<ChatMessageList::Page>& pages = input.messages.pages();
    for (auto page = pages.rbegin(); page != pages.rend(); ++page) {
        const MessageRowsCache::PageRows* kept = nullptr;
        if (previous) {
            // Pages are looked up by address. The cache entry holds the shared page itself, so
            // that address cannot be taken by a different page while the cache lives.
            const auto found = previous->pages.find(page->get());
            // The day above decides whether the page's first row has a header. When an older page
            // ending on the same day is loaded above, that header must go, so this page is
            // rebuilt. Its last day stays the same, so the page below it can still be kept.
            if (found != previous->pages.end() && found->second.dayAbove == previousDay) {
                kept = &found->second;
            }
        }
        if (kept) {
            rows.push_back(kept->rows);
            previousDay = kept->lastDay;
            next.pages.emplace(page->get(), *kept);
            continue;
        }
        MessageRowsCache::PageRows built{*page, previousDay, {}, {}};
        std::vector<MessageRow> pageRows;
        pageRows.reserve((*page)->size());
        for (auto it = (*page)->rbegin(); it != (*page)->rend(); ++it) {
            pageRows.push_back(maker.row(*it, previousDay));
        }
        // Reading the day needs a value, which a row made in this page or in one above has set.
        built.lastDay = *previousDay;
        built.rows = std::make_shared<const std::vector<MessageRow>>(std::move(pageRows));
        rows.push_back(built.rows);
        next.pages.emplace(page->get(), std::move(built));
    }
    return MessageRowList::ofPages(std::move(rows));
}

namespace {

// Ranges of consecutive positions.
std::vector<std::pair<int, int>> ranges(const std::vector<int>& positions) {
    // Expects ascending positions: 2, 3, 4, 7 become (2, 4) and (7, 7).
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

MessageRowsDiff diffMessageRows(const MessageRowList& oldList, MessageRowList nextList) {
    MessageRowsDiff diff;
    // The rows by place, without a copy of any.
    const auto places = [](const MessageRowList& list) {
        std::vector<const MessageRow*> out;
        out.reserve(list.size());
        for (const MessageRow& row : list) {
            out.push_back(&row);
        }
        return out;
    };
    const std::vector<const MessageRow*> old = places(oldList);
    const std::vector<const MessageRow*> next = places(nextList);
    QHash<QString, int> oldAt;
    QHash<QString, int> nextAt;
    oldAt.reserve(int(old.size()));
    nextAt.reserve(int(next.size()));
    for (int i = 0; i < int(old.size()); ++i) {
        // An insert that leaves the size unchanged means the uuid was already there. Rows can then
        // not be paired by uuid, so the whole list is reset.
        const qsizetype before = oldAt.size();
        oldAt.insert(old[std::size_t(i)]->message().uuid, i);
        diff.reset = diff.reset || oldAt.size() == before;
    }
    for (int i = 0; i < int(next.size()); ++i) {
        const qsizetype before = nextAt.size();
        nextAt.insert(next[std::size_t(i)]->message().uuid, i);
        diff.reset = diff.reset || nextAt.size() == before;
    }
    std::vector<int> removed;
    // Without repeated uuids, `keptOld` and `keptNext` hold the same uuids and have equal length,
    // so entry k of one can be set against entry k of the other. The loops that pair them
    // therefore run only while `reset` is false.
    std::vector<int> keptOld;
    for (int i = 0; i < int(old.size()); ++i) {
        (nextAt.contains(old[std::size_t(i)]->message().uuid) ? keptOld : removed).push_back(i);
    }
    std::vector<int> inserted;
    std::vector<int> keptNext;
    for (int i = 0; i < int(next.size()); ++i) {
        (oldAt.contains(next[std::size_t(i)]->message().uuid) ? keptNext : inserted).push_back(i);
    }
    // Kept rows must keep their order for removals and insertions to describe the change.
    for (std::size_t k = 0; !diff.reset && k < keptOld.size(); ++k) {
        const MessageRow* was = old[std::size_t(keptOld[k])];
        const MessageRow* is = next[std::size_t(keptNext[k])];
        if (was != is && was->message().uuid != is->message().uuid) {
            diff.reset = true;
        }
    }
    if (!diff.reset) {
        diff.removals = ranges(removed);
        // Higher positions go first, so that removing them does not shift the lower ones. From A B
        // C D to B C E, the removals are (3, 3) and (0, 0), then the insertion is (2, 2).
        std::reverse(diff.removals.begin(), diff.removals.end());
        diff.insertions = ranges(inserted);
        for (std::size_t k = 0; k < keptOld.size(); ++k) {
            const MessageRow* was = old[std::size_t(keptOld[k])];
            const MessageRow* is = next[std::size_t(keptNext[k])];
            if (was != is && !(*was == *is)) {
                diff.changes.push_back(keptNext[k]);
            }
        }
    }
    diff.rows = std::move(nextList);
    return diff;
}

} // namespace orvo
