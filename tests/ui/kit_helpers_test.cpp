/*
 * Exercises small interface pieces one at a time: effects, tap areas, collapsible sections, text
 * sizing, input formatting, count popups, dividers and the adaptive view. Most tests build real
 * widgets, show them, send input events and then read the widget's state or the pixels of a grab.
 * Time is handled in two ways: some tests wait on the real clock until a condition holds, others
 * install a hand-driven animation clock and step it to a chosen moment. Theme, translations and
 * the animation driver are shared by the whole process, so the code that changes them also puts
 * them back.
 */
#include "foundation/i18n/translations.h"
#include "support/drawn_texts.h"
#include "support/test_support.h"
#include "ui/frames/screen_frames.h"
#include "ui/frames/search_bars.h"
#include "ui/input/input_formatters.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_dropdown.h"
#include "ui/layout/adaptive_builder.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/avatar_utils.h"
#include "ui/theme/divider_decorations.h"
#include "ui/widgets/blur_box.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/cross_fade.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/popups.h"
#include "ui/widgets/scroll_to_top_button.h"
#include "ui/widgets/sticky_header_collapsable.h"
#include "ui/widgets/tap_areas.h"
#include "ui/widgets/timeline.h"

#include <QAbstractAnimation>
#include <QAbstractItemModelTester>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStringListModel>
#include <QStyleHints>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <algorithm>

namespace orvo {
namespace {

// Drives the toolkit's animations by a clock the test moves in frame-sized steps: what an
// animation shows part-way does not hang on how busy the machine is.
class ManualAnimationClock : public QAnimationDriver {
public:
    // While this object lives, the toolkit's animations take their time from it. Construct it
    // before the action that starts an animation, and after any wait that needs real time to pass
    // for one.
    ManualAnimationClock() { install(); }
    ~ManualAnimationClock() override { uninstall(); }
    // The toolkit reads this as the current animation time, so an animation stands still until
    // run() moves m_now.
    qint64 elapsed() const override { return m_now; }
    // Moves the clock on by `ms` in steps of 16 ms, a frame at each; the events between frames
    // are handled (an animation asked to start begins at the next turn of the loop).
    void run(qint64 ms) {
        // The end is fixed before the loop and the last step is cut short to land on it. run(150)
        // makes nine steps of 16 ms, reaching 144, and one of 6. A zero or negative `ms` makes no
        // step.
        for (qint64 end = m_now + ms; m_now < end;) {
            // Events come first, so an animation whose start is still queued begins at the old
            // time and gets the whole of this step.
            QCoreApplication::processEvents();
            m_now = std::min(end, m_now + 16);
            advance();
        }
        // Handles what the last frame posted, so the caller can check the widgets straight after
        // run().
        QCoreApplication::processEvents();
    }

private:
    qint64 m_now = 0;
};

// The bundled English texts for the views that show translated labels.
class WithTranslations : public testing::Test {
protected:
    // Runs before the test body, so widgets built there find the texts. The instance is global,
    // and the destructor clears it so that the next test does not inherit these texts.
    WithTranslations() { Translations::setInstance(std::make_shared<Translations>(Translations::bundled())); }
    ~WithTranslations() override { Translations::setInstance(nullptr); }
};

// Returns a label without a parent, so the caller must give it one or put it in a layout. The
// fixed size keeps a layout from stretching it, and the filled background gives tests one flat
// colour to sample.
QLabel* solid(QColor color, QSize size = QSize(100, 40)) {
    auto* label = new QLabel();
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, color);
    label->setPalette(palette);
    label->setFixedSize(size);
    return label;
}

// The model and its tester have the list as parent and die with it. With a null parent the list
// itself belongs to whoever places it.
QListView* longList(QWidget* parent, int rows = 200) {
    QStringList texts;
    for (int i = 0; i < rows; ++i) {
        texts << QStringLiteral("Row %1").arg(i);
    }
    auto* list = new QListView(parent);
    auto* model = new QStringListModel(list);
    // Attached before the rows are set, so the model's reset is checked as well. In Fatal mode a
    // broken model rule aborts the test program instead of just logging.
    new QAbstractItemModelTester(model, QAbstractItemModelTester::FailureReportingMode::Fatal, list);
    model->setStringList(texts);
    list->setModel(model);
    // Makes scroll bar values count pixels rather than rows, which the tests need when they set
    // offsets such as 56 or 300.
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    return list;
}

// Delivers the event at once, without moving the real pointer, so hover tests do not depend on
// where the cursor is. The event lives on the stack because sendEvent() does not take it over.
void sendEnter(QWidget* widget) {
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(widget, &enter);
}

void sendLeave(QWidget* widget) {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &leave);
}

// A shown widget's change blends: the old picture lies over the old place and fades out while
// the widget fades in, and both are gone at the end; a widget not shown just changes.
TEST(CrossFade, TheOldPictureFadesOutOverItsPlaceWhileTheWidgetFadesIn) {
    QWidget host;
    host.resize(200, 100);
    auto* label = new QLabel(QStringLiteral("old"), &host);
    label->setGeometry(10, 10, 80, 30);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    // Taken before the change, as the reference for the picture that must stay behind.
    const QImage before = label->grab().toImage();
    crossFade(label, [&] {
        label->setText(QStringLiteral("new"));
        label->move(60, 50);
    });
    // Looked up by object name under the host. Its geometry must be the label's old rectangle,
    // although the label has already moved to (60, 50).
    auto* ghost = host.findChild<QLabel*>(QStringLiteral("crossFadeGhost"));
    ASSERT_TRUE(ghost);
    EXPECT_EQ(ghost->geometry(), QRect(10, 10, 80, 30)) << "the old picture stays at the old place";
    EXPECT_EQ(ghost->pixmap().toImage(), before);
    EXPECT_EQ(label->text(), QStringLiteral("new"));
    // The effect sits on the label itself. Read straight after the call, its opacity must still be
    // in the lower half of the fade.
    auto* fadingIn = qobject_cast<QGraphicsOpacityEffect*>(label->graphicsEffect());
    ASSERT_TRUE(fadingIn);
    EXPECT_LT(fadingIn->opacity(), 0.5);
    const auto animations = label->findChildren<QPropertyAnimation*>();
    ASSERT_EQ(animations.size(), 1);
    EXPECT_EQ(animations.first()->duration(), 300);
    // Runs on the real clock, with 2000 ms allowed for a 300 ms fade. Both the old picture and the
    // effect must be gone, so neither may stay attached after the blend.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return !host.findChild<QLabel*>(QStringLiteral("crossFadeGhost")) && !label->graphicsEffect();
        },
        std::chrono::milliseconds(2000)));

    // Never shown, so the change must be applied by the time the call returns, with no effect left
    // on the label.
    QLabel hidden(QStringLiteral("old"));
    crossFade(&hidden, [&] { hidden.setText(QStringLiteral("new")); });
    EXPECT_EQ(hidden.text(), QStringLiteral("new"));
    EXPECT_FALSE(hidden.graphicsEffect());
}

