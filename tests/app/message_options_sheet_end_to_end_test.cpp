// A message's options in the running client (real start-up, composition root and window
// against the stand-in over TLS), pressed where a person presses: a right click on the bubble
// opens the options as the kit's sheet over the dimmed conversation; a press on the id row
// copies it and says so in a toast, and while that toast shows, a press beside the sheet still
// closes it, leaving the toast to its time.
#include "app/app_scope.h"
#include "app/app_window.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "features/chat_list/chats_provider.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/chat_message_options_modal.h"
#include "features/conversation/widgets/conversation_content.h"
#include "features/conversation/widgets/conversation_list_view.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "support/app_window_fixture.h"
#include "support/conversation_driving.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme_data.h"

#include <QDir>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class MessageOptionsSheetEndToEndTest : public test::AppWindowTest {
protected:
    // Reads `coveringTop()` rather than `top()`, so the sheet is still found while the toast is
    // the top route. No covering route, or one with other content, gives null, which is how the
    // test recognises a closed sheet.
    ChatMessageOptionsModal* sheet() const {
        const RoutePtr shown = m_window->navigator().coveringTop();
        return shown ? qobject_cast<ChatMessageOptionsModal*>(shown->content()) : nullptr;
    }
    void shot(const QString& name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            test::drainEvents();
            const QString file =
                name + (b == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png"));
            EXPECT_TRUE(
                m_window->grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        // The theme is one shared instance, so light is put back and its events drained before the
        // test presses on.
        AppTheme::instance().setBrightness(Brightness::light);
        test::drainEvents();
    }
};

TEST_F(MessageOptionsSheetEndToEndTest, APressBesideTheSheetClosesItWhileTheCopiedToastShows) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 2}});
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/configure"),
                    Json{{"conversations", Json::array({"c-options-bob"})}});
    startWindow(service, Holders::client, QSize(1200, 760));
    ASSERT_TRUE(signIn(test::alice()));
    // Both conditions matter: the sync has ended, and contact 1002, the sender of the message
    // stored below, can be read from the database.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return !scopeOf(*m_window)->contacts()->state().isSyncing() &&
                   test::await(ContactsRepository::getIndividual(1002)).has_value();
        },
        30s));
    ConversationEntity stored = ConversationEntity::initial();
    stored.uuid = QStringLiteral("c-options-bob");
    stored.contactOrvoId = 1002;
    stored.contactType = OrvoContactType::user;
    const ConversationEntity conversation = test::await(ChatRepository::insertConversation(stored));
    ChatMessageEntity message;
    message.uuid = QStringLiteral("m-options-1");
    message.conversationUuid = conversation.uuid;
    // One moment a minute in the past serves as creation, receipt and reading time, so the message
    // is stored as already read.
    message.createdAt = QDateTime::currentDateTimeUtc().addSecs(-60);
    message.deviceReceivedAt = message.createdAt;
    message.serverReceivedAt = message.createdAt;
    message.readAt = message.createdAt;
    message.senderOrvoId = 1002;
    message.text = QStringLiteral("Bed 4 is ready");
    message.type = ChatMessageType::regular;
    message.status = ChatMessageStatus::received;
    test::await(ChatRepository::upsertChatMessage(message));

    ConversationProvider* provider = test::openConversationShowing(*m_window, conversation, message.uuid);
    ASSERT_NE(provider, nullptr);
    test::rightClickMessage(*m_window, *provider, message.uuid);
    ASSERT_TRUE(test::waitUntil([&] { return sheet() != nullptr; }));
    test::drainEvents();
    ChatMessageOptionsModal* options = sheet();
    const QRect page(options->mapTo(m_window.get(), QPoint(0, 0)), options->size());
    // At the requested 1200 by 760 the sheet starts at x = (1200 - 630) / 2 = 285 and y = 28, and
    // is 760 - 28 = 732 high.
    EXPECT_EQ(page, QRect((m_window->width() - 630) / 2, 28, 630, m_window->height() - 28));

    QWidget* idRow = options->findChild<QWidget*>(QStringLiteral("messageIdRow"));
    ASSERT_NE(idRow, nullptr);
    test::clickAt(idRow);
    ASSERT_TRUE(test::waitUntil([&] { return m_window->navigator().top()->kind == RouteKind::toast; }));
    test::drainEvents();
    shot(QStringLiteral("message_options_sheet_toast"));
    // Half of the sheet's left edge, 285 / 2 = 142, lies in the strip beside it. The press goes to
    // the window's handle, so the window itself decides what receives it.
    QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, QPoint(page.left() / 2, 400));
    EXPECT_TRUE(test::waitUntil([&] { return sheet() == nullptr; }, 2s)) << "the toast blocks nothing";
    EXPECT_EQ(m_window->navigator().top()->kind, RouteKind::toast) << "the toast stays for its time";
    EXPECT_TRUE(m_window->navigator().top()->isActive());
}

} // namespace
} // namespace orvo
