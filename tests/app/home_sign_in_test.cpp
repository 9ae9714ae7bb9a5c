// The running client (real start-up, composition root and window against the stand-in):
// what the home's drawer offers follows the organisation's policy at every sign-in of a run,
// for the same user again and for another one, and when the policy changes while signed in;
// a sign-out the user did not ask for says why over the sign-in screen, one of their own does not.
#include "api/apis/auth_api.h"
#include "app/window_input.h"
#include "auth/lock_bloc.h"
#include "features/security/accounts_roller.h"
#include "features/security/in_app_lockout_dialog.h"
#include "features/security/lock_password_screen.h"
#include "features/security/sign_in_password_screen.h"
#include "features/security/sign_in_username_screen.h"
#include "features/shell/app_notifications_manager.h"
#include "features/shell/home.h"
#include "features/shell/lazy_indexed_stack.h"
#include "support/app_window_fixture.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/app_menu_provider.h"
#include "ui/sheets/action_sheet.h"
#include "ui/status/app_bar_status.h"
#include "ui/widgets/avatar.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include <gtest/gtest.h>

namespace orvo {
namespace home_sign_in_test {

using namespace std::chrono_literals;

class HomeSignInTest : public test::AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        test::trustService(m_service.caCertificatePath(), m_service.fingerprint(), m_service.port());
    }

    // Types the identifier and the password into the sign-in screens, as a person does.
    void signInThroughScreens(const test::EngineAccount& account) {
        SignInUsernameScreen* first = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                first = nullptr;
                for (SignInUsernameScreen* screen : m_window->findChildren<SignInUsernameScreen*>()) {
                    if (screen->isVisible()) {
                        first = screen;
                    }
                }
                return first != nullptr;
            },
            20s));
        type(first->identifierInput()->field(), account.identifier);
        typePassword(account);
    }
    // Types the password once the password screen is ready, and waits for the home.
    void typePassword(const test::EngineAccount& account) {
        SignInPasswordScreen* second = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const Route* top = m_window->navigator().top();
                second = top != nullptr ? qobject_cast<SignInPasswordScreen*>(top->content()) : nullptr;
                return second != nullptr && second->isReady();
            },
            30s));
        type(second->passwordInput()->field(), account.password);
        ASSERT_TRUE(test::waitUntil([&] { return scopeOf(*m_window)->home() != nullptr; }, 30s));
    }
    // Empties the account's first and last name on the server (its display name stays unset), before
    // the client starts.
    void clearNames(const test::EngineAccount& account) {
        auto anonymous = Networking::fromBaseUrl(m_service.baseUrl(), std::nullopt, DeviceInfo{});
        const SignInResponse signedIn =
            test::await(AuthAPI::signIn(std::nullopt, std::nullopt, QString(), account.identifier,
                                        std::nullopt, account.password, QString(), anonymous));
        Networking::setInstance(Networking::fromBaseUrl(m_service.baseUrl(), signedIn.accessToken,
                                                        DeviceInfo{}, signedIn.refreshToken));
        test::await(AuthAPI::updateProfile(std::nullopt, QString(), QString(), std::nullopt, std::nullopt,
                                           account.id, std::nullopt));
        Networking::destroy();
    }

    static void type(QWidget* field, const QString& text) {
        test::clickAt(field);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    // Opens the drawer from the rail's more button, unless it is open, and answers whether
    // the entry is offered.
    bool drawerOffers(const QString& entry) {
        Home* home = scopeOf(*m_window)->home();
        if (!home->drawer()->isVisible()) {
            test::clickAt(home->rail()->button(AppMenuPrimary::more));
        }
        if (!test::waitUntil([&] { return home->drawer()->isVisible(); }, 5s)) {
            const Route* top = m_window->navigator().top();
            ADD_FAILURE() << "the drawer did not open under "
                          << (top != nullptr ? top->nameOrEmpty().toStdString() : std::string());
            return false;
        }
        QWidget* button = home->drawer()->findChild<QWidget*>(entry);
        return button != nullptr && button->isVisible();
    }

    // The title and message of the alert on top, empty when none is.
    std::pair<QString, QString> shownAlert() const {
        const Route* top = m_window->navigator().top();
        if (top == nullptr || top->nameOrEmpty() != QStringLiteral("AlertModal") ||
            !top->settings.arguments) {
            return {};
        }
        const Json& arguments = *top->settings.arguments;
        const auto text = [&](const char* key) {
            return arguments.contains(key) && arguments[key].is_string()
                       ? QString::fromStdString(arguments[key].get<std::string>())
                       : QString();
        };
        return {text("title"), text("message")};
    }

    test::LocalService m_service;
};

