// The kit's buttons, placeholders and rows as drawn: sizes, paddings, fonts and colours read
// back from the laid-out and rendered widgets.
#include "app/window_input.h"
#include "support/drawn_texts.h"
#include "support/test_support.h"
#include "ui/status/app_bar_status.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/ink.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/placeholders.h"

#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::DrawnTexts;

// Builds the font the tests expect, sized through setLogicalPixelSize, so that its point size and
// metrics can be compared with a widget's font under whatever text scale the desktop has.
QFont metropolisAt(int pixels, int weight) {
    QFont font(QStringLiteral("Metropolis"));
    setLogicalPixelSize(font, pixels);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

// Renders the widget alone, without what lies behind it, and converts to one pixel format so that
// colour and alpha read the same on each platform.
QImage drawn(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Each channel may differ by up to 31, which allows for antialiasing: 224 still passes for 255,
// and 223 does not. Alpha plays no part.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 32 && std::abs(a.green() - b.green()) < 32 &&
           std::abs(a.blue() - b.blue()) < 32;
}

// Whether some pixel inside `area` has about `color` (the core of a glyph's stroke).
bool hasColor(const QImage& image, const QColor& color, QRect area) {
    // Clipping keeps the reads inside the image. An area wholly outside becomes empty, the loops
    // do not run and the answer is false.
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (near(image.pixelColor(x, y), color)) {
                return true;
            }
        }
    }
    return false;
}

// The bounding box of the pixels of `color` (opaque or nearly).
QRect extentOf(const QImage& image, const QColor& color) {
    // Starts as a null rectangle, which united() ignores, so the first match sets the box. With no
    // match it stays null, and callers can test that with isValid().
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The alpha limit leaves out shadows and the faint rim of antialiased edges, so the
            // box measures the solid shape.
            if (c.alpha() > 200 && std::abs(c.red() - color.red()) < 24 &&
                std::abs(c.green() - color.green()) < 24 && std::abs(c.blue() - color.blue()) < 24) {
                box = box.united(QRect(x, y, 1, 1));
            }
        }
    }
    return box;
}

struct PrimaryCase {
    const char* name;
    // Runs on the fresh button before it is added to the layout.
    std::function<void(PrimaryButton&)> set;
    // The width is the padding on one side and the height that on the top or the bottom, so {24,
    // 12} adds 48 px across and 24 px down.
    QSize padding;
    int fontPixels;
    int weight;
    bool wrap;
    bool icon;
    // Without a value the test takes the theme's onPrimary, looked up when the test runs, not when
    // the table of cases is built.
    std::optional<QColor> foreground;
};

class PrimaryButtonParameters : public ::testing::TestWithParam<PrimaryCase> {};