TEST(AdvancedInkWell, TheWholeRectangleTakesTapsLongPressesAndLeavesSecondaryClicksAndChildControlsAlone) {
    QWidget host;
    auto* content = new QWidget();
    auto* row = new QVBoxLayout(content);
    auto* label = new QLabel(QStringLiteral("Name"));
    auto* button = new QPushButton(QStringLiteral("Own"));
    int buttonClicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++buttonClicks; });
    row->addWidget(label);
    // The stretch leaves a gap between label and button in the 160 px high well. The second tap
    // below aims into that gap, 20 px under the label.
    row->addStretch();
    row->addWidget(button);
    auto* well = new AdvancedInkWell(content, &host);
    int taps = 0;
    int longPresses = 0;
    well->onTap = [&] { ++taps; };
    well->onLongPress = [&] { ++longPresses; };
    well->resize(300, 160);
    host.resize(300, 160);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));

    QTest::mouseClick(label, Qt::LeftButton);
    EXPECT_EQ(taps, 1) << "a tap on a painted child";
    QTest::mouseClick(content, Qt::LeftButton, {}, QPoint(150, label->geometry().bottom() + 20));
    EXPECT_EQ(taps, 2) << "a tap on an empty spot of the rectangle";
    QTest::mouseClick(label, Qt::RightButton);
    EXPECT_EQ(taps, 2) << "secondary clicks are ignored";
    // Both counters are checked: the button must get its click, and the well must not count the
    // same click as a tap.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(buttonClicks, 1);
    EXPECT_EQ(taps, 2) << "a control inside claims its own tap";

    // The press is held with no release until the long press fires. The release that follows must
    // add neither a second long press nor a tap, so `taps` stays at 2.
    QTest::mousePress(label, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return longPresses == 1; })) << "a hold is a long press";
    QTest::mouseRelease(label, Qt::LeftButton);
    EXPECT_EQ(longPresses, 1);
    EXPECT_EQ(taps, 2) << "a long press is not also a tap";
}

TEST(HoverBuilder, RebuildsOnlyWhenTheHoveredFlagChanges) {
    QList<bool> built;
    HoverBuilder hover(
        [&](bool hovered) {
            // Records the flag of each build, so the list shows both how often the builder ran and
            // in which state.
            built << hovered;
            return new QLabel(hovered ? QStringLiteral("hovered") : QStringLiteral("idle"));
        },
        8);
    int taps = 0;
    hover.onTap = [&] { ++taps; };
    hover.resize(120, 40);
    hover.show();
    EXPECT_EQ(built, QList<bool>{false}) << "built once at start, not hovered";
    sendEnter(&hover);
    // Repeats the enter on purpose: the flag is already true, so the record must not grow. The
    // doubled leave below checks the same for false.
    sendEnter(&hover);
    EXPECT_TRUE(hover.isHovered());
    EXPECT_EQ(built, (QList<bool>{false, true})) << "a second enter changes nothing";
    // child() must be the widget from the latest build, not the one made at the start.
    EXPECT_EQ(qobject_cast<QLabel*>(hover.child())->text(), QStringLiteral("hovered"));
    sendLeave(&hover);
    sendLeave(&hover);
    EXPECT_EQ(built, (QList<bool>{false, true, false}));
    // Handles what the rebuilds left in the event queue before the current child is clicked.
    test::drainEvents();
    QTest::mouseClick(hover.child(), Qt::LeftButton);
    EXPECT_EQ(taps, 1);
}

TEST(VisualDisabler, DisabledDrawsGreyAtHalfOpacityBlocksThePointerAndRunsItsOwnTap) {
    // The colour transform itself: luminance weights, alpha halved.
    QImage red(2, 2, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    // ARGB32 keeps colour apart from alpha, so the red channel reads as the grey value itself, 54,
    // and not as about 27, which is 54 multiplied by the half alpha.
    const QImage grey = greyscaleHalfOpacity(red).convertToFormat(QImage::Format_ARGB32);
    const QRgb p = grey.pixel(0, 0);
    EXPECT_NEAR(qAlpha(p), 128, 1);
    // Pure red weighs about 0.21 in luminance, and 0.2126 × 255 is about 54. The three channels
    // must then be equal, or the result would not be grey.
    EXPECT_NEAR(qRed(p), 54, 2);
    EXPECT_EQ(qRed(p), qGreen(p));
    EXPECT_EQ(qGreen(p), qBlue(p));

    QWidget window;
    // A known white ground is needed because the disabled content is half transparent: the sampled
    // pixel is a mix of the grey and whatever lies behind.
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::white);
    window.setPalette(palette);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* swatch = solid(QColor(255, 0, 0));
    auto* button = new QPushButton(QStringLiteral("Send"));
    column->addWidget(swatch);
    column->addWidget(button);
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    auto* disabler = new VisualDisabler(content, true);
    layout->addWidget(disabler);
    window.resize(200, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Through the window, so the press lands where the pointer would.
    const QPoint onButton = button->mapTo(&window, button->rect().center());
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, onButton);
    EXPECT_EQ(clicks, 0) << "disabled without a handler swallows the tap silently";
    int explained = 0;
    // Set after the first click, which shows that the handler may be given at any time and is
    // looked up when a tap arrives.
    disabler->onDisabledTap = [&] { ++explained; };
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, onButton);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(explained, 1);

    const QImage shot = window.grab().toImage();
    const QRgb drawn = shot.pixel(swatch->mapTo(&window, swatch->rect().center()));
    // Grey 54 at half opacity over white.
    EXPECT_NEAR(qRed(drawn), (54 + 255) / 2, 3);
    EXPECT_EQ(qRed(drawn), qGreen(drawn));

    // Enabling must undo everything at once: the button gets the click again, the handler stays at
    // one call, and the swatch is drawn in exactly its own red.
    disabler->setVisuallyDisabled(false);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, onButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(explained, 1) << "enabled, the handler is not used";
    const QImage plain = window.grab().toImage();
    EXPECT_EQ(plain.pixel(swatch->mapTo(&window, swatch->rect().center())), qRgb(255, 0, 0));
}

// Red on the left half, blue on the right half.
class SplitBackground : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width() / 2, height()), Qt::red);
        // The width is what the first half left over, so an odd width leaves no unpainted column.
        // At 200 px the colours meet at x = 100.
        painter.fillRect(QRect(width() / 2, 0, width() - width() / 2, height()), Qt::blue);
    }
};

