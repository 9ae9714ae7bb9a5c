/*
 * Exercises the life of a SIP session: starting, registering, reconnecting and stopping, with a
 * scripted server on the other end and a clock moved by hand. The tests set the network reading,
 * the chat engine and the stored sync flag, then count connections, REGISTERs and logs to see what
 * the session did. Retries depend on the test clock while sockets depend on the event loop, so
 * many tests alternate between advancing time and waiting for events. The last part repeats an
 * encrypted exchange in both directions over TLS.
 */
#include "messaging/session/session_fixture.h"

#include "domain/settings/sound_preference.h"
#include "messaging/log/sip_log.h"

#include <QSslConfiguration>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using test::await;

// An empty result means the flag was never written, which differs from a stored "false".
std::optional<QString> storedSyncFlag() {
    return await(UserStoreManager::getValue(UserStoreManagerKey::conversationStatusesSynced));
}

class OrvoSipSessionTest : public test::OrvoSipFixture {};

// Holds every key look-up until the gate opens, as a slow secret service does.
class GatedStorage : public InMemorySecureStorage {
public:
    // While this is empty, look-ups pass straight through. The test fills it before start and
    // completes it later.
    std::optional<Completion<>> gate;
    Task<bool> containsKey(QString key) override {
        if (gate) {
            // The coroutine waits on its own copy, which stays in its frame while it is suspended;
            // completing the member releases it.
            Completion<> wait = *gate;
            co_await wait;
        }
        co_return co_await InMemorySecureStorage::containsKey(std::move(key));
    }
};

// A fresh data load is requested, yet neither the stored flag nor the catch-up parameters change,
// so the engine check has to come before start touches any state.
TEST_F(OrvoSipSessionTest, StartWhileTheChatEngineIsAbsentChangesNothing) {
    engine->instance = false;
    makeSession();
    test::LogCapture logs;
    EXPECT_FALSE(await(session->start(true)));
    test::drainEvents();
    EXPECT_EQ(logs.count(QStringLiteral("Aborting SIP start since ChatManager is not initialized"),
                         AppLogLevel::warn),
              1);
    EXPECT_EQ(server.connections, 0);
    EXPECT_FALSE(storedSyncFlag().has_value());
    EXPECT_EQ(session->catchUpParams(), OrvoSipCatchUpParams{});
    EXPECT_FALSE(session->isReconnectScheduled());
    EXPECT_FALSE(session->isWaitingForNetwork());
}

TEST_F(OrvoSipSessionTest, StartWithTheNetworkDownWaitsAndTheNextConnectedChangeStartsOnce) {
    // Nothing listens on the port at first.
    const quint16 port = server.port();
    server.close();
    makeSession(port);
    // Changes the reading without sending a change event, so start itself has to find that the
    // network is down.
    reader->setSilently(ConnectivityResult::none);
    test::LogCapture logs;
    // Without a network, the session waits for a connectivity change instead of setting the retry
    // timer, which would run in vain.
    EXPECT_FALSE(await(session->start()));
    EXPECT_TRUE(session->isWaitingForNetwork());
    EXPECT_FALSE(session->isReconnectScheduled());

    // A false value is ignored; the first true value starts the session, once.
    reader->notify(ConnectivityResult::none);
    test::drainEvents();
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    reader->notify(ConnectivityResult::wifi);
    ASSERT_TRUE(test::waitUntil([&] { return session->client().connectionState().isConnected(); }));
    EXPECT_FALSE(session->isWaitingForNetwork());
    // A further loss and return of the network must not start the session again, because the first
    // connected change used up the wait.
    reader->notify(ConnectivityResult::none);
    reader->notify(ConnectivityResult::ethernet);
    test::drainEvents();
    // One request is the explicit start, the other comes from the wifi change.
    EXPECT_EQ(logs.count(QStringLiteral("SIP start requested"), AppLogLevel::info), 2);
    EXPECT_EQ(server.connections, 1);
    EXPECT_EQ(server.receivedOf(SipMethod::register_).size(), 1u);
}

