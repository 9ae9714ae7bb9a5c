#include "foundation/utils/image_utils.h"
#include "support/test_support.h"
#include "ui/layout/adaptive_box.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/avatar_picture_source.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/slide_switcher.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(SlideSwitcher, ANewChildSlidesUpAndFadesInTheSameChildDoesNotAnimate) {
    SlideSwitcher slot;
    slot.resize(300, 60);
    slot.show();
    auto* composer = new QLabel(QStringLiteral("composer"));
    slot.setChild(composer, QStringLiteral("composer"));
    ASSERT_TRUE(test::waitUntil([&] { return !slot.isAnimating(); }));
    test::waitUntil([&] { return composer->graphicsEffect() == nullptr; }, std::chrono::milliseconds(500));

    auto* again = new QLabel(QStringLiteral("composer again"));
    QPointer<QLabel> againGuard(again);
    slot.setChild(again, QStringLiteral("composer"));
    EXPECT_FALSE(slot.isAnimating()) << "the same key changes nothing";
    EXPECT_EQ(slot.child(), composer);
    EXPECT_TRUE(againGuard.isNull());
    slot.setChild(composer, QStringLiteral("composer"));
    EXPECT_FALSE(slot.isAnimating());

    QPointer<QLabel> old(composer);
    auto* voice = new QLabel(QStringLiteral("voice"));
    slot.setChild(voice, QStringLiteral("voice"));
    EXPECT_TRUE(slot.isAnimating());
    EXPECT_GT(voice->y(), 0) << "the new one starts below its place";
    QTest::qWait(150);
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(voice->graphicsEffect());
    ASSERT_TRUE(effect);
    EXPECT_GT(effect->opacity(), 0.0);
    EXPECT_LT(effect->opacity(), 1.0);
    ASSERT_TRUE(old) << "both are drawn while the change runs";
    ASSERT_TRUE(
        test::waitUntil([&] { return !slot.isAnimating() && old.isNull(); }, std::chrono::seconds(2)));
    EXPECT_EQ(slot.child(), voice);
    EXPECT_EQ(voice->geometry().center().y(), slot.rect().center().y());
}

TEST(PrimaryColoredButton, RaisedColoursFixedSizeAndPressHandler) {
    PrimaryColoredButton button(QStringLiteral("Start chat"), QSize(200, 48));
    EXPECT_FALSE(button.isEnabled()) << "no handler";
    EXPECT_EQ(button.size(), QSize(200, 48));
    EXPECT_EQ(button.backgroundColor(), currentTheme().filledButtonDisabledBackground);
    int pressed = 0;
    button.setOnPressed([&] { ++pressed; });
    EXPECT_EQ(button.backgroundColor(), currentTheme().filledButtonBackground);
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
    const QImage image = button.grab().toImage();
    EXPECT_EQ(image.pixel(100, 4), currentTheme().filledButtonBackground.rgba());

    PrimaryColoredButton free(QStringLiteral("Go"));
    EXPECT_EQ(free.sizeHint().height(), qRound(18 * 1.2) + 24) << "padding 12 above and below";
}

