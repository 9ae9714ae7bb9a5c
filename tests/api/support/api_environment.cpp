#include "api/support/api_environment.h"

#include "domain/device/device_info_service.h"
#include "foundation/env/app_env.h"
#include "foundation/log/app_log.h"
#include "support/test_support.h"

#include <QTemporaryDir>

namespace orvo::test {
namespace {

// The device identity that every Networking instance reads, in a scratch
// support folder of its own.
class DeviceIdentityEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        m_dir = std::make_unique<QTemporaryDir>();
        AppEnv::setSupportDirForTesting(m_dir->path());
        await(DeviceInfoService::initialize());
        // The override is dropped once the identity is initialized, but the folder itself stays on
        // disk until TearDown.
        AppEnv::setSupportDirForTesting({});
    }
    void TearDown() override { m_dir.reset(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Registered during static initialization, before main runs the tests. GoogleTest takes ownership
// of the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const kDeviceIdentity =
    ::testing::AddGlobalTestEnvironment(new DeviceIdentityEnvironment);

} // namespace

void trust(const LocalService& service) {
    Networking::acceptCertificate(service.fingerprint(), QStringLiteral("127.0.0.1"), service.port());
}

AuthToken signInTokens(const LocalService& service, const QString& identifier, const QString& password) {
    trust(service);
    auto networking = Networking::fromBaseUrl(service.baseUrl());
    const Json body{{"provider", "credentials"},
                    {"identifier", identifier.toStdString()},
                    {"secret", password.toStdString()}};
    return await(networking->post<AuthToken>(
        QStringLiteral("/sign_in"),
        [](const Json& reply) { return AuthToken::fromResponseMap(json::requireObject(reply, "data")); },
        body));
}

void NetworkingTest::SetUp() {
    service = std::make_unique<LocalService>();
    trust(*service);
}

// Static members outlive the fixture, and a callback left set could still refer to a finished
// test's locals. The service goes last, after the shared client is destroyed.
void NetworkingTest::TearDown() {
    Networking::destroy();
    Networking::onAccessTokenRefresh = {};
    Networking::onAccessTokenInvalid = {};
    Networking::onBadCertificate = {};
    Networking::setSecureAuthorizationStore(nullptr);
    Networking::setPlatformAuthorizationStore(nullptr);
    Networking::forgetAcceptedCertificatesForTesting();
    Networking::setPinnedFingerprintsForTesting(std::nullopt);
    service.reset();
}

std::shared_ptr<Networking> NetworkingTest::networkingFor(const LocalService& target,
                                                          std::optional<AuthToken> token,
                                                          bool setErrorsResolver) {
    trust(target);
    if (token) {
        return Networking::fromBaseUrl(target.baseUrl(), token->accessToken, std::nullopt,
                                       token->refreshToken, setErrorsResolver);
    }
    return Networking::fromBaseUrl(target.baseUrl(), std::nullopt, std::nullopt, std::nullopt,
                                   setErrorsResolver);
}

void LoggedNetworkingTest::SetUp() {
    NetworkingTest::SetUp();
    logs.emplace();
    AppLog::initialize();
}

void LoggedNetworkingTest::TearDown() {
    // The log is reset while its scratch folder still exists.
    AppLog::resetForTesting();
    logs.reset();
    NetworkingTest::TearDown();
}

QString LoggedNetworkingTest::logText() {
    // Lines may still be buffered, so they are flushed before the file is read.
    AppLog::flushLogsFile();
    return readText(AppLog::logsDir() + QStringLiteral("/app_log_00.txt"));
}

} // namespace orvo::test
