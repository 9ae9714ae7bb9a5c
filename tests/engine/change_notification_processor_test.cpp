// The change-notification queue over the real user database: intake order,
// coalescing, runs of 50, failing handlers, stops, and the rule that only the
// server sends change notifications.
#include "database/repositories/sip_repository.h"
#include "engine/change_notifications/change_notification_processor.h"
#include "foundation/log/app_log.h"
#include "messaging/session/sip_sender.h"
#include "support/database_test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;

// The defaults describe a single notification sent by the server. A test passes "1002" as the
// sender to play a peer, and "bulk-cn" as the command when the data is an array of items.
SipJsonMessage envelope(const QString& subject, Json data, const QString& callId,
                        const QString& sender = QStringLiteral("notifier"),
                        const QString& command = QStringLiteral("change-notification")) {
    SipJsonMessage message;
    message.callId = callId;
    message.sender = BaseOrvoContact{sender, OrvoContactType::user};
    message.recipient = BaseOrvoContact{QStringLiteral("1001"), OrvoContactType::user};
    message.type = QStringLiteral("notification");
    message.command = command;
    message.subject = subject;
    message.data = std::move(data);
    return message;
}

Json bulkItem(const QString& subject, Json data, std::optional<qint64> incTime = std::nullopt) {
    // The subject and data sit inside "Message", while the time is added beside it at the top of
    // the item.
    Json item{{"Message", {{"Subject", subject.toStdString()}, {"Data", std::move(data)}}}};
    // Without a time the key is left out altogether, which the sign-in test needs for its items
    // that carry no time.
    if (incTime) {
        item["inc_time"] = *incTime;
    }
    return item;
}

class ChangeNotificationProcessorTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppUserEntity user;
        user.orvoId = 1001;
        user.email = QStringLiteral("alice@orvo.test");
        // The bulk intake compares an item's time with this sign-in time, so the test of that rule
        // repeats the same number.
        user.lastLoginTime = 1'700'000'000'000;
        // The callback captures the fixture, so the processor must be released while the fixture's
        // members still exist; TearDown does that.
        processor = std::make_shared<ChangeNotificationProcessor>(
            user, [this](CNEventPtr event) { events.push_back(std::move(event)); }, nullptr,
            [] { return QStringLiteral("device-a"); });
        // Every subject the tests use records its row instead of acting.
        for (const char* subject : {"user", "group", "presence", "device", "logout", "pl-request",
                                    "pellary-upload-status", "login_credentials", "multiparty"}) {
            // A subject missing from this list, such as "unknown-subject", keeps no handler, and
            // the failure test relies on that. A test can call this again for one subject to
            // replace its recorder.
            processor->setHandlerForTesting(QString::fromLatin1(subject),
                                            [this](const ChangeNotificationEntity& row) -> QCoro::Task<> {
                                                // Copies the row, because the stored one is deleted
                                                // once it has been handled and the checks come
                                                // later.
                                                handled.push_back(row);
                                                co_return;
                                            });
        }
        // The sink captures the fixture as well and is set outside it, so TearDown has to remove
        // it or a later log line would write into a destroyed list.
        AppLog::setRecordSinkForTesting([this](AppLogLevel, const QString& record) { log.append(record); });
    }

    void TearDown() override {
        AppLog::setRecordSinkForTesting({});
        // Released before the drain, so that work still waiting in the event loop finishes while
        // the database and the recording lists are there.
        processor.reset();
        test::drainEvents();
    }

    // Awaiting the intake says that the rows were taken in, not that the handlers have run. Tests
    // call this before they look at the handled rows or the stored count.
    void idle() { await(processor->waitUntilIdle()); }

    QStringList handledSubjects() const {
        QStringList subjects;
        for (const ChangeNotificationEntity& row : handled) {
            subjects.append(row.subject);
        }
        return subjects;
    }

    // Counts lines, not occurrences: a line that contains the text twice adds 1.
    qsizetype logCount(const QString& text) const {
        return std::count_if(log.begin(), log.end(),
                             [&](const QString& line) { return line.contains(text); });
    }

    // Reads the rows still waiting in the database. Since a row is removed after its turn, 0 means
    // the queue was worked off completely.
    qint64 storedRows() { return await(SipRepository::getChangeNotifications()).size(); }

    // Declared first so that it is built before the other members and destroyed after them. The id
    // matches the user set up above.
    test::ScratchDatabases databases{1001};
    std::shared_ptr<ChangeNotificationProcessor> processor;
    std::vector<CNEventPtr> events;
    std::vector<ChangeNotificationEntity> handled;
    QStringList log;
};

