#include "api/http/http_error.h"
#include "api/networking/networking.h"
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/opening/encrypted_database_factory.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/security_repository.h"
#include "database/secrets/database_secret.h"
#include "database/service/database_service.h"
#include "database/sqlite/sqlite_database.h"
#include "database/store/user_store_manager.h"
#include "database/user/user_database.h"
#include "domain/chat/chat_message_status.h"
#include "domain/device/device_info_service.h"
#include "engine/chat_manager.h"
#include "features/chat_list/chats_provider.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "features/conversation/widgets/conversation_app_bar.h"
#include "features/files/snap_and_sign.h"
#include "features/security/accounts_roller.h"
#include "features/security/in_app_lockout_dialog.h"
#include "features/security/lock_password_screen.h"
#include "features/security/lock_pin_code_screen.h"
#include "features/security/set_new_password_screen.h"
#include "features/security/sign_in_password_screen.h"
#include "features/security/sign_in_reset_password_screen.h"
#include "features/security/sign_in_username_screen.h"
#include "features/security/sign_in_wiped_screen.h"
#include "features/security/sign_up_email_phone_verify_screen.h"
#include "features/shell/app_home.h"
#include "features/shell/in_app_notification_cubit.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"
#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/action_sheet.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/kit_buttons.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <unistd.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The running client over the real holders and the stand-in: start-up, `AppScope`,
// `AppWindow`, input sent to the window.
class LocalSecurityEndToEnd : public test::AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        recordLog();
    }

    // Starts the client and signs Alice in; the home shows with the inactivity lock running.
    AppWindow* startSignedIn(test::LocalService& service, Holders holders = Holders::real) {
        startWindow(service, holders, QSize(1000, 700));
        if (!signIn(test::alice())) {
            return nullptr;
        }
        SecurityHolders* security = scopeOf(*m_window)->security();
        if (!test::waitUntil([&] {
                return security->securitySettings.state().status == StateStatus::success &&
                       security->inAppLockout.state().status == InAppLockoutStatus::running;
            })) {
            return nullptr;
        }
        test::drainEvents();
        return m_window.get();
    }
    QWidget* topContent() const {
        const Route* top = m_window->navigator().top();
        return top ? top->content() : nullptr;
    }
    bool lockShown() const { return qobject_cast<InAppLockoutDialog*>(topContent()) != nullptr; }
    // Typed into the window, where the focused field takes it.
    void typeInWindow(const QString& text) {
        for (const QChar c : text) {
            QTest::keyClick(m_window->windowHandle(), c.toLatin1());
        }
    }
};

