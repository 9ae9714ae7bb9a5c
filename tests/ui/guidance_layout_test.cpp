/*
 * Exercises the guidance overlay from its geometry upwards: where a view lies in its window, the
 * path of the curved arrow, then the whole layout driven by simulated clicks. The layout tests
 * share a fixture with one window, three highlights with their pages, and a counter raised by the
 * finish callback. A test puts a layout on that window, waits until the window is exposed and then
 * clicks through the pages. A page change starts animations, so the hole and the arrow are polled
 * where their final state matters, while the index and the button text are checked right after the
 * click.
 */
#include "support/test_support.h"
#include "support/texts.h"
#include "ui/guidance/guidance_layout.h"
#include "ui/theme/app_theme.h"

#include <QDir>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace orvo {
namespace {

// Bounds are relative to the window, or to the given ancestor, not to the screen. The view at (10,
// 20) in a holder at (50, 60) gives 10 + 50 and 20 + 60, so (60, 80) in the window, but plain (10,
// 20) in the holder.
TEST(GuidanceViewBounds, AnAbsentOrHiddenViewIsTheEmptyRectangleAtTheOrigin) {
    QWidget window;
    window.resize(400, 300);
    auto* holder = new QWidget(&window);
    holder->setGeometry(50, 60, 200, 100);
    auto* view = new QWidget(holder);
    view->setGeometry(10, 20, 30, 40);
    auto* hidden = new QWidget(holder);
    hidden->setGeometry(0, 0, 10, 10);
    hidden->hide();
    window.show();
    EXPECT_EQ(globalPaintBounds(nullptr), QRectF());
    EXPECT_EQ(globalPaintBounds(hidden), QRectF());
    EXPECT_FALSE(isAttached(hidden));
    EXPECT_EQ(globalPaintBounds(view), QRectF(60, 80, 30, 40));
    EXPECT_EQ(globalPaintBounds(view, holder), QRectF(10, 20, 30, 40));
}

struct ArrowCase {
    QPointF start;
    QPointF end;
    bool flag;
    // Whether the arc bulges above the straight line (y down).
    bool bulgesUp;
};

class GuidanceArrow : public ::testing::TestWithParam<ArrowCase> {};

// The path's last four elements are the head: a move and a line for each of two strokes, both
// leaving the end point. What comes before is the arc, so its last point has the index headStart -
// 1. The shown fraction is left out here, which gives the full arrow with strokes 15 long.
TEST_P(GuidanceArrow, RunsFromStartToEndTurningTheAskedWayWithAHead) {
    const ArrowCase c = GetParam();
    const QPainterPath path = guidanceArrowPath(c.start, c.end, 120, c.flag);
    ASSERT_GT(path.elementCount(), 10);
    EXPECT_EQ(QPointF(path.elementAt(0)), c.start);
    // The arc ends where the two head strokes start.
    const int headStart = path.elementCount() - 4;
    const QPointF arcEnd = path.elementAt(headStart - 1);
    EXPECT_NEAR(arcEnd.x(), c.end.x(), 1e-6);
    EXPECT_NEAR(arcEnd.y(), c.end.y(), 1e-6);
    for (int stroke : {headStart, headStart + 2}) {
        const QPointF from = path.elementAt(stroke);
        const QPointF to = path.elementAt(stroke + 1);
        EXPECT_EQ(from, c.end);
        EXPECT_NEAR(std::hypot(to.x() - from.x(), to.y() - from.y()), 15.0, 1e-6);
    }
    // Compares a point from the middle of the arc with the chord's height at the same x. For (0,
    // 0) to (400, 300) the half circle's middle lies near (350, -50), while the chord there is at
    // 300 * 350 / 400 = 262.5, so the arc is above. The division needs start and end to differ in
    // x.
    const QPointF middle = path.elementAt(headStart / 2);
    const double lineY =
        c.start.y() + (c.end.y() - c.start.y()) * (middle.x() - c.start.x()) / (c.end.x() - c.start.x());
    EXPECT_EQ(middle.y() < lineY, c.bulgesUp);
}

// In each row the flag equals bulgesUp: a set flag puts the arc above the chord whichever way it
// runs. With the radius of 120, the 200 long chords can carry an ordinary arc, but the last one is
// 500 long and needs at least 250.
INSTANTIATE_TEST_SUITE_P(Turns, GuidanceArrow,
                         ::testing::Values(
                             // Clockwise from left to right passes over the top; counter-clockwise under it.
                             ArrowCase{{0, 100}, {200, 100}, true, true},
                             ArrowCase{{0, 100}, {200, 100}, false, false},
                             // From right to left the flag turns it the other way.
                             ArrowCase{{200, 100}, {0, 100}, true, true},
                             ArrowCase{{200, 100}, {0, 100}, false, false},
                             // A radius shorter than half the chord becomes a half circle.
                             ArrowCase{{0, 0}, {400, 300}, true, true}));

// An arrow with no length is as empty as one at fraction zero. At 0.5 the arc stops halfway, yet
// the head already sits at the end point (200, 0) and grows there, with strokes of 15 * 0.5 = 7.5.
// The arc's last point is five elements from the end because four belong to the head.
TEST(GuidanceArrowProgress, DrawsOnlyTheShownFractionAndNothingAtZero) {
    EXPECT_TRUE(guidanceArrowPath({0, 0}, {200, 0}, 300, true, 0.0).isEmpty());
    EXPECT_TRUE(guidanceArrowPath({5, 5}, {5, 5}, 300, true).isEmpty());
    const QPainterPath half = guidanceArrowPath({0, 0}, {200, 0}, 300, true, 0.5);
    const QPointF arcEnd = half.elementAt(half.elementCount() - 5);
    EXPECT_NEAR(arcEnd.x(), 100, 2) << "half the arc";
    const QPointF head = half.elementAt(half.elementCount() - 1);
    EXPECT_NEAR(std::hypot(head.x() - 200, head.y()), 7.5, 1e-6) << "half of each head stroke";
}

class GuidanceLayoutTest : public ::testing::Test {
protected:
    // Three targets in a row, at x 100, 300 and 500, with each page pointing at the centre of its
    // highlight. Page 1 differs from its neighbours: its arrow begins below the text and its text
    // is placed higher, so one click enters that case and the next leaves it.
    void SetUp() override {
        window.resize(900, 600);
        for (int i = 0; i < 3; ++i) {
            const QRectF r(100 + 200 * i, 400, 60, 40);
            highlights.push_back({r, 30});
            pages.push_back(GuidancePage{QStringLiteral("k%1").arg(i), QStringLiteral("Page %1").arg(i),
                                         r.center(),
                                         i == 1 ? GuidanceArrowBegin::below : GuidanceArrowBegin::above, 360,
                                         QPointF(0, i == 1 ? -0.5 : 0), false});
        }
    }
    // Parent of the layouts the tests create, so Qt deletes them together with it.
    QWidget window;
    std::vector<GuidanceHighlight> highlights;
    std::vector<GuidancePage> pages;
    int finished = 0;
};

TEST_F(GuidanceLayoutTest, TapsAdvanceTheLastTapAndTheButtonFinish) {
    // The callback counts its calls rather than setting a flag, so that finishing twice would
    // show.
    auto* layout = new GuidanceLayout(
        highlights, pages, [&] { ++finished; }, &window);
    layout->setGeometry(window.rect());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(layout->button()->text(), test::text(QStringLiteral("cta.skip")));
    EXPECT_EQ(layout->textLabel()->text(), QStringLiteral("Page 0"));
    EXPECT_EQ(QFontInfo(layout->textLabel()->font()).pixelSize(), 16) << "the text at its designed size";
    EXPECT_EQ(QFontInfo(layout->button()->font()).pixelSize(), 16);
    // The button sits 40 from the right edge, centred vertically in a landscape window.
    EXPECT_EQ(layout->button()->geometry().right() + 1, 900 - 40);
    EXPECT_NEAR(layout->button()->geometry().center().y(), 300, 2);

    // Taken before the click, because the label is placed anew for the next page while the fading
    // copy has to stay where the old text was.
    const QRect firstText = layout->textLabel()->geometry();
    // Clicks go to the native window, so Qt itself finds the widget under the pointer. The point
    // (450, 10) is well clear of the button, which sits at the right edge halfway down.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(450, 10));
    EXPECT_EQ(layout->index(), 1);
    const auto* fading = layout->findChild<QLabel*>(QStringLiteral("crossFadeGhost"));
    ASSERT_TRUE(fading) << "the first page's text fades out as the next one comes";
    EXPECT_EQ(fading->geometry(), firstText);
    EXPECT_TRUE(layout->textLabel()->graphicsEffect()) << "the next page's text fades in";
    EXPECT_EQ(layout->arrowStart().y(), layout->textLabel()->geometry().bottom() + 1)
        << "an arrow that starts below leaves the text's bottom";
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(450, 10));
    EXPECT_EQ(layout->button()->text(), test::text(QStringLiteral("cta.finish")));
    ASSERT_TRUE(test::waitUntil([&] { return layout->shownHole() == highlights[2].rect; }))
        << "the hole moves over to the last highlight";

    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    // Pictures of the last page in both themes. The window gets the palette explicitly, and
    // pending events are handled before the grab so that the new colours are in it.
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(b);
        window.setPalette(AppTheme::instance().current().palette());
        test::drainEvents();
        EXPECT_TRUE(window.grab().toImage().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                .filePath(b == Brightness::light ? QStringLiteral("guidance_layout_light.png")
                                                 : QStringLiteral("guidance_layout_dark.png"))));
    }
    // The theme is shared by the whole process, so it goes back to light for the tests that
    // follow.
    AppTheme::instance().setBrightness(Brightness::light);
    // Two clicks have only led to the last page; it takes a third, made there, to finish.
    EXPECT_EQ(finished, 0);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(450, 10));
    EXPECT_EQ(finished, 1);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(450, 10));
    EXPECT_EQ(finished, 1) << "it finishes once";
}

