#include "api/http/http_error.h"
#include "api/networking/networking.h"
#include "auth/auth_bloc.h"
#include "auth/in_app_lockout_cubit.h"
#include "auth/local_security_bloc.h"
#include "auth/logout_view.h"
#include "auth/offline_login_attempts.h"
#include "auth/security_settings_cubit.h"
#include "auth/signed_in_accounts_cubit.h"
#include "database/app/user_media_directory.h"
#include "database/opening/encrypted_database_factory.h"
#include "database/repositories/app_repository.h"
#include "database/repositories/app_sessions_repository.h"
#include "database/repositories/app_users_repository.h"
#include "database/repositories/keys_repository.h"
#include "database/repositories/security_repository.h"
#include "database/secrets/database_secret.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "domain/settings/security_settings_bean.h"
#include "engine/chat_manager.h"
#include "foundation/async/detached.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/connectivity/connectivity_service.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <set>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvo {
namespace {

// Keeps a loopback port from other processes while its service is down: a bound socket
// that does not listen refuses connections as an empty port does, the kernel never gives
// its port to an outgoing connection, and a listener with SO_REUSEADDR (as every Qt
// server sets it) can still take it.
class PortHold {
public:
    // Does not throw when the socket or the bind fails: a descriptor of -1 makes the bind fail
    // too, and held() then returns false. Check held() before relying on the port.
    explicit PortHold(int port)
        : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        // Must be set before the bind. The port was in use a moment ago, and connections still in
        // TIME_WAIT would otherwise make the bind fail. Linux also lets a later listener share the
        // port only when both sockets carry the option.
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Port and address go in network byte order: port 8080 is 0x1F90 and is stored as the
        // bytes 1F 90 on any machine.
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_held = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~PortHold() { ::close(m_fd); }
    // The destructor closes the descriptor, so a copy would close it a second time, perhaps after
    // the kernel had given the number to another file.
    PortHold(const PortHold&) = delete;
    PortHold& operator=(const PortHold&) = delete;
    bool held() const { return m_held; }

private:
    int m_fd;
    bool m_held = false;
};

using namespace std::chrono_literals;

// An account row as an earlier sign-in might have left it, made without any server. The id also
// goes into the e-mail, so rows with different ids differ there too, and lastLogin decides the
// order in the account list and which account is the oldest.
AppUserEntity keptUser(qint64 id, qint64 lastLogin) {
    AppUserEntity user;
    user.orvoId = id;
    user.email = QStringLiteral("kept%1@orvo.test").arg(id);
    user.firstName = QStringLiteral("Kept");
    user.password = QStringLiteral("kept-password");
    user.lastLoginTime = lastLogin;
    return user;
}

// The last sign-in event seen on the authorization bus.
struct BusWatch {
    // The callback keeps a pointer to this object, so a BusWatch has to stay where it was built: a
    // copied or moved one would leave the callback writing to the first.
    BusWatch() {
        subscription = AuthorizationEventsBlocMixin::bus().listen([this](const AuthorizationEventPtr& event) {
            if (auto signIn = std::dynamic_pointer_cast<const AuthorizationSignInEvent>(event)) {
                signIns.push_back(signIn->isFirstRun);
            } else if (std::dynamic_pointer_cast<const AuthorizationSignOutEvent>(event)) {
                ++signOuts;
            }
        });
    }
    // One isFirstRun flag for each sign-in event in the order of arrival: size() counts the
    // sign-ins and back() belongs to the latest.
    std::vector<bool> signIns;
    int signOuts = 0;
    // Declared last and so destroyed first, before the fields that the callback writes to.
    Subscription subscription;
};

// Base of the tests that need a running bloc. A test begins with start(), then uses signIn() or
// addAndWait(); it may stop the service, replace the bloc or free it, and the destructor copes
// with each of these.
class AuthBlocTest : public ::testing::Test {
protected:
    // The bus is reset before the bloc is built, so the bloc starts on the bus that this test's
    // listeners use. The service has a certificate authority of its own, so the client is told its
    // certificate, fingerprint and port before the first request. Device information is
    // initialised once for the process, hence the check.
    AuthBlocTest() {
        AuthorizationEventsBlocMixin::resetBusForTesting();
        if (!DeviceInfoService::isInitialised()) {
            test::await(DeviceInfoService::initialize());
        }
        test::trustService(m_service->caCertificatePath(), m_service->fingerprint(), m_service->port());
        m_bloc = makeBloc();
    }
    // The bloc is closed first, while the client, the key pair and the databases it works with
    // still exist. A test may have freed it already, so it can be null here. The resets after it
    // serve the tests that end signed in; without them the next test would begin with this one's
    // session.
    ~AuthBlocTest() override {
        if (m_bloc) {
            test::await(m_bloc->close());
        }
        Networking::destroy();
        CryptoUtil::reset();
        UserStoreManager::setSignedInUserId(std::nullopt);
    }

    // The interval sets how often an offline session tries to get back online; the test that waits
    // for that passes 300 ms instead of the default 10 s. The device id and build "7" are fixed
    // because other tests compare stored values with them. The host comes from m_appHost, since
    // m_service may be null when a bloc is rebuilt.
    std::unique_ptr<AuthBloc>
    makeBloc(std::chrono::milliseconds reauthorizeInterval = std::chrono::seconds(10)) {
        AuthBlocOptions options;
        options.reauthorizeInterval = reauthorizeInterval;
        options.device.deviceId = QStringLiteral("3f2b8c1e-2f4d-4f8e-9a1b-0c2d3e4f5a6b");
        options.device.deviceOs = QStringLiteral("linux");
        options.device.appBuild = QStringLiteral("7");
        options.defaultAppHost = m_appHost;
        // Not a coroutine itself: it passes its capture to one as an argument. A coroutine's frame
        // keeps its parameters alive, while a lambda's captures live in the lambda object, which
        // may be gone when the coroutine resumes. Sharing the list rather than capturing the
        // fixture also keeps it valid for a late call.
        options.showAppUpgradePolicyDialog = [shown = m_shownPolicies](AppUpgradePolicy policy) {
            return recordPolicy(shown, std::move(policy));
        };
        return std::make_unique<AuthBloc>(options);
    }
    // Stands in for the update dialog: notes the policy it was shown with.
    static Task<> recordPolicy(std::shared_ptr<std::vector<AppUpgradePolicy>> shown,
                               AppUpgradePolicy policy) {
        shown->push_back(std::move(policy));
        co_return;
    }

    // Adding an event only queues it, so the helper waits until the bloc has reached the
    // signed-out state. The ASSERT_ macros return from the function they stand in, which is why
    // these helpers return void; a failure ends the helper, not the test that called it.
    void start() {
        m_bloc->add(AuthEventAppStarted{});
        ASSERT_TRUE(test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::unauthorized; }));
    }

    // The end of authorizeUser is not yet the end of the sign-in: the status becomes authorized on
    // its own, so it is polled for up to 20 seconds. The account's own id is passed last, as the
    // identifier step would have named it.
    void signIn(const test::EngineAccount& account) {
        test::await(m_bloc->authorizeUser(account.identifier, false, account.password, account.id));
        ASSERT_TRUE(test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::authorized; },
                                    std::chrono::seconds(20)));
    }

    // The predicate sees the current state, not the changes since the event. It proves that the
    // event worked only if it was false before; where it may already hold, drain the events or
    // check something else as well.
    template <typename E> void addAndWait(E event, std::function<bool(const AuthState&)> done) {
        m_bloc->add(std::move(event));
        ASSERT_TRUE(test::waitUntil([&] { return done(m_bloc->state()); }, std::chrono::seconds(20)));
    }

    // True only when all four process-wide traces of a session are gone: the key pair, the HTTP
    // client, the open user database and the signed-in user id. One that stays behind makes it
    // false, so a half-finished teardown does not pass.
    static bool sessionGone() {
        return !CryptoUtil::isInitialized() && !Networking::instance() &&
               !DatabaseService::userDatabaseOrvoId() && !UserStoreManager::signedInUserId();
    }

    test::ScratchDatabases m_databases;
    // Held by pointer so that a test can take the server down with reset() and later put another
    // in its place.
    std::unique_ptr<test::LocalService> m_service = std::make_unique<test::LocalService>();
    // Kept when the stand-in is stopped: a restarted bloc still names it.
    QString m_appHost = m_service->host();
    // The policies the update dialog was shown with, in order.
    std::shared_ptr<std::vector<AppUpgradePolicy>> m_shownPolicies =
        std::make_shared<std::vector<AppUpgradePolicy>>();
    // Declared last, so it is freed before the databases and the service it uses. It is built in
    // the constructor's body, because the service has to be trusted first.
    std::unique_ptr<AuthBloc> m_bloc;
};

