/*
 * Covers which server a Networking instance talks to and what it sends there. Host selection from
 * a user identifier is tested first, with fixed hosts and then with the build's own. The remaining
 * tests use a local service that records requests, so headers, target host and missing credentials
 * are checked on what arrived rather than on client state alone. The last test follows the shared
 * instance through destroy, including a request still in flight.
 */
#include "api/networking/networking.h"
#include "api/networking/server_hosts.h"
#include "api/support/api_environment.h"
#include "domain/device/device_info_service.h"
#include "support/test_support.h"

#include <QTimer>

#include <QUrl>

#include <gtest/gtest.h>

namespace orvo {
namespace {

struct OriginCase {
    const char* identifier;
    const char* origin;
};

class ResolveHostUrlTest : public ::testing::TestWithParam<OriginCase> {
protected:
    // Replaces the process-wide hosts, so the expected origins do not depend on how the build was
    // configured. TearDown must undo this, as later tests read the build's values.
    void SetUp() override {
        ServerHosts::setForTesting(ServerHosts{QStringLiteral("orvo.test"), QStringLiteral("127.0.0.1:8443"),
                                               QStringLiteral("api-{ENV}.example"),
                                               QStringLiteral("staging.example"),
                                               QStringLiteral("prod.example")});
    }
    void TearDown() override { ServerHosts::setForTesting(std::nullopt); }
};

TEST_P(ResolveHostUrlTest, ChoosesTheServerByTheIdentifiersEnding) {
    EXPECT_EQ(Networking::resolveHostUrl(QString::fromUtf8(GetParam().identifier)),
              QString::fromUtf8(GetParam().origin));
}

// The order of the rules shows in the near misses. The development domain wins over the plain
// .test ending, yet the match is case-sensitive and covers the whole part after the @, so
// ORVO.test and sub.orvo.test drop to staging. One or two characters before "test" replace {ENV}
// with their case kept: Q1test gives api-Q1test.example, while the four of abcdtest go to
// production. A trailing newline or space also means production, so the end of the pattern must be
// the true end of the string.
INSTANTIATE_TEST_SUITE_P(
    Identifiers, ResolveHostUrlTest,
    ::testing::Values(OriginCase{"nurse@hospital.test", "https://staging.example"},
                      OriginCase{"nurse@hospital.q1test", "https://api-q1test.example"},
                      OriginCase{"nurse@hospital.abtest", "https://api-abtest.example"},
                      OriginCase{"nurse@hospital.9test", "https://api-9test.example"},
                      OriginCase{"nurse@hospital.abcdtest", "https://prod.example"},
                      OriginCase{"nurse@hospital.TEST", "https://prod.example"},
                      OriginCase{"nurse@hospital.Q1test", "https://api-Q1test.example"},
                      OriginCase{"nurse@hospital.com", "https://prod.example"},
                      OriginCase{"nurse@orvo.test", "https://127.0.0.1:8443"},
                      OriginCase{"nurse@orvoXtest",
                                 "https://127.0.0.1:8443"}, // the domain's dot matches any character
                      OriginCase{"nurse@ORVO.test", "https://staging.example"},
                      OriginCase{"nurse@sub.orvo.test", "https://staging.example"},
                      OriginCase{"nurse@hospital.test\n", "https://prod.example"},
                      OriginCase{"nurse@orvo.test\n", "https://prod.example"},
                      OriginCase{"nurse@hospital.q1test ", "https://prod.example"},
                      OriginCase{"", "https://prod.example"}));

// Runs without the fixture on purpose: here current() must return the build's hosts, not the
// testing ones.
TEST(ResolveHostUrlBuildTest, DevelopmentHostDefaultsToTheLocalService) {
    const QString origin =
        Networking::resolveHostUrl(QStringLiteral("nurse@") + ServerHosts::current().developmentDomain);
    EXPECT_EQ(origin, QStringLiteral("https://") + ServerHosts::current().developmentHost);
    // Whatever the build sets, it must make a usable loopback origin with a port.
    const QUrl url(origin);
    EXPECT_TRUE(url.isValid());
    EXPECT_EQ(url.host(), QStringLiteral("127.0.0.1"));
    // QUrl::port() returns -1 when the URL has no port, so this also fails for a development host
    // without one.
    EXPECT_GT(url.port(), 0);
    EXPECT_TRUE(url.path().isEmpty());
}

using NetworkingAddressTest = test::NetworkingTest;

TEST_F(NetworkingAddressTest, FromIdentifierUsesTheAppHostOnlyWhenNotEmpty) {
    const QString identifier = QStringLiteral("nurse@hospital.test");
    EXPECT_EQ(Networking::fromIdentifier(identifier, std::nullopt, QString())->baseUrl(),
              Networking::resolveHostUrl(identifier) + QStringLiteral("/api/apps/v2"));
    EXPECT_EQ(
        Networking::fromIdentifier(identifier, std::nullopt, QStringLiteral("org.example:444"))->baseUrl(),
        QStringLiteral("https://org.example:444/api/apps/v2"));
}

TEST_F(NetworkingAddressTest, OneTokenAloneSetsNoAuthorization) {
    // An access token without its refresh token is dropped instead of half applied, so authToken()
    // stays empty.
    auto networking = Networking::fromBaseUrl(service->baseUrl(), QStringLiteral("access-only"));
    EXPECT_FALSE(networking->authToken());
    // The request fails but still reaches the service, which is what lets the next lines inspect
    // its headers.
    EXPECT_THROW(test::await(networking->getRaw(QStringLiteral("/profile"))), HttpError);
    const Json request = service->requestsTo(QStringLiteral("/profile")).at(0);
    EXPECT_FALSE(request["headers"].contains("Authorization"));
}

TEST_F(NetworkingAddressTest, EveryRequestCarriesTheDeviceHeaders) {
    auto networking = networkingFor(*service, test::signInTokens(*service));
    test::await(networking->getRaw(QStringLiteral("/profile")));
    // Read from the service's record, so the test sees the headers as they were received.
    const Json headers = service->requestsTo(QStringLiteral("/profile")).at(0)["headers"];
    const DeviceInfo& device = DeviceInfoService::deviceInfo();
    EXPECT_EQ(headers["DeviceAppName"], "vivaDodu");
    EXPECT_EQ(headers["DeviceId"], device.deviceId.toStdString());
    EXPECT_EQ(headers["DeviceName"], device.deviceName.toStdString());
    EXPECT_EQ(headers["DeviceOs"], "windows");
    EXPECT_EQ(headers["DeviceOsVersion"], device.deviceOsVersion.toStdString());
    EXPECT_EQ(headers["DeviceAppVersion"], device.deviceAppVersion.toStdString());
    EXPECT_EQ(headers["BundleId"], "com.vuzozevu.vivadodu");
    EXPECT_EQ(headers["Authorization"], ("Bearer " + networking->authToken()->accessToken).toStdString());
}

TEST_F(NetworkingAddressTest, AppHostMovesBothClientsAndTheSnapshot) {
    test::LocalService other;
    test::trust(other);
    auto networking = networkingFor(*service);
    // Takes the bare host; the instance adds scheme and path itself, and the result must equal the
    // other service's base URL.
    networking->setAppHost(other.host(), QStringLiteral("nurse@hospital.test"));
    EXPECT_EQ(networking->baseUrl(), other.baseUrl());
    EXPECT_EQ(networking->networkingInfo().baseUrl, other.baseUrl());
    HttpClient& spare = networking->spareClient();
    // The other service has no useful answer for /x, hence the error. What counts is where the
    // request landed: once on the new host and not at all on the old one.
    EXPECT_THROW(test::await(spare.fetch(spare.compose(QStringLiteral("GET"), QStringLiteral("/x")))),
                 HttpError);
    EXPECT_EQ(other.requestsTo(QStringLiteral("/x")).size(), 1u);
    EXPECT_TRUE(service->requests().empty());
}

TEST_F(NetworkingAddressTest, SnapshotHidesTokens) {
    auto networking = networkingFor(*service);
    NetworkingInfo before = networking->networkingInfo();
    // Without authorization the token is absent, and toString() writes it as null. That differs
    // from the mask, so a log still tells signed out from signed in.
    EXPECT_FALSE(before.accessToken);
    EXPECT_EQ(before.deviceInfo, DeviceInfoService::deviceInfo());
    EXPECT_TRUE(networking->toString().contains(QStringLiteral("\"accessToken\":null")));

    networking->setAuthorization(AuthToken{QStringLiteral("access-123"), QStringLiteral("refresh-456")});
    const QString text = networking->toString();
    EXPECT_FALSE(text.contains(QStringLiteral("access-123")));
    EXPECT_FALSE(text.contains(QStringLiteral("refresh-456")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"accessToken\":\"<SECRET>\",\"refreshToken\":\"<SECRET>\"")));
    // Masking belongs to the text form. The snapshot itself keeps the real token for code that
    // needs it.
    EXPECT_EQ(networking->networkingInfo().accessToken, QStringLiteral("access-123"));
}

TEST_F(NetworkingAddressTest, DestroyClosesTheInstanceAndIsHarmlessWithoutOne) {
    // The first call comes with no instance set and must be a no-op. Afterwards instance() reports
    // that with an empty value, whereas requireInstance() throws.
    Networking::destroy();
    EXPECT_FALSE(Networking::instance());
    EXPECT_THROW(Networking::requireInstance(), NetworkingException);

    auto networking = networkingFor(*service);
    Networking::setInstance(networking);
    // The answer is held back for 1000 ms and destroy fires after 50 ms, while await is running
    // the event loop. The request is therefore still open when the session closes.
    service->configure(Json{{"delay_ms", {{"/identifier_info", 1000}}}});
    auto inFlight =
        networking->postRaw(QStringLiteral("/identifier_info"), Json{{"identifier", "alice@orvo.test"}});
    QTimer::singleShot(50, [] { Networking::destroy(); });
    try {
        test::await(std::move(inFlight));
        ADD_FAILURE() << "the request survived the session";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::cancel);
        EXPECT_EQ(error.message(), QStringLiteral("Session closed"));
    }
    EXPECT_FALSE(Networking::instance());
    try {
        // The local shared pointer keeps the object alive after destroy, but its client is closed.
        // A new request fails as other, which sets it apart from the cancel given to the one that
        // was interrupted.
        test::await(networking->getRaw(QStringLiteral("/profile")));
        ADD_FAILURE();
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::other);
    }
}

} // namespace
} // namespace orvo
