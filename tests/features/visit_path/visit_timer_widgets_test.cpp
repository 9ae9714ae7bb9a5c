// The visit-path timers, shown in a real window.
#include "features/visit_path/widgets/visit_timer_widgets.h"

#include "features/visit_path/visit_path_screen_support.h"

#include "app/window_input.h"
#include "ui/widgets/widgets_utils.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// A row pairs a duration with the exact text it must give; milliseconds leave room for a part of a
// second.
struct TimerCase {
    milliseconds duration;
    const char* shown;
};

class VisitTimerSplitTest : public ::testing::TestWithParam<TimerCase> {};

// The widget and the free function visitTimerText get the same duration and must give the same
// text, so changing the split in only one of them fails here.
TEST_P(VisitTimerSplitTest, ShowsHoursModulo24MinutesAndSeconds) {
    test::TranslatedScope translated;
    VisitTimerDisplay display;
    display.setDuration(GetParam().duration);
    EXPECT_EQ(display.text(), QString::fromLatin1(GetParam().shown));
    EXPECT_EQ(visitTimerText(GetParam().duration), QString::fromLatin1(GetParam().shown));
}

// Whole days drop out: 24h + 2h + 3min + 4s is 26 hours, and 26 modulo 24 shows as 02. Parts of a
// second are cut off, not rounded, so 59min 59s 999ms stays at 00:59:59 and does not become
// 01:00:00. A negative duration shows as zero.
INSTANTIATE_TEST_SUITE_P(
    Durations, VisitTimerSplitTest,
    ::testing::Values(TimerCase{0ms, "00:00:00"}, TimerCase{24h + 2h + 3min + 4s, "02:03:04"},
                      TimerCase{25h + 3min, "01:03:00"}, TimerCase{26h + 5min, "02:05:00"},
                      TimerCase{59min + 59s + 999ms, "00:59:59"}, TimerCase{-5s, "00:00:00"}));

