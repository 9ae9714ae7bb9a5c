#include "features/security/accounts_roller.h"
#include "features/security/welcome_container.h"
#include "support/test_support.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"

#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

// Run as TextDamping.* so that ctest also runs it with the desktop's text at twice its size
// (orvo_security_text_damping_large_text): the frame's heading, rights line, version, the
// account tile's name, the product logo and the switch-user button keep their designed size at
// either.

namespace orvo {
namespace {

int shownPixels(const QWidget* widget) {
    return widget != nullptr ? QFontInfo(widget->font()).pixelSize() : -1;
}

// The width of the ink in `image`.
int inkWidth(const QImage& image) {
    int left = image.width();
    int right = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 64) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    return right < left ? 0 : right - left + 1;
}

TEST(TextDamping, TheSignInFramesTitleFooterAndAccountNamesKeepTheirDesignedSize) {
    AppTheme::loadFonts();
    const AppTextTheme styles = AppTextTheme::fromBrightness(Brightness::light);
    WelcomeContainer::Options options;
    options.title = QStringLiteral("Choose your account or sign in");
    WelcomeContainer frame(new QWidget, options);
    frame.resize(800, 900);
    frame.show();
    test::drainEvents();

    EXPECT_EQ(shownPixels(frame.findChild<QLabel*>(QStringLiteral("title"))), qRound(styles.headline.size));
    EXPECT_EQ(shownPixels(frame.findChild<QLabel*>(QStringLiteral("versionText"))),
              qRound(styles.footnote.size));
    EXPECT_EQ(shownPixels(frame.findChild<QLabel*>(QStringLiteral("privacyPolicy"))),
              qRound(styles.footnote.size));
    // The product logo's name is part of its picture: half the 60 glyph at any text size.
    EXPECT_EQ(shownPixels(frame.logo()->findChild<QLabel*>(QStringLiteral("orvo_logo_name"))), 30);

    // The back arrow is the icon font's glyph at 24 pixels, however large the desktop's text.
    QToolButton* back = frame.backButton();
    ASSERT_TRUE(back);
    const QImage shown = back->icon().pixmap(QSize(24, 24), 1.0).toImage();
    QImage designed(24, 24, QImage::Format_ARGB32_Premultiplied);
    designed.fill(Qt::transparent);
    {
        QPainter painter(&designed);
        QFont glyph(AppIcons::family());
        glyph.setPixelSize(24);
        painter.setFont(glyph);
        painter.setPen(Qt::black);
        painter.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, AppIcons::text(MaterialIcon::arrowBack));
    }
    EXPECT_NEAR(inkWidth(shown), inkWidth(designed), 1) << "back arrow";

    WelcomeAccountButton tile(
        std::nullopt, QStringLiteral("Ann Lee"), false, false, [] {}, [] {});
    EXPECT_EQ(shownPixels(tile.findChild<QWidget*>(QStringLiteral("accountName"))), qRound(styles.body.size));

    WelcomeSwitchUserBar bar(std::nullopt, [] {});
    EXPECT_EQ(shownPixels(bar.switchButton()), 16) << "switch user";
}

} // namespace
} // namespace orvo