TEST(BlurBox, BlursWhatLiesBehindItClipsToTheRadiusAndPaintsTheColourOver) {
    SplitBackground background;
    background.resize(200, 100);
    // Made before the box and under the same parent, so it is stacked below the box and belongs to
    // what the box has to blur.
    auto* green = solid(QColor(0, 255, 0), QSize(20, 100));
    green->setParent(&background);
    green->move(0, 0);
    // Corner radius 20, blur strength 6 and a fully transparent overlay, so the pixels sampled
    // below show the blur and no tint.
    auto* box = new BlurBox(nullptr, 20, 6, QColor(0, 0, 0, 0), &background);
    box->setGeometry(0, 0, 200, 100);
    auto* caption = new QLabel(QStringLiteral("on top"), box);
    caption->move(80, 40);
    background.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&background));

    const QImage shot = background.grab().toImage();
    // This is the first blue column beside the edge. Without a blur its red would be 0; with one,
    // both colours come to about half.
    const QRgb middle = shot.pixel(100, 20);
    EXPECT_GT(qRed(middle), 60) << "the edge between red and blue is smeared";
    EXPECT_GT(qBlue(middle), 60);
    // Lies 80 px from the edge, more than thirteen times the blur strength, so the blue must be
    // practically unmixed.
    const QRgb blue = shot.pixel(180, 50);
    EXPECT_GT(qBlue(blue), 240);
    EXPECT_LT(qRed(blue), 15);
    // The green strip covers x from 0 to 19, so 8 is inside it. The next check, at 26, is about 6
    // px past its edge, where roughly a sixth of the green should still show.
    EXPECT_GT(qGreen(shot.pixel(8, 50)), 200) << "the sibling under the box is part of what is blurred";
    EXPECT_GT(qGreen(shot.pixel(26, 50)), 20) << "and its edge is smeared too";
    // The corner's circle has its centre at (20, 20), and (0, 0) is about 28 px away, beyond the
    // radius of 20. The strip must show there unchanged.
    EXPECT_EQ(shot.pixel(0, 0), qRgb(0, 255, 0)) << "outside the rounded corner the box draws nothing";

    // Built without a colour, the box must take the theme's scaffold background at 0.86 opacity.
    BlurBox frosted(nullptr, 10, 4);
    QColor expected = currentTheme().scaffoldBackground;
    expected.setAlphaF(0.86);
    EXPECT_EQ(frosted.overlayColor(), expected);

    // A white strip must stay white when blurred. If pixels beyond the border counted as empty,
    // the first one would lose about half its strength.
    QImage edge(40, 1, QImage::Format_ARGB32);
    edge.fill(Qt::white);
    const QImage blurred = gaussianBlur(edge, 5).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(blurred.pixel(0, 0), qRgb(255, 255, 255)) << "clamped edges do not darken the border";
}

// ctest runs this again on a screen of twice the pixel density.
TEST(BlurBox, TheBlurStrengthIsInLogicalPixelsAtAnyPixelDensity) {
    SplitBackground background;
    background.resize(200, 100);
    auto* box = new BlurBox(nullptr, 0, 6, QColor(0, 0, 0, 0), &background);
    box->setGeometry(0, 0, 200, 100);
    background.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&background));
    // When the variable is set, first makes sure the scale really took effect. Otherwise the run
    // would pass without having tested the other density.
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) {
        ASSERT_DOUBLE_EQ(background.devicePixelRatioF(), qEnvironmentVariableIntValue("QT_SCALE_FACTOR"));
    }

    const QImage shot = background.grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    // Turns a logical x into an image pixel on logical row 20. At a ratio of 2, x = 106 reads
    // column 212 of row 40.
    const auto at = [&](double x) { return shot.pixel(qRound(x * ratio), qRound(20 * ratio)); };
    // One sigma (6 px) into the blue half about a sixth of the red still shows; two sigmas
    // would leave almost none.
    EXPECT_GT(qRed(at(106)), 25);
    EXPECT_LT(qRed(at(106)), 60);
    // The mirror check: 6 px into the red half, about as much blue must show.
    EXPECT_GT(qBlue(at(94)), 25);
}

TEST(StickyHeaderCollapsable, HeaderTapTogglesTheListAndTurnsTheChevronTheListScrollsUnderTheHeader) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* list = longList(nullptr);
    auto* section = new StickyHeaderCollapsable(QStringLiteral("<b>Today</b>"), list);
    layout->addWidget(section);
    window.resize(300, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    StickyHeaderCollapsableSection* header = section->header();
    EXPECT_EQ(header->height(), 46);
    EXPECT_EQ(header->title(), QStringLiteral("<b>Today</b>"));
    EXPECT_FALSE(section->isCollapsed()) << "a section starts expanded";
    EXPECT_DOUBLE_EQ(header->chevronTurns(), 3.0) << "pointing down";

    // Measured in window coordinates, so a header that moved along with the list would be noticed.
    const int headerTop = header->mapTo(&window, QPoint()).y();
    list->verticalScrollBar()->setValue(300);
    EXPECT_EQ(header->mapTo(&window, QPoint()).y(), headerTop) << "the header stays put";

    // Declared before the click, so the chevron's turn runs on this clock and stands still between
    // the calls to run().
    ManualAnimationClock clock;
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(20, 20));
    // The section's state and the list's visibility change with the click itself; the chevron
    // alone takes time to follow.
    EXPECT_TRUE(section->isCollapsed());
    EXPECT_FALSE(list->isVisible()) << "collapsed: nothing under the header";
    // Halfway through the 300 ms. The checks ask for a value strictly between the two ends, so
    // they do not depend on the easing curve.
    clock.run(150);
    EXPECT_GT(header->chevronTurns(), 1.0) << "the chevron turns over 300 ms";
    EXPECT_LT(header->chevronTurns(), 3.0);
    // Makes 350 ms in all, past the end of the turn, so the final value can be compared exactly.
    clock.run(200);
    EXPECT_DOUBLE_EQ(header->chevronTurns(), 1.0) << "pointing up";

    // Clicks near the right end this time, where the first click was at the left: both ends of the
    // header must toggle.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() - 20, 20));
    EXPECT_FALSE(section->isCollapsed());
    EXPECT_TRUE(list->isVisible());
    clock.run(350);
    EXPECT_DOUBLE_EQ(header->chevronTurns(), 3.0) << "pointing down again";
}

// A press on the chevron ripples around it and, as anywhere on the header, toggles the section
// on its release; the ripple then fades. A press on the title toggles without a ripple.
TEST(StickyHeaderCollapsable, APressOnTheChevronRipplesAndTogglesTheSection) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* section = new StickyHeaderCollapsable(QStringLiteral("Today"), longList(nullptr));
    layout->addWidget(section);
    window.resize(300, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    StickyHeaderCollapsableSection* header = section->header();
    // A point 24 px in from the right end at half height, which has to lie on the chevron for the
    // ripple to start.
    const QPoint chevron(header->width() - 24, header->height() / 2);
    // Sent to the window rather than the header, so the press takes the normal route to the widget
    // under the pointer. The ripple must start on the press, before the release toggles anything.
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, header->mapTo(&window, chevron));
    EXPECT_TRUE(header->isChevronRippling());
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, header->mapTo(&window, chevron));
    EXPECT_TRUE(section->isCollapsed());
    // No manual clock here: the fade runs in real time and gets up to 3 s. It must be over before
    // the title is clicked, or the next check could see the old ripple.
    ASSERT_TRUE(test::waitUntil([&] { return !header->isChevronRippling(); }, std::chrono::seconds(3)))
        << "released, the ink fades";
    test::clickAt(header, QPoint(30, header->height() / 2));
    EXPECT_FALSE(header->isChevronRippling());
    EXPECT_FALSE(section->isCollapsed());
}

