// The change-notification queue and the catch-up packet buffer on a real encrypted
// user database, closed and reopened where the rows must survive.
#include "database/database_exceptions.h"
#include "database/repositories/catch_up_packets_repository.h"
#include "database/repositories/sip_repository.h"
#include "database/service/database_service.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <set>

namespace orvo {
namespace {

// The fixture's scratch databases and reopen() share this id, so a reopened database is the one
// the rows were written to.
constexpr std::int64_t kQueueAndBufferStoresUser = 31;

// Builds an unsaved queue row. The subject, id and uniqueness text are what the tests vary, while
// the call id is the same throughout. For the payload flag, contains() is asked before the key is
// read, because operator[] on a non-const JSON object would add a missing key as null and so
// change the data to be stored.
ChangeNotificationEntity notification(const QString& subject, std::optional<std::int64_t> orvoId, Json data,
                                      const QString& uniqueness = QStringLiteral("not-unique")) {
    ChangeNotificationEntity entity;
    entity.callId = QStringLiteral("call-1");
    entity.uniquenessId = uniqueness;
    entity.subject = subject;
    entity.orvoId = orvoId;
    entity.data = std::move(data);
    // A "payload" key holding null is no payload.
    entity.hasPayload = entity.data.contains("payload") && !entity.data["payload"].is_null();
    entity.preferentialProcessing = true;
    return entity;
}

class QueueBufferStoresTest : public ::testing::Test {
protected:
    // The close is awaited before the opening starts, so whatever a test reads afterwards has come
    // through a full close of the database.
    void reopen() {
        test::await(DatabaseService::closeUserDatabase());
        test::await(DatabaseService::startOpeningUserDatabase(
            kQueueAndBufferStoresUser, []() -> QCoro::Task<std::optional<bool>> { co_return false; }));
    }
    test::ScratchDatabases m_databases{kQueueAndBufferStoresUser};
};

// Rows coalesce on subject, id and uniqueness text together. The three "user" rows for id 5 shrink
// to n = 3, which lands behind the "group" row n = 0 although n = 1 was inserted before it.
TEST_F(QueueBufferStoresTest, NotificationsAboutOneThingCoalesceButNullIdsAndOtherUploadsStayApart) {
    const auto first = test::await(SipRepository::insertNotification(notification("user", 5, {{"n", 1}})));
    test::await(SipRepository::insertNotification(notification("group", 9, {{"n", 0}})));
    test::await(SipRepository::insertNotification(notification("user", 5, {{"n", 2}})));
    const auto last = test::await(SipRepository::insertNotification(notification("user", 5, {{"n", 3}})));
    // Coalescing also works inside one list: n = 8 replaces n = 7 because both carry "u-2", while
    // n = 6 stays because its upload is "u-1". A null id matches no other null id, so n = 4 and n
    // = 5 both remain.
    test::await(SipRepository::insertNotifications(
        {notification("user", std::nullopt, {{"n", 4}}), notification("user", std::nullopt, {{"n", 5}}),
         notification("pellary-upload-status", 5, {{"n", 6}}, "u-1"),
         notification("pellary-upload-status", 5, {{"n", 7}}, "u-2"),
         notification("pellary-upload-status", 5, {{"n", 8}}, "u-2")}));

    const QList<ChangeNotificationEntity> rows = test::await(SipRepository::getChangeNotifications());
    QList<int> order;
    for (const auto& row : rows) {
        order << row.data["n"].get<int>();
    }
    // One "user" row for id 5 (the last, moved to the end), both null-id rows, one per upload.
    EXPECT_EQ(order, (QList<int>{0, 3, 4, 5, 6, 8}));
    // The replacing row takes a new, higher id instead of inheriting the old one, which is what
    // moves it to the end of the queue.
    EXPECT_GT(*last.id, *first.id);
    EXPECT_EQ(rows[1], last) << "read back exactly as stored";
}

// The ids 0 to 59 all differ, so nothing coalesces and the page limit alone decides how many rows
// a read returns.
TEST_F(QueueBufferStoresTest, SixtyQueuedRowsAreReadAsFiftyThenTenAndSurviveReopening) {
    QList<ChangeNotificationEntity> batch;
    for (int i = 0; i < 60; ++i) {
        batch << notification("device", i, {{"i", i}, {"payload", nullptr}});
    }
    const auto stored = test::await(SipRepository::insertNotifications(batch));
    ASSERT_EQ(stored.size(), 60);
    EXPECT_TRUE(test::await(SipRepository::insertNotifications({})).isEmpty());
    reopen();

    QList<ChangeNotificationEntity> page = test::await(SipRepository::getChangeNotifications());
    ASSERT_EQ(page.size(), 50);
    EXPECT_EQ(page.front(), stored.front()) << "read back after reopening exactly as stored";
    EXPECT_FALSE(page.front().hasPayload) << "a null payload is no payload";
    EXPECT_EQ(page.front().id, stored.front().id);
    EXPECT_EQ(page.back().data["i"], 49);
    // A read takes no offset. The next page is reached by deleting the rows of this one, after
    // which the queue starts at i = 50.
    for (const auto& row : page) {
        test::await(SipRepository::deleteNotification(row));
    }
    test::await(SipRepository::deleteNotification(page.front())); // already gone: no error
    page = test::await(SipRepository::getChangeNotifications());
    ASSERT_EQ(page.size(), 10);
    EXPECT_EQ(page.front().data["i"], 50);
}

// Even an empty list is refused, so a caller cannot rely on "nothing to insert" passing while the
// database is closed. The stream throws a different exception, and does so when it is requested,
// before anybody listens.
TEST_F(QueueBufferStoresTest, ClosedDatabaseRefusesTheQueue) {
    test::await(DatabaseService::closeUserDatabase());
    EXPECT_THROW(test::await(SipRepository::getChangeNotifications()), UserDatabaseClosedException);
    EXPECT_THROW(test::await(CatchUpPacketsRepository::insertList({})), UserDatabaseClosedException);
    EXPECT_THROW(CatchUpPacketsRepository::streamMessagePacketsCount(), QueryAdapterUnavailableError);
}

// Both spellings of the call id get the same value, for example "m-4" for n = 4. Without a time
// the X-inctime key is left out altogether, which is a different case from a time that cannot be
// read.
Json message(int n, std::optional<QString> incTime) {
    Json packet{{"Call-ID", QStringLiteral("m-%1").arg(n).toStdString()},
                {"callid", QStringLiteral("m-%1").arg(n).toStdString()},
                {"cseq", n},
                {"Content-Type", "text/plain"},
                {"body", "cipher"},
                {"from", "11"},
                {"to", "31"}};
    if (incTime) {
        packet["X-inctime"] = incTime->toStdString();
    }
    return packet;
}

// The status id travels inside the meta text: status(399) yields "id: 399, at: 1", from which the
// entity takes the unique id "399".
Json status(int id) {
    return Json{{"meta", QStringLiteral("id: %1, at: 1").arg(id).toStdString()}, {"status", "read"}};
}

// The pages cover 0 to 199, 100 to 299 and 200 to 399. That makes 600 rows offered and 400
// distinct ids, so the duplicates must be skipped without failing the rest of their page.
TEST_F(QueueBufferStoresTest, PagesWithDuplicatesKeepUniqueRowsThatSurviveReopening) {
    const QDateTime now = QDateTime::currentDateTime();
    for (int page = 0; page < 3; ++page) {
        QList<CatchUpPacketEntity> rows;
        // Each 200-row page repeats half of the previous one.
        for (int i = page * 100; i < page * 100 + 200; ++i) {
            rows << CatchUpPacketEntity::fromNotifyPacket(status(i), now);
        }
        test::await(CatchUpPacketsRepository::insertList(rows));
    }
    reopen();
    std::set<QString> ids;
    // The limit lies well above 400, so surplus duplicates would show up in the row count and not
    // be cut off.
    const auto rows = test::await(CatchUpPacketsRepository::getOrderedPacketsList(1000));
    for (const auto& row : rows) {
        ids.insert(row.uniqueId);
    }
    EXPECT_EQ(rows.size(), 400);
    EXPECT_EQ(ids.size(), 400u);
    EXPECT_EQ(rows.front().uniqueId, QStringLiteral("399")) << "highest status id first";
}

TEST_F(QueueBufferStoresTest, ABatchHoldsTheMessagesNewestFirstThenTheHighestStatuses) {
    const QDateTime now = QDateTime::currentDateTime();
    QList<CatchUpPacketEntity> rows;
    // The statuses go in ahead of the messages, so a batch in insertion order would fail the
    // checks below.
    for (int i = 0; i < 50; ++i) {
        rows << CatchUpPacketEntity::fromNotifyPacket(status(1000 + i), now);
    }
    for (int i = 0; i < 10; ++i) {
        std::optional<QString> time;
        if (i == 3) {
            time = QStringLiteral("not a time");
        } else if (i != 7) {
            // The counter is padded to three digits, so i = 4 gives "1700000000004" and a higher i
            // is a later time. Message 3 has an unreadable time and message 7 none.
            time = QStringLiteral("1700000000%1").arg(i, 3, 10, QLatin1Char('0'));
        }
        rows << CatchUpPacketEntity::fromMessagePacket(message(i, time), now);
    }
    test::await(CatchUpPacketsRepository::insertList(rows));

    // Ten messages leave room for 20 of the 50 statuses, which are 1049 down to 1030.
    const auto batch = test::await(CatchUpPacketsRepository::getOrderedPacketsList(30));
    ASSERT_EQ(batch.size(), 30);
    QStringList heads;
    for (int i = 0; i < 10; ++i) {
        heads << batch[i].uniqueId;
    }
    // The two without a readable time first (in either order), then newest first.
    EXPECT_EQ(QStringList(heads.mid(2)),
              (QStringList{"m-9", "m-8", "m-6", "m-5", "m-4", "m-2", "m-1", "m-0"}));
    EXPECT_TRUE(heads.mid(0, 2).contains("m-3") && heads.mid(0, 2).contains("m-7"));
    EXPECT_EQ(batch[10].uniqueId, QStringLiteral("1049"));
    EXPECT_EQ(batch[29].uniqueId, QStringLiteral("1030"));
    EXPECT_EQ(test::await(CatchUpPacketsRepository::deleteList(batch)), 30);
}

TEST_F(QueueBufferStoresTest, TheRebuiltPacketCarriesTheStoredKeysInOrderBehindTheReceiveTime) {
    Json packet{{"X-inctime", "2024-05-01 10:20"}, {"callid", "c-9"}, {"to", "31"},
                {"body", "cipher text"},           {"from", "11"},    {"X-conversation-contact-orvo-id", 11},
                {"Content-Type", nullptr}};
    const QDateTime fetched = QDateTime::fromMSecsSinceEpoch(1714558830123);
    test::await(
        CatchUpPacketsRepository::insertList({CatchUpPacketEntity::fromMessagePacket(packet, fetched)}));
    reopen();
    const auto rows = test::await(CatchUpPacketsRepository::getOrderedPacketsList(10));
    ASSERT_EQ(rows.size(), 1);
    // Dropping everything but the digits turns "2024-05-01 10:20" into 202405011020; the
    // apostrophe is just a C++ digit separator.
    EXPECT_EQ(rows[0].orderingField, 2024050110'20LL) << "the digits of X-inctime";
    const CatchUpSipMessage sip = rows[0].toSipMessagePacket();
    QStringList names;
    for (const auto& [name, value] : sip.headers) {
        names << name;
    }
    // The body does not appear among the headers; the remaining keys keep the order in which the
    // packet listed them.
    EXPECT_EQ(names, (QStringList{"device-received-at", "X-inctime", "callid", "to", "from",
                                  "X-conversation-contact-orvo-id", "Content-Type"}));
    EXPECT_EQ(sip.headers[0].second, QStringLiteral("2024-05-01T10:20:30.123Z"));
    // Values that are not strings are written as their JSON text, so the number 11 becomes "11"
    // and null becomes "null".
    EXPECT_EQ(sip.headers[5].second, QStringLiteral("11"));
    EXPECT_EQ(sip.headers[6].second, QStringLiteral("null"));
    // The packet has no cseq key, which gives 0. The content length is that of "cipher text", 11
    // characters.
    EXPECT_EQ(sip.cseq, 0);
    EXPECT_EQ(sip.contentLength, 11);
    EXPECT_EQ(sip.callId, QStringLiteral("c-9"));
}

TEST_F(QueueBufferStoresTest, MessageCountStreamFollowsEveryWrite) {
    auto counts = CatchUpPacketsRepository::streamMessagePacketsCount();
    // Declared ahead of the subscription, whose listener holds a reference to it, so it is
    // destroyed after the subscription.
    std::vector<std::int64_t> seen;
    Subscription subscription =
        counts.listen([&](const std::optional<std::int64_t>& count) { seen.push_back(count.value_or(-1)); });
    // The starting count of 0 is awaited before the first write, and each later write waits for
    // its own count, so the three values can be matched to their causes.
    test::waitUntil([&] { return seen.size() == 1; });
    const auto row =
        CatchUpPacketEntity::fromMessagePacket(message(1, std::nullopt), QDateTime::currentDateTime());
    test::await(CatchUpPacketsRepository::insertList({row}));
    test::waitUntil([&] { return seen.size() == 2; });
    test::await(CatchUpPacketsRepository::insertList({row})); // skipped, still announced
    test::waitUntil([&] { return seen.size() == 3; });
    EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1, 1}));
}

