/*
 * Exercises the theme layer from the bottom up: hex parsing and colour arithmetic, the text style
 * table, whole theme records, the AppTheme singleton with its fades, drawn tool button labels, the
 * compiled-in font faces and the mapping of the desktop portal's colour scheme. Tests of plain
 * records build their own values and share nothing. Tests that set a colour on
 * AppTheme::instance() change state the whole process shares, so they put the primary text back to
 * absent before they end. The drawing and font tests call AppTheme::loadFonts() before they use
 * Metropolis. Expected colours are written as 0xAARRGGBB, so comparisons through rgba() cover
 * alpha too.
 */
#include "foundation/utils/format_exception.h"
#include "support/test_support.h"
#include "support/widget_ink.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/app_theme_data.h"
#include "ui/theme/color_extension.h"
#include "ui/theme/color_scheme_watcher.h"

#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QRawFont>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace orvo {
namespace {

// The accepted forms are six or eight digits, each with or without "#". Digits after the sixth are
// dropped and the result is opaque: "0069A680" gives alpha FF, not 80. An absent text or one of an
// unsupported length gives the default 0xFF0069A6, so the red and 12AB3C rows are the ones that
// tell a parsed colour from the fallback.
TEST(ColorExtension, FromHexAcceptsTheFourFormsAndFallsBackByLength) {
    const struct {
        std::optional<QString> text;
        QRgb expected;
    } cases[] = {{QStringLiteral("#0069A6"), 0xFF0069A6},
                 {QStringLiteral("0069A6"), 0xFF0069A6},
                 {QStringLiteral("#0069A6FF"), 0xFF0069A6},
                 {QStringLiteral("0069A680"), 0xFF0069A6},
                 {QStringLiteral(""), 0xFF0069A6},
                 {QStringLiteral("0069A"), 0xFF0069A6},
                 {std::nullopt, 0xFF0069A6},
                 {QStringLiteral("#ff0000"), 0xFFFF0000},
                 {QStringLiteral("12aB3c"), 0xFF12AB3C},
                 {QStringLiteral("#12345"), 0xFF0069A6},
                 // Eight characters with a leading "#": the first six digits after it.
                 {QStringLiteral("#FF0000F"), 0xFFFF0000},
                 {QStringLiteral("#12aB3c9"), 0xFF12AB3C}};
    for (const auto& c : cases) {
        // An absent text has no string to print, so a failing row is labelled with a placeholder.
        EXPECT_EQ(ColorExtension::fromHex(c.text).rgba(), c.expected)
            << c.text.value_or("<absent>").toStdString();
    }
}

// Bad digits are treated differently from a bad length: a text of usable length that is not hex
// throws instead of giving the default colour. Callers that take configured text have to handle
// the exception, as AppTheme does for "#GG0000" in a later test.
TEST(ColorExtension, FromHexWithANonHexDigitFails) {
    EXPECT_THROW(ColorExtension::fromHex(QStringLiteral("#GG0000")), FormatException);
    // Six characters, so the length is accepted; the inner space is neither trimmed nor skipped.
    EXPECT_THROW(ColorExtension::fromHex(QStringLiteral("00 000")), FormatException);
    // Seven characters with two "#": the first goes, the rest is not hex.
    EXPECT_THROW(ColorExtension::fromHex(QStringLiteral("##12345")), FormatException);
    // Six characters with a "#" inside leave five digits: no opaque colour, so no colour at all.
    EXPECT_THROW(ColorExtension::fromHex(QStringLiteral("ab#def")), FormatException);
}

TEST(ColorExtension, DarkenLightenClampAndNextHueTurns) {
    // Black is already at lightness 0 and white at 1, so a step past the end must leave them
    // unchanged rather than wrap or give an invalid colour.
    EXPECT_EQ(ColorExtension::darken(Qt::black).rgba(), QColor(Qt::black).rgba());
    EXPECT_EQ(ColorExtension::lighten(Qt::white).rgba(), QColor(Qt::white).rgba());
    const QColor mid = QColor::fromHslF(0.5f, 0.5f, 0.5f);
    // The default steps differ: darkening takes lightness 0.5 to 0.35, while lightening takes it
    // to 0.6. An explicit amount is added to the lightness, so 0.5 with 0.3 gives 0.8.
    EXPECT_NEAR(ColorExtension::darken(mid).lightnessF(), 0.35, 0.01);
    EXPECT_NEAR(ColorExtension::lighten(mid).lightnessF(), 0.6, 0.01);
    EXPECT_NEAR(ColorExtension::lighten(mid, 0.3).lightnessF(), 0.8, 0.01);
    // Hue 330 is chosen so that the turn crosses the end of the circle: 330 + 50 = 380, which
    // wraps to 20. Alpha 0.5 shows that translucency survives both the turn and the darkening.
    QColor translucent = QColor::fromHslF(330.0f / 360.0f, 0.6f, 0.5f, 0.5f);
    const QColor turned = ColorExtension::nextHue(translucent);
    EXPECT_NEAR(turned.hslHueF() * 360, 20, 1);
    EXPECT_NEAR(turned.hslSaturationF(), 0.6, 0.01);
    EXPECT_NEAR(turned.alphaF(), 0.5, 0.01);
    EXPECT_NEAR(ColorExtension::darken(translucent).alphaF(), 0.5, 0.01);
}

// Upper-case "YAML" and "PDF" show that matching ignores case. An empty extension and an unknown
// one share the grey 0xFF6E6E6E, and the "pptx" colour is partly transparent, with alpha C9.
TEST(Palette, FileTypeColours) {
    const struct {
        const char* ext;
        QRgb colour;
    } cases[] = {{"txt", 0xFF567595}, {"YAML", 0xFF567595}, {"pptx", 0xC9E24325},
                 {"csv", 0xFF5ABC98}, {"docx", 0xFF58A1EB}, {"PDF", 0xFFDB5565},
                 {"tar", 0xFFEFC25C}, {"", 0xFF6E6E6E},     {"exe", 0xFF6E6E6E}};
    for (const auto& c : cases) {
        EXPECT_EQ(Palette::fromExtension(QString::fromLatin1(c.ext)).rgba(), c.colour) << c.ext;
    }
}

TEST(AppTextTheme, TheTwentyOneStylesInBothBrightnesses) {
    const AppTextTheme light = AppTextTheme::fromBrightness(Brightness::light);
    const AppTextTheme dark = AppTextTheme::fromBrightness(Brightness::dark);
    // The loop below indexes styles() once per row, so a wrong size must stop the test here
    // instead of reading past the end.
    ASSERT_EQ(light.styles().size(), 21u);
    const struct {
        // A pointer to member lets one row read the same style from both the light and the dark
        // theme.
        const TextStyle AppTextTheme::*style;
        const char* family;
        double size;
        int weight;
        QRgb lightColour;
        QRgb darkColour;
    } rows[] = {
        {&AppTextTheme::headline, "Metropolis", 26, 700, 0xFF1C1C1E, 0xFFFFFFFF},
        {&AppTextTheme::screenTitle, "Metropolis", 18, 600, 0xFF1C1C1E, 0xFFFFFFFF},
        {&AppTextTheme::secondary, "SF-Pro-Text", 16, 400, 0xFF6E6E6E, 0xFF6E6E6E},
        {&AppTextTheme::footnote, "SF-Pro-Text", 14, 400, 0xFF6E6E6E, 0xFF6E6E6E},
        {&AppTextTheme::link, "Metropolis", 16, 600, 0xFF0069A6, 0xFF0069A6},
        {&AppTextTheme::body, "SF-Pro-Text", 15, 400, 0xFF1C1C1E, 0xFFFFFFFF},
        {&AppTextTheme::input, "Metropolis", 16, 400, 0xFF1C1C1E, 0xFFFFFFFF},
        {&AppTextTheme::inputHint, "Metropolis", 16, 400, 0xFF6E6E6E, 0xFF6E6E6E},
        {&AppTextTheme::inputLabel, "SF-Pro-Text", 16, 400, 0xFF6E6E6E, 0xFF6E6E6E},
        {&AppTextTheme::inputError, "Metropolis", 16, 400, 0xFFED4B44, 0xFFED4B44},
        {&AppTextTheme::railLabel, "SF-Pro-Text", 12, 600, 0xFF6E6E6E, 0xFF6E6E6E},
        {&AppTextTheme::drawerTitle, "Metropolis", 16, 400, 0xFF1C1C1E, 0xFFFFFFFF},
        {&AppTextTheme::drawerSubtitle, "Metropolis", 12, 400, 0xFF6E6E6E, 0xFF6E6E6E},
        {&AppTextTheme::drawerItem, "Metropolis", 16, 400, 0xFF6E6E6E, 0xFF6E6E6E},
        {&AppTextTheme::drawerBadge, "Metropolis", 12, 600, 0xFFFFFFFF, 0xFFFFFFFF},
        {&AppTextTheme::avatarInitials, "Metropolis", 15, 600, 0xFF0069A6, 0xFF0069A6},
        {&AppTextTheme::avatarCaption, "Metropolis", 9, 600, 0xFFFFFFFF, 0xFFFFFFFF},
        {&AppTextTheme::listTitle, "Metropolis", 22, 400, 0xFF0069A6, 0xFFFFFFFF},
        {&AppTextTheme::listSubtitle, "SF-Pro-Text", 16, 400, 0xFF6E6E6E, 0xCCFFFFFF},
        {&AppTextTheme::dialogTitle, "Metropolis", 18, 600, 0xFF1C1C1E, 0xFFFFFFFF},
        {&AppTextTheme::dialogBody, "SF-Pro-Text", 16, 400, 0xFF6E6E6E, 0xFF6E6E6E},
    };
    // Keeps the expected table as long as styles(), so that a style added to the theme cannot go
    // unchecked.
    ASSERT_EQ(std::size(rows), 21u);
    int i = 0;
    for (const auto& row : rows) {
        const TextStyle& l = light.*row.style;
        const TextStyle& d = dark.*row.style;
        // Compares addresses, not values: styles() must point at this object's own members, in the
        // order of the rows. The increment is sound inside the macro because EXPECT_EQ evaluates
        // each argument once.
        EXPECT_EQ(light.styles()[i++], &l) << "table order";
        EXPECT_EQ(l.family, QString::fromLatin1(row.family));
        EXPECT_EQ(l.size, row.size);
        EXPECT_EQ(l.weight, row.weight);
        EXPECT_EQ(l.color.rgba(), row.lightColour) << l.family.toStdString() << " " << l.size;
        // Only the colour is compared for the dark theme; family, size and weight are checked on
        // the light one.
        EXPECT_EQ(d.color.rgba(), row.darkColour);
    }
    EXPECT_EQ(light.body.letterSpacing, -0.25);
    EXPECT_EQ(light.railLabel.letterSpacing, -0.5);
    // Compares whole records, so a change to any compared property of one of these two styles has
    // to be made to the other as well.
    EXPECT_EQ(light.dialogBody, light.inputLabel);
    // The line height is optional: the headline leaves it unset, while the secondary style must
    // have one before it can be dereferenced.
    EXPECT_FALSE(light.headline.height.has_value());
    EXPECT_NEAR(*light.secondary.height, 1.3846153846, 1e-9);
}

// Equality at 0 and 1 is exact, so rounding in the blend must not leak into the end points.
// Without a second theme, lerp returns the first one whatever the position.
TEST(AppTextTheme, LerpEndsAreTheRecordsThemselves) {
    const AppTextTheme light = AppTextTheme::fromBrightness(Brightness::light);
    const AppTextTheme dark = AppTextTheme::fromBrightness(Brightness::dark);
    EXPECT_EQ(light.lerp(&dark, 0), light);
    EXPECT_EQ(light.lerp(&dark, 1), dark);
    EXPECT_EQ(light.lerp(nullptr, 0.5), light);
    // The headline goes from 1C1C1E to white, so a real blend at one half has to differ from both
    // ends.
    const AppTextTheme half = light.lerp(&dark, 0.5);
    EXPECT_NE(half.headline.color, light.headline.color);
    EXPECT_NE(half.headline.color, dark.headline.color);
}

// The size a point size draws at under a font dpi of 96 x scale.
double drawnPixels(double points, double scale) {
    // Points are 1/72 inch, so at scale 1 a 15 point font draws at 15 * 96 / 72 = 20 pixels.
    return points * 96.0 * scale / 72.0;
}

TEST(AppTextTheme, ADesktopTextScaleEnlargesTextByAThirdOfItsFactor) {
    struct Case {
        double scale;
        double drawn; // of a 20 px style
    };
    for (const Case c :
         {Case{1.0, 20.0}, Case{0.8, 20.0}, Case{1.5, 23.3}, Case{2.0, 26.6}, Case{3.0, 33.2}}) {
        SCOPED_TRACE(c.scale);
        EXPECT_NEAR(drawnPixels(pointsFromLogicalPixels(20, c.scale), c.scale), c.drawn, 1e-9);
    }
    // The screen's font dpi is the scale the kit's fonts are made for (run with QT_FONT_DPI=192
    // to see the damping on a real screen).
    const double scale = QGuiApplication::primaryScreen()->logicalDotsPerInchY() / 96.0;
    const QFont font = appFont(QStringLiteral("Metropolis"), 20);
    // Repeats the damping formula for whatever dpi the test's screen reports; on a 96 dpi screen
    // it comes to plain 20.
    const double expected = 20 * (scale > 1 ? 1 + (scale - 1) * 0.33 : 1.0);
    EXPECT_NEAR(drawnPixels(font.pointSizeF(), scale), expected, 1e-9);
    TextStyle style;
    style.family = QStringLiteral("Metropolis");
    style.size = 20;
    // A style and appFont must reach the same point size, or text set through one would not match
    // text set through the other.
    EXPECT_NEAR(style.font(1.0).pointSizeF(), font.pointSizeF(), 1e-9);
}

// The configured colour reaches primaryColor, scheme.primary and the input border. The other
// colours checked here keep fixed values although teal is configured.
TEST(AppThemeData, ThemesFromOnePrimaryColourWithTheFixedBlues) {
    const QColor teal = ColorExtension::fromHex(QStringLiteral("#00897B"));
    const AppThemeData light = AppThemeData::light(teal);
    const AppThemeData dark = AppThemeData::dark(teal);
    EXPECT_TRUE(light.isLight());
    EXPECT_TRUE(dark.isDark());
    EXPECT_EQ(light.primaryColor, teal);
    EXPECT_EQ(light.scheme.primary, teal);
    EXPECT_EQ(light.inputBorder, teal);
    // The filled buttons and the link style keep the fixed blue; so does a dark theme
    // without a configured colour, whose primary is white under the buttons' white label.
    EXPECT_EQ(light.filledButtonBackground.rgba(), 0xFF0069A6u);
    EXPECT_EQ(dark.filledButtonBackground.rgba(), 0xFF0069A6u);
    EXPECT_EQ(AppThemeData::dark().filledButtonBackground.rgba(), 0xFF0069A6u);
    EXPECT_EQ(light.textTheme.link.color.rgba(), 0xFF0069A6u);
    EXPECT_EQ(light.scaffoldBackground.rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(dark.scaffoldBackground.rgba(), 0xFF1C1C1Eu);
    EXPECT_EQ(dark.card.rgba(), 0xFF343434u);
    EXPECT_EQ(light.scheme.onSurface.rgba(), 0xFF707070u);
    EXPECT_EQ(dark.scheme.surface.rgba(), 0xFFD8D8D8u);
    // The border colours are translucent, black at alpha 0x61 on light and white at 0x62 on dark,
    // so they take on some of the surface beneath them.
    EXPECT_EQ(light.tcdBorderSideColor().rgba(), 0x61000000u);
    EXPECT_EQ(dark.tcdBorderSideColor().rgba(), 0x62FFFFFFu);
    // Defaults without a configured colour.
    EXPECT_EQ(AppThemeData::light().primaryColor.rgba(), 0xFF0069A6u);
    // Without a configured colour the two themes differ in their primary: blue on light, white on
    // dark.
    EXPECT_EQ(AppThemeData::dark().primaryColor.rgba(), 0xFFFFFFFFu);
}

// Text and icons on the filled controls and panels of the dark theme stay legible on the
// organisation's colour: near-black on the default white or a light colour, white on a dark one.
TEST(AppThemeData, TheDarkThemesOnColoursReadOnTheirFill) {
    // The rows pair two light fills with two dark ones. The dark text is black at alpha DD rather
    // than opaque black, so the expected values include alpha.
    const struct {
        const char* primary;
        QRgb on;
    } cases[] = {{"#FFFFFF", 0xDD000000u},
                 {"#FFD54F", 0xDD000000u},
                 {"#0A5EA8", 0xFFFFFFFFu},
                 {"#1B5E20", 0xFFFFFFFFu}};
    for (const auto& row : cases) {
        const AppThemeData dark =
            AppThemeData::dark(ColorExtension::fromHex(QString::fromLatin1(row.primary)));
        // The three "on" colours are checked against one value because they follow the same choice
        // for a given primary.
        EXPECT_EQ(dark.scheme.onPrimary.rgba(), row.on) << row.primary;
        EXPECT_EQ(dark.scheme.onSecondary.rgba(), row.on) << row.primary;
        EXPECT_EQ(dark.scheme.onSecondaryContainer.rgba(), row.on) << row.primary;
    }
    // The default dark primary is white, so the text on it takes the near-black choice.
    EXPECT_EQ(AppThemeData::dark().scheme.onSecondary.rgba(), 0xDD000000u);
    // The same choice for any filled control (a selected segment).
    EXPECT_EQ(ColorExtension::textOn(QColor(Qt::black)).rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(ColorExtension::textOn(QColor(Qt::white)).rgba(), 0xDD000000u);
}

// The count of one holds only if the shared theme does not already have "#112233" when the test
// starts, which is why tests that set a colour reset it when they end.
TEST(AppTheme, RebuildsOnlyWhenThePrimaryTextChangesAndAMalformedTextKeepsTheDefault) {
    AppTheme& theme = AppTheme::instance();
    int changes = 0;
    // The lambda writes to a local counter while the theme outlives this test, so the connection
    // must be cut before the function returns.
    auto connection = QObject::connect(&theme, &AppTheme::changed, [&] { ++changes; });
    theme.setPrimaryColorText(QStringLiteral("#112233"));
    theme.setPrimaryColorText(QStringLiteral("#112233"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(theme.light().primaryColor.rgba(), 0xFF112233u);
    // ColorExtension::fromHex throws on this text; the theme must absorb that and show the default
    // blue, not keep the previous 112233.
    theme.setPrimaryColorText(QStringLiteral("#GG0000"));
    EXPECT_EQ(theme.light().primaryColor.rgba(), 0xFF0069A6u);
    theme.setPrimaryColorText(std::nullopt);
    QObject::disconnect(connection);
}

// A colour fade starts from the theme shown; a flip of the desktop's brightness during it ends in
// the new colour's theme of the new brightness, and setting a colour at once ends any fade.
TEST(AppTheme, AColourFadeFollowsABrightnessFlipAndASetColourEndsIt) {
    AppTheme& theme = AppTheme::instance();
    // Sets a known start, light and default blue, because the singleton may hold whatever an
    // earlier test left in it.
    theme.setBrightness(Brightness::light);
    theme.setPrimaryColorText(std::nullopt);
    theme.animatePrimaryColorText(QStringLiteral("#C62828"));
    EXPECT_TRUE(theme.isTransitioning());
    EXPECT_EQ(theme.current().primaryColor.rgba(), 0xFF0069A6u) << "the fade starts from the colour shown";
    // During a fade light() already holds the target theme, while current() is the blend being
    // shown. Code that needs the colour on screen has to read current().
    EXPECT_EQ(theme.light().primaryColor.rgba(), 0xFFC62828u);
    theme.animateBrightness(Brightness::dark);
    // The checks below need the final theme, so a fade that does not finish stops the test here.
    ASSERT_TRUE(test::waitUntil([&] { return !theme.isTransitioning(); }));
    EXPECT_TRUE(theme.current().isDark());
    EXPECT_EQ(theme.current().primaryColor.rgba(), 0xFFC62828u);

    theme.animatePrimaryColorText(QStringLiteral("#2E7D32"));
    ASSERT_TRUE(theme.isTransitioning());
    theme.setPrimaryColorText(QStringLiteral("#00897B"));
    // No events run between the two calls, so the fade has to end inside setPrimaryColorText
    // itself and not at a later timer tick.
    EXPECT_FALSE(theme.isTransitioning());
    EXPECT_EQ(theme.current().primaryColor.rgba(), 0xFF00897Bu);
    // Compares the whole theme, so one field left at a blended value would fail even with the
    // right primary colour.
    EXPECT_TRUE(theme.current() == theme.dark()) << "no blend left in force";
    theme.setBrightness(Brightness::light);
    theme.setPrimaryColorText(std::nullopt);
}

using test::inkOf;

// Each channel may differ by at most 11: 100 matches 111 but not 112. Alpha is ignored.
bool near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
           std::abs(a.blue() - b.blue()) < 12;
}

// Five buttons cover an enabled label, a disabled label, an icon with a fixed colour, a label with
// its own palette and an arrow. Each one's drawn colour is measured again after every brightness
// switch.
TEST(AppTheme, ToolButtonLabelsTakeTheTextButtonColoursThroughASwitchAndIconsKeepTheirs) {
    AppTheme::loadFonts();
    AppTheme& theme = AppTheme::instance();
    // A green that reads on both surfaces, so the dark theme does not fall back to white.
    theme.setPrimaryColorText(QStringLiteral("#1E9E4A"));
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* plain = new QToolButton(&window);
    plain->setText(QStringLiteral("Forgot password?"));
    auto* off = new QToolButton(&window);
    off->setText(QStringLiteral("Resend"));
    off->setEnabled(false);
    auto* icon = new QToolButton(&window);
    AppIcons::apply(icon, MaterialIcon::close, 24, QColor::fromRgba(0xFFED4B44));
    // A button given its own colour keeps it.
    auto* own = new QToolButton(&window);
    own->setText(QStringLiteral("Delete"));
    // Changes only ButtonText in a copy of the button's palette. A role set explicitly on a widget
    // is kept when Qt passes down a new palette, and the theme must respect that too.
    QPalette red = own->palette();
    red.setColor(QPalette::ButtonText, QColor::fromRgba(0xFFED4B44));
    own->setPalette(red);
    // Arrows draw in the window text colour, not the label's.
    auto* arrow = new QToolButton(&window);
    arrow->setArrowType(Qt::LeftArrow);
    for (QToolButton* b : {plain, off, icon, own, arrow}) {
        // An auto-raised button draws its frame only under the mouse, so the label or icon is what
        // remains to be measured.
        b->setAutoRaise(true);
        column->addWidget(b);
    }
    window.show();
    // Light comes twice so that colours left over from the dark pass would show. Ending on light
    // also leaves the shared theme in that brightness for later tests.
    for (const Brightness brightness : {Brightness::light, Brightness::dark, Brightness::light}) {
        theme.setBrightness(brightness);
        // Palette changes and repaints can arrive as queued events, so these are handled before
        // colours are measured.
        test::drainEvents();
        const AppThemeData& now = theme.current();
        const char* name = brightness == Brightness::dark ? "dark" : "light";
        // Guards the checks below: if the label colour equalled the palette's ButtonText, a button
        // that ignored the theme's text button colour would still pass.
        ASSERT_NE(now.textButtonForeground.rgb(), now.palette().color(QPalette::ButtonText).rgb()) << name;
        EXPECT_TRUE(near(inkOf(plain), now.textButtonForeground))
            << name << inkOf(plain).name().toStdString();
        EXPECT_TRUE(near(inkOf(off), now.textButtonDisabledForeground))
            << name << inkOf(off).name().toStdString();
        EXPECT_TRUE(near(inkOf(icon), QColor::fromRgba(0xFFED4B44)))
            << name << inkOf(icon).name().toStdString();
        EXPECT_TRUE(near(inkOf(own), QColor::fromRgba(0xFFED4B44)))
            << name << inkOf(own).name().toStdString();
        // The arrow must not pick up the label colour, which a change to the whole button palette
        // could cause.
        EXPECT_FALSE(near(inkOf(arrow), now.textButtonForeground))
            << name << inkOf(arrow).name().toStdString();
    }
    // Other widgets keep the plain text colour.
    EXPECT_EQ(window.palette().color(QPalette::ButtonText).rgb(), 0xFF1C1C1Eu);
    theme.setPrimaryColorText(std::nullopt);
}

// The tags of a WOFF file's tables, from its table directory.
QList<QByteArray> woffTableTags(const QByteArray& woff) {
    QList<QByteArray> tags;
    // The casts matter where char is signed: a byte of 0x80 or more would otherwise be negative
    // and spoil the count.
    const int count = woff.size() >= 44 ? (uchar(woff[12]) << 8 | uchar(woff[13])) : 0;
    for (int i = 0; i < count && 44 + 20 * i + 4 <= woff.size(); ++i) {
        tags.append(woff.mid(44 + 20 * i, 4));
    }
    return tags;
}

// The faces the build compiles in are the shipped WOFF files' faces, table for table, so every
// screen draws the glyphs, advances and kerning it drew from the WOFF files; the family offers
// each weight.
TEST(AppTheme, TheCompiledInMetropolisFacesAreTheShippedWoffFaces) {
    const QDir shipped(QStringLiteral(ORVO_METROPOLIS_DIR));
    const QStringList woffs =
        shipped.entryList({QStringLiteral("metropolis-latin-*-normal.woff")}, QDir::Files);
    // The shipped files are an input from outside the test, so without them there is nothing to
    // compare and the test is skipped rather than failed.
    if (woffs.isEmpty()) {
        GTEST_SKIP() << "no Metropolis files in " ORVO_METROPOLIS_DIR ": run scripts/setup";
    }
    // In a full run an earlier test has already loaded the fonts in this process, so a repeated
    // call must still report one face per shipped file.
    EXPECT_EQ(AppTheme::loadFonts(), woffs.size());
    // Mixes pairs that are likely to be kerned, such as "AVA", with digits, accented letters, a
    // dash, an ellipsis and curly quotes.
    const QString sample =
        QStringLiteral("Sign in, Wi-Fi AVA 0123456789 \u00C0\u00E9\u00EE\u00F5 \u2013\u2026\u201C\u201D");
    for (const QString& woff : woffs) {
        // Removes only the last suffix, so "metropolis-latin-400-normal.woff" is looked up as
        // "metropolis-latin-400-normal.otf" in the resources.
        const QString face = QFileInfo(woff).completeBaseName();
        QFile source(shipped.filePath(woff));
        QFile compiled(QStringLiteral(":/fonts/metropolis/") + face + QStringLiteral(".otf"));
        ASSERT_TRUE(source.open(QIODevice::ReadOnly) && compiled.open(QIODevice::ReadOnly))
            << face.toStdString();
        const QByteArray woffData = source.readAll();
        // QRawFont loads straight from the bytes and bypasses font matching, so neither side can
        // be replaced by another installed font.
        const QRawFont fromWoff(woffData, 32);
        const QRawFont fromBuild(compiled.readAll(), 32);
        ASSERT_TRUE(fromWoff.isValid() && fromBuild.isValid()) << face.toStdString();
        const QList<QByteArray> tags = woffTableTags(woffData);
        // Without a minimum, an empty tag list would let the loop below pass with no table
        // compared.
        ASSERT_GE(tags.size(), 8) << face.toStdString();
        for (const QByteArray& tag : tags) {
            // Tables are compared as QRawFont returns them, because WOFF may store them compressed
            // and the raw file bytes would then differ.
            EXPECT_EQ(fromBuild.fontTable(tag.constData()), fromWoff.fontTable(tag.constData()))
                << face.toStdString() << " " << tag.constData();
        }
        EXPECT_EQ(fromBuild.familyName(), QStringLiteral("Metropolis"));
        EXPECT_EQ(fromBuild.styleName(), fromWoff.styleName());
        EXPECT_EQ(fromBuild.weight(), fromWoff.weight());
        const QList<quint32> glyphs = fromWoff.glyphIndexesForString(sample);
        // The indexes from the WOFF face are used on both faces below, which makes sense only if
        // both map the sample to the same glyphs.
        EXPECT_EQ(fromBuild.glyphIndexesForString(sample), glyphs) << face.toStdString();
        EXPECT_EQ(fromBuild.advancesForGlyphIndexes(glyphs, QRawFont::KernedAdvances),
                  fromWoff.advancesForGlyphIndexes(glyphs, QRawFont::KernedAdvances))
            << face.toStdString();
        for (const quint32 glyph : glyphs) {
            // Compares the rendered masks as well, so a difference in outlines or hinting that
            // changes pixels is caught glyph by glyph.
            EXPECT_EQ(fromBuild.alphaMapForGlyph(glyph, QRawFont::PixelAntialiasing),
                      fromWoff.alphaMapForGlyph(glyph, QRawFont::PixelAntialiasing))
                << face.toStdString() << " glyph " << glyph;
        }
    }
    for (int weight = 100; weight <= 900; weight += 100) {
        QFont font(QStringLiteral("Metropolis"));
        font.setWeight(QFont::Weight(weight));
        // QFontInfo reports the font actually matched, not the one requested, so a missing weight
        // shows up as another weight or family. This relies on loadFonts() having registered the
        // faces above.
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), QStringLiteral("Metropolis")) << weight;
        EXPECT_EQ(info.weight(), weight);
    }
}

// Only the number 1 means dark; 2, 0 and a value of the wrong type all give light.
TEST(ColorSchemeWatcher, PortalValuesMapToBrightness) {
    EXPECT_EQ(ColorSchemeWatcher::brightnessFromPortalValue(QVariant(1u)), Brightness::dark);
    EXPECT_EQ(ColorSchemeWatcher::brightnessFromPortalValue(QVariant(2u)), Brightness::light);
    EXPECT_EQ(ColorSchemeWatcher::brightnessFromPortalValue(QVariant(0u)), Brightness::light);
    // D-Bus replies can nest one variant in another, so the number has to be found through both
    // layers. Unwrapping just one would leave a QDBusVariant and give light.
    const QVariant wrapped =
        QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(1u)))));
    EXPECT_EQ(ColorSchemeWatcher::brightnessFromPortalValue(wrapped), Brightness::dark);
    // The text "dark" is not interpreted: a value that is not a number falls back to light.
    EXPECT_EQ(ColorSchemeWatcher::brightnessFromPortalValue(QVariant(QStringLiteral("dark"))),
              Brightness::light);
}

} // namespace
} // namespace orvo