// The section's title reads in the theme's small-display colour and the time in its hint
// colour, also after a switch between light and dark while they are shown.
TEST(StickyHeaderCollapsable, TitleAndTimelineFollowTheThemeWhileShown) {
    // Starts from light so that the first round of the loop, which sets dark, is a real change for
    // widgets already built.
    AppTheme::instance().setBrightness(Brightness::light);
    StickyHeaderCollapsableSection section(QStringLiteral("Today"), std::nullopt, false);
    Timeline timeline(QDateTime(QDate(2026, 3, 2), QTime(14, 5)));
    const auto* title = section.findChild<QLabel*>();
    const auto* time = timeline.findChild<QLabel*>();
    ASSERT_TRUE(title && time);
    // Each round differs from the one before, so the switch is tested in both directions and dark
    // is reached twice.
    for (const Brightness brightness : {Brightness::dark, Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        // Lets anything the theme change has queued reach the labels before their palettes are
        // read.
        test::drainEvents();
        EXPECT_EQ(title->palette().color(QPalette::WindowText),
                  currentTheme().toolkitText.displaySmall.color);
        EXPECT_EQ(time->palette().color(QPalette::WindowText), currentTheme().hintColor);
    }
    // Guards the test itself: if the light and dark colours were equal, the loop would pass even
    // for labels that never change.
    ASSERT_NE(AppTheme::instance().light().toolkitText.displaySmall.color,
              AppTheme::instance().dark().toolkitText.displaySmall.color);
    ASSERT_NE(AppTheme::instance().light().hintColor, AppTheme::instance().dark().hintColor);
    // The brightness is shared by all widgets of the process, so it goes back to light for the
    // tests that follow.
    AppTheme::instance().setBrightness(Brightness::light);
}

TEST(Timeline, ShowsTwelveHourTimeWithoutMarkerInLocalTimeAndALineFillingTheRow) {
    const QDateTime afternoon(QDate(2026, 3, 2), QTime(14, 5));
    Timeline timeline(afternoon);
    EXPECT_EQ(timeline.text(), QStringLiteral("02:05"));
    // Hour 0 must be written as 12, not 00. The afternoon case above covers the other rule, 14
    // becoming 02.
    EXPECT_EQ(Timeline(QDateTime(QDate(2026, 3, 2), QTime(0, 30))).text(), QStringLiteral("12:30"));
    const QDateTime utc(QDate(2026, 3, 2), QTime(9, 15), Qt::UTC);
    const QTime local = utc.toLocalTime().time();
    // The expected text is made from the converted local hour and minute, so the test holds in
    // whatever time zone the machine uses.
    EXPECT_EQ(Timeline(utc).text(), timelineText(local.hour(), local.minute()));

    timeline.resize(400, 30);
    timeline.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&timeline));
    // The left end comes to 76. The right end is 391 because QRect::right() is the last pixel
    // inside, one less than left plus width.
    EXPECT_EQ(timeline.lineRect().left(), 8 + 4 + 60 + 4) << "after the margins and the 60 px box";
    EXPECT_EQ(timeline.lineRect().right(), 400 - 8 - 1);
    const QImage shot = timeline.grab().toImage();
    const QColor surface = currentTheme().scheme.surface;
    // Column 200 lies well inside the line, which runs from 76 to 391. The comparison is loose:
    // the red may differ from the surface colour by up to 40.
    const QColor line = shot.pixelColor(200, timeline.lineRect().top());
    EXPECT_NEAR(line.red(), surface.red(), 40);
}

// The size a font is drawn at, in logical pixels, under the desktop's text scale.
double drawnPixels(const QFont& font, double systemScale) {
    return font.pointSizeF() * 96.0 / 72.0 * systemScale;
}

TEST(TextDamping, EachViewGrowsByItsOwnShareOfTheDesktopsLargerText) {
    struct Case {
        const char* view;
        // How much of the desktop's enlargement the view takes on. No value means a fixed size,
        // and 0.0 comes to the same size in this table.
        std::optional<double> factor;
        double scale;
        double pixels;
        double drawn;
    };
    const std::optional<double> fixed;
    // The drawn size is pixels × (1 + factor × (scale − 1)): 16 px with factor 0.5 at scale 2
    // gives 24, and with 0.25 at 1.5 gives 18. Below scale 1 the text does not shrink, so 16 stays
    // 16 at 0.8.
    const Case cases[] = {
        {"client default", kAppTextScaleDamping, 2.0, 15, 15 * 1.33},
        {"placeholder", 0.5, 2.0, 16, 24},
        {"placeholder below 1", 0.5, 0.8, 16, 16},
        {"scroll-to-top", kScrollToTopTextDamping, 2.0, 16, 20},
        {"scroll-to-top at 1.5", kScrollToTopTextDamping, 1.5, 16, 18},
        {"timeline", kTimelineTextDamping, 2.0, 12, 14.4},
        {"timeline at 1", kTimelineTextDamping, 1.0, 12, 12},
        {"title", fixed, 2.0, 17, 17},
        {"title below 1", fixed, 0.8, 17, 17},
        {"search field", 0.0, 3.0, 17, 17},
    };
    for (const Case& c : cases) {
        // The function returns points that the toolkit will enlarge by the desktop scale, so that
        // scale is already divided out. For the placeholder at scale 2 it must give 9 points, and
        // 9 × 96 / 72 × 2 is 24 px again.
        const double points = pointsFromLogicalPixels(c.pixels, c.scale, c.factor);
        EXPECT_NEAR(points * 96.0 / 72.0 * c.scale, c.drawn, 1e-9) << c.view;
    }

    // The views take their own factor under the desktop's current scale (ctest also runs this
    // with the font dpi doubled).
    const double scale = systemTextScale();
    // Makes sure the font setting was picked up: 192 dpi must read as a scale of 2. Otherwise the
    // checks below would repeat the plain case.
    if (qEnvironmentVariableIsSet("QT_FONT_DPI")) {
        ASSERT_DOUBLE_EQ(scale, qEnvironmentVariableIntValue("QT_FONT_DPI") / 96.0);
    }
    const Timeline timeline(QDateTime(QDate(2026, 3, 2), QTime(14, 5)));
    const auto* time = timeline.findChild<QLabel*>();
    ASSERT_NE(time, nullptr);
    EXPECT_NEAR(drawnPixels(time->font(), scale), 12 * accessibilityTextScale(scale, 0.2), 1e-6);
    EXPECT_NEAR(drawnPixels(ScrollToTopButton::labelFont(), scale), 16 * accessibilityTextScale(scale, 0.25),
                1e-6);
    FrameAppBar bar(56);
    bar.setTitle(QStringLiteral("Chats"), QStringLiteral("Online"));
    // Title, subtitle and search text must keep their pixel size at any scale, so the expected
    // values have no scale in them.
    EXPECT_NEAR(drawnPixels(bar.titleLabel()->font(), scale), 17, 1e-6);
    EXPECT_NEAR(drawnPixels(bar.subtitleLabel()->font(), scale), 12, 1e-6);
    SearchToolbar search;
    EXPECT_NEAR(drawnPixels(search.field()->font(), scale), 17, 1e-6);
}

