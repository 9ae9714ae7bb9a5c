/*
 * Checks how the provider of the opened conversation tells its listeners about changes. The
 * fixture subscribes on construction and turns each value it hears into a short string, so a test
 * compares the whole history as a list. Notifications arrive on a later event-loop turn, so the
 * tests drain events or wait before reading that history. The last test also ties the provider to
 * a chats cubit and drives both through the sign-in and sign-out events.
 */
#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/chats_provider.h"
#include "features/startup/app_config_cubit.h"
#include "foundation/auth/authorization_events.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Fixed fields, so that two calls give equal records.
ConversationEntity conversation(const QString& uuid) {
    ConversationEntity c;
    c.uuid = uuid;
    c.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    return c;
}

ChatMessageEntity message(const QString& uuid) {
    ChatMessageEntity m;
    m.uuid = uuid;
    m.conversationUuid = QStringLiteral("a");
    return m;
}

class ChatsProviderTest : public ::testing::Test {
protected:
    ChatsProviderTest() {
        m_subscription = provider.listen([this](const std::optional<OpenedConversation>& value) {
            // Opening conversation "a" at message "m1" records "a/m1", opening it without a
            // message records "a/", and an empty value records "none".
            changes.push_back(
                value ? value->conversation.uuid + QLatin1Char('/') +
                            (value->scrollToChatMessage ? value->scrollToChatMessage->uuid : QString())
                      : QStringLiteral("none"));
        });
    }

    ChatsProvider provider;
    QStringList changes;
    // Declared last, so it is destroyed first, while the provider and the list its callback writes
    // to still exist.
    Subscription m_subscription;
};

TEST_F(ChatsProviderTest, OnlyAChangedValueNotifiesItsListeners) {
    provider.openConversation(conversation(QStringLiteral("a")), false, std::nullopt,
                              message(QStringLiteral("m1")));
    provider.openConversation(conversation(QStringLiteral("a")), false, std::nullopt,
                              message(QStringLiteral("m1")));
    test::drainEvents();
    EXPECT_EQ(changes, QStringList{QStringLiteral("a/m1")})
        << "the same conversation and message: no rebuild";
    // The conversation is the same, but a different message to scroll to makes the value a changed
    // one.
    provider.openConversation(conversation(QStringLiteral("a")), false, std::nullopt,
                              message(QStringLiteral("m2")));
    test::drainEvents();
    EXPECT_EQ(changes, (QStringList{QStringLiteral("a/m1"), QStringLiteral("a/m2")}));
    ASSERT_TRUE(provider.opened().has_value());
    EXPECT_EQ(provider.opened()->scrollToChatMessage->uuid, QStringLiteral("m2"));
}

TEST_F(ChatsProviderTest, ClosingAnotherConversationLeavesTheOpenedOneOpen) {
    provider.openConversation(conversation(QStringLiteral("a")));
    provider.closeIfOpened(QStringLiteral("b"));
    test::drainEvents();
    ASSERT_TRUE(provider.opened().has_value());
    EXPECT_EQ(changes, QStringList{QStringLiteral("a/")});
    provider.closeIfOpened(QStringLiteral("a"));
    test::drainEvents();
    EXPECT_FALSE(provider.opened().has_value());
    EXPECT_EQ(changes, (QStringList{QStringLiteral("a/"), QStringLiteral("none")}));
}

TEST_F(ChatsProviderTest, SigningOutClearsTheOpenedConversation) {
    // The bus is reached through static calls, and a failed ASSERT returns before the closing
    // reset, so the test also resets it at the start.
    AuthorizationEventsBlocMixin::resetBusForTesting();
    test::ScratchDatabases databases(1001);
    AppConfigCubit appConfig;
    ChatsCubitDependencies dependencies;
    AppUserEntity user;
    user.orvoId = 1001;
    // Captures the user by reference, which holds because `user` is declared before `chats` and so
    // outlives it. Its id matches the scratch database and the sign-in event.
    dependencies.sessionUser = [&user]() -> std::optional<AppUserEntity> { return user; };
    dependencies.informWithNotification = [](const IndividualEntity&, const ConversationEntity&,
                                             const ChatMessageEntity&) {};
    dependencies.setAppBadge = [](std::int64_t) {};
    dependencies.updateUnreadMessagesReminder = [](std::int64_t, bool) {};
    ChatsCubit chats(appConfig, dependencies);
    provider.follow(chats);
    AuthorizationEventsBlocMixin::emitSignIn(1001, false);
    ASSERT_TRUE(test::waitUntil([&] { return chats.state().status == StateStatus::success; }));
    provider.openConversation(conversation(QStringLiteral("a")));
    // Delivers "a/" first, so `changes` is not empty when the wait below calls back() on it.
    test::drainEvents();
    ASSERT_TRUE(provider.opened().has_value());
    AuthorizationEventsBlocMixin::emitSignOut();
    // Listeners are told on a later turn than the value changes: wait for what they saw.
    ASSERT_TRUE(test::waitUntil([&] { return changes.back() == QStringLiteral("none"); }))
        << changes.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(provider.opened().has_value());
    // Closing is awaited while the databases, config and user that the cubit was given are still
    // alive.
    test::await(chats.close());
    AuthorizationEventsBlocMixin::resetBusForTesting();
}

} // namespace
} // namespace orvo