TEST_F(ChangeNotificationProcessorTest, BulkStoresEachSubjectAsOneBatchInOrderOfFirstAppearance) {
    // The order user 7, group 9, user 8 is chosen so that grouping changes it: both user rows run
    // first, then the group, because user appeared first.
    const Json items = Json::array({bulkItem("user", {{"orvo_id", 7}}), bulkItem("group", {{"orvo_id", 9}}),
                                    bulkItem("user", {{"orvo_id", 8}})});
    await(processor->onMessage(envelope(QStringLiteral("bulk"), items, QStringLiteral("b-1"),
                                        QStringLiteral("notifier"), QStringLiteral("bulk-cn"))));
    idle();
    EXPECT_EQ(handledSubjects(), (QStringList{"user", "user", "group"}));
    ASSERT_EQ(handled.size(), 3u);
    EXPECT_EQ(handled[0].orvoId, 7);
    EXPECT_EQ(handled[1].orvoId, 8);
    EXPECT_EQ(storedRows(), 0);
}

TEST_F(ChangeNotificationProcessorTest, BulkDropsBreakingSubjectsNotNewerThanTheSignIn) {
    // Equal to the fixture's last sign-in, which puts the first item exactly on the boundary: a
    // time of login is dropped and login + 1 is kept.
    const qint64 login = 1'700'000'000'000;
    const Json items = Json::array({
        bulkItem("logout", {{"orvo_id", 1001}}, login),              // not newer: skipped
        bulkItem("login_credentials", {{"orvo_id", 1001}}),          // no time: skipped
        bulkItem("user", {{"orvo_id", 5}}),                          // other subject, no time: kept
        bulkItem("logout", {{"orvo_id", 1001}, {"n", 2}}, login + 1) // newer: kept
    });
    await(processor->onMessage(envelope(QStringLiteral("bulk"), items, QStringLiteral("b-2"),
                                        QStringLiteral("notifier"), QStringLiteral("bulk-cn"))));
    idle();
    // Groups follow the first kept row of each subject.
    EXPECT_EQ(handledSubjects(), (QStringList{"user", "logout"}));
    // Both logout items have the same id, so the extra "n" is what proves that the fourth item
    // survived and not the first.
    EXPECT_EQ(handled[1].data.value("n", 0), 2);
    EXPECT_EQ(logCount(QStringLiteral("Skipping CN: ")), 2);
}

