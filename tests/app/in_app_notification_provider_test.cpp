/*
 * Feeds chat messages to the notification cubit and checks whether the provider answers with
 * nothing, a sound, a sound plus a call for attention, or those two and a desktop toast. The
 * fixture joins the provider to a recording sound player, an attention counter and a notifier that
 * talks to a mock daemon. A test puts focus, lock, settings or blockers in place, announces
 * through informWithNotification, and must call settle before it reads plays, attention or the
 * daemon's calls, because the decision is made on the event loop. Logs are captured as well, to
 * show what was skipped and that message content stays out of them.
 */
#include "app/in_app_notification_provider.h"

#include "auth/in_app_lockout_cubit.h"
#include "auth/security_settings_cubit.h"
#include "domain/sounds/sound_manager.h"
#include "features/chat_list/chats_provider.h"
#include "features/shell/app_notifications_manager.h"
#include "features/startup/settings_sound_cubit.h"
#include "features/startup/user_settings_cubit.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/desktop_notifier.h"
#include "foundation/platform/notification_daemon_mock.h"
#include "foundation/platform/short_sound_player.h"
#include "foundation/platform/window_focus_service.h"
#include "support/test_support.h"
#include "ui/widgets/interaction.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using testing::NotificationDaemonMock;

struct Play {
    QString path;
    bool evenSilent = false;
};

// Writes into the fixture's vector by reference, because the player itself is handed over to
// SoundManager and the test keeps no pointer to it. TearDown replaces the player while that vector
// still exists.
class RecordingPlayer : public ShortSoundPlayer {
public:
    explicit RecordingPlayer(std::vector<Play>& plays)
        : m_plays(plays) {}
    void stop() override {}
    // The flag sticks: a later play records the last context set, and false if none was set.
    void setAudioContext(bool silent) override { m_silent = silent; }
    void play(const QString& path, double) override { m_plays.push_back({path, m_silent}); }

private:
    std::vector<Play>& m_plays;
    bool m_silent = false;
};

// The window's focus as the test sets it.
class FocusDouble : public WindowFocusService {
public:
    explicit FocusDouble(bool active)
        : WindowFocusService(Manual{}, active) {}
    using WindowFocusService::setActive;
};

// The outcomes build on one another: soundOnly is one play without attention, attentionNoToast
// adds one attention call, and toast adds one daemon call to both.
enum class Outcome { nothing, soundOnly, toast, attentionNoToast };

// The defaults describe a user looking at the message's own conversation, which gives soundOnly. A
// case therefore names the fields that depart from this, in declaration order, as designated
// initializers require.
struct AnnouncementCase {
    const char* name;
    Outcome outcome;
    // True opens "c1", the conversation the message belongs to; false opens "c9", so the message
    // comes from elsewhere.
    bool fromOpened = true;
    bool focused = true;
    bool chatTab = true;
    bool callScreen = false;
    bool locked = false;
    bool desktopShown = true;
    // Not sufficient for showing the text: while locked, the secure-message text is expected even
    // when this is true.
    bool textShown = true;
    ChatMessagePriority priority = ChatMessagePriority::normal;
    QMap<QString, QString> headers = {};
    bool event = false;
    int blockers = 0;
    // With a toast: the message's text, else the secure-message text.
    bool bodyIsText = true;
};

// The two name parts make the name order visible: "Bob Brown" with the first name first, "Brown,
// Bob" in the test that leaves the setting alone.
IndividualEntity sender() {
    IndividualEntity person;
    person.orvoId = 2002;
    person.firstName = QStringLiteral("Bob");
    person.lastName = QStringLiteral("Brown");
    return person;
}

ConversationEntity conversation(const QString& uuid) {
    ConversationEntity c = ConversationEntity::initial();
    c.uuid = uuid;
    return c;
}