TEST(ScrollToTopButton, FollowsTheListOffsetAndATapScrollsToTheTopThenRestartsPaging) {
    QWidget window;
    auto* list = longList(&window, 400);
    list->setGeometry(0, 0, 300, 400);
    // Created after the list under the same parent, so it lies above the list and can cover part
    // of it.
    auto* button = new ScrollToTopButton(&window);
    button->resize(button->sizeHint());
    button->move(60, 340);
    int restarts = 0;
    // The callback is what restarts paging. It is counted here to show that it runs once, and not
    // before the scroll has ended.
    button->follow(list, [&] { ++restarts; });
    window.resize(300, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The value stays 0 up to an offset of 56 and then rises evenly over 32 px to 1 at 88, so 72
    // gives (72 − 56) / 32 = 0.5. Beyond that it stays at 1.
    const struct {
        int offset;
        double value;
    } table[] = {{0, 0.0}, {56, 0.0}, {72, 0.5}, {88, 1.0}, {500, 1.0}};
    for (const auto& row : table) {
        list->verticalScrollBar()->setValue(row.offset);
        EXPECT_DOUBLE_EQ(button->visibilityValue(), row.value) << row.offset;
    }
    list->verticalScrollBar()->setValue(56);
    EXPECT_TRUE(button->testAttribute(Qt::WA_TransparentForMouseEvents)) << "hidden: taps reach the list";
    // The click is sent straight to the button, not by way of what lies under the pointer, so this
    // also shows that a hidden button neither scrolls nor restarts paging.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(list->verticalScrollBar()->value(), 56);

    list->verticalScrollBar()->setValue(900);
    const QImage pill = button->grab().toImage();
    // The second pixel row at mid-width lies inside the pill but above its text, so it shows the
    // plain background colour.
    EXPECT_EQ(pill.pixel(pill.width() / 2, 1), currentTheme().primaryColor.rgba());
    // The label, then the application's up glyph E8CA through the one glyph table.
    const std::optional<char16_t> up = AppIcons::materialFor(0xE8CA);
    // Must come before `*up` is used below: with no glyph found, the test stops here instead of
    // reading an empty optional.
    ASSERT_EQ(up, MaterialIcon::arrowUpward) << "E8CA maps to the upward arrow";
    // Collects the texts painted into it, so the label, the arrow and their order can be checked
    // without comparing pixels. The label is compared with what uiText() returns, because this
    // test does not install the bundled texts.
    test::DrawnTexts drawn(*button);
    button->render(&drawn);
    EXPECT_EQ(drawn.texts(), (QStringList{uiText(QStringLiteral("cta.scroll_to_top")), AppIcons::text(*up)}));
    // Installed just before the tap, so the scroll from 900 to 0 can be stopped part-way. The
    // first 150 ms must leave the offset between the two ends, and 200 more must finish it.
    ManualAnimationClock clock;
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->isScrolling());
    clock.run(150);
    EXPECT_GT(list->verticalScrollBar()->value(), 0) << "the scroll is animated";
    EXPECT_LT(list->verticalScrollBar()->value(), 900);
    EXPECT_EQ(restarts, 0) << "the paging restarts once the list is at its top";
    clock.run(200);
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(list->verticalScrollBar()->value(), 0);
    EXPECT_DOUBLE_EQ(button->visibilityValue(), 0.0);
}