TEST_F(AuthBlocTest, StartListsKeptUsersAndNeverSignsInByItself) {
    start();
    EXPECT_TRUE(m_bloc->state().signedInUsers.empty());
    EXPECT_TRUE(m_bloc->isBiometricLoginSafeToUse());

    // The rows are written straight to the repository behind the bloc's back; the restart event
    // makes it read them. The last sign-ins are 1100, 1200 and 1300, so user 13 must lead the
    // list.
    for (qint64 id : {11, 12, 13}) {
        test::await(AppUsersRepository::upsertAppUser(keptUser(id, 100 * id)));
    }
    addAndWait(AuthEventRestartApp{}, [](const AuthState& s) { return s.signedInUsers.size() == 3; });
    const AuthState& state = m_bloc->state();
    EXPECT_EQ(state.status, AuthStateStatus::unauthorized);
    EXPECT_EQ(state.signedInUsers.front().orvoId, 13) << "most recent sign-in first";
    EXPECT_EQ(state.logoutReason, LogoutReason::userAction);
    EXPECT_EQ(state.logoutProcessState, LogoutProcessState::success);
    EXPECT_FALSE(state.sessionUser);
    EXPECT_FALSE(state.isLoading);
    // It was true with no kept account and must be false with these three.
    EXPECT_FALSE(m_bloc->isBiometricLoginSafeToUse());
    EXPECT_TRUE(m_service->requestsTo(QStringLiteral("/sign_in")).empty());
}

// A lying server answers alice's sign-in as bob: the reply is refused with a clear
// error before anything of it is kept (no session, user row, keyring item or user
// database for either), and it is not taken for a missing network either.
TEST_F(AuthBlocTest, ASignInReplyForAnotherUserIsRefusedAndNothingIsWritten) {
    start();
    m_service->configure(Json{{"sign_in_as", test::bob().id}});
    // The whole keyring is compared later, not just the keys of the two users, so an item written
    // under some shared key would show up too.
    const auto secretsBefore = m_databases.secrets()->entries();
    try {
        test::await(
            m_bloc->authorizeUser(test::alice().identifier, false, test::alice().password, test::alice().id));
        // Not a fatal failure, so when the reply is accepted the checks below still run and show
        // what was written.
        ADD_FAILURE() << "the reply was taken";
    } catch (const HttpError& error) {
        EXPECT_FALSE(error.isSocketError());
        EXPECT_EQ(error.message(), AuthBloc::kSignInForAnotherUser);
    }
    // Work that was queued before the refusal gets its turn here; a late write or state change
    // would otherwise escape the checks that follow.
    test::drainEvents();
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::unauthorized);
    EXPECT_TRUE(sessionGone());
    for (const qint64 id : {test::alice().id, test::bob().id}) {
        EXPECT_FALSE(test::await(AppUsersRepository::getAppUser(id))) << id;
        EXPECT_FALSE(test::await(AppSessionsRepository::findLastSessionByOrvoId(id))) << id;
        EXPECT_FALSE(QFile::exists(DatabaseService::getUserDatabasePath(id))) << id;
    }
    EXPECT_EQ(m_databases.secrets()->entries(), secretsBefore);

    // The same sign-in, answered truthfully, goes through.
    m_service->configure(Json{{"sign_in_as", nullptr}});
    signIn(test::alice());
    EXPECT_EQ(m_bloc->state().sessionUser->orvoId, test::alice().id);
}

// The same lie told in both steps: Bob's account is kept on the device; the server
// names it for Alice's identifier in the identifier step and answers her sign-in as Bob.
// The reply is refused, and Bob's kept record keeps his own password and address.
TEST_F(AuthBlocTest, ATwoStepSignInLieNamingAKeptAccountIsRefusedAndTheAccountStaysAsItWas) {
    start();
    signIn(test::bob());
    addAndWait(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt},
               [](const AuthState& s) { return s.status == AuthStateStatus::unauthorized; });
    // Read after the sign-out, so whatever that writes to the row is already part of the
    // comparison and a difference can only come from the refused sign-in.
    const std::optional<AppUserEntity> before = test::await(AppUsersRepository::getAppUser(test::bob().id));
    ASSERT_TRUE(before);
    const auto secretsBefore = m_databases.secrets()->entries();

    // Here the id passed in and the id in the reply are both Bob's, unlike in the test above.
    // Comparing just those two would let the reply through, so the refusal has to rest on
    // something else that tells Alice's sign-in from Bob's account.
    m_service->configure(Json{{"sign_in_as", test::bob().id}});
    try {
        // Bob's id as the identifier step named it for Alice's address.
        test::await(
            m_bloc->authorizeUser(test::alice().identifier, false, test::alice().password, test::bob().id));
        ADD_FAILURE() << "the reply was taken";
    } catch (const HttpError& error) {
        EXPECT_FALSE(error.isSocketError());
        EXPECT_EQ(error.message(), AuthBloc::kSignInForAnotherUser);
    }
    test::drainEvents();
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::unauthorized);
    EXPECT_TRUE(sessionGone());
    const std::optional<AppUserEntity> after = test::await(AppUsersRepository::getAppUser(test::bob().id));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->email, before->email);
    // Offline sign-ins are checked against this kept password. Alice's password stored in its
    // place would shut Bob out without a connection and let her password open his account.
    EXPECT_EQ(after->password, test::bob().password);
    EXPECT_FALSE(test::await(AppUsersRepository::getAppUser(test::alice().id)));
    EXPECT_EQ(m_databases.secrets()->entries(), secretsBefore);

    // Bob's own sign-in, answered as him, still goes through.
    signIn(test::bob());
    EXPECT_EQ(m_bloc->state().sessionUser->orvoId, test::bob().id);
}

// Copies handed to other applications live no longer than the session that made them:
// the sign-out deletes them, and so does the next sign-in after a run that never signed
// out. The store's own working copies stay.
TEST_F(AuthBlocTest, TheCopiesHandedToOtherApplicationsGoAtSignOutAndAtTheNextSignIn) {
    start();
    signIn(test::alice());
    const QString handOver = UserMediaDirectory::handOverPath(test::alice().id);
    const QString working =
        UserMediaDirectory::path(test::alice().id) + QStringLiteral("/media_files/decrypted/kept");
    // Writes one file of each kind: a copy handed to another application and a working copy of the
    // store. The second shows that the cleanup does not simply empty the user's media folder.
    const auto leave = [&] {
        test::writeFile(handOver + QStringLiteral("/3f0c.pdf"), "handed");
        test::writeFile(working, "working copy");
    };
    leave();
    addAndWait(AuthEventSignOut{},
               [](const AuthState& s) { return s.status == AuthStateStatus::unauthorized; });
    EXPECT_FALSE(QFileInfo::exists(handOver));
    EXPECT_TRUE(QFileInfo::exists(working));

    // A run that ended without signing out.
    leave();
    // The files were written again after the sign-out, so no sign-out lies between them and this
    // sign-in; if the handed copies are gone, the sign-in removed them.
    signIn(test::alice());
    EXPECT_FALSE(QFileInfo::exists(handOver));
    EXPECT_TRUE(QFileInfo::exists(working));
}

TEST_F(AuthBlocTest, OnlineSignInThenSignOutTearsTheSessionDown) {
    // Listens before the first sign-in so that its event is counted.
    BusWatch bus;
    start();
    signIn(test::alice());
    // This reference serves the checks up to the sign-out; after it the test asks the bloc for its
    // state anew.
    const AuthState& state = m_bloc->state();
    ASSERT_TRUE(state.sessionUser);
    EXPECT_EQ(state.sessionUser->orvoId, test::alice().id);
    EXPECT_EQ(state.signedInUsers.size(), 1U);
    EXPECT_FALSE(state.isLoading);
    EXPECT_TRUE(CryptoUtil::isInitialized());
    EXPECT_EQ(DatabaseService::userDatabaseOrvoId(), std::optional<std::int64_t>(test::alice().id));
    EXPECT_EQ(UserStoreManager::signedInUserId(), std::optional<qint64>(test::alice().id));
    // The event on the bus may come later than the authorized status, so it is waited for and not
    // expected at once.
    ASSERT_TRUE(test::waitUntil([&] { return bus.signIns.size() == 1; }));
    EXPECT_TRUE(bus.signIns.front()) << "first sign-in of the user on this device";
    EXPECT_FALSE(test::await(AppUsersRepository::getAppUser(test::alice().id))->password.isEmpty());

    addAndWait(AuthEventSignOut{},
               [](const AuthState& s) { return s.status == AuthStateStatus::unauthorized; });
    EXPECT_EQ(m_bloc->state().logoutProcessState, LogoutProcessState::success);
    EXPECT_EQ(m_bloc->state().signedOutUser->orvoId, test::alice().id);
    EXPECT_TRUE(sessionGone());
    EXPECT_EQ(bus.signOuts, 1);
    // The sign-out keeps the session row and marks it. Offline sign-ins and the account list still
    // read the token from such a row.
    EXPECT_TRUE(test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id))->loggedOut);
    EXPECT_EQ(m_service->requestsTo(QStringLiteral("/logout")).size(), 1U);

    // The account row survived the sign-out, so the second sign-in event must carry isFirstRun
    // false.
    signIn(test::alice());
    ASSERT_TRUE(test::waitUntil([&] { return bus.signIns.size() == 2; }));
    EXPECT_FALSE(bus.signIns.back()) << "the record is kept now";
}

