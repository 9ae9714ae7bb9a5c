#include "features/shell/app_notifications_manager.h"

#include "database/repositories/chat_repository.h"
#include "database/service/database_service.h"
#include "domain/sounds/sound_manager.h"
#include "features/chat_list/chat_fixtures.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/desktop_notifier.h"
#include "foundation/platform/desktop_utils.h"
#include "foundation/platform/notification_daemon_mock.h"
#include "foundation/platform/short_sound_player.h"
#include "foundation/time/clock.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using testing::NotificationDaemonMock;

class RecordingPlayer : public ShortSoundPlayer {
public:
    explicit RecordingPlayer(std::vector<std::pair<QString, double>>& plays)
        : m_plays(plays) {}
    void stop() override {}
    void setAudioContext(bool) override {}
    void play(const QString& path, double volume) override { m_plays.emplace_back(path, volume); }

private:
    std::vector<std::pair<QString, double>>& m_plays;
};

TEST(AppNotificationType, IdsAreTheThirtyBitHashesOfTheirTexts) {
    EXPECT_EQ(AppNotificationType::idOf("unread"), AppNotificationType::unreadMessagesId);
    EXPECT_EQ(AppNotificationType::idOf("visit_reminder"), AppNotificationType::visitPathReminderId);
    EXPECT_EQ(AppNotificationType::idOf("chat_message"), AppNotificationType::chatMessageId);
    EXPECT_EQ(AppNotificationType::unreadMessagesId, 432190746);
    EXPECT_EQ(AppNotificationType::visitPathReminderId, 796103011);
    EXPECT_EQ(AppNotificationType::chatMessageId, 185877491);
}

SoundPreference withRemind(SoundPreferenceKey key, const QString& sound, SoundPreferenceVolumeLevel volume,
                           int remind) {
    SoundPreference preference = SoundPreference::initial(key);
    preference.soundName = sound;
    preference.volume = volume;
    preference.remind = remind;
    return preference;
}

SoundPreferencesEntity remindingPreferences() {
    SoundPreferencesEntity preferences = SoundPreferencesEntity::initial();
    preferences.incomingMessageNormal = withRemind(SoundPreferenceKey::incomingMessagesNormal, "normal_tone",
                                                   SoundPreferenceVolumeLevel::low, 5);
    preferences.incomingMessageUrgent = withRemind(SoundPreferenceKey::incomingMessagesUrgent, "urgent_tone",
                                                   SoundPreferenceVolumeLevel::high, 1);
    preferences.incomingMessageAsap = withRemind(SoundPreferenceKey::incomingMessagesAsap, "asap_tone",
                                                 SoundPreferenceVolumeLevel::medium, 3);
    preferences.incomingMessageFyi = withRemind(SoundPreferenceKey::incomingMessagesFyi, "fyi_tone",
                                                SoundPreferenceVolumeLevel::medium, 0);
    return preferences;
}

constexpr std::int64_t kUser = 1001;

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppNotificationsManager::resetForTesting();
        AppLog::setRecordSinkForTesting([this](AppLogLevel, const QString& record) { logs << record; });
        AppNotificationsManager::updateNotificationSoundPreferences(kUser, remindingPreferences());
        // The preferences' own reminder update finds nothing unread and cancels: it must end
        // before a test sets its reminder, or it cancels that one under a loaded machine.
        ASSERT_TRUE(test::waitUntil(
            [&] { return !logs.filter(QStringLiteral("No unread messages found")).isEmpty(); }));
        logs.clear();
        SoundManager::setPlayer(std::make_unique<RecordingPlayer>(plays));
    }
    void TearDown() override {
        AppLog::setRecordSinkForTesting({});
        AppNotificationsManager::resetForTesting();
        SoundManager::setPlayer(nullptr);
    }

    // An unread message from the contact of conversation `conversation`.
    void storeUnread(const QString& uuid, const QString& conversation, ChatMessagePriority priority,
                     int step) {
        ChatMessageEntity message =
            test::chatMessage(uuid, conversation, contactOf(conversation), test::recent(step));
        message.priority = priority;
        test::await(ChatRepository::insertChatMessage(message));
    }
    std::int64_t contactOf(const QString& conversation) { return 2000 + conversation.back().digitValue(); }
    void storeConversation(const QString& uuid, bool muted = false) {
        test::storeConversation(uuid, contactOf(uuid), test::recent(0));
        if (muted) {
            test::await(ChatRepository::updateConversation(
                uuid, [](const ConversationEntity& c) { return c.copyWith({.isMuted = true}); }));
        }
    }

    test::ScratchDatabases databases{kUser};
    std::vector<std::pair<QString, double>> plays;
    QStringList logs;
};

