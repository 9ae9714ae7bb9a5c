// The state-holder mixin over the engine's change-notification broadcast: each event
// reaches exactly its hook, once, while subscribed; events no holder reacts to reach none.
#include "engine/change_notifications/change_notification_bloc_mixin.h"
#include "engine/chat_manager.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace orvo {
namespace {

// Records every hook call by name, with the field that tells the event apart.
class RecordingHolder : public ChangeNotificationBlocMixin {
public:
    QStringList calls;
    // Counts how often the close chain gets past the mixin, so a test can tell a skipped step from
    // a repeated one.
    int closedNext = 0;

protected:
    // Stands in for the rest of a holder's close chain, which the mixin's close runs after it has
    // unsubscribed. The co_return is what makes this a coroutine, as the body has nothing to
    // await.
    UnscopedTask<> closeNext() override {
        ++closedNext;
        co_return;
    }
    void onAppUserUpdated(const CNEventAppUserUpdated& e) override {
        add("appUserUpdated", e.appUser.orvoId);
    }
    void onAppUserChanged(const CNEventAppUserChanged& e) override {
        add("appUserChanged", e.appUser.orvoId);
    }
    void onContactUpdated(const CNEventContactUpdated& e) override {
        add("contactUpdated", e.contact.orvoId);
    }
    void onAppUserPresenceUpdated(const CNEventAppUserPresenceUpdated& e) override {
        add("presence", e.appUser.orvoId);
    }
    void onDeviceLock() override { add("lock"); }
    void onDeviceWipe() override { add("wipe"); }
    // The message is the detail that matters here and there is no id, so the line is appended
    // directly, for example "unsupported too old".
    void onDeviceUnsupported(const CNEventDeviceUnsupported& e) override {
        calls.append("unsupported " + e.message);
    }
    void onLogout() override { add("logout"); }
    void onSyncContacts() override { add("syncContacts"); }
    void onSyncConversations() override { add("syncConversations"); }
    void onLoginCredentials(const CNEventLoginCredentials& e) override { add("credentials", e.userId); }
    void onSecuritySettingsUpdated(const CNEventSecuritySettingsUpdate&) override { add("security"); }
    void onQuickMessages() override { add("quickMessages"); }
    void onInvitationRequest(const CNEventInvitationRequest&) override { add("invitationRequest"); }
    void onInvitationResponse(const CNEventInvitationResponse&) override { add("invitationResponse"); }
    void onPellaryStatus(const CNEventPellaryUploadStatus&) override { add("pellary"); }
    // The join hook takes the id first and the leave hook takes the session first. Both records
    // use session then id, as in "join s1 12" and "leave s2 13", so swapped arguments in either
    // override are easy to introduce and show up in the table test.
    void onJoinCall(qint64 orvoId, const QString& sessionId) override { add("join " + sessionId, orvoId); }
    void onLeaveCall(const QString& sessionId, qint64 orvoId) override { add("leave " + sessionId, orvoId); }
    void onDeclinedCall(const CNEventDeclinedCall& e) override { calls.append("declined " + e.sessionId); }
    void onJoinedCallOnAnotherDevice(qint64 orvoId) override { add("elsewhere", orvoId); }

private:
    // Without an id the name stands alone. With one, a space and the number follow, which is the
    // exact text the case table compares against.
    void add(const QString& name, std::optional<qint64> id = std::nullopt) {
        calls.append(id ? name + QLatin1Char(' ') + QString::number(*id) : name);
    }
};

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
    // The stream hands events over through the event loop, so the drain has to follow before the
    // holder's calls can be checked.
    ChatManager::changeNotificationsStream().add(event);
    test::drainEvents();
}

TEST(ChangeNotificationMixinTest, EachEventReachesItsOwnHookOnce) {
    struct Case {
        CNEventPtr event;
        QString call; // empty: no hook
    };
    // Each row pairs one event with the full text its hook should record. Different numbers keep
    // similar payloads apart, and a row with empty text demands that no override runs at all.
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
    RecordingHolder holder;
    // Subscribing is a task here, so it is awaited to its end; otherwise the first event could be
    // published before the subscription is in place.
    test::await(holder.subscribeChangeNotifications());
    // Subscribing again replaces the subscription: still one call per event.
    test::await(holder.subscribeChangeNotifications());
    for (const Case& c : cases) {
        // Cleared for each row, so the comparison below covers the calls of this one event.
        holder.calls.clear();
        publish(c.event);
        // A row without a hook expects a list of no entries; a list containing an empty string
        // would not be equal to it.
        const QStringList expected = c.call.isEmpty() ? QStringList{} : QStringList{c.call};
        EXPECT_EQ(holder.calls, expected)
            << toString(c.event->type()).toStdString() << " " << c.call.toStdString();
    }
    // Ends the subscription while the holder is still whole, before it goes out of scope.
    test::await(holder.close());
}

TEST(ChangeNotificationMixinTest, NothingArrivesBeforeSubscribingOrAfterClosing) {
    RecordingHolder holder;
    // Published and drained while nobody is subscribed, so nothing from it is left to arrive
    // later.
    publish(std::make_shared<CNEventLogout>());
    EXPECT_TRUE(holder.calls.isEmpty());
    EXPECT_FALSE(holder.isSubscribedToChangeNotifications());

    test::await(holder.subscribeChangeNotifications());
    EXPECT_TRUE(holder.isSubscribedToChangeNotifications());
    publish(std::make_shared<CNEventLogout>());
    // The earlier logout is not delivered afterwards, or there would be two entries here.
    EXPECT_EQ(holder.calls, QStringList{QStringLiteral("logout")});

    // close unsubscribes, then runs the rest of the holder's close chain once.
    test::await(holder.close());
    EXPECT_FALSE(holder.isSubscribedToChangeNotifications());
    // Exactly 1 covers both mistakes: a close that stops at the mixin would leave 0, and one that
    // runs the chain twice would give 2.
    EXPECT_EQ(holder.closedNext, 1);
    publish(std::make_shared<CNEventLogout>());
    EXPECT_EQ(holder.calls.size(), 1);

    // Two holders each get their own copy; one leaving does not affect the other.
    RecordingHolder other;
    // The holder was closed above and is subscribed again, so that the unsubscribe below has a
    // subscription to end.
    test::await(holder.subscribeChangeNotifications());
    test::await(other.subscribeChangeNotifications());
    // Leaves by a plain unsubscribe this time, as the first half of the test already covers
    // leaving by close.
    test::await(holder.unsubscribeChangeNotifications());
    publish(std::make_shared<CNEventSyncContacts>());
    // The calls are not cleared in this test, so this 1 is the logout from before the close, and
    // the contact sync must not add to it.
    EXPECT_EQ(holder.calls.size(), 1);
    EXPECT_EQ(other.calls, QStringList{QStringLiteral("syncContacts")});
    test::await(other.close());
}

} // namespace
} // namespace orvo
