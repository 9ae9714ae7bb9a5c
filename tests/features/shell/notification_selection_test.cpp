/*
 * Follows a pressed notification from its payload text to the conversation that opens. The first
 * tests call the decoder alone; the fixture then runs whole selections against scratch databases,
 * a hand-driven lock state, a real inactivity lockout and a callback that records what was opened.
 * A selection opens its conversation at once, is dropped, or waits until both locks allow it, and
 * a sign-out or a newer selection ends the waiting one. Waiting does not hold up the returned
 * task, so tests await the call first and then poll for the effect of an unlock.
 */
#include "features/shell/notification_selection.h"

#include "auth/security_settings_cubit.h"
#include "features/chat_list/chat_fixtures.h"
#include "features/shell/app_notifications_manager.h"
#include "foundation/async/broadcast.h"
#include "foundation/log/app_log.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

struct DecodeCase {
    const char* name;
    const char* payload;
    // An empty optional means that the decoder must report the value as absent, which differs from
    // an empty string.
    std::optional<QString> reminder;
    std::optional<QString> message;
    std::optional<QString> conversation;
};

class PayloadDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PayloadDecoding, ReadsObjectsAndJsonTextsAlike) {
    const DecodeCase& c = GetParam();
    const SelectedNotificationPayload decoded = NotificationSelection::decode(QString::fromUtf8(c.payload));
    EXPECT_EQ(decoded.reminderValue, c.reminder);
    EXPECT_EQ(decoded.messageUuid, c.message);
    EXPECT_EQ(decoded.conversationUuid, c.conversation);
}

// The message and conversation are found whether they lie under "payload" or at the top level, and
// whether "payload" or "xheaders" is an object or JSON text holding one. A numeric reminder_value
// comes out as text, 600 as "600", while the X-priority header in the "Reminder" row leaves the
// reminder value absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadDecoding,
    ::testing::Values(
        DecodeCase{
            "MessageToast",
            R"({"notification_id":185877491,"payload":{"call_id":"m1","xheaders":{"X-conversation-uuid":"c1"}}})",
            std::nullopt, QStringLiteral("m1"), QStringLiteral("c1")},
        DecodeCase{"PayloadAsJsonText",
                   R"({"payload":"{\"call_id\":\"m1\",\"xheaders\":{\"X-conversation-uuid\":\"c1\"}}"})",
                   std::nullopt, QStringLiteral("m1"), QStringLiteral("c1")},
        DecodeCase{"XheadersAsJsonText", R"({"call_id":"m2","xheaders":"{\"X-conversation-uuid\":\"c2\"}"})",
                   std::nullopt, QStringLiteral("m2"), QStringLiteral("c2")},
        DecodeCase{"Reminder",
                   R"({"xheaders":{"X-conversation-uuid":"c1","X-priority":"urgent"},"call_id":"m3"})",
                   std::nullopt, QStringLiteral("m3"), QStringLiteral("c1")},
        DecodeCase{"VisitPath", R"({"notification_id":796103011,"reminder_value":600})",
                   QStringLiteral("600"), std::nullopt, std::nullopt}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

TEST(PayloadDecodingErrors, TextsThatAreNoObjectsFail) {
    // In turn: an array at the top, text that is not JSON, a payload text that parses but to an
    // array, and xheaders that is a number. Valid JSON is thus not enough; each level must be an
    // object.
    for (const char* bad : {"[1,2]", "not json", R"({"payload":"[1]"})", R"({"call_id":"m","xheaders":5})"}) {
        EXPECT_THROW(NotificationSelection::decode(QString::fromUtf8(bad)), std::exception) << bad;
    }
    EXPECT_THROW(NotificationSelection::decode(QString(70000, QLatin1Char(' '))), std::exception)
        << "too long";
}

class NotificationSelectionTestLock : public LockStateSource {
public:
    LockStatus current() const override { return m_status; }
    Subscription listen(std::function<void(LockStatus)> listener) override {
        return m_stream.listen(std::move(listener));
    }
    // Does nothing, so the status changes through set() alone and a test decides the moment.
    void considerLockState() override {}
    // The status is stored before the event goes out, so a listener that asks current() sees the
    // new value. Setting the same status again still sends an event, which the inactivity test
    // relies on.
    void set(LockStatus status) {
        m_status = status;
        m_stream.add(status);
    }

private:
    LockStatus m_status = LockStatus::unlocked;
    Broadcast<LockStatus> m_stream;
};

