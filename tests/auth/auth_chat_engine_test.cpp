#include "api/apis/auth_api.h"
#include "api/apis/messages_api.h"
#include "api/networking/networking.h"
#include "auth/auth_bloc.h"
#include "auth/retention_manager.h"
#include "database/repositories/app_sessions_repository.h"
#include "database/repositories/app_users_repository.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/media_files_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "foundation/async/detached.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/connectivity/connectivity_service.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/i18n/translations.h"
#include "foundation/lifecycle/app_lifecycle_events.h"
#include "foundation/platform/in_memory_secure_storage.h"
#include "messaging/log/sip_log.h"
#include "support/bounded_await.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The longest any one awaited step of these tests may take.
constexpr std::chrono::milliseconds kStepLimit = 30s;

// The signed-in user's engine, started by the auth bloc, against the stand-in's
// REST side and its SIP registrar over TLS.
class AuthChatEngineTest : public ::testing::Test {
protected:
    // Process-wide state is reset before it is set up, so nothing from an earlier test leaks in.
    // Device info is the exception: the destructor leaves it alone, so only the first test to find
    // it missing initialises it.
    AuthChatEngineTest() {
        AuthorizationEventsBlocMixin::resetBusForTesting();
        if (!DeviceInfoService::isInitialised()) {
            test::await(DeviceInfoService::initialize());
        }
        SipLog::resetForTesting();
        SipLog::initialize();
        // A manual reader reports ethernet whatever network the machine running the tests has.
        test::await(ConnectivityService::initialize(
            std::make_shared<ManualConnectivityReader>(ConnectivityResult::ethernet)));
        // Saved before trustService runs, so that the destructor can put back the configuration as
        // this test found it.
        m_original = QSslConfiguration::defaultConfiguration();
        test::trustService(m_service->caCertificatePath(), m_service->fingerprint(), m_service->port());
    }
    // The order matters: first the bloc, which can ask for engine starts, then the engine, then
    // the networking and crypto underneath them, and last the process-wide settings.
    ~AuthChatEngineTest() override {
        // Bounded: a teardown that hangs fails here, with a message, at once.
        try {
            // Null when the test made no bloc, or when it closed and released the bloc itself, as
            // the close case of LeavesNoEngine does.
            if (m_bloc) {
                test::awaitWithin(m_bloc->close(), kStepLimit, "closing the auth bloc");
            }
            m_bloc.reset();
            test::awaitWithin(ChatManager::destroy(), kStepLimit, "destroying the engine");
        } catch (const std::exception& failure) {
            // An exception leaving a destructor would end the whole test process. Recorded as a
            // failure instead, it also lets the resets below run, so the next test still starts
            // from a known state.
            ADD_FAILURE() << failure.what();
        }
        // Lets events that are already queued be delivered while networking and crypto still
        // exist.
        test::drainEvents();
        Networking::destroy();
        CryptoUtil::reset();
        Networking::forgetAcceptedCertificatesForTesting();
        QSslConfiguration::setDefaultConfiguration(m_original);
        ConnectivityService::resetForTesting();
        SipLog::resetForTesting();
    }

    // Builds the bloc and brings it to the signed-out state that signIn starts from. The retry
    // interval is a parameter because tests that watch retries need several within a second or two
    // and pass 300 ms; with the default of 5 s a retry is unlikely to disturb a short test. It
    // returns void because the ASSERT macros need that, and a failed one leaves only this helper.
    void makeBloc(std::chrono::milliseconds retry = 5000ms) {
        AuthBlocOptions options;
        options.device.deviceId = QStringLiteral("3f2b8c1e-2f4d-4f8e-9a1b-0c2d3e4f5a6b");
        options.device.deviceOs = QStringLiteral("linux");
        options.defaultAppHost = m_service->host();
        options.chatManagerRetryInterval = retry;
        // Called with the user an engine is wanted for. Every engine of one test gets the same
        // contacts and keys objects, so these carry over a restart. The lambda keeps `this`, so
        // the bloc must not outlive the fixture.
        options.engineDependencies = [this](const AppUserEntity&) {
            ChatEngineDependencies dependencies;
            dependencies.contacts = m_contacts;
            dependencies.keys = m_keys;
            dependencies.environment = test::engineEnvironment();
            return dependencies;
        };
        m_bloc = std::make_unique<AuthBloc>(options);
        m_bloc->add(AuthEventAppStarted{});
        ASSERT_TRUE(test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::unauthorized; }));
    }

    // Signs Alice in and returns once the bloc says authorized. It doesn't wait for the engine,
    // which starts in the background, so it also succeeds while /sip_credentials fails; a test
    // that needs the engine must wait for `registered` as well.
    void signIn() {
        test::awaitWithin(
            m_bloc->authorizeUser(test::alice().identifier, false, test::alice().password, test::alice().id),
            kStepLimit, "signing in");
        ASSERT_TRUE(
            test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::authorized; }, 20s));
    }

    // The order of the operands matters: the connection is asked about only when there is an
    // engine. Being static, the function can be handed to waitUntil as it is.
    static bool registered() { return ChatManager::hasCurrent() && ChatManager::isConnected(); }

    // Declared first and m_bloc last: members are built in this order and destroyed in reverse, so
    // the service is up before the constructor's body reads its certificate and port, and outlives
    // the bloc and the databases.
    std::unique_ptr<test::LocalService> m_service =
        std::make_unique<test::LocalService>(test::LocalService::Settings{.caSigned = true});
    test::ScratchDatabases m_databases;
    QSslConfiguration m_original;
    std::shared_ptr<test::EngineKeys> m_keys = std::make_shared<test::EngineKeys>();
    std::shared_ptr<test::EngineContacts> m_contacts = std::make_shared<test::EngineContacts>();
    std::unique_ptr<AuthBloc> m_bloc;
};

TEST_F(AuthChatEngineTest, SignInStartsTheEngineThatRegistersAndSignOutEndsIt) {
    makeBloc();
    signIn();
    ASSERT_TRUE(test::waitUntil(registered, 20s)) << "the engine registers over SIP in the background";
    // The address the engine registered with is kept in the session row;
    // StoredAddressIsUsedWhenTheApiFails relies on that copy.
    const auto session = test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id));
    ASSERT_TRUE(session && session->sipInfo);
    EXPECT_EQ(session->sipInfo->port, m_service->sipsPort());
    EXPECT_EQ(session->sipInfo->transport, QStringLiteral("tls"));
    EXPECT_EQ(ChatManager::instance().user().orvoId, test::alice().id);
    EXPECT_FALSE(m_bloc->isChatManagerStartPending());
    // The desktop always reports it is not saving battery, and says nothing of data saving.
    const Json signInBody = m_service->requestsTo(QStringLiteral("/sign_in")).back()["body"];
    // A missing key would yield the null default, which differs from false, so this checks both
    // that the field was sent and what it holds.
    EXPECT_EQ(signInBody.value("low_battery_mode", Json()), Json(false));
    EXPECT_FALSE(signInBody.contains("low_data_mode"));

    m_bloc->add(AuthEventSignOut{});
    ASSERT_TRUE(
        test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
    EXPECT_FALSE(ChatManager::hasCurrent());
}