// Here the connection is refused although a network is present, so the session schedules a retry
// instead of waiting for a connectivity change.
TEST_F(OrvoSipSessionTest, AFailedConnectWithANetworkRetriesAfterThreeSeconds) {
    const quint16 port = server.port();
    server.close();
    makeSession(port);
    test::LogCapture logs;
    EXPECT_FALSE(await(session->start()));
    EXPECT_EQ(logs.count(QStringLiteral("Exception while starting SIP Client."), AppLogLevel::fatal), 1);
    EXPECT_EQ(logs.count(QStringLiteral("Triggering reconnect callback"), AppLogLevel::info), 1);
    EXPECT_TRUE(session->isReconnectScheduled());
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
    // 2900 ms plus 100 ms is exactly the 3 s delay: nothing may connect at the first step, and the
    // second sets off the retry. The server has to be listening again before that.
    clock.advance(2900ms);
    EXPECT_EQ(server.connections, 0);
    clock.advance(100ms);
    ASSERT_TRUE(test::waitUntil([&] { return session->client().connectionState().isConnected(); }));
    EXPECT_EQ(logs.count(QStringLiteral("Trying to reconnect after 3 seconds delay"), AppLogLevel::info), 1);
}

TEST_F(OrvoSipSessionTest, RegisterCarriesTheFourSoundHeadersInOrder) {
    makeSession();
    // Each priority gets its own name and interval, so swapped headers would show up in the
    // values.
    SoundPreferencesEntity sounds = SoundPreferencesEntity::initial();
    sounds.incomingMessageUrgent.soundName = QStringLiteral("siren");
    sounds.incomingMessageUrgent.remind = 5;
    sounds.incomingMessageAsap.soundName = QStringLiteral("bell");
    sounds.incomingMessageAsap.remind = 2;
    sounds.incomingMessageNormal.soundName = QStringLiteral("chime");
    sounds.incomingMessageNormal.remind = 0;
    sounds.incomingMessageFyi.soundName = QStringLiteral("tick");
    sounds.incomingMessageFyi.remind = 1;
    // Set before start, the preferences simply go out with the first REGISTER and cause no extra
    // one.
    session->updateSoundPreferences(sounds);
    ASSERT_TRUE(await(session->start()));
    const auto registers = server.receivedOf(SipMethod::register_);
    ASSERT_EQ(registers.size(), 1u);
    const SipHeaders& headers = *registers[0].headers;
    const QStringList names = headers.names();
    const qsizetype first = names.indexOf(QStringLiteral("X-urgent"));
    ASSERT_GE(first, 0);
    // Taking four names from X-urgent onwards also proves that no other header stands between
    // them.
    EXPECT_EQ(names.mid(first, 4), (QStringList{QStringLiteral("X-urgent"), QStringLiteral("X-asap"),
                                                QStringLiteral("X-normal"), QStringLiteral("X-fyi")}));
    // The reminder is given in minutes and sent in seconds: 5 becomes 300, 2 becomes 120, and 0
    // stays 0. The sound name gets the ending .caf.
    EXPECT_EQ(headers.value(QStringLiteral("X-urgent")), QStringLiteral("sound=siren.caf; repeat=300"));
    EXPECT_EQ(headers.value(QStringLiteral("X-asap")), QStringLiteral("sound=bell.caf; repeat=120"));
    EXPECT_EQ(headers.value(QStringLiteral("X-normal")), QStringLiteral("sound=chime.caf; repeat=0"));
    EXPECT_EQ(headers.value(QStringLiteral("X-fyi")), QStringLiteral("sound=tick.caf; repeat=60"));

    // New settings while registered go out in a new REGISTER at once.
    sounds.incomingMessageFyi.remind = 10;
    session->updateSoundPreferences(sounds);
    ASSERT_TRUE(test::waitUntil([&] { return server.receivedOf(SipMethod::register_).size() == 2; }));
    // Index 1 is the REGISTER caused by the update; 10 minutes become 600 seconds.
    EXPECT_EQ(server.receivedOf(SipMethod::register_)[1].headers->value(QStringLiteral("X-fyi")),
              QStringLiteral("sound=tick.caf; repeat=600"));
}

