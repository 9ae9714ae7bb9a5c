/*
 * Calls the device, settings and support endpoints against a local test service and checks both
 * sides: what the client reads from replies and what the service recorded of the requests. The
 * fixture signs in and installs the resulting client as the process-wide Networking instance,
 * which the static API methods then use. Tests shape the service's state with configure, call an
 * API method, and look at the recorded path, headers and body. The last test removes the instance
 * to check that calls fail without it.
 */
#include "api/apis/device_api.h"
#include "api/apis/settings_api.h"
#include "api/apis/support_api.h"
#include "api/networking/server_hosts.h"
#include "api/support/api_environment.h"
#include "domain/device/device_info_service.h"
#include "foundation/errors/argument_error.h"
#include "support/test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Gives each test a signed-in client. The host override and the Networking instance are both
// global, so they are set and cleared around each test.
class SessionApiTest : public test::NetworkingTest {
protected:
    void SetUp() override {
        NetworkingTest::SetUp();
        // The base set-up has to run first, since the client and its tokens are made from the
        // service.
        Networking::setInstance(networkingFor(*service, test::signInTokens(*service)));
    }
    void TearDown() override {
        // Cleared for every test, though only one sets it, so a failed assertion there cannot
        // leave the changed hosts behind.
        ServerHosts::setForTesting(std::nullopt);
        NetworkingTest::TearDown();
    }
    QString deviceId() const { return DeviceInfoService::deviceInfo().deviceId; }
};

// Holds every required attribute. The installer URL is left out, which is why the text form below
// ends in "installerUrl: null".
Json statusAttributes(const char* lockState, const char* wipeState) {
    return Json{{"device_uuid", "u"},   {"lock_state", lockState}, {"wipe_state", wipeState},
                {"battery_save", true}, {"log_level", 3},          {"logdb_enabled", false}};
}

// Matching is exact and case-sensitive. An unknown lock state reads as nullopt while lockStateText
// keeps the server's wording, so "LOCKED" gives no state but is still visible as text. An unknown
// wipe state reads as none instead.
TEST(DeviceStatusTest, UnknownLockStateIsNotReadAsUnlocking) {
    struct Case {
        const char* text;
        std::optional<DeviceLockState> expected;
    };
    for (const Case& c :
         {Case{"locked", DeviceLockState::locked}, Case{"unlocked", DeviceLockState::unlocked},
          Case{"locking", DeviceLockState::locking}, Case{"unlocking", DeviceLockState::unlocking},
          Case{"LOCKED", std::nullopt}, Case{"", std::nullopt}, Case{"wiped", std::nullopt}}) {
        const auto status = GetDeviceStatusResponse::fromMap(statusAttributes(c.text, "none"));
        EXPECT_EQ(status.lockState, c.expected) << c.text;
        EXPECT_EQ(status.lockStateText, QString::fromUtf8(c.text));
    }
    EXPECT_EQ(GetDeviceStatusResponse::fromMap(statusAttributes("locked", "wiping")).wipeState,
              DeviceWipeState::wiping);
    EXPECT_EQ(GetDeviceStatusResponse::fromMap(statusAttributes("locked", "WIPING")).wipeState,
              DeviceWipeState::none);
    EXPECT_EQ(
        GetDeviceStatusResponse::fromMap(statusAttributes("locked", "none")).toString(),
        QStringLiteral("DeviceStatus { lockState: locked; wipeState: none; batterySave: true; logLevel: 3; "
                       "logDatabaseEnabled: false; installerUrl: null; }"));
    for (const char* key :
         {"device_uuid", "lock_state", "wipe_state", "battery_save", "log_level", "logdb_enabled"}) {
        // A fresh copy for each key, so exactly one attribute is missing at a time and the error
        // can be tied to it.
        Json attributes = statusAttributes("locked", "none");
        attributes.erase(key);
        EXPECT_THROW(GetDeviceStatusResponse::fromMap(attributes), JsonReadError) << key;
    }
}

