// The conversation list holder over a real encrypted user database and the stand-in
// (HTTPS): paging of the live query, sampling, the unread total with its badge and
// reminder, new-message notices, mark all read and the status-change toast.
#include "features/chat_list/chats_cubit.h"

#include "database/repositories/chat_repository.h"
#include "engine/chat_manager.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/chat_list/chat_fixtures.h"
#include "features/startup/app_config_cubit.h"
#include "support/stand_in_engine_test.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/interaction.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;

struct Notice {
    std::int64_t sender;
    QString conversation;
    QString message;
};

class ChatsCubitTest : public test::StandInEngineTest {
protected:
    void TearDown() override {
        if (cubit) {
            await(cubit->close());
            cubit.reset();
        }
        drainEvents();
        AuthorizationEventsBlocMixin::resetBusForTesting();
        test::StandInEngineTest::TearDown();
    }

    static void drainEvents() { test::drainEvents(); }

    void makeCubit() {
        user.orvoId = 1001;
        user.firstName = QStringLiteral("Alice");
        ChatsCubitDependencies dependencies;
        dependencies.sessionUser = [this]() -> std::optional<AppUserEntity> { return user; };
        dependencies.informWithNotification =
            [this](const IndividualEntity& sender, const ConversationEntity& c, const ChatMessageEntity& m) {
                notices.push_back({sender.orvoId, c.uuid, m.uuid});
            };
        dependencies.setAppBadge = [this](std::int64_t count) { badges.push_back(count); };
        dependencies.updateUnreadMessagesReminder = [this](std::int64_t receiver, bool onlyUrgent) {
            reminders.emplace_back(receiver, onlyUrgent);
        };
        cubit = std::make_unique<ChatsCubit>(appConfig, dependencies);
        states = cubit->listen([this](const ChatsState& s) { seen.push_back(s); });
    }

    void signIn() {
        makeCubit();
        AuthorizationEventsBlocMixin::emitSignIn(1001, false);
        ASSERT_TRUE(test::waitUntil([&] { return cubit->state().status == StateStatus::success; }));
        settle();
    }

    // Waits until the list holds `rows` rows and the page has finished loading.
    bool waitForRows(std::size_t rows) {
        return test::waitUntil([&] {
            const ChatsState& s = cubit->state();
            return s.conversationViews.size() == rows && !s.paginationData.isLoading;
        });
    }

    void settle() {
        // The end-of-loading emit comes 100 ms after a sampled list.
        test::waitUntil([&] { return false; }, std::chrono::milliseconds(400));
    }

    // `count` conversations with Bob-like counterparts 2001..; #1 the newest.
    void storeConversations(int count) {
        for (int i = count; i >= 1; --i) {
            test::storeConversation(QStringLiteral("c%1").arg(i), 2000 + i, test::recent(count - i));
        }
    }

    AppConfigCubit appConfig;
    AppUserEntity user;
    std::unique_ptr<ChatsCubit> cubit;
    Subscription states;
    std::vector<ChatsState> seen;
    std::vector<Notice> notices;
    std::vector<std::int64_t> badges;
    std::vector<std::pair<std::int64_t, bool>> reminders;
};

struct PagingCase {
    int conversations;
    // Rows and hasReachedMax after the first page, then after each loadNextPage that answered true.
    std::vector<std::pair<std::size_t, bool>> pages;
};

class ChatsPagingTest : public ChatsCubitTest, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(ChatsPagingTest, EachPageWidensTheLimitByThirtyUntilTheEndIsReached) {
    const PagingCase& c = GetParam();
    storeConversations(c.conversations);
    signIn();
    for (std::size_t page = 0; page < c.pages.size(); ++page) {
        if (page > 0) {
            ASSERT_TRUE(cubit->loadNextPage()) << page;
            EXPECT_TRUE(cubit->state().paginationData.isLoading);
            EXPECT_FALSE(cubit->loadNextPage()) << "a page is loading";
        }
        ASSERT_TRUE(waitForRows(c.pages[page].first)) << page;
        settle();
        EXPECT_EQ(cubit->state().paginationData.currentPage, int(page) + 1);
        EXPECT_EQ(cubit->state().paginationData.hasReachedMax, c.pages[page].second) << page;
        EXPECT_EQ(cubit->state().conversationViews.front().uuid, QStringLiteral("c1"));
    }
    const std::size_t before = seen.size();
    EXPECT_FALSE(cubit->loadNextPage());
    settle();
    EXPECT_EQ(seen.size(), before) << "the end of the list emits nothing";
}