// White pixels `widget` paints by itself, without its parent or siblings.
int whitePixels(QWidget* widget) {
    // The limit of 200 instead of 255 lets slightly blended edge pixels count too, while the
    // transparent parts of the layer fail the alpha test.
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            count += c.alpha() > 200 && c.red() > 200 && c.green() > 200 && c.blue() > 200 ? 1 : 0;
        }
    }
    return count;
}

// An arrow that starts above the text lies beneath it; one that starts below lies over it.
TEST_F(GuidanceLayoutTest, AnArrowStartingBelowIsDrawnOverTheText) {
    auto* layout = new GuidanceLayout(
        highlights, pages, [&] { ++finished; }, &window);
    layout->setGeometry(window.rect());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWidget* over = layout->arrowOverText();
    ASSERT_NE(over, nullptr);
    // Qt keeps sibling widgets in stacking order in this list, the topmost last, so a larger index
    // means drawn later.
    const QObjectList stacking = layout->children();
    EXPECT_GT(stacking.indexOf(over), stacking.indexOf(layout->textLabel()))
        << "the layer lies over the text";
    EXPECT_LT(stacking.indexOf(over), stacking.indexOf(layout->button())) << "and under the button";
    // The layer covers the whole layout, so it has to let the pointer through to what lies
    // beneath.
    EXPECT_TRUE(over->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(over->geometry(), layout->rect());
    EXPECT_EQ(whitePixels(over), 0) << "page 0 starts above: its arrow is under the text";

    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(450, 10));
    ASSERT_EQ(pages[static_cast<std::size_t>(layout->index())].begin, GuidanceArrowBegin::below);
    EXPECT_TRUE(test::waitUntil([&] { return whitePixels(over) > 100; }))
        << "page 1 starts below: its arrow is drawn on the layer over the text";
    // The arrow leaves the text's bottom centre, inside the layer's drawing.
    const QImage drawn = over->grab().toImage();
    // The arrow starts one row past the label, and one step up is the label's own last row. If
    // that row is 199, the start is 200 and the pixel read is at 199, where the arrow's stroke
    // overlaps the text box.
    const QPoint start = layout->arrowStart().toPoint() - QPoint(0, 1);
    EXPECT_GT(drawn.pixelColor(start).alpha(), 200);

    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(450, 10));
    // Checked without waiting: the layer must be empty as soon as the page changes.
    EXPECT_EQ(whitePixels(over), 0) << "page 2 starts above again";
}

