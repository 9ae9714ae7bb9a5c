// The rolling countdown digits, shown in a real window.
#include "ui/widgets/advanced_countdown.h"

#include "support/test_support.h"
#include "ui/theme/app_text_theme.h"

#include <QEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

QFont figureFont() {
    return appFont(QStringLiteral("Inter"), 40, 700);
}

struct CountdownCase {
    milliseconds value;
    const char* shown;
};

class CountdownFormatTest : public ::testing::TestWithParam<CountdownCase> {};

TEST_P(CountdownFormatTest, MinutesWithinTheHourSecondsAndTenths) {
    EXPECT_EQ(formatCountdown(GetParam().value), QString::fromLatin1(GetParam().shown));
    AdvancedCountdown countdown(250ms, 100ms, QFont());
    countdown.setValue(GetParam().value);
    EXPECT_EQ(countdown.text(), QString::fromLatin1(GetParam().shown));
    EXPECT_EQ(countdown.cellCount(), countdown.text().size());
}

INSTANTIATE_TEST_SUITE_P(Values, CountdownFormatTest,
                         ::testing::Values(CountdownCase{65450ms, "1:05.4"}, CountdownCase{1050ms, "0:01.0"},
                                           CountdownCase{9000ms, "0:09.0"},
                                           CountdownCase{3725300ms, "2:05.3"},
                                           CountdownCase{599900ms, "9:59.9"},
                                           CountdownCase{600000ms, "10:00.0"}, CountdownCase{999ms, "0:00.9"},
                                           CountdownCase{-5s, "0:00.0"}));

// Which cells roll: by position, and only where the character changed.
std::vector<bool> rolling(const AdvancedCountdown& countdown) {
    std::vector<bool> out;
    for (int i = 0; i < countdown.cellCount(); ++i) {
        const auto* digit = qobject_cast<AnimatedDigitWidget*>(countdown.cell(i));
        out.push_back(digit != nullptr && digit->isAnimating());
    }
    return out;
}

bool settled(const AdvancedCountdown& countdown) {
    const std::vector<bool> now = rolling(countdown);
    return std::find(now.begin(), now.end(), true) == now.end();
}

TEST(AdvancedCountdownTest, RollsOnlyChangedCellsInTheDirectionOfTheChange) {
    AdvancedCountdown countdown(250ms, 100ms, figureFont());
    countdown.setValue(9900ms);
    ASSERT_TRUE(test::waitUntil([&] { return settled(countdown); }));
    // An equal value animates nothing.
    countdown.setValue(9900ms);
    EXPECT_EQ(rolling(countdown), std::vector<bool>(6, false));
    // 0:09.9 to 0:10.0: tens of seconds, seconds and tenths.
    countdown.setValue(10000ms);
    EXPECT_EQ(rolling(countdown), (std::vector<bool>{false, false, true, true, false, true}));
    const auto* seconds = qobject_cast<AnimatedDigitWidget*>(countdown.cell(3));
    ASSERT_NE(seconds, nullptr);
    EXPECT_TRUE(seconds->lastForward());
    EXPECT_EQ(seconds->previous(), QLatin1Char('9'));
    ASSERT_TRUE(test::waitUntil([&] { return settled(countdown); }));
    countdown.setValue(9900ms);
    EXPECT_FALSE(seconds->lastForward());
    // The direction compares with the value replaced, even one that showed the same digits:
    // 0:09.95 after 0:09.98 is a step back.
    ASSERT_TRUE(test::waitUntil([&] { return settled(countdown); }));
    countdown.setValue(9980ms);
    countdown.setValue(9950ms);
    countdown.setValue(9850ms);
    const auto* tenths = qobject_cast<AnimatedDigitWidget*>(countdown.cell(5));
    ASSERT_NE(tenths, nullptr);
    EXPECT_FALSE(tenths->lastForward());
    // Counting up, the arriving digit comes from three quarters of a cell above; down, from below.
    EXPECT_DOUBLE_EQ(AnimatedDigitWidget::slideOffset(true, true, 0.0), -0.75);
    EXPECT_DOUBLE_EQ(AnimatedDigitWidget::slideOffset(false, true, 0.0), 0.75);
    EXPECT_DOUBLE_EQ(AnimatedDigitWidget::slideOffset(true, false, 0.0), 0.75);
    EXPECT_DOUBLE_EQ(AnimatedDigitWidget::slideOffset(true, true, 1.0), 0.0);
    EXPECT_DOUBLE_EQ(AnimatedDigitWidget::scale(0.0), 0.5);
}

