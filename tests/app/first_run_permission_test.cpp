// The first sign-in on a device asks for notifications before anything else; the
// inactivity lock waits while that question is open.
#include "features/settings/settings_app_fixture.h"

#include "app/security_holders.h"
#include "auth/in_app_lockout_cubit.h"
#include "auth/local_security_bloc.h"
#include "features/shell/app_notifications_manager.h"
#include "features/shell/push_notifications_request_modal.h"

#include <QAbstractButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class FirstRunPermissionTest : public test::SettingsAppTest {
protected:
    void SetUp() override {
        test::SettingsAppTest::SetUp();
        AppNotificationsManager::resetForTesting();
        PushNotificationsPermission::resetForTesting();
        // A host that has not answered yet: the question is available.
        AppNotificationsManager::setPermissionStatusReaderForTesting(
            []() -> Task<NotificationPermissionStatus> { co_return NotificationPermissionStatus::denied; });
    }
    void TearDown() override {
        test::SettingsAppTest::TearDown();
        AppNotificationsManager::resetForTesting();
        PushNotificationsPermission::resetForTesting();
    }
    PushNotificationsRequestModal* prompt() const {
        const Route* top = topRoute();
        return top != nullptr &&
                       top->nameOrEmpty() == QString::fromLatin1(PushNotificationsRequestModal::kRouteName)
                   ? qobject_cast<PushNotificationsRequestModal*>(top->content())
                   : nullptr;
    }
};

TEST_F(FirstRunPermissionTest, TheInactivityLockStopsWhileTheFirstSignInAsksForNotifications) {
    recordLog();
    startWindow([this] { return AppScope::clientHolders(m_service.host()); }, QSize(1200, 800));
    ASSERT_TRUE(signIn(test::alice()));
    ASSERT_TRUE(test::waitUntil([&] { return prompt() != nullptr; }, 20s))
        << m_log.filter(QRegularExpression(QStringLiteral("ermission|icker|navigator")))
               .join(QLatin1Char('\n'))
               .toStdString();
    InAppLockoutCubit& lockout = scopeOf(*m_window)->security()->inAppLockout;
    EXPECT_EQ(lockout.state().status, InAppLockoutStatus::unlockedStopped);
    QAbstractButton* decline = prompt()->declineButton();
    ASSERT_TRUE(test::waitUntil([&] { return decline->isVisible(); }));
    test::drainEvents();
    test::clickAt(decline);
    ASSERT_TRUE(test::waitUntil([&] { return prompt() == nullptr; }));
    EXPECT_TRUE(test::waitUntil([&] { return lockout.state().status == InAppLockoutStatus::running; }))
        << int(lockout.state().status);
}

// A sign-out while the question is open ends it without turning the lock back on: nobody is
// signed in to lock.
TEST_F(FirstRunPermissionTest, ASignOutWhileTheQuestionIsOpenLeavesTheLockOff) {
    recordLog();
    startWindow([this] { return AppScope::clientHolders(m_service.host()); }, QSize(1200, 800));
    ASSERT_TRUE(signIn(test::alice()));
    ASSERT_TRUE(test::waitUntil([&] { return prompt() != nullptr; }, 20s));
    AuthBloc* bloc = scopeOf(*m_window)->authBloc();
    InAppLockoutCubit& lockout = scopeOf(*m_window)->security()->inAppLockout;
    ASSERT_EQ(lockout.state().status, InAppLockoutStatus::unlockedStopped);
    bloc->add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }));
    ASSERT_TRUE(test::waitUntil([&] { return prompt() == nullptr; }));
    test::drainEvents();
    EXPECT_NE(lockout.state().status, InAppLockoutStatus::running)
        << "the lock runs with nobody signed in: "
        << m_log.filter(QRegularExpression(QStringLiteral("ctivate|ticker|sign-out|ermission")))
               .join(QLatin1Char('\n'))
               .toStdString();
}

// The question follows the user's security record, not whether the account was stored
// before: a returning user still at the first run is asked again, one past it is not, and
// a policy that enforces PINs asks a user without one.
TEST_F(FirstRunPermissionTest, TheQuestionFollowsTheFirstRunRecordAndTheEnforcedPinPolicy) {
    recordLog();
    startWindow([this] { return AppScope::clientHolders(m_service.host()); }, QSize(1200, 800));
    AuthBloc* bloc = nullptr;
    SecurityHolders* security = nullptr;
    const auto asked = [&] {
        for (const RoutePtr& route : m_window->navigator().routes()) {
            if (route->nameOrEmpty() == QString::fromLatin1(PushNotificationsRequestModal::kRouteName)) {
                return true;
            }
        }
        return false;
    };
    const auto checks = [&] {
        return m_log.filter(QStringLiteral("check permission: postponeRequest")).size();
    };
    // Signs out and in again as after a restart: the question's own postponement is gone.
    const auto signInAgain = [&] {
        bloc->add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
        EXPECT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }));
        PushNotificationsPermission::resetForTesting();
        return signIn(test::alice());
    };
    const auto decline = [&] {
        ASSERT_TRUE(test::waitUntil([&] { return prompt() != nullptr; }, 20s));
        QAbstractButton* button = prompt()->declineButton();
        ASSERT_TRUE(test::waitUntil([&] { return button->isVisible(); }));
        test::drainEvents();
        test::clickAt(button);
        ASSERT_TRUE(test::waitUntil([&] { return !asked(); }));
    };

    ASSERT_TRUE(signIn(test::alice()));
    bloc = scopeOf(*m_window)->authBloc();
    security = scopeOf(*m_window)->security();
    ASSERT_TRUE(bloc && security);
    decline();
    ASSERT_TRUE(security->localSecurity.state().isFirstRun);
    ASSERT_TRUE(signInAgain());
    EXPECT_TRUE(test::waitUntil(asked, 20s)) << "a stored account still at the first run";
    decline();

    // Past the first run and without an enforcing policy: no question.
    security->localSecurity.add(SaveFirstRun{test::alice().id});
    ASSERT_TRUE(test::waitUntil([&] { return !security->localSecurity.state().isFirstRun; }));
    const auto before = checks();
    ASSERT_TRUE(signInAgain());
    ASSERT_TRUE(test::waitUntil(
        [&] { return security->inAppLockout.state().status == InAppLockoutStatus::running; }));
    test::drainEvents();
    EXPECT_EQ(checks(), before);
    EXPECT_FALSE(asked());

    // A policy that enforces PINs, for a user without one.
    m_service.configure(Json{{"security_settings", {{"mobile_enforce_pin", true}}}});
    ASSERT_TRUE(signInAgain());
    ASSERT_TRUE(test::waitUntil(
        [&] { return security->securitySettings.state().securitySettings.mobileEnforcePin; }));
    EXPECT_TRUE(test::waitUntil([&] { return checks() > before; }, 20s))
        << "the enforced PIN without a PIN asks";
}

} // namespace
} // namespace orvo
