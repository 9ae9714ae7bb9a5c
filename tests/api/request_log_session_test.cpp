// A scripted session against the stand-in service: its log must hold none of
// the session's secrets.
#include "api/apis/auth_api.h"
#include "api/apis/support_api.h"
#include "api/apis/visit_path_api.h"
#include "api/networking/networking_log.h"
#include "api/support/api_environment.h"
#include "foundation/log/app_log.h"
#include "support/test_support.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class RequestLogSessionTest : public test::LoggedNetworkingTest {};

TEST_F(RequestLogSessionTest, LogHoldsNoSecretOfTheSession) {
    QStringList secrets{test::kAlicePassword, test::kBobPassword};
    auto client = networkingFor(*service);

    // Sign-in screen: identifier, then password.
    const IdentifierInfoResponse info = test::await(AuthAPI::identifierInfo(client, test::kAlice));
    const SignInResponse signedIn = test::await(
        AuthAPI::signIn(false, std::nullopt, QStringLiteral("push|token|value-77"), test::kAlice, info.orvoId,
                        test::kAlicePassword, QStringLiteral("voip-token-88"), client));
    secrets << signedIn.accessToken << signedIn.refreshToken << QStringLiteral("value-77")
            << QStringLiteral("voip-token-88");
    client->setAuthorization(AuthToken{signedIn.accessToken, signedIn.refreshToken});
    Networking::setInstance(client);

    // A reply carrying a private key.
    const Json keys = test::await(
        client->post<Json>(QStringLiteral("/get_key_pair"), [](const Json& reply) { return reply; }));
    // A line of the key material itself, between the PEM's BEGIN and END lines.
    const QStringList privateKeyLines = QString::fromStdString(keys["privkey"].get<std::string>())
                                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_GE(privateKeyLines.size(), 3);
    secrets << privateKeyLines.at(1);

    // Expired token: renewal with both tokens in the body and the reply.
    service->configure(Json{{"expire_tokens", true}});
    test::await(AuthAPI::getProfile());
    secrets << client->authToken()->accessToken << client->authToken()->refreshToken;
    ASSERT_EQ(service->requestsTo(QStringLiteral("/renew")).size(), 1u);

    // Password reset of another user: code, verification token, new password.
    auto other = networkingFor(*service);
    test::await(AuthAPI::sendVerification(test::kBob, other));
    const QString code = service->verificationCode(test::kBob);
    const SignInResponse verified = test::await(AuthAPI::verifyIdentifier({test::kBob, code}, other));
    const QString newPassword = QStringLiteral("bob-Renewed-Password-5");
    test::await(AuthAPI::setPassword(newPassword, verified.accessToken, other));
    secrets << code << verified.accessToken << verified.refreshToken << newPassword;

    // A password in a query, a failing request with a token in its reply body,
    // a form with a secret field, and a long body that is cut.
    const QString queryPassword = QStringLiteral("query-Pass-321");
    secrets << queryPassword;
    EXPECT_THROW(
        test::await(client->get<Json>(
            QStringLiteral("/patients/search"), [](const Json& reply) { return reply; },
            {{QStringLiteral("name"), QStringLiteral("Ann")}, {QStringLiteral("password"), queryPassword}})),
        HttpError);
    EXPECT_THROW(test::await(AuthAPI::signIn(false, std::nullopt, QString(), test::kBob, std::nullopt,
                                             QStringLiteral("bad-Guess-000"), QString(), other)),
                 HttpError);
    secrets << QStringLiteral("bad-Guess-000");
    const QString longMessage(3000, QLatin1Char('m'));
    test::await(SupportAPI::sendFeedback(longMessage, QStringLiteral("Long")));

    const QString log = logText();
    ASSERT_FALSE(log.isEmpty());
    for (const QString& secret : secrets) {
        ASSERT_FALSE(secret.isEmpty());
        // A short code (five digits) may stand inside another number or an id by chance:
        // it counts only as a whole word.
        const QString pattern =
            secret.size() < 8
                ? QStringLiteral("(?<![0-9A-Za-z])%1(?![0-9A-Za-z])").arg(QRegularExpression::escape(secret))
                : QRegularExpression::escape(secret);
        EXPECT_FALSE(log.contains(QRegularExpression(pattern))) << secret.toStdString();
    }
    EXPECT_GE(log.count(QStringLiteral("<SECRET>")), 10);
    EXPECT_TRUE(log.contains(
        QStringLiteral("Data: {provider: <11 chars>, identifier: <15 chars>, secret: <SECRET>")));
    EXPECT_TRUE(log.contains(QStringLiteral("privkey: <SECRET>")));
    EXPECT_TRUE(log.contains(QStringLiteral("/renew UUID: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Data: {access_token: <SECRET>, refresh_token: <SECRET>}")));
    EXPECT_TRUE(log.contains(QStringLiteral("verification_key: <SECRET>")));
    // Queries are never logged, not even masked.
    EXPECT_FALSE(log.contains(QStringLiteral("?name")));
    EXPECT_FALSE(log.contains(QStringLiteral("%3D")));

    // What the user wrote is logged by its length only.
    EXPECT_TRUE(log.contains(QStringLiteral(" Data: {subject: <4 chars>, message: <3000 chars>}")));
    EXPECT_FALSE(log.contains(QStringLiteral("mmmm")));
    EXPECT_TRUE(log.contains(QStringLiteral("RESOLVING auth error for: GET ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Successfully resolved auth error")));
}

