/*
 * Runs the permission check for push notifications in a real navigator window, with the system's
 * answer replaced by values of the fixture, and presses the prompt's buttons as a user would. A
 * check is started without awaiting it; the test waits for the prompt, answers it, and then waits
 * for the check to be done. The postponement and the status reader are static state shared by the
 * whole process, so the fixture resets them before and after each test. Further tests measure the
 * picture and the fonts and save screenshots in both brightness values.
 */
#include "features/shell/push_notifications_request_modal.h"

#include "app/window_input.h"
#include "features/shell/app_notifications_manager.h"
#include "features/shell/in_app_notification_cubit.h"
#include "foundation/i18n/translations.h"
#include "support/test_support.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"

#include <QAbstractButton>
#include <QDir>
#include <QFontInfo>
#include <QLabel>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class PromptTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppNotificationsManager::resetForTesting();
        PushNotificationsPermission::resetForTesting();
        // The reader looks at the fixture's fields each time it is called, so a test can change
        // the status between two checks.
        AppNotificationsManager::setPermissionStatusReaderForTesting(
            [this]() -> QCoro::Task<NotificationPermissionStatus> {
                ++statusReads;
                if (statusFails) {
                    // Thrown inside a coroutine, the exception is kept in the task and surfaces
                    // where the task is awaited, like a failed asynchronous query.
                    throw std::runtime_error("no status");
                }
                co_return status;
            });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.window));
    }
    void TearDown() override {
        AppNotificationsManager::resetForTesting();
        PushNotificationsPermission::resetForTesting();
        // The screenshot test ends in dark, and the theme is shared with the tests that follow.
        AppTheme::instance().setBrightness(Brightness::light);
    }

    // The prompt on top of the route stack (a closed one may wait for its deletion).
    PushNotificationsRequestModal* prompt() const {
        // Gives null when the stack is empty or another route is on top, so it serves both to wait
        // for the prompt and to see it gone.
        const Route* top = window.navigator->top();
        return top != nullptr &&
                       top->nameOrEmpty() == QString::fromLatin1(PushNotificationsRequestModal::kRouteName)
                   ? qobject_cast<PushNotificationsRequestModal*>(top->content())
                   : nullptr;
    }
    // Starts a check from the window's page; the prompt, when one comes, is on top then.
    std::shared_ptr<test::Started<bool>> check(bool force) {
        // The first hook is left empty; the second counts how often the check asks for the system
        // settings.
        return test::startVoid(PushNotificationsPermission::checkPermissions(
            force, window.pages->currentWidget(),
            PushNotificationsPermission::Hooks{{}, [this] { ++settingsOpened; }}));
    }
    // The button belongs to the prompt and must not be used after the press, which closes it. A
    // failed ASSERT leaves this helper but not the calling test.
    void answer(QAbstractButton* button) {
        // Pressed once the overlay is laid out and the button is what a press there reaches.
        ASSERT_TRUE(test::waitUntil([&] { return test::widgetUnder(button) == button; }));
        test::clickAt(button);
        ASSERT_TRUE(test::waitUntil([&] { return prompt() == nullptr; }));
    }

    test::NavigatorWindow window{QSize(1000, 700)};
    NotificationPermissionStatus status = NotificationPermissionStatus::denied;
    bool statusFails = false;
    int statusReads = 0;
    int settingsOpened = 0;
};

TEST_F(PromptTest, DecliningKeepsItOffTheMainWindowButAForcedCheckStillShowsIt) {
    auto first = check(false);
    ASSERT_TRUE(test::waitUntil([&] { return prompt() != nullptr; }));
    EXPECT_FALSE(InAppNotificationsBlockerCubit::instance().enabledNotifications())
        << "it blocks announcements";
    answer(prompt()->declineButton());
    ASSERT_TRUE(test::waitUntil([&] { return first->done; }));
    EXPECT_TRUE(PushNotificationsPermission::postponeRequest());
    EXPECT_TRUE(InAppNotificationsBlockerCubit::instance().enabledNotifications());
    auto again = check(false);
    // The check has to be done first; a null prompt seen earlier could mean that it had not come
    // yet.
    ASSERT_TRUE(test::waitUntil([&] { return again->done; }));
    EXPECT_EQ(prompt(), nullptr) << "postponed for the run";
    auto forced = check(true);
    ASSERT_TRUE(test::waitUntil([&] { return prompt() != nullptr; }));
    answer(prompt()->enableButton());
    ASSERT_TRUE(test::waitUntil([&] { return forced->done; }));
    // The status is denied here, and enabling does not take the way through the settings hook.
    EXPECT_EQ(settingsOpened, 0);
}

TEST_F(PromptTest, ClosingWithoutAButtonDeclines) {
    auto started = check(false);
    ASSERT_TRUE(test::waitUntil([&] { return prompt() != nullptr; }));
    // Takes the route away with neither button pressed, and the request still ends up postponed,
    // as after a decline.
    window.navigator->removeRoute(window.navigator->topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return started->done; }));
    EXPECT_TRUE(PushNotificationsPermission::postponeRequest());
}