TEST_F(ChangeNotificationProcessorTest, CoalescingLeavesOneRowPerIdAndSubject) {
    // Stored in one list before any run: the newer "user" row for 7 replaces the older.
    const Json upload1{{"orvo_id", 1001}, {"payload", {{"upload_uuid", "u-1"}}}};
    // Same orvo id as the first upload, so nothing but the upload uuid can keep the two apart.
    const Json upload2{{"orvo_id", 1001}, {"payload", {{"upload_uuid", "u-2"}}}};
    // c-1 and c-3 share id 7 and subject, although one id is a number and the other a string, so
    // c-3 replaces c-1. c-2 has the same id but another subject and stays. c-6 replaces c-5
    // because both name u-2, while c-4 with u-1 is left alone.
    await(processor->onMessagesList({
        envelope(QStringLiteral("user"), {{"orvo_id", 7}, {"n", 1}}, QStringLiteral("c-1")),
        envelope(QStringLiteral("group"), {{"orvo_id", 7}}, QStringLiteral("c-2")),
        envelope(QStringLiteral("user"), {{"orvo_id", "7"}, {"n", 2}}, QStringLiteral("c-3")),
        envelope(QStringLiteral("pellary-upload-status"), upload1, QStringLiteral("c-4")),
        envelope(QStringLiteral("pellary-upload-status"), upload2, QStringLiteral("c-5")),
        envelope(QStringLiteral("pellary-upload-status"), upload2, QStringLiteral("c-6")),
        envelope(QStringLiteral("presence"), {{"orvo_id", "not a number"}}, QStringLiteral("c-7")),
        envelope(QStringLiteral("presence"), {{"orvo_id", "not a number"}}, QStringLiteral("c-8")),
    }));
    idle();
    QStringList callIds;
    for (const ChangeNotificationEntity& row : handled) {
        callIds.append(row.callId);
    }
    // The replacing row moves to the end of the order; absent ids never merge.
    EXPECT_EQ(callIds, (QStringList{"c-2", "c-3", "c-4", "c-6", "c-7", "c-8"}));
    // This is c-3, whose id arrived as the string "7" and was read as a number.
    EXPECT_EQ(handled[1].orvoId, 7);
    // For uploads the uuid from the payload becomes part of the row's identity, which is why c-4
    // was not replaced by the later upload.
    EXPECT_EQ(handled[2].uniquenessId, QStringLiteral("u-1"));
    // Text that is no number gives a row without an id instead of an error, and two such rows are
    // both kept.
    EXPECT_FALSE(handled[4].orvoId.has_value());
}

