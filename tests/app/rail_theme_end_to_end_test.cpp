// The signed-in main window through a change of the desktop's brightness: the rail's right edge
// is the divider side of the theme in force, as the two-pane layout's is.
#include "features/shell/home.h"
#include "support/app_window_fixture.h"
#include "support/local_service.h"
#include "support/stand_in_users.h"
#include "support/test_support.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/divider_decorations.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class RailThemeTest : public test::AppWindowTest {};

TEST_F(RailThemeTest, TheRailsRightEdgeFollowsTheDesktopsBrightness) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    const Brightness before = AppTheme::instance().brightness();
    AppTheme::instance().setBrightness(Brightness::light);
    AppWindow& window = startWindow(service, Holders::client);
    ASSERT_TRUE(signIn(test::alice()));
    Home* home = scopeOf(window)->home();
    ASSERT_NE(home, nullptr);
    test::drainEvents();
    const QWidget* rail = home->rail();
    // A row below the destinations, where only the rail's background and its edge are drawn.
    const QPoint edge = rail->mapTo(&window, QPoint(rail->width() - 1, rail->height() - 20));
    for (const Brightness brightness : {Brightness::dark, Brightness::light}) {
        // What the desktop's settings portal reports arrives as a brightness for the theme.
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        const QImage shown = window.grab().toImage();
        QImage expected(rail->width(), 1, QImage::Format_ARGB32_Premultiplied);
        expected.fill(shown.pixelColor(edge - QPoint(4, 0)));
        {
            QPainter painter(&expected);
            tcdDividerRightDecoration(painter, QRectF(0, 0, rail->width(), 1), currentTheme());
        }
        EXPECT_EQ(shown.pixelColor(edge).name().toStdString(),
                  expected.pixelColor(rail->width() - 1, 0).name().toStdString())
            << (brightness == Brightness::dark ? "dark" : "light");
    }
    AppTheme::instance().setBrightness(before);
}

} // namespace
} // namespace orvo