// The expected sizes are worked out from the metrics of the expected font, so no text width is
// written down that would change with the font or the desktop scale.
TEST_P(PrimaryButtonParameters, DrawsItsPaddingFontWidthAndColours) {
    AppTheme::loadFonts();
    const PrimaryCase& c = GetParam();
    QWidget panel;
    auto* column = new QVBoxLayout(&panel);
    // Without margins, the width offered to the button is exactly the panel's 600 px.
    column->setContentsMargins(0, 0, 0, 0);
    auto* button = new PrimaryButton(QStringLiteral("Create"));
    button->setOnPressed([] {});
    c.set(*button);
    column->addWidget(button);
    column->addStretch();
    panel.resize(600, 200);
    panel.show();
    test::drainEvents();

    const QFont expected = metropolisAt(c.fontPixels, c.weight);
    EXPECT_EQ(button->labelFont().pointSizeF(), expected.pointSizeF());
    EXPECT_EQ(button->labelFont().weight(), expected.weight());
    EXPECT_EQ(button->padding(), c.padding);
    const int label = QFontMetrics(expected).horizontalAdvance(QStringLiteral("Create"));
    // An icon adds its own 16 px and a gap of 8 px before the label, so a 60 px label makes a
    // content of 84 px.
    const int content = c.icon ? 16 + 8 + label : label;
    EXPECT_EQ(button->contentWidth(), content);
    // For that 60 px label without an icon, a horizontal padding of 34 gives a wrapped button of
    // 60 + 68 = 128 px.
    if (c.wrap) {
        EXPECT_EQ(button->width(), content + 2 * c.padding.width()) << "as wide as its content";
    } else {
        EXPECT_EQ(button->width(), 600) << "the full width its parent offers";
    }
    // The taller of icon and text line decides, then the padding is added above and below: a 22 px
    // line with a padding of 12 gives 46 px.
    EXPECT_EQ(button->height(),
              std::max(c.icon ? 16 : 0, QFontMetrics(expected).height()) + 2 * c.padding.height());

    const QImage image = drawn(*button);
    const QColor background = currentTheme().primaryColor;
    // Row 3 lies inside the smallest vertical padding used here, 6 px, and the middle column is
    // far from the rounded ends, so the pixel is pure fill.
    EXPECT_EQ(image.pixelColor(button->width() / 2, 3).rgb(), background.rgb()) << "the pill's fill";
    const QColor foreground = c.foreground.value_or(currentTheme().scheme.onPrimary);
    // The content is centred as a whole, so in a 600 px button a content of 60 px starts at x =
    // 270.
    const int left = (button->width() - content) / 2;
    if (c.icon) {
        EXPECT_TRUE(hasColor(image, foreground, QRect(left, 0, 16, button->height())))
            << "the icon before the label in the foreground colour";
    } else {
        // Looks at a single row at mid height, from x = 6, past the rounded edge, to 3 px before
        // the label. With left = 34 the strip covers x 6 to 31.
        EXPECT_FALSE(hasColor(image, foreground, QRect(6, button->height() / 2, left - 8, 1)))
            << "nothing drawn before the label";
    }
    // The label ends the content, so with an icon its area starts 24 px after left, and the icon's
    // own pixels cannot satisfy this check.
    EXPECT_TRUE(hasColor(image, foreground, QRect(left + content - label, 0, label, button->height())))
        << "the label in the foreground colour";
}