struct UnreadCase {
    const char* name;
    std::vector<std::tuple<const char*, const char*, ChatMessagePriority>> unread; // uuid, conversation
    bool showOnlyUrgent = false;
    // Expected: the reminded message, the body and the period in seconds; none: no reminder.
    std::optional<std::tuple<const char*, const char*, int>> reminder;
};

class UnreadReminderTest : public ManagerTest, public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(UnreadReminderTest, ChoosesTheMessageToRemindOf) {
    const UnreadCase& c = GetParam();
    storeConversation(QStringLiteral("c1"));
    storeConversation(QStringLiteral("c2"), /*muted=*/true);
    int step = 10;
    for (const auto& [uuid, conversation, priority] : c.unread) {
        storeUnread(QString::fromLatin1(uuid), QString::fromLatin1(conversation), priority, step++);
    }
    // A running reminder is replaced or cancelled by the update.
    NotificationsReminder::setNotificationReminder(
        LocalNotificationData{.taskId = 1, .duration = 7, .title = QStringLiteral("old")}.toMap());
    EXPECT_TRUE(test::await(AppNotificationsManager::updateUnreadMessagesReminder(kUser, c.showOnlyUrgent)));
    if (!c.reminder) {
        EXPECT_FALSE(NotificationsReminder::isRunning());
        EXPECT_FALSE(NotificationsReminder::data().has_value());
        return;
    }
    const auto& [callId, body, period] = *c.reminder;
    ASSERT_TRUE(NotificationsReminder::isRunning());
    const LocalNotificationData data = *NotificationsReminder::data();
    EXPECT_EQ(data.taskId, AppNotificationType::unreadMessagesId);
    EXPECT_EQ(data.title, QStringLiteral("Unread messages reminder"));
    EXPECT_EQ(data.body, QString::fromLatin1(body));
    EXPECT_EQ(NotificationsReminder::period(), std::chrono::seconds(period));
    const Json payload = Json::parse(data.payload.value_or(QString()).toStdString());
    EXPECT_EQ(payload.dump(), Json::parse(R"({"xheaders":{"X-conversation-uuid":"c1","X-priority":")" +
                                          std::string(period == 60 ? "urgent" : "normal") +
                                          R"("},"call_id":")" + callId + R"("})")
                                  .dump());
    for (const QString& record : logs) {
        EXPECT_FALSE(record.contains(QStringLiteral("You have"))) << record.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadReminderTest,
    ::testing::Values(
        UnreadCase{"NormalAndUrgent",
                   {{"n1", "c1", ChatMessagePriority::urgent}, {"n2", "c1", ChatMessagePriority::normal}},
                   false,
                   std::tuple{"n1", "You have 2 unread messages", 60}},
        UnreadCase{"OnlyMuted", {{"m1", "c2", ChatMessagePriority::urgent}}, false, std::nullopt},
        UnreadCase{"MutedCountedInTheBody",
                   {{"m1", "c2", ChatMessagePriority::urgent}, {"n1", "c1", ChatMessagePriority::normal}},
                   false,
                   std::tuple{"n1", "You have 2 unread messages", 300}},
        UnreadCase{"OnlyUnknownPriority", {{"u1", "c1", ChatMessagePriority::unknown}}, false, std::nullopt},
        UnreadCase{"PriorityWithoutReminder",
                   {{"f1", "c1", ChatMessagePriority::forYouInformation}},
                   false,
                   std::nullopt},
        UnreadCase{"TwoUrgentTheLater",
                   {{"u1", "c1", ChatMessagePriority::urgent}, {"u2", "c1", ChatMessagePriority::urgent}},
                   false,
                   std::tuple{"u2", "You have 2 unread messages", 60}},
        UnreadCase{
            "OnlyUrgentWithNormalOnly", {{"n1", "c1", ChatMessagePriority::normal}}, true, std::nullopt},
        UnreadCase{"One",
                   {{"n1", "c1", ChatMessagePriority::normal}},
                   false,
                   std::tuple{"n1", "You have 1 unread message", 300}},
        UnreadCase{"NoneUnread", {}, false, std::nullopt}),
    [](const ::testing::TestParamInfo<UnreadCase>& info) { return std::string(info.param.name); });