// The HTTP client's hooks outlive every scope the bloc awaits: a renewal and an
// invalid token that arrive after the close, still suspended in their store reads
// when the bloc is freed, end without touching it (a use after free under
// AddressSanitizer otherwise), and the bloc takes its hooks with it.
TEST_F(AuthBlocTest, HooksSuspendedWhenTheBlocIsFreedEndWithoutIt) {
    start();
    signIn(test::alice());
    // Closing comes before freeing, and the hooks are still set in between. That gap is what the
    // test is about: the client can call them when the bloc no longer takes events.
    test::await(m_bloc->close());
    ASSERT_TRUE(Networking::onAccessTokenRefresh && Networking::onAccessTokenInvalid);
    const auto sessionsBefore = test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id));
    // The sign-in above already made a request, so only growth beyond this count would mean a new
    // one.
    const auto signInsBefore = m_service->requestsTo(QStringLiteral("/sign_in")).size();

    // Calling a hook runs it up to its first suspension. The assertion below that neither task is
    // ready shows that both really are halfway when the bloc is freed; tasks that had already
    // finished would prove nothing.
    QCoro::Task<> renewal =
        Networking::onAccessTokenRefresh(AuthToken{QStringLiteral("a"), QStringLiteral("r")});
    QCoro::Task<std::optional<bool>> invalid = Networking::onAccessTokenInvalid();
    ASSERT_FALSE(renewal.isReady() || invalid.isReady()) << "both wait on the store";
    m_bloc.reset();
    EXPECT_FALSE(Networking::onAccessTokenRefresh || Networking::onAccessTokenInvalid ||
                 Networking::onBadCertificate);

    test::await(std::move(renewal));
    // With the bloc gone the invalid-token hook must still give a definite answer, false, and not
    // an empty optional.
    EXPECT_EQ(test::await(std::move(invalid)), std::optional<bool>(false));
    test::drainEvents();
    EXPECT_EQ(m_service->requestsTo(QStringLiteral("/sign_in")).size(), signInsBefore)
        << "no sign-in for a bloc that is gone";
    const auto sessionsAfter = test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id));
    ASSERT_TRUE(sessionsAfter && sessionsBefore);
    EXPECT_EQ(sessionsAfter->accessToken, QStringLiteral("a")) << "the renewal's own write still lands";
}

TEST_F(AuthBlocTest, UserSignOutRefusedByTheServerKeepsTheUserSignedIn) {
    start();
    signIn(test::alice());
    m_service->configure(Json{{"fail_status", {{"/logout", 500}}}});
    // Waits for any error state and compares the exact one afterwards, so a wrong kind of error
    // shows up as a failed comparison and not as a timeout of 20 seconds.
    addAndWait(AuthEventSignOut{}, [](const AuthState& s) { return isError(s.logoutProcessState); });
    EXPECT_EQ(m_bloc->state().logoutProcessState, LogoutProcessState::serverError);
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::authorized);
    EXPECT_TRUE(CryptoUtil::isInitialized());
    EXPECT_TRUE(DatabaseService::userDatabaseOrvoId());

    // Clearing the error only puts the sign-out's progress back to its initial state; the session
    // it failed to end goes on.
    addAndWait(AuthEventClearLogoutError{},
               [](const AuthState& s) { return s.logoutProcessState == LogoutProcessState::initial; });
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::authorized);

    // A forced sign-out ends the session whatever /logout answers.
    addAndWait(AuthEventSignOut{LogoutReason::remoteLogOut, std::nullopt, std::nullopt},
               [](const AuthState& s) { return s.status == AuthStateStatus::unauthorized; });
    // /logout still answers 500 at this point. The reason in the event is what separates this
    // sign-out from the refused one: userAction can be turned down by the server, remoteLogOut
    // cannot.
    EXPECT_EQ(m_bloc->state().logoutReason, LogoutReason::remoteLogOut);
    EXPECT_TRUE(sessionGone());
}

TEST_F(AuthBlocTest, OfflineSignInChecksTheKeptPassword) {
    start();
    signIn(test::alice());
    addAndWait(AuthEventSignOut{},
               [](const AuthState& s) { return s.status == AuthStateStatus::unauthorized; });
    const QString lastToken =
        test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id))->accessToken;
    m_service.reset(); // the server is gone: connections are refused

    try {
        test::await(m_bloc->authorizeUser(test::alice().identifier, false, QStringLiteral("wrong"),
                                          test::alice().id));
        FAIL() << "a wrong offline password must fail";
    } catch (const HttpError& error) {
        // The offline check reports a wrong password in the form of a server's refusal, with a
        // response and a JSON error body, so a caller can handle both in the same way. The local
        // path tells where it came from.
        ASSERT_TRUE(error.response());
        EXPECT_EQ((*error.response()->json())["error"]["message"], "Incorrect user credentials");
        EXPECT_EQ(error.requestOptions().path, QStringLiteral("/local_auth/authorize"));
        // The typed password must not get into the error's text. The message reads "Incorrect user
        // credentials", so a match on "wrong" could only come from the password itself.
        EXPECT_FALSE(error.toString().contains(QStringLiteral("wrong")));
    }
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::unauthorized);

    try {
        test::await(
            m_bloc->authorizeUser(test::bob().identifier, false, test::bob().password, test::bob().id));
        FAIL() << "no kept record for an offline sign-in";
    } catch (const HttpError&) {
        // Without a kept record there is no password to compare, so the error must not pass for a
        // wrong one. The handlers are tried in order: an HttpError fails the test here, and
        // another Exception ends in the empty handler below, which is the expected way out.
        FAIL() << "not a credentials failure";
    } catch (const Exception&) {
    }

    test::await(
        m_bloc->authorizeUser(test::alice().identifier, false, test::alice().password, test::alice().id));
    ASSERT_TRUE(test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::authorized; },
                                std::chrono::seconds(20)));
    // No server can have supplied the keys now, so they come from what the first sign-in left on
    // the device.
    EXPECT_TRUE(CryptoUtil::isInitialized()) << "the kept key pair";
    EXPECT_EQ(Networking::instance()->baseUrl().contains(QStringLiteral("127.0.0.1")), true);
    (void)lastToken;
}

// A pending update kept for this build refuses the offline sign-in and says so; a sign-out
// without a policy, or with status ok, shows nothing.
TEST_F(AuthBlocTest, AnOfflineSignInThatNeedsAnUpdateSignsOutAndShowsTheUpdate) {
    start();
    signIn(test::alice());
    addAndWait(AuthEventSignOut{},
               [](const AuthState& s) { return s.status == AuthStateStatus::unauthorized; });
    AppUpgradePolicy ok;
    addAndWait(AuthEventSignOut{LogoutReason::userAction, std::nullopt, ok},
               [](const AuthState& s) { return s.logoutProcessState == LogoutProcessState::success; });
    // The condition above may already have held from the sign-out before it, so it does not show
    // that this second event was handled. Draining gives the event its turn before the list is
    // checked.
    test::drainEvents();
    EXPECT_TRUE(m_shownPolicies->empty());

    // The record names build 7, the build that makeBloc gives the bloc, so it applies to this
    // client.
    DeviceInfo kept;
    kept.appBuild = QStringLiteral("7");
    test::await(UserStoreManager::setValue(UserStoreManagerKey::appUpgradeRequired, kept.toJson(),
                                           UserStoreEntry{true, std::nullopt, std::nullopt}));
    m_service.reset(); // offline
    test::await(
        m_bloc->authorizeUser(test::alice().identifier, false, test::alice().password, test::alice().id));
    // The refusal is not thrown: authorizeUser returns normally, and the outcome arrives as a
    // sign-out with its own reason and one policy shown.
    ASSERT_TRUE(test::waitUntil([&] { return m_shownPolicies->size() == 1; }, 20s));
    EXPECT_EQ(m_shownPolicies->front().status, AppSupportStatus::unsupported);
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::unauthorized);
    EXPECT_EQ(m_bloc->state().logoutReason, LogoutReason::appNeedsUpdate);
    EXPECT_TRUE(sessionGone());
}