// The name of each case becomes part of its test's name, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Kit, PrimaryButtonParameters,
    ::testing::Values(
        PrimaryCase{"Defaults", [](PrimaryButton&) {}, {24, 12}, 18, 600, false, false, std::nullopt},
        PrimaryCase{"Compact",
                    [](PrimaryButton& b) { b.setCompact(true); },
                    {24, 8},
                    16,
                    600,
                    false,
                    false,
                    std::nullopt},
        PrimaryCase{"WrappedBoldWithPadding",
                    [](PrimaryButton& b) {
                        b.setWrapToContent(true);
                        b.setFontWeight(700);
                        b.setPadding(QSize(34, 6));
                    },
                    {34, 6},
                    18,
                    700,
                    true,
                    false,
                    std::nullopt},
        PrimaryCase{"IconForegroundAndSize",
                    [](PrimaryButton& b) {
                        b.setIcon(char16_t{0xE145});
                        b.setForeground(QColor(0xFF, 0xEE, 0x00));
                        b.setFontSize(14);
                        b.setWrapToContent(true);
                    },
                    {24, 12},
                    14,
                    600,
                    true,
                    true,
                    QColor(0xFF, 0xEE, 0x00)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmptyPlaceholderAction, IsTheBoldWrappedButtonPadded34By6) {
    AppTheme::loadFonts();
    QWidget panel;
    auto* column = new QVBoxLayout(&panel);
    auto* placeholder = new EmptyPlaceholder({.title = QStringLiteral("No quick messages"),
                                              .actionLabel = QStringLiteral("Create quick message"),
                                              .onAction = [] {}});
    column->addWidget(placeholder);
    panel.resize(700, 500);
    panel.show();
    test::drainEvents();
    // The cast gives null if the action is another kind of widget, and the assertion then stops
    // the test before the pointer is used.
    auto* button = qobject_cast<PrimaryButton*>(placeholder->action());
    ASSERT_NE(button, nullptr);
    const QFont bold = metropolisAt(18, 700);
    EXPECT_EQ(button->labelFont().weight(), bold.weight());
    EXPECT_EQ(button->padding(), QSize(34, 6));
    // The 68 px are the horizontal padding of 34 on both sides.
    EXPECT_EQ(button->width(),
              QFontMetrics(button->labelFont()).horizontalAdvance(QStringLiteral("Create quick message")) +
                  68)
        << "wrapped to its label";
    // A button stretched over the placeholder's width would fail here, whatever its label
    // measures.
    EXPECT_LT(button->width(), placeholder->width() - 32);
}

// Placeholder texts follow a larger desktop text by half of its extra factor, never less
// than their designed size.
TEST(PlaceholderTextDamping, HalfTheDesktopsExtraScale) {
    struct Case {
        double pixels, factor, scale, points;
    };
    // The second case: 16 px are 12 points, and a scale of 2 damped by 0.5 should look like 1.5.
    // The desktop multiplies by 2 itself, so 12 * 1.5 / 2 = 9 points are set and 18 result. In the
    // last case the scale is below 1, so 12 / 0.8 = 15 points are set and the text still comes out
    // at 12.
    for (const Case& c : {Case{16, 0.5, 1.0, 12.0}, Case{16, 0.5, 2.0, 12.0 * 1.5 / 2.0},
                          Case{20, 0.5, 1.5, 15.0 * 1.25 / 1.5}, Case{16, 0.5, 0.8, 12.0 / 0.8}}) {
        EXPECT_DOUBLE_EQ(pointsFromLogicalPixels(c.pixels, c.scale, c.factor), c.points)
            << c.pixels << " px at scale " << c.scale;
    }
    EmptyPlaceholder placeholder({.title = QStringLiteral("T"), .message = QStringLiteral("M")});
    // Expected sizes are computed with the scale of the desktop running the test, so the check
    // holds on a desktop with enlarged text too.
    EXPECT_DOUBLE_EQ(placeholder.titleLabel()->font().pointSizeF(),
                     pointsFromLogicalPixels(19, systemTextScale(), kPlaceholderTextDamping));
    EXPECT_DOUBLE_EQ(placeholder.messageLabel()->font().pointSizeF(),
                     pointsFromLogicalPixels(15, systemTextScale(), kPlaceholderTextDamping));
}

// The error placeholder is not damped by half: its message and retry label follow a larger
// desktop text as the client's own texts do (run at twice the text size by the large-text test).
TEST(TextDamping, TheErrorPlaceholdersMessageAndRetryFollowTheClientsOwnDamping) {
    ErrorPlaceholder placeholder(std::nullopt, std::nullopt, [] {});
    // Built with the other damping constant, so on a desktop at scale 1 this cannot tell the two
    // apart; only an enlarged text shows the difference.
    EXPECT_DOUBLE_EQ(placeholder.messageLabel()->font().pointSizeF(),
                     pointsFromLogicalPixels(14, systemTextScale(), kAppTextScaleDamping));
    ASSERT_NE(placeholder.actionButton(), nullptr);
    EXPECT_DOUBLE_EQ(placeholder.actionButton()->labelFont().pointSizeF(),
                     pointsFromLogicalPixels(16, systemTextScale(), kAppTextScaleDamping));
}

TEST(PrimaryButtonOutlineParameters, PadsOnlyWhenPaddedAndTakesTheLabelStyle) {
    AppTheme::loadFonts();
    struct Case {
        bool padded, compact;
        QSize padding;
    };
    // Compact changes the padding only of a padded button: alone it leaves 0 by 0, and together
    // with padded it turns 24 by 12 into 16 by 4.
    for (const Case& c : {Case{false, false, {0, 0}}, Case{false, true, {0, 0}}, Case{true, false, {24, 12}},
                          Case{true, true, {16, 4}}}) {
        PrimaryButtonOutline button(QStringLiteral("Later"));
        button.setPadded(c.padded);
        button.setCompact(c.compact);
        // The theme's large-label style: Metropolis 20 semibold.
        const QFontMetricsF metrics(metropolisAt(20, 600));
        EXPECT_EQ(button.padding(), c.padding) << c.padded << c.compact;
        // Fractional text sizes are rounded up, and the width gets one more pixel so that the
        // label fits without being shortened. A text 51.3 px wide takes 52 + 1 = 53 px.
        const QSize label(static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("Later")))) + 1,
                          static_cast<int>(std::ceil(metrics.height())));
        // The padding counts on both sides: a label of 53 by 20 with a padding of 24 by 12 gives
        // 101 by 44.
        EXPECT_EQ(button.sizeHint(), label + 2 * c.padding);
    }
    PrimaryButtonOutline styled(QStringLiteral("Later"), QColor(0x29, 0xB1, 0x00));
    styled.setOnPressed([] {});
    // The style carries no colour of its own, so the colour passed to the constructor has to
    // remain.
    styled.setLabelStyle({.size = 20, .weight = 700, .color = std::nullopt});
    EXPECT_EQ(styled.labelFont().pointSizeF(), metropolisAt(20, 700).pointSizeF());
    EXPECT_EQ(styled.labelColor(), QColor(0x29, 0xB1, 0x00)) << "the given colour when the style sets none";
    styled.resize(styled.sizeHint());
    // The widget paints into this recorder in place of an image, and the recorder gives back the
    // strings that were drawn. A label cut short for lack of width would come back as a different
    // string.
    DrawnTexts texts(styled);
    styled.render(&texts);
    EXPECT_EQ(texts.texts(), QStringList{QStringLiteral("Later")}) << "an unpadded label is not cut";
}

