// The running client (real start-up, composition root and window, signed in through
// its screens against the stand-in over TLS) acts on the change notifications that
// end a session only when the server sends them: from the server each one signs out
// or wipes; the same ones from Bob, live and through catch-up, change nothing.
#include "api/apis/keys_api.h"
#include "app/client_driver_process.h"
#include "domain/json/json.h"
#include "foundation/crypto/crypto_util.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSslConfiguration>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace orvo {
namespace {

using test::DriverProcess;

// One row drives both tests: what is sent, what the device check answers and what has to follow.
// Two rows share the subject "device" and differ only in the answer, so `name`, not `subject`,
// tells them apart in a trace.
struct Notification {
    const char* name;
    const char* subject;
    // How the stand-in answers the device-status check that "device" makes.
    const char* lockState;
    const char* wipeState;
    // True expects the database and the media gone; false expects the database kept and the
    // sign-in screen shown.
    bool wipes;
};

// "lock" is the "device" notification answered with a locking device.
const Notification kNotifications[] = {
    {"logout", "logout", "unlocked", "none", false},
    {"device_wipe", "device", "unlocked", "wiping", true},
    {"lock", "device", "locking", "none", false},
    {"login_credentials", "login_credentials", "unlocked", "none", false},
};

// Two parties meet here. The client runs in a process of its own as Alice, while the test process
// signs in as Bob and calls the API and crypto code directly. What the client did is known from
// the JSON it answers through DriverProcess and from the files left on disk.
class ServerChangeNotificationsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                        Json{{"first_id", 1001}, {"individuals", 3}});
        // Taken before trustService runs, so that TearDown can put the process-wide TLS default
        // back as it was for the next test.
        original = QSslConfiguration::defaultConfiguration();
        // The test speaks as Bob: his key pair encrypts nothing, Alice's public key does.
        test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
        (void)test::await(test::signInAccount(service.baseUrl(), test::bob()));
        const GetKeyPairResponse alice = test::await(KeysAPI::getContactKeyPair(
            GetContactKeyPairRequest{test::alice().id, OrvoContactType::user, {}}));
        // The public key encrypts what Bob sends; the hash goes with each packet beside the
        // encrypted body.
        alicePublicKey = alice.pubkey;
        aliceHash = alice.xhash;
    }

    void TearDown() override {
        CryptoUtil::reset();
        Networking::destroy();
        Networking::forgetAcceptedCertificatesForTesting();
        QSslConfiguration::setDefaultConfiguration(original);
    }

    // A client signed in as Alice; its state line.
    Json signInAlice(DriverProcess& client) {
        // The client takes commands only after its "ready" line. The checks in this helper do not
        // stop the test, so callers assert that the returned JSON really is a "state" event before
        // they read from it.
        const Json ready = client.next("ready");
        EXPECT_EQ(ready.value("event", ""), "ready") << ready.dump();
        client.send(QStringLiteral("sign-in ") + test::alice().identifier + QLatin1Char(' ') +
                    test::alice().password);
        const Json in = client.next("signed-in");
        EXPECT_EQ(in.value("event", ""), "signed-in") << in.dump();
        return stateOf(client);
    }

    // One command, one answer: the client writes a state line only when asked, so every call gives
    // the state of that moment. The 20 s leave room for a client busy with a sign-out or a wipe.
    static Json stateOf(DriverProcess& client) {
        client.send(QStringLiteral("state %1").arg(test::alice().id));
        return client.next("state", std::chrono::seconds(20));
    }

    // The payload follows the subject, not the row: "device" names the device, "login_credentials"
    // carries a key hash that does not match the current key, and the rest name only the account.
    // Both tests use it, so Bob's copies carry the same data as the server's.
    Json data(const Notification& n, const QString& device) const {
        if (QLatin1String(n.subject) == QLatin1String("device")) {
            return Json{{"device_uuid", device.toStdString()}};
        }
        if (QLatin1String(n.subject) == QLatin1String("login_credentials")) {
            return Json{{"orvo_id", test::alice().id},
                        {"email", "alice@orvo.test"},
                        {"pubkey_md5", "not-the-current-key"},
                        {"reason", "Password Change"}};
        }
        return Json{{"orvo_id", test::alice().id}};
    }

    // Has to be in place before the notification goes out, since the client asks for the device
    // status in response to it. For the "lock" row the answer is lock_state "locking" with
    // wipe_state "none".
    void answerDeviceCheck(const Notification& n, const QString& device) {
        service.configure(Json{{"device",
                                {{"device_uuid", device.toStdString()},
                                 {"lock_state", n.lockState},
                                 {"wipe_state", n.wipeState}}}});
    }

    // The envelope Bob's client would write, encrypted for Alice.
    QString encryptedForAlice(const Json& envelope) const {
        return CryptoUtil::instance()->encryptToBase64WithKey(QString::fromStdString(envelope.dump()),
                                                              alicePublicKey);
    }

    // The client-to-client form of a notification. The server's own path posts just the subject
    // and the data, without this envelope.
    static Json notificationEnvelope(const Notification& n, const Json& data) {
        return Json{{"Message",
                     {{"Type", "notification"},
                      {"Command", "change-notification"},
                      {"Subject", n.subject},
                      {"Data", data}}}};
    }

    // An ordinary chat message used as a marker: when it is stored, whatever was sent before it
    // has been handled.
    static Json chatEnvelope(const std::string& text) {
        return Json{
            {"Message",
             {{"Type", "u2u"},
              {"Command", "extended-im"},
              {"Subject", "text"},
              {"Data",
               {{"conversationUuid", "c-bob-cn"},
                {"createdAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()},
                {"text", text},
                {"requiresAcknowledgement", false},
                {"conversationSubject", "Ward 4"}}}}}};
    }

    // Live from Bob through the relay, encrypted for Alice.
    void sendFromBob(const Json& envelope) {
        const Json answer = service.control(QStringLiteral("POST"), QStringLiteral("/__test/sip/message"),
                                            Json{{"from", "1002"},
                                                 {"to", test::alice().id},
                                                 {"headers",
                                                  {{"Content-Type", "application/octet-stream"},
                                                   {"X-hash", aliceHash.toStdString()},
                                                   {"X-sendername", "Bob"}}},
                                                 {"body", encryptedForAlice(envelope).toStdString()}});
        // A count of 1 shows that the relay passed the message on; otherwise the client would stay
        // unchanged simply because nothing had reached it.
        ASSERT_EQ(answer.value("sent", 0), 1) << answer.dump();
    }

    // Bob's packet as the server keeps it for Alice's catch-up.
    Json keptFromBob(const Json& envelope) const {
        // Each kept packet gets a fresh UUID and the present time, so the four notifications and
        // the marker stay five separate packets.
        return test::keptPacketFromBob(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                       QDateTime::currentMSecsSinceEpoch(), aliceHash,
                                       encryptedForAlice(envelope));
    }

    // Asks for a new dump on each poll, for up to 30 s. The text and the sender 1002 must match in
    // the same message, so the same words from another sender do not count.
    static bool hasText(DriverProcess& client, const std::string& text) {
        return test::waitUntil(
            [&] {
                client.send(QStringLiteral("dump"));
                const Json dump = client.next("dump", std::chrono::seconds(10));
                for (const Json& message : dump.value("messages", Json::array())) {
                    if (message.value("text", "") == text && message.value("sender", qint64{0}) == 1002) {
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(30));
    }

    // Each default is the failing value: a field absent from the state line fails its check
    // instead of passing unnoticed.
    static void expectStillSignedIn(const Json& state) {
        EXPECT_TRUE(state.value("authorized", false)) << state.dump();
        EXPECT_TRUE(state.value("engine", false)) << state.dump();
        EXPECT_FALSE(state.value("sign_in_screen", true)) << state.dump();
        EXPECT_TRUE(state.value("database_exists", false)) << state.dump();
    }

    test::LocalService service{test::LocalService::Settings{.caSigned = true}};
    QSslConfiguration original;
    QString alicePublicKey;
    QString aliceHash;
};

TEST_F(ServerChangeNotificationsEndToEnd, EachFromTheServerEndsTheSessionOrWipes) {
    for (const Notification& n : kNotifications) {
        SCOPED_TRACE(n.name);
        // A fresh client for each row, because the row before it ended the session or wiped the
        // profile.
        DriverProcess client(service);
        const Json before = signInAlice(client);
        ASSERT_EQ(before.value("event", ""), "state") << before.dump();
        expectStillSignedIn(before);
        const QString device = QString::fromStdString(before.value("device", ""));
        answerDeviceCheck(n, device);
        service.control(
            QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
            Json{{"user_id", test::alice().id},
                 {"notifications", Json::array({Json{{"subject", n.subject}, {"data", data(n, device)}}})}});
        // Kept outside the lambda so that a timeout prints the last state seen. The defaults are
        // again the failing values, so an answer without "engine" does not count as a stopped
        // engine.
        Json after;
        const bool ended = test::waitUntil(
            [&] {
                after = stateOf(client);
                return !after.value("engine", true) && !after.value("authorized", true) &&
                       (n.wipes ? !after.value("database_exists", true)
                                : after.value("sign_in_screen", false));
            },
            std::chrono::seconds(40));
        EXPECT_TRUE(ended) << after.dump();
        if (n.wipes) {
            // The paths come from the state before the notification, and the test looks at the
            // disk itself instead of relying on the client's report.
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(before.value("database", ""))))
                << after.dump();
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(before.value("media", ""))))
                << after.dump();
        } else {
            EXPECT_TRUE(after.value("database_exists", false)) << after.dump();
        }
        EXPECT_EQ(client.quit(), 0);
    }
}

