// The chat tab's parts that reach beyond its own folder: the app bars' urgent button
// fed by the urgent count, and the in-conversation search opened from a conversation,
// over a real encrypted user database, pressed through the window.
#include "app/engine_catch_up_feed.h"
#include "app/window_input.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "features/chat_list/chats_provider.h"
#include "features/chat_list/search/general_search_cubit.h"
#include "features/chat_list/search/general_search_list.h"
#include "features/conversation/modals/details_search_modal.h"
#include "features/shell/home.h"
#include "features/shell/lazy_indexed_stack.h"
#include "foundation/i18n/translations.h"
#include "support/database_test_support.h"
#include "support/test_support.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"
#include "ui/status/app_bar_status.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"

#include <QDir>
#include <QListView>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;

// Fixture that runs the chat tab's views over a scratch encrypted database and a real navigator
// window. The helpers store people, conversations and messages through the repositories, then
// showSearch opens the modal, and the tests drive it with clicks and key presses sent to the
// window. Since searches and navigation finish asynchronously, the tests poll with waitUntil
// before they check a result.
class ChatTabViewsTest : public ::testing::Test {
protected:
    // Pages are popped while the provider and the databases still exist, and the drained events
    // let pending work of the closed pages run before the members go. The event bus is shared by
    // the whole process, so it is reset to keep one test's events out of the next.
    void TearDown() override {
        window.navigator->popUntilIsFirst();
        test::drainEvents();
        AuthorizationEventsBlocMixin::resetBusForTesting();
    }

    static IndividualEntity person(std::int64_t id, const QString& first, const QString& last) {
        IndividualEntity p;
        p.orvoId = id;
        p.contactType = OrvoContactType::user;
        p.firstName = first;
        p.lastName = last;
        p.email = QStringLiteral("user%1@orvo.test").arg(id);
        p.origin = QStringLiteral("organization");
        p.user_status = QStringLiteral("active");
        p.service = false;
        p.lastUpdatedAt = QDateTime::currentDateTimeUtc();
        return p;
    }

    // Stores the conversation and returns the entity the repository hands back, not the one built
    // here. Messages name their conversation by this uuid, so call it before message().
    ConversationEntity conversation(const QString& uuid, std::int64_t contact, OrvoContactType kind) {
        ConversationEntity c = ConversationEntity::initial();
        c.uuid = uuid;
        c.subject = QStringLiteral("Ward rounds");
        c.contactOrvoId = contact;
        c.contactType = kind;
        c.lastUpdatedAt = QDateTime::currentDateTimeUtc();
        c = await(ChatRepository::insertConversation(c));
        return c;
    }

    // Stores a received message from contact 2001, then makes it the conversation's last message
    // to display. The order of calls matters: whichever message is added last ends up as the one
    // the conversation points to.
    ChatMessageEntity message(const QString& uuid, const QString& conversation, const QString& text) {
        ChatMessageEntity m;
        m.uuid = uuid;
        m.conversationUuid = conversation;
        m.createdAt = QDateTime::currentDateTimeUtc();
        m.deviceReceivedAt = m.createdAt;
        m.serverReceivedAt = m.createdAt;
        m.senderOrvoId = 2001;
        m.text = text;
        m.type = ChatMessageType::regular;
        m.status = ChatMessageStatus::received;
        const ChatMessageEntity stored = await(ChatRepository::insertChatMessage(m));
        // The row id exists only once the message is inserted, so the conversation can be updated
        // only after that.
        const std::int64_t id = *stored.id;
        await(ChatRepository::updateConversation(conversation, [id](const ConversationEntity& c) {
            return c.copyWith({.lastMessageToDisplayId = id});
        }));
        return stored;
    }

    // Keys go to the window, not to a widget, so the target field must have the focus first; the
    // tests click it beforehand. Only Latin-1 characters can be typed this way.
    void typeText(const QString& text) {
        for (QChar ch : text) {
            QTest::keyClick(window.window.windowHandle(), ch.toLatin1());
        }
    }