// The sizes are set one after another on the same chip, so each step also shows which setting wins
// over the earlier ones: 12 by default, 10 when small, then the given 15.
TEST(LabelButtonParameters, SizesRadiusAndA100MsChange) {
    AppTheme::loadFonts();
    const QColor red(0xED, 0x4B, 0x44);
    LabelButton chip(QStringLiteral("Urgent"), red, false, true);
    EXPECT_EQ(chip.labelPixelSize(), 12);
    chip.setSmall(true);
    EXPECT_EQ(chip.labelPixelSize(), 10);
    EXPECT_LT(chip.sizeHint().height(), LabelButton(QStringLiteral("Urgent"), red).sizeHint().height());
    chip.setFontSize(15);
    EXPECT_EQ(chip.labelPixelSize(), 15) << "a given size wins over small";
    chip.setCornerRadius(3);
    EXPECT_EQ(chip.cornerRadius(), 3.0);

    chip.resize(chip.sizeHint());
    chip.show();
    // An unselected chip has a fully transparent fill, which is where the blend starts.
    EXPECT_EQ(chip.fillColor().alpha(), 0);
    chip.setSelected(true);
    // Must be read straight after the change, before any events run; once the animation has
    // finished, the fill equals the target.
    EXPECT_NE(chip.fillColor().rgba(), red.rgba()) << "the fill blends in rather than jumping";
    // The limit of one second is far longer than the change itself, so a slow machine does not
    // fail the test.
    ASSERT_TRUE(
        test::waitUntil([&] { return chip.fillColor().rgba() == red.rgba(); }, std::chrono::seconds(1)));
    // Drawn with the new fill: the chip's centre row left of the label is red.
    const QImage image = drawn(chip);
    // At mid height the corner radius of 3 no longer cuts into the left edge, and x = 3 is still
    // before the label.
    EXPECT_EQ(image.pixelColor(3, chip.height() / 2).rgb(), red.rgb());
}

