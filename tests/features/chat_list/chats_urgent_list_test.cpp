// The urgent list over a real encrypted user database: which messages it keeps, how it
// follows acknowledgements and conversation changes, how often it looks up a
// conversation without a view row, and its dialog under QTest.
#include "app/window_input.h"
#include "database/repositories/chat_repository.h"
#include "features/chat_list/chat_fixtures.h"
#include "features/chat_list/urgent/chats_urgent_list.h"
#include "features/chat_list/urgent/chats_urgent_list_cubit.h"
#include "foundation/i18n/translations.h"
#include "support/database_test_support.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"

#include <QDir>
#include <QListView>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;

// Each test calls seed() first, then creates the cubit itself and gives it user 1001, either
// through load() or through a sign-in event. The list fills asynchronously, so the tests poll the
// cubit's state with waitUntil and do not read it straight after a change. The same cubit is then
// handed to the dialog in the last test, so the dialog shows the rows the other tests check
// through listed().
class ChatsUrgentListTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, when the cubit may not exist yet. The cubit is closed and
    // the pending events run while the databases member is still alive; the shared authorization
    // bus is then reset so the next test starts without leftovers.
    void TearDown() override {
        if (cubit) {
            await(cubit->close());
            cubit.reset();
        }
        test::drainEvents();
        AuthorizationEventsBlocMixin::resetBusForTesting();
    }

    // A larger step sorts earlier in the urgent list: u6 at step 15 comes before u1 at step 10.
    // The acknowledgement state defaults to awaiting, so a call names it only where that state is
    // the point.
    ChatMessageEntity urgent(const QString& uuid, const QString& conversation, std::int64_t sender, int step,
                             std::optional<ChatMessageAckStatus> ack = ChatMessageAckStatus::awaitingAck) {
        ChatMessageEntity m = test::chatMessage(uuid, conversation, sender, test::recent(step));
        m.priority = ChatMessagePriority::urgent;
        m.ackStatus = ack;
        m.text = QStringLiteral("urgent ") + uuid;
        return await(ChatRepository::insertChatMessage(m));
    }

    // Keeps the order of the state, so a comparison with it checks the sorting as well as the
    // membership.
    QStringList listed() const {
        QStringList uuids;
        for (const ChatMessageEntity& m : cubit->state().messages) {
            uuids << m.uuid;
        }
        return uuids;
    }

    // Leaves two messages that qualify, u6 and u1. The other rows each miss one condition, so a
    // filter that stops working shows up as an extra uuid.
    void seed() {
        test::storeConversation(QStringLiteral("c1"), 2001, test::recent(1));
        test::storeConversation(QStringLiteral("c2"), 2002, test::recent(2));
        test::storeConversation(QStringLiteral("c3"), 2003, test::recent(3));
        await(ChatRepository::updateConversation(QStringLiteral("c3"), [](const ConversationEntity& c) {
            return c.copyWith({.status = ConversationStatus::archived});
        }));
        // A conversation row without a message to show has no view row.
        ConversationEntity bare = ConversationEntity::initial();
        bare.uuid = QStringLiteral("c-bare");
        bare.contactOrvoId = 2004;
        bare.contactType = OrvoContactType::user;
        bare.lastUpdatedAt = test::recent(4);
        await(ChatRepository::insertConversation(bare));

        urgent(QStringLiteral("u1"), QStringLiteral("c1"), 2001, 10);
        urgent(QStringLiteral("u2"), QStringLiteral("c1"), 1001, 11); // the user's own
        // Both messages of c2 come from the same person; only the acknowledgement differs. u3 is
        // acked and drops out, while u6 below asks for none and still counts as unacknowledged.
        urgent(QStringLiteral("u3"), QStringLiteral("c2"), 2002, 12,
               ChatMessageAckStatus::acked);                              // acknowledged
        urgent(QStringLiteral("u4"), QStringLiteral("c3"), 2003, 13);     // archived
        urgent(QStringLiteral("u5"), QStringLiteral("c-bare"), 2004, 14); // no view row
        urgent(QStringLiteral("u6"), QStringLiteral("c2"), 2002, 15,
               ChatMessageAckStatus::none); // none asked
        // At step 16 this would head the list, before u6 at 15, if the priority were not looked
        // at.
        ChatMessageEntity normal =
            test::chatMessage(QStringLiteral("n1"), QStringLiteral("c2"), 2002, test::recent(16));
        await(ChatRepository::insertChatMessage(normal));
    }

    // Declared before the cubit, so it is destroyed after it.
    test::ScratchDatabases databases{1001};
    std::unique_ptr<ChatsUrgentListCubit> cubit;
};

