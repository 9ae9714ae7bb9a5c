#pragma once

#include "api/apis/auth_api.h"
#include "api/networking/networking.h"
#include "api/resolver/data_resolver.h"
#include "domain/device/device_info.h"
#include "support/local_service.h"
#include "support/test_support.h"

namespace orvo::test {

// Alice signed in against the stand-in: its certificate accepted, the network taken as
// up, and the process-wide client holding her tokens. Undo with `forgetSignedInNetworking`.
inline void installSignedInNetworking(LocalService& service) {
    DataResolver::setConnectivityForTesting([]() -> QCoro::Task<bool> { co_return true; });
    Networking::acceptCertificate(service.fingerprint(), QStringLiteral("127.0.0.1"), service.port());
    auto anonymous = Networking::fromBaseUrl(service.baseUrl(), std::nullopt, DeviceInfo{});
    const SignInResponse signedIn =
        await(AuthAPI::signIn(std::nullopt, std::nullopt, QString(), QStringLiteral("alice@orvo.test"),
                              std::nullopt, QStringLiteral("alice-Password-1"), QString(), anonymous));
    Networking::setInstance(Networking::fromBaseUrl(service.baseUrl(), signedIn.accessToken, DeviceInfo{},
                                                    signedIn.refreshToken));
}

inline void forgetSignedInNetworking() {
    Networking::destroy();
    Networking::forgetAcceptedCertificatesForTesting();
    DataResolver::setConnectivityForTesting({});
}

} // namespace orvo::test
