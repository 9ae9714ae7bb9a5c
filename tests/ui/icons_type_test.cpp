/*
 * Checks what the interface looks like in its fonts, icons and colours: icon glyphs, dimmed
 * disabled buttons, the faces behind the text styles, dialog texts, and a theme that follows the
 * desktop's colour scheme. Most tests load the fonts first and then ask Qt what it really uses, or
 * grab a widget and read its pixels. The scheme tests run a mock settings portal on a bus of their
 * own and watch the theme change through it. Theme and translations are shared by the whole
 * process, so tests that alter them set them back.
 */
#include "foundation/i18n/translations.h"
#include "support/test_support.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/status/app_bar_status.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/kit_buttons.h"
#include "ui_test_support.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRawFont>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace orvo {
namespace {

using test::topAlert;

// Asks the raw font for each character, because a QFont would quietly borrow a missing glyph from
// another font. The set catches a glyph listed twice: its second insert reports false.
TEST(AppIcons, TheInstalledFontDrawsEveryIconOfTheGlyphTable) {
    AppTheme::loadFonts();
    ASSERT_TRUE(AppIcons::isLoaded()) << "install fonts-material-design-icons-iconfont";
    EXPECT_EQ(AppIcons::family(), QStringLiteral("Material Icons"));
    const QRawFont raw = QRawFont::fromFont(AppIcons::font(24));
    ASSERT_TRUE(raw.isValid());
    std::set<char16_t> seen;
    for (const AppIcons::GlyphMapping& mapping : AppIcons::glyphTable()) {
        EXPECT_TRUE(seen.insert(mapping.orvoGlyph).second) << "one row per glyph " << int(mapping.orvoGlyph);
        EXPECT_TRUE(raw.supportsCharacter(QChar(mapping.material))) << mapping.materialName;
        // The lookup has to agree with the table row it came from.
        EXPECT_EQ(AppIcons::materialFor(mapping.orvoGlyph), mapping.material) << mapping.materialName;
    }
    // The standard icons the kit and the screens draw directly.
    for (const char16_t icon : {MaterialIcon::arrowBack,     MaterialIcon::arrowDropDown,
                                MaterialIcon::cancel,        MaterialIcon::close,
                                MaterialIcon::cloud,         MaterialIcon::cloudDone,
                                MaterialIcon::cloudOff,      MaterialIcon::cloudQueue,
                                MaterialIcon::contacts,      MaterialIcon::notificationImportant,
                                MaterialIcon::search,        MaterialIcon::visibility,
                                MaterialIcon::visibilityOff, MaterialIcon::wifiLock,
                                MaterialIcon::checkCircle,   MaterialIcon::accountCircle,
                                MaterialIcon::chevronRight,  MaterialIcon::smartphone,
                                MaterialIcon::lock,          MaterialIcon::phone,
                                MaterialIcon::email,         MaterialIcon::arrowForward,
                                MaterialIcon::menu}) {
        EXPECT_TRUE(raw.supportsCharacter(QChar(icon))) << std::hex << int(icon);
    }
    // A private-use code point outside the table is never drawn as it is: it
    // would show whatever Material icon happens to sit there.
    EXPECT_FALSE(AppIcons::materialFor(0xE000).has_value());
}

// The real font is loaded first, so the test also shows that a later failed load does not undo it.
// The failure is reported once, as an error that tells which package to install.
TEST(AppIcons, AMissingFontFileIsAnErrorNamingThePackage) {
    AppTheme::loadFonts();
    test::LogCapture log;
    EXPECT_FALSE(AppIcons::loadFont(QStringLiteral("/nonexistent/MaterialIcons-Regular.ttf")));
    EXPECT_EQ(log.count(QStringLiteral("fonts-material-design-icons-iconfont"), AppLogLevel::error), 1);
    EXPECT_TRUE(AppIcons::isLoaded()) << "the font loaded before stays";
}

// How far the most strongly drawn pixel of a region lies from the region's corner
// (its background).
int ink(const QImage& image, const QRect& region) {
    const QRgb background = image.pixel(region.topLeft());
    int most = 0;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            most = std::max(most, std::abs(qRed(p) - qRed(background)) +
                                      std::abs(qGreen(p) - qGreen(background)) +
                                      std::abs(qBlue(p) - qBlue(background)));
        }
    }
    return most;
}

