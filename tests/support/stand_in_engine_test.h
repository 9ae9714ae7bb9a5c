/*
 * Signs the account in before each test but leaves the engine down, so a test can arrange things
 * before it calls startEngine. The hash that sign-in returns is kept in aliceHash, which both the
 * engine settings and messagePacket take, so both helpers depend on SetUp having run.
 * messagePacket only builds and returns a packet; delivering it is left to the test.
 */
#pragma once

// The fixture of the tests that run alice's chat engine against a fresh stand-in
// over TLS: scratch databases, the process-wide services an engine needs, and
// alice signed in; tearing down destroys the engine and puts those services back.
#include "database/store/user_store_manager.h"
#include "engine/chat_manager.h"
#include "messaging/log/sip_log.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace orvo::test {

class StandInEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserStoreManager::setSignedInUserId(1001);
        SipLog::resetForTesting();
        SipLog::initialize();
        await(ConnectivityService::initialize(
            std::make_shared<ManualConnectivityReader>(ConnectivityResult::ethernet)));
        service = std::make_unique<LocalService>(LocalService::Settings{.caSigned = true});
        // Copied before trustService runs, so TearDown puts back the configuration from before
        // this test.
        original = QSslConfiguration::defaultConfiguration();
        trustService(service->caCertificatePath(), service->fingerprint(), service->port());
        aliceHash = await(signInAccount(service->baseUrl(), alice()));
    }

    void TearDown() override {
        // The engine goes first, while the service and networking still exist, and the events it
        // left queued run before the state below is reset.
        await(ChatManager::destroy());
        drainEvents();
        CryptoUtil::reset();
        Networking::destroy();
        Networking::forgetAcceptedCertificatesForTesting();
        QSslConfiguration::setDefaultConfiguration(original);
        ConnectivityService::resetForTesting();
        service.reset();
        SipLog::resetForTesting();
    }

    // Alice's engine on the stand-in, connected.
    void startEngine() {
        ChatManagerSettings settings = engineSettings(alice(), aliceHash, service->sipsPort());
        ChatEngineDependencies dependencies;
        dependencies.contacts = std::make_shared<EngineContacts>();
        dependencies.keys = std::make_shared<EngineKeys>();
        dependencies.environment = engineEnvironment();
        await(ChatManager::initialize(settings, dependencies));
        // A failed ASSERT returns from this function only; the test body goes on unless it checks
        // HasFatalFailure.
        ASSERT_TRUE(waitUntil([] { return ChatManager::isConnected(); }, std::chrono::seconds(15)));
    }

    // A chat MESSAGE from Bob as the server keeps it, encrypted for Alice.
    Json messagePacket(const QString& uuid, qint64 inctimeMs,
                       const QString& conversation = QStringLiteral("c-bob"),
                       std::optional<QString> publicKey = std::nullopt) const {
        // createdAt is the current time whatever inctimeMs says, so the two differ when a test
        // passes an older time.
        const Json envelope{
            {"Message",
             {{"Type", "u2u"},
              {"Command", "extended-im"},
              {"Subject", "text"},
              {"Data",
               {{"conversationUuid", conversation.toStdString()},
                {"createdAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()},
                {"text", "caught up " + uuid.toStdString()},
                {"requiresAcknowledgement", false},
                {"conversationSubject", "Ward 4"}}}}}};
        const QString plain = QString::fromStdString(envelope.dump());
        // A key that is given but empty still counts as given; only nullopt takes the call without
        // a key.
        const QString body = publicKey ? CryptoUtil::instance()->encryptToBase64WithKey(plain, *publicKey)
                                       : CryptoUtil::instance()->encryptToBase64(plain);
        return keptPacketFromBob(uuid, inctimeMs, aliceHash, body);
    }

    // The same user id as in SetUp. Being a member, it is made before SetUp and outlives TearDown,
    // so the engine is gone before it is.
    ScratchDatabases databases{1001};
    std::unique_ptr<LocalService> service;
    QSslConfiguration original;
    QString aliceHash;
};

} // namespace orvo::test
