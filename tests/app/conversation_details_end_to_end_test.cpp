// The real start-up, composition root and window against the stand-in over HTTPS: Alice
// opens a conversation with Bob, presses the app bar's title, mutes the conversation in
// its details, closes them with the back key, and finds it still muted when she opens
// them again.
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/repositories/chat_repository.h"
#include "database/service/database_service.h"
#include "domain/device/device_info_service.h"
#include "features/app_services/navigator_utils.h"
#include "features/chat_list/chats_provider.h"
#include "features/contacts/details/conversation_details.h"
#include "features/contacts/details/details_settings_section.h"
#include "features/contacts/details/member_details.h"
#include "features/contacts/individual_details.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/conversation_app_bar.h"
#include "foundation/async/detached.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/log/app_log.h"
#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/texts.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/placeholders.h"

#include <QDir>
#include <QLabel>

#include <algorithm>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class ConversationDetailsEndToEnd : public test::AppWindowTest {
protected:
    // The fixed size matters to the member test, which judges the page's width against the
    // window's and presses beside it.
    AppWindow& start(const test::LocalService& service) {
        return startWindow(service, Holders::client, QSize(1100, 760));
    }

    // Null means closed or covered by another page, so the same call is used to wait for the
    // details to open, to close and to be uncovered again.
    ConversationSpcDetails* shownDetails() {
        const Route* top = m_window->navigator().top();
        return top != nullptr ? qobject_cast<ConversationSpcDetails*>(top->content()) : nullptr;
    }
};

TEST_F(ConversationDetailsEndToEnd, AMuteSetInTheDetailsOpenedFromTheAppBarHoldsWhenTheyOpenAgain) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    // Gives the people 1001, 1002 and 1003; the conversation opened below is with 1002.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/configure"),
                    Json{{"conversations", Json::array({"c-e2e-bob"})}});
    auto& window = start(service);
    ASSERT_TRUE(signIn(test::alice()));
    const QString uuid = QStringLiteral("c-e2e-bob");
    ConversationProvider* provider = openListedConversation(uuid, 1002);
    ASSERT_NE(provider, nullptr);

    test::clickAt(provider->screen()->appBar()->title());
    ConversationSpcDetails* details = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (details = shownDetails()) != nullptr; }));
    EXPECT_EQ(window.navigator().top()->nameOrEmpty(), QStringLiteral("ConversationSpcDetails"));
    SlidingSwitch* mute = details->settings()->muteSwitch();
    EXPECT_FALSE(mute->isChecked());
    // The switch may lie below the visible part of the list. It is scrolled into view and the
    // events are run, so the press lands on its final position.
    details->list()->ensureWidgetVisible(mute, 0, 0);
    test::drainEvents();
    test::clickAt(mute);
    // Waits for the stored conversation and not for the switch, which could change before anything
    // is saved.
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::await(ChatRepository::getConversationByUuid(uuid))->isMuted; }, 15s));
    // Other conversation requests (reads without a body) may come after the mute's.
    const Json changes = service.requestsTo(QStringLiteral("/conversations"));
    // Searches from the newest request backwards. The order of the tests matters: a request
    // without a body is passed over before its body is read, and the body must be an object before
    // it is asked for muted.
    const auto muted = std::find_if(changes.rbegin(), changes.rend(), [](const Json& request) {
        return request.contains("body") && request["body"].is_object() && request["body"].contains("muted");
    });
    // Reaching rend() means no such request was sent; stopping here keeps the next line from
    // dereferencing it.
    ASSERT_NE(muted, changes.rend());
    EXPECT_EQ((*muted)["body"]["muted"], true);

    // The back key closes them.
    test::keyInWindow(&window, Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return shownDetails() == nullptr; }));
    // The open room holds its own copy of the conversation apart from the database. Waiting for it
    // as well means the details are not reopened from a state that is still unmuted.
    ASSERT_TRUE(test::waitUntil([&] { return provider->room().state().conversation.isMuted; }));

    test::clickAt(provider->screen()->appBar()->title());
    // Assigned anew, because the earlier pointer belonged to the page that the back key closed.
    ASSERT_TRUE(test::waitUntil([&] { return (details = shownDetails()) != nullptr; }));
    EXPECT_TRUE(details->settings()->muteSwitch()->isChecked()) << "the mute held";
    // Checks the value behind the switch as well as the switch itself, so a control drawn right
    // over a wrong value would fail.
    EXPECT_TRUE(details->mutedNotifier().value());
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    test::drainEvents();
    window.grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                                     .filePath(QStringLiteral("conversation_details_in_window.png")));
}