TEST_F(HomeSignInTest, TextNonMembersFollowsThePolicyAtEverySignInOfTheRun) {
    m_service.configure(Json{{"security_settings", {{"personal_contacts", true}}}});
    startWindow([this] { return AppScope::clientHolders(m_service.host()); }, QSize(1200, 800));
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(*m_window) && scopeOf(*m_window)->authBloc(); }, 20s));
    AuthBloc* bloc = scopeOf(*m_window)->authBloc();
    const auto signOut = [&] {
        test::drainEvents();
        bloc->add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
        ASSERT_TRUE(
            test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
    };
    const QString entry = QStringLiteral("textNonOrvoUsers");
    const std::vector<test::EngineAccount> accounts{test::alice(), test::alice(), test::bob()};
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        SCOPED_TRACE(i + 1);
        signInThroughScreens(accounts[i]);
        EXPECT_TRUE(test::waitUntil([&] { return drawerOffers(entry); }, 10s));
        signOut();
        // The user's own sign-out explains nothing.
        test::drainEvents();
        EXPECT_EQ(shownAlert().first, QString());
    }
    // Turned off by the organisation while signed in: the entry goes once the policy is read again.
    signInThroughScreens(test::alice());
    ASSERT_TRUE(test::waitUntil([&] { return drawerOffers(entry); }, 10s));
    m_service.configure(Json{{"security_settings", {{"personal_contacts", false}}}});
    runDetached(scopeOf(*m_window)->security()->securitySettings.load(test::alice().id),
                QStringLiteral("Reloading the security settings failed"));
    EXPECT_TRUE(test::waitUntil([&] { return !drawerOffers(entry); }, 10s));
}

// The main window minimises by the policy the server gives at this sign-in, not by the
// copy kept from the last one, also when the server is slow to give it: the kept
// account's tile loads that copy before the password is asked for.
TEST_F(HomeSignInTest, MinimisingAfterSignInFollowsTheServersPolicyOverTheKeptCopy) {
    startWindow([this] { return AppScope::clientHolders(m_service.host()); }, QSize(1200, 800));
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(*m_window) && scopeOf(*m_window)->authBloc(); }, 20s));
    AuthBloc* bloc = scopeOf(*m_window)->authBloc();
    const auto minimised = [&] { return (m_window->windowState() & Qt::WindowMinimized) != 0; };
    const auto keptTile = [&]() -> WelcomeAccountButton* {
        for (WelcomeAccountButton* tile : m_window->findChildren<WelcomeAccountButton*>()) {
            if (tile->isVisible() && !tile->isDestructive()) {
                return tile;
            }
        }
        return nullptr;
    };
    m_service.configure(Json{{"security_settings", {{"desktop_minimize_after_login", false}}}});
    signInThroughScreens(test::alice());
    // Each sign-in keeps the server's answer as the next one's stored copy.
    for (const bool minimise : {true, false}) {
        SCOPED_TRACE(minimise);
        bloc->add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
        ASSERT_TRUE(
            test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
        m_window->showNormal();
        m_service.configure(Json{{"security_settings", {{"desktop_minimize_after_login", minimise}}},
                                 {"delay_ms", {{"/security_settings", 800}}}});
        WelcomeAccountButton* tile = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (tile = keptTile()) != nullptr; }, 20s));
        test::clickAt(tile);
        ASSERT_NO_FATAL_FAILURE(typePassword(test::alice()));
        test::drainEvents();
        EXPECT_EQ(minimised(), minimise);
    }
}