// The whole path of a remote wipe: the server's notification over SIP, the engine's
// queue and handler, then the auth layer's teardown.
TEST_F(AuthChatEngineTest, RemoteWipeNotificationFromTheServerWipesTheUser) {
    makeBloc();
    signIn();
    ASSERT_TRUE(test::waitUntil(registered, 20s));
    // Checked to exist before the wipe, since otherwise its absence at the end would prove
    // nothing.
    const QString databaseFile = DatabaseService::getUserDatabasePath(test::alice().id);
    ASSERT_TRUE(QFile::exists(databaseFile));
    const std::string device = DeviceInfoService::deviceInfo().deviceId.toStdString();
    // The notification below carries the device's uuid but no wipe state, so the state must be set
    // at the service before the notification goes out.
    m_service->configure(Json{{"device", {{"device_uuid", device}, {"wipe_state", "wiping"}}}});
    m_service->control(QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
                       Json{{"user_id", test::alice().id},
                            {"notifications", Json::array({Json{{"subject", "device"},
                                                                {"data", {{"device_uuid", device}}}}})}});

    ASSERT_TRUE(test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::wipedData; }, 30s));
    EXPECT_EQ(m_bloc->state().logoutReason, LogoutReason::remoteWipeData);
    EXPECT_FALSE(ChatManager::hasCurrent());
    EXPECT_FALSE(QFile::exists(databaseFile));
    // The user's row is looked up through a repository rather than in the deleted file: the wipe
    // has to remove both.
    EXPECT_FALSE(test::await(AppUsersRepository::getAppUser(test::alice().id)));
}

TEST_F(AuthChatEngineTest, StoredAddressIsUsedWhenTheApiFails) {
    makeBloc();
    signIn();
    ASSERT_TRUE(test::waitUntil(registered, 20s));
    // Taken before the restart, so that the wait below can show the API was asked again, and
    // refused, before the kept address was used.
    const auto fetches = m_service->requestsTo(QStringLiteral("/sip_credentials")).size();
    m_service->configure(Json{{"fail_status", {{"/sip_credentials", 500}}}});
    m_bloc->add(AuthEventRestartChatManager{});
    ASSERT_TRUE(test::waitUntil(
        [&] { return m_service->requestsTo(QStringLiteral("/sip_credentials")).size() > fetches; }, 10s));
    ASSERT_TRUE(test::waitUntil(registered, 20s)) << "the address kept in the session";
    EXPECT_FALSE(m_bloc->isChatManagerStartPending());
}

TEST_F(AuthChatEngineTest, FailedStartRetriesPausesOnSleepAndRevivesOnWake) {
    makeBloc(300ms);
    // A fresh device with the address API down: no address is kept anywhere.
    m_service->configure(Json{{"fail_status", {{"/sip_credentials", 500}}}});
    signIn();
    ASSERT_TRUE(test::waitUntil([&] { return m_bloc->isChatManagerStartPending(); }, 10s));
    const auto requestsSoFar = [&] {
        return m_service->requestsTo(QStringLiteral("/sip_credentials")).size();
    };
    // Each start makes one address request, so three requests mean the first start and at least
    // two retries, 300 ms apart or more.
    ASSERT_TRUE(test::waitUntil([&] { return requestsSoFar() >= 3; }, 10s)) << "retried on the timer";
    EXPECT_FALSE(ChatManager::hasCurrent());

    AppLifecycleEvents::desktopEventsStream().add(DesktopEvent::sleep);
    // Adding the event only queues it. The count below means something only once the bloc has
    // handled the sleep and dropped its timer.
    ASSERT_TRUE(test::waitUntil([&] { return !m_bloc->isChatManagerRetryScheduled(); }, 5s));
    test::drainEvents();
    // Read after the timer is gone and the queue is drained, so that a retry fired just before the
    // sleep counts as earlier and not as one made while asleep.
    const auto whileAsleep = requestsSoFar();
    // A condition that is never true keeps the event loop running for the whole time limit, which
    // a plain sleep would not. 1500 ms is five retry intervals of 300 ms, so a timer left running
    // would show.
    test::waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(requestsSoFar(), whileAsleep) << "no retry while the desktop sleeps";
    // Pending and scheduled are separate facts: the start is still owed while no timer is set for
    // it. That is what lets the wake-up know there is something to start.
    EXPECT_TRUE(m_bloc->isChatManagerStartPending());

    // An empty object lifts the failure set above. It has to come before the wake-up, as the start
    // that follows asks for the address straight away.
    m_service->configure(Json{{"fail_status", Json::object()}});
    AppLifecycleEvents::desktopEventsStream().add(DesktopEvent::wokeUp);
    ASSERT_TRUE(test::waitUntil(registered, 20s)) << "waking starts at once";
    EXPECT_FALSE(m_bloc->isChatManagerStartPending());
}

// Engine starts counted where they happen: engines created, and address fetches
// (one per start).
class EngineStartCounter {
public:
    // Takes the present number of fetches as its zero, so build it just before the step to be
    // measured. Members are initialised in the order they are declared: fetches() needs m_service,
    // and the listener adds to m_engines, so both come before m_created. The listener keeps
    // `this`, so the counter must stay where it was built.
    explicit EngineStartCounter(test::LocalService& service)
        : m_service(service)
        , m_fetchesBefore(fetches())
        , m_created(ChatManager::instanceStream().listen([this](const bool& up) {
            // The stream carries a bool, and only true adds to the count; a false leaves it
            // unchanged.
            if (up) {
                ++m_engines;
            }
        })) {}
    int engines() const { return m_engines; }
    // Counts address requests, not calls to start. With 2 requests before the counter was built
    // and 3 now, it returns 1. A request repeated after a token renewal counts twice, so tests
    // that expire tokens during a start use the supervisor's startCount instead.
    qsizetype starts() const { return fetches() - m_fetchesBefore; }
    qsizetype fetches() const { return m_service.requestsTo(QStringLiteral("/sip_credentials")).size(); }

private:
    test::LocalService& m_service;
    qsizetype m_fetchesBefore;
    int m_engines = 0;
    Subscription m_created;
};

