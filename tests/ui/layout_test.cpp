/*
 * Checks small layout, text and colour helpers by calling them with fixed inputs, then a few
 * widgets whose look or behaviour depends on size or state. The helper cases are tables or direct
 * comparisons and need no window. The label and button cases show a widget first, because a
 * grabbed picture or a click needs real geometry. The tests keep their data in local variables, so
 * none builds on what another left behind.
 */
#include "app/window_input.h"
#include "foundation/i18n/translations.h"
#include "support/test_support.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/theme/avatar_utils.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/popups.h"

#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The rows stand on both sides of the limits: a shorter side of 629 is a phone and 630 is not,
// while 699 x 400 is a small phone and 700 x 400 is not. The square 800 x 800 counts as landscape,
// and landscape gives a pane of 360 instead of 300.
TEST(LayoutBreakpoints, TheWindowSizeTable) {
    const struct {
        double w, h;
        bool phone, smallPhone, smallTablet, portrait, portraitSupport;
        double pane;
    } cases[] = {
        {629, 1000, true, false, false, true, false, 300}, {630, 1000, false, false, false, true, false, 300},
        {1000, 600, true, false, true, false, true, 360},  {800, 800, false, false, false, true, true, 360},
        {699, 400, true, true, false, false, true, 360},   {700, 400, true, false, false, false, true, 360},
    };
    for (const auto& c : cases) {
        const LayoutBreakpoints b{QSizeF(c.w, c.h)};
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        EXPECT_EQ(b.isPhone(), c.phone);
        EXPECT_EQ(b.isSmallPhone(), c.smallPhone);
        EXPECT_EQ(b.isSmallTablet(), c.smallTablet);
        EXPECT_EQ(b.isTwoColumnPortrait(), c.portrait);
        // Landscape is expected as the exact opposite of portrait, so a window is in one of the
        // two forms, never in both or neither.
        EXPECT_EQ(b.isTwoColumnLandscape(), !c.portrait);
        EXPECT_EQ(b.isTwoColumnPortraitSupport(), c.portraitSupport);
        EXPECT_EQ(b.tcdMainWidth(), c.pane);
    }
}

// The wider set of orientations needs both sides to be long enough: 700 x 900 gets it, while 700 x
// 780 and 400 x 900 stay at the default set.
TEST(LayoutBreakpoints, OrientationsBoxesAndTextScale) {
    EXPECT_EQ(OrientationUtils::defaultOrientations(QSizeF(700, 780)), AllowedOrientations{});
    EXPECT_EQ(OrientationUtils::defaultOrientations(QSizeF(400, 900)), AllowedOrientations{});
    EXPECT_EQ(OrientationUtils::defaultOrientations(QSizeF(700, 900)),
              (AllowedOrientations{true, true, true, true}));
    // Under its cap a box takes the width it is offered, so 500 stays 500. An offer of 1200 is cut
    // to 630 or 960 by the form, and the infinite form has no cap.
    EXPECT_EQ(adaptiveBoxWidth(AdaptiveBoxForm::large, 500), 500);
    EXPECT_EQ(adaptiveBoxWidth(AdaptiveBoxForm::large, 1200), 630);
    EXPECT_EQ(adaptiveBoxWidth(AdaptiveBoxForm::extended, 1200), 960);
    EXPECT_EQ(adaptiveBoxWidth(AdaptiveBoxForm::infinite, 1200), 1200);
    // The second argument is the share of the enlargement that is applied: 1 + (2.0 - 1) * 0.5 =
    // 1.5. By that sum 0.8 would give 0.9, but the result is held at 1.0 so text does not shrink.
    // A missing share, or a share of 0, also leaves 1.0.
    EXPECT_DOUBLE_EQ(accessibilityTextScale(2.0, 0.5), 1.5);
    EXPECT_DOUBLE_EQ(accessibilityTextScale(0.8, 0.5), 1.0);
    EXPECT_DOUBLE_EQ(accessibilityTextScale(2.0, std::nullopt), 1.0);
    EXPECT_DOUBLE_EQ(accessibilityTextScale(2.0, 0.0), 1.0);
}

