// The stand-in's chat control end to end: a MESSAGE it sends as Bob reaches
// Alice's real chat engine over SIP/TLS, live or through her catch-up, and is
// decrypted with her own key and stored; bad requests are refused and send nothing.
#include "api/http/http_error.h"
#include "database/repositories/chat_repository.h"
#include "messaging/catchup/catch_up_coordinator.h"
#include "support/engine_test_support.h"
#include "support/stand_in_engine_test.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;

// The tests share this fixture's helpers: startEngine brings Alice's engine online, chat asks the
// service to send, and stored waits for the result in the database. The contacts, keys and
// catch-up are the objects handed to the engine, so they must exist before it starts.
class StandInChatTest : public test::StandInEngineTest {
protected:
    // Each test calls this itself instead of having it run in the setup, because the offline test
    // needs a message to be sent before the engine connects.
    void startEngine() {
        ChatManagerSettings settings = test::engineSettings(test::alice(), aliceHash, service->sipsPort());
        ChatEngineDependencies dependencies;
        dependencies.contacts = contacts;
        dependencies.keys = keys;
        dependencies.catchUp = catchUp;
        dependencies.environment = test::engineEnvironment();
        await(ChatManager::initialize(settings, dependencies));
        // The tests that expect live delivery rely on the connection being up, so the helper polls
        // for it for up to 15 seconds before returning.
        ASSERT_TRUE(test::waitUntil([] { return ChatManager::isConnected(); }, std::chrono::seconds(15)));
    }

    // A refused request surfaces as an HttpError thrown from here, which the test of bad requests
    // catches.
    Json chat(const Json& request) {
        return service->control(QStringLiteral("POST"), QStringLiteral("/__test/sip/chat"), request);
    }

    // The stored message, once it is there.
    std::optional<ChatMessageEntity> stored(const QString& uuid) {
        std::optional<ChatMessageEntity> found;
        // Arrival is asynchronous, so the database is polled for up to 30 seconds. The result of
        // the wait is not needed: on a timeout found is still empty, and callers must check it
        // before reading the message.
        test::waitUntil(
            [&] {
                const auto rows = await(ChatRepository::getAllMessagesByUuids({uuid}));
                if (!rows.empty()) {
                    found = rows.front();
                }
                return found.has_value();
            },
            std::chrono::seconds(30));
        return found;
    }

    std::shared_ptr<test::EngineKeys> keys = std::make_shared<test::EngineKeys>();
    std::shared_ptr<test::EngineContacts> contacts = std::make_shared<test::EngineContacts>();
    std::shared_ptr<CatchUpCoordinator> catchUp = std::make_shared<CatchUpCoordinator>();
};

// Long enough for several RSA blocks, with characters of more than one UTF-8 byte.
QString longText() {
    QString text;
    for (int i = 0; i < 40; ++i) {
        // Forty rounds make 430 characters: ten with a one-digit number at 10 each and thirty with
        // two digits at 11 each. In UTF-8 that is 590 bytes, since ü and ß add one byte each per
        // round and the check mark two.
        text += QStringLiteral("Grüße %1 ✓ ").arg(i);
    }
    return text;
}

TEST_F(StandInChatTest, AMessageFromBobReachesARegisteredAliceAndIsStoredDecrypted) {
    startEngine();
    for (const QString& text : {QStringLiteral("Hi Alice"), longText()}) {
        // The length keeps the two ids apart, live-8 and live-430, so the second wait cannot be
        // satisfied by the first message.
        const QString uuid = QStringLiteral("live-%1").arg(text.size());
        const Json answer = chat(Json{{"from", 1002},
                                      {"to", 1001},
                                      {"text", text.toStdString()},
                                      {"call_id", uuid.toStdString()},
                                      {"conversation_uuid", "c-bob"}});
        // With Alice connected, the message goes out live and nothing is held back for later.
        EXPECT_EQ(answer["sent"], 1);
        EXPECT_EQ(answer["stored"], 0);
        const std::optional<ChatMessageEntity> message = stored(uuid);
        ASSERT_TRUE(message) << uuid.toStdString();
        EXPECT_EQ(message->text, text);
        EXPECT_EQ(message->senderOrvoId, 1002);
        EXPECT_EQ(message->conversationUuid, QStringLiteral("c-bob"));
        EXPECT_EQ(message->status, ChatMessageStatus::received);
        EXPECT_TRUE(message->isUnreadMessage());
    }
    // The test stores no conversation itself, so finding this one shows that receiving the
    // messages created it, with the sender as its contact.
    const auto conversation = await(ChatRepository::getConversationByUuid(QStringLiteral("c-bob")));
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->contactOrvoId, 1002);
}