// The policy's inactivity period in the running client, on the boot clock of a fake
// clock: a minute locks after 60 s without input, while a press and a key every 15 s
// keep the lock away for 5 minutes; a period of 0 sent by the server turns the lock
// off; a policy without the key gets the default period, never none.
TEST_F(LocalSecurityEndToEnd, TheInactivityLockFollowsThePolicyAndEveryInputKeepsItAway) {
    struct Case {
        const char* name;
        Json inactivity; // the policy's value; null: the server leaves the key out
        std::optional<std::chrono::seconds> locksAfter;
    };
    const std::vector<Case> cases = {
        // The default 5 minutes, set with the policy's other values.
        {"not sent: the default", nullptr, 300s},
        {"one minute", 1, 60s},
        {"0 sent: off", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::LocalService service;
        test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
        service.configure(Json{{"security_settings", {{"desktop_max_inactivity_time", c.inactivity}}}});
        AppWindow* window = startSignedIn(service);
        ASSERT_NE(window, nullptr);
        SecurityHolders* security = scopeOf(*window)->security();
        QWindow* handle = window->windowHandle();
        const auto press = [&] { QTest::mouseClick(handle, Qt::RightButton, {}, QPoint(3, 3)); };
        const auto key = [&] { QTest::keyClick(handle, Qt::Key_Shift); };

        // From here the countdown runs on the fake boot clock: the first input restarts
        // it there at once.
        FakeClock clock(QDateTime::currentDateTime());
        press();
        if (c.locksAfter) {
            EXPECT_EQ(security->inAppLockout.state().maxInactivityTime, *c.locksAfter);
        } else {
            EXPECT_EQ(security->inAppLockout.state().maxInactivityTime, 0ms);
        }
        if (c.locksAfter == 60s) {
            for (int i = 0; i < 20; ++i) {
                clock.advance(15s);
                ASSERT_FALSE(lockShown()) << "after " << (i + 1) * 15 << " s with input every 15 s";
                if (i % 2 == 0) {
                    press();
                } else {
                    key();
                }
            }
        }
        const std::chrono::seconds quiet = c.locksAfter.value_or(std::chrono::seconds(30 * 60));
        clock.advance(quiet - 2s);
        test::drainEvents();
        EXPECT_FALSE(lockShown()) << "2 s before the period ends";
        clock.advance(3s);
        test::drainEvents();
        EXPECT_EQ(lockShown(), c.locksAfter.has_value());
        test::await(scopeOf(*window)->close());
        m_window.reset();
        test::await(DatabaseService::closeUserDatabase());
        CryptoUtil::reset();
        UserStoreManager::setSignedInUserId(std::nullopt);
        AuthorizationEventsBlocMixin::resetBusForTesting();
    }
}

// The sign-in starts the engine before the server's policy is known: on a first
// sign-in with the built-in 60 days. The server's period then reaches the running
// engine without a restart of the client, a longer one (90) as well as, on the next
// sign-in, a shorter one (14) than the kept copy's.
TEST_F(LocalSecurityEndToEnd, TheEngineTakesTheRetentionTheSignInFetched) {
    for (const int days : {90, 14}) {
        SCOPED_TRACE(days);
        test::LocalService service(test::LocalService::Settings{.caSigned = true});
        test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
        service.configure(Json{{"security_settings", {{"message_retention", days}}}});
        AppWindow* window = startSignedIn(service, Holders::client);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(test::waitUntil(
            [&] {
                return ChatManager::hasCurrent() && ChatManager::instance().messageRetentionDays() == days;
            },
            30s))
            << "the engine runs with "
            << (ChatManager::hasCurrent() ? ChatManager::instance().messageRetentionDays() : -1) << " days";
        test::await(scopeOf(*window)->close());
        m_window.reset();
        test::await(DatabaseService::closeUserDatabase());
        CryptoUtil::reset();
        UserStoreManager::setSignedInUserId(std::nullopt);
        AuthorizationEventsBlocMixin::resetBusForTesting();
    }
}

// A policy the server pushes while the user works applies as it arrives, without
// Settings being opened: an inactivity period of 1 minute replaces the stand-in's 10 at
// once, and a retention of 0 days removes the messages received before it in a pass of
// its own. The push comes over the chat engine's registration, so the engine runs (its
// TLS connection checks the certificate against the authorities).
TEST_F(LocalSecurityEndToEnd, APushedPolicyAppliesAsItArrives) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow* window = startSignedIn(service, Holders::client);
    ASSERT_NE(window, nullptr);
    SecurityHolders* security = scopeOf(*window)->security();
    ASSERT_EQ(security->inAppLockout.state().maxInactivityTime, 10min);
    const auto db = DatabaseService::userDatabase()->database();
    const qint64 twoDaysAgo = QDateTime::currentMSecsSinceEpoch() - 2 * 86'400'000LL;
    test::await(db->execute(
        QStringLiteral("INSERT INTO conversations (uuid, contact_orvo_id, contact_type, status, type, "
                       "last_updated_at, is_muted, is_starred, is_hidden_by_retention) "
                       "VALUES ('retention-conv', %1, 0, 0, 0, 0, 0, 0, 0)")
            .arg(test::bob().id)));
    test::await(db->execute(
        QStringLiteral(
            "INSERT INTO chat_messages (uuid, conversation_uuid, created_at, server_received_at, "
            "device_received_at, sender_orvo_id, text, is_ack_required, priority, is_starred, "
            "status) VALUES ('retention-old', 'retention-conv', ?1, ?1, ?1, %1, 'old', 0, 1, 0, ?2)")
            .arg(test::bob().id),
        {static_cast<long long>(twoDaysAgo), static_cast<int>(ChatMessageStatus::read)}));
    const auto oldStatus = [&] {
        const SqlRows rows = test::await(
            db->rawQuery(QStringLiteral("SELECT status FROM chat_messages WHERE uuid = 'retention-old'")));
        return rows.empty() ? -1 : rows.front().integer(QStringLiteral("status"));
    };
    ASSERT_EQ(oldStatus(), static_cast<int>(ChatMessageStatus::read));

    service.configure(
        Json{{"security_settings", {{"desktop_max_inactivity_time", 1}, {"message_retention", 0}}}});
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
                    Json{{"user_id", test::alice().id},
                         {"notifications",
                          Json::array({Json{{"subject", "security_settings"}, {"data", Json::object()}}})}});
    ASSERT_TRUE(
        test::waitUntil([&] { return security->inAppLockout.state().maxInactivityTime == 60s; }, 30s));
    EXPECT_LE(security->inAppLockout.state().inactivityTimeLeft, 60s)
        << "the countdown runs on the new period";
    EXPECT_EQ(security->securitySettings.state().securitySettings.messageRetention, 0);
    EXPECT_TRUE(
        test::waitUntil([&] { return oldStatus() == static_cast<int>(ChatMessageStatus::deleted); }, 30s))
        << "the retention pass ran while signed in";
    EXPECT_EQ(ChatManager::instance().messageRetentionDays(), 0)
        << "the running engine takes the shorter period";

    FakeClock clock(QDateTime::currentDateTime());
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, QPoint(3, 3));
    clock.advance(58s);
    test::drainEvents();
    EXPECT_FALSE(lockShown());
    clock.advance(3s);
    test::drainEvents();
    EXPECT_TRUE(lockShown()) << "locked after the pushed minute";
}