// Follows the fresh-load flag through its life: start(true) sets it, a plain start keeps it, and
// the reginfo NOTIFY clears it. While it is set, a start reconnects even when the session is
// already registered.
TEST_F(OrvoSipSessionTest, FreshDataLoadReconnectsAndRegistersWithEmptyDbUntilRegistrationInfoClearsIt) {
    startConnected();
    EXPECT_FALSE(server.receivedOf(SipMethod::register_)[0].headers->contains(QStringLiteral("X-empty-db")));
    ASSERT_TRUE(await(session->start(true)));
    // The counter covers the whole test, so 2 means that the first connection was replaced.
    EXPECT_EQ(server.connections, 2);
    auto registers = server.receivedOf(SipMethod::register_);
    ASSERT_EQ(registers.size(), 2u);
    EXPECT_EQ(registers[1].headers->value(QStringLiteral("X-empty-db")), QStringLiteral("yes"));
    EXPECT_TRUE(session->catchUpParams().freshDataLoad);
    // Gives a queued disconnect event the chance to be counted before the check for zero.
    test::drainEvents();
    EXPECT_EQ(unexpectedDisconnects, 0); // a forced reconnect is no connection loss
    EXPECT_FALSE(session->isReconnectScheduled());

    // A start without the flag keeps it: it reconnects again.
    ASSERT_TRUE(await(session->start()));
    EXPECT_EQ(server.connections, 3);
    EXPECT_EQ(server.receivedOf(SipMethod::register_)[2].headers->value(QStringLiteral("X-empty-db")),
              QStringLiteral("yes"));

    const QString callId = QStringLiteral("a1a1a1a1b2b2c3c3d4d4e5e5f6f6a7a7");
    // The server side sends a registration event to the session, and the returned packet is the
    // session's answer to it.
    const SipPacket answer = deliver(
        test::OrvoSipFixture::request("NOTIFY", callId, QStringLiteral("notifier"), test::kMeText,
                                      "X-Event: id=reginfo; pending-messages=3;\r\n", std::nullopt, {}),
        callId);
    EXPECT_EQ(answer.statusCode, 200);
    EXPECT_FALSE(session->catchUpParams().freshDataLoad);
    ASSERT_TRUE(await(session->start()));
    EXPECT_EQ(server.connections, 3); // already connected and registered: nothing to do
}

TEST_F(OrvoSipSessionTest, ASuccessfulCatchUpStoresTheSyncedFlagSoTheNextStartSkipsTheStatusSync) {
    makeSession();
    ASSERT_TRUE(await(session->start(true)));
    // A fresh load stores "false" at once, so the need to sync statuses is on record until a
    // catch-up succeeds.
    EXPECT_EQ(storedSyncFlag(), QStringLiteral("false"));
    EXPECT_TRUE(session->catchUpParams().syncConversationStatuses);

    await(session->onCatchUpCompleted(false)); // a failed catch-up changes nothing
    EXPECT_EQ(storedSyncFlag(), QStringLiteral("false"));
    EXPECT_TRUE(session->catchUpParams().syncConversationStatuses);

    await(session->onCatchUpCompleted(true));
    EXPECT_EQ(storedSyncFlag(), QStringLiteral("true"));
    EXPECT_FALSE(session->catchUpParams().syncConversationStatuses);
    // Stored under the user's own key.
    EXPECT_TRUE(await(storage->read(QStringLiteral("1001_conversationStatusesSynced"))).has_value());

    // This start reads the stored "true" and so leaves the status sync switched off.
    ASSERT_TRUE(await(session->start()));
    EXPECT_FALSE(session->catchUpParams().syncConversationStatuses);
}

