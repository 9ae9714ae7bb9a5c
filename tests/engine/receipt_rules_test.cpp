// The receipt rules as a table over in-memory messages and log rows: who may report,
// what each kind changes, which row it leaves, and that a chunk of receipts ends where
// the same receipts applied one at a time end.
#include "engine/receipt_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

namespace orvo {
namespace {

// Both reporterVerdict and ReceiptBatch are given this id as the signed-in user. A receipt
// reported by 1001 therefore comes from another device of the same user, and a message sent by
// 1001 is an own one; 1002 and 1003 are other people.
constexpr qint64 kUser = 1001;

// Every time is an offset from one fixed UTC instant, so rows and messages can be compared exactly
// and a smaller argument means an older receipt. The LL suffix keeps the multiplication in 64
// bits: at(10) is the base plus 10,000 ms.
QDateTime at(int seconds) {
    return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000LL + seconds * 1000LL, Qt::UTC);
}

// Fields not set here keep the entity's defaults. The tests compare whole messages, so a rule that
// touches an unlisted field shows up as a difference.
ChatMessageEntity message(const QString& uuid, std::int64_t id, qint64 sender, ChatMessageStatus status,
                          const QString& conversation = QStringLiteral("c-1")) {
    ChatMessageEntity m;
    m.id = id;
    m.uuid = uuid;
    m.conversationUuid = conversation;
    m.senderOrvoId = sender;
    m.status = status;
    return m;
}

// Both times of the receipt are set to the same instant, so these tests do not tell apart which of
// the two a rule reads. The default code 200 stands for success; the refusal case passes 493
// instead.
TimedReceipt receipt(const char* uuid, SipNotificationType type, std::optional<qint64> by, qint64 count,
                     qint64 total, int seconds, qint64 code = 200) {
    SipNotification n;
    n.callId = QString::fromLatin1(uuid);
    n.type = type;
    n.orvoId = by;
    n.processedRecipientCount = count;
    n.totalRecipientCount = total;
    n.statusCode = code;
    n.timestamp = at(seconds);
    // Each receipt carries a text, whatever its kind, so that the row check can show that only a
    // recipient status keeps it.
    n.statusText = QStringLiteral("text of ") + n.callId;
    return TimedReceipt{n, at(seconds)};
}

ChatMessageStatusLogEntity row(std::int64_t messageId, MessageStatus status, std::optional<qint64> by,
                               int seconds) {
    ChatMessageStatusLogEntity r;
    r.messageId = messageId;
    r.messageStatus = status;
    r.orvoId = by;
    r.timestamp = at(seconds);
    return r;
}

// The uuid matches the default conversation of message(), so the pair belongs together without
// further setup.
ConversationEntity conversation(qint64 contact, OrvoContactType type) {
    ConversationEntity c = ConversationEntity::initial();
    c.uuid = QStringLiteral("c-1");
    c.contactOrvoId = contact;
    c.contactType = type;
    return c;
}

TEST(ReceiptRules, WhoMayReportAReceipt) {
    const ChatMessageEntity own = message(QStringLiteral("m"), 1, kUser, ChatMessageStatus::sent);
    const ChatMessageEntity fromBob = message(QStringLiteral("m"), 1, 1002, ChatMessageStatus::received);
    const std::optional<ConversationEntity> withBob = conversation(1002, OrvoContactType::user);
    const std::optional<ConversationEntity> unknownKind = conversation(1002, OrvoContactType::unknown);
    const std::optional<ConversationEntity> group = conversation(5101, OrvoContactType::messagingGroup);
    // An empty optional means the conversation was looked up and is not stored, which refuses the
    // reporter. That differs from passing no conversation at all, checked after the loop, where
    // the verdict asks for one.
    const std::optional<ConversationEntity> none;
    struct Case {
        const char* name;
        // The messages and conversations are held by reference to the locals above, which outlive
        // the table.
        const ChatMessageEntity& message;
        SipNotificationType type;
        std::optional<qint64> by;
        const std::optional<ConversationEntity>& conversation;
        ReporterVerdict verdict;
    };
    // Some rows pin which rule wins. In "the sender on its own message" 1002 is also the
    // one-to-one counterpart, so without the sender check the receipt would be allowed. A missing
    // reporter passes for a recipient status but not for a message status. In the group, 1003 is
    // not the contact 5101, yet the answer is a request for the member list and not a refusal.
    const Case cases[] = {
        {"the server's recipient status", own, SipNotificationType::recipientStatus, std::nullopt, none,
         ReporterVerdict::allowed},
        {"nobody named", own, SipNotificationType::messageStatus, std::nullopt, withBob,
         ReporterVerdict::refused},
        {"the user's other device", fromBob, SipNotificationType::opened, kUser, none,
         ReporterVerdict::allowed},
        {"the sender on its own message", fromBob, SipNotificationType::opened, 1002, withBob,
         ReporterVerdict::refused},
        {"the one-to-one counterpart", own, SipNotificationType::messageStatus, 1002, withBob,
         ReporterVerdict::allowed},
        {"a kind not known yet is the one recipient", own, SipNotificationType::acked, 1002, unknownKind,
         ReporterVerdict::allowed},
        {"someone of another conversation", own, SipNotificationType::opened, 1003, withBob,
         ReporterVerdict::refused},
        {"a conversation not stored", own, SipNotificationType::messageStatus, 1002, none,
         ReporterVerdict::refused},
        {"a group's members are looked up", own, SipNotificationType::opened, 1003, group,
         ReporterVerdict::needsMembers},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reporterVerdict(c.message, c.type, c.by, kUser, c.conversation), c.verdict) << c.name;
    }
    EXPECT_EQ(reporterVerdict(own, SipNotificationType::opened, 1003, kUser),
              ReporterVerdict::needsConversation);
    // This is the second step after needsMembers: the caller fetches the list and asks again. A
    // receipt that names nobody is not a member, whatever the list holds.
    EXPECT_TRUE(isReporterMember(1003, {1002, 1003}));
    EXPECT_FALSE(isReporterMember(1004, {1002, 1003}));
    EXPECT_FALSE(isReporterMember(std::nullopt, {1002}));
}

