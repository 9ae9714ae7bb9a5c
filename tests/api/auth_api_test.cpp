/*
 * Runs the AuthAPI coroutines against a local test service and checks both the parsed result and
 * the request the service recorded. A typical test builds a client with networkingFor, blocks on
 * the call with test::await, then reads requestsTo for the body or headers that were sent.
 * Sign-in, verification and password calls are given their client as an argument; the profile,
 * avatar, presence, configuration and sign-out calls take none and use the one installed by
 * Networking::setInstance, so that has to happen first. The plain TEST cases need no server and
 * check only offset formatting and map reading or writing.
 */
#include "api/apis/app_host_redirect_error.h"
#include "api/apis/auth_api.h"
#include "api/screen/network_state_mixin.h"
#include "api/support/api_environment.h"
#include "foundation/errors/argument_error.h"
#include "support/test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

namespace orvo {
namespace {

// Keys come out in the map's own iteration order. Comparing the result with a QStringList
// therefore pins the order of the keys as well as their presence.
QStringList keysOf(const Json& map) {
    QStringList keys;
    for (const auto& [key, value] : map.items()) {
        keys << QString::fromStdString(key);
    }
    return keys;
}

class AuthApiTest : public test::NetworkingTest {
protected:
    // Not a coroutine itself: it hands back the AuthAPI task, and nothing is checked until the
    // test awaits it. The tests await in the same expression, so temporaries passed by reference
    // live until the call ends. The fixed arguments leave the push key empty and the numeric id
    // unset.
    QCoro::Task<SignInResponse> signIn(std::shared_ptr<Networking> client,
                                       const QString& identifier = test::kAlice,
                                       const QString& password = test::kAlicePassword) {
        return AuthAPI::signIn(false, std::nullopt, QString(), identifier, std::nullopt, password, QString(),
                               std::move(client));
    }
};

TEST(AuthApiOffsetTest, TimezoneOffsetIsSignHoursMinutes) {
    // 5 * 3600 + 45 * 60 is 20700 seconds east of UTC, which gives 05 hours and 45 minutes.
    EXPECT_EQ(AuthAPI::timezoneUtcOffset(5 * 3600 + 45 * 60), QStringLiteral("+0545"));
    // A negative offset with minutes shows that the sign is split off before dividing. Rounding
    // -12600 seconds down to whole hours would give -4 with 30 minutes left over, and so "-0430".
    EXPECT_EQ(AuthAPI::timezoneUtcOffset(-(3 * 3600 + 30 * 60)), QStringLiteral("-0330"));
    // Zero takes the plus sign, so the text has five characters here too.
    EXPECT_EQ(AuthAPI::timezoneUtcOffset(0), QStringLiteral("+0000"));
    EXPECT_EQ(AuthAPI::timezoneUtcOffset(-8 * 3600), QStringLiteral("-0800"));
}

TEST_F(AuthApiTest, SignInSendsItsKeysInOrderAndReadsTheReply) {
    auto client = networkingFor(*service);
    const SignInResponse response =
        test::await(AuthAPI::signIn(false, std::nullopt, QStringLiteral("push-key"), test::kAlice, 1001,
                                    test::kAlicePassword, QString(), client));
    EXPECT_EQ(response.user.email, test::kAlice);
    EXPECT_EQ(response.user.organization, QStringLiteral("Orvo General"));
    // The service was not configured with an app_host, so the optional stays unset and no redirect
    // takes place.
    EXPECT_FALSE(response.appHost);
    EXPECT_EQ(response.appUpgradePolicy, AppUpgradePolicy{});
    EXPECT_FALSE(response.accessToken.isEmpty());

    const Json body = service->requestsTo(QStringLiteral("/sign_in")).at(0)["body"];
    // The expected list is not alphabetical: it is the order in which the request is built. A key
    // that is added, dropped or moved fails here.
    EXPECT_EQ(keysOf(body), (QStringList{"provider", "identifier", "secret", "pn_token", "voip_pn_token",
                                         "timezone_utc_offset", "low_battery_mode", "orvo_id"}));
    EXPECT_EQ(body["provider"], "credentials");
    EXPECT_EQ(body["pn_token"], "push-key");
    // An empty token is still sent, as an empty string; the key is neither left out nor set to
    // null.
    EXPECT_EQ(body["voip_pn_token"], "");
    EXPECT_EQ(body["low_battery_mode"], false);
    // The C library's own "%z" form of the local offset, as an independent peer.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char zone[8] = {};
    // strftime returns 0 when the text does not fit. A "%z" value such as "+0545" needs five
    // characters and the terminator, which the eight bytes hold. The assertion stops the test
    // before an unusable buffer is compared.
    ASSERT_GT(std::strftime(zone, sizeof zone, "%z", &local), 0u);
    EXPECT_EQ(body["timezone_utc_offset"], std::string(zone));

    // Writing the reply back leaves app_host out because it is unset, while the upgrade policy is
    // written even when it equals the default.
    EXPECT_EQ(keysOf(response.toMap()),
              (QStringList{"access_token", "refresh_token", "user", "app_upgrade_policy"}));
}

TEST_F(AuthApiTest, RefusedSignInCarriesTheServerMessage) {
    // A try block is used instead of EXPECT_THROW because the caught error is inspected, and
    // std::current_exception() refers to it only inside the handler. ADD_FAILURE covers the case
    // where nothing is thrown.
    try {
        test::await(signIn(networkingFor(*service), test::kAlice, QStringLiteral("wrong")));
        ADD_FAILURE();
    } catch (const HttpError& error) {
        EXPECT_EQ(error.statusCode(), 422);
        EXPECT_EQ(NetworkStateMixin::errorToastText(std::current_exception()),
                  (ErrorToastText{QStringLiteral("Invalid identifier or password"), false}));
    }
}

// The chain is service, then organisation, then organisation again. The second reply names the
// server that sent it, which ends the chain, so each server sees exactly one sign-in.
TEST_F(AuthApiTest, AppHostRedirectIsFollowedOnceOnTheSameClient) {
    test::LocalService organisation;
    test::trust(organisation);
    service->configure(Json{{"app_host", organisation.host().toStdString()}});
    organisation.configure(Json{{"app_host", organisation.host().toStdString()}}); // names itself: the end

    auto client = networkingFor(*service);
    const SignInResponse response = test::await(signIn(client));
    // The redirect changes the base URL of the client object that was passed in. The test shares
    // that object through its pointer, so later calls on it go to the organisation's server.
    EXPECT_EQ(client->baseUrl(), organisation.baseUrl());
    EXPECT_EQ(response.appHost, organisation.host());
    EXPECT_EQ(service->requestsTo(QStringLiteral("/sign_in")).size(), 1u);
    EXPECT_EQ(organisation.requestsTo(QStringLiteral("/sign_in")).size(), 1u);

    // The tokens of the second reply belong to the organisation's server.
    client->setAuthorization(AuthToken{response.accessToken, response.refreshToken});
    // getProfile takes no client, so the redirected one must be installed before the call.
    Networking::setInstance(client);
    EXPECT_EQ(test::await(AuthAPI::getProfile()).orvoId, 1001);
}

// Here the two servers name each other. The first redirect, from service to other, is followed;
// the second, back to service, raises AppHostRedirectError. One request on each side shows that
// the sign-in was not sent a third time.
TEST_F(AuthApiTest, SecondRedirectFailsInsteadOfLooping) {
    test::LocalService other;
    test::trust(other);
    service->configure(Json{{"app_host", other.host().toStdString()}});
    other.configure(Json{{"app_host", service->host().toStdString()}});
    auto client = networkingFor(*service);
    try {
        test::await(signIn(client));
        ADD_FAILURE();
    } catch (const AppHostRedirectError& error) {
        // The error carries the host that was not followed, here the first server again.
        EXPECT_EQ(error.host(), service->host());
        EXPECT_EQ(NetworkStateMixin::errorToastText(std::current_exception()).text,
                  QStringLiteral("message.issue.server"));
    }
    EXPECT_EQ(service->requestsTo(QStringLiteral("/sign_in")).size(), 1u);
    EXPECT_EQ(other.requestsTo(QStringLiteral("/sign_in")).size(), 1u);
}

// The reply names the host that was just asked, so the client counts sign-in as finished and keeps
// its base URL.
TEST_F(AuthApiTest, AppHostOfTheSameOriginOnlyNeedsNoSecondRequest) {
    service->configure(Json{{"app_host", service->host().toStdString()}});
    auto client = networkingFor(*service);
    test::await(signIn(client));
    EXPECT_EQ(service->requestsTo(QStringLiteral("/sign_in")).size(), 1u);
    EXPECT_EQ(client->baseUrl(), service->baseUrl());
}

// The plain client points at the service's own port on the loopback address, so even a local http
// origin is refused. Expecting ArgumentError rather than HttpError tells this refusal from a
// failed connection or an error reply.
TEST_F(AuthApiTest, PasswordsGoOnlyToHttpsOrigins) {
    auto plain =
        Networking::fromBaseUrl(QStringLiteral("http://127.0.0.1:%1/api/apps/v2").arg(service->port()));
    EXPECT_THROW(test::await(signIn(plain)), ArgumentError);
    EXPECT_THROW(
        test::await(AuthAPI::setPassword(QStringLiteral("new-Password-9"), QStringLiteral("t"), plain)),
        ArgumentError);
}

TEST_F(AuthApiTest, IdentifierInfoTrimsNamesAndDefaultsTheRemoteFlag) {
    auto client = networkingFor(*service);
    const IdentifierInfoResponse bob = test::await(AuthAPI::identifierInfo(client, test::kBob, 1002));
    EXPECT_EQ(bob.orvoId, 1002);
    EXPECT_EQ(bob.firstName, QStringLiteral("Bob"));
    EXPECT_FALSE(bob.isRemoteAuthentication);
    ASSERT_TRUE(bob.avatar);
    EXPECT_EQ(bob.avatar->thumbnailUrl, bob.avatar->url); // read from "thumb_url"
    EXPECT_EQ(bob.formattedName(), QStringLiteral("Bob, Baker"));
    // The remote-authentication flag is false for this user and does not appear in the written
    // map.
    EXPECT_EQ(keysOf(bob.toMap()),
              (QStringList{"orvo_id", "email", "first_name", "last_name", "mobile_number", "avatar"}));
    EXPECT_EQ(service->requestsTo(QStringLiteral("/identifier_info")).at(0)["body"],
              (Json{{"identifier", "bob@orvo.test"}, {"orvo_id", 1002}}));

    const IdentifierInfoResponse remote =
        test::await(AuthAPI::identifierInfo(client, QStringLiteral("remote@orvo.test")));
    EXPECT_TRUE(remote.isRemoteAuthentication);
    // The comma appears only between two names: a first name or a last name alone is returned
    // without it.
    EXPECT_EQ(remote.formattedName(), QStringLiteral("Rita"));
    IdentifierInfoResponse lastOnly;
    lastOnly.lastName = QStringLiteral("Last");
    EXPECT_EQ(lastOnly.formattedName(), QStringLiteral("Last"));
}

TEST_F(AuthApiTest, VerificationThenNewPasswordWithTheVerificationToken) {
    // The client starts with tokens that have nothing to do with this user, so the header check
    // below can tell which token was really used.
    auto client =
        networkingFor(*service, AuthToken{QStringLiteral("unrelated-a"), QStringLiteral("unrelated-r")});
    test::await(AuthAPI::sendVerification(test::kBob, client));
    // The code is read from the service, so this has to follow sendVerification.
    const QString code = service->verificationCode(test::kBob);
    const SignInResponse verified = test::await(AuthAPI::verifyIdentifier({test::kBob, code}, client));
    test::await(AuthAPI::setPassword(QStringLiteral("bob-New-Password"), verified.accessToken, client));

    const Json update = service->requestsTo(QStringLiteral("/update_password")).at(0);
    // The token given to setPassword replaces the client's own "unrelated-a" for this request.
    EXPECT_EQ(update["headers"]["Authorization"], ("Bearer " + verified.accessToken).toStdString());
    EXPECT_EQ(update["headers"]["DeviceAppName"], "vivaDodu");
    // A fresh client without tokens signs in with the new password, which shows that the service
    // stored the change.
    EXPECT_NO_THROW(
        test::await(signIn(networkingFor(*service), test::kBob, QStringLiteral("bob-New-Password"))));
}

TEST_F(AuthApiTest, ProfileAvatarPresenceConfigurationAndSignOut) {
    // This must run before setInstance below: with no client installed the call throws instead of
    // sending.
    EXPECT_THROW(test::await(AuthAPI::getProfile()), NetworkingException);
    auto client = networkingFor(*service, test::signInTokens(*service));
    Networking::setInstance(client);

    const OrvoUser updated =
        test::await(AuthAPI::updateProfile(QStringLiteral("Ali"), QStringLiteral("Alicia"), std::nullopt,
                                           std::nullopt, std::nullopt, 1001, QStringLiteral("Head nurse")));
    EXPECT_EQ(updated.firstName, QStringLiteral("Alicia"));
    EXPECT_EQ(updated.title, QStringLiteral("Head nurse"));
    // Index 0 is the update, since the getProfile call above failed before it could reach the
    // service.
    const Json profileBody = service->requestsTo(QStringLiteral("/profile")).at(0)["body"];
    // Comparing the dumped text pins the key order and shows that fields not given are sent as
    // null rather than left out.
    EXPECT_EQ(
        json::dump(profileBody),
        QStringLiteral(R"({"orvo_id":1001,"mobile_number":null,"display_name":"Ali","first_name":"Alicia",)"
                       R"("last_name":null,"title":"Head nurse","organization":null})"));
    EXPECT_EQ(test::await(AuthAPI::getProfile()).firstName, QStringLiteral("Alicia"));

    // The directory is removed when this object goes out of scope, so it has to outlive the
    // upload.
    QTemporaryDir dir;
    const QString picture = dir.filePath(QStringLiteral("me.png"));
    QFile file(picture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length is passed explicitly: one byte for \x89, three for PNG, one space and four for
    // fake make the 9 expected as the part size below.
    file.write(QByteArray("\x89PNG fake", 9));
    // Closing flushes the buffered bytes, so the upload reads the complete file.
    file.close();
    test::await(AuthAPI::updateAvatar(picture));
    const Json part = service->requestsTo(QStringLiteral("/avatar")).at(0)["parts"][0];
    EXPECT_EQ(part["name"], "file");
    EXPECT_EQ(part["file_name"], "me.png");
    EXPECT_EQ(part["content_type"], "image/png");
    EXPECT_EQ(part["size"], 9);
    test::await(AuthAPI::deleteAvatar()); // 204, empty body

    test::await(AuthAPI::setPresenceStatus(PresenceStatus::dnd, QString()));
    test::await(AuthAPI::setPresenceStatus(PresenceStatus::away, QStringLiteral("Back at 3"), 1002));
    const Json presence = service->requestsTo(QStringLiteral("/set_presence_status"));
    // An empty message is sent as null, and so is a forwarding id that was not given.
    EXPECT_EQ(presence[0]["body"],
              (Json{{"presence_status", "dnd"}, {"message", nullptr}, {"forwarding_orvo_id", nullptr}}));
    EXPECT_EQ(presence[1]["body"],
              (Json{{"presence_status", "away"}, {"message", "Back at 3"}, {"forwarding_orvo_id", 1002}}));

    const ConfigData config = test::await(AuthAPI::getConfigSettings(1001));
    EXPECT_EQ(config.appRole, QStringLiteral("clinician"));
    ASSERT_TRUE(config.featuresInfo);
    EXPECT_TRUE(config.featuresInfo->emrIntegration);
    EXPECT_FALSE(config.featuresInfo->fillAndSign);

    test::await(AuthAPI::signOut());
    EXPECT_EQ(service->requestsTo(QStringLiteral("/logout")).at(0)["body"], "");
}

TEST(AuthApiRecordsTest, ConfigurationAndFeatureMaps) {
    // app_role alone is enough to read a configuration; the check below shows that leaving it out
    // is an error.
    const ConfigData bare = ConfigData::fromMap(Json{{"app_role", "admin"}});
    EXPECT_FALSE(bare.featuresInfo);
    // These five keys are written even when the input lacked them, while app_host and the feature
    // map appear only when set.
    EXPECT_EQ(keysOf(bare.toMap()), (QStringList{"app_role", "avatar_logo_url", "brand_logo_url",
                                                 "primary_color", "secondary_color"}));
    // An empty feature object differs from an absent one: it gives a FeaturesInfo with its default
    // values instead of an unset optional.
    const ConfigData empty = ConfigData::fromMap(
        Json{{"app_role", "admin"}, {"app_host", "h"}, {"features_info", Json::object()}});
    ASSERT_TRUE(empty.featuresInfo);
    EXPECT_EQ(*empty.featuresInfo, FeaturesInfo{});
    // mid(5) skips the five fixed keys. The feature map is read from "features_info" but written
    // as "featuresInfo", so the two names are not interchangeable.
    EXPECT_EQ(keysOf(empty.toMap()).mid(5), (QStringList{"app_host", "featuresInfo"}));
    EXPECT_EQ(keysOf(FeaturesInfo{}.toMap()),
              (QStringList{"emr_integration", "fax_integration", "oncall_groups", "kiteworks_integration",
                           "care_channels", "fill_and_sign", "visit_path", "video_calls", "barcode_scanning",
                           "ombrix_chat", "pellary_archive"}));
    // A null flag is accepted when reading, whereas the string "yes" below is refused and not
    // converted.
    EXPECT_TRUE(FeaturesInfo::fromMap(Json{{"ombrix_chat", true}, {"visit_path", nullptr}}).ombrixChat);
    EXPECT_THROW(ConfigData::fromMap(Json{{"app_host", "h"}}), JsonReadError);
    EXPECT_THROW(FeaturesInfo::fromMap(Json{{"video_calls", "yes"}}), JsonReadError);
    EXPECT_THROW(SignInResponse::fromMap(Json{{"access_token", "a"}, {"refresh_token", "r"}}), JsonReadError);
    EXPECT_THROW(IdentifierInfoResponse::fromMap(Json{{"orvo_id", 1},
                                                      {"email", "e"},
                                                      {"first_name", "f"},
                                                      {"last_name", "l"},
                                                      {"avatar", "not a map"}}),
                 JsonReadError);
}

} // namespace
} // namespace orvo