TEST_F(OrvoSipSessionTest, StopInterruptsACatchUpUnlessPausedWhileAlreadyDisconnected) {
    startConnected();
    catchUp->inProgress = true;
    // The engine shows disconnected while the client is in fact connected. The pause goes by the
    // published status, which is why the connection survives the first stop.
    engine->published = SipConnectionStatus::disconnected;
    test::LogCapture logs;
    session->stop(true);
    EXPECT_EQ(logs.count(QStringLiteral("Skipping SIP stop process since it is already disconnected"),
                         AppLogLevel::info),
              1);
    EXPECT_EQ(catchUp->interrupts, 0);
    EXPECT_TRUE(session->client().connectionState().isConnected());

    // The published status is unchanged, but this is no pause, so the stop goes through: it
    // interrupts the catch-up and closes the connection. The other two arguments appear in the log
    // as logout and saveLastSyncMarker.
    session->stop(false, true, true);
    EXPECT_EQ(logs.count(QStringLiteral("SIP stop requested logout: true; connected: "), AppLogLevel::info),
              1);
    EXPECT_EQ(
        logs.count(QStringLiteral("saveLastSyncMarker: true; catchUpInProgress: true;"), AppLogLevel::info),
        1);
    EXPECT_EQ(catchUp->interrupts, 1);
    EXPECT_TRUE(session->client().connectionState().isDisconnected());
    EXPECT_EQ(logs.count(QStringLiteral("SIP disconnected"), AppLogLevel::info), 1);
    // A requested stop must neither be reported as a connection loss nor set a retry, even after
    // queued events have run.
    test::drainEvents();
    EXPECT_EQ(unexpectedDisconnects, 0);
    EXPECT_FALSE(session->isReconnectScheduled());
}

TEST_F(OrvoSipSessionTest, AStopDuringAStartLeavesTheSessionStopped) {
    // A sleep or pause right after a wake: the stop comes while the start reads its
    // stored flag, or while its socket opens. A pause that finds the engine showing
    // disconnected stops nothing itself, so the start must not go on either.
    enum class Stage { storeRead, connecting };
    struct Case {
        Stage stage;
        bool appPause;
    };
    // Both moments of the stop are paired with a plain stop and a pause, giving four rounds.
    for (const Case c : {Case{Stage::storeRead, false}, Case{Stage::storeRead, true},
                         Case{Stage::connecting, false}, Case{Stage::connecting, true}}) {
        SCOPED_TRACE(testing::Message() << "stage " << static_cast<int>(c.stage) << " pause " << c.appPause);
        // The old session goes before its storage is replaced, and the received packets are
        // cleared so that the check for no REGISTER covers this round alone.
        session.reset();
        server.received.clear();
        auto gated = std::make_shared<GatedStorage>();
        storage = gated;
        UserStoreManager::setStorage(storage);
        makeSession();
        // For a pause, disconnected makes stop take its early exit, as in the previous test. The
        // start then has to notice the pause by itself.
        engine->published = c.appPause ? SipConnectionStatus::disconnected : SipConnectionStatus::connecting;
        bool stopped = false;
        Subscription onConnecting =
            session->client().listenConnectionState([&](const SipConnectionState& state) {
                // Stops from inside the state callback, at the moment the socket begins to open.
                // The stopped flag keeps this to one call.
                if (c.stage == Stage::connecting && state.isConnecting() && !stopped) {
                    stopped = true;
                    session->stop(c.appPause);
                }
            });
        if (c.stage == Stage::storeRead) {
            // The gate has to be in place before start, or the flag would be read without a pause.
            gated->gate = Completion<>();
        }
        auto starting = session->start();
        if (c.stage == Stage::storeRead) {
            stopped = true;
            // The start is now held at the gate, so the stop lands in the middle of it. Completing
            // the gate afterwards lets the start go on and find that it was stopped.
            session->stop(c.appPause);
            gated->gate->complete();
        }
        EXPECT_FALSE(await(std::move(starting)));
        EXPECT_TRUE(stopped);
        // Runs the clock through the connect time-out, so a leftover attempt or timer would show
        // in the checks below.
        clock.advance(SipClient::kConnectTimeout);
        test::drainEvents();
        EXPECT_TRUE(session->client().connectionState().isDisconnected());
        EXPECT_TRUE(server.receivedOf(SipMethod::register_).empty());
        EXPECT_FALSE(session->isReconnectScheduled());
        EXPECT_FALSE(session->isWaitingForNetwork());
    }
}