constexpr const char* kPayload =
    R"({"notification_id":185877491,"payload":{"call_id":"c1-m0","xheaders":{"X-conversation-uuid":"c1"}}})";

class SelectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppNotificationsManager::resetForTesting();
        test::storeConversation(QStringLiteral("c1"), 2001, test::recent(0));
        test::storeConversation(QStringLiteral("c2"), 2002, test::recent(1));
        // A stopped lockout would keep selections waiting even when unlocked, so the tests start
        // from a running one and the ASSERT confirms it.
        lockout.activate(true);
        ASSERT_EQ(lockout.state().status, InAppLockoutStatus::running);
    }
    QString payloadFor(const QString& conversation) {
        // Replaces both places where "c1" stands, the message id and the conversation: for "c2"
        // the payload names c2-m0 in c2.
        return QString::fromLatin1(kPayload).replace(QStringLiteral("c1"), conversation);
    }

    // Order matters here: selection is built from lock, lockout and lambdas over user and opened,
    // so it is declared last and destroyed first, while the databases outlast everything that may
    // read them.
    test::ScratchDatabases databases{1001};
    NotificationSelectionTestLock lock;
    SecuritySettingsCubit security;
    InAppLockoutCubit lockout{security};
    // Read through a lambda at the time of use, so a test can end the session by resetting it
    // after selection was built.
    std::optional<std::int64_t> user = 1001;
    std::vector<std::pair<QString, QString>> opened;
    NotificationSelection selection{NotificationSelection::Dependencies{
        [this] { return user; }, lock, lockout,
        [this](ConversationEntity conversation, ChatMessageEntity message) -> QCoro::Task<> {
            opened.emplace_back(conversation.uuid, message.uuid);
            co_return;
        }}};
};

TEST_F(SelectionTest, OpensAtOnceWhenUnlocked) {
    test::await(selection.handleNotificationSelected(QString::fromLatin1(kPayload)));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], (std::pair{QStringLiteral("c1"), QStringLiteral("c1-m0")}));
}

// Five ways to open nothing: a reminder, an empty payload, no conversation uuid, a conversation
// that is not stored, and no session user. The user is reset last, since without one the earlier
// cases would prove nothing about their payloads. isWaiting() being false shows that they are
// dropped and not kept for a later unlock.
TEST_F(SelectionTest, AReminderOrAnEmptyPayloadOrNoSessionUserOpensNothing) {
    test::await(selection.handleNotificationSelected(
        QStringLiteral(R"({"notification_id":796103011,"reminder_value":600})")));
    test::await(selection.handleNotificationSelected(QString()));
    test::await(selection.handleNotificationSelected(QStringLiteral(R"({"call_id":"c1-m0"})")));
    test::await(selection.handleNotificationSelected(payloadFor(QStringLiteral("missing"))));
    user.reset();
    test::await(selection.handleNotificationSelected(QString::fromLatin1(kPayload)));
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(selection.isWaiting());
}

TEST_F(SelectionTest, UnderThePinLockItWaitsAndUnlockingOpens) {
    lock.set(LockStatus::lockedWithPin);
    // The task completes although nothing opened; the unlock event below starts the opening, which
    // is why the result is polled for and not awaited.
    test::await(selection.handleNotificationSelected(QString::fromLatin1(kPayload)));
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(selection.isWaiting());
    lock.set(LockStatus::unlocked);
    ASSERT_TRUE(test::waitUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened[0].first, QStringLiteral("c1"));
    EXPECT_FALSE(selection.isWaiting());
}

TEST_F(SelectionTest, WithTheInactivityLockStoppedItWaitsThoughUnlocked) {
    lockout.deactivate();
    ASSERT_TRUE(isLockedOrStopped(lockout.state().status));
    test::await(selection.handleNotificationSelected(QString::fromLatin1(kPayload)));
    // The status was unlocked already; this sends the event once more to show that it does not
    // release the selection while the lockout is stopped.
    lock.set(LockStatus::unlocked);
    test::drainEvents();
    EXPECT_TRUE(opened.empty()) << "the inactivity lock still stands";
    lockout.activate(true);
    ASSERT_TRUE(test::waitUntil([&] { return !opened.empty(); }));
}

