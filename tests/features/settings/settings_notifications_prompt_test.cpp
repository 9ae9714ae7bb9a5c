// The notification permission prompt asked for from the desktop-notifications page belongs
// to that page: closed while the permission was being read, it shows no prompt.
#include "app/window_input.h"
#include "features/settings/settings_general.h"
#include "features/shell/app_notifications_manager.h"
#include "features/shell/push_notifications_request_modal.h"
#include "features/startup/user_settings_cubit.h"
#include "support/test_support.h"
#include "ui/navigation/navigator.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/buttons.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Holds back the answer of the permission read, so a test can choose whether the page is closed or
// still open when it arrives.
class NotificationsPagePromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppNotificationsManager::resetForTesting();
        PushNotificationsPermission::resetForTesting();
        // Denied so far: a request is possible. A held read answers once released.
        AppNotificationsManager::setPermissionStatusReaderForTesting(
            [this]() -> QCoro::Task<NotificationPermissionStatus> {
                // A held read is counted once and then polls every 5 ms. co_await gives control
                // back to the event loop, so the test can close the page meanwhile.
                if (held) {
                    ++heldReads;
                    while (held) {
                        co_await QCoro::sleepFor(5ms);
                    }
                }
                co_return NotificationPermissionStatus::denied;
            });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.window));
        window.window.activateWindow();
    }
    void TearDown() override {
        AppNotificationsManager::resetForTesting();
        PushNotificationsPermission::resetForTesting();
    }

    bool promptOnTop() const {
        const Route* top = window.navigator->top();
        return top != nullptr &&
               top->nameOrEmpty() == QString::fromLatin1(PushNotificationsRequestModal::kRouteName);
    }
    // Opens the page and presses its request button while the permission read is held.
    QPointer<SettingsDesktopNotifications> openAndAsk() {
        // The QPointer turns null when the page is destroyed, which is how the first test sees
        // that the page has really gone.
        auto* page = new SettingsDesktopNotifications(settings, NotificationPermissions::desktop());
        window.navigator->push(RouteSettings{QStringLiteral("SettingsDesktopNotifications"), std::nullopt},
                               page);
        PrimaryButton* request = nullptr;
        EXPECT_TRUE(test::waitUntil([&] {
            request = page->permissionRow()->findChild<PrimaryButton*>();
            // Waits until the button itself is the widget at its place, so the click cannot land
            // on something above it.
            return request != nullptr && test::widgetUnder(request) == request;
        }));
        if (request == nullptr) {
            return page;
        }
        // Set only after the page is built, so reads made while it opened were answered and the
        // one from the press is held.
        held = true;
        test::clickAt(request);
        // The read must be waiting before the caller goes on; otherwise the page could be closed
        // before it had asked.
        EXPECT_TRUE(test::waitUntil([&] { return heldReads > 0; }));
        return page;
    }

    test::NavigatorWindow window{QSize(900, 700)};
    UserSettingsCubit settings;
    bool held = false;
    int heldReads = 0;
};

TEST_F(NotificationsPagePromptTest, APageClosedWhileAskingShowsNoPrompt) {
    QPointer<SettingsDesktopNotifications> page = openAndAsk();
    ASSERT_TRUE(page);
    // The user leaves the page before the answer comes.
    window.navigator->removeRoute(window.navigator->topRoute());
    ASSERT_TRUE(test::waitUntil([&] {
        // Deferred deletions are sent explicitly, since the page must be destroyed before the read
        // is released.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return page.isNull();
    }));
    // Capturing starts before the release so the log line cannot be missed. That line shows the
    // answer was processed, so a missing prompt is not merely a late one.
    test::LogCapture log;
    held = false;
    ASSERT_TRUE(
        test::waitUntil([&] { return log.contains(QStringLiteral("permission request available")); }));
    test::drainEvents();
    EXPECT_FALSE(promptOnTop());
}

// The counterpart with the page left open: the same release must bring up the prompt, which is
// then removed.
TEST_F(NotificationsPagePromptTest, APageStillOpenShowsThePrompt) {
    QPointer<SettingsDesktopNotifications> page = openAndAsk();
    ASSERT_TRUE(page);
    held = false;
    ASSERT_TRUE(test::waitUntil([&] { return promptOnTop(); }));
    window.navigator->removeRoute(window.navigator->topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return !promptOnTop(); }));
}

} // namespace
} // namespace orvo