TEST_F(OrvoSipSessionTest, AnUnexpectedCloseReconnectsAndTellsTheChatEngine) {
    startConnected();
    server.closeConnection();
    ASSERT_TRUE(test::waitUntil([&] { return unexpectedDisconnects == 1; }));
    // Moves no time but lets a timer that is already due fire: after a lost connection the
    // reconnect comes at once, unlike the 3 s wait after a failed start.
    clock.advance(0ms);
    ASSERT_TRUE(test::waitUntil(
        [&] { return server.connections == 2 && session->client().connectionState().isConnected(); }));
    EXPECT_EQ(unexpectedDisconnects, 1);
}

TEST_F(OrvoSipSessionTest, AConnectionDroppedUnderARegistrationRefreshComesBack) {
    startConnected();
    // The server drops the connection instead of answering the refresh; later
    // REGISTERs are answered.
    int registers = 0;
    // Installed after startConnected, so the first REGISTER counted here is the refresh and not
    // the initial registration.
    server.onPacket = [&registers](test::ScriptedSipServer& s, const SipPacket& p) {
        if (p.method != SipMethod::register_) {
            return;
        }
        if (++registers == 1) {
            s.closeConnection();
        } else {
            s.answer(p, 200, "OK");
        }
    };
    // Moves time to the registration refresh in two steps, with events handled in between.
    clock.advance(595s);
    test::drainEvents();
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return registers >= 1; }));
    // Reconnecting needs both clock time and real socket events, so the loop alternates them. The
    // limit of 50 rounds lets a failed reconnect end in the expectations below instead of an
    // endless wait.
    for (int i = 0; i < 50 && !(server.connections == 2 && session->client().connectionState().isConnected());
         ++i) {
        clock.advance(1s);
        test::drainEvents();
    }
    // One reconnection, reported once; the failed refresh adds no second one.
    clock.advance(10s);
    // The extra 10 s is longer than the 3 s retry delay, so a second reconnect would have shown by
    // now.
    test::drainEvents();
    EXPECT_EQ(server.connections, 2);
    EXPECT_TRUE(session->client().connectionState().isConnected());
    EXPECT_EQ(unexpectedDisconnects, 1);
}

TEST_F(OrvoSipSessionTest, ARegistrationTimeOutStopsAndRetriesAfterThreeSeconds) {
    makeSession();
    server.onPacket = [](test::ScriptedSipServer&, const SipPacket&) {}; // never answers
    test::LogCapture logs;
    bool done = false;
    // Starts as true so that the later false must come from start; done tells separately that the
    // task has finished.
    bool result = true;
    auto run = [&]() -> QCoro::Task<> {
        result = co_await session->start();
        done = true;
    };
    auto task = run();
    // The REGISTER has to be out before the clock moves, so that the 5.1 s count against its
    // time-out.
    ASSERT_TRUE(test::waitUntil([&] { return server.receivedOf(SipMethod::register_).size() == 1; }));
    clock.advance(5100ms);
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_FALSE(result);
    EXPECT_EQ(logs.count(QStringLiteral("Exception while registering SIP Client"), AppLogLevel::fatal), 1);
    EXPECT_TRUE(session->isReconnectScheduled());
    // The server begins to answer before the retry is due, so the second attempt can register.
    server.onPacket = [](test::ScriptedSipServer& s, const SipPacket& p) {
        if (p.isRequest() && p.method == SipMethod::register_) {
            s.answer(p, 200, "OK");
        }
    };
    clock.advance(3s);
    ASSERT_TRUE(test::waitUntil([&] { return session->client().connectionState().isConnected(); }));
}