class AnnouncementTest : public ::testing::TestWithParam<AnnouncementCase> {
protected:
    void SetUp() override {
        AppNotificationsManager::resetForTesting();
        SoundManager::setPlayer(std::make_unique<RecordingPlayer>(plays));
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body but still runs
        // TearDown.
        ASSERT_TRUE(daemon.ready());
        AppNotificationsManager::setUp(&notifier, [this] { return focus.isActive(); });
        AppLog::setRecordSinkForTesting([this](AppLogLevel, const QString& record) { logs << record; });
    }
    void TearDown() override {
        // The settings' store of the case's choices may still be on its way.
        test::await(userSettings.close());
        // The sink, the manager's focus callback and the player all refer to this fixture but are
        // held statically, so they are cleared before its members are destroyed.
        AppLog::setRecordSinkForTesting({});
        AppNotificationsManager::resetForTesting();
        SoundManager::setPlayer(nullptr);
    }

    // Every announcement so far decided, and the toasts asked for received.
    void settle(std::size_t toasts) {
        // The first drain lets the provider decide, the wait covers the trip to the daemon, and
        // the last drain gives late effects a turn. A failed assertion leaves just this helper,
        // not the test, so callers check sizes before indexing.
        test::drainEvents();
        ASSERT_TRUE(daemon.waitForCalls(toasts));
        test::drainEvents();
    }

    NotificationDaemonMock daemon;
    // Built on the daemon's connection, so the daemon has to be declared first.
    DesktopNotifier notifier{daemon.connection()};
    std::vector<Play> plays;
    QStringList logs;
    InAppNotificationCubit notifications;
    InAppNotificationsBlockerCubit blocker;
    SettingsSoundCubit sounds;
    UserSettingsCubit userSettings;
    SecuritySettingsCubit security;
    InAppLockoutCubit lockout{security};
    ChatsProvider chats;
    FocusDouble focus{true};
    bool chatTab = true;
    bool callScreen = false;
    int attention = 0;
    // Declared last, so it is built after the members it depends on and destroyed before them. The
    // lambdas read chatTab and callScreen when called, which lets a test change them after
    // construction.
    InAppNotificationProvider provider{InAppNotificationProvider::Dependencies{
        notifications, blocker, sounds, userSettings, lockout, chats, focus, [this] { return chatTab; },
        [this] { return callScreen; }, [this] { attention++; }}};
};

TEST_P(AnnouncementTest, DecidesBetweenNothingTheSoundAndTheToast) {
    const AnnouncementCase& c = GetParam();
    chats.openConversation(conversation(c.fromOpened ? QStringLiteral("c1") : QStringLiteral("c9")));
    focus.setActive(c.focused);
    chatTab = c.chatTab;
    callScreen = c.callScreen;
    if (c.locked) {
        lockout.forceLock();
    }
    // Edited as a copy of the current state, so settings the case does not mention keep their
    // values.
    UserSettingsBean settings = userSettings.state();
    settings.isDesktopNotificationsShown = c.desktopShown;
    settings.isDesktopNotificationsMessageTextShown = c.textShown;
    // Fixed here because the summary check below expects "Bob Brown".
    settings.contactsDisplayOrder = ContactsNameOrder::firstNameLastName;
    userSettings.setSettings(settings);
    for (int i = 0; i < c.blockers; ++i) {
        blocker.addBlocker();
    }
    // Lets the changes above be delivered before the message is announced; otherwise it could be
    // decided on the earlier state.
    test::drainEvents();
    ChatMessageEntity message;
    message.uuid = QStringLiteral("m1");
    message.conversationUuid = QStringLiteral("c1");
    message.text = QStringLiteral("Patient in bed 4 needs review");
    message.priority = c.priority;
    message.type = c.event ? ChatMessageType::event : ChatMessageType::regular;
    // Without headers the field is left untouched rather than set to an empty map.
    if (!c.headers.isEmpty()) {
        message.extraHeaders = c.headers;
    }
    notifications.informWithNotification(sender(), conversation(QStringLiteral("c1")), message);
    const bool toast = c.outcome == Outcome::toast;
    settle(toast ? 1 : 0);
    const auto calls = daemon.notifyCalls();
    switch (c.outcome) {
    case Outcome::nothing:
        EXPECT_TRUE(plays.empty());
        EXPECT_EQ(attention, 0);
        EXPECT_TRUE(calls.empty());
        return;
    case Outcome::soundOnly:
        ASSERT_EQ(plays.size(), 1u);
        EXPECT_EQ(attention, 0);
        EXPECT_TRUE(calls.empty());
        return;
    case Outcome::attentionNoToast:
        ASSERT_EQ(plays.size(), 1u);
        EXPECT_EQ(attention, 1);
        EXPECT_TRUE(calls.empty());
        return;
    case Outcome::toast:
        break;
    }
    ASSERT_EQ(plays.size(), 1u);
    // An urgent message must be played with the silent context on, a normal one with it off.
    EXPECT_EQ(plays[0].evenSilent, c.priority == ChatMessagePriority::urgent);
    EXPECT_EQ(attention, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, QStringLiteral("Bob Brown"));
    EXPECT_EQ(calls[0].body,
              c.bodyIsText ? message.text : uiText(QStringLiteral("message.secure_message_received")));
    // If the translation were absent and uiText returned its key, the comparison above would still
    // pass, so the raw key is ruled out separately.
    EXPECT_NE(calls[0].body, QStringLiteral("message.secure_message_received")) << "translated";
    EXPECT_TRUE(calls[0].actions.isEmpty());
    // The client has already played its own sound; the hint asks the daemon not to add a second
    // one.
    EXPECT_EQ(calls[0].hints.value(QStringLiteral("suppress-sound")), QVariant(true));
    // Reached by the toast cases alone, since the others have returned: neither the text nor the
    // sender's first name may appear in a log record.
    for (const QString& record : logs) {
        EXPECT_FALSE(record.contains(message.text) || record.contains(QStringLiteral("Bob")))
            << record.toStdString();
    }
}