// `openssl s_server` with a certificate no known authority signed, as the server the
// running client signs in to: the certificate dialog shows; rejected, the sign-in fails
// as a certificate error, never offline, and the question comes again; accepted, that
// certificate is trusted for that host and port.
TEST_F(LocalSecurityEndToEnd, AnOpensslServerWithAnUnknownAuthorityAsksAboutItsCertificate) {
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess req;
    req.start(QStringLiteral("openssl"),
              {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
               QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
               QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("1"),
               QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
               QStringLiteral("subjectAltName=IP:127.0.0.1")});
    ASSERT_TRUE(req.waitForFinished(30000));
    ASSERT_EQ(req.exitCode(), 0) << req.readAllStandardError().toStdString();
    int port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    QProcess server;
    server.start(QStringLiteral("openssl"),
                 {QStringLiteral("s_server"), QStringLiteral("-accept"), QString::number(port),
                  QStringLiteral("-cert"), cert, QStringLiteral("-key"), key, QStringLiteral("-www"),
                  QStringLiteral("-quiet")});
    ASSERT_TRUE(server.waitForStarted());
    const auto stopServer = qScopeGuard([&] {
        server.kill();
        server.waitForFinished();
    });
    ASSERT_TRUE(test::waitUntil([&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
        return socket.waitForConnected(200);
    }));

    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration systemOnly = before;
    systemOnly.setCaCertificates(QSslConfiguration::systemCaCertificates());
    QSslConfiguration::setDefaultConfiguration(systemOnly);
    Networking::forgetAcceptedCertificatesForTesting();
    const auto restore = qScopeGuard([&] {
        QSslConfiguration::setDefaultConfiguration(before);
        Networking::forgetAcceptedCertificatesForTesting();
    });
    AppWindow::Options options;
    options.steps = &defaultStartupSteps;
    options.root = appScopeRoot([port] {
        AuthBlocOptions auth;
        auth.device = DeviceInfoService::deviceInfo();
        auth.defaultAppHost = QStringLiteral("127.0.0.1:%1").arg(port);
        auth.onBadCertificate = &AppScope::askAboutCertificate;
        return AppScope::realHolders(std::move(auth));
    });
    options.exit = [](int) {};
    m_window = std::make_unique<AppWindow>(std::move(options));
    m_window->resize(1000, 700);
    m_window->show();
    m_window->start();
    ASSERT_TRUE(test::waitUntil(
        [&] { return m_window->cubit().state().kind == AppInitializationState::Kind::success; }, 20s));
    AuthBloc* bloc = scopeOf(*m_window)->authBloc();
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }));
    const test::EngineAccount alice = test::alice();
    // One sign-in; gives the HTTP failure (absent when it failed otherwise).
    const auto signIn = [&](bool& failed) -> std::optional<HttpError> {
        failed = false;
        try {
            test::await(bloc->authorizeUser(alice.identifier, false, alice.password, alice.id));
        } catch (const HttpError& error) {
            failed = true;
            return error;
        } catch (const std::exception&) {
            failed = true;
        }
        return std::nullopt;
    };
    const auto answer = [&](int button) {
        AlertDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            return (dialog = test::topAlert(m_window->navigator())) != nullptr;
        })) << "the certificate dialog shows";
        test::clickAt(dialog->buttons().value(button));
        ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(m_window->navigator()) == nullptr; }));
    };

    bool failed = false;
    std::optional<HttpError> rejected = signIn(failed);
    ASSERT_TRUE(failed && rejected);
    EXPECT_FALSE(rejected->isSocketError()) << "a certificate error, not an unreachable server";
    answer(0); // reject
    EXPECT_FALSE(m_log.join(QLatin1Char('\n')).contains(QStringLiteral("authorize locally")))
        << "a refused certificate is never offline";
    EXPECT_EQ(bloc->state().status, AuthStateStatus::unauthorized);

    std::optional<HttpError> again = signIn(failed);
    ASSERT_TRUE(failed && again) << "rejecting changed nothing";
    EXPECT_FALSE(again->isSocketError());
    answer(1); // accept

    // Accepted for that certificate, host and port only (the test server answers no
    // sign-in, so the sign-in through an accepted certificate is shown against the
    // stand-in, in the start-up tests).
    QFile pem(cert);
    ASSERT_TRUE(pem.open(QIODevice::ReadOnly));
    const QString fingerprint = Networking::fingerprintOf(QSslCertificate(pem.readAll()));
    EXPECT_TRUE(Networking::isAccepted(fingerprint, QStringLiteral("127.0.0.1"), port));
    EXPECT_FALSE(Networking::isAccepted(fingerprint, QStringLiteral("127.0.0.1"), port + 1));
    EXPECT_FALSE(m_log.join(QLatin1Char('\n')).contains(QStringLiteral("authorize locally")));
}