TEST_F(ServerChangeNotificationsEndToEnd, FromBobLiveOrCaughtUpTheyChangeNothing) {
    DriverProcess client(service);
    const Json before = signInAlice(client);
    ASSERT_EQ(before.value("event", ""), "state") << before.dump();
    const QString device = QString::fromStdString(before.value("device", ""));
    // Were any of them taken, the device check would wipe.
    answerDeviceCheck(kNotifications[1], device);

    for (const Notification& n : kNotifications) {
        sendFromBob(notificationEnvelope(n, data(n, device)));
    }
    // Handled in arrival order: once Bob's next message is stored, the notifications were seen.
    sendFromBob(chatEnvelope("after the live notifications"));
    ASSERT_TRUE(hasText(client, "after the live notifications"));
    expectStillSignedIn(stateOf(client));

    // The same notifications again, this time waiting on the server. The marker goes in last, so
    // finding it means the queue before it was worked through.
    Json kept = Json::array();
    for (const Notification& n : kNotifications) {
        kept.push_back(keptFromBob(notificationEnvelope(n, data(n, device))));
    }
    kept.push_back(keptFromBob(chatEnvelope("after the caught-up notifications")));
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/queue"),
                    Json{{"user_id", test::alice().id}, {"messages", kept}, {"statuses", Json::array()}});
    // The dropped connection registers again and catches up.
    service.configureSip(Json{{"drop_connections", true}});
    ASSERT_TRUE(hasText(client, "after the caught-up notifications"));
    const Json after = stateOf(client);
    expectStillSignedIn(after);
    // Compared with the state at sign-in, not with true: the media folder may not exist yet at
    // that point.
    EXPECT_EQ(after.value("media_exists", false), before.value("media_exists", false)) << after.dump();
    EXPECT_EQ(client.quit(), 0);
}

} // namespace
} // namespace orvo
