// The running client (real start-up, composition root and window, signed in through
// its screens against the stand-in over TLS) with message archiving on: a message it
// sends is mirrored, encrypted for the cloud-store account, to that account.
#include "app/client_driver_process.h"
#include "domain/json/json.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orvo {
namespace {

using namespace std::chrono_literals;

constexpr qint64 kCloudStore = 1090; // the stand-in's cloud-store account
constexpr qint64 kArchiveGroup = 900001;

// The copy that reached the cloud store for the message `uuid`, or null.
Json mirrorOf(test::LocalService& service, const std::string& uuid) {
    const Json reached = service.control(QStringLiteral("GET"), QStringLiteral("/__test/sip/cloud_store"));
    for (const Json& message : reached.value("messages", Json::array())) {
        if (message.value("call_id", "") == "xsp-" + uuid) {
            return message;
        }
    }
    return nullptr;
}

TEST(CloudMirrorEndToEnd, TheMirrorOfASentMessageReachesTheCloudStore) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    const test::EngineAccount alice = test::alice();
    const test::EngineAccount bob = test::bob();
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    // Alice's organisation archives to the cloud store, and archiving is on for her.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                    Json{{"orvo_id", kArchiveGroup},
                         {"kind", "group"},
                         {"name", "Ward archive"},
                         {"pellary_account",
                          {{"orvo_id", kCloudStore},
                           {"sip_uri", "sip:1090@orvo.test"},
                           {"email", "archive@orvo.test"},
                           {"manager", false}}}});
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/app_config"),
                    Json{{"orvo_id", alice.id},
                         {"config",
                          {{"app_role", "clinician"},
                           {"avatar_logo_url", nullptr},
                           {"brand_logo_url", nullptr},
                           {"primary_color", "#0A5EA8"},
                           {"secondary_color", nullptr},
                           {"features_info", {{"pellary_archive", true}}}}}});

    test::DriverProcess client(service);
    const Json ready = client.next("ready");
    ASSERT_EQ(ready.value("event", ""), "ready") << ready.dump();
    client.send(QStringLiteral("sign-in ") + alice.identifier + QLatin1Char(' ') + alice.password);
    const Json signedIn = client.next("signed-in");
    ASSERT_EQ(signedIn.value("event", ""), "signed-in") << signedIn.dump();

    // The server tells the client that Alice's groups changed; the client fetches them.
    const auto groupFetches = service.requestsTo(QStringLiteral("/profile/groups")).size();
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
                    Json{{"user_id", alice.id},
                         {"notifications",
                          Json::array({Json{{"subject", "user"},
                                            {"data", {{"orvo_id", alice.id}, {"operation", "update"}}}}})}});
    ASSERT_TRUE(test::waitUntil(
        [&] { return service.requestsTo(QStringLiteral("/profile/groups")).size() > groupFetches; }, 30s))
        << "the client did not fetch its groups";

    // The groups are stored shortly after they are fetched, and nothing the client shows
    // says when; a message sent before that is (rightly) not mirrored, so at most three
    // messages are sent, each checked on its own.
    Json mirror;
    std::string uuid;
    std::string text;
    for (int attempt = 0; attempt < 3 && mirror.is_null(); ++attempt) {
        text = "Bed 12 archived note " + std::to_string(attempt);
        client.send(QStringLiteral("send %1 ").arg(bob.id) + QString::fromStdString(text));
        const Json sent = client.next("sent");
        ASSERT_EQ(sent.value("event", ""), "sent") << sent.dump();
        uuid = sent.value("uuid", "");
        test::waitUntil(
            [&] {
                mirror = mirrorOf(service, uuid);
                return !mirror.is_null();
            },
            5s);
    }
    if (mirror.is_null()) {
        Json paths = Json::array();
        for (const Json& request : service.requests()) {
            paths.push_back(request.value("path", ""));
        }
        Json sip = Json::array();
        for (const Json& message : service.sipTraffic().value("messages", Json::array())) {
            sip.push_back(Json{{"to", message["to"]}, {"call_id", message["call_id"]}});
        }
        FAIL() << "no copy of a sent message reached the cloud store; requests " << paths.dump() << "; SIP "
               << sip.dump();
    }

    EXPECT_EQ(mirror.value("to", qint64{0}), kCloudStore);
    ASSERT_TRUE(mirror["envelope"].is_object()) << mirror.dump();
    const Json& message = mirror["envelope"]["Message"];
    EXPECT_EQ(message.value("Type", ""), "request");
    EXPECT_EQ(message.value("Command", ""), "update");
    EXPECT_EQ(message.value("Subject", ""), "chat-message");
    const Json& data = message["Data"];
    EXPECT_EQ(data["condition"].value("_id", ""), "ObjectId(\"" + uuid + "\")");
    EXPECT_EQ(data.value("flags", ""), "upsert");
    const Json& document = data["modifier"]["$set"];
    EXPECT_EQ(document.value("uuid", ""), uuid);
    EXPECT_EQ(document.value("text", ""), text);
    EXPECT_EQ(document.value("fromUserId", ""), std::to_string(alice.id));
    EXPECT_EQ(document.value("toUserId", ""), std::to_string(bob.id));
    EXPECT_EQ(document.value("recipientType", ""), "user");

    EXPECT_EQ(client.quit(), 0);
}

} // namespace
} // namespace orvo
