// Receipts the server kept while the client was away reach the running client through
// its catch-up: the whole client (start-up, composition root, window, engine) in its own
// process against the stand-in.
#include "app/client_driver_process.h"
#include "domain/json/json.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace orvo {
namespace {

using test::DriverProcess;

std::string statusOf(DriverProcess& client, const std::string& uuid) {
    client.send(QStringLiteral("dump"));
    const Json dump = client.next("dump", std::chrono::seconds(10));
    for (const Json& message : dump.value("messages", Json::array())) {
        if (message.value("uuid", "") == uuid) {
            return message.value("status", "");
        }
    }
    return {};
}

// Alice's message to Bob, who reads it while her client is away: the delivered and read
// statuses come with the catch-up after her next registration, and the message ends read.
TEST(CaughtUpReceiptsEndToEnd, ASentMessageEndsReadFromTheStatusesCaughtUpAfterRegistering) {
    test::LocalService service{test::LocalService::Settings{.caSigned = true}};
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    DriverProcess client(service);
    ASSERT_EQ(client.next("ready").value("event", ""), "ready");
    client.send(QStringLiteral("sign-in ") + test::alice().identifier + QLatin1Char(' ') +
                test::alice().password);
    ASSERT_EQ(client.next("signed-in").value("event", ""), "signed-in");
    client.send(QStringLiteral("send 1002 read while away"));
    const Json sent = client.next("sent", std::chrono::seconds(40));
    ASSERT_EQ(sent.value("event", ""), "sent") << sent.dump();
    const std::string uuid = sent.value("uuid", "");
    ASSERT_EQ(sent.value("status", ""), "sent") << sent.dump();

    const qint64 at = QDateTime::currentSecsSinceEpoch();
    auto status = [&](int id, const QString& line) {
        return Json{{"meta", "id: " + std::to_string(id) + ", kind: status"},
                    {"status", line.toStdString()},
                    {"callid", uuid},
                    {"from", "1002"}};
    };
    const Json statuses = Json::array(
        {status(9001, QStringLiteral("X-Event: 200; id=m-status; dcount=1; rcount=1; delivered-at=%1; "
                                     "delivered-to=1002;")
                          .arg(at)),
         status(9002, QStringLiteral("X-Event: id=opened; count=1; rcount=1; at=%1; by=1002;").arg(at + 2))});
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/queue"),
                    Json{{"user_id", test::alice().id}, {"messages", Json::array()}, {"statuses", statuses}});
    // The dropped connection registers again and catches up.
    service.configureSip(Json{{"drop_connections", true}});
    EXPECT_TRUE(test::waitUntil([&] { return statusOf(client, uuid) == "read"; }, std::chrono::seconds(40)))
        << statusOf(client, uuid);
    EXPECT_EQ(client.quit(), 0);
}

} // namespace
} // namespace orvo