// Removing a kept account on the identifier screen of the running client (edit mode
// by a right click on its tile, a press on the tile, confirmed): the app database
// holds no row of it, read with the SQLCipher shell from a copy of the database and
// its WAL taken right after, and the WAL was truncated.
TEST_F(LocalSecurityEndToEnd, RemovingAKeptAccountLeavesNoRowOfItInTheAppDatabaseOrItsWal) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow* window = startSignedIn(service);
    ASSERT_NE(window, nullptr);
    AuthBloc* bloc = scopeOf(*window)->authBloc();
    bloc->add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
    SignInUsernameScreen* identifier = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            identifier = window->findChild<SignInUsernameScreen*>();
            return identifier != nullptr && identifier->isVisible() &&
                   identifier->accounts()->tiles().size() == 1;
        },
        20s));
    test::drainEvents();
    QWidget* tile = identifier->accounts()->tiles().front();
    QTest::mouseClick(window->windowHandle(), Qt::RightButton, {}, test::windowPoint(tile));
    ASSERT_TRUE(test::waitUntil([&] { return identifier->isEditMode(); }));
    const int depth = window->navigator().depth();
    test::clickAt(identifier->accounts()->tiles().front());
    ASSERT_TRUE(test::waitUntil([&] { return window->navigator().depth() == depth + 1; }));
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().signedInUsers.empty(); }, 20s));

    const QString appFile = EncryptedDatabaseFactory::getDatabasePath(QStringLiteral("app_data.db"));
    const QString copy = m_support.file(QStringLiteral("removed-copy.db"));
    ASSERT_TRUE(QFile::copy(appFile, copy));
    if (QFile::exists(appFile + QStringLiteral("-wal"))) {
        EXPECT_EQ(QFileInfo(appFile + QStringLiteral("-wal")).size(), 0) << "the WAL was truncated";
        ASSERT_TRUE(QFile::copy(appFile + QStringLiteral("-wal"), copy + QStringLiteral("-wal")));
    }
    const QString key = test::await(DatabaseSecret::getAppDbSecret(false));
    const qint64 id = test::alice().id;
    const test::ToolResult rows = test::runCipherShell(
        copy, key,
        {QStringLiteral("SELECT count(*) FROM app_users WHERE orvo_id = %1").arg(id),
         QStringLiteral("SELECT count(*) FROM app_sessions WHERE user_orvo_id = %1").arg(id)});
    EXPECT_EQ(rows.exitCode, 0) << rows.err.toStdString();
    EXPECT_EQ(rows.out.trimmed(), QStringLiteral("0\n0")) << rows.out.toStdString();
}

// A forgotten password reset from the password screen of a kept account, pressed through
// the running client: the code goes out, the fifth digit verifies it, the new password is
// set, and the kept account's local record is marked reset (its remembered password
// forgotten) by the holders the client composes; the password screen shows again.
TEST_F(LocalSecurityEndToEnd, AResetPasswordMarksTheKeptAccountsRecordAndReturnsToThePasswordScreen) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow* window = startSignedIn(service);
    ASSERT_NE(window, nullptr);
    const qint64 id = test::alice().id;
    const auto marked = [&] {
        const auto record = test::await(SecurityRepository::getLocalSecurity(id));
        return record && record->isPasswordReset;
    };
    ASSERT_FALSE(marked());
    scopeOf(*window)->authBloc()->add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
    SignInUsernameScreen* identifier = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            identifier = window->findChild<SignInUsernameScreen*>();
            return identifier != nullptr && identifier->isVisible() &&
                   identifier->accounts()->tiles().size() == 1;
        },
        20s));
    test::drainEvents();
    test::clickAt(identifier->accounts()->tiles().front());
    SignInPasswordScreen* password = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        password = AppWindowTest::topContent<SignInPasswordScreen>();
        return password != nullptr && password->isReady();
    }));
    test::drainEvents();
    test::clickAt(password->forgotButton());
    SignInResetPassword* choice = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] { return (choice = AppWindowTest::topContent<SignInResetPassword>()) != nullptr; }));
    test::drainEvents();
    test::clickAt(choice->cards().back()); // the e-mail card
    ASSERT_TRUE(test::waitUntil([&] { return choice->nextButton()->isVisible(); }));
    test::drainEvents();
    test::clickAt(choice->nextButton());
    SignUpEmailPhoneVerify* verify = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        verify = AppWindowTest::topContent<SignUpEmailPhoneVerify>();
        return verify != nullptr && !service.requestsTo(QStringLiteral("/send_verification")).empty() &&
               !verify->isProcessing();
    }));
    test::drainEvents();
    typeInWindow(service.verificationCode(test::alice().identifier));
    SetNewPassword* newPassword = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] { return (newPassword = AppWindowTest::topContent<SetNewPassword>()) != nullptr; }));
    test::drainEvents();
    typeInWindow(QStringLiteral("brand-New-pass-2"));
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil(marked, 20s));
    EXPECT_TRUE(scopeOf(*window)->security()->localSecurity.state().isPasswordReset);
    ASSERT_TRUE(test::waitUntil([&] { return window->navigator().top()->kind == RouteKind::dialog; }));
    test::drainEvents();
    const auto buttons = window->navigator().top()->content()->findChildren<QAbstractButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    test::clickAt(buttons.front());
    ASSERT_TRUE(
        test::waitUntil([&] { return AppWindowTest::topContent<SignInPasswordScreen>() == password; }));
}