TEST_F(ChatsUrgentListTest, ListsExactlyTheUnacknowledgedUrgentMessagesOfOthersInActiveConversations) {
    seed();
    cubit = std::make_unique<ChatsUrgentListCubit>();
    cubit->load(1001);
    ASSERT_TRUE(test::waitUntil([&] {
        return listed() == QStringList({QStringLiteral("u6"), QStringLiteral("u1")});
    })) << listed().join(QLatin1Char(',')).toStdString();
    // The viewless conversation is looked up once, not again after every message run.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    // The wait above has a condition that stays false, so it just lets events run for 300 ms. The
    // count read here is the baseline for the second message.
    const int queries = cubit->viewQueries();
    EXPECT_EQ(queries, 1) << "the conversations met in one run are looked up together";
    // u7 causes another message run but must not change the list, so there is no state to poll for
    // and a fixed wait follows.
    urgent(QStringLiteral("u7"), QStringLiteral("c-bare"), 2004, 17);
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(cubit->viewQueries(), queries) << "a known viewless conversation costs no new lookup";

    // Only the stored message changes; the cubit is not reloaded. u1 has to leave through the
    // list's own watching of the database, which leaves u6 alone and the count at 1.
    await(ChatRepository::updateChatMessageWith(
        QStringLiteral("u1"),
        SafeMessageChanges{.ackStatus = Optional<ChatMessageAckStatus>(ChatMessageAckStatus::acked)}));
    ASSERT_TRUE(test::waitUntil([&] { return listed() == QStringList({QStringLiteral("u6")}); }));
    EXPECT_EQ(cubit->count(), 1);

    // Unarchiving brings the archived conversation's message back.
    await(ChatRepository::updateConversation(QStringLiteral("c3"), [](const ConversationEntity& c) {
        // u4 itself is untouched, so its return shows that the list reacts to conversation changes
        // and not only to message changes.
        return c.copyWith({.status = ConversationStatus::active});
    }));
    ASSERT_TRUE(test::waitUntil([&] { return listed().contains(QStringLiteral("u4")); }))
        << listed().join(QLatin1Char(',')).toStdString();
}

TEST_F(ChatsUrgentListTest, SignOutEmptiesTheListAndRefreshThenDoesNothing) {
    seed();
    cubit = std::make_unique<ChatsUrgentListCubit>();
    // No load() here: reaching two messages shows that the cubit takes its user from the event. It
    // has to exist before the event is emitted.
    AuthorizationEventsBlocMixin::emitSignIn(1001, false);
    ASSERT_TRUE(test::waitUntil([&] { return cubit->count() == 2; }));
    AuthorizationEventsBlocMixin::emitSignOut();
    ASSERT_TRUE(test::waitUntil([&] { return !cubit->state().orvoId.has_value(); }));
    // Without a user there is nothing to load. The wait after it gives a late result time to
    // arrive before the count is checked.
    cubit->refresh();
    test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(cubit->count(), 0);
}

TEST_F(ChatsUrgentListTest, TheDialogListsTheMessagesAndAPressOpensTheConversationAtTheMessage) {
    seed();
    cubit = std::make_unique<ChatsUrgentListCubit>();
    cubit->load(1001);
    ASSERT_TRUE(test::waitUntil([&] { return cubit->count() == 2; }));
    test::NavigatorWindow window{QSize(1000, 700)};
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.window));
    std::optional<std::pair<QString, QString>> opened;
    bool done = false;
    // The coroutine reaches its captures through this lambda object, so the lambda is kept in a
    // named variable and not called as a temporary.
    auto show = [&]() -> QCoro::Task<> {
        co_await ChatsUrgentList::show(
            *window.navigator, *cubit, [] { return ContactsNameOrder::firstNameLastName; },
            [&](const ConversationView& view, const ChatMessageEntity& message) {
                opened.emplace(view.uuid, message.uuid);
                // Closing the dialog is what lets the awaited show() return and set done, which
                // the test waits for after the press.
                window.navigator->maybePop();
            });
        done = true;
    };
    auto task = show();
    ChatsUrgentList* list = nullptr;
    ASSERT_TRUE(
        test::waitUntil([&] { return (list = window.window.findChild<ChatsUrgentList*>()) != nullptr; }));
    test::drainEvents();
    EXPECT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(window.navigator->top()->content()->geometry(),
              framedDialogBox(window.window.size(), false, false))
        << "never full-screen: the box sits in the sheet page, under its top margin";
    // QRect's right() and bottom() are the last pixels inside the box: a box with left 100 and
    // width 400 has right() 499. Its corner is compared with the pixel two further out in the same
    // row, here 501.
    const QRect box = framedDialogBox(window.window.size(), false, false);
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(b);
        test::drainEvents();
        // The list stays inside the box's rounded bottom corners: the corner pixel shows what
        // lies around the box.
        const QImage shot = window.window.grab().toImage();
        for (const int x : {box.left(), box.right()}) {
            const int outside = x == box.left() ? x - 2 : x + 2;
            EXPECT_EQ(shot.pixel(x, box.bottom()), shot.pixel(outside, box.bottom()))
                << "the list paints over the box's corner at x " << x;
        }
        // QImage::save does not create directories.
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        window.window.grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                                                .filePath(b == Brightness::light
                                                              ? QStringLiteral("chat_urgent_light.png")
                                                              : QStringLiteral("chat_urgent_dark.png")));
    }
    // The theme is one instance for the whole process, so the brightness is put back for whatever
    // runs next.
    AppTheme::instance().setBrightness(Brightness::light);
    QListView* view = list->list();
    // Row 1 is u1, as u6 sorts first; hence c1 and u1 below. visualRect answers in viewport
    // coordinates, so the click goes to the viewport and not to the list.
    test::clickAt(view->viewport(), view->visualRect(list->model()->index(1)).center());
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->first, QStringLiteral("c1"));
    EXPECT_EQ(opened->second, QStringLiteral("u1"));
}

} // namespace
} // namespace orvo