// Each button is grabbed twice, enabled and disabled, and the ink of the same icon region is
// compared. A new kind of icon button is covered by adding a row to the cases.
TEST(AppIcons, DisabledIconButtonsAreDrawnDimmed) {
    AppTheme::loadFonts();
    AppTheme::instance().setBrightness(Brightness::light);
    struct Case {
        const char* name;
        // Creates the button when its turn comes; the host of that round then takes ownership.
        std::function<QWidget*()> make;
        QRect iconRegion; // a part of the icon no badge or label covers
        // A button whose disabled look is a fixed colour rather than a dimmed one.
        std::optional<QRgb> disabledColour = std::nullopt;
    };
    const Case cases[] = {
        {"tool button with an icon",
         [] {
             auto* b = new QToolButton();
             AppIcons::apply(b, MaterialIcon::close, 24, QColor::fromRgba(0xFF0069A6));
             b->setAutoRaise(true);
             b->setFixedSize(40, 40);
             return b;
         },
         QRect(0, 0, 40, 40)},
        {"app-bar count button",
         [] {
             // The region for this button is its lower left part, x 0 to 21 and y 22 to 43, which
             // the count badge does not reach.
             auto* b =
                 new CountIconButton(QStringLiteral("contacts"), AppIcons::text(MaterialIcon::contacts));
             b->setCount(3);
             return b;
         },
         QRect(0, 22, 22, 22), 0xFF6E6E6E},
        {"icon over a label",
         [] {
             auto* b = new IconLabelButton(AppIcons::text(MaterialIcon::email), QStringLiteral("Mail"),
                                           QColor::fromRgba(0xFF0069A6));
             b->setOnPressed([] {});
             b->resize(80, 80);
             return b;
         },
         QRect(0, 0, 80, 40)},
    };
    for (const Case& c : cases) {
        QWidget host;
        host.setAutoFillBackground(true);
        QWidget* button = c.make();
        // Reparenting hides a widget, so it is done before the host is shown; showing the host
        // then shows the button as well. The host deletes the button at the end of the round.
        button->setParent(&host);
        host.resize(button->size().expandedTo(QSize(80, 80)));
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        // Measured before the button is disabled, as the reference for the dimmed look.
        const int enabled = ink(button->grab().toImage(), c.iconRegion);
        button->setEnabled(false);
        const QImage disabledImage = button->grab().toImage();
        const int disabled = ink(disabledImage, c.iconRegion);
        EXPECT_GT(enabled, 150) << c.name << ": the icon is drawn";
        // A fixed grey can stand out nearly as much as the enabled icon, so the ratio below does
        // not suit it. 6E6E6E on white has an ink of 3 * 145 = 435, far above 60 percent of the
        // 494 a 0069A6 icon would have. One pixel of exactly that colour is looked for instead,
        // and both loops stop once it is found.
        if (c.disabledColour) {
            bool found = false;
            for (int y = c.iconRegion.top(); y <= c.iconRegion.bottom() && !found; ++y) {
                for (int x = c.iconRegion.left(); x <= c.iconRegion.right() && !found; ++x) {
                    found = disabledImage.pixel(x, y) == *c.disabledColour;
                }
            }
            EXPECT_TRUE(found) << c.name << ": drawn in its disabled colour";
        } else {
            // Whole-number arithmetic: an enabled ink of 494 allows the disabled one to be at most
            // 295, below 2964 / 10 = 296.
            EXPECT_LT(disabled, enabled * 6 / 10) << c.name;
        }
        EXPECT_GT(disabled, 0) << c.name << ": still visible";
    }
}