TEST_F(AuthBlocTest, WrongOfflinePasswordsLockOutForThePolicysMinutesAlsoAfterARestart) {
    start();
    signIn(test::alice());
    addAndWait(AuthEventSignOut{},
               [](const AuthState& s) { return s.status == AuthStateStatus::unauthorized; });
    SecuritySettingsBean policy;
    // Three failures and 15 minutes: the first two wrong passwords get the ordinary message, and
    // the third is answered with the lock itself, not only the attempt after it.
    policy.desktopMaxLoginFailures = 3;
    policy.desktopLockOutTime = 15;
    test::await(SecurityRepository::upsertSecuritySettings(policy, test::alice().id));
    m_service.reset(); // offline

    // Returns the error object of a refused attempt, or nothing when the sign-in was accepted, so
    // messages and lock times can be compared attempt by attempt.
    const auto attempt = [&](const QString& password) -> std::optional<Json> {
        try {
            test::await(m_bloc->authorizeUser(test::alice().identifier, false, password, test::alice().id));
        } catch (const HttpError& error) {
            return (*error.response()->json())["error"];
        }
        return std::nullopt;
    };
    EXPECT_EQ(attempt(QStringLiteral("wrong-1"))->at("message"), "Incorrect user credentials");
    EXPECT_EQ(attempt(QStringLiteral("wrong-2"))->at("message"), "Incorrect user credentials");
    // The lock should end 15 * 60000 = 900000 ms after the third failure. The clock is read before
    // and after the attempt, which bounds that moment from both sides however long the attempt
    // takes.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const std::optional<Json> third = attempt(QStringLiteral("wrong-3"));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->at("message"), AuthBloc::kOfflineLoginLocked.toStdString());
    const qint64 until = third->at("locked_until").get<qint64>();
    EXPECT_GE(until, before + 15 * 60000);
    EXPECT_LE(until, QDateTime::currentMSecsSinceEpoch() + 15 * 60000);

    // The right password is refused too while locked, and a restart keeps the lock.
    test::await(m_bloc->close());
    // The new bloc shares the databases and the process with the old one. A lock remembered only
    // inside the bloc would be lost here; the case of a new process follows further down.
    m_bloc = makeBloc();
    start();
    const std::optional<Json> right = attempt(test::alice().password);
    ASSERT_TRUE(right) << "locked: not even the right password signs in";
    EXPECT_EQ(right->at("message"), AuthBloc::kOfflineLoginLocked.toStdString());
    // The end has not moved: an attempt made during the lock is refused without making it longer.
    EXPECT_EQ(right->at("locked_until").get<qint64>(), until);
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::unauthorized);
    EXPECT_EQ(test::await(OfflineLoginAttempts::lockedUntil(test::alice().id, Clock::nowMs())), until);
    // The second argument is the current time to go by. Passing the end itself imitates a clock
    // set forward by 15 minutes while hardly any time has gone by, and the answer must lie beyond
    // it.
    EXPECT_GT(test::await(OfflineLoginAttempts::lockedUntil(test::alice().id, until)), until)
        << "while the client runs, a wall clock at the end does not end the lock (the end moves on)";
    OfflineLoginAttempts::forgetRunningLockoutsForTesting(); // as after a new start of the process
    // Asked with the real time, the lock again ends at the first end: the later end answered to
    // the advanced clock has not replaced it.
    EXPECT_EQ(test::await(OfflineLoginAttempts::lockedUntil(test::alice().id, Clock::nowMs())), until);
    EXPECT_GT(test::await(OfflineLoginAttempts::lockedUntil(test::alice().id, until)), until)
        << "nor after a restart: the lock holds until its time has really passed";
}

TEST_F(AuthBlocTest, DeviceLockStateDecidesAtSignIn) {
    start();
    const QString device = DeviceInfoService::deviceInfo().deviceId;
    // Lock sign-outs are counted from the stream. After one lock the state still shows
    // unauthorized with deviceLock, so a look at the state alone would take the old lock for a new
    // one.
    int locks = 0;
    Subscription watch = m_bloc->stream().listen([&](const AuthState& s) {
        if (s.status == AuthStateStatus::unauthorized && s.logoutReason == LogoutReason::deviceLock) {
            ++locks;
        }
    });
    // Signs Alice in and waits for the expected end. Without a reason that is the authorized
    // status; with one it is a rise in the number of locks. Only device locks are counted, so
    // deviceLock is the one reason to pass.
    const auto signInEndsWith = [&](std::optional<LogoutReason> reason) {
        const int locksBefore = locks;
        test::await(
            m_bloc->authorizeUser(test::alice().identifier, false, test::alice().password, test::alice().id));
        return test::waitUntil(
            [&] {
                return reason ? locks > locksBefore : m_bloc->state().status == AuthStateStatus::authorized;
            },
            std::chrono::seconds(20));
    };

    // unlocking: the server is told unlocked and the sign-in goes on.
    m_service->configure(
        Json{{"device", {{"device_uuid", device.toStdString()}, {"lock_state", "unlocking"}}}});
    ASSERT_TRUE(signInEndsWith(std::nullopt));
    ASSERT_EQ(m_service->requestsTo(QStringLiteral("/devices/set_status")).size(), 1U);
    EXPECT_EQ(m_service->requestsTo(QStringLiteral("/devices/set_status"))[0]["body"]["lock_state"],
              "unlocked");
    addAndWait(AuthEventSignOut{},
               [](const AuthState& s) { return s.status == AuthStateStatus::unauthorized; });

    // locking: the server is told locked, the sign-in ends with the lock and leaves nothing behind.
    m_service->configure(
        Json{{"device", {{"device_uuid", device.toStdString()}, {"lock_state", "locking"}}}});
    ASSERT_TRUE(signInEndsWith(LogoutReason::deviceLock));
    // The service also still lists the "unlocked" request from the first sign-in, so the newest
    // entry is the one to look at.
    EXPECT_EQ(m_service->requestsTo(QStringLiteral("/devices/set_status")).back()["body"]["lock_state"],
              "locked");
    EXPECT_TRUE(sessionGone());

    // The server unreachable: the kept state decides, and locked stays locked.
    m_service.reset();
    // The count has to rise once more. The sign-in before left the device locked, and with the
    // server gone nothing can lift that.
    ASSERT_TRUE(signInEndsWith(LogoutReason::deviceLock));
    EXPECT_TRUE(sessionGone());
}

TEST_F(AuthBlocTest, LateSignInFailureLeavesNoSessionBehind) {
    start();
    // An unreadable user database fails the sign-in after the key pair and the
    // session user id were installed.
    QDir().mkpath(QFileInfo(DatabaseService::getUserDatabasePath(test::alice().id)).absolutePath());
    // 8192 bytes of the letter x form no database that the user's key could open. The file exists,
    // so the sign-in tries to open it and fails there instead of creating a new one.
    test::writeFile(DatabaseService::getUserDatabasePath(test::alice().id), QByteArray(8192, 'x'));
    test::await(
        m_bloc->authorizeUser(test::alice().identifier, false, test::alice().password, test::alice().id));
    // The failure arrives as a logout reason and not as an exception. The status was unauthorized
    // before the attempt as well, so the reason is what shows that the attempt has ended.
    ASSERT_TRUE(
        test::waitUntil([&] { return m_bloc->state().logoutReason == LogoutReason::authorizationError; },
                        std::chrono::seconds(20)));
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::unauthorized);
    EXPECT_TRUE(sessionGone());
}

TEST_F(AuthBlocTest, FifthAccountRemovesTheOldest) {
    start();
    // Last sign-ins of 21000 to 24000 make user 21 the oldest. Alice is the fifth account, so 21
    // must go, and 22, 23, 24 and Alice remain: four rows.
    for (qint64 id : {21, 22, 23, 24}) {
        test::await(AppUsersRepository::upsertAppUser(keptUser(id, 1000 * id)));
    }
    // Created here so that its absence after the sign-in shows a deletion; a folder that never
    // existed would pass the check too.
    QDir().mkpath(UserMediaDirectory::path(21));
    signIn(test::alice());
    EXPECT_FALSE(test::await(AppUsersRepository::getAppUser(21)));
    EXPECT_FALSE(QDir(UserMediaDirectory::path(21)).exists());
    EXPECT_EQ(test::await(AppUsersRepository::getAppUsers()).size(), 4U);
}