TEST_F(HomeSignInTest, ASignOutForAReasonShowsItsAlertOverTheSignInScreen) {
    startWindow([this] { return AppScope::clientHolders(m_service.host()); }, QSize(1200, 800));
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(*m_window) && scopeOf(*m_window)->authBloc(); }, 20s));
    AuthBloc* bloc = scopeOf(*m_window)->authBloc();
    // The page under the alert: the root's sign-in by user name, or a pushed sign-in page.
    struct Case {
        LogoutReason reason;
        QString title;
        QString message;
        QString page;
    };
    const QString root;
    const std::vector<Case> cases{
        {LogoutReason::deviceLock, QStringLiteral("message.device_locked_by_admin"), QString(), root},
        {LogoutReason::passwordChange, QStringLiteral("message.password_changed.title"),
         QStringLiteral("message.password_changed.message"), QStringLiteral("SignInPassword")},
        {LogoutReason::emailChange, QStringLiteral("message.email_changed.title"),
         QStringLiteral("message.email_changed.message"), QStringLiteral("SignInUsername")},
        {LogoutReason::localWipeData, QStringLiteral("message.data_deleted.title"),
         QStringLiteral("message.data_deleted.message"), root},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toName(c.reason).toStdString());
        signInThroughScreens(test::alice());
        bloc->add(AuthEventSignOut{c.reason, bloc->state().sessionUser, std::nullopt});
        EXPECT_TRUE(test::waitUntil([&] { return shownAlert().first == c.title; }, 20s))
            << shownAlert().first.toStdString();
        EXPECT_EQ(shownAlert().second, c.message);
        // Under the alert: the page the reason leads to.
        const auto& routes = m_window->navigator().routes();
        ASSERT_GE(routes.size(), 2U);
        const QString under = routes.size() > 2 ? routes[routes.size() - 2]->nameOrEmpty() : root;
        EXPECT_EQ(under, c.page);
        // The alert's OK, where it is drawn.
        QWidget* alert = m_window->navigator().top()->content();
        QAbstractButton* ok = nullptr;
        for (QAbstractButton* button : alert->findChildren<QAbstractButton*>()) {
            if (button->isVisible()) {
                ok = button;
            }
        }
        ASSERT_NE(ok, nullptr);
        test::clickAt(ok);
        ASSERT_TRUE(test::waitUntil([&] { return shownAlert().first.isEmpty(); }, 5s));
        // Back to the root's sign-in by user name for the next case.
        m_window->navigator().popUntilIsFirst();
    }
}

// A user whose profile has neither a first nor a last name is shown on the rail's avatar by
// their id (its first two digits), as their name would be assembled elsewhere, not as "UN".
TEST_F(HomeSignInTest, ARailAvatarOfAUserWithoutNamesShowsTheirId) {
    clearNames(test::alice());
    startWindow([this] { return AppScope::clientHolders(m_service.host()); }, QSize(1200, 800));
    signInThroughScreens(test::alice());
    Home* home = scopeOf(*m_window)->home();
    ASSERT_NE(home, nullptr);
    auto* avatar = qobject_cast<AppUserAvatarWithCatchUpState*>(home->rail()->avatar());
    ASSERT_NE(avatar, nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return avatar->avatar()->initials() == QStringLiteral("10"); }, 10s))
        << avatar->avatar()->initials().toStdString();
}