TEST(BadgeIconLook, DefaultsToThePrimaryColourAndSixHundredWeight) {
    AppTheme::loadFonts();
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        BadgeIcon one(7);
        one.resize(one.sizeHint());
        EXPECT_EQ(one.sizeHint(), QSize(20, 20)) << "one digit is a circle";
        EXPECT_EQ(one.color(), currentTheme().scheme.primary);
        // In a circle of 20 px, the point (10, 2) is on the middle column just under the top edge,
        // above the digit, so it shows the plain disc.
        EXPECT_EQ(drawn(one).pixelColor(10, 2).rgb(), currentTheme().scheme.primary.rgb());
        BadgeIcon wide(1234, QColor(0xED, 0x4B, 0x44));
        wide.resize(wide.sizeHint());
        EXPECT_GT(wide.sizeHint().width(), 20);
        EXPECT_EQ(wide.sizeHint().height(), 20);
        DrawnTexts texts(wide);
        wide.render(&texts);
        // The number is drawn in full, not capped, and the badge grows in width while its height
        // stays at 20.
        EXPECT_EQ(texts.texts(), QStringList{QStringLiteral("1234")});
        const QImage image = drawn(wide);
        // Row 1 on the middle column lies above the digits, so the given colour is read without
        // any text over it.
        EXPECT_EQ(image.pixelColor(wide.width() / 2, 1).rgb(), QColor(0xED, 0x4B, 0x44).rgb());
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// The next-step circle is a raised button: a soft shadow shows just under it; the ring casts none.
TEST(CircleButtonLook, TheCircleCastsAShadowAndTheRingNone) {
    AppTheme::instance().setBrightness(Brightness::light);
    QWidget host;
    // The host is painted plain white, so a lightness below 255 under the button can come only
    // from its shadow.
    host.setAutoFillBackground(true);
    QPalette white = host.palette();
    white.setColor(QPalette::Window, Qt::white);
    host.setPalette(white);
    host.resize(120, 120);
    auto* next = new CircleButton(&host);
    next->setOnPressed([] {});
    // Kept away from the host's edges so that the shadow has room to be drawn.
    next->move(30, 30);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const auto under = [&] {
        const QImage shot = host.grab().toImage();
        // The grabbed image is in device pixels: at a ratio of 2 the logical point (60, 89) is
        // read at (120, 178).
        const qreal ratio = shot.devicePixelRatio();
        // Just under the circle's lowest point (the circle ends 2 px above the widget's bottom).
        return shot.pixelColor(int(60 * ratio), int((30 + 59) * ratio)).lightness();
    };
    EXPECT_LT(under(), 245) << "a shadow under the circle";
    next->setLoading(true);
    // The shadow is judged only when the switch is complete, since a picture taken halfway would
    // still be changing.
    ASSERT_TRUE(test::waitUntil([&] { return next->switchProgress() == 1.0; }, std::chrono::seconds(1)));
    EXPECT_EQ(under(), 255) << "no shadow under the ring";
}

TEST(CircleButtonLook, RingOf56AndAHundredMillisecondScaleSwitch) {
    AppTheme::loadFonts();
    CircleButton next;
    next.setOnPressed([] {});
    next.show();
    // A progress of 1 means no switch is under way, so a new button starts there, not at 0.
    EXPECT_EQ(next.switchProgress(), 1.0);
    next.setLoading(true);
    EXPECT_LT(next.switchProgress(), 1.0) << "the ring scales in";
    // Loading disables the button even though it has a handler, so it cannot be pressed twice.
    EXPECT_FALSE(next.isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return next.switchProgress() == 1.0; }, std::chrono::seconds(1)));
    const QRect ring = extentOf(drawn(next), currentTheme().primaryColor);
    // The ring spins a 270-degree arc: its gap can take the extreme of at most one axis, so
    // the other spans the ring whatever the angle it was drawn at.
    EXPECT_NEAR(std::max(ring.width(), ring.height()), CircleButton::kRingSize, 1);
    // The worst case is a gap centred on one extreme point. With a radius of 28 that axis then
    // reaches 28 + 28 * 0.71, about 48 px of 56, so a limit 10 px below the full size holds at
    // every angle.
    EXPECT_GE(std::min(ring.width(), ring.height()), CircleButton::kRingSize - 10);
    next.setLoading(false);
    // The glyph is drawn once the circle is back, so the test waits for the reverse switch before
    // recording texts.
    ASSERT_TRUE(test::waitUntil([&] { return next.switchProgress() == 1.0; }, std::chrono::seconds(1)));
    DrawnTexts texts(next);
    next.render(&texts);
    EXPECT_EQ(texts.texts(), QStringList{AppIcons::text(MaterialIcon::arrowForward)}) << "the forward glyph";
}

TEST(CallingButtonLook, CastsABlurredShadowUnlessFlat) {
    CallingButton raised({.offColor = Qt::white, .offIconColor = Qt::red, .offIcon = AppIcons::text(0xE029)});
    // The shadow is a graphics effect, and a widget holds at most one of those, so this pointer is
    // the whole of the button's shadow. For the flat button below, null means that there is none.
    auto* shadow = qobject_cast<SoftShadowEffect*>(raised.graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->blurRadius(), 8.0);
    EXPECT_EQ(shadow->offset(), QPointF(0, 4));
    // An alpha of 66 out of 255 is black at about 26 %.
    EXPECT_EQ(shadow->color(), QColor(0, 0, 0, 66));
    CallingButton flat(
        {.offColor = Qt::white, .offIconColor = Qt::red, .offIcon = AppIcons::text(0xE029), .flat = true});
    EXPECT_EQ(flat.graphicsEffect(), nullptr);
}

