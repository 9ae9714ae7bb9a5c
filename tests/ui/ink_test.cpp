/*
 * Shows real widgets in a window, sends them mouse presses and compares grabbed pixels to check
 * how ink ripples and soft shadows are drawn. The ink tests build a panel, wait until it is
 * exposed and laid out, and only then ask it for press points, because those points follow from
 * the current sizes. Colours are judged by how far they move from a picture taken before the
 * press, so no test depends on an exact blend. The theme's brightness is shared by the whole
 * process: it is set before the widgets are built and put back to light at the end.
 */
#include "app/window_input.h"
#include "support/test_support.h"
#include "ui/frames/search_bars.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/ink.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/popups.h"
#include "ui/widgets/tap_areas.h"

#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>

namespace orvo {
namespace {

// Sums the differences of the three channels and ignores alpha, so the result runs from 0 to 765.
// For example (255, 255, 255) against (250, 252, 255) gives 5 + 3 + 0 = 8, which the tests below
// take as visible ink, while 2 or less counts as unchanged.
int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Grabs the whole window, not the control alone, so a point outside the control's shape shows what
// really lies there. Each call renders anew, which lets a polling loop follow a running animation.
QColor drawnAt(QWidget& window, const QWidget* control, QPoint at) {
    return window.grab().toImage().pixelColor(test::windowPoint(control, at));
}

// One control that ripples: what it is, where a press starts ink on its background, a point far
// from there on the same background, and a point outside its shape (none: no such point).
struct Inked {
    QWidget* control = nullptr;
    // All points are in the control's own coordinates.
    QPoint press;
    QPoint far;
    std::optional<QPoint> outside;
    // Points to a counter inside the Panel, so an entry must not outlive the panel it came from.
    int* taps = nullptr;
};

struct Panel {
    QWidget window;
    // The window is declared first because the layout's initialiser takes its address. The layout
    // hands the widgets added to it to the window, which deletes them.
    QVBoxLayout* column = new QVBoxLayout(&window);
    int buttonTaps = 0, chipTaps = 0, rowTaps = 0, pillTaps = 0, cancelTaps = 0, hoverTaps = 0;
    PrimaryButton* button = new PrimaryButton(QStringLiteral("Send the report"));
    LabelButton* chip = new LabelButton(QStringLiteral("Urgent messages only"), QColor(0x0069A6));
    PrimaryListItem* row =
        new PrimaryListItem(nullptr, QStringLiteral("Ward 7"), QStringLiteral("Cardiology"), std::nullopt);
    PrimaryNotificationPopup* pill = new PrimaryNotificationPopup(QStringLiteral("Mark all as read"));
    PrimarySearchBar* search = new PrimarySearchBar;
    HoverBuilder* hover = new HoverBuilder([](bool) { return new QLabel(QStringLiteral("Ward 9")); }, 8);

    Panel() {
        window.setAutoFillBackground(true);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);
        button->setOnPressed([this] { ++buttonTaps; });
        chip->setOnPressed([this] { ++chipTaps; });
        chip->setCornerRadius(12);
        row->onTap = [this] { ++rowTaps; };
        pill->onTap = [this] { ++pillTaps; };
        pill->setFixedHeight(44);
        search->onCancel = [this] { ++cancelTaps; };
        // The cancel button takes time to reach its width, so the tests wait for 72 px before they
        // ask for points on it.
        search->setShowCancel(true);
        hover->onTap = [this] { ++hoverTaps; };
        hover->setFixedHeight(40);
        column->addWidget(button);
        auto* chips = new QHBoxLayout;
        chips->addWidget(chip);
        // The stretch takes the rest of the line, so the chip is not widened to the full row.
        chips->addStretch(1);
        column->addLayout(chips);
        column->addWidget(row);
        column->addWidget(pill);
        column->addWidget(search);
        column->addWidget(hover);
        column->addStretch(1);
        window.resize(420, 500);
        window.show();
    }