// QFont::pointSizeF() is -1 for a font sized in pixels, and scaling that would give an invalid
// size. This is why the default font and each style need a size in points.
TEST(InterfaceType, EveryStyleAndTheDefaultFontHaveARealPointSizeAndTheirFace) {
    AppTheme::loadFonts();
    const QFont base = QApplication::font();
    EXPECT_GT(base.pointSizeF(), 0);
    EXPECT_EQ(QFontInfo(base).family(), QStringLiteral("Metropolis"));
    // What screens do with a default font: scale its point size.
    QLabel plain;
    QFont scaled = plain.font();
    scaled.setPointSizeF(scaled.pointSizeF() * 1.4);
    // A 14 pixel font is 10.5 points at 96 dpi; times 1.4 that is 14.7 points, or 19.6 pixels.
    // QFontInfo reports whole pixels, hence the tolerance of 1.
    EXPECT_NEAR(QFontInfo(scaled).pixelSize(), 14 * 1.4, 1.0);

    const AppTextTheme styles = AppTextTheme::fromBrightness(Brightness::light);
    for (const TextStyle* style : styles.styles()) {
        const QFont font = style->font();
        EXPECT_GT(font.pointSizeF(), 0) << style->family.toStdString() << " " << style->size;
        EXPECT_EQ(QFontInfo(font).pixelSize(), qRound(style->size)) << "logical pixels at 96 dpi";
        // The style's family is a name to be mapped, not the face that is drawn: SF-Pro-Text comes
        // out as Inter and the other families as Metropolis. QFontInfo tells which face was really
        // matched, whereas QFont would repeat the name asked for.
        const QString face = style->family == QLatin1String("SF-Pro-Text") ? QStringLiteral("Inter")
                                                                           : QStringLiteral("Metropolis");
        EXPECT_EQ(QFontInfo(font).family(), face) << style->family.toStdString();
    }
}

// The title uses one face, the message and the buttons the other.
TEST(InterfaceType, AlertDialogsUseTheInterfaceFaces) {
    AppTheme::loadFonts();
    test::NavigatorWindow w;
    ConfirmationOptions options;
    options.message = QStringLiteral("The file is removed.");
    auto result = test::start(showConfirmationDialog(*w.navigator, QStringLiteral("Delete?"), options));
    AlertDialog* dialog = topAlert(*w.navigator);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(QFontInfo(dialog->titleLabel()->font()).family(), QStringLiteral("Metropolis"));
    EXPECT_EQ(QFontInfo(dialog->messageLabel()->font()).family(), QStringLiteral("Inter"));
    for (QPushButton* b : dialog->buttons()) {
        EXPECT_EQ(QFontInfo(b->font()).family(), QStringLiteral("Inter")) << b->text().toStdString();
    }
    // Taking the route away ends the pending dialog call. Waiting for it lets it finish while the
    // navigator still exists.
    w.navigator->removeRoute(w.navigator->topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
}

TEST(DeleteConfirmationDialog, RendersTheRichTextItIsGivenWithParametersEscaped) {
    // Installs a small translation set for the whole process; it is taken out again at the end of
    // the test.
    Translations::setInstance(std::make_shared<Translations>(Translations::fromJson(
        R"({"remove": "Remove <b>{name}</b> from this device?", "title": "Remove",
              "cta": {"cancel": "Cancel", "yes": "Yes"}})",
        QStringLiteral("en"))));
    struct Case {
        const char* name;
        DeleteConfirmationDialog::Options options;
        Qt::TextFormat format;
        QString shown;
    };
    // Without useTranslate the message is shown as it stands, so its own tags take effect as rich
    // text.
    DeleteConfirmationDialog::Options given;
    given.message = QStringLiteral("<b>report.pdf</b> is removed.");
    given.richMessage = true;
    DeleteConfirmationDialog::Options translated;
    translated.title = QStringLiteral("title");
    translated.message = QStringLiteral("remove");
    translated.useTranslate = true;
    translated.richMessage = true;
    // The value carries markup on purpose. The template's own <b> must stay a tag, while the
    // name's <i> has to arrive as &lt;i&gt; and be shown as characters.
    translated.tParams = {{QStringLiteral("name"), QStringLiteral("<i>Ann</i>")}};
    // With richMessage left at its default the label is set to plain text, so the tags appear as
    // typed.
    DeleteConfirmationDialog::Options plain;
    plain.message = QStringLiteral("<b>as typed</b>");
    const Case cases[] = {
        {"rich text given", given, Qt::RichText, QStringLiteral("<b>report.pdf</b> is removed.")},
        {"rich translation", translated, Qt::RichText,
         QStringLiteral("Remove <b>&lt;i&gt;Ann&lt;/i&gt;</b> from this device?")},
        {"plain text stays plain", plain, Qt::PlainText, QStringLiteral("<b>as typed</b>")},
    };
    for (const Case& c : cases) {
        test::NavigatorWindow w;
        auto result = test::start(DeleteConfirmationDialog::show(*w.navigator, c.options));
        AlertDialog* dialog = topAlert(*w.navigator);
        ASSERT_TRUE(dialog) << c.name;
        // Checked on its own because the label is used through the pointer right below.
        ASSERT_TRUE(dialog->messageLabel()) << c.name;
        EXPECT_EQ(dialog->messageLabel()->textFormat(), c.format) << c.name;
        EXPECT_EQ(dialog->messageLabel()->text(), c.shown) << c.name;
        w.navigator->removeRoute(w.navigator->topRoute());
        ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    }
    Translations::setInstance(nullptr);
}