TEST_F(AuthChatEngineTest, RestartsInOneTurnShareOneStartAndAllComplete) {
    makeBloc();
    signIn();
    ASSERT_TRUE(test::waitUntil(registered, 20s));
    // Being registered doesn't mean the supervisor has finished the start. Requests made while it
    // is busy would queue behind that start, and the counts below would describe another case.
    ASSERT_TRUE(test::waitUntil([&] { return !m_bloc->chatEngineSupervisor().isBusy(); }, 10s));
    // A copy, because the bloc's state can change while the requests run.
    const AppUserEntity user = *m_bloc->state().sessionUser;
    EngineStartCounter counter(*m_service);

    int finished = 0;
    // The sign-in's, a token refresh's and the restart event's requests, all at once.
    for (int i = 0; i < 3; ++i) {
        // Nothing in the loop waits, so all three requests are made before the event loop can
        // turn. Each has its own completion callback, which must run even though the start is
        // shared.
        runDetached(
            m_bloc->initializeChatManager(user, 60, SipCatchUpType::viaSip, false, [&] { ++finished; }),
            QStringLiteral("restart"));
    }
    ASSERT_TRUE(test::waitUntil([&] { return finished == 3; }, 20s)) << "every requester is answered";
    ASSERT_TRUE(test::waitUntil(registered, 20s));
    // Gives a surplus start the chance to show itself before the counts are read.
    test::drainEvents();
    // Three requests, one address fetch and one engine: three fetches here would mean that each
    // request ran its own start.
    EXPECT_EQ(counter.starts(), 1);
    EXPECT_EQ(counter.engines(), 1);
    EXPECT_FALSE(m_bloc->isChatManagerStartPending());
}

TEST_F(AuthChatEngineTest, RestartDuringAStartRunsOnceMoreAfterIt) {
    makeBloc();
    signIn();
    ASSERT_TRUE(test::waitUntil(registered, 20s));
    ASSERT_TRUE(test::waitUntil([&] { return !m_bloc->chatEngineSupervisor().isBusy(); }, 10s));
    const AppUserEntity user = *m_bloc->state().sessionUser;
    EngineStartCounter counter(*m_service);
    // The address answer is held, so the first start is surely under way.
    m_service->configure(Json{{"delay_ms", {{"/sip_credentials", 1500}}}});

    std::vector<int> order;
    runDetached(
        m_bloc->initializeChatManager(user, 60, SipCatchUpType::viaSip, false, [&] { order.push_back(1); }),
        QStringLiteral("first"));
    // The service has received the request but holds the answer for 1500 ms, so from here the
    // first start can't finish before the two requests below are made.
    ASSERT_TRUE(test::waitUntil([&] { return counter.starts() == 1; }, 10s));
    ASSERT_TRUE(m_bloc->chatEngineSupervisor().isBusy());
    // Two more while it runs: one further start serves both.
    runDetached(
        m_bloc->initializeChatManager(user, 60, SipCatchUpType::viaSip, false, [&] { order.push_back(2); }),
        QStringLiteral("second"));
    // Its catch-up type differs from the second's, and it still shares that start.
    runDetached(m_bloc->initializeChatManager(user, 60, SipCatchUpType::viaWebLoadAllData, false,
                                              [&] { order.push_back(3); }),
                QStringLiteral("third"));

    ASSERT_TRUE(test::waitUntil([&] { return order.size() == 3; }, 30s));
    // Only the first place is checked. The second and third requesters share a start, so the order
    // between them is left open.
    EXPECT_EQ(order.front(), 1) << "the first requester is answered by the first start";
    ASSERT_TRUE(test::waitUntil(registered, 20s));
    test::drainEvents();
    // Three requests give two starts: the one under way, and one more for the two that arrived
    // during it.
    EXPECT_EQ(counter.starts(), 2);
    EXPECT_EQ(counter.engines(), 2);
}

// The renewal of a token that expired under an engine start's own address request
// asks for a restart; that restart queues behind the start, which must still end.
TEST_F(AuthChatEngineTest, ATokenRenewedForAStartsOwnRequestRestartsAfterThatStart) {
    makeBloc();
    signIn();
    ASSERT_TRUE(test::waitUntil(registered, 20s));
    ASSERT_TRUE(test::waitUntil([&] { return !m_bloc->chatEngineSupervisor().isBusy(); }, 10s));
    EngineStartCounter counter(*m_service);
    // The supervisor's count is used here because fetches would mislead: a fetch refused for its
    // expired token is sent again after the renewal, so one start can make two of them.
    const int startsBefore = m_bloc->chatEngineSupervisor().startCount();

    m_service->configure(Json{{"expire_tokens", true}});
    m_bloc->add(AuthEventRestartChatManager{});
    // The two starts are the one the event asked for and the one the renewal asked for. If the
    // first waited for the restart queued behind it, neither would end and the count would stop at
    // one more than before.
    ASSERT_TRUE(
        test::waitUntil([&] { return m_bloc->chatEngineSupervisor().startCount() == startsBefore + 2; }, 30s))
        << "the restart the renewal asked for never ran: the first start did not end";
    ASSERT_TRUE(test::waitUntil([&] { return !m_bloc->chatEngineSupervisor().isBusy(); }, 30s));
    ASSERT_TRUE(test::waitUntil(registered, 20s));
    test::drainEvents();
    EXPECT_EQ(counter.engines(), 2);
    EXPECT_FALSE(m_bloc->isChatManagerStartPending());
}

// A lying server renews Alice's expired token with Bob's pair: the profile that pair opens
// names Bob, so Alice's session ends instead of running on as Bob, and her kept session
// does not take the pair.
TEST_F(AuthChatEngineTest, ARenewalAnsweredWithAnotherUsersPairEndsTheSession) {
    makeBloc();
    signIn();
    ASSERT_TRUE(test::waitUntil(registered, 20s));
    ASSERT_TRUE(test::waitUntil([&] { return !m_bloc->chatEngineSupervisor().isBusy(); }, 10s));
    // Read before the renewal, to be compared with the row as it stands after the session has
    // ended.
    const std::optional<AppSessionEntity> before =
        test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id));
    ASSERT_TRUE(before);

    // Both settings go in together, so the first request to be refused for its token is already
    // answered with Bob's pair.
    m_service->configure(Json{{"renew_as", test::bob().id}, {"expire_tokens", true}});
    m_bloc->add(AuthEventRestartChatManager{}); // its first request meets the expired token
    ASSERT_TRUE(
        test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::unauthorized; }, 30s));
    EXPECT_EQ(m_bloc->state().logoutReason, LogoutReason::authorizationError);
    EXPECT_FALSE(m_bloc->state().sessionUser);
    // Shows that a renewal really took place, so the session didn't end for some other reason.
    EXPECT_FALSE(m_service->requestsTo(QStringLiteral("/renew")).empty());
    const std::optional<AppSessionEntity> after =
        test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->accessToken, before->accessToken) << "the other user's pair was kept as hers";
}

// The platform's secure store, where storing the session's tokens waits at a gate: on a
// desktop keyring that write is slower than a refused loopback request.
class GatedTokenStorage : public InMemorySecureStorage {
public:
    // Asked again on each turn of the wait below. While it is empty the gate stands open and
    // writes go straight through.
    std::function<bool()> open;
    // The strings are taken by value because the coroutine suspends: they then live in its own
    // frame, whatever the caller does with its copies meanwhile.
    Task<> write(QString key, QString value) override {
        // Only the end of the key is compared, so whatever precedes the name doesn't matter, and
        // writes under other keys are not delayed.
        if (key.endsWith(QStringLiteral("authorizationInfo"))) {
            // At most 500 turns of 10 ms, so about 5 s. After that the write goes ahead even if
            // the gate never opened, well within the 30 s that signIn allows.
            for (int turn = 0; open && !open() && turn < 500; ++turn) {
                co_await QCoro::sleepFor(10ms);
            }
        }
        // The gate delays the write but never drops it, so the stored tokens end up the same as
        // without it.
        co_await InMemorySecureStorage::write(std::move(key), std::move(value));
    }
};