// "Call-ID" wins over "callid" when both exist, and a Call-ID that is not a string throws instead
// of falling back.
TEST(CatchUpPacketConversion, IdentityAndTimeRules) {
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(CatchUpPacketEntity::fromMessagePacket(Json{{"callid", "only"}}, now).uniqueId, "only");
    EXPECT_EQ(CatchUpPacketEntity::fromMessagePacket(Json{{"Call-ID", "a"}, {"callid", "b"}}, now).uniqueId,
              "a");
    EXPECT_THROW(CatchUpPacketEntity::fromMessagePacket(Json{{"Call-ID", 5}}, now), JsonReadError);
    for (const Json& time : {Json("1714558830123"), Json("1714-558830 123")}) {
        EXPECT_EQ(CatchUpPacketEntity::messageIncTimestamp(Json{{"X-inctime", time}}), 1714558830123LL);
    }
    // A JSON number is not accepted as a time even though its digits would fit, and twenty nines
    // exceed the 64-bit limit of about 9.2 * 10^18. Both give no time instead of an error.
    for (const Json& time : {Json(""), Json(1714558830123LL), Json("99999999999999999999")}) {
        EXPECT_EQ(CatchUpPacketEntity::messageIncTimestamp(Json{{"X-inctime", time}}), std::nullopt);
    }
    EXPECT_EQ(CatchUpPacketEntity::fromNotifyPacket(Json{{"meta", "id: 42, x"}}, now).uniqueId, "42");
    // The comma ends the id, so "id: 42" without one cannot be read and throws.
    EXPECT_THROW(CatchUpPacketEntity::fromNotifyPacket(Json{{"meta", "id: 42"}}, now), JsonReadError);
}

} // namespace
} // namespace orvo