TEST_F(ChangeNotificationProcessorTest, OneHundredTwentyRowsRunAsFiftyFiftyTwentyThenAnEmptyRun) {
    std::vector<SipJsonMessage> list;
    for (int i = 0; i < 120; ++i) {
        // Each row gets its own id, from 10000 to 10119, because repeated ids would be coalesced
        // and the count would fall below 120.
        list.push_back(
            envelope(QStringLiteral("user"), {{"orvo_id", 10'000 + i}}, QStringLiteral("r-%1").arg(i)));
    }
    await(processor->onMessagesList(std::move(list)));
    idle();
    // An assert and not an expect, since the loop below indexes 120 entries and must not run on a
    // shorter list.
    ASSERT_EQ(handled.size(), 120u);
    for (int i = 0; i < 120; ++i) {
        EXPECT_EQ(handled[static_cast<std::size_t>(i)].orvoId, 10'000 + i);
    }
    QStringList runs;
    // Picks the run messages out of the log in the order they were written, so the sizes and their
    // sequence are checked together.
    for (const QString& line : log) {
        for (const char* text : {"Processing 50 queued CNs", "Processing 20 queued CNs",
                                 "No CNs left in the database to process. Completing queue"}) {
            if (line.contains(QLatin1String(text))) {
                runs.append(QString::fromLatin1(text));
            }
        }
    }
    // 120 rows split into 50, 50 and 20. The short run of 20 does not end the queue by itself; one
    // more load finds nothing and completes it.
    EXPECT_EQ(runs,
              (QStringList{"Processing 50 queued CNs", "Processing 50 queued CNs", "Processing 20 queued CNs",
                           "No CNs left in the database to process. Completing queue"}));
    EXPECT_EQ(storedRows(), 0);
}

TEST_F(ChangeNotificationProcessorTest, AFailingHandlerStillDeletesItsRowAndTheNextRowRuns) {
    processor->setHandlerForTesting(QStringLiteral("group"),
                                    [](const ChangeNotificationEntity&) -> QCoro::Task<> {
                                        throw StateError(QStringLiteral("handler failed"));
                                        // Not reached, but its presence makes the lambda a
                                        // coroutine. The error is then kept in the task and
                                        // appears when the task is awaited, instead of being
                                        // thrown by the call itself.
                                        co_return;
                                    });
    await(processor->onMessagesList(
        {envelope(QStringLiteral("group"), {{"orvo_id", 3}}, QStringLiteral("f-1")),
         envelope(QStringLiteral("user"), {{"orvo_id", 4}}, QStringLiteral("f-2")),
         envelope(QStringLiteral("unknown-subject"), {{"orvo_id", 5}}, QStringLiteral("f-3"))}));
    idle();
    // The group row failed and the unknown subject has no recorder, so the user row between them
    // is the one that gets recorded.
    EXPECT_EQ(handledSubjects(), (QStringList{"user"}));
    EXPECT_EQ(
        logCount(QStringLiteral("Error processing queued CN( callId: f-1, orvoId: 3, subject: group )")), 1);
    EXPECT_EQ(logCount(QStringLiteral("Unsupported CN subject \"unknown-subject\"")), 1);
    // The failed row and the unsupported row are deleted like the handled one, so neither can come
    // back in a later run or hold up the queue.
    EXPECT_EQ(storedRows(), 0);
}

TEST_F(ChangeNotificationProcessorTest, AStopLeavesTheRestStoredAndTheNextTriggerProcessesIt) {
    processor->setHandlerForTesting(QStringLiteral("user"),
                                    [this](const ChangeNotificationEntity& row) -> QCoro::Task<> {
                                        handled.push_back(row);
                                        // Stops from inside the second handler. The test matches
                                        // the size exactly, so after the restart the sizes 3 to 6
                                        // do not stop the queue again.
                                        if (handled.size() == 2) {
                                            processor->stopProcessingCNQueue();
                                        }
                                        co_return;
                                    });
    std::vector<SipJsonMessage> list;
    for (int i = 0; i < 6; ++i) {
        list.push_back(
            envelope(QStringLiteral("user"), {{"orvo_id", 100 + i}}, QStringLiteral("s-%1").arg(i)));
    }
    await(processor->onMessagesList(std::move(list)));
    idle();
    EXPECT_EQ(handled.size(), 2u);
    // Six stored less two handled leaves four: the row during which the stop came is still
    // finished and deleted.
    EXPECT_EQ(storedRows(), 4);
    // No new message is needed to resume; the trigger alone picks up the rows left in the
    // database.
    processor->processCNQueue();
    idle();
    EXPECT_EQ(handled.size(), 6u);
    EXPECT_EQ(storedRows(), 0);
}

// A pause and a resume in quick succession, both while the run is still loading its rows.
TEST_F(ChangeNotificationProcessorTest, ATriggerAfterAStopDuringTheLoadStillDrainsTheQueue) {
    QList<ChangeNotificationEntity> rows;
    for (int i = 0; i < 3; ++i) {
        rows.append(ChangeNotificationProcessor::parseChangeNotification(
            QStringLiteral("q-%1").arg(i), Json{{"orvo_id", 200 + i}}, QStringLiteral("user")));
    }
    // Written straight to the database, past the intake, so that no run has started yet and the
    // test decides when the triggers come.
    await(SipRepository::insertNotifications(rows));
    // The three calls follow each other with no await in between, so the first run has not handled
    // a row when it is stopped. The last trigger must not be lost just because that run has yet to
    // wind down.
    processor->processCNQueue();
    processor->stopProcessingCNQueue();
    processor->processCNQueue();
    idle();
    // Three and not six: the rows are handled once each even though processing was triggered
    // twice.
    EXPECT_EQ(handled.size(), 3u);
    EXPECT_EQ(storedRows(), 0);
}

TEST_F(ChangeNotificationProcessorTest, ARowStoredDuringARunIsPickedUpByTheNextRun) {
    processor->setHandlerForTesting(
        QStringLiteral("group"), [this](const ChangeNotificationEntity& row) -> QCoro::Task<> {
            handled.push_back(row);
            // Just the first row sends the extra message, and that message has the subject "user",
            // which goes to the plain recorder, so the handler does not set itself off again.
            // Awaiting the intake in here works because it does not wait for the current run to
            // end.
            if (row.callId == QLatin1String("g-0")) {
                // Arrives while the first row is being handled.
                co_await processor->onMessage(
                    envelope(QStringLiteral("user"), {{"orvo_id", 1}}, QStringLiteral("late")));
            }
        });
    await(processor->onMessagesList(
        {envelope(QStringLiteral("group"), {{"orvo_id", 10}}, QStringLiteral("g-0")),
         envelope(QStringLiteral("group"), {{"orvo_id", 11}}, QStringLiteral("g-1"))}));
    idle();
    QStringList callIds;
    for (const ChangeNotificationEntity& row : handled) {
        callIds.append(row.callId);
    }
    // The late row comes after g-1, as the current run first finishes the rows it has already
    // loaded.
    EXPECT_EQ(callIds, (QStringList{"g-0", "g-1", "late"}));
    EXPECT_EQ(logCount(QStringLiteral("CN processing queue needs update")), 1);
}

// Change notifications come only from the server: every subject from a peer is
// dropped with one line naming it and the sender, the same subject from the server acts.
TEST_F(ChangeNotificationProcessorTest, EverySubjectFromAPeerIsDropped) {
    for (const char* name : {"device", "logout", "pl-request", "pellary-upload-status", "login_credentials",
                             "user", "presence", "multiparty", "group"}) {
        SCOPED_TRACE(name);
        // Both lists are emptied for each subject, so the expected count of 1 belongs to this
        // subject alone.
        handled.clear();
        log.clear();
        const QString subject = QString::fromLatin1(name);
        await(processor->onMessage(
            envelope(subject, {{"orvo_id", 1001}}, QStringLiteral("x-1"), QStringLiteral("1002"))));
        idle();
        EXPECT_TRUE(handled.empty());
        // For the first subject the full text is "Dropping change notification device (x-1) from
        // 1002".
        EXPECT_EQ(logCount(QStringLiteral("Dropping change notification ") + subject +
                           QStringLiteral(" (x-1) from 1002")),
                  1);
        // The same subject and data with the default sender are handled, so the sender is what
        // made the difference above.
        await(processor->onMessage(envelope(subject, {{"orvo_id", 1001}}, QStringLiteral("x-2"))));
        idle();
        EXPECT_EQ(handledSubjects(), QStringList{subject});
    }
    // A bulk envelope from a peer stores none of its items, and says so once.
    handled.clear();
    log.clear();
    const Json items = Json::array({bulkItem("device", {{"device_uuid", "device-a"}}),
                                    bulkItem("user", {{"orvo_id", 5}}), bulkItem("user", {{"orvo_id", 6}})});
    await(processor->onMessage(envelope(QStringLiteral("bulk"), items, QStringLiteral("b-3"),
                                        QStringLiteral("1002"), QStringLiteral("bulk-cn"))));
    idle();
    EXPECT_TRUE(handled.empty());
    // Three items but two names: a subject that occurs twice in the envelope is listed once, in
    // order of first appearance.
    EXPECT_EQ(logCount(QStringLiteral("Dropping change notification device, user (b-3) from 1002")), 1);
    // The catch-up list takes the same rule.
    std::vector<SipJsonMessage> list;
    // Two peer messages come before one from the server, which shows that a dropped entry does not
    // end the handling of the list.
    list.push_back(envelope(QStringLiteral("logout"), {{"orvo_id", 1001}}, QStringLiteral("l-1"),
                            QStringLiteral("1002")));
    list.push_back(envelope(QStringLiteral("bulk"), items, QStringLiteral("l-2"), QStringLiteral("1002"),
                            QStringLiteral("bulk-cn")));
    list.push_back(envelope(QStringLiteral("presence"), {{"orvo_id", 7}}, QStringLiteral("l-3")));
    await(processor->onMessagesList(std::move(list)));
    idle();
    EXPECT_EQ(handledSubjects(), (QStringList{"presence"}));
}

// The one sender decision of a received packet: live, bulk and catch-up all use it.
TEST(SipSenderTest, TheServerIsOnlyTheServersOwnFrom) {
    // The headers are optional so that a missing header and an empty one stay different cases; one
    // row sends an empty X-sender.
    struct Case {
        const char* from;
        std::optional<const char*> redirect;
        std::optional<const char*> xSender;
        const char* id;
        bool isServer;
    };
    const Case cases[] = {
        {"notifier", std::nullopt, std::nullopt, "notifier", true},
        {"1002", std::nullopt, std::nullopt, "1002", false},
        // A redirected packet names its original sender.
        {"1002", "yes", "1003", "1003", false},
        {"notifier", "yes", "1003", "1003", false},
        // X-sender counts only with X-redirect, and never makes a peer the server.
        {"1002", std::nullopt, "notifier", "1002", false},
        {"1002", "yes", "notifier", "1002", false},
        {"1002", "yes", "", "1002", false},
        {"notifier", "yes", "notifier", "notifier", true},
    };
    for (const Case& c : cases) {
        SipHeaders headers;
        if (c.redirect) {
            headers.set(QStringLiteral("X-redirect"), QString::fromLatin1(*c.redirect));
        }
        if (c.xSender) {
            headers.set(QStringLiteral("X-sender"), QString::fromLatin1(*c.xSender));
        }
        const SipSender sender = sipSenderOf(QString::fromLatin1(c.from), headers);
        // A peer that names "notifier" as the original sender keeps its own id, so "1002" with
        // that header gives "1002" and false.
        EXPECT_EQ(sender, (SipSender{QString::fromLatin1(c.id), c.isServer}))
            << c.from << " " << c.redirect.value_or("-") << " " << c.xSender.value_or("-");
        // This check sees nothing but the id, so it must agree with the flag. That is why the
        // claimed name may not become the id of a peer's packet.
        EXPECT_EQ(isServerSender(BaseOrvoContact{sender.id, OrvoContactType::user}), c.isServer);
    }
}

TEST_F(ChangeNotificationProcessorTest, IntakeIgnoresOtherCommandsAndNotificationsWithoutData) {
    await(processor->onMessage(envelope(QStringLiteral("user"), {{"orvo_id", 1}}, QStringLiteral("i-1"),
                                        QStringLiteral("notifier"), QStringLiteral("im-acknowledgement"))));
    // A default-constructed Json is null, which is a different case from an empty object. The
    // message is logged and dropped without an error.
    await(processor->onMessage(envelope(QStringLiteral("user"), Json(), QStringLiteral("i-2"))));
    idle();
    EXPECT_TRUE(handled.empty());
    EXPECT_EQ(logCount(QStringLiteral(" since it is not a Change Notification")), 1);
    EXPECT_EQ(logCount(QStringLiteral("CN user-i-2 data is null. Cannot parse and process.")), 1);
    // A malformed orvo id fails the intake and stores nothing.
    EXPECT_THROW(await(processor->onMessage(
                     envelope(QStringLiteral("user"), {{"orvo_id", {{"x", 1}}}}, QStringLiteral("i-3")))),
                 JsonReadError);
    // An object as the id is an error, unlike the text "not a number" above, which gives a row
    // without an id. The error reaches the caller of the intake before a row has been written.
    EXPECT_EQ(storedRows(), 0);
}

TEST_F(ChangeNotificationProcessorTest, ProcessingLogsNamesIdsAndSubjectsButNoData) {
    await(processor->onMessage(envelope(
        QStringLiteral("presence"), {{"orvo_id", 42}, {"payload", {{"presence_message", "in theatre 3"}}}},
        QStringLiteral("l-1"))));
    idle();
    // The log line carries the subject, the orvo id and the call id, which is enough to follow one
    // notification through the queue.
    EXPECT_EQ(logCount(QStringLiteral("Processing CN: presence orvo id: 42 call id: l-1")), 1);
    // The sink has collected lines since SetUp, so this covers the intake as well as the
    // processing, not just the line checked above.
    EXPECT_EQ(logCount(QStringLiteral("in theatre 3")), 0);
}

} // namespace
} // namespace orvo