// The sign-in's engine start fails before the sign-in has named its session user: it is
// retried all the same, and the engine starts once the address is served.
TEST_F(AuthChatEngineTest, AStartFailingBeforeTheSignInEndsIsRetried) {
    auto storage = std::make_shared<GatedTokenStorage>();
    // Installed before the bloc exists, so the sign-in's writes go through the gate.
    UserStoreManager::setStorage(storage);
    makeBloc(300ms);
    m_service->configure(Json{{"fail_status", {{"/sip_credentials", 500}}}});
    // Built before signIn, so that the start the sign-in makes is counted too.
    EngineStartCounter counter(*m_service);
    // The tokens are stored once the start has failed and a retry is set, or a second after.
    QElapsedTimer sinceFetch;
    // Closed until the first address request has arrived, which starts the clock. It then opens as
    // soon as a retry is scheduled, or after one second. That keeps the sign-in unfinished while
    // its engine start fails.
    storage->open = [&] {
        if (counter.starts() < 1) {
            return false;
        }
        if (!sinceFetch.isValid()) {
            sinceFetch.start();
        }
        // The one-second way out matters when no retry is ever scheduled: the sign-in can still
        // end, and the test then fails at the wait for a second start, which names the cause.
        return m_bloc->isChatManagerRetryScheduled() || sinceFetch.elapsed() > 1000;
    };
    signIn();
    // The first start is the one that failed during the sign-in, so a second one can only be a
    // retry.
    ASSERT_TRUE(test::waitUntil([&] { return counter.starts() >= 2; }, 10s)) << "retried on the timer";
    m_service->configure(Json{{"fail_status", Json::object()}});
    ASSERT_TRUE(test::waitUntil(registered, 20s)) << "the retry starts the engine";
    EXPECT_FALSE(m_bloc->isChatManagerStartPending());
}

TEST_F(AuthChatEngineTest, FailedStartRetriesUntilTheSignOutCancelsTheRetry) {
    makeBloc(300ms);
    m_service->configure(Json{{"fail_status", {{"/sip_credentials", 500}}}});
    EngineStartCounter counter(*m_service);
    // Succeeds although the address request fails: a failed engine start doesn't undo the sign-in.
    signIn();
    ASSERT_TRUE(test::waitUntil([&] { return counter.starts() >= 2; }, 10s)) << "retried on the timer";
    EXPECT_TRUE(m_bloc->isChatManagerStartPending());

    m_bloc->add(AuthEventSignOut{});
    ASSERT_TRUE(
        test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
    // A sign-out clears the owed start as well as its timer, unlike the desktop's sleep, which
    // drops only the timer and leaves the start pending.
    EXPECT_FALSE(m_bloc->isChatManagerStartPending());
    EXPECT_FALSE(m_bloc->isChatManagerRetryScheduled());
    const qsizetype afterSignOut = counter.starts();
    // 1200 ms is four retry intervals of 300 ms, long enough for a timer that survived the
    // sign-out to fire.
    test::waitUntil([] { return false; }, 1200ms);
    EXPECT_EQ(counter.starts(), afterSignOut) << "no retry after the sign-out";
    EXPECT_FALSE(ChatManager::hasCurrent());
    // Every address request was refused and a fresh user has no kept address, so none of the
    // starts got as far as building an engine.
    EXPECT_EQ(counter.engines(), 0);
}

// The user signs out on an expired token: /logout is renewed and sent again, and that is
// all. Nothing after it opens the session again or starts an engine. The sign-in's
// catch-up has ended first, so the /logout is the first request to meet the expired
// token (the tests below meet a catch-up's end at each point of the sign-out).
TEST_F(AuthChatEngineTest, SignOutOnAnExpiredTokenEndsTheRenewedSessionAndNothingElse) {
    makeBloc();
    signIn();
    ASSERT_TRUE(test::waitUntil(registered, 20s));
    ASSERT_TRUE(test::waitUntil([&] { return !m_bloc->chatEngineSupervisor().isBusy(); }, 10s));
    ASSERT_TRUE(test::waitUntil([] { return !ChatManager::isCatchUpInProgress(); }, 20s));
    EngineStartCounter counter(*m_service);
    // Counted from here, so that the check below is about the renewal made for the /logout alone.
    const auto renewalsBefore = m_service->requestsTo(QStringLiteral("/renew")).size();
    m_service->configure(Json{{"expire_tokens", true}});

    m_bloc->add(AuthEventSignOut{});
    ASSERT_TRUE(
        test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
    EXPECT_EQ(m_bloc->state().logoutProcessState, LogoutProcessState::success);
    // Leaves time for late requests to reach the service before its log is read.
    test::waitUntil([] { return false; }, 800ms);

    EXPECT_EQ(m_service->requestsTo(QStringLiteral("/logout")).size(), 2U) << "refused, then re-sent";
    EXPECT_EQ(m_service->requestsTo(QStringLiteral("/renew")).size(), renewalsBefore + 1);
    const Json all = m_service->requests();
    std::vector<std::string> afterLogout;
    bool seenLogout = false;
    // Walks back from the newest request to the last /logout and collects what was sent after it.
    // For a log ending in /logout, /renew, /logout it stops at once and the list stays empty; a
    // request after the second /logout would be listed by path in the failure message.
    for (auto request = all.rbegin(); request != all.rend(); ++request) {
        const std::string path = (*request)["path"].get<std::string>();
        if (path.ends_with("/logout")) {
            seenLogout = true;
            break;
        }
        afterLogout.push_back(path);
    }
    ASSERT_TRUE(seenLogout);
    EXPECT_TRUE(afterLogout.empty()) << "sent after the confirmed sign-out: " << Json(afterLogout).dump();
    // Elsewhere a renewal asks for an engine restart. During a sign-out it must not, or an engine
    // would come up for a session that is ending.
    EXPECT_EQ(counter.starts(), 0);
    EXPECT_FALSE(ChatManager::hasCurrent());
    const auto last = test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id));
    ASSERT_TRUE(last);
    // The row is kept and marked, not deleted, so looking up the last session still finds it.
    EXPECT_TRUE(last->loggedOut);
}

// The status sync that ends a catch-up, started at a chosen point of a sign-out:
// whether it ran to its end or was refused.
struct StatusSync {
    // While both flags are false the sync is still running, or it failed with something other than
    // a refusal.
    bool ended = false;
    bool refused = false;
};

// The outcome is shared and taken by value, so the coroutine can write to it even if the caller
// has let go of its own pointer. Only StateError counts as a refusal; other exceptions go on to
// whoever awaits the task.
Task<> syncStatuses(std::shared_ptr<StatusSync> outcome) {
    try {
        co_await ChatManager::syncConversationStatuses(false);
        outcome->ended = true;
    } catch (const StateError&) {
        outcome->refused = true;
    }
}