INSTANTIATE_TEST_SUITE_P(Sizes, ChatsPagingTest,
                         ::testing::Values(PagingCase{10, {{10, true}}},
                                           PagingCase{30, {{30, false}, {30, true}}},
                                           PagingCase{40, {{30, false}, {40, true}}}));

TEST_F(ChatsCubitTest, ResetPaginationGoesBackToThirtyRowsAndAnswersFalseOnPageOne) {
    storeConversations(70);
    signIn();
    EXPECT_FALSE(cubit->resetPagination());
    ASSERT_TRUE(cubit->loadNextPage());
    ASSERT_TRUE(waitForRows(60));
    ASSERT_TRUE(cubit->loadNextPage());
    ASSERT_TRUE(waitForRows(70));
    ASSERT_TRUE(cubit->resetPagination());
    EXPECT_EQ(cubit->state().paginationData, (PaginationData{1, false, true, 30}));
    ASSERT_TRUE(waitForRows(30));
    EXPECT_FALSE(cubit->state().paginationData.hasReachedMax);
}

TEST_F(ChatsCubitTest, ANewMessageInTheThirtyFifthConversationMovesItToTheTopInOneSample) {
    storeConversations(40);
    signIn();
    ASSERT_TRUE(cubit->loadNextPage());
    ASSERT_TRUE(waitForRows(40));
    settle();
    EXPECT_EQ(cubit->samplePeriod(), ChatsCubit::kSamplePeriod);
    const ChatMessageEntity stored = await(ChatRepository::insertChatMessage(test::chatMessage(
        QStringLiteral("c35-new"), QStringLiteral("c35"), 2035, QDateTime::currentDateTimeUtc())));
    test::showLast(stored);
    ASSERT_TRUE(test::waitUntil(
        [&] { return cubit->state().conversationViews.front().uuid == QStringLiteral("c35"); }));
    EXPECT_EQ(cubit->state().conversationViews.size(), 40u);
    EXPECT_EQ(cubit->state().conversationViews.front().unreadAmount, 1);
}

TEST_F(ChatsCubitTest, TheUnreadTotalSetsTheBadgeAtOnceAndReArmsTheReminderOnceAfterTheBurst) {
    storeConversations(2);
    user.presenceStatus = PresenceStatus::dnd;
    signIn();
    for (int i = 0; i < 3; ++i) {
        await(ChatRepository::insertChatMessage(test::chatMessage(
            QStringLiteral("u%1").arg(i), QStringLiteral("c1"), 2001, test::recent(100 + i))));
    }
    ASSERT_TRUE(test::waitUntil([&] { return cubit->state().unreadMessagesAmount == 3; }));
    ASSERT_FALSE(badges.empty());
    EXPECT_EQ(badges.back(), 3);
    EXPECT_TRUE(reminders.empty()) << "the reminder waits 2 s after the last change";
    ASSERT_TRUE(test::waitUntil([&] { return !reminders.empty(); }));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    ASSERT_EQ(reminders.size(), 1u);
    EXPECT_EQ(reminders[0], (std::pair<std::int64_t, bool>{1001, true}));
}

struct NoticeCase {
    const char* name;
    std::function<void(ChatMessageEntity&, ConversationEntity&)> prepare;
    bool noticed;
};

