// A holder's listener on the engine's change-notification broadcast: each event reaches
// exactly its hook, once, while subscribed; events no holder reacts to reach none, and
// nothing reaches a listener once it is unsubscribed or gone.
#include "engine/change_notifications/change_notification_listener.h"
#include "engine/chat_manager.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace orvo {
namespace {

// Hooks that record every call by name, with the field that tells the event apart.
ChangeNotificationHooks recordingHooks(std::shared_ptr<QStringList> calls) {
    // The list is captured as a shared_ptr by value, so each hook that copies this lambda keeps
    // the list alive however long the listener holds it. An id is added after a space: add("join
    // s1", 12) records "join s1 12", while add("lock") records just "lock".
    auto add = [calls](const QString& name, std::optional<qint64> id = std::nullopt) {
        calls->append(id ? name + QLatin1Char(' ') + QString::number(*id) : name);
    };
    // Designated initializers must follow the order in which the struct declares its fields, so a
    // new hook has to be slotted in at its declared place or this stops compiling. The joinCall
    // and leaveCall hooks receive their two arguments in opposite order, yet both records put the
    // session id first.
    return ChangeNotificationHooks{
        .appUserUpdated = [add](const CNEventAppUserUpdated& e) { add("appUserUpdated", e.appUser.orvoId); },
        .appUserChanged = [add](const CNEventAppUserChanged& e) { add("appUserChanged", e.appUser.orvoId); },
        .contactUpdated = [add](const CNEventContactUpdated& e) { add("contactUpdated", e.contact.orvoId); },
        .appUserPresenceUpdated =
            [add](const CNEventAppUserPresenceUpdated& e) { add("presence", e.appUser.orvoId); },
        .deviceLock = [add] { add("lock"); },
        .deviceWipe = [add] { add("wipe"); },
        .deviceUnsupported = [add](const CNEventDeviceUnsupported& e) { add("unsupported " + e.message); },
        .logout = [add] { add("logout"); },
        .syncContacts = [add] { add("syncContacts"); },
        .syncConversations = [add] { add("syncConversations"); },
        .loginCredentials = [add](const CNEventLoginCredentials& e) { add("credentials", e.userId); },
        .securitySettingsUpdated = [add](const CNEventSecuritySettingsUpdate&) { add("security"); },
        .quickMessages = [add] { add("quickMessages"); },
        .invitationRequest = [add](const CNEventInvitationRequest&) { add("invitationRequest"); },
        .invitationResponse = [add](const CNEventInvitationResponse&) { add("invitationResponse"); },
        .pellaryStatus = [add](const CNEventPellaryUploadStatus&) { add("pellary"); },
        .joinCall = [add](qint64 orvoId, const QString& sessionId) { add("join " + sessionId, orvoId); },
        .leaveCall = [add](const QString& sessionId, qint64 orvoId) { add("leave " + sessionId, orvoId); },
        .declinedCall = [add](const CNEventDeclinedCall& e) { add("declined " + e.sessionId); },
        .joinedCallOnAnotherDevice = [add](qint64 orvoId) { add("elsewhere", orvoId); },
    };
}

// Sets just the id, because that is the one field of the user the recording hooks write down.
AppUserEntity user(qint64 id) {
    AppUserEntity entity;
    entity.orvoId = id;
    return entity;
}

IndividualEntity individual(qint64 id) {
    IndividualEntity entity;
    entity.orvoId = id;
    return entity;
}

void publish(const CNEventPtr& event) {
    // Delivery is queued, so adding the event is not enough: the event loop has to be drained
    // before a hook has run. Doing both here lets a test check its list straight after the call.
    ChatManager::changeNotificationsStream().add(event);
    test::drainEvents();
}

TEST(ChangeNotificationListenerTest, EachEventReachesItsOwnHookOnce) {
    struct Case {
        CNEventPtr event;
        QString call; // empty: no hook
    };
    // The ids differ from row to row, so a payload delivered to the wrong hook or mixed up with
    // another event shows in the text. The updated and changed events both carry a user, for
    // example, and are told apart by name and by 7 against 8.
    const std::vector<Case> cases = {
        {std::make_shared<CNEventAppUserUpdated>(user(7)), "appUserUpdated 7"},
        {std::make_shared<CNEventAppUserChanged>(user(8)), "appUserChanged 8"},
        {std::make_shared<CNEventContactUpdated>(individual(9)), "contactUpdated 9"},
        {std::make_shared<CNEventContactCreated>(), ""},
        {std::make_shared<CNEventAppUserPresenceUpdated>(user(10)), "presence 10"},
        {std::make_shared<CNEventContactPresenceUpdated>(), ""},
        {std::make_shared<CNEventDeviceLocked>(), "lock"},
        {std::make_shared<CNEventDeviceWipe>(), "wipe"},
        {std::make_shared<CNEventDeviceUnsupported>(QStringLiteral("too old")), "unsupported too old"},
        {std::make_shared<CNEventLogout>(), "logout"},
        {std::make_shared<CNEventSyncContacts>(), "syncContacts"},
        {std::make_shared<CNEventSyncConversations>(), "syncConversations"},
        {std::make_shared<CNEventLoginCredentials>(11, CredentialsChangeReason::passwordChanged),
         "credentials 11"},
        {std::make_shared<CNEventSecuritySettingsUpdate>(SecuritySettingsBean{}), "security"},
        {std::make_shared<CNEventQuickMessages>(), "quickMessages"},
        {std::make_shared<CNEventInvitationRequest>(InvitationEntity{}), "invitationRequest"},
        {std::make_shared<CNEventInvitationResponse>(InvitationEntity{}), "invitationResponse"},
        {std::make_shared<CNEventPellaryUploadStatus>(MediaFileUploadEntity{}, true), "pellary"},
        {std::make_shared<CNEventJoinCall>(12, QStringLiteral("s1")), "join s1 12"},
        {std::make_shared<CNEventLeaveCall>(13, QStringLiteral("s2")), "leave s2 13"},
        {std::make_shared<CNEventDeclinedCall>(CallDeniedReason::busy, QStringLiteral("s3")), "declined s3"},
        {std::make_shared<CNEventJoinedCallOnAnotherDevice>(14), "elsewhere 14"},
        // No state holder reacts to these.
        {std::make_shared<CNEventGroup>(), ""},
        {std::make_shared<CNEventMessagingGroupUpdated>(), ""},
        {std::make_shared<CNEventSyncOnCallGroups>(), ""},
    };
    auto calls = std::make_shared<QStringList>();
    ChangeNotificationListener listener(recordingHooks(calls));
    listener.subscribe();
    // Subscribing again replaces the subscription: still one call per event.
    listener.subscribe();
    // A listener without a hook for an event skips it.
    ChangeNotificationListener deaf(ChangeNotificationHooks{});
    // It stays subscribed during the whole loop, so each event in the table also meets a listener
    // with no hooks set at all. It has no list of its own; the test passes as long as skipping the
    // missing hooks causes no failure.
    deaf.subscribe();
    for (const Case& c : cases) {
        // Starting each row from an empty list ties a surplus call to the event that caused it.
        calls->clear();
        publish(c.event);
        // An empty text has to become an empty list, not a list holding one empty string, or the
        // rows without a hook would fail. Comparing whole lists catches a missing call, a second
        // call and a call to the wrong hook in one check.
        const QStringList expected = c.call.isEmpty() ? QStringList{} : QStringList{c.call};
        EXPECT_EQ(*calls, expected) << toString(c.event->type()).toStdString() << " " << c.call.toStdString();
    }
}

TEST(ChangeNotificationListenerTest, NothingArrivesBeforeSubscribingOrAfterUnsubscribing) {
    auto calls = std::make_shared<QStringList>();
    ChangeNotificationListener listener(recordingHooks(calls));
    // This event is drained before the listener subscribes, so it cannot still be waiting in the
    // queue when the subscription begins.
    publish(std::make_shared<CNEventLogout>());
    EXPECT_TRUE(calls->isEmpty());
    EXPECT_FALSE(listener.isSubscribed());

    listener.subscribe();
    EXPECT_TRUE(listener.isSubscribed());
    publish(std::make_shared<CNEventLogout>());
    // Exactly one entry also shows that the logout published before subscribing was not replayed
    // to the late subscriber.
    EXPECT_EQ(*calls, QStringList{QStringLiteral("logout")});

    listener.unsubscribe();
    EXPECT_FALSE(listener.isSubscribed());
    publish(std::make_shared<CNEventLogout>());
    // The list is not cleared in this test, so the expected size of 1 is the logout recorded
    // above, and the second logout must add nothing.
    EXPECT_EQ(calls->size(), 1);

    // Two listeners each get their own copy; one leaving does not affect the other.
    auto otherCalls = std::make_shared<QStringList>();
    ChangeNotificationListener other(recordingHooks(otherCalls));
    // Subscribing after an unsubscribe is allowed, so one listener object can go through several
    // subscriptions.
    listener.subscribe();
    other.subscribe();
    listener.unsubscribe();
    publish(std::make_shared<CNEventSyncContacts>());
    // Still the single logout from the first half: the listener left before the event was
    // published, while the other one received it.
    EXPECT_EQ(calls->size(), 1);
    EXPECT_EQ(*otherCalls, QStringList{QStringLiteral("syncContacts")});
}

// Delivery is queued: an event already on its way when its listener is unsubscribed or
// destroyed (its holder closed or gone) reaches no hook.
TEST(ChangeNotificationListenerTest, AnEventQueuedBeforeTheListenerLeavesReachesNothing) {
    auto calls = std::make_shared<QStringList>();
    ChangeNotificationListener stopped(recordingHooks(calls));
    stopped.subscribe();
    // Held by a unique_ptr so the test can destroy it at a chosen moment, between queuing the
    // event and delivering it.
    auto gone = std::make_unique<ChangeNotificationListener>(recordingHooks(calls));
    gone->subscribe();
    ChangeNotificationListener staying(recordingHooks(calls));
    staying.subscribe();

    // Added to the stream directly instead of through publish, which would drain the queue at once
    // and deliver the event before the two listeners leave.
    ChatManager::changeNotificationsStream().add(std::make_shared<CNEventQuickMessages>());
    stopped.unsubscribe();
    gone.reset();
    test::drainEvents();
    // All three listeners write to the same list, so one entry means one delivery. Three entries
    // would mean that the stopped and the destroyed listener were still reached.
    EXPECT_EQ(*calls, QStringList{QStringLiteral("quickMessages")});
}

} // namespace
} // namespace orvo
