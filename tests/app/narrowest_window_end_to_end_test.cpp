// The main window narrowed as far as a person can drag it: the chat list keeps its width and the
// conversation beside it keeps room for its composer, whose priority buttons stay apart.
#include "database/repositories/contacts_repository.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_priority_bar.h"
#include "support/app_window_fixture.h"
#include "support/local_service.h"
#include "support/stand_in_users.h"
#include "support/test_support.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class NarrowestWindowTest : public test::AppWindowTest {};

TEST_F(NarrowestWindowTest, TheConversationBesideTheChatListKeepsItsComposerApart) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    AppWindow& window = startWindow(service, Holders::client, QSize(1100, 760));
    ASSERT_TRUE(signIn(test::alice()));
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::await(ContactsRepository::getIndividual(1002)).has_value(); }, 30s));
    storeListedConversation(QStringLiteral("c-narrow-bob"), 1002);
    ConversationProvider* provider = openFromTheChatList(QStringLiteral("c-narrow-bob"));
    ASSERT_NE(provider, nullptr);

    // As a drag of the window's edge asks for: far narrower and lower than anything usable.
    window.resize(420, 400);
    test::drainEvents();
    EXPECT_GE(window.width(), 732);
    EXPECT_GE(window.height(), 560);
    ConversationScreen* screen = provider->screen();
    EXPECT_GE(screen->width(), 360);
    EXPECT_LE(screen->mapTo(&window, QPoint(screen->width(), 0)).x(), window.width())
        << "the conversation runs past the window's right edge";
    ConversationPriorityBar* bar = screen->bottomBar()->priorityBar();
    ASSERT_TRUE(bar->isVisible());
    const auto area = [bar](ChatMessagePriority priority) {
        QPushButton* button = bar->priorityButton(priority);
        return button != nullptr && button->isVisible()
                   ? QRect(button->mapTo(bar, QPoint(0, 0)), button->size())
                   : QRect();
    };
    const QRect fyi = area(ChatMessagePriority::forYouInformation);
    const QRect asap = area(ChatMessagePriority::asSoonAsPossible);
    const QRect urgent = area(ChatMessagePriority::urgent);
    ASSERT_FALSE(fyi.isEmpty());
    ASSERT_FALSE(asap.isEmpty());
    ASSERT_FALSE(urgent.isEmpty());
    EXPECT_FALSE(fyi.intersects(asap));
    EXPECT_FALSE(asap.intersects(urgent));
    EXPECT_LE(urgent.right(), bar->width());
}

} // namespace
} // namespace orvo