TEST_F(ManagerTest, AnUpdateWithoutReceiverOrDatabaseFailsAndKeepsTheRunningReminder) {
    NotificationsReminder::setNotificationReminder(
        LocalNotificationData{.taskId = 1, .duration = 7, .title = QStringLiteral("old")}.toMap());
    EXPECT_FALSE(test::await(AppNotificationsManager::updateUnreadMessagesReminder(std::nullopt)));
    EXPECT_TRUE(
        logs.filter(QStringLiteral("Cannot update reminder because receiverOrvoId is null.")).size() == 1);
    test::await(DatabaseService::closeUserDatabase());
    EXPECT_FALSE(test::await(AppNotificationsManager::updateUnreadMessagesReminder(kUser)));
    EXPECT_EQ(logs.filter(QStringLiteral("Cannot update reminder because database is not ready.")).size(), 1);
    EXPECT_TRUE(NotificationsReminder::isRunning());
}

TEST_F(ManagerTest, OfOverlappingUpdatesTheOneStartedLastWins) {
    storeConversation(QStringLiteral("c1"));
    storeUnread(QStringLiteral("n1"), QStringLiteral("c1"), ChatMessagePriority::normal, 1);
    // The first would set a normal reminder; the second, started later, cancels it.
    QCoro::Task<bool> first = AppNotificationsManager::updateUnreadMessagesReminder(kUser, false);
    QCoro::Task<bool> second = AppNotificationsManager::updateUnreadMessagesReminder(kUser, true);
    EXPECT_TRUE(test::await(std::move(second)));
    EXPECT_TRUE(test::await(std::move(first)));
    EXPECT_FALSE(NotificationsReminder::isRunning());
}

TEST_F(ManagerTest, ACancelWhileAnUpdateReadsTheDatabaseOutlivesThatUpdate) {
    // The sign-out cancels while an update of the signed-in user is still reading: that
    // update must not start a reminder that then ticks on the sign-in screen.
    storeConversation(QStringLiteral("c1"));
    storeUnread(QStringLiteral("n1"), QStringLiteral("c1"), ChatMessagePriority::normal, 1);
    QCoro::Task<bool> reading = AppNotificationsManager::updateUnreadMessagesReminder(kUser);
    AppNotificationsManager::cancelUnreadMessagesReminder();
    EXPECT_TRUE(test::await(std::move(reading)));
    EXPECT_FALSE(NotificationsReminder::isRunning());
    // A later update starts it again.
    EXPECT_TRUE(test::await(AppNotificationsManager::updateUnreadMessagesReminder(kUser)));
    EXPECT_TRUE(NotificationsReminder::isRunning());
}

// The sign-out resets the sound settings, whose change asks for an update while the user's
// database is still closing: no update from then until the next sign-in starts a reminder that
// would tick over the sign-in screen.
TEST_F(ManagerTest, AnUpdateAfterTheSignOutStartsNoReminderUntilTheNextSignIn) {
    storeConversation(QStringLiteral("c1"));
    storeUnread(QStringLiteral("n1"), QStringLiteral("c1"), ChatMessagePriority::normal, 1);
    test::await(AppNotificationsManager::handleUserLogin(kUser));
    ASSERT_TRUE(NotificationsReminder::isRunning());
    AppNotificationsManager::clearAll();
    AppNotificationsManager::cancelUnreadMessagesReminder();
    EXPECT_FALSE(test::await(AppNotificationsManager::updateUnreadMessagesReminder(kUser)));
    EXPECT_FALSE(NotificationsReminder::isRunning()) << "a reminder after the sign-out";
    EXPECT_EQ(logs.filter(QStringLiteral("Cannot update reminder because database is not ready.")).size(), 1);
    test::await(AppNotificationsManager::handleUserLogin(kUser));
    EXPECT_TRUE(NotificationsReminder::isRunning()) << "the next sign-in reminds again";
}