// A sign-out ends the selection's work also while it reads the conversation and the message:
// the signed-out user's conversation never opens after it, at once or after an unlock.
TEST_F(SelectionTest, ASignOutWhileTheSelectionReadsOpensNothing) {
    // A QCoro task starts running when it is called, not when it is awaited, so the selection is
    // already at work when the next line cancels it.
    QCoro::Task<> atOnce = selection.handleNotificationSelected(QString::fromLatin1(kPayload));
    selection.cancelSelectedPushProcessingSubscriptions();
    test::await(std::move(atOnce));
    EXPECT_TRUE(opened.empty()) << "opened at once";

    lock.set(LockStatus::lockedWithPin);
    test::await(selection.handleNotificationSelected(QString::fromLatin1(kPayload)));
    ASSERT_TRUE(selection.isWaiting());
    // The sign-out comes in the turn of the unlock, after the selection's retry began its reads.
    bool signedOutWhileReading = false;
    Subscription signOut = lock.listen([&](LockStatus status) {
        if (status == LockStatus::unlocked) {
            // Noted before the cancel, because the wait below needs it to be true: an unlock that
            // reached this listener before the retry had begun would fail the test instead of
            // letting it pass without the overlap.
            signedOutWhileReading = selection.isRetrying();
            selection.cancelSelectedPushProcessingSubscriptions();
        }
    });
    lock.set(LockStatus::unlocked);
    ASSERT_TRUE(test::waitUntil([&] { return signedOutWhileReading && !selection.isRetrying(); }));
    // Gives an opening that was still queued the chance to run, so the emptiness checked next is
    // not just early.
    test::drainEvents();
    EXPECT_TRUE(opened.empty()) << "opened after the unlock";
}

// What the log says names the payload, and tells a payload with nothing in it from one that
// lacks the message or its conversation.
TEST_F(SelectionTest, TheLogNamesThePayloadAndWhyNothingOpened) {
    struct Case {
        const char* payload;
        const char* said;
    };
    // An object without entries counts as empty, also when it is nested under "payload", but a
    // lone notification_id makes the payload non-empty and leads to the other message. A payload
    // of the wrong type ends in the error record, which repeats the text.
    const Case cases[] = {
        {"", "Ignore selected notification since payload is empty"},
        {"{}", "Ignore selected notification since payload is empty"},
        {R"({"payload":{}})", "Ignore selected notification since payload is empty"},
        {R"({"notification_id":185877491})",
         "Ignore selected notification since it has no messageUuid or conversationUuid"},
        {R"({"payload":{"call_id":"c1-m0"}})",
         "Ignore selected notification since it has no messageUuid or conversationUuid"},
        {R"({"payload":[1]})", "Error on notification selected payload: {\"payload\":[1]}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        QStringList records;
        // The sink refers to this round's local list, so it is removed again before the list goes
        // out of scope.
        AppLog::setRecordSinkForTesting([&](AppLogLevel, const QString& record) { records << record; });
        test::await(selection.handleNotificationSelected(QString::fromUtf8(c.payload)));
        AppLog::setRecordSinkForTesting({});
        const QString all = records.join(QLatin1Char('\n'));
        EXPECT_TRUE(
            all.contains(QStringLiteral("Notification pressed by user: ") + QString::fromUtf8(c.payload)))
            << all.toStdString();
        EXPECT_TRUE(all.contains(QString::fromUtf8(c.said))) << all.toStdString();
        // The two counts must add up to one: each payload gets a single outcome, either a reason
        // for ignoring it or an error, and not both.
        EXPECT_EQ(all.count(QStringLiteral("Ignore selected notification")) +
                      all.count(QStringLiteral("Error on notification selected payload")),
                  1)
            << all.toStdString();
    }
    EXPECT_TRUE(opened.empty());
}

TEST_F(SelectionTest, ASecondSelectionReplacesTheWaitingOne) {
    lock.set(LockStatus::lockedWithPin);
    test::await(selection.handleNotificationSelected(QString::fromLatin1(kPayload)));
    test::await(selection.handleNotificationSelected(payloadFor(QStringLiteral("c2"))));
    lock.set(LockStatus::unlocked);
    ASSERT_TRUE(test::waitUntil([&] { return !opened.empty(); }));
    // Without this pass over the event loop, a late opening of the first selection would go
    // unnoticed by the size check.
    test::drainEvents();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].first, QStringLiteral("c2"));
}

} // namespace
} // namespace orvo