// The paths of the stand-in's requests from the `from`th on.
std::vector<std::string> pathsFrom(test::LocalService& service, size_t from) {
    const Json all = service.requests();
    std::vector<std::string> paths;
    // A start at or past the end of the log gives an empty list, so a count taken just before a
    // step is a valid starting point even if nothing was sent since.
    for (size_t i = from; i < all.size(); ++i) {
        paths.push_back(all[i]["path"].get<std::string>());
    }
    return paths;
}

// Compares the end of each path, so "/logout" matches "/api/apps/v2/logout" without the tests
// repeating the prefix.
bool contains(const std::vector<std::string>& paths, const std::string& suffix) {
    return std::ranges::any_of(paths, [&](const std::string& path) { return path.ends_with(suffix); });
}

// Adds a baseline to the sign-in. A catch-up ends with a status sync of its own, so unless the
// sign-in's catch-up is over, its /conversations request could be taken for the one under test.
class AuthChatEngineSignOutSyncTest : public AuthChatEngineTest {
protected:
    // Signed in, registered and the sign-in's catch-up over; the stand-in's request count.
    size_t quietSession() {
        // Uses EXPECT rather than ASSERT because the function returns a value. It needs a
        // signed-out bloc and can be called again after a sign-out, as the first test below does
        // for the next session.
        signIn();
        EXPECT_TRUE(test::waitUntil(registered, 20s));
        EXPECT_TRUE(test::waitUntil([] { return !ChatManager::isCatchUpInProgress(); }, 20s));
        return m_service->requests().size();
    }
    // Polls well: it reads the service's log anew on each call and looks only at requests made
    // since the baseline.
    bool sent(size_t from, const std::string& suffix) {
        return contains(pathsFrom(*m_service, from), suffix);
    }
};

// A catch-up ends while the sign-out's /logout is on its way (held by the stand-in): its
// status sync reaches no server and writes nothing, and the user's next session syncs.
TEST_F(AuthChatEngineSignOutSyncTest, SyncDuringTheLogoutReachesNoServerAndTheNextSessionSyncs) {
    makeBloc();
    const size_t from = quietSession();
    m_service->configure(Json{{"delay_ms", {{"/logout", 1000}}}});
    m_bloc->add(AuthEventSignOut{});
    // Once the service has the /logout, its answer is held for one second. That is the window in
    // which the sync below has to be refused.
    ASSERT_TRUE(test::waitUntil([&] { return sent(from, "/logout"); }, 20s));
    // The engine is still there during the /logout, so the refusal below comes from the sign-out
    // being under way and not from a missing engine.
    ASSERT_TRUE(ChatManager::hasCurrent());
    auto during = std::make_shared<StatusSync>();
    Task<> sync = syncStatuses(during);
    ASSERT_TRUE(
        test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
    test::awaitWithin(std::move(sync), kStepLimit, "the sync during the sign-out");
    EXPECT_TRUE(during->refused);
    // Compares the whole list, so it rules out not only /conversations but any other request since
    // the baseline, a second /logout included.
    EXPECT_EQ(pathsFrom(*m_service, from), std::vector<std::string>{"/api/apps/v2/logout"});

    m_service->configure(Json{{"delay_ms", Json::object()}});
    // A new baseline: the requests of the first session and of the second sign-in must not count
    // for the sync below.
    const size_t next = quietSession();
    auto after = std::make_shared<StatusSync>();
    test::awaitWithin(syncStatuses(after), kStepLimit, "the next session's sync");
    EXPECT_TRUE(after->ended);
    EXPECT_TRUE(sent(next, "/conversations"));
}

// A status sync under way (its answer held) when the sign-out begins ends before the
// /logout goes out.
TEST_F(AuthChatEngineSignOutSyncTest, SyncUnderWayWhenTheSignOutBeginsEndsBeforeTheLogout) {
    makeBloc();
    const size_t from = quietSession();
    m_service->configure(Json{{"delay_ms", {{"/conversations", 1500}}}});
    auto underWay = std::make_shared<StatusSync>();
    // The task is not awaited yet but is already running: the wait below sees its request arrive.
    // The service holds the answer for 1500 ms, which leaves time to begin the sign-out meanwhile.
    Task<> sync = syncStatuses(underWay);
    ASSERT_TRUE(test::waitUntil([&] { return sent(from, "/conversations"); }, 20s));
    m_bloc->add(AuthEventSignOut{});
    ASSERT_TRUE(test::waitUntil([&] { return sent(from, "/logout"); }, 20s));
    // Checked as soon as the /logout is seen. If the sign-out had not waited, the sync's answer
    // would still be held here and `ended` would be false.
    EXPECT_TRUE(underWay->ended) << "the /logout went out while the sync was under way";
    ASSERT_TRUE(
        test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
    test::awaitWithin(std::move(sync), kStepLimit, "the sync under way");
    EXPECT_TRUE(underWay->ended);
}

// The sign-out fails (the server answers /logout with 500) while a catch-up's sync was
// refused: the user stays signed in and the engine runs the sync it refused.
TEST_F(AuthChatEngineSignOutSyncTest, FailedSignOutRunsTheRefusedSync) {
    makeBloc();
    const size_t from = quietSession();
    // Both settings are needed: the delay keeps the sign-out open long enough for the sync to be
    // refused, and only then does the 500 make the sign-out fail.
    m_service->configure(Json{{"delay_ms", {{"/logout", 1000}}}, {"fail_status", {{"/logout", 500}}}});
    m_bloc->add(AuthEventSignOut{});
    ASSERT_TRUE(test::waitUntil([&] { return sent(from, "/logout"); }, 20s));
    auto during = std::make_shared<StatusSync>();
    test::awaitWithin(syncStatuses(during), kStepLimit, "the sync during the sign-out");
    EXPECT_TRUE(during->refused);
    // Has to be checked before the failure arrives, because from then on the engine sends this
    // very request by itself.
    EXPECT_FALSE(sent(from, "/conversations"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return m_bloc->state().logoutProcessState == LogoutProcessState::serverError; }, 20s));
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::authorized);
    // The test asks for no sync after the refusal, so a request seen here comes from the engine
    // catching up on what it refused.
    EXPECT_TRUE(test::waitUntil([&] { return sent(from, "/conversations"); }, 10s)) << "the refused sync";
    EXPECT_FALSE(ChatManager::isHeldForSignOut());
}

// The user signs out on an expired token whose renewal fails. Refused by the server
// (422), the server holds no session and the sign-out completes here instead of failing
// on every press; failed otherwise (500), the server may still hold it, so the user
// stays signed in to try again.
struct RenewalDuringSignOut {
    // What the service answers to /renew; the two fields after it are the state the bloc must
    // settle in.
    int renewStatus;
    LogoutProcessState outcome;
    AuthStateStatus status;
};

class AuthChatEngineSignOutRenewalTest : public AuthChatEngineTest,
                                         public ::testing::WithParamInterface<RenewalDuringSignOut> {};