TEST_F(AuthBlocTest, RemoteWipeDeletesTheDataAfterClosingTheDatabase) {
    start();
    signIn(test::alice());
    // The path is taken and the file's existence asserted before the wipe, so that a missing file
    // afterwards means it was deleted.
    const QString databaseFile = DatabaseService::getUserDatabasePath(test::alice().id);
    ASSERT_TRUE(QFile::exists(databaseFile));
    m_service.reset(); // the wipe never depends on the server
    addAndWait(AuthEventWipedMobileData{test::alice().id, true},
               [](const AuthState& s) { return s.status == AuthStateStatus::wipedData; });
    EXPECT_EQ(m_bloc->state().logoutReason, LogoutReason::remoteWipeData);
    // The state still names the user although the row is gone, so the interface can say whose data
    // was wiped.
    EXPECT_EQ(m_bloc->state().signedOutUser->orvoId, test::alice().id);
    EXPECT_TRUE(sessionGone());
    EXPECT_FALSE(QFile::exists(databaseFile));
    EXPECT_FALSE(test::await(AppUsersRepository::getAppUser(test::alice().id)));
}

// Each way a user leaves the device (a remote wipe, a local wipe, removing the signed-out
// account) leaves no keyring item of the user (but the local wipe's marker) and no PIN
// hash: the local security record is keyed by the user from its first write (here a
// switch chosen on the password step, before the session's user id is set), and one
// left without a user id by an earlier version goes too.
class LeavingTheDevice : public AuthBlocTest {
protected:
    // Prepares as many traces of Alice as possible, lets leave() take her off the device, and then
    // compares the keyring with kept, the full set of keys that may still begin with her id.
    // leave() must end in a sign-out event on the bus, otherwise the wait for it fails.
    void leavesNothing(const std::function<void()>& leave, const std::set<QString>& kept) {
        const QString id = QString::number(test::alice().id);
        start();
        test::writeSecret(*m_databases.secrets(), QStringLiteral("local_security"),
                          QStringLiteral("{\"left by\":\"an earlier version\"}"));
        LocalSecurityBloc local;
        // Puts the process in the state of the password step: the account is known, but no user id
        // is set for the session yet. The switch below must still be stored under her id, which it
        // takes from the load event.
        UserStoreManager::setSignedInUserId(std::nullopt);
        local.add(LoadLocalSecurity{test::alice().id, true, std::nullopt});
        ASSERT_TRUE(test::waitUntil([&] { return local.state().status == StateStatus::success; }));
        local.add(UpdateRememberPassword{true});
        ASSERT_TRUE(test::waitUntil([&] { return local.state().rememberPassword; }));
        // The old item without a user id was put there above and still exists, so it can be read;
        // it must not have picked up the new setting.
        EXPECT_FALSE(test::readSecret(*m_databases.secrets(), QStringLiteral("local_security"))
                         ->contains(QStringLiteral("remember_password")))
            << "never written without a user id";
        signIn(test::alice());
        local.add(SetPin{test::alice().id, QStringLiteral("4826")});
        ASSERT_TRUE(test::waitUntil(
            [&] { return local.state().pinSettings && local.state().pinSettings->pinEnabled; }));
        // The hash is kept in order to search every value in the keyring for it later, whatever
        // key it may have been stored under.
        const QString hash = local.state().pinSettings->pin;
        ASSERT_FALSE(hash.isEmpty());
        BusWatch bus;
        leave();
        // leave() waits for a state, and the event on the bus may come after it. The local
        // security bloc is closed next, so its own work is over before the keyring is read.
        ASSERT_TRUE(test::waitUntil([&] { return bus.signOuts > 0; }));
        test::await(local.close());
        std::set<QString> left;
        for (const auto& [key, value] : m_databases.secrets()->entries()) {
            EXPECT_FALSE(value.contains(hash)) << key.toStdString();
            EXPECT_NE(key, QStringLiteral("local_security"));
            // The underscore belongs to the prefix: with id 1001 the prefix is "1001_", which does
            // not match the keys of a user 10012.
            if (key.startsWith(id + QLatin1Char('_'))) {
                left.insert(key);
            }
        }
        EXPECT_EQ(left, kept);
    }
};

TEST_F(LeavingTheDevice, ARemoteWipeLeavesNothingOfTheUserInTheKeyring) {
    leavesNothing(
        [&] {
            addAndWait(AuthEventWipedMobileData{test::alice().id, true},
                       [](const AuthState& s) { return s.status == AuthStateStatus::wipedData; });
        },
        {});
}

TEST_F(LeavingTheDevice, ALocalWipeLeavesOnlyItsMarkerInTheKeyring) {
    leavesNothing(
        [&] {
            // With false as its second value the wipe counts as local: it ends in the ordinary
            // unauthorized status, where the remote one ends in wipedData.
            addAndWait(AuthEventWipedMobileData{test::alice().id, false},
                       [](const AuthState& s) { return s.status == AuthStateStatus::unauthorized; });
        },
        {QString::number(test::alice().id) + QStringLiteral("_previouslyDeleted")});
}

TEST_F(LeavingTheDevice, RemovingTheAccountLeavesNothingOfTheUserInTheKeyring) {
    leavesNothing(
        [&] {
            // Waits for both the status and the finished sign-out before the account is removed,
            // so the removal does not run into a session that is still being taken down.
            addAndWait(AuthEventSignOut{}, [](const AuthState& s) {
                return s.status == AuthStateStatus::unauthorized &&
                       s.logoutProcessState == LogoutProcessState::success;
            });
            addAndWait(AuthEventRemoveSignedUser{test::alice().id},
                       [](const AuthState& s) { return s.signedInUsers.empty(); });
        },
        {});
}

// A wipe leaves nothing of the user readable: the app database's WAL is checkpointed
// and emptied (a copy taken right after holds nothing), the app database has no row
// of the user, and no log line of before (they name the user) is left, not even
// through the running client's open file; later lines go to a fresh file.
TEST_F(AuthBlocTest, AWipeEmptiesTheWalAndDeletesTheLogFiles) {
    // The log belongs to the process, so an earlier test may have left it open. It starts afresh
    // here and is reset again at the end.
    AppLog::resetForTesting();
    AppLog::initialize();
    const QString logs = AppLog::logsDir();
    ASSERT_FALSE(logs.isEmpty());
    start();
    signIn(test::alice());
    AppLog::info(QStringLiteral("A line naming user %1").arg(test::alice().id));
    // Brings the line to disk, so that there is a file with the user's id in it for the wipe to
    // delete.
    AppLog::flushLogsFile();
    ASSERT_FALSE(QDir(logs).entryList(QDir::Files).isEmpty());
    const QString appFile = EncryptedDatabaseFactory::getDatabasePath(QStringLiteral("app_data.db"));
    addAndWait(AuthEventWipedMobileData{test::alice().id, false},
               [](const AuthState& s) { return s.status == AuthStateStatus::unauthorized; });
    const QString wal = appFile + QStringLiteral("-wal");
    const QString walCopy = appFile + QStringLiteral("-wal.copy");
    // QFile::copy does not overwrite, so a copy left by an earlier run would make it fail.
    QFile::remove(walCopy);
    // SQLite removes the WAL when the last connection closes cleanly. A missing file is therefore
    // fine, and only an existing one has to be empty. It is copied before the shell below opens
    // the database, since a further connection may itself change it.
    if (QFile::exists(wal)) {
        ASSERT_TRUE(QFile::copy(wal, walCopy));
        EXPECT_EQ(QFileInfo(walCopy).size(), 0) << "the WAL was truncated, not only checkpointed";
    }
    const QString key = test::await(DatabaseSecret::getAppDbSecret(false));
    // Reads the file through a separate shell with the database's key, so the counts come from
    // what is on disk and not from the running client. Each query prints one line, hence "0\n0"
    // for no user row and no session row.
    const test::ToolResult users = test::runCipherShell(
        appFile, key,
        {QStringLiteral("SELECT count(*) FROM app_users WHERE orvo_id = %1").arg(test::alice().id),
         QStringLiteral("SELECT count(*) FROM app_sessions WHERE user_orvo_id = %1").arg(test::alice().id)});
    EXPECT_EQ(users.exitCode, 0) << users.err.toStdString();
    EXPECT_EQ(users.out.trimmed(), QStringLiteral("0\n0")) << users.out.toStdString();
    // The files of before are gone; the one open again holds only lines from the wipe on.
    EXPECT_EQ(QDir(logs).entryList(QDir::Files), QStringList{QStringLiteral("app_log_00.txt")});
    EXPECT_FALSE(test::readText(QDir(logs).filePath(QStringLiteral("app_log_00.txt")))
                     .contains(QStringLiteral("A line naming user")));
    // The old file is closed: no descriptor of this process leads to a deleted log.
    for (const QFileInfo& fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System)) {
        // On Linux the link of a descriptor whose file was removed ends in "(deleted)". Qt lists
        // such broken links only with the System filter, which is why the loop asks for it.
        const QString target = fd.symLinkTarget();
        EXPECT_FALSE(target.startsWith(logs) && target.endsWith(QStringLiteral("(deleted)")))
            << target.toStdString();
    }
    // Writing goes on after the wipe, and into a file that has a name in the folder; lines written
    // to the deleted file would not be found there.
    AppLog::info(QStringLiteral("A line after the wipe"));
    AppLog::flushLogsFile();
    const QString after = test::readText(QDir(logs).filePath(QStringLiteral("app_log_00.txt")));
    EXPECT_TRUE(after.contains(QStringLiteral("A line after the wipe"))) << "later lines are written";
    EXPECT_FALSE(after.contains(QStringLiteral("A line naming user"))) << after.toStdString();
    QFile::remove(walCopy);
    AppLog::resetForTesting();
}