// The visit schedule names patients, their addresses and the services they get.
TEST_F(RequestLogSessionTest, TheVisitScheduleReachesTheLogWithoutItsPatients) {
    auto client = networkingFor(*service);
    const IdentifierInfoResponse info = test::await(AuthAPI::identifierInfo(client, test::kAlice));
    const SignInResponse signedIn = test::await(AuthAPI::signIn(
        false, std::nullopt, QString(), test::kAlice, info.orvoId, test::kAlicePassword, QString(), client));
    client->setAuthorization(AuthToken{signedIn.accessToken, signedIn.refreshToken});
    Networking::setInstance(client);
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/visit_path"),
                     Json{{"orvo_id", info.orvoId},
                          {"schedules", Json::array({Json{{"id", 7},
                                                          {"address", "4 Mill Lane\nSpringfield"},
                                                          {"completed", false},
                                                          {"expected_start_time", "today 09:00"},
                                                          {"patient_name", "Pat Doe"},
                                                          {"service_description", "Wound care"}}})}});
    test::await(VisitPathAPI::getVisitSchedules());
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("/get_visit_schedules UUID: "))) << log.toStdString();
    for (const char* planted : {"Pat Doe", "Mill Lane", "Springfield", "Wound care"}) {
        EXPECT_FALSE(log.contains(QLatin1String(planted))) << planted;
    }
}

TEST_F(RequestLogSessionTest, TrackerPositionsAreLoggedRoundedTo100Metres) {
    auto client = networkingFor(*service);
    const IdentifierInfoResponse info = test::await(AuthAPI::identifierInfo(client, test::kAlice));
    const SignInResponse signedIn = test::await(AuthAPI::signIn(
        false, std::nullopt, QString(), test::kAlice, info.orvoId, test::kAlicePassword, QString(), client));
    client->setAuthorization(AuthToken{signedIn.accessToken, signedIn.refreshToken});
    Networking::setInstance(client);

    // The last digit of each coordinate rounds up, down, and across the sign.
    TrackStream sample;
    sample.event = TrackStreamEvent::periodic;
    sample.geoloc = GeoLocation{52.229676, -0.1275499};
    test::await(VisitPathAPI::updateTracker(UpdateTrackerRequest{{sample}}));
    ASSERT_EQ(service->requestsTo(QStringLiteral("/update_tracker")).size(), 1u);

    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("geoloc: {lat: 52.23, long: -0.128}"))) << log.toStdString();
    for (const char* full : {"52.2296", "0.12754", "52.229676"}) {
        EXPECT_FALSE(log.contains(QLatin1String(full))) << full;
    }
}

} // namespace
} // namespace orvo