// Each receipt alone against one stored message: its outcome, what it leaves on the
// message and the log row it writes.
TEST(ReceiptRules, EachKindChangesItsFieldsAndLeavesItsRow) {
    // The three starting messages share uuid and id and differ in sender and status, which is what
    // decides whether the same kind of receipt counts a recipient, marks the user's own reading or
    // leaves the status alone.
    const ChatMessageEntity sent = message(QStringLiteral("m"), 7, kUser, ChatMessageStatus::sent);
    const ChatMessageEntity in = message(QStringLiteral("m"), 7, 1002, ChatMessageStatus::received);
    const ChatMessageEntity recalled = message(QStringLiteral("m"), 7, kUser, ChatMessageStatus::recalled);
    using O = ReceiptBatch::Outcome;
    using S = SipNotificationType;
    struct Case {
        const char* name;
        ChatMessageEntity stored;
        TimedReceipt receipt;
        O outcome;
        // The function edits a copy of the stored message and the result is compared as a whole.
        // It must list every field the receipt changes; an empty body states that nothing changes.
        std::function<void(ChatMessageEntity&)> expect; // the stored message changed so
        // Without a value, the receipt must leave no log row.
        std::optional<MessageStatus> logStatus;
    };
    const Case cases[] = {
        {"delivered to the one recipient", sent, receipt("m", S::messageStatus, 1002, 1, 1, 10), O::applied,
         [](ChatMessageEntity& m) {
             // The status rises because the count reaches the total, 1 of 1. The next case has 1
             // of 2: its counts and row are written, but the message stays sent.
             m.status = ChatMessageStatus::delivered;
             m.deliveredRecipientCount = 1;
             m.totalRecipientCount = 1;
             m.serverReceivedAt = at(10);
         },
         MessageStatus::delivered},
        {"delivered to one of two", sent, receipt("m", S::messageStatus, 1002, 1, 2, 10), O::applied,
         [](ChatMessageEntity& m) {
             // The status is left out on purpose: with one of two recipients reached, it must
             // still be sent.
             m.deliveredRecipientCount = 1;
             m.totalRecipientCount = 2;
             m.serverReceivedAt = at(10);
         },
         MessageStatus::delivered},
        {"the user's own device reporting a delivery", sent, receipt("m", S::messageStatus, kUser, 1, 1, 10),
         O::notApplicable, [](ChatMessageEntity&) {}, std::nullopt},
        {"a refusal (493) is no delivery", sent, receipt("m", S::messageStatus, 1002, 1, 1, 10, 493),
         O::notApplicable, [](ChatMessageEntity&) {}, std::nullopt},
        {"no receipt (a deletion is the engine's)", sent, receipt("m", S::deleted, kUser, 0, 0, 10),
         O::notApplicable, [](ChatMessageEntity&) {}, std::nullopt},
        {"an unknown message", sent, receipt("other", S::opened, 1002, 1, 1, 10), O::notFound,
         [](ChatMessageEntity&) {}, std::nullopt},
        {"read by the recipient", sent, receipt("m", S::opened, 1002, 1, 1, 10), O::applied,
         [](ChatMessageEntity& m) {
             // A read changes only its own count, the total and the status. The delivered count
             // and serverReceivedAt stay as they were, even though no delivery came before.
             m.status = ChatMessageStatus::read;
             m.readRecipientCount = 1;
             m.totalRecipientCount = 1;
         },
         MessageStatus::read},
        {"read by the user on another device", in, receipt("m", S::opened, kUser, 3, 3, 10), O::applied,
         [](ChatMessageEntity& m) {
             // For the user's own reading of a received message, the receipt's counts (3 of 3) are
             // ignored; only the status and the time of reading are taken.
             m.status = ChatMessageStatus::read;
             m.readAt = at(10);
         },
         MessageStatus::read},
        {"a recalled message counts its readers and stays recalled", recalled,
         receipt("m", S::opened, 1002, 1, 1, 10), O::applied,
         [](ChatMessageEntity& m) {
             // With 1 of 1 readers a sent message would become read. Here the status is not
             // listed, so recalled must survive while the counts still move.
             m.readRecipientCount = 1;
             m.totalRecipientCount = 1;
         },
         MessageStatus::read},
        {"acknowledged by the recipient", sent, receipt("m", S::acked, 1002, 1, 1, 10), O::applied,
         [](ChatMessageEntity& m) {
             // An acknowledgement has its own status field, so the message status stays sent. The
             // row also tells the two sources apart: ackReceived for a recipient, ackSynced for
             // the user's other device.
             m.ackedRecipientCount = 1;
             m.totalRecipientCount = 1;
             m.ackStatus = ChatMessageAckStatus::acked;
         },
         MessageStatus::ackReceived},
        {"acknowledged by the user elsewhere", in, receipt("m", S::acked, kUser, 0, 1, 10), O::applied,
         [](ChatMessageEntity& m) { m.ackStatus = ChatMessageAckStatus::acked; }, MessageStatus::ackSynced},
        {"the server's recipient status", sent, receipt("m", S::recipientStatus, std::nullopt, 0, 1, 10),
         O::applied,
         [](ChatMessageEntity& m) {
             // The total and the server's text are the only changes. The row it leaves has no
             // reporter, as the receipt names none.
             m.totalRecipientCount = 1;
             m.statusTextFromServer = QStringLiteral("text of m");
         },
         MessageStatus::recipientStatus},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh batch with one message and no earlier rows, so no case can
        // influence the next.
        ReceiptBatch batch(kUser, {c.stored}, {});
        EXPECT_EQ(batch.apply(c.receipt), c.outcome) << c.name;
        ChatMessageEntity expected = c.stored;
        c.expect(expected);
        EXPECT_EQ(batch.message(QStringLiteral("m")), expected) << c.name;
        // A receipt that leaves the message equal to the stored one must not list it as changed,
        // or it would be written for nothing.
        EXPECT_EQ(batch.changedMessages().size(), expected == c.stored ? 0u : 1u) << c.name;
        const std::vector<ChatMessageStatusLogEntity> rows = batch.logRows();
        // This has to stop the test on a mismatch, because rows[0] is read below.
        ASSERT_EQ(rows.size(), c.logStatus ? 1u : 0u) << c.name;
        if (c.logStatus) {
            EXPECT_EQ(rows[0].messageStatus, *c.logStatus) << c.name;
            EXPECT_EQ(rows[0].messageId, 7) << c.name;
            EXPECT_EQ(rows[0].orvoId, c.receipt.notification.orvoId) << c.name;
            EXPECT_EQ(rows[0].timestamp, c.receipt.at) << c.name;
            EXPECT_FALSE(rows[0].isSending) << c.name;
            EXPECT_EQ(rows[0].text.has_value(), *c.logStatus == MessageStatus::recipientStatus) << c.name;
        }
    }
}