// "Switch user" on the inactivity lock's password page while the server cannot be
// reached: the user stays signed in and locked, the page shows the logout error, and
// only the right password brings the home back.
TEST_F(LocalSecurityEndToEnd, SwitchUserFromTheLockWithTheServerGoneKeepsTheLock) {
    auto service = std::make_unique<test::LocalService>();
    test::trustService(service->caCertificatePath(), service->fingerprint(), service->port());
    AppWindow* window = startSignedIn(*service);
    ASSERT_NE(window, nullptr);
    SecurityHolders* security = scopeOf(*window)->security();
    AuthBloc* bloc = scopeOf(*window)->authBloc();
    security->inAppLockout.forceLock();
    ASSERT_TRUE(test::waitUntil([&] { return lockShown(); }));
    test::clickAt(qobject_cast<InAppLockoutDialog*>(topContent())->unlockButton());
    const auto lockPage = [&] { return qobject_cast<LockPassword*>(topContent()); };
    ASSERT_TRUE(test::waitUntil([&] { return lockPage() != nullptr; }));

    service.reset(); // the connection to the server is gone
    test::clickAt(lockPage()->findChild<QPushButton*>(QStringLiteral("switchUser")));
    ASSERT_TRUE(test::waitUntil([&] { return isError(bloc->state().logoutProcessState); }, 30s));
    test::drainEvents();
    EXPECT_EQ(bloc->state().status, AuthStateStatus::authorized);
    ASSERT_NE(lockPage(), nullptr) << "the lock page stays";
    EXPECT_FALSE(lockPage()->errorText().isEmpty()) << "with the logout error";
    EXPECT_FALSE(scopeOf(*window)->home()->isVisible());

    test::clickAt(lockPage()->passwordInput()->field());
    for (const QChar ch : test::alice().password) {
        QTest::keyClick(window->windowHandle(), ch.toLatin1());
    }
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return lockPage() == nullptr; }));
    EXPECT_EQ(security->inAppLockout.state().status, InAppLockoutStatus::running);
}

// The fill-and-sign module's inactivity report locks the client and owes the module a
// restore on the next unlock; leaving the lock by switching user drops it, so the module
// is never asked to restore for a user who did not unlock.
TEST_F(LocalSecurityEndToEnd, SwitchUserFromTheLockDropsTheFillAndSignRestore) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow* window = startSignedIn(service);
    ASSERT_NE(window, nullptr);
    AuthBloc* bloc = scopeOf(*window)->authBloc();
    QStringList moduleCalls;
    SnapAndSignChannel::instance().setModuleHandler([&](QString method, QVariant) -> QCoro::Task<QVariant> {
        moduleCalls << method;
        co_return QVariant();
    });
    const auto forget = qScopeGuard([] { SnapAndSignChannel::instance().setModuleHandler({}); });
    test::await(SnapAndSignChannel::instance().invokeMethod(QStringLiteral("onInactivity")));
    ASSERT_TRUE(test::waitUntil([&] { return lockShown(); }));
    ASSERT_NE(SnapAndSign::instance(), nullptr);
    EXPECT_TRUE(SnapAndSign::instance()->restorePending());
    test::clickAt(qobject_cast<InAppLockoutDialog*>(topContent())->unlockButton());
    const auto lockPage = [&] { return qobject_cast<LockPassword*>(topContent()); };
    ASSERT_TRUE(test::waitUntil([&] { return lockPage() != nullptr; }));

    test::clickAt(lockPage()->findChild<QPushButton*>(QStringLiteral("switchUser")));
    EXPECT_FALSE(SnapAndSign::instance()->restorePending());
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }, 30s));
    test::drainEvents();
    EXPECT_TRUE(moduleCalls.isEmpty()) << moduleCalls.join(QLatin1Char(' ')).toStdString();
}