// New places of the same targets (the window resized) keep the drawn arrow; only a new page
// draws its arrow again from the start.
TEST_F(GuidanceLayoutTest, NewPlacesOfTheSameTargetsKeepTheArrowDrawn) {
    auto* layout = new GuidanceLayout(
        highlights, pages, [&] { ++finished; }, &window);
    layout->setGeometry(window.rect());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(450, 10));
    ASSERT_EQ(layout->index(), 1);
    // The arrow must be complete first, otherwise an unfinished animation could not be told from
    // one started again.
    ASSERT_TRUE(test::waitUntil([&] { return layout->arrowProgress() == 1.0; }));
    const int drawn = whitePixels(layout->arrowOverText());
    ASSERT_GT(drawn, 100);

    auto moved = highlights;
    auto movedPages = pages;
    // Highlight and arrow target move by the same 12, as they would when the window shifts its
    // contents; page order, texts and arrow sides stay the same.
    for (std::size_t i = 0; i < moved.size(); ++i) {
        moved[i].rect.translate(12, 0);
        movedPages[i].target += QPointF(12, 0);
    }
    layout->setTargets(moved, movedPages);
    test::drainEvents();
    EXPECT_EQ(layout->index(), 1);
    EXPECT_EQ(layout->arrowProgress(), 1.0) << "the arrow is not drawn again";
    // Half the earlier count is enough, since moving the target changes the arrow's length and so
    // its number of pixels.
    EXPECT_GT(whitePixels(layout->arrowOverText()), drawn / 2);

    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(450, 10));
    EXPECT_LT(layout->arrowProgress(), 1.0) << "the next page's arrow starts again";
}