// The identifier screen's account list over the real state holders and the stand-in.
class SignedInAccountsTest : public AuthBlocTest {
protected:
    // The cubit holds references to the two other state holders, so it is freed before they are
    // closed. The base destructor then closes the auth bloc.
    ~SignedInAccountsTest() override {
        m_accounts.reset();
        test::await(m_localSecurity.close());
        test::await(m_settings.close());
    }

    // Alice kept on the device from an earlier sign-in, signed out again.
    AppUserEntity keptAlice() {
        start();
        signIn(test::alice());
        addAndWait(AuthEventSignOut{},
                   [](const AuthState& s) { return s.status == AuthStateStatus::unauthorized; });
        return *test::await(AppUsersRepository::getAppUser(test::alice().id));
    }

    // Built at the first call and the same one from then on, so a test can prepare the kept
    // records beforehand. The configuration loader is replaced by one that only notes the user and
    // the access token of the client it was given, or an empty string if the client has no token.
    SignedInAccountsCubit& accounts() {
        if (!m_accounts) {
            m_accounts = std::make_unique<SignedInAccountsCubit>(
                m_localSecurity, m_settings,
                [this](qint64 id, std::shared_ptr<Networking> client) -> QCoro::Task<> {
                    m_configLoads.push_back(
                        {id, client->authToken() ? client->authToken()->accessToken : QString()});
                    co_return;
                },
                m_appHost);
        }
        return *m_accounts;
    }

    SecuritySettingsCubit m_settings;
    LocalSecurityBloc m_localSecurity;
    std::unique_ptr<SignedInAccountsCubit> m_accounts;
    // (user id, access token of the client the configuration was loaded with)
    std::vector<std::pair<qint64, QString>> m_configLoads;
};

TEST_F(SignedInAccountsTest, SelectionAndEditModeChangeApart) {
    // Exists in memory only: selecting an account needs no stored row.
    AppUserEntity account = keptUser(21, 1);
    accounts().setEditMode(true);
    accounts().selectUser(account);
    EXPECT_EQ(accounts().state().selectedAccount, std::optional(account));
    accounts().selectUser(std::nullopt);
    EXPECT_FALSE(accounts().state().selectedAccount);
    EXPECT_TRUE(accounts().state().isEditMode) << "clearing the selection keeps the edit mode";
    EXPECT_EQ(accounts().state().status, StateStatus::initial);

    test::await(accounts().loadUserInfo()); // nobody selected: only logged
    EXPECT_EQ(accounts().state().status, StateStatus::initial);
    EXPECT_TRUE(m_configLoads.empty());
}

TEST_F(SignedInAccountsTest, LoadsFromTheServerAndFromTheKeptRecordWithoutConnection) {
    AppUserEntity alice = keptAlice();
    // Stored as true so that the offline part below means something: the answer built from the
    // kept record must turn it to false.
    alice.isRemoteAuthentication = true;
    (void)test::await(AppUsersRepository::upsertAppUser(alice));
    accounts().selectUser(alice);

    test::await(accounts().loadUserInfo());
    ASSERT_EQ(accounts().state().status, StateStatus::success);
    ASSERT_TRUE(accounts().state().identifierInfo);
    EXPECT_EQ(accounts().state().identifierInfo->orvoId, test::alice().id);
    EXPECT_EQ(accounts().state().identifierInfo->email, alice.email);
    EXPECT_EQ(m_service->requestsTo(QStringLiteral("/identifier_info")).size(), 1U);
    EXPECT_EQ(m_localSecurity.state().status, StateStatus::success);
    ASSERT_EQ(m_configLoads.size(), 1U);
    EXPECT_EQ(m_configLoads[0].first, test::alice().id);

    // Read from the session row, which keeps its token after the sign-out. The offline load
    // further down has to use this very token.
    const QString keptToken =
        test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id))->accessToken;
    m_service.reset(); // connections are refused from now on
    test::await(accounts().loadUserInfo());
    ASSERT_EQ(accounts().state().status, StateStatus::success);
    const IdentifierInfoResponse& info = *accounts().state().identifierInfo;
    EXPECT_EQ(info.orvoId, test::alice().id);
    EXPECT_EQ(info.email, alice.email);
    EXPECT_EQ(info.firstName, alice.firstName);
    EXPECT_FALSE(info.isRemoteAuthentication) << "an offline sign-in always checks the kept password";
    ASSERT_EQ(m_configLoads.size(), 2U);
    EXPECT_EQ(m_configLoads[1].second, keptToken) << "the configuration is loaded with the kept tokens";
}

TEST_F(SignedInAccountsTest, ServerRefusalEndsInFailure) {
    const AppUserEntity alice = keptAlice();
    accounts().selectUser(alice);
    // A 500 is an answer from the server, not a missing connection. So there is no falling back to
    // the kept record as in the test above, and the configuration is not loaded either.
    m_service->configure(Json{{"fail_status", {{"/identifier_info", 500}}}});
    test::await(accounts().loadUserInfo());
    EXPECT_EQ(accounts().state().status, StateStatus::failure);
    EXPECT_FALSE(accounts().state().identifierInfo);
    EXPECT_TRUE(m_configLoads.empty());
}