// The error report's account sheet, opened from the sign-in screen's version line, names an
// account without first or last name by its id rather than with an empty row.
TEST_F(HomeSignInTest, TheReportSheetNamesAnAccountWithoutNamesByItsId) {
    clearNames(test::alice());
    startWindow([this] { return AppScope::clientHolders(m_service.host()); }, QSize(1200, 800));
    signInThroughScreens(test::alice());
    AuthBloc* bloc = scopeOf(*m_window)->authBloc();
    bloc->add(AuthEventSignOut{LogoutReason::userAction, bloc->state().sessionUser, std::nullopt});
    QWidget* version = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            version = nullptr;
            for (QWidget* candidate : m_window->findChildren<QWidget*>(QStringLiteral("version"))) {
                if (candidate->isVisible()) {
                    version = candidate;
                }
            }
            return version != nullptr && scopeOf(*m_window)->home() == nullptr;
        },
        20s));
    for (int tap = 0; tap < 5; ++tap) {
        test::clickAt(version);
    }
    // The version dialog's "send report", where it is drawn.
    QAbstractButton* send = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const Route* top = m_window->navigator().top();
            send = nullptr;
            if (top != nullptr && top->content() != nullptr) {
                for (QAbstractButton* button : top->content()->findChildren<QAbstractButton*>()) {
                    if (button->isVisible() &&
                        button->text() == uiText(QStringLiteral("cta.support_settings_report_error"))) {
                        send = button;
                    }
                }
            }
            return send != nullptr;
        },
        10s));
    test::clickAt(send);
    ActionSheet* sheet = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const Route* top = m_window->navigator().top();
            sheet = top != nullptr ? qobject_cast<ActionSheet*>(top->content()) : nullptr;
            return sheet != nullptr && !sheet->rows().isEmpty();
        },
        10s));
    QStringList labels;
    for (QPushButton* row : sheet->rows()) {
        labels << row->text();
    }
    EXPECT_EQ(labels, QStringList{QStringLiteral("1001")});
}

// In the signed-in client the rail's presses go through the window's selected-tab provider
// (logged as the tab's full name), and the update's close, once its installer started, ends
// the client without the quit question.
TEST_F(HomeSignInTest, TheRailSelectsThroughTheProviderAndTheUpdatesCloseEndsTheClient) {
    startWindow([this] { return AppScope::clientHolders(m_service.host()); }, QSize(1200, 800));
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(*m_window) && scopeOf(*m_window)->authBloc(); }, 20s));
    signInThroughScreens(test::alice());
    Home* home = scopeOf(*m_window)->home();
    ASSERT_NE(home, nullptr);
    recordLog();
    test::clickAt(home->rail()->button(AppMenuPrimary::files));
    EXPECT_TRUE(
        test::waitUntil([&] { return m_window->menu().selectedMenuItem() == AppMenuPrimary::files; }));
    EXPECT_EQ(m_log.filter(QStringLiteral("Set viewable tab item: AppMenuPrimary.files")).size(), 1)
        << m_log.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(home->tabs()->currentWidget()->objectName(), QStringLiteral("files"));
    test::clickAt(home->rail()->button(AppMenuPrimary::chat));
    EXPECT_TRUE(test::waitUntil([&] { return m_window->menu().selectedMenuItem() == AppMenuPrimary::chat; }));

    closeForUpdate(m_window->navigator())();
    EXPECT_TRUE(test::waitUntil([&] { return !m_window->isVisible(); }, 20s))
        << "the window stayed under " << m_window->navigator().top()->nameOrEmpty().toStdString();
    for (const RoutePtr& route : m_window->navigator().routes()) {
        EXPECT_EQ(qobject_cast<AlertDialog*>(route->content()), nullptr) << "no quit question";
    }
}

// A selected notification waits while the locks keep the main window away, here behind the
// sign-in screen of a failed lock decision; the user's sign-out ends that wait, so no later
// unlock opens the signed-out user's conversation.
TEST_F(HomeSignInTest, ASignOutEndsASelectedNotificationsWait) {
    startWindow([this] { return AppScope::clientHolders(m_service.host()); }, QSize(1200, 800));
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(*m_window) && scopeOf(*m_window)->authBloc(); }, 20s));
    AuthBloc* bloc = scopeOf(*m_window)->authBloc();
    signInThroughScreens(test::alice());
    AppScope* scope = scopeOf(*m_window);
    scope->security()->lock.add(lock::FailureLockEvent{});
    ASSERT_TRUE(test::waitUntil(
        [&] { return scope->appHome()->currentScreen() == TopLevelScreen::signInUsername; }, 10s));
    NotificationSelection* selection = scope->notificationSelection();
    ASSERT_NE(selection, nullptr);
    // The desktop's notification service reports the selection to the registered handler.
    ASSERT_TRUE(AppNotificationsManager::selectedCallback());
    AppNotificationsManager::selectedCallback()(QStringLiteral(
        R"({"notification_id":185877491,"payload":{"call_id":"m-1","xheaders":{"X-conversation-uuid":"c-1"}}})"));
    ASSERT_TRUE(test::waitUntil([&] { return selection->isWaiting(); }, 10s));

    bloc->add(AuthEventSignOut{LogoutReason::remoteLogOut, bloc->state().sessionUser, std::nullopt});
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
    EXPECT_TRUE(test::waitUntil([&] { return !selection->isWaiting(); }, 10s));
    EXPECT_EQ(scope->appHome()->currentScreen(), TopLevelScreen::signInUsername);
}