    // Opens the modal without waiting for show() to finish, so the test can work with it while it
    // is open. Returns null if no modal turns up before the wait ends, which callers must check.
    DetailsSearchModal* showSearch(DetailsSearchModal::Options options) {
        runDetached(DetailsSearchModal::show(*window.navigator, provider, std::move(options)),
                    QStringLiteral("The details search failed"));
        DetailsSearchModal* modal = nullptr;
        // The assignment inside the condition keeps the pointer that ended the wait.
        test::waitUntil([&] { return (modal = window.window.findChild<DetailsSearchModal*>()) != nullptr; });
        test::drainEvents();
        return modal;
    }

    // Members are destroyed in reverse order, so the databases, declared first, outlast both the
    // provider and the window.
    test::ScratchDatabases databases{1001};
    test::NavigatorWindow window{QSize(1100, 760)};
    ChatsProvider provider;
};

TEST_F(ChatTabViewsTest, TheAppBarsUrgentButtonShowsTheCountAndOpensTheUrgentList) {
    EngineCatchUpFeed feed;
    UrgentMessagesCountSource count;
    // add() hands over the new total and not an increment: after add(2) and then add(1) the button
    // is expected to show 1, not 3.
    count.add(2);
    int opened = 0;
    Home::Options options;
    options.userName = QStringLiteral("Alice Adams");
    options.catchUp = &feed;
    options.navigator = window.navigator;
    options.urgentCount = &count;
    options.openUrgent = [&] { ++opened; };
    auto* home = new Home(options);
    window.navigator->push(RouteSettings{QStringLiteral("home"), std::nullopt}, home);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.window));
    test::drainEvents();
    // The search starts at the current tab's page, so the status found belongs to the app bar the
    // user sees and can be clicked.
    AppBarAppStatus* status = home->tabs()->currentWidget()->findChild<AppBarAppStatus*>();
    ASSERT_NE(status, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return status->urgentButton()->count() == 2; }));
    count.add(1);
    ASSERT_TRUE(test::waitUntil([&] { return status->urgentButton()->count() == 1; }))
        << "an ack lowers the count";
    test::clickAt(status->urgentButton());
    EXPECT_EQ(opened, 1);
}

TEST_F(ChatTabViewsTest, FromAOneToOneConversationOnlyItsMessagesAreSearchedAndAHitOpensItAtTheMessage) {
    await(ContactsRepository::upsertIndividual(person(2001, QStringLiteral("Anna"), QStringLiteral("Berg"))));
    const ConversationEntity anna = conversation(QStringLiteral("c-anna"), 2001, OrvoContactType::user);
    const ChatMessageEntity hit =
        message(QStringLiteral("m1"), anna.uuid, QStringLiteral("Anna checks bed 4"));
    // This newer message becomes the conversation's last one, so opening at m1 further down proves
    // that the hit was followed and not just the latest message shown.
    message(QStringLiteral("m2"), anna.uuid, QStringLiteral("later"));
    DetailsSearchModal::Options options;
    options.contact = DetailsSearchContact{OrvoContactType::user, 2001, QStringLiteral("Anna Berg"),
                                           QStringLiteral("Anna Berg")};
    options.conversation = anna;
    options.nameOrder = [] { return ContactsNameOrder::firstNameLastName; };
    DetailsSearchModal* modal = showSearch(options);
    ASSERT_NE(modal, nullptr);
    // isVisibleTo asks whether the section would show inside the modal, whatever the state of the
    // windows above it.
    EXPECT_FALSE(modal->results()->section(SearchSection::contacts)->isVisibleTo(modal));
    EXPECT_FALSE(modal->results()->section(SearchSection::subjects)->isVisibleTo(modal));
    test::clickAt(modal->searchBar()->toolbar()->field());
    typeText(QStringLiteral("bed"));
    // Success alone is not enough: the result rows also need their conversation views. "bed"
    // occurs in "Anna checks bed 4" but not in "later", hence exactly one message.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto& s = modal->searchCubit().state();
        return s.status == StateStatus::success && s.resultsByMessage.size() == 1 &&
               s.relatedConversationViews.size() == 1;
    }));
    test::drainEvents();
    // Saves a picture in each brightness for people to look at; nothing is compared.
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(b);
        test::drainEvents();
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        window.window.grab().toImage().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                .filePath(b == Brightness::light ? QStringLiteral("chat_details_search_light.png")
                                                 : QStringLiteral("chat_details_search_dark.png")));
    }
    // The theme is a process-wide singleton, so the dark setting would otherwise carry over into
    // later tests.
    AppTheme::instance().setBrightness(Brightness::light);
    GeneralSearchSection* messages = modal->results()->section(SearchSection::messages);
    QListView* list = messages->list();
    // The row must be in the list before its rectangle is taken for the click.
    ASSERT_TRUE(test::waitUntil([&] { return messages->visibleRows() == 1; }));
    // visualRect gives viewport coordinates, so the click goes to the viewport and not to the list
    // itself.
    test::clickAt(list->viewport(), list->visualRect(messages->model()->index(0)).center());
    ASSERT_TRUE(test::waitUntil([&] { return provider.opened().has_value(); }));
    EXPECT_EQ(provider.opened()->conversation.uuid, anna.uuid);
    ASSERT_TRUE(provider.opened()->scrollToChatMessage.has_value());
    EXPECT_EQ(provider.opened()->scrollToChatMessage->uuid, hit.uuid);
    ASSERT_TRUE(test::waitUntil([&] { return window.window.findChild<DetailsSearchModal*>() == nullptr; }))
        << "the hit closes the modal";
}