TEST_F(StandInChatTest, AMessageForAnOfflineAliceWaitsForHerCatchUp) {
    // Signed in over REST only: no SIP connection yet.
    const Json answer = chat(Json{{"from", 1002}, {"to", 1001}, {"text", "While you were away"}});
    EXPECT_EQ(answer["sent"], 0);
    ASSERT_EQ(answer["stored"], 1);
    const QString uuid = QString::fromStdString(answer["call_id"].get<std::string>());

    // Starting the engine only now is the point of the test: the message was already waiting when
    // Alice connected.
    startEngine();
    const std::optional<ChatMessageEntity> message = stored(uuid);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, QStringLiteral("While you were away"));
    EXPECT_EQ(message->senderOrvoId, 1002);
    EXPECT_TRUE(message->isUnreadMessage());
}

TEST_F(StandInChatTest, BadRequestsAreRefusedClearlyAndSendNothing) {
    startEngine();
    struct Case {
        const char* what;
        Json request;
        int status;
        // Only a part of the error text, searched for within the message, so the rest of the
        // wording may change.
        const char* message;
    };
    // One character over the limit of 10000 named in the expected error.
    const std::string tooLong(10001, 'x');
    const Case cases[] = {
        {"unknown recipient", {{"from", 1002}, {"to", 4242}, {"text", "hi"}}, 404, "Unknown user 4242"},
        {"unknown sender", {{"from", 7}, {"to", 1001}, {"text", "hi"}}, 404, "Unknown user 7"},
        {"missing text", {{"from", 1002}, {"to", 1001}}, 400, "Missing \"text\""},
        {"text not a string", {{"from", 1002}, {"to", 1001}, {"text", 5}}, 400, "Missing \"text\""},
        {"blank text", {{"from", 1002}, {"to", 1001}, {"text", " \n "}}, 400, "The text is blank"},
        {"oversized text", {{"from", 1002}, {"to", 1001}, {"text", tooLong}}, 413, "longer than 10000"},
        {"to oneself", {{"from", 1001}, {"to", 1001}, {"text", "hi"}}, 400, "the same user"},
        {"id as text", {{"from", "1002"}, {"to", 1001}, {"text", "hi"}}, 400, "Expected {"},
        {"not an object", Json::array({1002, 1001}), 400, "Expected {"},
    };
    for (const Case& c : cases) {
        try {
            chat(c.request);
            // Reaching this line means the request was accepted. The failure is recorded without
            // leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.statusCode(), c.status) << c.what;
            // The answer may have no response or no JSON body; the check below stops the test
            // before a null pointer is read.
            const Json* body = error.response() ? error.response()->json() : nullptr;
            ASSERT_TRUE(body) << c.what;
            EXPECT_NE((*body)["error"]["message"].get<std::string>().find(c.message), std::string::npos)
                << c.what << ": " << body->dump();
        }
    }
    // One good message after them on the same connection: once it is stored, anything
    // the refused ones had sent would have arrived before it.
    chat(Json{{"from", 1002},
              {"to", 1001},
              {"text", "the only one"},
              {"call_id", "good"},
              {"conversation_uuid", "c-good"}});
    ASSERT_TRUE(stored(QStringLiteral("good")));
    // The cutoff lies a day ahead so that every message created so far is counted, and the good
    // one must be alone.
    EXPECT_EQ(await(ChatRepository::getChatMessagesCreatedBefore(QDateTime::currentDateTimeUtc().addDays(1)))
                  .size(),
              1u);
    // A refused message must not be waiting for a later catch-up either, which the database check
    // would not show.
    EXPECT_TRUE(service->sipTraffic()["stored"].empty());
}

} // namespace
} // namespace orvo