// The next-step circle draws the application's forward glyph, through the one glyph table.
TEST(CircleButtonLook, DrawsTheApplicationsForwardGlyph) {
    AppTheme::loadFonts();
    const std::optional<char16_t> forward = AppIcons::materialFor(OrvoGlyph::nextStep);
    // An empty optional is unequal to every value, so this assertion also guards the dereference
    // of forward below.
    ASSERT_EQ(forward, MaterialIcon::arrowForward) << "E8CB maps to the forward arrow";
    CircleButton next;
    next.setOnPressed([] {});
    DrawnTexts texts(next);
    next.render(&texts);
    EXPECT_EQ(texts.texts(), QStringList{AppIcons::text(*forward)});
}

// At its own size (24 x 8 round the icon) the calling button is a circle as high as the icon
// and 8 above and below, centred in its box, raised or flat.
TEST(CallingButtonLook, AtItsOwnSizeACircleHoldsTheIconWithEightRound) {
    AppTheme::loadFonts();
    for (const bool flat : {true, false}) {
        // The red fill differs strongly from both the white icon and the black shadow, so the box
        // found below is that of the disc alone.
        CallingButton button({.offColor = QColor(0xD0, 0x10, 0x10),
                              .offIconColor = Qt::white,
                              .offIcon = AppIcons::text(0xE029),
                              .iconSize = 24,
                              .flat = flat});
        button.setOnPressed([] {});
        // The padding counts on both sides: 24 + 2 * 24 = 72 across and 24 + 2 * 8 = 40 down.
        EXPECT_EQ(button.sizeHint(), QSize(24 + 48, 24 + 16));
        button.resize(button.sizeHint());
        const QRect circle = extentOf(drawn(button), QColor(0xD0, 0x10, 0x10));
        EXPECT_NEAR(circle.height(), 40, 1) << "flat " << flat;
        EXPECT_NEAR(circle.width(), 40, 1) << "a circle, not a pill; flat " << flat;
        // A disc of 40 px centred in 72 covers x 16 to 55. QRect::center() rounds the middle of
        // those down to 35, so the tolerance of 1 is needed.
        EXPECT_NEAR(circle.center().x(), 36, 1) << "centred; flat " << flat;
        EXPECT_NEAR(circle.center().y(), 20, 1) << "centred; flat " << flat;
    }
}

// The coloured button is raised as the kit's raised buttons are: the next-step circle's
// shadow, a little below it, while it can be pressed; a disabled one lies flat.
TEST(PrimaryColoredButtonLook, CastsTheKitsRaisedShadowWhileItCanBePressed) {
    AppTheme::instance().setBrightness(Brightness::light);
    // Serves only as the reference: the button's shadow is compared with this one, so changing the
    // kit's shadow in both places keeps the test valid.
    CircleButton circle;
    auto* raised = qobject_cast<SoftShadowEffect*>(circle.graphicsEffect());
    ASSERT_NE(raised, nullptr);
    QWidget host;
    host.setAutoFillBackground(true);
    QPalette white = host.palette();
    white.setColor(QPalette::Window, Qt::white);
    host.setPalette(white);
    host.resize(300, 120);
    auto* button = new PrimaryColoredButton(QStringLiteral("Start chat"), QSize(200, 48), &host);
    button->move(50, 30);
    // The effect is there even before a handler is set, so its presence does not prove that a
    // shadow shows. The pixels are checked for that further down.
    auto* shadow = qobject_cast<SoftShadowEffect*>(button->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->color(), raised->color());
    EXPECT_EQ(shadow->blurRadius(), raised->blurRadius());
    EXPECT_EQ(shadow->offset(), raised->offset());
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const auto under = [&] {
        const QImage shot = host.grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        // The button covers x 50 to 249 and y 30 to 77, so this reads the second row below it at
        // its middle.
        return shot.pixelColor(int(150 * ratio), int((30 + 48 + 1) * ratio)).lightness();
    };
    // No handler has been set yet, and a button without one counts as disabled.
    EXPECT_EQ(under(), 255) << "no shadow under a disabled button";
    button->setOnPressed([] {});
    // The grab inside under() renders the window again, so the new state is seen without waiting
    // for events.
    EXPECT_LT(under(), 250) << "a shadow under the button";
}