// Cases that expect silence or hidden text through a setting, header or blocker are also
// unfocused. Focused, they would stop at soundOnly and the condition under test would prove
// nothing. The muted header appears twice: normal priority gives nothing, urgent still gives a
// toast.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnnouncementTest,
    ::testing::Values(
        AnnouncementCase{.name = "OpenFocusedChatTab", .outcome = Outcome::soundOnly},
        AnnouncementCase{.name = "Unfocused", .outcome = Outcome::toast, .focused = false},
        AnnouncementCase{.name = "AnotherTab", .outcome = Outcome::toast, .chatTab = false},
        AnnouncementCase{.name = "CallScreenDuringACall", .outcome = Outcome::toast, .callScreen = true},
        AnnouncementCase{.name = "AnotherConversation", .outcome = Outcome::toast, .fromOpened = false},
        AnnouncementCase{.name = "LockedHidesTheText",
                         .outcome = Outcome::toast,
                         .locked = true,
                         .textShown = true,
                         .bodyIsText = false},
        AnnouncementCase{.name = "TextSettingOff",
                         .outcome = Outcome::toast,
                         .focused = false,
                         .textShown = false,
                         .bodyIsText = false},
        AnnouncementCase{.name = "DesktopNotificationsOff",
                         .outcome = Outcome::attentionNoToast,
                         .focused = false,
                         .desktopShown = false},
        AnnouncementCase{.name = "UrgentPlaysWhenSilenced",
                         .outcome = Outcome::toast,
                         .focused = false,
                         .priority = ChatMessagePriority::urgent},
        AnnouncementCase{
            .name = "ABlockingScreen", .outcome = Outcome::nothing, .focused = false, .blockers = 1},
        AnnouncementCase{
            .name = "EventMessage", .outcome = Outcome::nothing, .focused = false, .event = true},
        AnnouncementCase{.name = "NoSoundHeader",
                         .outcome = Outcome::nothing,
                         .focused = false,
                         .headers = {{QStringLiteral("X-nosound"), QStringLiteral("yes")}}},
        AnnouncementCase{.name = "MutedConversationHeader",
                         .outcome = Outcome::nothing,
                         .focused = false,
                         .headers = {{QStringLiteral("X-conversation-muted"), QStringLiteral("yes")}}},
        AnnouncementCase{.name = "MutedConversationUrgent",
                         .outcome = Outcome::toast,
                         .focused = false,
                         .priority = ChatMessagePriority::urgent,
                         .headers = {{QStringLiteral("X-conversation-muted"), QStringLiteral("yes")}}}),
    [](const ::testing::TestParamInfo<AnnouncementCase>& info) { return std::string(info.param.name); });