TEST_P(AuthChatEngineSignOutRenewalTest, EndsLocallyOnlyWhenTheServerRefusedTheRenewal) {
    makeBloc();
    signIn();
    ASSERT_TRUE(test::waitUntil(registered, 20s));
    m_service->configure(Json{{"expire_tokens", true}, {"renew_status", GetParam().renewStatus}});

    m_bloc->add(AuthEventSignOut{});
    // Waits for any final state rather than the expected one, so a wrong outcome shows at once as
    // a mismatch with its value, not as a timeout.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return m_bloc->state().logoutProcessState != LogoutProcessState::initial &&
                   m_bloc->state().logoutProcessState != LogoutProcessState::inProgress;
        },
        20s));
    EXPECT_EQ(m_bloc->state().logoutProcessState, GetParam().outcome);
    EXPECT_EQ(m_bloc->state().status, GetParam().status);
    const bool signedOut = GetParam().status == AuthStateStatus::unauthorized;
    // Engine and networking go or stay together: both are gone after a local end, and both still
    // serve the user when the sign-out failed.
    EXPECT_EQ(ChatManager::hasCurrent(), !signedOut);
    EXPECT_EQ(Networking::instance() != nullptr, !signedOut);
    EXPECT_EQ(m_service->requestsTo(QStringLiteral("/sign_in")).size(), 1U) << "no new sign-in";
}

// The names become Renew422 and Renew500. GoogleTest needs them unique and made of letters, digits
// or underscores, so a further case must use another status or the naming must change.
INSTANTIATE_TEST_SUITE_P(Renewals, AuthChatEngineSignOutRenewalTest,
                         ::testing::Values(RenewalDuringSignOut{422, LogoutProcessState::success,
                                                                AuthStateStatus::unauthorized},
                                           RenewalDuringSignOut{500, LogoutProcessState::serverError,
                                                                AuthStateStatus::authorized}),
                         [](const auto& info) { return "Renew" + std::to_string(info.param.renewStatus); });

// The session ends while a start is under way: the teardown waits for the start
// and no engine is left, nor built afterwards.
enum class EndDuringStart { signOut, close };

class AuthChatEngineEndDuringStartTest : public AuthChatEngineTest,
                                         public ::testing::WithParamInterface<EndDuringStart> {};

TEST_P(AuthChatEngineEndDuringStartTest, LeavesNoEngine) {
    // The short interval makes the quiet wait at the end meaningful: a retry left behind would
    // fire within its 800 ms.
    makeBloc(300ms);
    signIn();
    ASSERT_TRUE(test::waitUntil(registered, 20s));
    ASSERT_TRUE(test::waitUntil([&] { return !m_bloc->chatEngineSupervisor().isBusy(); }, 10s));
    EngineStartCounter counter(*m_service);
    m_service->configure(Json{{"delay_ms", {{"/sip_credentials", 1500}}}});
    m_bloc->add(AuthEventRestartChatManager{});
    // The start has asked for its address and the answer is held for 1500 ms, so the session ends
    // while the start is still waiting.
    ASSERT_TRUE(test::waitUntil([&] { return counter.starts() == 1; }, 10s));
    ASSERT_TRUE(m_bloc->chatEngineSupervisor().isBusy());

    if (GetParam() == EndDuringStart::signOut) {
        m_bloc->add(AuthEventSignOut{});
        ASSERT_TRUE(
            test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
        // Being authorised no longer is not enough: by then the start under way must have ended
        // too, so that it can't build an engine for a signed-out user.
        EXPECT_FALSE(m_bloc->chatEngineSupervisor().isBusy());
        EXPECT_FALSE(m_bloc->isChatManagerStartPending());
    } else {
        test::awaitWithin(m_bloc->close(), kStepLimit, "closing the auth bloc during a start");
        // Released here so that the fixture's destructor doesn't close it a second time. It also
        // means the supervisor can't be asked afterwards, so the checks below rely on the engine
        // and the counter alone.
        m_bloc.reset();
    }
    EXPECT_FALSE(ChatManager::hasCurrent());
    test::waitUntil([] { return false; }, 800ms);
    EXPECT_FALSE(ChatManager::hasCurrent()) << "nothing starts after the teardown";
    // The single start is the one that was held; neither a retry nor a queued restart followed it.
    EXPECT_EQ(counter.starts(), 1);
}

INSTANTIATE_TEST_SUITE_P(Teardowns, AuthChatEngineEndDuringStartTest,
                         ::testing::Values(EndDuringStart::signOut, EndDuringStart::close),
                         [](const auto& info) {
                             return info.param == EndDuringStart::signOut ? std::string("SignOut")
                                                                          : std::string("Close");
                         });

TEST_F(AuthChatEngineTest, RefusedSipCredentialsSignOutWithCredentialsChange) {
    makeBloc();
    signIn();
    ASSERT_TRUE(test::waitUntil(registered, 20s));
    // The account password changes elsewhere: the kept one no longer opens the registrar.
    const QString token = Networking::instance()->authToken()->accessToken;
    // Goes straight to the API with the user's own token, past the bloc, which therefore keeps the
    // old password and uses it at the next registration.
    test::await(AuthAPI::setPassword(QStringLiteral("another-Password-9"), token, Networking::instance()));
    // The engine already registered is not enough to show the change; a restart makes it register
    // afresh with the kept password.
    m_bloc->add(AuthEventRestartChatManager{});
    ASSERT_TRUE(test::waitUntil(
        [&] { return m_bloc->state().logoutReason == LogoutReason::credentialsChange; }, 30s));
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::unauthorized);
    EXPECT_FALSE(ChatManager::hasCurrent());
    EXPECT_FALSE(CryptoUtil::isInitialized());
}

TEST_F(AuthChatEngineTest, TokenRefreshStoresANewSessionRowAndReRegisters) {
    makeBloc();
    signIn();
    ASSERT_TRUE(test::waitUntil(registered, 20s));
    const auto before = test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id));
    // Reads the secure store anew on each call, so the same lambda serves for the state before,
    // for the polling and for the final comparison.
    const auto storedInfo = [] {
        const std::optional<QString> text = test::await(UserStoreManager::getValue(
            UserStoreManagerKey::authorizationInfo, UserStoreEntry{false, {}, test::alice().id}));
        return text ? json::parse(*text) : Json();
    };
    const Json infoBefore = storedInfo();
    // Store and session row must agree on the token beforehand; otherwise a later difference could
    // not be put down to the renewal.
    ASSERT_EQ(infoBefore.value("accessToken", ""), before->accessToken.toStdString());
    const auto fetchesBefore = m_service->requestsTo(QStringLiteral("/sip_credentials")).size();

    m_service->configure(Json{{"expire_tokens", true}});
    (void)test::await(MessagesAPI::getSipInfo()); // renewed on its 401, then repeated

    // Waits for a different row id, which shows a new row and not an updated one, and for the
    // address in that row, so the checks below don't read it half filled.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto last = test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id));
            return last && last->id != before->id && last->sipInfo.has_value();
        },
        20s));
    const auto after = test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id));
    EXPECT_NE(after->accessToken, before->accessToken);
    EXPECT_FALSE(after->loggedOut);
    // The secure store's authorization info follows the renewal; the rest of it stays.
    ASSERT_TRUE(test::waitUntil(
        [&] { return storedInfo().value("accessToken", "") != infoBefore.value("accessToken", ""); }));
    // The old contents with just the two tokens replaced. Comparing the whole object makes the
    // test fail if the renewal loses or alters any other field.
    Json expected = infoBefore;
    expected["accessToken"] = after->accessToken.toStdString();
    expected["refreshToken"] = after->refreshToken.toStdString();
    EXPECT_EQ(storedInfo(), expected);
    EXPECT_GT(m_service->requestsTo(QStringLiteral("/sip_credentials")).size(), fetchesBefore + 1)
        << "the restart fetched the address again";
    ASSERT_TRUE(test::waitUntil(registered, 20s));
}