TEST(OrvoCloseButtonPadding, TheOuterPaddingIsDrawnEmptyAndTakesNoPress) {
    QWidget window;
    auto* close = new OrvoCloseButton(&window);
    int presses = 0;
    close->setOnPressed([&] { ++presses; });
    close->setOuterPadding(QMargins(10, 10, 10, 10));
    close->resize(close->sizeHint());
    // The padding of 10 on each side surrounds a button of 34 px: 34 + 20 = 54.
    EXPECT_EQ(close->sizeHint(), QSize(54, 54));
    window.resize(100, 100);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage image = drawn(*close);
    const ColorScheme& scheme = currentTheme().scheme;
    // Follows the button's choice of fill: inversePrimary where the scheme defines it, otherwise
    // onPrimary.
    const QColor fill = scheme.inversePrimary.isValid() ? scheme.inversePrimary : scheme.onPrimary;
    // Row 27 is the middle of the 54 px. At x = 15 the point is 5 px inside the round button,
    // while x = 4 below is within the 10 px of padding.
    EXPECT_EQ(image.pixelColor(15, 27).rgb(), fill.rgb()) << "the round button inside the padding";
    EXPECT_NE(image.pixelColor(4, 27).rgb(), fill.rgb()) << "nothing drawn in the padding";
    // The press in the padding comes first and must count nothing. The second one, on the button
    // itself, proves that the handler works, so the 0 is not that of a dead button.
    test::clickAt(close, QPoint(4, 27));
    EXPECT_EQ(presses, 0);
    test::clickAt(close);
    EXPECT_EQ(presses, 1);
}

TEST(ListRows, ChevronOf16AndAGivenPadding) {
    AppTheme::loadFonts();
    PrimaryListItem item(nullptr, QStringLiteral("Ward 3"), std::nullopt, std::nullopt);
    const QLabel* chevron = nullptr;
    // The row offers its labels only as children, so the chevron is recognised by the glyph it
    // holds. If none matches, the pointer stays null and the assertion stops the test.
    for (const QLabel* label : item.findChildren<QLabel*>()) {
        if (label->text() == AppIcons::text(MaterialIcon::chevronRight)) {
            chevron = label;
        }
    }
    ASSERT_NE(chevron, nullptr);
    EXPECT_EQ(chevron->font().pointSizeF(), AppIcons::font(16).pointSizeF());

    auto* main = new QLabel(QStringLiteral("Row"));
    ListItem row(main);
    row.setPadding(QMargins(12, 6, 12, 6));
    row.resize(300, 60);
    row.show();
    // The position of the main view is known only after the layout has run, so pending events are
    // handled first.
    test::drainEvents();
    EXPECT_EQ(row.padding(), QMargins(12, 6, 12, 6));
    EXPECT_EQ(main->x(), 12 + 4) << "the padding, then the main view's own 4 px";
    EXPECT_EQ(main->y(), 6);
}

TEST(AnimatedSyncIconGlyphs, EachStatusDrawsItsMaterialIconInWhite) {
    AppTheme::loadFonts();
    struct Case {
        SyncStatus status;
        char16_t glyph;
    };
    for (const Case& c : {Case{SyncStatus::fetching, 0xF001}, Case{SyncStatus::syncing, 0xE627},
                          Case{SyncStatus::interrupted, 0xE629}}) {
        AnimatedSyncIcon icon(c.status);
        icon.resize(12, 12);
        DrawnTexts texts(icon);
        icon.render(&texts);
        EXPECT_EQ(texts.texts(), QStringList{AppIcons::text(c.glyph)}) << static_cast<int>(c.status);
        QFontMetrics metrics(AppIcons::font(12));
        // The recorded text would be right even if the font lacked the glyph and another font or
        // an empty box were drawn in its place, so the font itself is asked.
        EXPECT_TRUE(metrics.inFontUcs4(c.glyph)) << "the installed icon font has the glyph";
        const QImage image = drawn(icon);
        // At 12 px the strokes are thin and much blended. Either a nearly white pixel inside the
        // rim or a stricter, opaque white one anywhere is enough.
        EXPECT_TRUE(hasColor(image, Qt::white, image.rect().adjusted(2, 2, -2, -2)) ||
                    extentOf(image, Qt::white).isValid())
            << "a white glyph on the disc";
    }
}