TEST_F(PromptTest, GrantedOrUnreadableStatusShowsNothingAndTheForcedCheckOpensTheSettings) {
    // The second round lets the reader throw, and an unreadable status must act like a granted
    // one.
    for (bool fails : {false, true}) {
        status = NotificationPermissionStatus::granted;
        statusFails = fails;
        auto plain = check(false);
        ASSERT_TRUE(test::waitUntil([&] { return plain->done; }));
        EXPECT_EQ(prompt(), nullptr);
        auto forced = check(true);
        ASSERT_TRUE(test::waitUntil([&] { return forced->done; }));
        EXPECT_EQ(prompt(), nullptr);
    }
    // Two rounds with one forced check each make 2, so the unforced checks added nothing.
    EXPECT_EQ(settingsOpened, 2);
    status = NotificationPermissionStatus::permanentlyDenied;
    // The last round left the reader failing; it must answer again for the new status to be seen.
    statusFails = false;
    EXPECT_FALSE(test::await(AppNotificationsManager::isRequestAvailable()));
}

// The picture is 45 % of the column, which is 400 wide in a wide window and what a narrow
// window leaves.
TEST_F(PromptTest, ThePictureIsFortyFivePercentOfTheColumnInAWideAndANarrowWindow) {
    test::NavigatorWindow narrow{QSize(300, 640)};
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&narrow.window));
    for (test::NavigatorWindow* shown : {&window, &narrow}) {
        // Forced, because declining in the wide window postpones the request and an unforced check
        // would then show nothing in the narrow one.
        auto started = test::startVoid(
            PushNotificationsPermission::checkPermissions(true, shown->pages->currentWidget(), {}));
        PushNotificationsRequestModal* modal = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            const Route* top = shown->navigator->top();
            modal = top != nullptr ? qobject_cast<PushNotificationsRequestModal*>(top->content()) : nullptr;
            return modal != nullptr && modal->isVisible();
        }));
        const auto* column = modal->findChild<QWidget*>(QStringLiteral("push_notifications_column"));
        const auto* picture = modal->findChild<QLabel*>(QStringLiteral("push_notifications_picture"));
        ASSERT_TRUE(column != nullptr && picture != nullptr);
        // For the 300 wide window the limit is min(400, 300) = 300.
        EXPECT_LE(column->width(), std::min(400, shown->window.width()));
        EXPECT_TRUE(test::waitUntil([&] {
            // A column of 400 gives 180 and one of 300 gives 135, with one pixel allowed for
            // rounding. Both widths are read again on each poll, so a layout that is still
            // settling does not fail the test.
            return !picture->pixmap().isNull() &&
                   std::abs(picture->pixmap().width() - column->width() * 45 / 100) <= 1;
        })) << "picture "
            << picture->pixmap().width() << " in a column " << column->width();
        // Written out here because answer() watches the fixture's own window and would not see the
        // prompt of the narrow one.
        ASSERT_TRUE(test::waitUntil(
            [&] { return test::widgetUnder(modal->declineButton()) == modal->declineButton(); }));
        test::clickAt(modal->declineButton());
        ASSERT_TRUE(test::waitUntil([&] { return started->done; }));
    }
}

// The title's 20 and the message's 16 are the kit's logical pixels, as every text of the
// application, not the larger typographic points.
TEST_F(PromptTest, TheTitleAndTheMessageAreTwentyAndSixteenPixels) {
    auto started = check(true);
    ASSERT_TRUE(test::waitUntil([&] { return prompt() != nullptr; }));
    const auto* title = prompt()->findChild<QLabel*>(QStringLiteral("push_notifications_title"));
    const auto* message = prompt()->findChild<QLabel*>(QStringLiteral("push_notifications_message"));
    ASSERT_TRUE(title != nullptr && message != nullptr);
    // QFontInfo tells the size of the font in use, also for a font set in points, where
    // QFont::pixelSize() would return -1.
    EXPECT_EQ(QFontInfo(title->font()).pixelSize(), 20);
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(QFontInfo(message->font()).pixelSize(), 16);
    answer(prompt()->declineButton());
    ASSERT_TRUE(test::waitUntil([&] { return started->done; }));
}

TEST_F(PromptTest, Screenshots) {
    for (const auto& [brightness, file] : {std::pair{Brightness::light, "notification_prompt_light.png"},
                                           std::pair{Brightness::dark, "notification_prompt_dark.png"}}) {
        AppTheme::instance().setBrightness(brightness);
        auto started = check(true);
        ASSERT_TRUE(test::waitUntil([&] { return prompt() != nullptr; }));
        // The condition is never true, so the full time passes and the picture is taken after the
        // theme's transition has ended.
        test::waitUntil([] { return false; }, std::chrono::milliseconds(AppTheme::kTransitionMs + 100));
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        EXPECT_TRUE(
            window.window.grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        answer(prompt()->declineButton());
        ASSERT_TRUE(test::waitUntil([&] { return started->done; }));
    }
}

} // namespace
} // namespace orvo
