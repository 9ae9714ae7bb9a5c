// The window's opened conversation across a sign-out in one run of the client: the first user
// opens a conversation from the chat list and signs out from the drawer, pressed where a person
// presses; the next user to sign in finds no conversation open, neither in the window's holder of
// it nor beside the chat list.
#include "app/app_scope.h"
#include "app/app_window.h"
#include "features/chat_list/chats_provider.h"
#include "features/conversation/conversation_screen.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "support/app_window_fixture.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/ui_test_support.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class OpenedConversationSignOutTest : public test::AppWindowTest {
protected:
    // Log out from the drawer, and yes to the question; waits for the sign-in screen.
    bool signOutThroughTheDrawer() {
        Home* home = scopeOf(*m_window)->home();
        if (home == nullptr) {
            ADD_FAILURE() << "no home to sign out from";
            return false;
        }
        test::clickAt(home->rail()->button(AppMenuPrimary::more));
        QWidget* logout = home->drawer()->findChild<QWidget*>(QStringLiteral("logout"));
        if (!home->isDrawerOpen() || logout == nullptr) {
            ADD_FAILURE() << "the drawer and its log out never showed";
            return false;
        }
        test::clickAt(logout);
        QPushButton* yes = nullptr;
        if (!test::waitUntil([&] {
                AlertDialog* question = test::topAlert(m_window->navigator());
                if (question != nullptr) {
                    for (QPushButton* button : question->buttons()) {
                        if (button->text() == QStringLiteral("Yes")) {
                            yes = button;
                        }
                    }
                }
                return yes != nullptr && yes->isVisible();
            })) {
            ADD_FAILURE() << "the sign-out question never showed";
            return false;
        }
        test::clickAt(yes);
        if (!test::waitUntil([&] { return scopeOf(*m_window)->home() == nullptr; }, 30s)) {
            ADD_FAILURE() << "the sign-out never ended";
            return false;
        }
        return true;
    }
};

TEST_F(OpenedConversationSignOutTest, TheNextUserToSignInFindsNoConversationOpen) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    startWindow(service, Holders::client, QSize(1200, 760));
    ASSERT_TRUE(signIn(test::alice()));
    ConversationProvider* opened = openListedConversation(QStringLiteral("c-alice-bob"), 1002);
    ASSERT_NE(opened, nullptr);
    ChatsProvider* chats = scopeOf(*m_window)->chatsProvider();
    ASSERT_NE(chats, nullptr);
    ASSERT_TRUE(chats->opened().has_value());
    EXPECT_EQ(chats->opened()->conversation.uuid, QStringLiteral("c-alice-bob"));

    ASSERT_TRUE(signOutThroughTheDrawer());
    EXPECT_TRUE(test::waitUntil([&] { return !chats->opened().has_value(); }))
        << "the signed-out user's conversation is still the opened one";

    ASSERT_TRUE(signIn(test::bob()));
    ASSERT_TRUE(test::waitUntil([&] {
        auto* list = m_window->findChild<ChatsScreen*>();
        return list != nullptr && list->isVisible();
    }));
    test::drainEvents();
    EXPECT_FALSE(chats->opened().has_value()) << chats->opened()->conversation.uuid.toStdString();
    EXPECT_EQ(m_window->findChild<ConversationProvider*>(), nullptr)
        << "a conversation shows beside the next user's chat list";
}

} // namespace
} // namespace orvo
