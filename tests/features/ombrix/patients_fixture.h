/*
 * Gives the patient tests a signed-in agent and a way to arrange and inspect what the service
 * holds. SetUp clears the shared state, points the application at the local service, accepts its
 * certificate and signs in, in that order, since the sign-in already needs the host and the
 * certificate. Tests then seed or configure the service through its control paths, drive the
 * application and read back the recorded requests. TearDown closes the session first and clears
 * the shared state after it.
 */
#pragma once

// A signed-in agent session against the stand-in over TLS, for the patient search, the
// patient creation and the start of a conversation.
#include "api/networking/networking.h"
#include "api/networking/server_hosts.h"
#include "features/ombrix/ombrix_auth_cubit.h"
#include "features/ombrix/ombrix_manager.h"
#include "foundation/auth/authorization_events.h"
#include "support/bounded_await.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo::test {

// The default owner 501 is the user id that alice's session carries, so a record belongs to the
// signed-in agent unless told otherwise.
inline Json patientRecord(int id, const QString& first, const QString& last, const QString& email = {},
                          const QString& mobile = {}, int owner = 501) {
    Json entry{{"id", id},
               {"firstName", first.toStdString()},
               {"lastName", last.toStdString()},
               {"ownerUserId", owner}};
    // An empty e-mail or mobile number leaves its key out instead of sending an empty string.
    if (!email.isEmpty()) {
        entry["email"] = email.toStdString();
    }
    if (!mobile.isEmpty()) {
        entry["mobileNumber"] = mobile.toStdString();
    }
    return entry;
}

class PatientsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        AuthorizationEventsBlocMixin::resetBusForTesting();
        OmbrixManager::resetForTesting();
        ServerHosts hosts = ServerHosts::current();
        hosts.developmentHost = service.host();
        ServerHosts::setForTesting(hosts);
        Networking::acceptCertificate(service.fingerprint(), QStringLiteral("127.0.0.1"), service.port());
        auth = std::make_unique<OmbrixAuthCubit>();
        auth->initialize(QStringLiteral("alice@orvo.test"));
        awaitWithin(auth->authorize(QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1")),
                    std::chrono::seconds(10), "the sign-in");
        ASSERT_TRUE(auth->isAuthorized());
    }
    void TearDown() override {
        await(auth->close());
        // Events still queued after the close are delivered while the holder exists; only then is
        // it destroyed.
        drainEvents();
        auth.reset();
        OmbrixManager::resetForTesting();
        AuthorizationEventsBlocMixin::resetBusForTesting();
        ServerHosts::setForTesting(std::nullopt);
        Networking::forgetAcceptedCertificatesForTesting();
    }
    void seedPatients(const Json& body) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc_patients/seed"), body);
    }
    Json patientsState() {
        return service.control(QStringLiteral("GET"), QStringLiteral("/__test/vc_patients/state"));
    }
    void configureVc(const Json& body) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/configure"), body);
    }
    // The recorded requests to a path of the service, oldest first.
    Json requestsTo(const QString& method, const QString& path) {
        // Starting from an array rather than null lets callers ask for size or emptiness when
        // nothing matched; back() still needs at least one match.
        Json out = Json::array();
        for (const Json& request : service.requests()) {
            if (request["path"] == path.toStdString() && request["method"] == method.toStdString()) {
                out.push_back(request);
            }
        }
        return out;
    }

    LocalService service;
    LogCapture logs;
    std::unique_ptr<OmbrixAuthCubit> auth;
};

} // namespace orvo::test