// The inactivity lock of a user with a PIN, as the person walks it: every lock page (the
// PIN page reached by Unlock, the password page reached from it) silences announcements
// while it shows; three wrong passwords, Back to the PIN and the password page again
// count on, so the fourth locks the password entry.
TEST_F(LocalSecurityEndToEnd, PasswordAttemptsCountAcrossLockPagesAndEveryLockPageSilencesAnnouncements) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppWindow* window = startSignedIn(service);
    ASSERT_NE(window, nullptr);
    SecurityHolders* security = scopeOf(*window)->security();
    security->localSecurity.add(SetPin{test::alice().id, QStringLiteral("2468")});
    ASSERT_TRUE(test::waitUntil([&] {
        const auto& pins = security->localSecurity.state().pinSettings;
        return pins && pins->pinEnabled;
    }));
    const InAppNotificationsBlockerCubit& blocker = InAppNotificationsBlockerCubit::instance();
    ASSERT_TRUE(blocker.enabledNotifications());

    security->inAppLockout.forceLock();
    ASSERT_TRUE(test::waitUntil([&] { return lockShown(); }));
    const auto pinPage = [&] { return qobject_cast<LockPinCode*>(topContent()); };
    const auto passwordPage = [&] { return qobject_cast<LockPassword*>(topContent()); };
    const auto toPassword = [&] {
        ASSERT_TRUE(test::waitUntil([&] { return pinPage() != nullptr && pinPage()->isVisible(); }));
        test::drainEvents();
        EXPECT_FALSE(blocker.enabledNotifications()) << "the PIN page silences announcements";
        test::clickAt(pinPage()->passwordButton());
        ASSERT_TRUE(
            test::waitUntil([&] { return passwordPage() != nullptr && passwordPage()->isVisible(); }));
        test::drainEvents();
        EXPECT_FALSE(blocker.enabledNotifications()) << "the password page silences announcements";
    };
    const auto typeWrong = [&] {
        LockPassword* page = passwordPage();
        test::clickAt(page->passwordInput()->field());
        for (const QChar ch : QStringLiteral("wrong-password")) {
            QTest::keyClick(window->windowHandle(), ch.toLatin1());
        }
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
        ASSERT_TRUE(test::waitUntil([&] { return !page->isProcessing(); }));
        test::drainEvents();
    };

    test::clickAt(qobject_cast<InAppLockoutDialog*>(topContent())->unlockButton());
    toPassword();
    for (int i = 0; i < 3; ++i) {
        typeWrong();
    }
    EXPECT_EQ(passwordPage()->errorText(), QStringLiteral("Wrong password, attempt 3 of 4"));
    test::clickAt(passwordPage()->findChild<QPushButton*>(QStringLiteral("back")));
    toPassword();
    EXPECT_FALSE(passwordPage()->isLockedOut());
    typeWrong();
    EXPECT_TRUE(passwordPage()->isLockedOut()) << "the fourth wrong password, on another page, locks";
    EXPECT_TRUE(passwordPage()->errorText().startsWith(QStringLiteral("Too many attempts")))
        << passwordPage()->errorText().toStdString();
}

// Files of the deleted logs this process still holds open ("... (deleted)").
QStringList deletedOpenLogs() {
    QStringList held;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char buffer[4096];
        const ssize_t size = ::readlink(fds.filePath(fd).toLocal8Bit().constData(), buffer, sizeof(buffer));
        const QString target = size > 0 ? QString::fromLocal8Bit(buffer, size) : QString();
        if (target.endsWith(QStringLiteral(" (deleted)")) && target.contains(QStringLiteral("/logs/"))) {
            held << target;
        }
    }
    return held;
}