TEST_F(OrvoSipSessionTest, CallbacksAreSetOnceAndInterceptorsWriteTheStartEvent) {
    makeSession();
    // makeSession has already set these two callbacks, so setting them again throws, even with an
    // empty function. The batch callback is still free, so its first call below succeeds and the
    // second throws.
    EXPECT_THROW(session->setOnMessage({}), StateError);
    EXPECT_THROW(session->setOnUnexpectedDisconnect([] {}), StateError);
    session->setOnMessagesBatch(
        [](std::vector<OrvoSipPacketProcessingSuccess>) -> QCoro::Task<> { co_return; });
    EXPECT_THROW(session->setOnMessagesBatch({}), StateError);

    // The scratch folder must exist before the log is initialized, and the reset drops log state
    // left from before. Interceptors go in before start so that the first REGISTER is recorded.
    test::ScratchSupportDir support;
    SipLog::resetForTesting();
    SipLog::initialize();
    session->setupInterceptors();
    ASSERT_TRUE(await(session->start()));
    const QString raw = test::readText(SipLog::filePath(0));
    EXPECT_TRUE(raw.contains(QStringLiteral("SIP started")));
    EXPECT_TRUE(raw.contains(QStringLiteral("REGISTER sip:")));
    // Resets the log while its scratch folder still exists.
    SipLog::resetForTesting();
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

// The session over TLS to a server with a certificate the client trusts, as the
// end-to-end set-up against the local stand-in builds it.
class OrvoSipTlsTest : public test::OrvoSipFixture {
protected:
    void SetUp() override {
        test::OrvoSipFixture::SetUp();
        certificate = test::TestCertificate::make(folder.path());
        if (!certificate) {
            // The skip leaves SetUp before the TLS settings change, but TearDown still runs, which
            // is why it checks the certificate before restoring them.
            GTEST_SKIP() << "openssl could not make a certificate";
        }
        // The default TLS configuration applies to the whole process, so the original is kept and
        // put back for the tests that follow.
        original = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusted = original;
        trusted.addCaCertificate(certificate->certificate);
        QSslConfiguration::setDefaultConfiguration(trusted);
    }
    void TearDown() override {
        test::OrvoSipFixture::TearDown();
        if (certificate) {
            QSslConfiguration::setDefaultConfiguration(original);
        }
    }
    QTemporaryDir folder;
    std::optional<test::TestCertificate> certificate;
    QSslConfiguration original;
};

TEST_F(OrvoSipTlsTest, SendsAndReceivesEncryptedMessagesOverTls) {
    // This server is separate from the fixture's own one, so the session gets its port and the
    // checks read its packets.
    test::ScriptedSipServer tls(*certificate);
    tls.onPacket = [](test::ScriptedSipServer& s, const SipPacket& p) {
        if (p.isRequest()) {
            s.answer(p, 200, "OK");
        }
    };
    makeSession(tls.port(), SipTransport::tls);
    ASSERT_TRUE(test::await(session->start()));

    SipJsonMessage message;
    message.callId = QStringLiteral("7123456789abcdef0123456789abcdef");
    message.recipient = {test::kPeerText, OrvoContactType::user};
    message.type = QStringLiteral("u2u");
    message.command = QStringLiteral("extended-im");
    message.subject = QStringLiteral("text");
    message.data = Json::object();
    EXPECT_EQ(test::await(session->sendMessage(message)), 200);
    const auto sent = tls.receivedOf(SipMethod::message);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(
        CryptoUtil::instance()->decryptFromBase64WithKey(*sent[0].body, test::sessionKeys().peer.privatePem),
        message.toContentString());

    const QString callId = QStringLiteral("8123456789abcdef0123456789abcdef");
    // In the other direction the text is encrypted with the session's own public key, because the
    // session decrypts with its own private key.
    const QByteArray body =
        CryptoUtil::instance()
            ->encryptToBase64WithKey(message.toContentString(), test::sessionKeys().own.publicPem)
            .toUtf8();
    tls.send(request("MESSAGE", callId, test::kPeerText, test::kMeText, {},
                     QByteArray("application/octet-stream"), body));
    ASSERT_TRUE(test::waitUntil([&] { return received.size() == 1; }));
    // The text survives encryption, transport, decryption and parsing unchanged.
    EXPECT_EQ(received[0].message.toContentString(), message.toContentString());
}

} // namespace
} // namespace orvo