TEST(Helpers, TimelineScrollToTopAndCounts) {
    // Hours are on a twelve-hour clock: 14 becomes 02, and 0 becomes 12 instead of 00.
    EXPECT_EQ(timelineText(14, 5), QStringLiteral("02:05"));
    EXPECT_EQ(timelineText(0, 30), QStringLiteral("12:30"));
    // The opacity rises in a straight line over the 32 between 56 and 88, so 72 gives (72 - 56) /
    // 32 = 0.5, and it stays at 1 beyond that.
    EXPECT_DOUBLE_EQ(scrollToTopOpacity(56), 0);
    EXPECT_DOUBLE_EQ(scrollToTopOpacity(72), 0.5);
    EXPECT_DOUBLE_EQ(scrollToTopOpacity(88), 1);
    EXPECT_DOUBLE_EQ(scrollToTopOpacity(400), 1);
    EXPECT_EQ(appBarCountText(999), QStringLiteral("999"));
    EXPECT_EQ(appBarCountText(1000), QStringLiteral("999+"));
    BadgeIcon small(7), wide(1234);
    EXPECT_EQ(small.sizeHint().width(), small.sizeHint().height()); // a circle
    EXPECT_GT(wide.sizeHint().width(), wide.sizeHint().height());   // a pill
}

// Initials come from the first two words, split at spaces or a slash, in upper case; a lone word
// gives its first two characters, and a blank or absent name gives an empty string. The spaces
// around the slash in " a  /  b " add no empty word, so the result is still AB.
TEST(Avatars, InitialsPresenceAndContactKinds) {
    const struct {
        std::optional<QString> name;
        const char* initials;
    } cases[] = {{QStringLiteral("ada king lovelace"), "AK"},
                 {QStringLiteral("grace"), "GR"},
                 {QStringLiteral("x"), "X"},
                 {QStringLiteral("night/day"), "ND"},
                 {QStringLiteral("  "), ""},
                 {std::nullopt, ""},
                 {QStringLiteral(" a  /  b "), "AB"},
                 // A character is what a person reads as one, never half of it: an emoji
                 // outside the basic plane, a letter with a combining accent.
                 {QStringLiteral(u"\U0001F600 bob"), "\U0001F600B"},
                 {QStringLiteral(u"\U0001D49C\U0001D4B7"), "\U0001D49C\U0001D4B7"},
                 {QStringLiteral(u"e\u0301mile"), "E\u0301M"}};
    for (const auto& c : cases) {
        EXPECT_EQ(avatarInitials(c.name), QString::fromUtf8(c.initials))
            << c.name.value_or("<none>").toStdString();
    }
    EXPECT_EQ(presenceColor(PresenceStatus::online).rgba(), 0xFF29B100u);
    EXPECT_EQ(presenceColor(PresenceStatus::away).rgba(), 0xFFEE7623u);
    EXPECT_EQ(presenceColor(PresenceStatus::dnd).rgba(), 0xFFFF0000u);
    EXPECT_EQ(presenceColor(PresenceStatus::offline).rgba(), 0xFF9E9E9Eu);
    // An unknown presence has the same grey as offline.
    EXPECT_EQ(presenceColor(std::nullopt).rgba(), 0xFF9E9E9Eu);
    const ContactAvatarContent role = contactAvatarContent(OrvoContactType::roleGroup);
    EXPECT_EQ(role.glyph, u'\uE802');
    EXPECT_EQ(role.labelKey, QStringLiteral("label.contacts.avatar_label.role"));
    EXPECT_EQ(role.labelColor.rgba(), 0xFF0069A6u);
    const ContactAvatarContent messaging = contactAvatarContent(OrvoContactType::messagingGroup);
    EXPECT_FALSE(messaging.glyph);
    EXPECT_EQ(messaging.labelColor.rgba(), 0xFF6E6E6Eu);
    EXPECT_TRUE(contactAvatarContent(OrvoContactType::user).presence);
    AppLabeledAvatar big(80);
    EXPECT_DOUBLE_EQ(big.initialsPointSize(), 30);
}