// The kit's buttons and the app bar's sync badge, light and dark, for a person to look at.
TEST(KitButtonParametersScreenshot, ButtonsAndSyncBadgesLightAndDark) {
    AppTheme::loadFonts();
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        QWidget panel;
        // The grid belongs to the panel and passes it every widget added, also those in the nested
        // rows, so each round of the loop frees its own.
        auto* grid = new QGridLayout(&panel);
        auto* wide = new PrimaryButton(QStringLiteral("Full width"));
        wide->setOnPressed([] {});
        grid->addWidget(wide, 0, 0, 1, 4);
        auto* icon = new PrimaryButton(QStringLiteral("With icon"));
        icon->setIcon(char16_t{0xE145});
        icon->setWrapToContent(true);
        icon->setOnPressed([] {});
        grid->addWidget(icon, 1, 0);
        // Gets no handler, which is what gives it the disabled look.
        auto* disabled = new PrimaryButton(QStringLiteral("Disabled"));
        disabled->setWrapToContent(true);
        grid->addWidget(disabled, 1, 1);
        auto* outline = new PrimaryButtonOutline(QStringLiteral("Outline padded"));
        outline->setPadded(true);
        outline->setOnPressed([] {});
        grid->addWidget(outline, 1, 2);
        auto* bare = new PrimaryButtonOutline(QStringLiteral("Outline bare"));
        bare->setOnPressed([] {});
        grid->addWidget(bare, 1, 3);
        auto* chips = new QHBoxLayout();
        chips->addWidget(new LabelButton(QStringLiteral("Selected"), currentTheme().primaryColor, true));
        auto* small = new LabelButton(QStringLiteral("Small"), currentTheme().primaryColor, false);
        small->setSmall(true);
        chips->addWidget(small);
        chips->addWidget(new BadgeIcon(7));
        chips->addWidget(new BadgeIcon(1234));
        auto* next = new CircleButton();
        next->setOnPressed([] {});
        chips->addWidget(next);
        auto* loading = new CircleButton();
        loading->setLoading(true);
        chips->addWidget(loading);
        chips->addWidget(new CallingButton({.offColor = Qt::white,
                                            .offIconColor = QColor(0xED, 0x4B, 0x44),
                                            .offIcon = AppIcons::text(0xE029)}));
        auto* close = new OrvoCloseButton();
        close->setOuterPadding(QMargins(8, 8, 8, 8));
        chips->addWidget(close);
        grid->addLayout(chips, 2, 0, 1, 4);
        auto* badges = new QHBoxLayout();
        for (const SyncStatus status : {SyncStatus::fetching, SyncStatus::syncing, SyncStatus::interrupted}) {
            auto* badge = new AnimatedSyncIcon(status);
            // Nothing has laid the badge out when it is grabbed a few lines below, so the fixed
            // size is what gives the picture its 12 by 12 px.
            badge->setFixedSize(12, 12);
            badges->addWidget(badge);
            // The same badge four times larger, to see its glyph.
            auto* large = new QLabel();
            large->setPixmap(badge->grab().scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            badges->addWidget(large);
        }
        badges->addStretch();
        grid->addLayout(badges, 3, 0, 1, 4);
        grid->addWidget(new EmptyPlaceholder({.title = QStringLiteral("No quick messages"),
                                              .message = QStringLiteral("Create one to insert it in a chat"),
                                              .actionLabel = QStringLiteral("Create quick message"),
                                              .onAction = [] {}}),
                        4, 0, 1, 4);
        panel.setAutoFillBackground(true);
        panel.setPalette(currentTheme().palette());
        panel.resize(760, 560);
        panel.show();
        test::drainEvents();
        // Longer than the 100 ms of the switch, so the loading ring is caught at its full size.
        QTest::qWait(150); // the circle buttons' scale-in
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        const QString file = brightness == Brightness::dark ? QStringLiteral("kit_buttons_dark.png")
                                                            : QStringLiteral("kit_buttons_light.png");
        // save() returns false if the file cannot be written, so a missing picture fails the test.
        EXPECT_TRUE(panel.grab().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

} // namespace
} // namespace orvo