TEST_F(ManagerTest, TheReminderTicksOnlyWhileTheWindowIsUnfocusedThenPlaysItsSound) {
    NotificationDaemonMock daemon;
    ASSERT_TRUE(daemon.ready());
    DesktopNotifier notifier(daemon.connection());
    bool focused = true;
    AppNotificationsManager::setUp(&notifier, [&] { return focused; });
    FakeClock clock;
    storeConversation(QStringLiteral("c1"));
    storeUnread(QStringLiteral("u1"), QStringLiteral("c1"), ChatMessagePriority::urgent, 1);
    ASSERT_TRUE(test::await(AppNotificationsManager::updateUnreadMessagesReminder(kUser)));
    clock.advance(std::chrono::seconds(60));
    test::drainEvents();
    EXPECT_TRUE(daemon.notifyCalls().empty()) << "focused: the period passes silently";
    EXPECT_TRUE(plays.empty());
    focused = false;
    clock.advance(std::chrono::seconds(59));
    EXPECT_TRUE(daemon.notifyCalls().empty());
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(daemon.waitForCalls(1));
    const auto calls = daemon.notifyCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, QStringLiteral("Unread messages reminder"));
    EXPECT_EQ(calls[0].body, QStringLiteral("You have 1 unread message"));
    ASSERT_TRUE(test::waitUntil([&] { return !plays.empty(); }));
    EXPECT_EQ(plays.front().first, SoundManager::assetPath(QStringLiteral("urgent_tone")));
    EXPECT_DOUBLE_EQ(plays.front().second, 1.0);
    AppNotificationsManager::cancelUnreadMessagesReminder();
    clock.advance(std::chrono::seconds(120));
    test::drainEvents();
    EXPECT_EQ(daemon.notifyCalls().size(), 1u);
}

QString identify(const QString& file) {
    QProcess process;
    process.start(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %wx%h"), file});
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

TEST_F(ManagerTest, TheBadgeIsAThirtyTwoPixelIconWithARedDiscAndItsFileGoes) {
    std::vector<std::optional<QString>> shown;
    QString identified;
    QRgb centre = 0;
    QString file;
    AppNotificationsManager::setBadgeSink([&](const std::optional<QString>& icon) {
        shown.push_back(icon);
        if (icon) {
            file = *icon;
            identified = identify(*icon);
            centre = QImage(*icon).pixel(16, 16);
        }
    });
    AppNotificationsManager::setAppBadge(3);
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_TRUE(shown[0].has_value());
    EXPECT_EQ(identified, QStringLiteral("ICO 32x32"));
    // The disc's centre is red, or the count's white where the digit crosses it.
    EXPECT_TRUE((qRed(centre) > 180 && qGreen(centre) < 100 && qBlue(centre) < 100) ||
                (qRed(centre) > 200 && qGreen(centre) > 200))
        << std::hex << centre;
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(file).absolutePath())) << "its folder goes too";
    EXPECT_EQ(DesktopUtils::badgeText(100), QStringLiteral("99+"));
    AppNotificationsManager::setAppBadge(100);
    EXPECT_EQ(identified, QStringLiteral("ICO 32x32"));
    AppNotificationsManager::setAppBadge(0);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_FALSE(shown[2].has_value()) << "0 removes the overlay";
    AppNotificationsManager::setQuitting(true);
    AppNotificationsManager::setAppBadge(5);
    AppNotificationsManager::setAppBadge(0);
    EXPECT_EQ(shown.size(), 3u) << "nothing after the user chose to quit";
}