// A remote wipe while Alice has a conversation open with a typed draft, its details open
// over it, and the inactivity lock over everything: the wipe closes every route and the
// lock before the data goes, the wiped-data screen is what shows, the lock's Unlock (were
// it still drawn) reaches nothing, and afterwards no entry of Alice is in the secret
// store (the draft the closing composer saves included) and no deleted log stays open.
TEST_F(LocalSecurityEndToEnd, ARemoteWipeUnderOpenScreensAndTheLockClosesThemAllAndLeavesNothing) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    AppWindow* window = startSignedIn(service, Holders::client);
    ASSERT_NE(window, nullptr);
    AuthBloc* bloc = scopeOf(*window)->authBloc();
    ASSERT_TRUE(test::waitUntil([] { return ChatManager::hasCurrent() && ChatManager::isConnected(); }, 30s));
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::await(ContactsRepository::getIndividual(test::bob().id)).has_value(); }, 30s));

    const ConversationEntity stored = storeListedConversation(QStringLiteral("c-wipe-bob"), test::bob().id);
    ConversationProvider* provider = openFromTheChatList(stored.uuid);
    ASSERT_NE(provider, nullptr);
    OrvoTextField* field = provider->screen()->bottomBar()->textBar()->field();
    test::clickAt(field);
    for (const QChar ch : QStringLiteral("draft before the wipe")) {
        QTest::keyClick(window->windowHandle(), ch.toLatin1());
    }
    test::drainEvents();
    ASSERT_EQ(field->toPlainText(), QStringLiteral("draft before the wipe"));
    test::clickAt(provider->screen()->appBar()->title());
    ASSERT_TRUE(test::waitUntil([&] { return window->navigator().depth() >= 2; }));

    scopeOf(*window)->security()->inAppLockout.forceLock();
    ASSERT_TRUE(test::waitUntil([&] { return lockShown(); }));
    const QPointer<QWidget> unlock = qobject_cast<InAppLockoutDialog*>(topContent())->unlockButton();

    const QString device = DeviceInfoService::deviceInfo().deviceId;
    service.configure(Json{
        {"device",
         {{"device_uuid", device.toStdString()}, {"lock_state", "unlocked"}, {"wipe_state", "wiping"}}}});
    service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
        Json{{"user_id", test::alice().id},
             {"notifications", Json::array({Json{{"subject", "device"},
                                                 {"data", {{"device_uuid", device.toStdString()}}}}})}});
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::wipedData; }, 40s));
    ASSERT_TRUE(test::waitUntil([&] {
        return scopeOf(*window)->home() == nullptr && window->findChild<ConversationProvider*>() == nullptr;
    }));
    test::drainEvents();
    EXPECT_EQ(window->navigator().depth(), 1) << "every route over the first closed";
    EXPECT_TRUE(unlock.isNull()) << "the lock went with the home it covered";
    if (unlock) {
        test::clickAt(unlock); // as the person would, where it is drawn
        test::drainEvents();
    }
    SignInWiped* wiped = window->findChild<SignInWiped*>();
    ASSERT_NE(wiped, nullptr);
    EXPECT_TRUE(wiped->isVisible());

    // The closing screens have had their turn to save.
    test::drainEvents();
    const QString prefix = QString::number(test::alice().id) + QLatin1Char('_');
    for (const auto& [key, value] : m_secrets->entries()) {
        EXPECT_FALSE(key.startsWith(prefix)) << key.toStdString();
    }
    EXPECT_TRUE(deletedOpenLogs().isEmpty()) << deletedOpenLogs().join(QLatin1Char(' ')).toStdString();
}