TEST_F(SessionApiTest, DeviceStatusWithoutSessionGoesToTheIdentifiersServer) {
    ServerHosts hosts = ServerHosts::current();
    hosts.developmentDomain = QStringLiteral("orvo.test");
    hosts.developmentHost = service->host();
    ServerHosts::setForTesting(hosts);
    service->configure(
        Json{{"device", {{"device_uuid", deviceId().toStdString()}, {"lock_state", "locking"}}}});
    // Drops the requests made while signing in and configuring, so the first recorded one is the
    // status call.
    service->resetRequests();

    const GetDeviceStatusResponse status =
        test::await(DeviceAPI::getStatusWithoutAuth(QStringLiteral("bob@orvo.test")));
    EXPECT_EQ(status.lockState, DeviceLockState::locking);
    const Json request = service->requestsTo(QStringLiteral("/device_status")).at(0);
    EXPECT_EQ(request["query"], (Json{{"identifier", "bob@orvo.test"}}));
    EXPECT_EQ(request["headers"]["DeviceId"], deviceId().toStdString());
    // The fixture has tokens installed, so a missing header shows that this call leaves them out
    // on purpose and identifies itself by DeviceId and identifier alone.
    EXPECT_FALSE(request["headers"].contains("Authorization"));
}

TEST_F(SessionApiTest, DeviceStatusAndItsConfirmation) {
    service->configure(
        Json{{"device", {{"device_uuid", deviceId().toStdString()}, {"lock_state", "Locked"}}}});
    // Tests that the optional is empty, not that the state has some value: "Locked" with a capital
    // is not a known state.
    EXPECT_FALSE(test::await(DeviceAPI::getStatus()).lockState);

    test::await(DeviceAPI::setStatus(DeviceLockState::locked, DeviceWipeState::none));
    EXPECT_EQ(service->requestsTo(QStringLiteral("/devices/set_status")).at(0)["body"],
              (Json{{"lock_state", "locked"}, {"wipe_state", "none"}}));
    // The service now reports the state it was just sent, so the same read that gave nothing
    // before gives locked.
    EXPECT_EQ(test::await(DeviceAPI::getStatus()).lockState, DeviceLockState::locked);
}

TEST_F(SessionApiTest, DevicesListAndLockingOne) {
    const QList<Device> devices = test::await(DeviceAPI::getDevices());
    // An ASSERT, because first() on an empty list below would be undefined.
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices.first().deviceUuid, deviceId());
    EXPECT_EQ(devices.first().status, DeviceLockState::unlocked);
    EXPECT_TRUE(devices.first().lockAllowed);

    test::await(DeviceAPI::lockDevice(*devices.first().id));
    const Json lock = service->requestsTo(QStringLiteral("/profile/devices/") + *devices.first().id +
                                          QStringLiteral("/lock"));
    ASSERT_EQ(lock.size(), 1u);
    // The lock request carries no payload; everything it needs is in the path.
    EXPECT_EQ(lock[0]["body"], "");
    // Locking is only requested at this point, so the list shows locking and not yet locked.
    EXPECT_EQ(test::await(DeviceAPI::getDevices()).first().status, DeviceLockState::locking);

    // An id from data is one path segment, whatever it holds.
    EXPECT_THROW(test::await(DeviceAPI::lockDevice(QStringLiteral("d-1/../x?y"))), HttpError);
    // The slashes and the question mark arrive as %2F and %3F. Left as they are, "/../" could lead
    // to another path and "?" would start a query. The last recorded path also shows that the
    // error came after sending, not from a local check.
    EXPECT_EQ(service->requests().back()["path"], "/api/apps/v2/profile/devices/d-1%2F..%2Fx%3Fy/lock");
}