// Stored state: a message's row and its log rows, written as the store writes them.
struct Stored {
    std::vector<ChatMessageEntity> messages;
    std::vector<ChatMessageStatusLogEntity> rows;

    // Only rows of the statuses that carry recipient counts are handed to a batch. In the
    // one-by-one run each batch is new, so these rows are its only record of when earlier counts
    // arrived, and with it of whether a receipt is older.
    std::vector<ChatMessageStatusLogEntity> countRows() const {
        std::vector<ChatMessageStatusLogEntity> counting;
        for (const ChatMessageStatusLogEntity& r : rows) {
            if (recipientCountStatuses().contains(r.messageStatus)) {
                counting.push_back(r);
            }
        }
        return counting;
    }
    // Changed messages replace their stored version in place, which keeps the order of the list
    // and lets the test address them by index.
    void write(const ReceiptBatch& batch) {
        for (const ChatMessageEntity& changed : batch.changedMessages()) {
            for (ChatMessageEntity& m : messages) {
                if (m.uuid == changed.uuid) {
                    m = changed;
                }
            }
        }
        for (const ChatMessageStatusLogEntity& r : batch.logRows()) {
            // A row with a reporter replaces the one with the same message, status and reporter,
            // so a repeated receipt leaves a single row. A row without a reporter matches nothing
            // and is always added.
            std::erase_if(rows, [&](const ChatMessageStatusLogEntity& kept) {
                return r.orvoId && kept.messageId == r.messageId && kept.messageStatus == r.messageStatus &&
                       kept.orvoId == r.orvoId;
            });
            rows.push_back(r);
        }
    }
};