// python3-dbusmock standing in for the desktop's settings portal, on a private bus
// (never the machine's).
class MockSettingsPortal : public testing::Test {
protected:
    static constexpr const char* kService = "org.freedesktop.portal.Desktop";
    static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
    static constexpr const char* kInterface = "org.freedesktop.portal.Settings";

    // The order matters: the daemon has to print its address before the mock can be pointed at it,
    // and a test may talk to the portal only once the service is registered. A skip or a failed
    // assertion here leaves out the test body, but TearDown still runs.
    void SetUp() override {
        if (!QFile::exists(QStringLiteral("/usr/lib/python3/dist-packages/dbusmock/__init__.py"))) {
            GTEST_SKIP() << "python3-dbusmock is not installed";
        }
        AppTheme::loadFonts();
        AppTheme::instance().setBrightness(Brightness::light);
        // Staying in the foreground keeps the daemon a child of this process, which can then stop
        // it. The address is printed to standard output, where it is read below.
        m_daemon.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(m_daemon.waitForReadyRead(30000));
        const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set in the mock's environment alone; the test process keeps its own session bus address.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        m_mock.setProcessEnvironment(env);
        m_mock.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                      QString::fromLatin1(kService), QString::fromLatin1(kPath),
                      QString::fromLatin1(kInterface)});
        // The connection is registered under this name, and TearDown must close it by the same
        // one.
        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("mock-portal")));
        ASSERT_TRUE(bus->isConnected());
        // The mock is a Python process: on a loaded machine it may take seconds to register.
        ASSERT_TRUE(test::waitUntil(
            [&] { return bus->interface()->isServiceRegistered(QString::fromLatin1(kService)).value(); },
            std::chrono::seconds(30)));
    }

    // Undoes SetUp from the outside in: first the theme lets go of the bus, then the connection is
    // closed, then the mock and last the daemon are stopped. It has to cope with a SetUp that
    // ended early, when there may be no connection and no running process.
    void TearDown() override {
        // The theme stops following the bus that goes away.
        AppTheme::instance().followDesktopScheme(QDBusConnection(QStringLiteral("no-such-connection")));
        AppTheme::instance().setBrightness(Brightness::light);
        // This drops only the handle. Qt keeps the named connection open until it is disconnected
        // by name, which should happen after the handles are gone.
        bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("mock-portal"));
        for (QProcess* p : {&m_mock, &m_daemon}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                p->waitForFinished(3000);
            }
        }
    }

    // Calls the mock's control interface and blocks until it replies. The assertion leaves just
    // this helper: the test is marked as failed, but its body carries on after the call.
    void mockCall(const QString& method, const QVariantList& args) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                           QStringLiteral("org.freedesktop.DBus.Mock"), method);
        call.setArguments(args);
        const QDBusMessage reply = bus->call(call);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    // What Read answers from now on (1 prefers dark).
    void answerReadWith(uint scheme) {
        // The arguments are interface, method name, input signature, output signature and the
        // Python code to run. For scheme 1 the code reads ret = dbus.UInt32(1). A later call with
        // the same name replaces the answer.
        mockCall(QStringLiteral("AddMethod"),
                 {QString::fromLatin1(kInterface), QStringLiteral("Read"), QStringLiteral("ss"),
                  QStringLiteral("v"), QStringLiteral("ret = dbus.UInt32(%1)").arg(scheme)});
    }

    // The desktop's setting changes: Read answers the new value and the change is announced.
    void flipTo(uint scheme) {
        // The answer changes before the signal goes out, so a listener that reads the setting
        // again on the signal gets the new value.
        answerReadWith(scheme);
        // The signature ssv makes the third argument a variant itself, so the scheme is wrapped
        // once more than the two strings before it. It stays an unsigned integer, the same type
        // that Read returns.
        mockCall(QStringLiteral("EmitSignal"),
                 {QString::fromLatin1(kInterface), QStringLiteral("SettingChanged"), QStringLiteral("ssv"),
                  QVariant::fromValue(QVariantList{
                      QVariant::fromValue(QDBusVariant(QStringLiteral("org.freedesktop.appearance"))),
                      QVariant::fromValue(QDBusVariant(QStringLiteral("color-scheme"))),
                      QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(scheme))))})});
    }

    // Created in SetUp, once the private bus has an address. Tests hand it to the theme as the bus
    // to follow.
    std::unique_ptr<QDBusConnection> bus;