// A group's identifier under its avatar ("Group ID: 95000") is wider than the circle: the avatar
// is as wide as its label, so the label is drawn whole, centred under the circle.
TEST(LabeledAvatar, ALabelBelowWiderThanTheCircleIsDrawnWhole) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* avatar = new AppLabeledAvatar(80);
    column->addWidget(avatar, 0, Qt::AlignHCenter);
    const QColor pill(0x6E, 0x6E, 0x6E);
    avatar->setLabel(
        AvatarUtils::getAvatarOrvoIdLabelByTrype(OrvoContactType::messagingGroup, QStringLiteral("95000")),
        pill, AppLabeledAvatarLabelPosition::below);
    window.resize(400, 200);
    window.show();
    test::drainEvents();
    const QImage shot = avatar->grab().toImage();
    // The grab is in device pixels, so the row 94 below the widget's top is scaled by the ratio:
    // at a ratio of 2 it is row 188. That is under the 80 circle and inside the pill.
    const int y = static_cast<int>((80 + 4 + 10) * shot.devicePixelRatio());
    // The pill's ends are inside the widget: its first and last columns show the window, not the pill.
    const auto isPill = [&](int x) { return shot.pixelColor(x, y) == pill; };
    EXPECT_FALSE(isPill(0));
    EXPECT_FALSE(isPill(shot.width() - 1));
    int first = -1;
    int last = -1;
    // The outermost matches are what counts, since the label's letters may break the pill's colour
    // between them. In a shot 100 wide, a pill from column 3 to 96 leaves 3 on the left and 100 -
    // 1 - 96 = 3 on the right.
    for (int x = 0; x < shot.width(); ++x) {
        if (isPill(x)) {
            first = first < 0 ? x : first;
            last = x;
        }
    }
    ASSERT_GE(first, 0) << "the pill is drawn";
    EXPECT_NEAR(first, shot.width() - 1 - last, 2 * shot.devicePixelRatio()) << "centred";
    EXPECT_GT(avatar->width(), 88) << "wider than the circle";
}

TEST(Popups, CardPopupOffsetsAndUnreadVisibility) {
    // The flag picks the axis: false moves the card up, true moves it sideways. Without a given
    // distance these are 80 and 40; a given 44 replaces either.
    EXPECT_EQ(cardPopupOffsets(false, std::nullopt), (CardPopupOffsets{0, -80}));
    EXPECT_EQ(cardPopupOffsets(true, std::nullopt), (CardPopupOffsets{40, 0}));
    EXPECT_EQ(cardPopupOffsets(false, 44), (CardPopupOffsets{0, -44}));
    EXPECT_EQ(cardPopupOffsets(true, 44), (CardPopupOffsets{44, 0}));
    EXPECT_FALSE(unreadMessagesPopupVisible(true, 0));
    EXPECT_FALSE(unreadMessagesPopupVisible(false, 5));
    EXPECT_TRUE(unreadMessagesPopupVisible(true, 1));
}

// Setting a handler is what enables the button and makes its background opaque. The click waits
// until the window is exposed, because before that the press might not be delivered.
TEST(Buttons, PrimaryButtonWithoutAHandlerIsDimmedAndInert) {
    PrimaryButton button(QStringLiteral("Go"));
    EXPECT_FALSE(button.isEnabled());
    EXPECT_NEAR(button.backgroundColor().alphaF(), 0.85, 0.01);
    int presses = 0;
    button.setOnPressed([&] { ++presses; });
    EXPECT_TRUE(button.isEnabled());
    EXPECT_NEAR(button.backgroundColor().alphaF(), 1.0, 0.01);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    test::clickAt(&button);
    EXPECT_EQ(presses, 1);
}

} // namespace
} // namespace orvo