class ChatsNoticeTest : public ChatsCubitTest, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(ChatsNoticeTest, ANewMessageIsNoticedUnlessReadDeletedFailedOrMuted) {
    const NoticeCase& c = GetParam();
    ConversationEntity conversation = test::storeConversation(QStringLiteral("c1"), 1002, test::recent(1));
    ChatMessageEntity message =
        test::chatMessage(QStringLiteral("n1"), QStringLiteral("c1"), 1002, QDateTime::currentDateTimeUtc());
    c.prepare(message, conversation);
    await(ChatRepository::upsertConversation(conversation));
    signIn();
    test::LogCapture log;
    ChatManager::messageStream().add(message);
    ASSERT_TRUE(
        test::waitUntil([&] { return log.contains(QStringLiteral("Handle chat message muuid: n1")); }));
    test::waitUntil([&] { return !notices.empty(); }, std::chrono::milliseconds(c.noticed ? 5000 : 500));
    ASSERT_EQ(notices.size(), c.noticed ? 1u : 0u) << c.name;
    if (c.noticed) {
        EXPECT_EQ(notices[0].sender, 1002);
        EXPECT_EQ(notices[0].message, QStringLiteral("n1"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChatsNoticeTest,
    ::testing::Values(
        NoticeCase{"plain", [](ChatMessageEntity&, ConversationEntity&) {}, true},
        NoticeCase{"read", [](ChatMessageEntity& m, ConversationEntity&) { m.readAt = m.createdAt; }, false},
        NoticeCase{"recalled",
                   [](ChatMessageEntity& m, ConversationEntity&) { m.status = ChatMessageStatus::recalled; },
                   false},
        NoticeCase{
            "failed",
            [](ChatMessageEntity& m, ConversationEntity&) { m.status = ChatMessageStatus::temporaryError; },
            false},
        NoticeCase{"muted", [](ChatMessageEntity&, ConversationEntity& c) { c.isMuted = true; }, false},
        NoticeCase{"muted urgent",
                   [](ChatMessageEntity& m, ConversationEntity& c) {
                       c.isMuted = true;
                       m.priority = ChatMessagePriority::urgent;
                   },
                   true},
        NoticeCase{"archived",
                   [](ChatMessageEntity&, ConversationEntity& c) { c.status = ConversationStatus::archived; },
                   true},
        NoticeCase{"deleted conversation",
                   [](ChatMessageEntity&, ConversationEntity& c) { c.status = ConversationStatus::deleted; },
                   false},
        NoticeCase{
            "unknown conversation",
            [](ChatMessageEntity& m, ConversationEntity&) { m.conversationUuid = QStringLiteral("nowhere"); },
            false}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(ChatsCubitTest, MarkAllReadSendsTheMarkerAndReadsOnlyWhatArrivedBeforeIt) {
    storeConversations(1);
    const QDateTime past = test::recent(10);
    const QDateTime future = QDateTime::currentDateTimeUtc().addSecs(600);
    for (const auto& [uuid, time] :
         {std::pair{QStringLiteral("before1"), past}, std::pair{QStringLiteral("before2"), past},
          std::pair{QStringLiteral("after"), future}}) {
        await(ChatRepository::insertChatMessage(test::chatMessage(uuid, QStringLiteral("c1"), 2001, time)));
    }
    signIn();
    service->requests(); // the sign-in's requests are not of interest
    const qint64 beforeMs = QDateTime::currentMSecsSinceEpoch();
    await(cubit->markAllRead());
    EXPECT_FALSE(cubit->state().markAllReadLoading);
    const Json sent = service->requestsTo(QStringLiteral("/messages/mark_all_read"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "PUT");
    const qint64 marker = sent[0]["body"]["read_time_marker"].get<qint64>();
    EXPECT_GE(marker, beforeMs);
    EXPECT_LE(marker, QDateTime::currentMSecsSinceEpoch());
    for (const char* uuid : {"before1", "before2"}) {
        const ChatMessageEntity m = *await(ChatRepository::getMessageByUuid(QString::fromLatin1(uuid)));
        EXPECT_EQ(m.status, ChatMessageStatus::read) << uuid;
        ASSERT_TRUE(m.readAt);
        EXPECT_EQ(m.readAt->toMSecsSinceEpoch(), marker) << uuid;
        const auto log = await(ChatRepository::getStatusLogForMessage(*m.id));
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].messageStatus, MessageStatus::read);
        EXPECT_EQ(log[0].orvoId, 1001);
    }
    const ChatMessageEntity after = *await(ChatRepository::getMessageByUuid(QStringLiteral("after")));
    EXPECT_FALSE(after.readAt);
    EXPECT_EQ(after.status, ChatMessageStatus::received);
}

TEST_F(ChatsCubitTest, AServerFailureOfMarkAllReadShowsTheToastAndChangesNothing) {
    test::NavigatorWindow window;
    InAppModalProvider::remember(*window.navigator);
    storeConversations(1);
    await(ChatRepository::insertChatMessage(
        test::chatMessage(QStringLiteral("unread"), QStringLiteral("c1"), 2001, test::recent(10))));
    signIn();
    service->configure(Json{{"fail_status", {{"/messages/mark_all_read", 503}}}});
    bool sawLoading = false;
    Subscription loading =
        cubit->listen([&](const ChatsState& s) { sawLoading = sawLoading || s.markAllReadLoading; });
    await(cubit->markAllRead());
    test::drainEvents();
    EXPECT_TRUE(sawLoading);
    EXPECT_FALSE(cubit->state().markAllReadLoading);
    const ChatMessageEntity m = *await(ChatRepository::getMessageByUuid(QStringLiteral("unread")));
    EXPECT_FALSE(m.readAt);
    EXPECT_TRUE(await(ChatRepository::getStatusLogForMessage(*m.id)).empty());
    ASSERT_TRUE(test::waitUntil([&] {
        return window.navigator->top()->content()->findChild<QLabel*>(QStringLiteral("ToastMessage")) !=
               nullptr;
    }));
    auto* label = window.navigator->top()->content()->findChild<QLabel*>(QStringLiteral("ToastMessage"));
    EXPECT_EQ(label->text(), uiText(QStringLiteral("message.error_template.server"),
                                    {{QStringLiteral("text"),
                                      uiText(QStringLiteral("message.issue.mark_all_read_failed"))}}));
    InAppModalProvider::forget(*window.navigator);
}

TEST_F(ChatsCubitTest, ArchivingWithoutAChatEngineFailsAtTheFirstConversation) {
    storeConversations(3);
    signIn();
    test::LogCapture log;
    EXPECT_FALSE(await(cubit->archiveConversations({QStringLiteral("c1"), QStringLiteral("c2")})));
    EXPECT_EQ(log.count(QStringLiteral("Error happened during changing conversation archive status"),
                        AppLogLevel::warn),
              1);
    EXPECT_EQ(await(ChatRepository::getConversationByUuid(QStringLiteral("c1")))->status,
              ConversationStatus::active);
}

TEST_F(ChatsCubitTest, SignOutOnPageTwoLeavesNoQueryAndTheNextSignInStartsOnPageOne) {
    storeConversations(40);
    signIn();
    ASSERT_TRUE(cubit->loadNextPage());
    ASSERT_TRUE(waitForRows(40));
    AuthorizationEventsBlocMixin::emitSignOut();
    ASSERT_TRUE(test::waitUntil([&] { return cubit->state() == ChatsState{}; }));
    EXPECT_FALSE(cubit->samplePeriod());
    const std::size_t before = seen.size();
    test::storeConversation(QStringLiteral("late"), 3000, QDateTime::currentDateTimeUtc());
    settle();
    EXPECT_EQ(seen.size(), before) << "no query follows the stores after sign-out";
    AuthorizationEventsBlocMixin::emitSignIn(1001, false);
    ASSERT_TRUE(waitForRows(30));
    EXPECT_EQ(cubit->state().paginationData.currentPage, 1);
    EXPECT_EQ(cubit->state().conversationViews.front().uuid, QStringLiteral("late"));
}

TEST_F(ChatsCubitTest, ForwardTargetsLeaveOutTheUsersOwnConversationAndFilterByName) {
    test::storeConversation(QStringLiteral("self"), 1001, test::recent(1));
    test::storeConversation(QStringLiteral("bob"), 1002, test::recent(2));
    test::storeConversation(QStringLiteral("rita"), 1003, test::recent(3));
    signIn();
    ASSERT_TRUE(waitForRows(3));
    QStringList all;
    for (const ConversationView& v : await(cubit->getConversationsToForwardMessage())) {
        all << v.uuid;
    }
    EXPECT_EQ(all, (QStringList{QStringLiteral("rita"), QStringLiteral("bob")}));
    const auto filtered = await(cubit->getConversationsToForwardMessage(QStringLiteral("p1003")));
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0].uuid, QStringLiteral("rita"));
}

} // namespace
} // namespace orvo