TEST(RegularDropdown, ShowsTheValueOrTheHintInTheHintColourAndATapCallsTheHandler) {
    int taps = 0;
    // With no value set, the hint stands in for it and takes the hint colour. Setting a value must
    // change both the text and the colour.
    RegularDropdown dropdown(std::nullopt, QStringLiteral("Choose a channel"), [&] { ++taps; });
    EXPECT_EQ(dropdown.shownText(), QStringLiteral("Choose a channel"));
    EXPECT_EQ(dropdown.shownColor(), currentTheme().hintColor);
    dropdown.setValue(QStringLiteral("E-mail"));
    EXPECT_EQ(dropdown.shownText(), QStringLiteral("E-mail"));
    EXPECT_EQ(dropdown.shownColor(), currentTheme().textTheme.input.color);
    dropdown.resize(240, dropdown.sizeHint().height());
    dropdown.show();
    QTest::mouseClick(&dropdown, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    const QImage shot = dropdown.grab().toImage();
    // Samples the middle of the top row, away from the corners. rgb() leaves out alpha, so just
    // the colour is compared.
    EXPECT_EQ(shot.pixelColor(120, 0).rgb(), currentTheme().scheme.onSurface.rgb()) << "the 1 px border";
}

TEST(InputFormatters, ApplyToEveryEditAndPutTheCaretAtTheEnd) {
    const struct {
        std::function<QString(const QString&)> formatter;
        const char* typed;
        const char* shown;
    } table[] = {
        {PhoneNumberFormatter{}, "(555) 123", "555-123"},
        {PhoneNumberFormatter{}, "5551234567", "555-123-4567"},
        {PhoneNumberFormatter{}, "15551234567", "+1 555-123-4567"},
        {PhoneNumberFormatter{false}, "(555) 123", "555123"},
        {ZipCodeFormatter{}, "12345", "12345"},
        {ZipCodeFormatter{}, "1234a5", "12345"},
        {ZipCodeFormatter{}, "123456", "12345-6"},
        {ZipCodeFormatter{}, "123456789", "12345-6789"},
    };
    for (const auto& row : table) {
        OrvoTextField field;
        field.setSingleLine(true);
        QStringList changes;
        field.onTextChanged = [&](const QString& text, int) { changes << text; };
        field.setInputFormatter(row.formatter);
        field.show();
        field.setFocus();
        // Types one character at a time, so the formatter keeps getting its own output back with
        // one more character. After 12345-6 and a 7 it sees 12345-67 and must not add a second
        // dash.
        QTest::keyClicks(&field, QString::fromUtf8(row.typed));
        EXPECT_EQ(field.toPlainText(), QString::fromUtf8(row.shown)) << row.typed;
        // Formatting can lengthen the text, so a caret left at its old offset would put the next
        // typed digit in the wrong place.
        EXPECT_EQ(field.textCursor().position(), field.toPlainText().size());
        // Lets late change notices arrive before the last one is read. The check covers the final
        // text, not each step on the way.
        test::drainEvents();
        ASSERT_FALSE(changes.isEmpty());
        EXPECT_EQ(changes.last(), QString::fromUtf8(row.shown)) << "the owner sees only formatted text";
    }
}

// Adds nothing of its own: it gives the tests below a suite name and the bundled texts, which they
// need because they compare English wording.
class CountPopups : public WithTranslations {};

TEST_F(CountPopups, UnreadPopupShowsOnlyWhenEnabledWithUnreadAndTheRingReplacesThePillWhileMarking) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* list = longList(nullptr);
    auto* popup = new UnreadMessagesPopup(list);
    layout->addWidget(popup);
    int taps = 0;
    // Acts as an owner would: the tap starts the marking, and setLoading(true) swaps the pill for
    // the ring.
    popup->onTap = [&] {
        ++taps;
        popup->setLoading(true);
    };
    window.resize(400, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The three steps take the conditions apart: enabled without unread messages, unread but
    // disabled, then both together. The popup may show just for the last.
    popup->setPopupEnabled(true);
    EXPECT_FALSE(popup->isPopupShown()) << "enabled with 0 unread";
    popup->setPopupEnabled(false);
    popup->setUnreadCount(5);
    EXPECT_FALSE(popup->isPopupShown()) << "disabled whatever the count";
    popup->setPopupEnabled(true);
    EXPECT_TRUE(popup->isPopupShown());
    EXPECT_EQ(popup->pill()->text(), QStringLiteral("Mark all as read"));
    ASSERT_TRUE(test::waitUntil([&] { return list->y() == 44; }, std::chrono::seconds(2)))
        << "the list is pushed down by 44";

    // Aims at the centre of the pill as drawn, which pillRect() gives in the pill widget's own
    // coordinates.
    QTest::mouseClick(popup->pill(), Qt::LeftButton, {}, popup->pill()->pillRect().center().toPoint());
    EXPECT_EQ(taps, 1);
    EXPECT_TRUE(popup->isRingShown());
    QTest::mouseClick(popup->pill(), Qt::LeftButton, {}, popup->pill()->pillRect().center().toPoint());
    EXPECT_EQ(taps, 1) << "no second marking while one runs";
    // The count drops to 0 before loading ends, so when the ring goes there is nothing left to
    // show and the popup closes instead of bringing the pill back.
    popup->setUnreadCount(0);
    popup->setLoading(false);
    EXPECT_FALSE(popup->isRingShown());
    EXPECT_FALSE(popup->isPopupShown());
    // The pill's parent is what slides, so its position is the one to watch. The wait ends when
    // the parent and the list are both in their final places.
    QWidget* box = popup->pill()->parentWidget();
    ASSERT_TRUE(test::waitUntil([&] { return box->y() == -44 && list->y() == 0; }, std::chrono::seconds(2)))
        << "the pill slides out to -44 and the list back up";
}

TEST_F(CountPopups, InvitationsPopupCountsPendingReceivedAndSentAndHidesAtZero) {
    // Declared before the window, so it is destroyed after it: the popup holding on to this source
    // is gone first.
    InvitationsCountSource source;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* list = longList(nullptr);
    auto* popup = new InvitationsPopup(source, list);
    layout->addWidget(popup);
    int taps = 0;
    popup->onTap = [&] { ++taps; };
    window.resize(400, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(popup->isPopupShown()) << "no state yet is no invitations";
    EXPECT_EQ(popup->pill()->y(), -80);

    // One received and one sent add up to 2, which selects the plural text. The next state, 1 and
    // 0, must give the singular.
    source.add(InvitationCounts{1, 1});
    // Waits rather than checks at once, because a new state may reach the popup a little after
    // add() returns.
    ASSERT_TRUE(test::waitUntil([&] { return popup->isPopupShown(); }));
    EXPECT_EQ(popup->count(), 2);
    EXPECT_EQ(popup->pill()->text(), QStringLiteral("2 invitations waiting"));
    ASSERT_TRUE(
        test::waitUntil([&] { return list->y() == 40 && popup->pill()->y() == 0; }, std::chrono::seconds(2)));
    QTest::mouseClick(popup->pill(), Qt::LeftButton, {}, popup->pill()->pillRect().center().toPoint());
    EXPECT_EQ(taps, 1);
    source.add(InvitationCounts{1, 0});
    ASSERT_TRUE(test::waitUntil([&] { return popup->count() == 1; }));
    EXPECT_EQ(popup->pill()->text(), QStringLiteral("1 invitation waiting"));
    source.add(InvitationCounts{});
    ASSERT_TRUE(test::waitUntil([&] { return !popup->isPopupShown(); }));
    ASSERT_TRUE(test::waitUntil([&] { return popup->pill()->y() == -80 && list->y() == 0; },
                                std::chrono::seconds(2)));
}

TEST_F(CountPopups, CloudFilesPopupIsGreenWithStopWhileUploadingAndOrangeWithRetryWhileWaiting) {
    // The source starts with a state, 2 uploading and 3 waiting, so the popup shows as soon as it
    // is built. While anything uploads, that number is shown and the waiting files are not
    // mentioned.
    CloudUploadsSource source(CloudUploadCounts{2, 3});
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* popup = new CloudFilesPopup(source, longList(nullptr));
    layout->addWidget(popup);
    int stops = 0;
    int retries = 0;
    popup->onStop = [&] { ++stops; };
    popup->onRetry = [&] { ++retries; };
    window.resize(400, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    PrimaryNotificationPopup* pill = popup->pill();

    EXPECT_TRUE(popup->isPopupShown());
    EXPECT_EQ(pill->text(), QStringLiteral("Uploading 2 files"));
    EXPECT_EQ(pill->trailingText(), QStringLiteral("Stop"));
    EXPECT_EQ(pill->backgroundColor(), QColor::fromRgba(CloudFilesPopup::kUploadingColor));
    EXPECT_EQ(pill->textColor(), QColor(Qt::white));
    // The pill must have finished sliding in before it is clicked.
    ASSERT_TRUE(test::waitUntil([&] { return pill->y() == 0; }, std::chrono::seconds(2)));
    QTest::mouseClick(pill, Qt::LeftButton, {}, pill->pillRect().center().toPoint());
    EXPECT_EQ(stops, 1);

    // Nothing uploads any more and 3 files wait: text, colour and trailing word all change, and
    // the same tap now calls onRetry. `stops` must stay at 1.
    source.add(CloudUploadCounts{0, 3});
    ASSERT_TRUE(test::waitUntil([&] { return pill->trailingText() == QStringLiteral("Retry"); }));
    EXPECT_EQ(pill->text(), QStringLiteral("3 files waiting for upload"));
    EXPECT_EQ(pill->backgroundColor(), QColor::fromRgba(CloudFilesPopup::kWaitingColor));
    QTest::mouseClick(pill, Qt::LeftButton, {}, pill->pillRect().center().toPoint());
    EXPECT_EQ(retries, 1);
    EXPECT_EQ(stops, 1);
    source.add(CloudUploadCounts{});
    ASSERT_TRUE(test::waitUntil([&] { return !popup->isPopupShown(); }));
}

// The pill's shadow is blurred (it spreads to the sides and below, not only 2 px down), and a
// change of its colour or margin moves there over 300 ms rather than at once.
TEST_F(CountPopups, ThePillsShadowIsBlurredAndItsLookChangesOverTime) {
    QWidget window;
    // Over plain white, any darkening outside the pill must come from its shadow.
    window.setAutoFillBackground(true);
    QPalette white = window.palette();
    white.setColor(QPalette::Window, Qt::white);
    window.setPalette(white);
    auto* layout = new QVBoxLayout(&window);
    auto* pill =
        new PrimaryNotificationPopup(QStringLiteral("2 invitations waiting"), 16, QColor(0, 105, 166));
    pill->setMargins(QMargins(12, 12, 12, 12));
    layout->addWidget(pill);
    window.resize(400, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    test::drainEvents();
    const QRectF at = pill->pillRect();
    const QImage image = pill->grab().toImage();
    // Tells how much darker than white a point is, by its red channel: 0 is untouched white, and
    // the pill itself, whose red is 0, would give 255.
    const auto shade = [&](QPointF point) { return 255 - image.pixelColor(point.toPoint()).red(); };
    EXPECT_GT(shade(QPointF(at.left() - 2, at.center().y())), 3) << "no blur beside the pill";
    EXPECT_GT(shade(QPointF(at.center().x(), at.bottom() + 4)), 3) << "no blur under the offset";
    // The top and side margins are 12 px, so 10 px to the left is still inside the picture. The
    // shadow must have faded out completely by there.
    EXPECT_EQ(shade(QPointF(at.left() - 10, at.center().y())), 0) << "the shadow spreads too far";

    const QColor green(0x29, 0xB1, 0x00);
    pill->setBackground(green);
    // shownBackground() is the colour drawn at the moment, backgroundColor() the one it is heading
    // for. Right after the call the first must still differ while the second is already green.
    EXPECT_NE(pill->shownBackground(), green) << "the colour changed at once";
    EXPECT_EQ(pill->backgroundColor(), green);
    QTRY_COMPARE_WITH_TIMEOUT(pill->shownBackground(), green, 3000);
    pill->setMargins(QMargins(12, 4, 12, 4));
    // Read at once, the top must still be within 1 px of the old margin of 12; it then gets up to
    // 3 s to reach 4.
    EXPECT_NEAR(pill->pillRect().top(), 12, 1) << "the margin changed at once";
    QTRY_COMPARE_WITH_TIMEOUT(pill->pillRect().top(), 4.0, 3000);
}

// The ring and the pill replace each other growing from their centre as they fade in.
TEST_F(CountPopups, TheRingReplacesThePillWithAScaleAndAFade) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* popup = new UnreadMessagesPopup(longList(nullptr));
    layout->addWidget(popup);
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    popup->setPopupEnabled(true);
    popup->setUnreadCount(3);
    // Waits until the popup has slid in fully, so the widths measured below are not affected by
    // that movement.
    ASSERT_TRUE(test::waitUntil(
        [&] { return popup->card()->isPopupVisible() && popup->pill()->parentWidget()->y() == 0; },
        std::chrono::seconds(2)));
    QWidget* box = popup->pill()->parentWidget();
    popup->setLoading(true);
    // The box stacks the pill and the ring, and loading makes the ring's page current. The cast
    // relies on the box's layout being a QStackedLayout.
    QWidget* ring = static_cast<QStackedLayout*>(box->layout())->currentWidget();
    auto* swap = ring->findChild<QVariantAnimation*>(QStringLiteral("swapScaleFade"));
    ASSERT_NE(swap, nullptr);
    // Paused, the animation no longer follows time, and the test sets the moments it wants to look
    // at by hand.
    swap->pause();
    // Measures the span from the leftmost to the rightmost drawn column. If nothing is drawn, left
    // keeps the image width and right stays −1, so the result is negative and a check for more
    // than 0 fails.
    const auto drawnWidth = [&] {
        const QImage image = box->grab().toImage();
        const QColor background = image.pixelColor(0, 0); // what differs from it is drawn
        int left = image.width();
        int right = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor p = image.pixelColor(x, y);
                // Adds up the differences of the three channels and ignores sums up to 60, so very
                // faint traces do not count as drawn.
                if (std::abs(p.red() - background.red()) + std::abs(p.green() - background.green()) +
                        std::abs(p.blue() - background.blue()) >
                    60) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        return right - left + 1;
    };
    // Looks at 0, 50 and 100 ms of the swap. Events are handled before the last measurement so
    // that the end of the animation can take effect.
    swap->setCurrentTime(0);
    const int start = drawnWidth();
    swap->setCurrentTime(50);
    const int half = drawnWidth();
    swap->setCurrentTime(100);
    test::drainEvents();
    const int full = drawnWidth();
    EXPECT_GT(full, 20);
    EXPECT_GT(half, 0) << "half way it shows, faded";
    // The pill is wider than the ring: at the start of the swap it is still drawn whole,
    // and once the swap is over only the ring is left.
    EXPECT_GT(start, full * 2) << "the pill vanished at once instead of fading out";
    EXPECT_LT(full, 50) << "the pill is still drawn after the swap";

    // Back to the pill: the ring fades out under it rather than vanishing.
    popup->setLoading(false);
    // Asked for again, because the current page is now the pill's and it carries its own animation
    // with the same name.
    QWidget* pillHost = static_cast<QStackedLayout*>(box->layout())->currentWidget();
    auto* back = pillHost->findChild<QVariantAnimation*>(QStringLiteral("swapScaleFade"));
    ASSERT_NE(back, nullptr);
    back->pause();
    // At the first moment of the way back the ring must still be there, wider than 20 px, and the
    // pill not yet, so the width stays under 50.
    back->setCurrentTime(0);
    EXPECT_GT(drawnWidth(), 20) << "the ring vanished at once";
    EXPECT_LT(drawnWidth(), 50) << "the pill was drawn before it grew";
}

TEST(CountBuilders, HandZeroForAnEmptyStateAndTheCountOfEveryLaterState) {
    InvitationsCountSource invitations;
    QList<int> invitationCounts;
    auto* badge = new QLabel();
    // The builder calls the callback from its constructor, before any state exists, and must hand
    // it 0 along with the child it was given.
    InvitationsCountBuilder invitationsBuilder(
        invitations,
        [&](int count, QWidget* child) {
            invitationCounts << count;
            static_cast<QLabel*>(child)->setNum(count);
        },
        badge);
    EXPECT_EQ(invitationCounts, QList<int>{0});
    EXPECT_EQ(invitationsBuilder.child(), badge);
    // Two states in a row must both arrive, in order: 2 + 3 gives 5, then 0. If they were merged
    // into the latest one, the list would never reach three entries.
    invitations.add(InvitationCounts{2, 3});
    invitations.add(InvitationCounts{0, 0});
    ASSERT_TRUE(test::waitUntil([&] { return invitationCounts.size() == 3; }));
    EXPECT_EQ(invitationCounts, (QList<int>{0, 5, 0}));
    EXPECT_EQ(badge->text(), QStringLiteral("0"));

    UrgentMessagesCountSource urgent(4);
    QList<int> urgentCounts;
    {
        UrgentMessagesCountBuilder urgentBuilder(
            urgent, [&](int count, QWidget*) { urgentCounts << count; }, new QLabel());
        // A source that already has a state must hand it over during construction, so the first
        // entry is 4 and not 0.
        EXPECT_EQ(urgentCounts.value(0), 4) << "the latest state at once";
        urgent.add(1);
        ASSERT_TRUE(test::waitUntil([&] { return urgentCounts.contains(1); }));
        EXPECT_EQ(urgentBuilder.count(), 1);
    }
    // Counted once the builder is gone. The new state is then given time to arrive, and the number
    // of entries must not change.
    const qsizetype seen = urgentCounts.size();
    urgent.add(9);
    test::drainEvents();
    EXPECT_EQ(urgentCounts.size(), seen) << "a removed builder hears nothing more";
    UrgentMessagesCountSource empty;
    // Built with an empty callback and a source without a state: count() must still answer 0.
    UrgentMessagesCountBuilder emptyBuilder(empty, {}, new QLabel());
    EXPECT_EQ(emptyBuilder.count(), 0);
}

// Uses the popups' fixture for its bundled texts, since the captions are translated. No value in
// the label column means the contact gets no caption.
TEST_F(CountPopups, AvatarUtilsCaptionsByContactKind) {
    const struct {
        OrvoContactType type;
        std::optional<QString> label;
        QString idLine;
    } table[] = {
        {OrvoContactType::unknown, std::nullopt, QStringLiteral("ID: u-1")},
        {OrvoContactType::user, std::nullopt, QStringLiteral("ID: u-1")},
        {OrvoContactType::organizationGroup, QStringLiteral("Group"), QStringLiteral("Group ID: u-1")},
        {OrvoContactType::messagingGroup, QStringLiteral("Group"), QStringLiteral("Group ID: u-1")},
        {OrvoContactType::onCallGroup, QStringLiteral("On-call"), QStringLiteral("Group ID: u-1")},
        {OrvoContactType::roleGroup, QStringLiteral("Role"), QStringLiteral("Role ID: u-1")},
    };
    for (const auto& row : table) {
        EXPECT_EQ(AvatarUtils::getAvatarLabelByType(row.type), row.label) << static_cast<int>(row.type);
        EXPECT_EQ(AvatarUtils::getAvatarOrvoIdLabelByTrype(row.type, QStringLiteral("u-1")), row.idLine);
    }
}

TEST(DividerDecorations, DrawTheSharedSideOnTheRightOrTopOnly) {
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        const AppThemeData theme =
            brightness == Brightness::dark ? AppThemeData::dark() : AppThemeData::light();
        QImage right(20, 20, QImage::Format_ARGB32);
        // Starts fully transparent, so a pixel's alpha tells whether the decoration painted there,
        // whatever colour the theme uses.
        right.fill(Qt::transparent);
        QImage top = right;
        {
            QPainter painter(&right);
            tcdDividerRightDecoration(painter, QRectF(0, 0, 20, 20), theme);
            QPainter topPainter(&top);
            tcdDividerTopDecoration(topPainter, QRectF(0, 0, 20, 20), theme);
        }
        // Column 19 is the last one. Column 18 must stay empty, so the line is one pixel wide, and
        // (10, 0) shows that the top side is left out. The other three checks do the same for the
        // top line.
        EXPECT_GT(qAlpha(right.pixel(19, 10)), 0);
        EXPECT_EQ(qAlpha(right.pixel(18, 10)), 0);
        EXPECT_EQ(qAlpha(right.pixel(10, 0)), 0);
        EXPECT_GT(qAlpha(top.pixel(10, 0)), 0);
        EXPECT_EQ(qAlpha(top.pixel(10, 1)), 0);
        EXPECT_EQ(qAlpha(top.pixel(19, 10)), 0);
    }
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

class SampleAdaptiveView : public AdaptiveView {
public:
    // Called here and not left to the base constructor, because the build functions are virtual
    // and reach these overrides only once construction has got this far. The two recording members
    // are already initialised by then.
    SampleAdaptiveView() { buildAdaptive(); }
    QWidget* buildWidescreen(const LayoutBreakpoints& metrics, Orientation orientation) override {
        // Keeps the size and orientation of each build, so the test can count rebuilds and see
        // what they were given.
        widescreen << std::pair{metrics.size.toSize(), orientation};
        return new QLabel(metrics.isPhone() ? QStringLiteral("phone") : QStringLiteral("wide"));
    }
    QWidget* buildMobile(const LayoutBreakpoints&, Orientation) override {
        ++mobile;
        return new QLabel();
    }
    QList<std::pair<QSize, Orientation>> widescreen;
    int mobile = 0;
};

TEST(AdaptiveBuilder, RebuildsWhenABreakpointAnswerOrTheOrientationChangesAndShowsOnlyTheWidescreenBuild) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new SampleAdaptiveView();
    layout->addWidget(view);
    window.resize(629, 1000);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_FALSE(view->widescreen.isEmpty());
    // The size handed over is the whole window's, although the view lies inside a layout.
    EXPECT_EQ(view->widescreen.last(), (std::pair{QSize(629, 1000), Orientation::portrait}));
    // Showing the window may already have caused several builds, so later rebuilds are counted
    // from here rather than from zero.
    const qsizetype builds = view->widescreen.size();

    // Between 629 and 640 px the answer of isPhone() changes, which must cause exactly one
    // rebuild, done by the time resize() returns.
    window.resize(640, 1000);
    EXPECT_EQ(view->widescreen.size(), builds + 1) << "no longer a phone";
    window.resize(700, 1000);
    EXPECT_EQ(view->widescreen.size(), builds + 1) << "the same answers: the layout follows alone";
    // Swaps the longer side, so portrait becomes landscape. Width and orientation change together,
    // yet one more build is all that may follow.
    window.resize(1000, 700);
    EXPECT_EQ(view->widescreen.size(), builds + 2);
    EXPECT_EQ(view->widescreen.last().second, Orientation::landscape);
    EXPECT_EQ(view->mobile, 0) << "the desktop never shows the mobile build";
}

} // namespace
} // namespace orvo