// Reuses the fixture for plain TEST_F tests, which have no parameter and so must not call
// GetParam().
class BlockerTest : public AnnouncementTest {};

TEST_F(BlockerTest, TheSendersNameAndTheTextReachTheToastIsolated) {
    focus.setActive(false);
    IndividualEntity from = sender();
    // An override in the name would make "Bob Brown" read backwards after it.
    from.firstName = QStringLiteral("Bob\u202E");
    ChatMessageEntity message;
    message.uuid = QStringLiteral("m1");
    message.conversationUuid = QStringLiteral("c1");
    // Starts with right-to-left Arabic letters and ends in Latin text, so its direction could
    // affect what surrounds it.
    message.text = QStringLiteral("\u0645\u0631\u062D\u0628\u0627 bed 4");
    notifications.informWithNotification(from, conversation(QStringLiteral("c1")), message);
    settle(1);
    const auto calls = daemon.notifyCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The override character is gone from the name, and the untouched name order puts the last
    // name first.
    EXPECT_EQ(calls[0].summary, QStringLiteral("Brown, Bob"));
    // U+2068 and U+2069 are the Unicode first-strong isolate and its closing mark; they confine
    // the text's direction to the body.
    EXPECT_EQ(calls[0].body, QStringLiteral("\u2068\u0645\u0631\u062D\u0628\u0627 bed 4\u2069"));
}

TEST_F(BlockerTest, TwoBlockersAndOneLeavingStillBlockAndTheCountNeverGoesBelowZero) {
    auto first = std::make_unique<QWidget>();
    auto second = std::make_unique<QWidget>();
    DisableSipNotifications::attach(first.get(), blocker);
    DisableSipNotifications::attach(second.get(), blocker);
    auto ignoring = std::make_unique<QWidget>();
    // Attached with false, this widget adds nothing, so the count is 2 and not 3.
    DisableSipNotifications::attach(ignoring.get(), blocker, /*wantDisableNotifications=*/false);
    EXPECT_EQ(blocker.state().blockers, 2);
    // Destroying a widget releases its blocker: 2 becomes 1, and one is enough to keep
    // notifications off.
    first.reset();
    EXPECT_EQ(blocker.state().blockers, 1);
    EXPECT_FALSE(blocker.enabledNotifications());
    focus.setActive(false);
    ChatMessageEntity message;
    message.uuid = QStringLiteral("m1");
    message.conversationUuid = QStringLiteral("c1");
    notifications.informWithNotification(sender(), conversation(QStringLiteral("c1")), message);
    settle(0);
    EXPECT_TRUE(plays.empty());
    // Both emitted states (the announcement and the return to initial) meet the blocker first.
    EXPECT_EQ(
        logs.filter(QStringLiteral("Skipping notification because of widget that disables notifications"))
            .size(),
        2);
    second.reset();
    ignoring.reset();
    EXPECT_EQ(blocker.state().blockers, 0);
    // One removal more than was added; the count has to stay at 0, or a later blocker would merely
    // bring it back to 0 and block nothing.
    blocker.removeBlocker();
    EXPECT_EQ(blocker.state().blockers, 0);
    EXPECT_EQ(logs.filter(QStringLiteral("Ignore add blocker for SIP notifications - ")).size(), 1);
}

TEST_F(BlockerTest, TheSameMessageAnnouncedTwiceIsDecidedTwice) {
    focus.setActive(false);
    ChatMessageEntity message;
    message.uuid = QStringLiteral("m1");
    message.conversationUuid = QStringLiteral("c1");
    message.text = QStringLiteral("hello");
    notifications.informWithNotification(sender(), conversation(QStringLiteral("c1")), message);
    // Same uuid, with no event loop turn in between: the announcements are neither merged nor
    // deduplicated, so two toasts, two sounds and two attention calls follow.
    notifications.informWithNotification(sender(), conversation(QStringLiteral("c1")), message);
    settle(2);
    EXPECT_EQ(daemon.notifyCalls().size(), 2u);
    EXPECT_EQ(plays.size(), 2u);
    EXPECT_EQ(attention, 2);
}

} // namespace
} // namespace orvo