// A chunk ends where the same receipts one at a time end, whatever their order: an
// older receipt after a newer one leaves the total, a duplicate leaves one row, counts
// only rise, and each changed message is written once.
TEST(ReceiptRules, AChunkEndsWhereTheSameReceiptsOneByOneEnd) {
    using S = SipNotificationType;
    // The messages are read back by position below: 0 is "g", 1 is "o", 2 is "i". The stored
    // delivery at 50 belongs to "o", whose message has no total yet.
    const Stored start{{message(QStringLiteral("g"), 1, kUser, ChatMessageStatus::sent),
                        message(QStringLiteral("o"), 2, kUser, ChatMessageStatus::sent),
                        message(QStringLiteral("i"), 3, 1002, ChatMessageStatus::received)},
                       {row(2, MessageStatus::delivered, 1002, 50)}};
    // For "g" the deliveries go 1 of 2, then 2 of 2. The read at 30 sets 1 of 2; the one at 20
    // arrives later but is older, so its count of 2 is taken and its total of 9 is not.
    const std::vector<TimedReceipt> chunk = {
        receipt("g", S::messageStatus, 1002, 1, 2, 10),
        receipt("g", S::messageStatus, 1003, 2, 2, 11),
        receipt("g", S::messageStatus, 1003, 2, 2, 11), // the same again
        receipt("g", S::opened, 1003, 1, 2, 30),
        receipt("g", S::opened, 1002, 2, 9, 20), // older than the read before it: no new total
        receipt("o", S::opened, 1002, 1, 4, 40), // older than the stored delivery: no new total
        receipt("o", S::messageStatus, kUser, 1, 1, 60),
        receipt("i", S::opened, kUser, 0, 0, 70),
        receipt("gone", S::opened, 1002, 1, 1, 80),
    };

    Stored together = start;
    ReceiptBatch batch(kUser, together.messages, together.countRows());
    for (const TimedReceipt& r : chunk) {
        batch.apply(r);
    }
    // Nine receipts touch three messages: the five for "g" make one entry, and "gone" has no
    // stored message to change.
    EXPECT_EQ(batch.changedMessages().size(), 3u);
    together.write(batch);

    Stored apart = start;
    for (const TimedReceipt& r : chunk) {
        // Each batch sees what the previous one wrote, as if the receipts had arrived separately.
        ReceiptBatch one(kUser, apart.messages, apart.countRows());
        one.apply(r);
        apart.write(one);
    }
    EXPECT_EQ(together.messages, apart.messages);
    // Replacing a row moves it to the end, so the two runs may hold equal rows in different order.
    // Sorted keys compare their content alone.
    auto sorted = [](const std::vector<ChatMessageStatusLogEntity>& rows) {
        std::vector<std::tuple<std::int64_t, MessageStatus, std::optional<qint64>, qint64, bool>> keys;
        for (const ChatMessageStatusLogEntity& r : rows) {
            keys.emplace_back(r.messageId, r.messageStatus, r.orvoId, r.timestamp.toMSecsSinceEpoch(),
                              r.isSending);
        }
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    EXPECT_EQ(sorted(together.rows), sorted(apart.rows));

    const ChatMessageEntity& group = together.messages[0];
    // The reads end at 2 of 2, yet the status stays delivered: the read that raised the count to 2
    // is the older one, which itself said 2 of 9.
    EXPECT_EQ(group.status, ChatMessageStatus::delivered);
    EXPECT_EQ(group.deliveredRecipientCount, 2);
    EXPECT_EQ(group.readRecipientCount, 2);
    EXPECT_EQ(group.totalRecipientCount, 2);
    const ChatMessageEntity& other = together.messages[1];
    EXPECT_EQ(other.readRecipientCount, 1);
    // The read at 40 is older than the delivery at 50, so its count of 1 is kept, its total of 4
    // is dropped, and without a total the message stays sent. The delivery at 60 comes from the
    // user's own device and changes nothing.
    EXPECT_FALSE(other.totalRecipientCount.has_value());
    EXPECT_EQ(other.status, ChatMessageStatus::sent);
    EXPECT_EQ(together.messages[2].status, ChatMessageStatus::read);
    // Two deliveries and two reads of the group message, the stored delivery and a read of
    // the other, the user's read of the received one.
    EXPECT_EQ(together.rows.size(), 7u);
}

} // namespace
} // namespace orvo