    // Press and far points sit near opposite ends so that ink starting at one has not yet reached
    // the other. Call this after layout has settled: for a cancel button 72 px wide the press is
    // at x = 67 and the far point at x = 2.
    std::vector<Inked> controls() {
        const QRectF p = pill->pillRect();
        QToolButton* cancel = search->cancelButton();
        return {
            {button, QPoint(12, button->height() / 2), QPoint(button->width() - 12, button->height() / 2),
             QPoint(1, 1), &buttonTaps},
            {chip, QPoint(4, chip->height() / 2), QPoint(chip->width() - 7, chip->height() / 2), std::nullopt,
             &chipTaps},
            {row, QPoint(3, row->height() / 2), QPoint(row->width() - 40, 3), std::nullopt, &rowTaps},
            {pill, QPoint(qRound(p.left()) + 6, qRound(p.center().y())),
             QPoint(qRound(p.right()) - 6, qRound(p.center().y())), QPoint(qRound(p.left()) - 3, 2),
             &pillTaps},
            {cancel, QPoint(cancel->width() - 5, 4), QPoint(2, cancel->height() - 3), std::nullopt,
             &cancelTaps},
        };
    }
};

// The event goes to the native window, so Qt finds the widget under the point as it does for real
// input. The window handle exists only once the window has been created, so show the window first.
void pressAt(const QWidget* control, QPoint at) {
    QTest::mousePress(control->window()->windowHandle(), Qt::LeftButton, {}, test::windowPoint(control, at));
}

void releaseAt(const QWidget* control, QPoint at) {
    QTest::mouseRelease(control->window()->windowHandle(), Qt::LeftButton, {},
                        test::windowPoint(control, at));
}

// A press inks the control from the press point outwards, under the ink's own colour; the tap
// runs on the release, once and at once, while the ink goes on; then the ink fades away.
TEST(InkRipple, APressInksFromThePressPointAndNeverHoldsTheTap) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        Panel panel;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel.window));
        QTRY_COMPARE_WITH_TIMEOUT(panel.search->cancelButton()->width(), 72, 2000);
        test::drainEvents();
        for (const Inked& c : panel.controls()) {
            SCOPED_TRACE(c.control->metaObject()->className());
            // The picture is taken before the press and serves as the reference for the press
            // point, the far point and the point outside.
            const QImage before = panel.window.grab().toImage();
            const QColor plain = before.pixelColor(test::windowPoint(c.control, c.press));
            const QColor plainFar = before.pixelColor(test::windowPoint(c.control, c.far));
            pressAt(c.control, c.press);
            ASSERT_TRUE(test::waitUntil([&] {
                return distance(drawnAt(panel.window, c.control, c.press), plain) >= 8;
            })) << "ink shows where the press is";
            // This must follow the first sight of ink directly, since a later look would find the
            // ripple already spread.
            EXPECT_LE(distance(drawnAt(panel.window, c.control, c.far), plainFar), 2)
                << "it starts from the press point, not everywhere at once";
            EXPECT_EQ(*c.taps, 0) << "a press alone taps nothing";
            releaseAt(c.control, c.press);
            // No wait for the animation stands between the release and this check, so a tap put
            // off until the ripple ends would still count 0 here.
            EXPECT_EQ(*c.taps, 1) << "the tap runs on the release, not after the ripple";
            if (c.outside) {
                const QColor outside = before.pixelColor(test::windowPoint(c.control, *c.outside));
                ASSERT_TRUE(test::waitUntil([&] {
                    return distance(drawnAt(panel.window, c.control, c.far), plainFar) >= 4;
                })) << "released, the ink spreads over the whole shape";
                EXPECT_LE(distance(drawnAt(panel.window, c.control, *c.outside), outside), 2)
                    << "ink stays inside the shape";
            }
            // Both points must be back to their plain colours in the same poll. The wait also
            // leaves the window still for the next control's reference picture.
            EXPECT_TRUE(test::waitUntil([&] {
                return distance(drawnAt(panel.window, c.control, c.press), plain) <= 2 &&
                       distance(drawnAt(panel.window, c.control, c.far), plainFar) <= 2;
            })) << "the ink fades once the press is over";
            // Counted again after the fade, so a second tap fired by the end of the animation
            // would show as 2.
            EXPECT_EQ(*c.taps, 1);
        }
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// The ink of a filled pill is its label's colour at the splash's 15 %, so it shows on the
// primary colour in both themes; a control without a handler shows none.
TEST(InkRipple, InkTakesTheLabelsColourAndNeedsAHandler) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        Panel panel;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel.window));
        const QPoint at(12, panel.button->height() / 2);
        const QColor plain = drawnAt(panel.window, panel.button, at);
        const QColor ink = panel.button->foregroundColor();
        pressAt(panel.button, at);
        ASSERT_TRUE(
            test::waitUntil([&] { return distance(drawnAt(panel.window, panel.button, at), plain) >= 8; }));
        // Compares distances to the label's colour before and during the press. For example a fill
        // of (0, 105, 166) is 494 from white; with 15 % white over it, it becomes about (38, 128,
        // 179), which is 420 away.
        EXPECT_LT(distance(drawnAt(panel.window, panel.button, at), ink), distance(plain, ink))
            << "the pill moves towards its label's colour";
        releaseAt(panel.button, at);

        PrimaryListItem bare(nullptr, QStringLiteral("Ward 7"), std::nullopt, std::nullopt);
        panel.column->insertWidget(0, &bare);
        test::drainEvents();
        const QColor rowPlain = drawnAt(panel.window, &bare, QPoint(3, 3));
        pressAt(&bare, QPoint(3, 3));
        // No change is expected, so there is nothing to poll for and a fixed wait has to do.
        QTest::qWait(60);
        EXPECT_LE(distance(drawnAt(panel.window, &bare, QPoint(3, 3)), rowPlain), 2) << "no handler, no ink";
        releaseAt(&bare, QPoint(3, 3));
        // Inserting the row made the panel's window its parent, but the row lives on the stack, so
        // it is taken out again before the scope ends.
        bare.setParent(nullptr);
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// The primary pill's shadow is drawn round it, outside the button's own rectangle (the layout
// keeps its size): black at 12 % blurred by 8, darkest at the edge and gone 16 px away.
TEST(SoftShadow, ThePrimaryPillCastsOneSoftShadowOutsideItsRectangle) {
    AppTheme::instance().setBrightness(Brightness::light);
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.setPalette(palette);
    auto* button = new PrimaryButton(QStringLiteral("Send"), PrimaryButton::Style::primary, &window);
    button->setOnPressed([] {});
    // The pill covers x 40 to 239 and y 40 to 87. The window leaves 40 px free on every side, more
    // than the 17 px probed below.
    button->setGeometry(40, 40, 200, 48);
    window.resize(280, 128);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    test::drainEvents();
    const QImage drawn = window.grab().toImage();
    // On white, a black shadow lowers all channels alike, so red alone tells the shade.
    const auto darkness = [&](int x, int y) { return 255 - drawn.pixelColor(x, y).red(); };
    const int midX = 140;
    // Full shade would be 12 % of 255, about 31. At a straight edge the blur leaves roughly half
    // of that, about 15, which lies inside the bounds of 8 and 20.
    const int justBelow = darkness(midX, 40 + 48 + 1);
    EXPECT_GE(justBelow, 8) << "shade right under the pill";
    EXPECT_LE(justBelow, 20) << "at most the 12 % of black, blurred";
    EXPECT_GT(justBelow, darkness(midX, 40 + 48 + 6)) << "it fades away from the edge";
    EXPECT_LE(darkness(midX, 40 + 48 + 17), 1) << "nothing left beyond the blur";
    EXPECT_NEAR(darkness(midX, 40 - 2), darkness(midX, 40 + 48 + 1), 3)
        << "no offset: the same above and below";
    EXPECT_EQ(button->sizeHint().height(), PrimaryButton(QStringLiteral("Send")).sizeHint().height());

    // Inside a fading parent (an opacity effect over it) the nested shadow still draws, and
    // without painter warnings.
    static int warnings = 0;
    warnings = 0;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString&) {
            if (type == QtWarningMsg) {
                ++warnings;
            }
        });
    auto* holder = new QWidget(&window);
    // The holder fills the window from its origin, so the faded button lands on the same pixels as
    // the first one, which is hidden below so that its shadow does not add to the reading.
    holder->setGeometry(window.rect());
    auto* faded = new PrimaryButton(QStringLiteral("Send"), PrimaryButton::Style::primary, holder);
    faded->setOnPressed([] {});
    faded->setGeometry(40, 40, 200, 48);
    button->hide();
    auto* fade = new QGraphicsOpacityEffect(holder);
    fade->setOpacity(0.5);
    holder->setGraphicsEffect(fade);
    // A child added to a window already on screen stays hidden until it is shown.
    holder->show();
    test::drainEvents();
    const QImage nested = window.grab().toImage();
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, 0);
    // Half opacity halves the shade: the least accepted above, 8, would become 4, still over this
    // bound.
    EXPECT_GE(255 - nested.pixelColor(midX, 40 + 48 + 1).red(), 3) << "the shadow shows through the fade";
}

// Light and dark: the kit's ripples caught mid-press, for people to look at.
TEST(InkRipple, Screenshots) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        Panel panel;
        QPalette palette = panel.window.palette();
        palette.setColor(QPalette::Window, currentTheme().scaffoldBackground);
        panel.window.setPalette(palette);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel.window));
        QTRY_COMPARE_WITH_TIMEOUT(panel.search->cancelButton()->width(), 72, 2000);
        // Every control is pressed and released without a wait between them, so all the ripples
        // are running together when the picture is taken.
        for (const Inked& c : panel.controls()) {
            pressAt(c.control, c.press);
            releaseAt(c.control, c.press);
        }
        QTest::qWait(120);
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        EXPECT_TRUE(panel.window.grab().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                                                 .filePath(brightness == Brightness::light
                                                               ? QStringLiteral("ink-light.png")
                                                               : QStringLiteral("ink-dark.png"))));
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

} // namespace
} // namespace orvo
