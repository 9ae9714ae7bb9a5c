#pragma once

#include "database/entities/chat_message_with_attachment.h"
#include "database/entities/individual_entity.h"
#include "domain/chat/conversation_type.h"
#include "domain/settings/contacts_name_order.h"
#include "features/conversation/chat_message_list.h"
#include "features/conversation/shared_pages.h"
#include "foundation/utils/shared_list.h"

#include <QByteArray>
#include <QDate>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvo {

// One row of the message list, oldest at the top: the message and what the row shows
// of its neighbours and its sender.
struct MessageRow {
    ChatMessageItem item;
    bool isOwn = false;
    bool isEvent = false;
    // The row opens a new day (the first row of its day, top to bottom).
    std::optional<QDate> dayHeader;
    // Incoming rows: the sender's name and avatar label ("?" when nobody is known).
    QString senderName;
    // Incoming rows: where the sender's picture loads from (none: the initials show).
    std::optional<QString> avatarAddress;
    // Own rows addressed to one member: that member's name (empty when not known).
    QString responseName;
    // A respond button to the sender (a sent broadcast's reply from a member).
    bool canRespond = false;
    // The acknowledge bar acts (the conversation is active).
    bool canAcknowledge = false;
    bool operator==(const MessageRow&) const = default;

    const ChatMessageEntity& message() const { return messageOf(item); }
};

// What the rows are built from, copied so a worker thread can build them.
struct MessageRowsInput {
    ChatMessageList messages; // newest first, as the room holds them
    SharedList<IndividualEntity> contacts;
    std::int64_t userId = 0;
    ContactsNameOrder nameOrder = ContactsNameOrder::lastNameFirstName;
    ConversationType conversationType = ConversationType::chat;
    bool conversationActive = true;
    std::vector<std::int64_t> memberIds;
};

// The local calendar day a message belongs to: its server receive time, else its device's.
QDate messageDay(const ChatMessageEntity& message);

// The rows of a room's messages, oldest first.
std::vector<MessageRow> buildMessageRows(const MessageRowsInput& input);

// Rows held in shared pages, oldest first.
using MessageRowList = SharedPages<MessageRow>;

// The rows last built for each page of a room's messages. A page the next list still holds
// (the same shared page, below a row of the same day) keeps its rows as long as nothing else
// the rows show changed, so paging back builds the rows of the new page and of the one it
// joins, not those of every loaded page again. Never changed once built.
struct MessageRowsCache {
    struct PageRows {
        ChatMessageList::Page page;
        // The day of the row above the page's first one (none: the page is at the top).
        std::optional<QDate> dayAbove;
        // The day of the page's last row.
        QDate lastDay;
        MessageRowList::Page rows;
    };
    // What the rows were built with besides the messages, and the time zone their days are in.
    MessageRowsInput context;
    QByteArray timeZone;
    std::unordered_map<const ChatMessageList::Items*, PageRows> pages;
};

// The rows `buildMessageRows(input)` gives, a page of rows per page of messages, taking those
// of unchanged pages from `previous` (none: build them all); `next` receives the rows of
// every page of `input`.
MessageRowList buildMessageRows(const MessageRowsInput& input, const MessageRowsCache* previous,
                                MessageRowsCache& next);

// How to turn the shown rows into new ones with row operations.
struct MessageRowsDiff {
    // Ranges [first, last] of old positions, in descending order (apply in order).
    std::vector<std::pair<int, int>> removals;
    // Ranges [first, last] of new positions, in ascending order (apply in order, after the removals).
    std::vector<std::pair<int, int>> insertions;
    // New positions of kept rows whose content changed.
    std::vector<int> changes;
    // The order of kept rows changed (or uuids repeat): replace everything.
    bool reset = false;
    MessageRowList rows;

    bool isEmpty() const { return !reset && removals.empty() && insertions.empty() && changes.empty(); }
};

// A row that is the same element of a page both lists share is the same row, unchanged:
// lists that share most of their pages are compared without looking at most rows.
MessageRowsDiff diffMessageRows(const MessageRowList& old, MessageRowList next);

} // namespace orvo
