// The first sign-in on a device asks for notifications before anything else; the
// inactivity lock waits while that question is open.
#include "features/settings/settings_app_fixture.h"

#include "auth/in_app_lockout_cubit.h"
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

} // namespace
} // namespace orvo