// The re-authorisation probe asks the API's root: only a success there means the server
// is there (a refusal or a server error would fail the sign-in and stop the retries).
TEST(ServerProbe, OnlyASuccessAtTheRootCountsAsThere) {
    // This test runs without the fixture, so it initialises the device information itself when no
    // other test has done so before.
    if (!DeviceInfoService::isInitialised()) {
        test::await(DeviceInfoService::initialize());
    }
    QTcpServer http;
    ASSERT_TRUE(http.listen(QHostAddress::LocalHost));
    // The handlers below capture this by reference, so setting it before a probe decides how that
    // probe is answered.
    int status = 200;
    QByteArrayList asked;
    QObject::connect(&http, &QTcpServer::newConnection, [&] {
        QTcpSocket* socket = http.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, [&, socket] {
            const QByteArray request = socket->readAll();
            if (request.contains("\r\n\r\n")) {
                asked << request.left(request.indexOf("\r\n"));
                // An empty body and a closed connection let each probe finish at once and make the
                // next one connect anew.
                socket->write("HTTP/1.1 " + QByteArray::number(status) +
                              " X\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            }
        });
    });
    const QString base =
        QStringLiteral("http://127.0.0.1:%1/api/apps/v2").arg(QString::number(http.serverPort()));
    // A 401 or 404 proves that something answers, yet it must not count; both success codes tried
    // here, 200 and 204, do.
    for (const auto& [answer, there] : std::vector<std::pair<int, bool>>{
             {200, true}, {204, true}, {401, false}, {404, false}, {500, false}, {503, false}}) {
        status = answer;
        EXPECT_EQ(test::await(AuthBloc::probeServer(base)), there) << answer;
    }
    ASSERT_FALSE(asked.isEmpty());
    // The base address has no slash at its end, the request does: the probe turns /api/apps/v2
    // into /api/apps/v2/.
    EXPECT_EQ(asked.front(), QByteArray("GET /api/apps/v2/ HTTP/1.1"));
    http.close();
    EXPECT_FALSE(test::await(AuthBloc::probeServer(base))) << "nobody listening";
}

TEST(LogoutCard, ContentFollowsTheLogoutProcessState) {
    struct Case {
        LogoutProcessState state;
        std::optional<LogoutCard> card;
    };
    // The three error cards differ only in their message, so the helper fills in the shared title
    // and button. The leading true marks an error; the card shown during the sign-out has false
    // there and neither title nor button.
    const auto error = [](const char* message) {
        return LogoutCard{true, QString::fromLatin1(message), QStringLiteral("message.logout_error.title"),
                          QStringLiteral("cta.ok")};
    };
    const std::vector<Case> cases = {
        {LogoutProcessState::initial, std::nullopt},
        {LogoutProcessState::success, std::nullopt},
        {LogoutProcessState::inProgress, LogoutCard{false, QStringLiteral("message.logging_out"), {}, {}}},
        {LogoutProcessState::serverError, error("message.logout_error.message_server")},
        {LogoutProcessState::networkError, error("message.logout_error.message_network")},
        {LogoutProcessState::unknownError, error("message.logout_error.message_unknown")},
    };
    for (const Case& c : cases) {
        // A scoped enum cannot be printed by itself, so its number is added to name the failing
        // case.
        EXPECT_EQ(logoutCardFor(c.state), c.card) << static_cast<int>(c.state);
    }
}

TEST_F(AuthBlocTest, InactivityLockIsSuspendedOnlyWhileTheSignOutIsInProgress) {
    start();
    signIn(test::alice());
    SecuritySettingsCubit settings;
    InAppLockoutCubit lockout(settings);
    {
        // Lives in an inner scope because it refers to both the bloc and the lockout, and so has
        // to be gone before the lockout is closed below.
        LogoutLockoutSuspension suspension(*m_bloc, lockout);
        lockout.activate(true);
        ASSERT_EQ(lockout.state().status, InAppLockoutStatus::running);

        // The delay of 1500 ms keeps the sign-out in progress long enough for polling to see it;
        // the 500 then ends it in an error.
        m_service->configure(Json{{"fail_status", {{"/logout", 500}}}, {"delay_ms", {{"/logout", 1500}}}});
        m_bloc->add(AuthEventSignOut{});
        ASSERT_TRUE(test::waitUntil(
            [&] { return m_bloc->state().logoutProcessState == LogoutProcessState::inProgress; }));
        ASSERT_TRUE(test::waitUntil([&] { return suspension.isSuspending(); }));
        EXPECT_EQ(lockout.state().status, InAppLockoutStatus::unlockedStopped)
            << "no lock during the sign-out";

        ASSERT_TRUE(test::waitUntil([&] { return isError(m_bloc->state().logoutProcessState); }, 10s));
        ASSERT_TRUE(test::waitUntil([&] { return !suspension.isSuspending(); }));
        EXPECT_EQ(lockout.state().status, InAppLockoutStatus::running)
            << "the error card does not hold the lock off";

        // Started while locked (the lock screen's switch user), a refused sign-out
        // leaves the user locked.
        lockout.forceLock();
        m_bloc->add(AuthEventSignOut{});
        // This wait has to come before the one for the error. The error of the first sign-out may
        // still be in the state, and waiting for it first could succeed before the second sign-out
        // has begun.
        ASSERT_TRUE(test::waitUntil([&] { return suspension.isSuspending(); }));
        ASSERT_TRUE(test::waitUntil([&] { return isError(m_bloc->state().logoutProcessState); }, 10s));
        ASSERT_TRUE(test::waitUntil([&] { return !suspension.isSuspending(); }));
        EXPECT_EQ(lockout.state().status, InAppLockoutStatus::locked);

        // Empty objects take back both settings, so this sign-out is neither refused nor delayed.
        m_service->configure(Json{{"fail_status", Json::object()}, {"delay_ms", Json::object()}});
        addAndWait(AuthEventSignOut{},
                   [](const AuthState& s) { return s.status == AuthStateStatus::unauthorized; });
        test::drainEvents();
        EXPECT_FALSE(suspension.isSuspending());
        EXPECT_NE(lockout.state().status, InAppLockoutStatus::running) << "not restarted once signed out";
    }
    test::await(lockout.close());
    test::await(settings.close());
}

// The engine's change-notification stream, as the notification handlers fill it.
void notify(CNEventPtr event) {
    ChatManager::changeNotificationsStream().add(std::move(event));
}

TEST_F(AuthBlocTest, ChangeNotificationsEndTheSessionWithTheirReason) {
    struct Case {
        const char* name;
        std::function<CNEventPtr()> event;
        LogoutReason reason;
    };
    // Each case holds a function that builds its event, so a fresh one is made in its turn. The
    // expected reasons differ from case to case, so a reason left over from the round before
    // cannot pass.
    const std::vector<Case> cases = {
        {"logout", [] { return std::make_shared<CNEventLogout>(); }, LogoutReason::remoteLogOut},
        {"unsupported",
         [] { return std::make_shared<CNEventDeviceUnsupported>(QStringLiteral("Update now")); },
         LogoutReason::appNeedsUpdate},
        {"password",
         [] {
             return std::make_shared<CNEventLoginCredentials>(test::alice().id,
                                                              CredentialsChangeReason::passwordChanged);
         },
         LogoutReason::passwordChange},
        {"locked", [] { return std::make_shared<CNEventDeviceLocked>(); }, LogoutReason::deviceLock},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        signIn(test::alice());
        // The event goes in through the engine's stream and not through the bloc's own events, so
        // this also covers the way from the engine to the bloc.
        notify(c.event());
        ASSERT_TRUE(
            test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
        EXPECT_EQ(m_bloc->state().logoutReason, c.reason);
        EXPECT_TRUE(sessionGone());
        // Only the refused version says why, with the server's text.
        if (c.reason == LogoutReason::appNeedsUpdate) {
            ASSERT_TRUE(test::waitUntil([&] { return m_shownPolicies->size() == 1; }));
            EXPECT_EQ(m_shownPolicies->front().status, AppSupportStatus::unsupported);
            EXPECT_EQ(m_shownPolicies->front().notice, std::optional<QString>(QStringLiteral("Update now")));
        } else {
            test::drainEvents();
            EXPECT_TRUE(m_shownPolicies->empty());
        }
        // Emptied after each round, because the unsupported case expects exactly one policy and
        // the others expect none.
        m_shownPolicies->clear();
    }
    // The locked case is the last in the table, so this reads what its notification left behind.
    EXPECT_EQ(test::await(AppRepository::getDeviceLockState(test::alice().id)), DeviceLockState::locked)
        << "kept for the next sign-in";
}

TEST_F(AuthBlocTest, CredentialChangesOfOthersOrOfTheEmailKeepTheSession) {
    start();
    test::await(AppUsersRepository::upsertAppUser(keptUser(31, 1)));
    signIn(test::alice());
    const auto sessionBefore = test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id));
    const auto signInsBefore = m_service->requestsTo(QStringLiteral("/sign_in")).size();

    // Sent before the e-mail change, so when the second notification has visibly been acted on,
    // this one has had its turn as well. Taken for Alice's, it would end her session with
    // passwordChange.
    notify(std::make_shared<CNEventLoginCredentials>(31, CredentialsChangeReason::passwordChanged));
    notify(
        std::make_shared<CNEventLoginCredentials>(test::alice().id, CredentialsChangeReason::changedEmail));
    ASSERT_TRUE(test::waitUntil(
        [&] { return m_service->requestsTo(QStringLiteral("/sign_in")).size() > signInsBefore; }, 20s))
        << "the e-mail change signs in again with the kept credentials";
    // The new sign-in is followed in three steps: its request reaches the service, a session row
    // with another id appears, and the process-wide client carries that row's token. Each comes
    // later than the one before, so each is waited for.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto last = test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id));
            return last && last->id != sessionBefore->id;
        },
        20s));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            const auto last = test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id));
            return Networking::instance() &&
                   Networking::instance()->authToken()->accessToken == last->accessToken;
        },
        10s))
        << "the new session's client is the process-wide one";
    test::drainEvents();
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::authorized);
    EXPECT_EQ(m_bloc->state().sessionUser->orvoId, test::alice().id);
    EXPECT_TRUE(CryptoUtil::isInitialized());
}

TEST_F(AuthBlocTest, RemoteWipeNotificationDeletesTheUserWithTheServerGone) {
    start();
    signIn(test::alice());
    const QString databaseFile = DatabaseService::getUserDatabasePath(test::alice().id);
    ASSERT_TRUE(QFile::exists(databaseFile));
    m_service.reset(); // the wipe must not depend on any answer

    notify(std::make_shared<CNEventDeviceWipe>());
    ASSERT_TRUE(test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::wipedData; }, 20s));
    EXPECT_EQ(m_bloc->state().logoutReason, LogoutReason::remoteWipeData);
    EXPECT_EQ(m_bloc->state().signedOutUser->orvoId, test::alice().id);
    EXPECT_TRUE(sessionGone());
    EXPECT_FALSE(QFile::exists(databaseFile));
    EXPECT_FALSE(test::await(AppUsersRepository::getAppUser(test::alice().id)));
}