// The password field under a real X server (the test runs itself again on a private
// display with a window manager): a typed password selected with Shift+Home, then
// copied, reaches neither the X11 PRIMARY selection nor the clipboard, read back with
// xsel, while a selection in the identifier field does reach PRIMARY.
TEST_F(LocalSecurityEndToEnd, ASelectedPasswordReachesNeitherSelectionUnderX11) {
    if (qEnvironmentVariableIsSet("ORVO_X11_INNER")) {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            GTEST_SKIP() << qgetenv("ORVO_WINDOW_TESTS_SKIP").toStdString();
        }
        // The event loop runs meanwhile: reading a selection this client owns needs its answer.
        const auto xsel = [](const QStringList& args, const QByteArray& input = {}) {
            QProcess p;
            p.start(QStringLiteral("xsel"), args);
            p.write(input);
            p.closeWriteChannel();
            test::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 5s);
            return p.readAllStandardOutput();
        };
        xsel({QStringLiteral("--primary"), QStringLiteral("--input")}, "primary-before");
        xsel({QStringLiteral("--clipboard"), QStringLiteral("--input")}, "clipboard-before");
        test::LocalService service;
        test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
        startWindow(service, Holders::real, QSize(1000, 700));
        SignInUsernameScreen* identifier = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] { return (identifier = m_window->findChild<SignInUsernameScreen*>()) != nullptr; }, 20s));
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        const auto xdotool = [](const QStringList& args) {
            QProcess p;
            p.start(QStringLiteral("xdotool"), args);
            p.waitForFinished(10000);
            return p.exitCode();
        };
        const auto clickOn = [&](QWidget* widget) {
            const QPoint at = widget->mapToGlobal(widget->rect().center());
            xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                     QStringLiteral("click"), QStringLiteral("1")});
        };
        clickOn(identifier->identifierInput()->field());
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                 test::alice().identifier});
        ASSERT_TRUE(test::waitUntil([&] {
            return identifier->identifierInput()->text() == test::alice().identifier;
        })) << "the keys reached the field: "
            << identifier->identifierInput()->text().toStdString();
        // The check sees a selection: the identifier, a plain field, does reach PRIMARY.
        xdotool({QStringLiteral("key"), QStringLiteral("shift+Home")});
        ASSERT_TRUE(test::waitUntil([&] {
            return xsel({QStringLiteral("--primary"), QStringLiteral("--output")}) ==
                   test::alice().identifier.toUtf8();
        }));
        xsel({QStringLiteral("--primary"), QStringLiteral("--input")}, "primary-before");
        xdotool({QStringLiteral("key"), QStringLiteral("End")});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        SignInPasswordScreen* password = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                password = m_window->findChild<SignInPasswordScreen*>();
                return password != nullptr && password->isReady();
            },
            20s));
        clickOn(password->passwordInput()->field());
        const QString secret = QStringLiteral("not-the-password");
        ASSERT_EQ(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), secret}),
                  0);
        ASSERT_TRUE(test::waitUntil([&] { return password->passwordInput()->text() == secret; }, 10s))
            << "the keys reached the field";
        xdotool({QStringLiteral("key"), QStringLiteral("shift+Home")});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+c")});
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+Insert")});
        test::drainEvents();
        QTest::qWait(200);
        EXPECT_EQ(xsel({QStringLiteral("--primary"), QStringLiteral("--output")}),
                  QByteArray("primary-before"));
        EXPECT_EQ(xsel({QStringLiteral("--clipboard"), QStringLiteral("--output")}),
                  QByteArray("clipboard-before"));

        // Shown with the eye, the password can be selected into PRIMARY; hidden again,
        // and after the sign-in, PRIMARY no longer holds it.
        const QByteArray real = test::alice().password.toUtf8();
        const auto primary = [&] { return xsel({QStringLiteral("--primary"), QStringLiteral("--output")}); };
        // Shift+Home moved the caret to the start without selecting: the erasing starts at the end.
        xdotool({QStringLiteral("key"), QStringLiteral("End")});
        xdotool({QStringLiteral("key"), QStringLiteral("--repeat"), QString::number(secret.size() + 2),
                 QStringLiteral("BackSpace")});
        ASSERT_TRUE(test::waitUntil([&] { return password->passwordInput()->text().isEmpty(); }, 10s));
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                 test::alice().password});
        ASSERT_TRUE(test::waitUntil(
            [&] { return password->passwordInput()->text() == test::alice().password; }, 10s));
        clickOn(password->passwordInput()->visibilityButton());
        ASSERT_TRUE(test::waitUntil([&] { return !password->passwordInput()->isTextHidden(); }, 10s));
        clickOn(password->passwordInput()->field());
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
        ASSERT_TRUE(test::waitUntil([&] { return primary() == real; }, 10s))
            << "the check sees the selection";
        clickOn(password->passwordInput()->visibilityButton());
        ASSERT_TRUE(test::waitUntil([&] { return password->passwordInput()->isTextHidden(); }, 10s));
        EXPECT_TRUE(test::waitUntil([&] { return primary() != real; }, 10s)) << "hidden again";
        clickOn(password->passwordInput()->visibilityButton());
        clickOn(password->passwordInput()->field());
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
        ASSERT_TRUE(test::waitUntil([&] { return primary() == real; }, 10s));
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        ASSERT_TRUE(test::waitUntil([&] { return scopeOf(*m_window)->home() != nullptr; }, 30s));
        EXPECT_TRUE(test::waitUntil([&] { return primary() != real; }, 10s)) << "after the sign-in";

        // Text selected in the client reaches PRIMARY; the lock takes it away.
        OrvoTextField* typed = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                for (OrvoTextField* f : scopeOf(*m_window)->home()->findChildren<OrvoTextField*>()) {
                    if (f->isVisible() && !f->isObscured() && !f->isReadOnly()) {
                        typed = f;
                        return true;
                    }
                }
                return false;
            },
            20s));
        clickOn(typed);
        xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                 QStringLiteral("ward round")});
        ASSERT_TRUE(
            test::waitUntil([&] { return typed->toPlainText() == QStringLiteral("ward round"); }, 10s));
        xdotool({QStringLiteral("key"), QStringLiteral("ctrl+a")});
        ASSERT_TRUE(test::waitUntil([&] { return primary() == QByteArray("ward round"); }, 10s));
        scopeOf(*m_window)->security()->inAppLockout.forceLock();
        ASSERT_TRUE(test::waitUntil([&] { return lockShown(); }, 10s));
        EXPECT_TRUE(test::waitUntil([&] { return primary().isEmpty(); }, 10s)) << primary().toStdString();
        test::await(scopeOf(*m_window)->close());
        m_window.reset();
        return;
    }
    const QString script = QStringLiteral(ORVO_WINDOW_MANAGER_SCRIPT);
    QProcess inner;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVO_X11_INNER"), QStringLiteral("1"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    inner.setProcessEnvironment(env);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start(
        QStringLiteral("sh"),
        {script, QCoreApplication::applicationFilePath(),
         QStringLiteral(
             "--gtest_filter=LocalSecurityEndToEnd.ASelectedPasswordReachesNeitherSelectionUnderX11")});
    ASSERT_TRUE(inner.waitForStarted());
    const bool finished = inner.waitForFinished(120000);
    if (!finished) {
        inner.kill();
        inner.waitForFinished();
    }
    const QByteArray output = inner.readAll();
    ASSERT_TRUE(finished) << output.toStdString();
    if (output.contains("[  SKIPPED ]")) {
        GTEST_SKIP() << "no X server here: " << output.toStdString();
    }
    EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

} // namespace
} // namespace orvo