// The desktop's notification choices reach the selection from the moment the home view is
// made, before any sign-in, and the notifications manager is initialised once for the run, not
// at every main window a sign-in or an unlock shows.
TEST_F(HomeSignInTest, TheNotificationsManagerIsInitialisedOnceWhenTheHomeViewIsMade) {
    recordLog();
    startWindow([this] { return AppScope::clientHolders(m_service.host()); }, QSize(1200, 800));
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(*m_window) && scopeOf(*m_window)->authBloc(); }, 20s));
    AuthBloc* bloc = scopeOf(*m_window)->authBloc();
    const auto initialisations = [this] {
        return std::count_if(m_log.begin(), m_log.end(), [](const QString& record) {
            return record.trimmed().endsWith(
                QStringLiteral("PushNotificationsManager Local Notifications Initialize"));
        });
    };
    ASSERT_TRUE(test::waitUntil(
        [&] { return scopeOf(*m_window)->appHome()->currentScreen() == TopLevelScreen::signInUsername; },
        20s));
    EXPECT_TRUE(AppNotificationsManager::selectedCallback()) << "registered before any sign-in";
    EXPECT_EQ(initialisations(), 1);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i + 1);
        signInThroughScreens(test::alice());
        test::drainEvents();
        bloc->add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
        ASSERT_TRUE(
            test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
        EXPECT_TRUE(AppNotificationsManager::selectedCallback());
    }
    EXPECT_EQ(initialisations(), 1);
}

// A notification chosen while the inactivity lock covers the main window waits; the user's unlock,
// typed into the lock's password page, opens the message's conversation.
TEST_F(HomeSignInTest, ASelectionUnderTheInactivityLockOpensItsConversationOnceUnlocked) {
    startWindow([this] { return AppScope::clientHolders(m_service.host()); }, QSize(1200, 800));
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(*m_window) && scopeOf(*m_window)->authBloc(); }, 20s));
    signInThroughScreens(test::alice());
    AppScope* scope = scopeOf(*m_window);
    const ConversationEntity stored = storeListedConversation(QStringLiteral("c-e2e-selected"), 1002);
    const auto opened = [&] {
        auto* provider = m_window->findChild<ConversationProvider*>();
        return provider != nullptr && provider->room().state().conversation.uuid == stored.uuid &&
               provider->screen()->isVisible();
    };
    scope->security()->inAppLockout.forceLock();
    InAppLockoutDialog* card = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        card = topContent<InAppLockoutDialog>();
        return card != nullptr && card->unlockButton()->isVisible();
    }));
    NotificationSelection* selection = scope->notificationSelection();
    ASSERT_TRUE(AppNotificationsManager::selectedCallback());
    AppNotificationsManager::selectedCallback()(QStringLiteral(
        R"({"notification_id":185877491,"payload":{"call_id":"c-e2e-selected-first","xheaders":{"X-conversation-uuid":"c-e2e-selected"}}})"));
    ASSERT_TRUE(test::waitUntil([&] { return selection->isWaiting(); }, 10s));
    EXPECT_FALSE(opened()) << "opened behind the lock";

    test::clickAt(card->unlockButton());
    LockPassword* password = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        password = topContent<LockPassword>();
        return password != nullptr && password->passwordInput()->isVisible();
    }));
    type(password->passwordInput()->field(), test::alice().password);
    EXPECT_TRUE(test::waitUntil(opened, 20s));
    EXPECT_FALSE(selection->isWaiting());
}

} // namespace home_sign_in_test
} // namespace orvo