TEST_F(AuthBlocTest, ProfileNotificationsReplaceTheSessionUser) {
    start();
    signIn(test::alice());
    // A copy of the session user with one field changed, so the new first name can only have come
    // through the notification.
    AppUserEntity changed = *m_bloc->state().sessionUser;
    changed.firstName = QStringLiteral("Alicia");
    notify(std::make_shared<CNEventAppUserUpdated>(changed));
    ASSERT_TRUE(
        test::waitUntil([&] { return m_bloc->state().sessionUser->firstName == QStringLiteral("Alicia"); }));

    // A presence notification with the current status changes nothing.
    AppUserEntity samePresence = *m_bloc->state().sessionUser;
    // The presence is the one the session already has; the changed name is there to show up if the
    // whole user were taken over all the same.
    samePresence.firstName = QStringLiteral("Ignored");
    notify(std::make_shared<CNEventAppUserPresenceUpdated>(samePresence));
    // Nothing is expected to change, so there is no state to wait for; the queue is drained
    // instead.
    test::drainEvents();
    EXPECT_EQ(m_bloc->state().sessionUser->firstName, QStringLiteral("Alicia"));
    EXPECT_EQ(m_bloc->state().status, AuthStateStatus::authorized);
}

// A presence change is applied to the stored row: a profile stored by the engine after the
// bloc took its copy of the user stays.
TEST_F(AuthBlocTest, APresenceChangeKeepsAProfileStoredMeanwhile) {
    start();
    signIn(test::alice());
    std::optional<AppUserEntity> stored = test::await(AppUsersRepository::getAppUser(test::alice().id));
    ASSERT_TRUE(stored);
    // The bloc's own copy still has the old first name. If it wrote that copy back along with the
    // new presence, "Alicia" would be lost.
    stored->firstName = QStringLiteral("Alicia");
    test::await(AppUsersRepository::upsertAppUser(*stored));

    addAndWait(
        AuthEventChangePresence{PresenceStatus::dnd, QStringLiteral("In theatre"), std::nullopt},
        [](const AuthState& state) { return state.sessionUser->presenceStatus == PresenceStatus::dnd; });
    const std::optional<AppUserEntity> after = test::await(AppUsersRepository::getAppUser(test::alice().id));
    ASSERT_TRUE(after);
    EXPECT_EQ(after->firstName, QStringLiteral("Alicia"));
    EXPECT_EQ(after->presenceStatus, PresenceStatus::dnd);
    EXPECT_EQ(after->presenceMessage, std::optional<QString>(QStringLiteral("In theatre")));
    // The whole record is compared, so the session user must have picked up the stored name as
    // well as the presence.
    EXPECT_EQ(m_bloc->state().sessionUser, after);
}

// A caller that awaits the presence change (the drawer re-enables its controls then)
// finds it applied to the session user, not only sent.
TEST_F(AuthBlocTest, SettingThePresenceCompletesWithTheSessionUserChanged) {
    start();
    signIn(test::alice());
    bool done = false;
    std::optional<PresenceStatus> seenAtTheEnd;
    // The lambda captures nothing and gets pointers as arguments, because the coroutine outlives
    // the lambda object but keeps its parameters. The presence is read inside, straight after the
    // await; read later by the test, it could have been set by an event that came afterwards.
    runDetached(
        [](AuthBloc* bloc, bool* done, std::optional<PresenceStatus>* seen) -> Task<> {
            co_await bloc->setPresenceStatus(PresenceStatus::dnd, QStringLiteral("In theatre"));
            *seen = bloc->state().sessionUser->presenceStatus;
            *done = true;
        }(m_bloc.get(), &done, &seenAtTheEnd),
        QStringLiteral("Setting the presence failed"));
    // The coroutine writes to locals of this test, so the test has to wait for it to finish.
    ASSERT_TRUE(test::waitUntil([&] { return done; }, 10s));
    EXPECT_EQ(seenAtTheEnd, PresenceStatus::dnd);
    EXPECT_FALSE(m_service->requestsTo(QStringLiteral("/set_presence_status")).empty());
}

TEST_F(AuthBlocTest, SignInKeepsTheAuthorizationRecordAndTheKeyPairInTheUserDatabase) {
    start();
    signIn(test::alice());
    const auto session = test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id));
    const auto stored = test::await(UserStoreManager::getValue(UserStoreManagerKey::authorizationInfo,
                                                               UserStoreEntry{false, {}, test::alice().id}));
    ASSERT_TRUE(stored);
    const Json info = Json::parse(stored->toStdString());
    // Values in the record are strings, the id and the device flag included, hence "1001" and
    // "true" in quotes.
    EXPECT_EQ(info["userOrvoId"], "1001");
    EXPECT_EQ(info["accessToken"], session->accessToken.toStdString());
    EXPECT_EQ(info["deviceId"], "3f2b8c1e-2f4d-4f8e-9a1b-0c2d3e4f5a6b");
    EXPECT_EQ(info["apiHost"], Networking::instance()->baseUrl().toStdString());
    EXPECT_EQ(info["isPhysicalDevice"], "true");
    // The record holds the access token, so it could easily have taken in the credentials too; the
    // password must not be among them.
    EXPECT_FALSE(stored->contains(test::alice().password));

    const auto pair = test::await(KeysRepository::findContactKeyPair(test::alice().id));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->publicKey, m_bloc->state().sessionUser->publicKey);
    EXPECT_EQ(pair->xHash, m_bloc->state().sessionUser->xHash);
    EXPECT_EQ(m_service->requestsTo(QStringLiteral("/old_keys")).size(), 1U)
        << "first sign-in on this device";
}

TEST_F(AuthBlocTest, OfflineSignInSignsInOnlineOnceTheServerIsBack) {
    // Reports a working network throughout, so that only the server's absence makes the client
    // offline and the probes go on.
    test::await(ConnectivityService::initialize(
        std::make_shared<ManualConnectivityReader>(ConnectivityResult::ethernet)));
    ConnectivityService::setServerProbe(&AuthBloc::probeServer);
    // The fixture's bloc would try again only after 10 seconds. It is closed and replaced by one
    // that does so every 300 ms.
    test::await(m_bloc->close());
    m_bloc = makeBloc(std::chrono::milliseconds(300));
    start();
    signIn(test::alice());
    addAndWait(AuthEventSignOut{},
               [](const AuthState& s) { return s.status == AuthStateStatus::unauthorized; });
    // Port and state folder are noted before the service goes. The bloc still names the old host
    // and port, so the new service must appear in exactly that place.
    const int port = m_service->port();
    const QString stateDir = m_service->stateDir();
    m_service.reset();
    // Stays in scope until the end of the test; the new service can listen on the port beside it.
    const PortHold hold(port);
    ASSERT_TRUE(hold.held());

    test::await(
        m_bloc->authorizeUser(test::alice().identifier, false, test::alice().password, test::alice().id));
    ASSERT_TRUE(test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::authorized; }, 20s));
    const auto offlineSession = test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id));
    ASSERT_TRUE(test::waitUntil([&] { return m_bloc->isReauthorizeScheduled(); }));
    // The condition never holds, so this is simply a wait of 1200 ms with the event loop running:
    // time for about four tries at 300 ms. The same session id afterwards shows that none of them
    // signed in.
    test::waitUntil([] { return false; }, 1200ms); // a few probes find nobody
    EXPECT_TRUE(m_bloc->isReauthorizeScheduled());
    EXPECT_EQ(test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id))->id,
              offlineSession->id);

    m_service = std::make_unique<test::LocalService>(
        test::LocalService::Settings{.stateDir = stateDir, .port = port});
    // The client is told about the restarted service again, before its probes can succeed.
    test::trustService(m_service->caCertificatePath(), m_service->fingerprint(), m_service->port());
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto last = test::await(AppSessionsRepository::findLastSessionByOrvoId(test::alice().id));
            return last && last->id != offlineSession->id;
        },
        20s))
        << "a probe found the server and the sign-in ran online";
    ASSERT_TRUE(test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::authorized; }, 20s));
    // Counted on the new service, so the very first sign-in is not included and the one request is
    // the re-authorization.
    EXPECT_EQ(m_service->requestsTo(QStringLiteral("/sign_in")).size(), 1U);
    EXPECT_FALSE(m_bloc->isReauthorizeScheduled());

    addAndWait(AuthEventSignOut{},
               [](const AuthState& s) { return s.status == AuthStateStatus::unauthorized; });
    // The connectivity service belongs to the process; the manual reader and the probe must not
    // stay for the tests after this one.
    ConnectivityService::resetForTesting();
}

} // namespace
} // namespace orvo