TEST_F(ChatTabViewsTest, FromAGroupConversationTheContactsSectionListsOnlyItsMembers) {
    // All three first names begin with "Ann", so the typed text fits each of them and only the
    // membership rule can narrow the result to one.
    await(ContactsRepository::upsertIndividual(person(2001, QStringLiteral("Anna"), QStringLiteral("Berg"))));
    await(
        ContactsRepository::upsertIndividual(person(2002, QStringLiteral("Annika"), QStringLiteral("Holm"))));
    await(ContactsRepository::upsertIndividual(
        person(1001, QStringLiteral("Annette"), QStringLiteral("Self"))));
    DetailsSearchModal::Options options;
    options.contact = DetailsSearchContact{OrvoContactType::messagingGroup, 5001,
                                           QStringLiteral("Night team"), QStringLiteral("Night team")};
    // Of the stored people only 2001 is listed: 2002 is left out as a non-member, and 1001 is the
    // signed-in user, the id the scratch databases were opened with.
    options.members = std::vector<std::int64_t>{2001};
    // This conversation is never stored; the modal gets it only through the options.
    options.conversation = ConversationEntity::initial();
    options.conversation->uuid = QStringLiteral("c-group");
    DetailsSearchModal* modal = showSearch(options);
    ASSERT_NE(modal, nullptr);
    EXPECT_TRUE(modal->results()->section(SearchSection::contacts)->isVisibleTo(modal));
    test::clickAt(modal->searchBar()->toolbar()->field());
    typeText(QStringLiteral("ann"));
    ASSERT_TRUE(test::waitUntil([&] { return modal->searchCubit().state().status == StateStatus::success; }));
    // This refers to state reached through the modal, so it is read before the close button is
    // pressed.
    const auto& contacts = modal->searchCubit().state().resultsByContacts;
    ASSERT_EQ(contacts.size(), 1);
    EXPECT_EQ(contacts[0].item.orvoId, 2001) << "neither the user nor a non-member";
    test::clickAt(modal->closeButton());
    // Closing is not immediate, so the test waits until the window no longer holds a modal.
    ASSERT_TRUE(test::waitUntil([&] { return window.window.findChild<DetailsSearchModal*>() == nullptr; }));
}

} // namespace
} // namespace orvo