TEST_F(SessionApiTest, SecurityPolicyAndEscalationSettings) {
    const SecuritySettingsBean policy = test::await(SettingsAPI::getSecuritySettings());
    EXPECT_EQ(policy.desktopMaxInactivityTime, 10);
    EXPECT_EQ(policy.desktopMaxLoginFailures, 4);
    EXPECT_EQ(policy.messageRetention, 30);
    EXPECT_TRUE(policy.blockCameraRoll); // absent key: the reading default

    EscalatedCallNotify settings = test::await(SettingsAPI::getEscalationCallNotify());
    EXPECT_EQ(settings.escalationNumber, QStringLiteral("+15550009001"));
    settings.escalateWeekends = true;
    test::await(SettingsAPI::updateEscalationCallNotify(settings)); // 204
    // Comparing the dumped text also fixes the key order and the exact set of keys, which a
    // comparison of parsed objects might not.
    EXPECT_EQ(json::dump(service->requestsTo(QStringLiteral("/escalation_call_notify")).back()["body"]),
              QStringLiteral(R"({"escalation_number":"+15550009001","escalate_weekends":true,)"
                             R"("escalate_weeknights":true,"escalate_weekdays":false})"));
    // Reading the settings back shows that the update was stored, since its 204 reply has no body
    // to check.
    EXPECT_EQ(test::await(SettingsAPI::getEscalationCallNotify()), settings);
}

TEST_F(SessionApiTest, ErrorReportAndFeedback) {
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("report.zip"));
    QFile file(archive);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2048, 'z'));
    // Closing flushes the 2048 bytes to disk before the API opens the file by its path.
    file.close();
    const ResponseData reply = test::await(SupportAPI::sendErrorReport(
        archive, QStringLiteral("Pulled logs from device: x."), QStringLiteral("Pulled Logs")));
    ASSERT_TRUE(std::holds_alternative<Json>(reply));
    const Json parts = service->requestsTo(QStringLiteral("/report_error")).at(0)["parts"];
    ASSERT_EQ(parts.size(), 3u);
    // The parts go out in a different order from the arguments: the subject, passed last, comes
    // first, then the message, then the file.
    EXPECT_EQ(parts[0]["text"], "Pulled Logs");
    EXPECT_EQ(parts[1]["text"], "Pulled logs from device: x.");
    EXPECT_EQ(parts[2]["name"], "attachment");
    EXPECT_EQ(parts[2]["file_name"], "report.zip");
    EXPECT_EQ(parts[2]["content_type"], "archive/zip");
    EXPECT_EQ(parts[2]["size"], 2048);

    service->resetRequests();
    // A missing file is refused locally. Having reset the record just before, the empty list below
    // proves that nothing was sent.
    EXPECT_THROW(test::await(SupportAPI::sendErrorReport(dir.filePath(QStringLiteral("missing.zip")),
                                                         QString(), QString())),
                 ArgumentError);
    EXPECT_TRUE(service->requests().empty());

    // The message is the first argument and the subject the second, the reverse of their order in
    // the body.
    test::await(SupportAPI::sendFeedback(QStringLiteral("Works well"), QStringLiteral("Praise")));
    EXPECT_EQ(service->requestsTo(QStringLiteral("/send_feedback")).at(0)["body"],
              (Json{{"subject", "Praise"}, {"message", "Works well"}}));
}

// Uses no fixture and destroys the instance itself, so the result does not depend on which tests
// ran before.
TEST(SessionApiWithoutClientTest, FailsBeforeSendingAnything) {
    Networking::destroy();
    EXPECT_THROW(test::await(DeviceAPI::getStatus()), NetworkingException);
    EXPECT_THROW(test::await(SettingsAPI::getSecuritySettings()), NetworkingException);
    EXPECT_THROW(test::await(SupportAPI::sendFeedback(QString(), QString())), NetworkingException);
    // Caught by hand because EXPECT_THROW checks the type but gives no access to the message.
    try {
        test::await(DeviceAPI::getDevices());
    } catch (const NetworkingException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Networking instance not initialized."));
    }
}

} // namespace
} // namespace orvo