TEST(AppUserAvatar, NoNameShowsUnAndTheThumbnailIsPreferredAndATapRunsTheHandler) {
    int taps = 0;
    AppUserAvatar anonymous(std::nullopt,
                            Avatar{QStringLiteral("https://x/a.png"), QStringLiteral("https://x/t.png")},
                            PresenceStatus::away, 40, true, [&] { ++taps; });
    EXPECT_EQ(anonymous.initials(), QStringLiteral("UN"));
    EXPECT_EQ(anonymous.imageAddress(), QStringLiteral("https://x/t.png"));
    anonymous.show();
    QTest::mouseClick(&anonymous, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    AppUserAvatar named(QStringLiteral("Ann Lee"), Avatar{QStringLiteral("https://x/a.png"), QString()},
                        std::nullopt, 40, false);
    EXPECT_EQ(named.initials(), QStringLiteral("AL"));
    EXPECT_EQ(named.imageAddress(), QStringLiteral("https://x/a.png")) << "an empty thumbnail falls back";
}

// A source that has every picture at hand and remembers what it was asked for.
class EveryPictureSource : public AvatarPictureSource {
public:
    QImage picture(const QString& address) override {
        asked << address;
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        return image;
    }
    QStringList asked;
};

TEST(LabeledAvatar, ADefaultPictureAddressShowsTheInitialsLikeNoAddress) {
    EveryPictureSource source;
    AvatarPictureSource::install(&source);
    const QString builtIn =
        QStringLiteral("https://cdn.example/img/") + ImageUtils::defaultAvatarFileNames().front();
    AppLabeledAvatar avatar(40);
    avatar.setName(QStringLiteral("Ann Lee"));
    avatar.setImageAddress(builtIn);
    EXPECT_FALSE(avatar.showsPicture());
    EXPECT_EQ(avatar.imageAddress(), std::nullopt);
    EXPECT_TRUE(source.asked.isEmpty()) << "a built-in picture is never fetched";
    avatar.setImageAddress(QStringLiteral("https://cdn.example/img/ann.png"));
    EXPECT_TRUE(avatar.showsPicture());
    AvatarPictureSource::install(nullptr);
}

// The label's box carries a hairline outline in the divider colour: with a clear fill and a
// blank text, the outline is all that tells the labelled avatar from a bare one.
TEST(LabeledAvatar, TheLabelBoxHasAHairlineOutline) {
    for (const auto position : {AppLabeledAvatarLabelPosition::over, AppLabeledAvatarLabelPosition::below}) {
        AppLabeledAvatar bare(40);
        bare.setName(QStringLiteral("Ann Lee"));
        bare.setLabel(QStringLiteral(" "), QColor(0, 0, 0, 0), position);
        AppLabeledAvatar outlined(40);
        outlined.setName(QStringLiteral("Ann Lee"));
        outlined.setLabel(QStringLiteral(" "), QColor(0, 0, 0, 0), position);
        bare.resize(outlined.sizeHint());
        outlined.resize(outlined.sizeHint());
        // The bare one is drawn without its label: the same place, no box.
        bare.setLabel(std::nullopt, QColor(0, 0, 0, 0), position);
        const QImage a = bare.grab().toImage();
        const QImage b = outlined.grab().toImage();
        ASSERT_EQ(a.size(), b.size());
        int differing = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                differing += a.pixel(x, y) != b.pixel(x, y);
            }
        }
        EXPECT_GT(differing, 8) << (position == AppLabeledAvatarLabelPosition::over ? "over" : "below");
    }
}

// The circle takes a given colour (the theme's primary at 25 % without one), and overlays are
// drawn over the circle in their order, under the presence mark.
TEST(LabeledAvatar, ABackgroundColourAndOverlaysInOrderUnderThePresenceMark) {
    AppLabeledAvatar avatar(40);
    avatar.resize(40, 40);
    const QPoint inside(8, 20); // in the circle, clear of the centred initials
    QColor primary = currentTheme().primaryColor;
    primary.setAlphaF(0.25f);
    const QColor themeDefault = avatar.grab().toImage().pixelColor(inside);
    avatar.setBackgroundColor(QColor(200, 0, 0));
    EXPECT_EQ(avatar.grab().toImage().pixelColor(inside), QColor(200, 0, 0));
    avatar.setBackgroundColor(std::nullopt);
    EXPECT_EQ(avatar.grab().toImage().pixelColor(inside), themeDefault);

    // Two overlays over the whole circle: the second covers the first; the presence mark
    // (lower right, on the edge) covers both.
    QStringList drawn;
    avatar.setOverlays({[&](QPainter& painter, const QRectF& circle) {
                            drawn << QStringLiteral("first");
                            painter.fillRect(circle, QColor(0, 0, 255));
                        },
                        [&](QPainter& painter, const QRectF& circle) {
                            drawn << QStringLiteral("second");
                            painter.fillRect(circle, QColor(0, 255, 0));
                        }});
    avatar.setPresence(PresenceStatus::online, true);
    const QImage image = avatar.grab().toImage();
    EXPECT_EQ(drawn, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_EQ(image.pixelColor(inside), QColor(0, 255, 0));
    const QPoint mark(qRound(20 + 20 * 0.7071), qRound(20 + 20 * 0.7071));
    EXPECT_EQ(image.pixelColor(mark), presenceColor(PresenceStatus::online));
}

TEST(AdaptiveBox, FixedWidthsShrinkToTheSpaceAndAlign) {
    QLabel child(QStringLiteral("x"));
    child.setFixedHeight(30);
    EXPECT_EQ(AdaptiveBox::large().place(QSize(500, 300), &child).width(), 500);
    EXPECT_EQ(AdaptiveBox::large().place(QSize(1000, 300), &child), QRect(185, 135, 630, 30));
    EXPECT_EQ(AdaptiveBox::extended().place(QSize(2000, 300), &child).width(), 960);
    EXPECT_EQ(AdaptiveBox::infinite().place(QSize(700, 300), &child), QRect(0, 0, 700, 300));
    EXPECT_EQ((AdaptiveBox{400, Qt::AlignBottom | Qt::AlignHCenter}.place(QSize(1000, 300), &child)),
              QRect(300, 270, 400, 30));
}

} // namespace
} // namespace orvo
