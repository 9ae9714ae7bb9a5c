// The engine's teardown against alice's real engine and the stand-in: a destroy while
// a delete, a read receipt, a send, a receive, a catch-up page and a change-notification
// handler are all suspended waits for every one of them, and each ends with a result or
// an error. The sanitizer build runs this test too: a task that resumed on a freed
// engine, catch-up or queue is reported there.
#include "database/repositories/chat_repository.h"
#include "engine/change_notifications/change_notification_processor.h"
#include "messaging/catchup/catch_up_coordinator.h"
#include "support/stand_in_engine_test.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using test::await;

SipJsonMessage fromBob(const QString& uuid, const QString& text) {
    SipJsonMessage message;
    message.callId = uuid;
    message.sender = BaseOrvoContact{QStringLiteral("1002"), OrvoContactType::user};
    message.recipient = BaseOrvoContact{QStringLiteral("1001"), OrvoContactType::user};
    message.type = QStringLiteral("u2u");
    message.command = QStringLiteral("extended-im");
    message.subject = QStringLiteral("text");
    message.data =
        Json{{"conversationUuid", "c-bob"},
             {"createdAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()},
             {"text", text.toStdString()},
             {"requiresAcknowledgement", false}};
    message.headers =
        SipHeaders{{QStringLiteral("X-inctime"), QString::number(QDateTime::currentMSecsSinceEpoch())}};
    return message;
}

SipJsonMessage presenceFromTheServer() {
    SipJsonMessage message;
    message.callId = QStringLiteral("cn-presence-1");
    message.sender = BaseOrvoContact{QStringLiteral("notifier"), OrvoContactType::user};
    message.recipient = BaseOrvoContact{QStringLiteral("1001"), OrvoContactType::user};
    message.type = QStringLiteral("notification");
    message.command = QStringLiteral("change-notification");
    message.subject = QStringLiteral("presence");
    message.data = Json{{"orvo_id", 1002}, {"presence", "online"}};
    return message;
}

// How a task ended: with its result, or with an error.
template <typename T> bool ended(QCoro::Task<T>& task) {
    if (!task.isReady()) {
        return false;
    }
    try {
        (void)await(std::move(task));
    } catch (...) {
    }
    return true;
}

class ChatEngineLifetimeTest : public test::StandInEngineTest {
protected:
    void startEngine() {
        ChatManagerSettings settings = test::engineSettings(test::alice(), aliceHash, service->sipsPort());
        AppUserEntity user = settings.user;
        notifications = std::make_shared<ChangeNotificationProcessor>(
            user, [](CNEventPtr) {}, contacts, [] { return QStringLiteral("device-a"); });
        // The handler stays in the middle of its work until the test lets it go on.
        notifications->setHandlerForTesting(QStringLiteral("presence"),
                                            [this](const ChangeNotificationEntity&) -> QCoro::Task<> {
                                                handlerEntered = true;
                                                const Completion<> go = handlerGo;
                                                co_await go;
                                                handlerLeft = true;
                                            });
        ChatEngineDependencies dependencies;
        dependencies.contacts = contacts;
        dependencies.keys = keys;
        dependencies.catchUp = catchUp;
        dependencies.changeNotifications = notifications;
        dependencies.environment = test::engineEnvironment();
        await(ChatManager::initialize(settings, dependencies));
        ASSERT_TRUE(test::waitUntil([] { return ChatManager::isConnected(); }, 15s));
    }

    std::shared_ptr<test::EngineKeys> keys = std::make_shared<test::EngineKeys>();
    std::shared_ptr<test::EngineContacts> contacts = std::make_shared<test::EngineContacts>();
    std::shared_ptr<CatchUpCoordinator> catchUp = std::make_shared<CatchUpCoordinator>();
    std::shared_ptr<ChangeNotificationProcessor> notifications;
    Completion<> handlerGo;
    bool handlerEntered = false;
    bool handlerLeft = false;
};

TEST_F(ChatEngineLifetimeTest, DestroyWaitsForEverySuspendedTaskAndEachEndsWithAResultOrAnError) {
    // The stand-in holds each catch-up page, so the registration's catch-up stays in its page fetch.
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/configure"),
                     Json{{"page_delay_ms", 6000}});
    startEngine();
    ChatManager& engine = ChatManager::instance();
    ASSERT_TRUE(test::waitUntil([&] { return catchUp->isInProgress(); }, 15s));

    (void)await(engine.handleMessage(presenceFromTheServer(), false,
                                     BaseOrvoContact{QStringLiteral("notifier"), OrvoContactType::user}));
    ASSERT_TRUE(test::waitUntil([&] { return handlerEntered; }, 10s));
    (void)await(engine.handleMessage(fromBob(QStringLiteral("m-read"), QStringLiteral("to read")), true,
                                     BaseOrvoContact{QStringLiteral("1002"), OrvoContactType::user}));
    (void)await(engine.handleMessage(fromBob(QStringLiteral("m-delete"), QStringLiteral("to delete")), true,
                                     BaseOrvoContact{QStringLiteral("1002"), OrvoContactType::user}));
    const std::optional<ChatMessageEntity> toRead =
        await(ChatRepository::getMessageByUuid(QStringLiteral("m-read")));
    const std::optional<ChatMessageEntity> toDelete =
        await(ChatRepository::getMessageByUuid(QStringLiteral("m-delete")));
    const std::optional<ConversationEntity> withBob =
        await(ChatRepository::getConversationByUuid(QStringLiteral("c-bob")));
    ASSERT_TRUE(toRead && toDelete && withBob);
    const ChatMessageEntity mine =
        await(engine.createMessage(*withBob, QStringLiteral("mine"), ContactsNameOrder::firstNameLastName));

    // Each of these runs to its first wait and stays there; nothing turns the event loop
    // before the destroy starts.
    QCoro::Task<> deleting = engine.deleteMessages({*toDelete});
    QCoro::Task<> reading = engine.readMessages({*toRead});
    // A text message goes straight to the send queue: its pass is the send that waits.
    QCoro::Task<> queued = engine.sendMessage(*withBob, mine);
    QCoro::Task<> sending = engine.waitForSendQueue();
    QCoro::Task<OrvoMessageProcessingResponse> receiving =
        engine.handleMessage(fromBob(QStringLiteral("m-late"), QStringLiteral("late")), false,
                             BaseOrvoContact{QStringLiteral("1002"), OrvoContactType::user});
    EXPECT_FALSE(deleting.isReady());
    EXPECT_FALSE(reading.isReady());
    EXPECT_FALSE(sending.isReady());
    EXPECT_FALSE(receiving.isReady());

    QCoro::Task<> destroying = ChatManager::destroy();
    EXPECT_FALSE(ChatManager::hasCurrent());
    test::drainEvents();
    EXPECT_FALSE(destroying.isReady()) << "the change-notification handler still runs";
    EXPECT_FALSE(handlerLeft);
    handlerGo.complete();
    ASSERT_TRUE(test::waitUntil([&] { return destroying.isReady(); }, 30s));
    EXPECT_TRUE(handlerLeft);

    EXPECT_TRUE(ended(deleting)) << "the delete";
    EXPECT_TRUE(ended(reading)) << "the read receipt";
    EXPECT_TRUE(ended(queued));
    EXPECT_TRUE(ended(sending)) << "the send";
    EXPECT_TRUE(ended(receiving)) << "the receive";
    EXPECT_FALSE(catchUp->isInProgress()) << "the catch-up page";
    EXPECT_THROW(await(catchUp->apiCatchUp(false)), StateError) << "a closed catch-up starts no run";
}

} // namespace
} // namespace orvo