TEST_F(AuthChatEngineTest, InvalidTokenWithoutSessionUserResetsWithoutServerCall) {
    makeBloc();
    const auto signInsBefore = m_service->requestsTo(QStringLiteral("/sign_in")).size();
    // Only makeBloc has run, so there is no session user. The answer is an explicit false, which
    // is not the same as an empty optional.
    EXPECT_EQ(test::await(m_bloc->handleAccessTokenInvalid()), std::optional<bool>(false));
    EXPECT_EQ(m_service->requestsTo(QStringLiteral("/sign_in")).size(), signInsBefore);
}

// A message received `daysAgo` days ago in `conversation`.
ChatMessageEntity receivedMessage(const QString& uuid, const QString& conversation, double daysAgo,
                                  ChatMessageStatus status) {
    ChatMessageEntity m;
    m.uuid = uuid;
    m.conversationUuid = conversation;
    // There are 86,400,000 ms in a day, so 8 days means 691,200,000 ms back from now. All three
    // timestamps get the same value, so the message has one age whichever of them is compared with
    // the retention period.
    const QDateTime at = QDateTime::currentDateTime().addMSecs(-static_cast<qint64>(daysAgo * 86'400'000));
    m.createdAt = at;
    m.deviceReceivedAt = at;
    m.serverReceivedAt = at;
    m.senderOrvoId = test::bob().id;
    m.text = QStringLiteral("text of ") + uuid;
    m.type = ChatMessageType::regular;
    m.status = status;
    return m;
}

MediaFileEntity mediaFile(const QString& name, double daysAgo) {
    MediaFileEntity f;
    f.mime = QStringLiteral("image/png");
    f.fileName = name;
    f.fileExt = QStringLiteral("png");
    f.size = 10;
    f.url = QStringLiteral("/files/") + name;
    // Same reckoning as for the messages, so a file and a message given the same number of days
    // are of the same age.
    f.timestamp = QDateTime::currentDateTime().addMSecs(-static_cast<qint64>(daysAgo * 86'400'000));
    f.mediaType = MediaFileType::image;
    return f;
}

// The latest registration of `userId` at the stand-in's registrar.
std::optional<Json> latestRegistration(test::LocalService& service, qint64 userId) {
    // Stays empty when the user has never registered, so callers must check before reading. Of
    // several entries the one with the greatest time wins, whatever their order in the list; on
    // equal times the first found is kept.
    std::optional<Json> latest;
    for (const Json& r : service.sipRegistrations()) {
        if (r["user_id"] == userId && (!latest || r["registered_at_ms"] > (*latest)["registered_at_ms"])) {
            latest = r;
        }
    }
    return latest;
}

// Runs one set of rows through four passes in which only the period and the media switch change:
// 30 days, 7 without media, 7 with media, then 30 again. Each pass relies on what the one before
// left, so their order can't be changed.
TEST_F(AuthChatEngineTest, RetentionShorterPeriodDeletesAndHidesLongerPeriodRestoresAndReloads) {
    makeBloc();
    signIn();
    ASSERT_TRUE(test::waitUntil(registered, 20s));
    const auto sql = [](const QString& statement) {
        test::await(DatabaseService::userDatabase()->database()->execute(statement, {}));
    };
    // Three conversations for three outcomes: one loses its row, one keeps its row but no
    // messages, and one keeps a recent message. They are inserted before the messages that refer
    // to them.
    for (const char* uuid : {"c-gone", "c-old", "c-mixed"}) {
        ConversationEntity c = ConversationEntity::initial();
        c.uuid = QString::fromLatin1(uuid);
        c.contactOrvoId = test::bob().id;
        c.contactType = OrvoContactType::user;
        (void)test::await(ChatRepository::insertConversation(c));
    }
    const auto gone = test::await(ChatRepository::insertChatMessage(
        receivedMessage(QStringLiteral("m-gone"), QStringLiteral("c-gone"), 9, ChatMessageStatus::received)));
    const auto old = test::await(ChatRepository::insertChatMessage(
        receivedMessage(QStringLiteral("m-old"), QStringLiteral("c-old"), 8, ChatMessageStatus::read)));
    const auto oldMixed = test::await(ChatRepository::insertChatMessage(receivedMessage(
        QStringLiteral("m-old-mixed"), QStringLiteral("c-mixed"), 8, ChatMessageStatus::received)));
    const auto fresh = test::await(ChatRepository::insertChatMessage(
        receivedMessage(QStringLiteral("m-fresh"), QStringLiteral("c-mixed"), 1, ChatMessageStatus::read)));
    const auto oldFile = test::await(MediaFilesRepository::insertMediaFile(mediaFile("old.png", 8)));
    const auto freshFile = test::await(MediaFilesRepository::insertMediaFile(mediaFile("fresh.png", 1)));
    // Reads the row again each time, because the entities returned by the inserts don't change
    // with the database. The message must still have a row: retention marks it as deleted and does
    // not remove it.
    const auto statusOf = [](const ChatMessageEntity& m) {
        return test::await(ChatRepository::getMessage(*m.id))->status;
    };
    const auto hidden = [](const MediaFileEntity& f) {
        return test::await(MediaFilesRepository::findById(*f.id))->isHiddenByRetention;
    };

    // The first pass of the user: nothing is 30 days old.
    test::await(RetentionManager::runRetentionPass(true, 30));
    EXPECT_EQ(statusOf(old), ChatMessageStatus::read);
    EXPECT_FALSE(hidden(oldFile));
    // The date of the pass is recorded even though this pass had nothing to delete.
    ASSERT_TRUE(test::await(UserStoreManager::getValue(UserStoreManagerKey::lastRetentionDate)));

    // 30 -> 7 with the media switch off: messages go, files stay visible. One
    // conversation row is lost while its messages stay (a file written without its
    // foreign keys): the walk goes on past it.
    {
        // With foreign keys enforced, SQLite would not let the conversation go while leaving its
        // messages behind. The setting is switched back on after the pass so that the rest runs
        // under the usual rules.
        sql(QStringLiteral("PRAGMA foreign_keys = OFF"));
        sql(QStringLiteral("DELETE FROM conversations WHERE uuid = 'c-gone'"));
        // Created after the statements above, so that it captures the pass.
        test::LogCapture log;
        test::await(RetentionManager::runRetentionPass(false, 7));
        sql(QStringLiteral("PRAGMA foreign_keys = ON"));
        EXPECT_EQ(log.count(QStringLiteral("CUUID: c-gone was not found to update the last message id"),
                            AppLogLevel::warn),
                  1);
        EXPECT_TRUE(log.contains(QStringLiteral("Processing CUUID: c-mixed")))
            << "the walk goes on past the missing conversation";
        // Every message text made by receivedMessage begins with these words, so one search covers
        // all four messages.
        EXPECT_FALSE(log.contains(QStringLiteral("text of "))) << "message texts never reach the log";
    }
    // These are 9, 8 and 8 days old, over the limit of 7; the fresh one is 1 day old and keeps its
    // status.
    for (const auto& m : {gone, old, oldMixed}) {
        EXPECT_EQ(statusOf(m), ChatMessageStatus::deleted) << m.uuid.toStdString();
    }
    EXPECT_EQ(statusOf(fresh), ChatMessageStatus::read);
    // Asks about four messages and expects three rows, as the fresh one was never deleted.
    const auto logs = test::await(ChatRepository::getAllStatusesForMessagesList(
        {*gone.id, *old.id, *oldMixed.id, *fresh.id},
        QList<MessageStatus>{MessageStatus::deletedByRetention}));
    ASSERT_EQ(logs.size(), 3u);
    for (const auto& log : logs) {
        // The log row keeps the status the message had before it was deleted: read for m-old,
        // received for the other two.
        EXPECT_EQ(log.text, log.messageId == *old.id ? QStringLiteral("read") : QStringLiteral("received"));
        EXPECT_FALSE(log.orvoId);
        EXPECT_FALSE(log.isSending);
    }
    // The conversation's older message is gone, so its last message to show must be the one that
    // remains.
    EXPECT_EQ(
        test::await(ChatRepository::getConversationByUuid(QStringLiteral("c-mixed")))->lastMessageToDisplayId,
        fresh.id);
    // With no message left, the conversation is hidden but its row stays, so it can still be
    // looked up.
    EXPECT_TRUE(
        test::await(ChatRepository::getConversationByUuid(QStringLiteral("c-old")))->isHiddenByRetention);
    EXPECT_FALSE(hidden(oldFile));

    // The same period with the switch on: only the old file is hidden, no second log row.
    test::await(RetentionManager::runRetentionPass(true, 7));
    EXPECT_TRUE(hidden(oldFile));
    EXPECT_FALSE(hidden(freshFile));
    // Still one row for a message deleted by the previous pass: running the same period again must
    // not log the deletion twice.
    EXPECT_EQ(test::await(ChatRepository::getAllStatusesForMessagesList(
                              {*old.id}, QList<MessageStatus>{MessageStatus::deletedByRetention}))
                  .size(),
              1u);

    // 7 -> 30: nothing more is deleted, the file comes back and the session reloads.
    const Json before = latestRegistration(*m_service, test::alice().id).value();
    test::await(RetentionManager::runRetentionPass(true, 30));
    EXPECT_FALSE(hidden(oldFile));
    EXPECT_EQ(statusOf(fresh), ChatMessageStatus::read);
    EXPECT_EQ(ChatManager::instance().messageRetentionDays(), 30);
    // A later time alone could be an ordinary registration, so the flag is checked as well.
    // Together they show that the session was registered anew after the period grew and that it
    // asked for a full load.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto now = latestRegistration(*m_service, test::alice().id);
            return now && (*now)["registered_at_ms"] > before["registered_at_ms"] &&
                   (*now)["empty_db"] == true;
        },
        20s))
        << "registered again asking for a fresh load";
}