// A member row opens the member's details as a page of the kit's width over the details, and
// a press beside it closes it again: a window-filling page left no way back but the back key.
TEST_F(ConversationDetailsEndToEnd, AMemberRowOpensTheMembersDetailsBesideWhichAPressClosesThem) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    auto& window = start(service);
    ASSERT_TRUE(signIn(test::alice()));
    ConversationProvider* provider = openListedConversation(QStringLiteral("c-e2e-member"), 1002);
    ASSERT_NE(provider, nullptr);
    test::clickAt(provider->screen()->appBar()->title());
    ConversationSpcDetails* details = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (details = shownDetails()) != nullptr; }));

    MemberDetails* bob = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // The rows are searched for again in each pass, since they can appear and load at
        // different times. A row counts once it is loaded and visible, so the press does not come
        // too early.
        for (MemberDetails* row : details->findChildren<MemberDetails*>()) {
            if (row->orvoId() == 1002 && row->loaded() && row->isVisible()) {
                bob = row;
            }
        }
        return bob != nullptr;
    }));
    test::clickAt(bob);
    IndividualDetails* member = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = window.navigator().top();
        return top != nullptr && (member = qobject_cast<IndividualDetails*>(top->content())) != nullptr &&
               member->isVisible();
    }));
    test::drainEvents();
    // The page's rectangle in window coordinates, needed both for the width check and to find a
    // point outside the page.
    const QRect page(member->mapTo(&window, QPoint(0, 0)), member->size());
    // With the window 1100 wide the limit is 825, so a page filling the window fails.
    EXPECT_LT(page.width(), window.width() * 3 / 4) << "a page of the kit's width, not the window";
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    window.grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                                     .filePath(QStringLiteral("member_details_over_details.png")));

    // A press beside the page closes it, back to the conversation's details.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                      QPoint(std::max(8, page.left() / 2), window.height() / 2));
    // Compares with the earlier pointer: the details stayed open beneath the member's page and
    // were not built again.
    EXPECT_TRUE(test::waitUntil([&] { return shownDetails() == details; }))
        << "the member's details closed and the conversation's show again";
}

// A conversation whose counterpart cannot be loaded, opened as a notification opens one,
// shows only the failure placeholder: no bar of the conversation above or below it. Its
// "back to chats" closes the opened conversation.
TEST_F(ConversationDetailsEndToEnd, AConversationThatCannotLoadShowsOnlyItsFailureAndItsBackClosesIt) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    auto& window = start(service);
    ASSERT_TRUE(signIn(test::alice()));
    ConversationEntity ghost = ConversationEntity::initial();
    ghost.uuid = QStringLiteral("c-e2e-ghost");
    ghost.contactOrvoId = 999999;
    ghost.contactType = OrvoContactType::user;
    ghost = test::await(ChatRepository::insertConversation(ghost));
    // Not awaited, so the test can go on to watch the window while the opening runs; the text goes
    // with a failure of the detached work.
    runDetached(NavigatorUtils::navigateToConversation(window.navigator(), ghost),
                QStringLiteral("Opening the conversation failed"));

    ConversationProvider* provider = nullptr;
    EmptyPlaceholder* failure = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            provider = window.findChild<ConversationProvider*>();
            // Looked for inside the provider by object name, so another empty placeholder
            // elsewhere in the window is not mistaken for it.
            failure =
                provider != nullptr
                    ? provider->findChild<EmptyPlaceholder*>(QStringLiteral("conversationFailurePlaceholder"))
                    : nullptr;
            return failure != nullptr && failure->isVisible();
        },
        20s));
    EXPECT_EQ(provider->room().state().status, StateStatus::failure);
    EXPECT_FALSE(provider->screen()->appBar()->isVisible());
    EXPECT_FALSE(provider->screen()->bottomBar()->isVisible());
    EXPECT_EQ(failure->titleLabel()->text(),
              test::text(QStringLiteral("message.conversation.load_failure.title")));
    // The action is checked before it is pressed; without one there would be no way back to try.
    ASSERT_NE(failure->action(), nullptr);
    test::clickAt(failure->action());
    ChatsProvider* chats = scopeOf(window)->chatsProvider();
    // Two steps are awaited: first the chats no longer have an opened conversation, then its
    // widget is gone from the window, which may happen later.
    ASSERT_TRUE(test::waitUntil([&] { return !chats->opened(); }));
    EXPECT_TRUE(test::waitUntil([&] { return window.findChild<ConversationProvider*>() == nullptr; }));
}

} // namespace
} // namespace orvo