// The clock-out reminder reaches the sink the composition set; a failing or missing sink
// is logged and never reaches the caller.
TEST_F(ManagerTest, TheVisitPathReminderGoesToItsSinkAndFailuresStayInTheLog) {
    LocalNotificationData data;
    data.taskId = AppNotificationType::visitPathReminderId;
    data.title = QStringLiteral("cta.visit_path.clock_out_reminder");
    data.duration = 600;

    EXPECT_NO_THROW(AppNotificationsManager::updateVisitPathReminder(data));
    EXPECT_NO_THROW(AppNotificationsManager::cancelVisitPathReminder());
    EXPECT_EQ(logs.filter(QStringLiteral("Failed to create Visit Path reminder")).size(), 1) << "no sink yet";
    EXPECT_EQ(logs.filter(QStringLiteral("Exception in cancel visit reminder")).size(), 1);

    std::vector<LocalNotificationData> updates;
    int cancels = 0;
    AppNotificationsManager::setVisitPathReminderSink(
        {[&](const LocalNotificationData& given) { updates.push_back(given); }, [&] { ++cancels; }});
    AppNotificationsManager::updateVisitPathReminder(data);
    AppNotificationsManager::cancelVisitPathReminder();
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0], data);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(logs.filter(QStringLiteral("Create or update Visit Path reminder")).size(), 2);
    EXPECT_EQ(logs.filter(QStringLiteral("Visit Path reminder created")).size(), 1);
    EXPECT_EQ(logs.filter(QStringLiteral("Canceling visit reminder")).size(), 2);

    AppNotificationsManager::setVisitPathReminderSink(
        {[](const LocalNotificationData&) { throw StateError(QStringLiteral("refused")); },
         [] { throw StateError(QStringLiteral("refused")); }});
    EXPECT_NO_THROW(AppNotificationsManager::updateVisitPathReminder(data));
    EXPECT_NO_THROW(AppNotificationsManager::cancelVisitPathReminder());
    EXPECT_EQ(logs.filter(QStringLiteral("Failed to create Visit Path reminder")).size(), 2);
    EXPECT_EQ(logs.filter(QStringLiteral("Exception in cancel visit reminder")).size(), 2);
    EXPECT_EQ(logs.filter(QStringLiteral("Visit Path reminder created")).size(), 1);
}

TEST_F(ManagerTest, PermissionsAreGrantedSoNoRequestIsAvailable) {
    EXPECT_TRUE(AppNotificationsManager::isPermissionGranted());
    EXPECT_FALSE(test::await(AppNotificationsManager::isRequestAvailable()));
    EXPECT_TRUE(test::await(AppNotificationsManager::requestPermissions()));
    EXPECT_FALSE(AppNotificationsManager::pnToken().has_value());
}

TEST_F(ManagerTest, PushedMessagesAreProcessedOnceAtATimeAndTheLoginRestartsTheReminder) {
    test::await(AppNotificationsManager::ensurePushNotificationsProcessed(kUser));
    EXPECT_EQ(logs.filter(QStringLiteral("Push Notifications processed!")).size(), 1);
    storeConversation(QStringLiteral("c1"));
    storeUnread(QStringLiteral("n1"), QStringLiteral("c1"), ChatMessagePriority::normal, 1);
    test::await(AppNotificationsManager::handleUserLogin(kUser));
    EXPECT_EQ(logs.filter(QStringLiteral("Push Notification processing not started yet")).size(), 2);
    EXPECT_TRUE(NotificationsReminder::isRunning());
    test::await(AppNotificationsManager::presenceStatusChange(PresenceStatus::dnd, kUser));
    EXPECT_FALSE(NotificationsReminder::isRunning()) << "do not disturb reminds of urgent messages only";
}

TEST_F(ManagerTest, AShownToastLogsNeitherItsTitleNorItsBody) {
    NotificationDaemonMock daemon;
    ASSERT_TRUE(daemon.ready());
    DesktopNotifier notifier(daemon.connection());
    AppNotificationsManager::setUp(&notifier, [] { return false; });
    LocalNotificationData data;
    data.taskId = AppNotificationType::chatMessageId;
    data.title = QStringLiteral("Secret Sender");
    data.body = QStringLiteral("secret clinical text");
    data.payload = QStringLiteral(R"({"call_id":"m1"})");
    AppNotificationsManager::showNotification(data);
    ASSERT_TRUE(daemon.waitForCalls(1));
    EXPECT_EQ(daemon.notifyCalls()[0].body, QStringLiteral("secret clinical text"));
    ASSERT_FALSE(logs.filter(QStringLiteral("Show Local Notification")).isEmpty());
    for (const QString& record : logs) {
        EXPECT_FALSE(record.contains(QStringLiteral("Secret")) || record.contains(QStringLiteral("secret")) ||
                     record.contains(QStringLiteral("call_id")))
            << record.toStdString();
    }
}

} // namespace
} // namespace orvo