// Never calls makeBloc or signIn, so no user database is open when the pass is asked for.
TEST_F(AuthChatEngineTest, RetentionPassIsSkippedWithoutAnOpenDatabase) {
    test::LogCapture log;
    test::await(RetentionManager::runRetentionPass(true, 7));
    EXPECT_TRUE(log.contains(QStringLiteral("Skip running operation.")));
    // The first check shows that the skip was reported, this one that the pass didn't go on to
    // look at messages all the same.
    EXPECT_FALSE(log.contains(QStringLiteral("Check old messages for retention")));
}

struct FailureCase {
    // The result code of the failed send. Together with the two fields after it, it decides which
    // text the notification carries.
    int code;
    bool withMedia;
    ChatMessageType type;
    // The key of the expected translation, not the text itself, so a change of wording doesn't
    // break the test.
    const char* expectedInBody;
};

TEST(SendFailureNotification, BodyFollowsTheResultCode) {
    const Translations en = Translations::bundled();
    // 413 and 502 each have a text of their own, and the 502 keeps its text even with an
    // attachment. 408 uses the general failure texts, where an attachment makes the difference and
    // the message type does not.
    const std::vector<FailureCase> cases = {
        {413, false, ChatMessageType::regular, "message.conversation.send_message_failed.message_limit"},
        {502, true, ChatMessageType::regular, "message.issue.socket_exception"},
        {408, true, ChatMessageType::regular, "message.conversation.send_message_failed.message_attachment"},
        {408, false, ChatMessageType::regular, "message.conversation.send_message_failed.message"},
        {408, false, ChatMessageType::event, "message.conversation.send_message_failed.message"},
    };
    for (const FailureCase& c : cases) {
        ChatMessageEntity message;
        message.uuid = QStringLiteral("m-1");
        message.conversationUuid = QStringLiteral("c-1");
        message.text = QStringLiteral("hello ward");
        message.type = c.type;
        if (c.withMedia) {
            message.mediaFileId = 7;
        }
        // Follows withMedia, so a name is passed exactly when the message has a media file.
        const std::optional<QString> name =
            c.withMedia ? std::optional(QStringLiteral("scan.pdf")) : std::nullopt;
        const SendFailureNotification n = buildSendFailureNotification(message, c.code, name);
        // An event's own text is not shown: a translated title takes its place, so "hello ward"
        // must not appear in that case.
        const QString text = c.type == ChatMessageType::event
                                 ? en.tr(QStringLiteral("message.event_message.title"))
                                 : message.text;
        QMap<QString, QString> params{{QStringLiteral("value"), text},
                                      {QStringLiteral("code"), QString::number(c.code)}};
        if (name) {
            params.insert(QStringLiteral("attachment_name"), *name);
        }
        // All cases share the checks below, so a failure would not otherwise say which one it
        // belongs to.
        SCOPED_TRACE(c.expectedInBody);
        EXPECT_EQ(n.body, en.tr(QString::fromLatin1(c.expectedInBody), params));
        EXPECT_EQ(n.title, en.tr(QStringLiteral("message.conversation.send_message_failed.title")));
        // Compared as parsed JSON, so the order of keys and the spacing don't matter. The payload
        // names the message and its conversation by their uuids.
        EXPECT_EQ(Json::parse(n.payload.toStdString()),
                  (Json{{"call_id", "m-1"}, {"xheaders", {{"X-conversation-uuid", "c-1"}}}}));
    }
}

} // namespace
} // namespace orvo
