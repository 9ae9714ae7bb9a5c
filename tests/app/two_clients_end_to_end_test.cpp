/*
 * Drives two client processes through one message exchange by text commands, reading their answers
 * as JSON events. Each stage waits for its named event before the next command depends on it:
 * ready, signed-in, sent, then repeated dumps of the receiver's messages. A wrong event ends the
 * test at once, since later stages build on it.
 */
#include "app/client_driver_process.h"
#include "domain/json/json.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace orvo {
namespace {

// A dump without a message list counts as empty and gives false. Text and sender must match in the
// same entry; a missing sender reads as 0.
bool hasText(const Json& dump, const std::string& text, qint64 sender) {
    for (const Json& message : dump.value("messages", Json::array())) {
        if (message.value("text", "") == text && message.value("sender", qint64{0}) == sender) {
            return true;
        }
    }
    return false;
}

// Two whole clients against one stand-in: both sign in through their sign-in screens,
// the first one's engine sends, the message lands in the second one's database.
TEST(TwoClientsEndToEnd, AMessageSentByTheFirstClientIsStoredByTheSecond) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    // The directory knows the seeded users 1001 to 1003, so each client can resolve the other.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    // Declared after the service, so both drivers are destroyed before the service they talk to.
    test::DriverProcess first(service);
    test::DriverProcess second(service);
    for (test::DriverProcess* client : {&first, &second}) {
        const Json ready = client->next("ready");
        ASSERT_EQ(ready.value("event", ""), "ready") << ready.dump();
    }
    const test::EngineAccount alice = test::alice();
    const test::EngineAccount bob = test::bob();
    first.send(QStringLiteral("sign-in ") + alice.identifier + QLatin1Char(' ') + alice.password);
    // Sent before either answer is awaited, so the two sign-ins can overlap.
    second.send(QStringLiteral("sign-in ") + bob.identifier + QLatin1Char(' ') + bob.password);
    const Json firstIn = first.next("signed-in");
    const Json secondIn = second.next("signed-in");
    ASSERT_EQ(firstIn.value("event", ""), "signed-in") << firstIn.dump();
    ASSERT_EQ(secondIn.value("event", ""), "signed-in") << secondIn.dump();
    EXPECT_EQ(firstIn.value("user", qint64{0}), alice.id);
    EXPECT_EQ(secondIn.value("user", qint64{0}), bob.id);
    // Both engines registered with the stand-in's registrar.
    EXPECT_GE(service.sipRegistrations().size(), 2u) << service.sipRegistrations().dump();

    const std::string text = "Bed 7 needs a review before noon";
    first.send(QStringLiteral("send %1 ").arg(bob.id) + QString::fromStdString(text));
    const Json sent = first.next("sent");
    ASSERT_EQ(sent.value("event", ""), "sent") << sent.dump();

    Json dump;
    // The sender's event says nothing about the receiver's storage, so every poll asks for a fresh
    // dump. The last one stays in the outer variable for the failure output.
    const bool arrived = test::waitUntil(
        [&] {
            second.send(QStringLiteral("dump"));
            dump = second.next("dump", std::chrono::seconds(10));
            return hasText(dump, text, alice.id);
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(arrived) << dump.dump();

    // Still reached when the message never arrived, because that check does not end the test.
    EXPECT_EQ(first.quit(), 0);
    EXPECT_EQ(second.quit(), 0);
}

} // namespace
} // namespace orvo
