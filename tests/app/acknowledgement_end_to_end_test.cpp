// An acknowledgement asked for by Bob's engine, given in the running client (real start-up,
// composition root and window, signed in against the stand-in over TLS) with a press on the
// bubble's acknowledge bar, reaches Bob as the server's "acked" notification.
#include "app/app_scope.h"
#include "app/app_window.h"
#include "database/repositories/chat_repository.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/conversation_content.h"
#include "features/conversation/widgets/conversation_list_view.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "features/conversation/widgets/message_bubble.h"
#include "support/app_window_fixture.h"
#include "support/engine_peer_process.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Bob's engine sends into this conversation, and the client later looks it up by the same id.
const char* const kConversation = "5b0e1f3a6c2d4e8f9a7b0000000000ac";

class AcknowledgementEndToEndTest : public test::AppWindowTest {};

// Takes a fresh dump on each call, so it can be polled. A message not in the dump yet, or one
// without the fields, counts as not acknowledged. The count must be exactly 1: with acked_count 1
// and acked true the result is true, with a count of 0 or 2 it is false.
bool ackedAtBob(test::EnginePeerProcess& bob, const std::string& uuid) {
    const Json dump = bob.dump();
    for (const Json& message : dump.value("messages", Json::array())) {
        if (message.value("uuid", "") == uuid) {
            return message.value("acked_count", qint64{0}) == 1 && message.value("acked", false);
        }
    }
    return false;
}

TEST_F(AcknowledgementEndToEndTest, PressingAcknowledgeReachesTheSenderAsAcknowledged) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    // The certificate is trusted before the window starts and signs in over TLS.
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    startWindow(service, Holders::client);
    ASSERT_TRUE(signIn(test::alice()));

    test::EnginePeerProcess bob(service, QStringLiteral("bob"));
    ASSERT_TRUE(bob.ready());
    // The recipient's id and the conversation come first; the rest of the line, spaces included,
    // is the message text.
    bob.send(QStringLiteral("send-ack %1 %2 Please confirm bed 7").arg(test::alice().id).arg(kConversation));
    const Json queued = bob.waitFor("queued", 0, 30s);
    ASSERT_EQ(queued.value("event", ""), "queued") << queued.dump();
    // Bob's side reports this uuid, and it identifies the message in the client's database, in the
    // list model and in Bob's dump.
    const QString uuid = QString::fromStdString(queued.value("uuid", ""));

    std::optional<ChatMessageEntity> received;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Read again on each poll; the last result stays in received for the checks below.
            received = test::await(ChatRepository::getMessageByUuid(uuid));
            return received.has_value();
        },
        30s));
    EXPECT_TRUE(received->isAckRequired);
    EXPECT_TRUE(received->serverContext.has_value()) << "the relay names the delivery";
    const std::optional<ConversationEntity> conversation =
        test::await(ChatRepository::getConversationByUuid(QString::fromLatin1(kConversation)));
    ASSERT_TRUE(conversation.has_value());
    NavigatorUtils::push(m_window->navigator(), routes::kConversationScreen,
                         NavigatorUtils::conversationArguments(*conversation, {}));
    ConversationScreen* screen = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The screen may not exist right after the push, and its model may load later, so both
            // are looked up on each poll. A negative row means the message is not in the model
            // yet.
            screen = m_window->findChild<ConversationScreen*>();
            return screen != nullptr && screen->content()->model()->rowOf(uuid) >= 0;
        },
        20s));
    ConversationListView& list = *screen->content()->listView();
    // Forces the pending layout, so that the rectangles read below match what the list shows.
    list.layoutNow();
    const int row = screen->content()->model()->rowOf(uuid);
    const auto layout = list.bubbleDelegate()->layoutAt(row);
    ASSERT_TRUE(layout);
    const QRectF bar = layout->ackBarRect();
    ASSERT_FALSE(bar.isEmpty()) << "the acknowledge bar is drawn";
    // The bar's rectangle is relative to its row, while visualRect is in viewport coordinates. A
    // row at (0, 120) with the bar's centre at (200, 80) gives a press at (200, 200), which is why
    // the click goes to the viewport.
    const QPoint at =
        list.visualRect(screen->content()->model()->index(row)).topLeft() + bar.center().toPoint();
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);

    // The client's own record changes first in this check; it says nothing yet about Bob, whose
    // engine is polled separately below with a longer limit.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            const auto stored = test::await(ChatRepository::getMessageByUuid(uuid));
            return stored && stored->ackStatus == ChatMessageAckStatus::acked;
        },
        10s));
    EXPECT_TRUE(test::waitUntil([&] { return ackedAtBob(bob, uuid.toStdString()); }, 30s))
        << "Bob's message is acknowledged by its one recipient";
}

} // namespace
} // namespace orvo