TEST(AdvancedCountdownTest, ElevenCellsAtTenMinutesMatchedByPosition) {
    AdvancedCountdown countdown(250ms, 100ms, figureFont());
    countdown.setValue(599900ms);
    ASSERT_EQ(countdown.cellCount(), 6);
    const QWidget* first = countdown.cell(0);
    const int width = countdown.sizeHint().width();
    countdown.setValue(600000ms);
    EXPECT_EQ(countdown.cellCount(), 7);
    EXPECT_EQ(countdown.text(), QStringLiteral("10:00.0"));
    // The first cell is the same one rolled from 9 to 1; the colon now stands at position 2.
    EXPECT_EQ(countdown.cell(0), first);
    EXPECT_NE(qobject_cast<DigitWidget*>(countdown.cell(2)), nullptr);
    countdown.adjustSize();
    EXPECT_GT(countdown.sizeHint().width(), width);
    // And back: the row loses the cell again.
    countdown.setValue(599900ms);
    EXPECT_EQ(countdown.cellCount(), 6);
    EXPECT_EQ(countdown.text(), QStringLiteral("9:59.9"));
}

// Counts the paint events each cell receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(const AdvancedCountdown& countdown) {
        for (int i = 0; i < countdown.cellCount(); ++i) {
            countdown.cell(i)->installEventFilter(this);
            m_cells.push_back(countdown.cell(i));
        }
    }
    std::vector<int> counts() const {
        std::vector<int> out;
        for (const QObject* cell : m_cells) {
            const auto found = m_paints.find(cell);
            out.push_back(found == m_paints.end() ? 0 : found->second);
        }
        return out;
    }
    void reset() { m_paints.clear(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++m_paints[watched];
        }
        return false;
    }

private:
    std::vector<const QObject*> m_cells;
    std::map<const QObject*, int> m_paints;
};

// A holder ticks every 10 ms; the countdown shows tenths. Values that show the same
// digits repaint nothing, and a new tenth repaints only its own cell.
TEST(AdvancedCountdownTest, RepaintsOnlyTheCellsWhoseDigitChanged) {
    QWidget window;
    window.resize(320, 120);
    auto* countdown = new AdvancedCountdown(250ms, 100ms, figureFont(), &window);
    countdown->move(20, 20);
    countdown->setValue(61000ms);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(test::waitUntil([&] { return settled(*countdown); }));
    test::drainEvents();
    PaintCounter paints(*countdown);
    for (int ms = 61000; ms < 61100; ms += 10) {
        countdown->setValue(milliseconds(ms));
        QCoreApplication::processEvents();
    }
    test::drainEvents();
    EXPECT_EQ(paints.counts(), std::vector<int>(6, 0)) << "1:01.0 all along";
    countdown->setValue(61100ms);
    ASSERT_TRUE(test::waitUntil([&] { return settled(*countdown); }));
    test::drainEvents();
    const std::vector<int> counts = paints.counts();
    EXPECT_GT(counts[5], 0) << "the tenths rolled";
    EXPECT_EQ(std::vector<int>(counts.begin(), counts.end() - 1), std::vector<int>(5, 0))
        << "1:01 stayed still";
}

} // namespace
} // namespace orvo