private:
    // The mock is declared after the daemon it depends on, so it is also destroyed before it.
    QProcess m_daemon;
    QProcess m_mock;
};

QRgb windowColour(const QWidget& window) {
    return window.palette().color(QPalette::Window).rgba();
}

TEST_F(MockSettingsPortal, FlippingTheColourSchemeFlipsTheRunningWindowsPaletteThroughATransition) {
    // The mock has no Read method until this call, so the answer must be in place before the theme
    // starts to follow the bus.
    answerReadWith(0);
    QWidget window;
    auto* label = new QLabel(QStringLiteral("Ward 3"), &window);
    window.resize(320, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    AppTheme::instance().followDesktopScheme(*bus);
    const QRgb lightWindow = AppTheme::instance().light().scaffoldBackground.rgba();
    const QRgb darkWindow = AppTheme::instance().dark().scaffoldBackground.rgba();
    EXPECT_EQ(windowColour(window), lightWindow);

    flipTo(1);
    // The start of the transition is awaited first. The wait for its end would otherwise succeed
    // at once, before the signal has even arrived.
    ASSERT_TRUE(test::waitUntil([] { return AppTheme::instance().isTransitioning(); }))
        << "the change is animated";
    ASSERT_TRUE(test::waitUntil([&] { return windowColour(window) == darkWindow; }));
    ASSERT_TRUE(test::waitUntil([] { return !AppTheme::instance().isTransitioning(); }));
    EXPECT_TRUE(AppTheme::instance().current().isDark());
    // The label was given no colour of its own, so white text shows that the dark palette reaches
    // child widgets too.
    EXPECT_EQ(label->palette().color(QPalette::WindowText).rgba(), 0xFFFFFFFFu);

    // The way back must work as well, on the same connection and with no new call to follow the
    // scheme.
    flipTo(0);
    ASSERT_TRUE(test::waitUntil([&] { return windowColour(window) == lightWindow; }));
    ASSERT_TRUE(test::waitUntil([] { return !AppTheme::instance().isTransitioning(); }));
    EXPECT_TRUE(AppTheme::instance().current().isLight());
}

TEST_F(MockSettingsPortal, ADarkDesktopAtStartMakesTheThemeDarkWithoutAFadeFromLight) {
    answerReadWith(1);
    QWidget window;
    window.resize(320, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Every window colour the interface is given on the way: a fade would pass through blends.
    QList<QRgb> shown;
    // Connected before the theme starts to follow the bus, so that the first change is recorded
    // too.
    auto connection = QObject::connect(&AppTheme::instance(), &AppTheme::changed, [&] {
        shown.append(QApplication::palette().color(QPalette::Window).rgba());
    });
    AppTheme::instance().followDesktopScheme(*bus);
    // The desktop's answer takes effect while events are processed, so the brightness is polled
    // instead of read straight away.
    ASSERT_TRUE(test::waitUntil([] { return AppTheme::instance().brightness() == Brightness::dark; }));
    ASSERT_TRUE(test::waitUntil([] { return !AppTheme::instance().isTransitioning(); }));
    // Lets changes that are still queued arrive and be recorded before the list is judged.
    test::drainEvents();
    // The theme outlives this test and the lambda refers to a local list, so the connection has to
    // end here. It also keeps the animated change below out of the list.
    QObject::disconnect(connection);
    const QRgb darkWindow = AppTheme::instance().dark().scaffoldBackground.rgba();
    ASSERT_TRUE(test::waitUntil([&] { return windowColour(window) == darkWindow; }));
    // The list must hold exactly one colour, the final dark one. A fade would have added blended
    // colours before it.
    EXPECT_EQ(shown, QList<QRgb>{darkWindow}) << "the desktop's setting at start is no change to animate";

    // A change after that is animated.
    flipTo(0);
    ASSERT_TRUE(test::waitUntil([] { return AppTheme::instance().isTransitioning(); }));
    ASSERT_TRUE(test::waitUntil([] { return !AppTheme::instance().isTransitioning(); }));
    EXPECT_TRUE(AppTheme::instance().current().isLight());
}

// At 0 and 1 the blend must equal the themes exactly, so that a finished transition leaves no
// rounding behind. Halfway, the colour must differ from both ends, and the text styles must be
// blended by the same fraction.
TEST(AppTheme, TheTransitionBlendsTheThemesAndTextStyles) {
    const AppThemeData light = AppThemeData::light();
    const AppThemeData dark = AppThemeData::dark();
    EXPECT_EQ(AppThemeData::lerp(light, dark, 0), light);
    EXPECT_EQ(AppThemeData::lerp(light, dark, 1), dark);
    const AppThemeData half = AppThemeData::lerp(light, dark, 0.5);
    EXPECT_NE(half.scaffoldBackground, light.scaffoldBackground);
    EXPECT_NE(half.scaffoldBackground, dark.scaffoldBackground);
    EXPECT_EQ(half.textTheme, light.textTheme.lerp(&dark.textTheme, 0.5));
}

// The button is created after the colour is set and is drawn without being shown, since a grab
// renders it by itself.
TEST(AppTheme, TheConfiguredPrimaryColourShowsOnFilledButtons) {
    AppTheme& theme = AppTheme::instance();
    theme.setBrightness(Brightness::light);
    theme.setPrimaryColorText(QStringLiteral("#00897B"));
    PrimaryColoredButton button(QStringLiteral("Start chat"), QSize(200, 48));
    button.setOnPressed([] {});
    const QImage image = button.grab().toImage();
    // Halfway across and 4 pixels from the top of a 200 by 48 button: away from the corners and
    // above the label, so the plain fill is read.
    EXPECT_EQ(image.pixel(100, 4), 0xFF00897Bu);
    // Removes the configured colour again, as the theme is shared with other tests.
    theme.setPrimaryColorText(std::nullopt);
}

} // namespace
} // namespace orvo
