// The chat list's divider after a sign-in from a sign-in window a person narrowed: the home
// puts the window back to its stored rectangle once it shows, and the divider's limits follow
// that window, not the narrow one the home was first laid out in.
#include "app/app_scope.h"
#include "features/chat_list/chats_screen.h"
#include "features/shell/adaptive_layout.h"
#include "foundation/async/completion.h"
#include "support/app_window_fixture.h"
#include "support/local_service.h"
#include "support/stand_in_users.h"
#include "support/test_support.h"
#include "window_input.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The keyring behind the window's rectangle, which answers the sign-in window at once and the
// home only when the test lets it: a slow keyring answers after the home is first drawn.
class HeldWindowStateStore : public WindowStateStore {
public:
    explicit HeldWindowStateStore(Completion<> release)
        : m_release(std::move(release)) {}
    Task<> save(QString rectJson, bool maximized) override {
        co_await m_store.save(std::move(rectJson), maximized);
    }
    Task<Saved> load() override {
        if (m_loads++ > 0) {
            co_await m_release;
        }
        co_return co_await m_store.load();
    }

private:
    SecureWindowStateStore m_store;
    Completion<> m_release;
    int m_loads = 0;
};

class RestoredWindowTwoPaneTest : public test::AppWindowTest {};

TEST_F(RestoredWindowTwoPaneTest,
       TheDividerOfAHomeShownInANarrowedWindowReachesAsFarAsTheRestoredWindowAllows) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    // As wide as the display allows, up to 1400: a stored rectangle is fitted to the display,
    // frame included.
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect stored(visible.topLeft() + QPoint(20, 20),
                       QSize(std::min(1400, visible.width() - 40), std::min(800, visible.height() - 40)));
    ASSERT_GT(stored.width() - 360 - 72, 300) << "a display too narrow to widen the list";
    test::await(SecureWindowStateStore().save(RectExtension::toJson(QRectF(stored)), false));
    recordLog();
    const auto restores = [this] { return m_log.filter(QStringLiteral("Window rect restored")).size(); };
    Completion<> release;
    AppWindow& window = startWindow(
        [&service, release] {
            AppScope::Holders holders = AppScope::clientHolders(service.host());
            holders.windowState = std::make_unique<HeldWindowStateStore>(release);
            return holders;
        },
        QSize(1200, 760));
    ASSERT_TRUE(test::waitUntil([&] { return restores() == 1 && window.width() == stored.width(); }, 20s))
        << "the sign-in window opens at the stored rectangle";
    // A person narrows the sign-in window as far as it goes, then signs in.
    window.resize(kNarrowestTwoPaneWindow, window.height());
    test::drainEvents();
    ASSERT_EQ(window.width(), kNarrowestTwoPaneWindow);
    ASSERT_TRUE(signIn(test::alice()));
    AdaptiveLayout* layout = nullptr;
    QWidget* handle = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            auto* chats = window.findChild<ChatsScreen*>();
            layout = chats != nullptr ? chats->adaptiveLayout() : nullptr;
            handle = layout != nullptr ? layout->findChild<QWidget*>(QStringLiteral("adaptiveLayoutHandle"))
                                       : nullptr;
            return handle != nullptr && handle->isVisible();
        },
        20s));
    ASSERT_EQ(layout->dimensions().maxWidth, kNarrowestTwoPaneWindow - 360 - 72)
        << "first laid out in the narrowed window";
    release.complete();
    ASSERT_TRUE(test::waitUntil([&] { return restores() == 2 && window.width() == stored.width(); }, 20s))
        << "the home puts the window back to its stored rectangle";
    test::drainEvents();
    const double before = layout->leadingWidth();
    EXPECT_EQ(before, std::min(360.0, stored.width() - 360.0 - 72))
        << "the main-pane width, with no width stored";

    QWindow* surface = window.windowHandle();
    const QPoint start = test::windowPoint(handle);
    QTest::mousePress(surface, Qt::LeftButton, {}, start);
    QTest::mouseMove(surface, start + QPoint(150, 0));
    QTest::mouseMove(surface, start + QPoint(300, 0));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, start + QPoint(300, 0));
    EXPECT_EQ(layout->leadingWidth(), std::min(before + 300, stored.width() - 360.0 - 72))
        << "the limit is the restored window's, not the narrowed window's (300)";
    EXPECT_EQ(layout->dimensions().maxWidth, stored.width() - 360 - 72);
}

} // namespace
} // namespace orvo