// The text is 630 wide (less in a narrow window) with its margin of 16 around it: the box the
// alignment places and the arrow leaves is the text and its margin.
TEST_F(GuidanceLayoutTest, TheTextIs630WideInsideItsMargin) {
    // Long enough to fill the widest line allowed, so the width limit decides and not the text.
    pages[0].text = QString(QStringLiteral("A long explanation of the control. ")).repeated(20);
    auto* layout = new GuidanceLayout(
        highlights, pages, [&] { ++finished; }, &window);
    layout->setGeometry(window.rect());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // In the 500 wide window the text gets 500 - 2 * 16 = 468, and the label fills the window. At
    // 900 the label is 630 + 32 = 662 wide.
    for (const auto& [windowWidth, textWidth] : {std::pair{900, 630}, std::pair{500, 468}}) {
        window.resize(windowWidth, 600);
        layout->setGeometry(window.rect());
        QLabel* text = layout->textLabel();
        EXPECT_EQ(text->contentsRect().width() - 2 * text->margin(), textWidth) << windowWidth;
        EXPECT_EQ(text->width(), textWidth + 32) << windowWidth;
        // QRect::center() works on whole pixels: the label spans 119 to 780, which gives 449, the
        // same as (900 - 1) / 2. The arrow starts at the exact centre, 450, hence the QRectF
        // below.
        EXPECT_EQ(text->geometry().center().x(), (windowWidth - 1) / 2) << "centred across";
        EXPECT_EQ(layout->arrowStart().x(), QRectF(text->geometry()).center().x());
    }
}

TEST_F(GuidanceLayoutTest, TheButtonFinishesAtOnceAndNoPageDrawsNothing) {
    auto* layout = new GuidanceLayout(
        highlights, pages, [&] { ++finished; }, &window);
    layout->setGeometry(window.rect());
    // Shares the counter with the first layout, so a finish reported by either would be counted.
    // It is hidden because a later sibling lies on top and would take the click.
    auto* empty = new GuidanceLayout(
        {}, {}, [&] { ++finished; }, &window);
    empty->setGeometry(window.rect());
    empty->hide();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QPoint button = layout->button()->mapTo(&window, layout->button()->rect().center());
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, button);
    EXPECT_EQ(finished, 1);
    // The button ends the guidance from the first page, without stepping through the others.
    EXPECT_EQ(layout->index(), 0);
    EXPECT_TRUE(empty->button()->isHidden());
    EXPECT_TRUE(empty->textLabel()->isHidden());
}

} // namespace
} // namespace orvo