// A compact timer takes size 26 at a width of 760 and 28 at 761. With no width, or with NaN, it
// takes 28 as in a wide window. A timer that is not compact has 40 even at 300.
TEST(VisitTimerDisplayTest, CompactDigitSizeFollowsThePhysicalWindowWidth) {
    test::TranslatedScope translated;
    EXPECT_EQ(VisitTimerDisplay::digitSizeFor(true, 761.0), 28);
    EXPECT_EQ(VisitTimerDisplay::digitSizeFor(true, 760.0), 26);
    EXPECT_EQ(VisitTimerDisplay::digitSizeFor(true, std::nullopt), 28);
    EXPECT_EQ(VisitTimerDisplay::digitSizeFor(true, std::nan("")), 28);
    EXPECT_EQ(VisitTimerDisplay::digitSizeFor(false, 300.0), 40);

    // The same through a real window: a resize restyles the digits.
    QWidget window;
    auto* compact = new VisitTimerDisplay(true, &window);
    auto* large = new VisitTimerDisplay(false, &window);
    large->move(0, 60);
    window.resize(761, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const double ratio = window.devicePixelRatioF();
    window.resize(static_cast<int>(761 / ratio), 200);
    // The resize and the restyling it causes may still be queued, so the queue is emptied before
    // the size is read.
    test::drainEvents();
    EXPECT_EQ(compact->digitSize(), 28);
    window.resize(static_cast<int>(760 / ratio), 200);
    test::drainEvents();
    EXPECT_EQ(compact->digitSize(), 26);
    EXPECT_EQ(large->digitSize(), 40);
    // Every cell is exactly as wide as "0", so changing digits never moves the row.
    const int cell = compact->seconds()->cellWidth();
    EXPECT_EQ(cell, WidgetsUtils::getTextSize(QStringLiteral("0"), compact->seconds()->digitFont()).width());
    // In many fonts a 1 is narrower than a 4 or an 8, so 11 and 48 would give different hints if
    // the cells followed their digits.
    compact->setDuration(11s);
    const int narrowOnes = compact->seconds()->sizeHint().width();
    compact->setDuration(48s);
    EXPECT_EQ(compact->seconds()->sizeHint().width(), narrowOnes);
}

TEST(VisitTimerDisplayTest, ActiveTimerIsBoldInItsColourAndTheIdleOneIsNot) {
    test::TranslatedScope translated;
    VisitTimerDisplay display;
    display.setColor(QColor(Qt::white));
    display.setActive(true);
    EXPECT_EQ(display.hours()->digitFont().weight(), QFont::Bold);
    EXPECT_EQ(display.hours()->digitColor(), QColor(Qt::white));
    // White is still the colour that was set, yet an idle timer must go back to
    // visitHeadlineColor() and normal weight.
    display.setActive(false);
    EXPECT_EQ(display.hours()->digitFont().weight(), QFont::Normal);
    EXPECT_EQ(display.hours()->digitColor(), visitHeadlineColor());
}

TEST(VisitActionButtonTest, WithoutAHandlerATapDoesNothing) {
    QWidget window;
    window.resize(300, 200);
    auto* button =
        new VisitActionButton(VisitPathIcon::bell, QStringLiteral("Remind"), false, Qt::gray, &window);
    button->setGeometry(20, 20, 120, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    int presses = 0;
    test::clickAt(button);
    EXPECT_EQ(presses, 0);
    button->setOnPressed([&] { ++presses; });
    test::clickAt(button);
    EXPECT_EQ(presses, 1);
}

class VisitPathTimerToolbarTest : public test::VisitPathScreenTest {};

TEST_F(VisitPathTimerToolbarTest, ReminderStandsUnderTheTimerUpTo350WideAndBesideItAbove) {
    // The bar shows no reminder while none is active, so one is started first; otherwise neither
    // placement could be visible below.
    reminder().updateReminder(15);
    test::drainEvents();
    QWidget window;
    auto* bar = new VisitPathTimerToolbar(reminder(), &window);
    bar->configure(90s, {QStringLiteral("Clock out"), false, true, false, false, [] {}});
    window.show();
    // 350 is the last width with the reminder under the timer, 351 the first with it beside. At
    // 600 the compact flag alone puts it under, so isNarrow() is also true for a wide compact bar.
    for (const auto& [width, compact, under] : std::vector<std::tuple<int, bool, bool>>{
             {350, false, true}, {351, false, false}, {600, true, true}}) {
        bar->configure(90s, {QStringLiteral("Clock out"), false, true, compact, false, [] {}});
        bar->setGeometry(0, 0, width, 56);
        test::drainEvents();
        EXPECT_EQ(bar->isNarrow(), under) << width;
        // isVisibleTo() does not ask whether the window itself is on screen, so this check need
        // not wait for the window to be exposed.
        EXPECT_EQ(bar->underReminder()->isVisibleTo(&window), under) << width;
        EXPECT_EQ(bar->besideReminder()->isVisibleTo(&window), !under) << width;
    }
    // On the coloured bar the reminder is drawn in the timer's colour, centred under it.
    bar->configure(90s, {QStringLiteral("Clock out"), true, true, true, false, [] {}});
    bar->setGeometry(0, 0, 900, 56);
    test::drainEvents();
    const ColorScheme& scheme = currentTheme().scheme;
    const QColor onBar =
        scheme.onSecondaryContainer.isValid() ? scheme.onSecondaryContainer : scheme.onSecondary;
    EXPECT_EQ(bar->underReminder()->textLabel()->palette().color(QPalette::WindowText), onBar);
    // The bell (12 px and a 4 px gap) and the text together, centred where the timer's digits are.
    QLabel* text = bar->underReminder()->textLabel();
    const int textLeft = text->mapTo(&window, QPoint(0, 0)).x();
    // With text starting at 440 and 60 wide, the bell starts 16 earlier at 424 and the text ends
    // at 500, so the centre is (424 + 500) / 2 = 462.
    const int drawnCentre =
        (textLeft - 16 + textLeft + text->fontMetrics().horizontalAdvance(text->text())) / 2;
    EXPECT_NEAR(drawnCentre, bar->timer()->mapTo(&window, bar->timer()->rect().center()).x(), 6);
    // An inactive reminder takes no space at all.
    reminder().dismissReminder();
    test::drainEvents();
    EXPECT_FALSE(bar->underReminder()->isVisibleTo(&window));
    EXPECT_FALSE(bar->besideReminder()->isVisibleTo(&window));
}

TEST(VisitTimerDisplayTest, Screenshot) {
    test::TranslatedScope translated;
    test::shootLightAndDark(QStringLiteral("visit_path_timer"), QSize(320, 120), [](QWidget& window) {
        auto* timer = new VisitTimerDisplay(true, &window);
        timer->setActive(true);
        timer->setDuration(24h + 2h + 3min + 4s);
        timer->move(40, 40);
    });
}

} // namespace
} // namespace orvo
