// The unread pill and the broadcast strip over the message list.
#include "features/conversation/widgets/conversation_banners.h"
#include "foundation/i18n/translations.h"
#include "support/test_support.h"

#include <QTest>

#include <QWindow>
#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class ConversationBannersTest : public ::testing::Test {
protected:
};

TEST_F(ConversationBannersTest, TheUnreadPillShowsTheCountAndHidesAboveTheTopAtZero) {
    QWidget host;
    host.resize(480, 400);
    ConversationUnreadBanner banner(&host);
    int taps = 0;
    banner.onTap = [&] { ++taps; };
    host.show();
    banner.setCount(3);
    EXPECT_EQ(banner.text(), QStringLiteral("3 unread messages"));
    ASSERT_TRUE(test::waitUntil([&] { return banner.opacity() == 1.0 && banner.y() == 32; }));
    EXPECT_EQ(banner.x(), (host.width() - banner.width()) / 2);
    QTest::mouseClick(host.windowHandle(), Qt::LeftButton, {}, banner.geometry().center());
    EXPECT_EQ(taps, 1);

    banner.setCount(0);
    ASSERT_TRUE(test::waitUntil([&] { return banner.opacity() == 0.0 && banner.y() + banner.height() < 0; }));
    EXPECT_EQ(taps, 1);
}

// The pill's white ink, column by column: the text's glyphs, then the arrow as the last run.
struct PillInk {
    int textRight = -1;
    int arrowLeft = -1;
    int arrowTop = -1, arrowBottom = -1;
    int digitTop = -1, digitBottom = -1;
};

PillInk inkOf(const QImage& image) {
    // Inside the pill's rounded ends, where only its fill and its ink are.
    const int left = 6, right = image.width() - 7, top = 4, bottom = image.height() - 5;
    const auto white = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        return c.alpha() == 255 && std::min({c.red(), c.green(), c.blue()}) > 200;
    };
    const auto columnInked = [&](int x) {
        for (int y = top; y <= bottom; ++y) {
            if (white(x, y)) {
                return true;
            }
        }
        return false;
    };
    PillInk ink;
    int x = right;
    while (x >= left && !columnInked(x)) {
        --x;
    }
    while (x >= left && columnInked(x)) {
        ink.arrowLeft = x--;
    }
    while (x >= left && !columnInked(x)) {
        --x;
    }
    ink.textRight = x;
    const auto rows = [&](int from, int to, int& first, int& last) {
        for (int y = top; y <= bottom; ++y) {
            for (int cx = from; cx <= to; ++cx) {
                if (white(cx, y)) {
                    first = first < 0 ? y : first;
                    last = y;
                    break;
                }
            }
        }
    };
    rows(ink.arrowLeft, right, ink.arrowTop, ink.arrowBottom);
    // The count's first digit, from the pill's left padding.
    int digitLeft = left;
    while (digitLeft <= right && !columnInked(digitLeft)) {
        ++digitLeft;
    }
    int digitRight = digitLeft;
    while (digitRight + 1 <= right && columnInked(digitRight + 1)) {
        ++digitRight;
    }
    rows(digitLeft, digitRight, ink.digitTop, ink.digitBottom);
    return ink;
}

// Under a larger desktop text (run again at twice the text size) the arrow after the count
// grows with the text: as tall as a digit, centred on it and clear of the last letter.
TEST(TextDampingUnreadPill, TheArrowKeepsInProportionToTheText) {
    QWidget host;
    host.resize(480, 200);
    ConversationUnreadBanner banner(&host);
    host.show();
    banner.setCount(7);
    ASSERT_TRUE(test::waitUntil([&] { return banner.opacity() == 1.0 && banner.y() == 32; }));
    const QImage image = banner.grab().toImage();
    const PillInk ink = inkOf(image);
    ASSERT_GT(ink.textRight, 0);
    ASSERT_GT(ink.arrowLeft, ink.textRight);
    const int digit = ink.digitBottom - ink.digitTop + 1;
    const int arrow = ink.arrowBottom - ink.arrowTop + 1;
    EXPECT_GE(arrow * 10, digit * 8) << "arrow " << arrow << " px beside a " << digit << " px digit";
    EXPECT_LE(std::abs((ink.arrowTop + ink.arrowBottom) - (ink.digitTop + ink.digitBottom)), 4)
        << "the arrow is centred on the digits";
    EXPECT_GE((ink.arrowLeft - ink.textRight) * 4, digit) << "a gap of at least a quarter of a digit";
}

TEST_F(ConversationBannersTest, TheBroadcastStripNamesItsKindAndAChatHasNone) {
    BroadcastBanner banner;
    banner.setType(ConversationType::receivedBroadcast);
    EXPECT_EQ(banner.text(), QStringLiteral("Broadcast received"));
    EXPECT_FALSE(banner.isHidden());
    banner.setType(ConversationType::sentBroadcast);
    EXPECT_EQ(banner.text(), QStringLiteral("Broadcast"));
    banner.setType(ConversationType::chat);
    EXPECT_TRUE(banner.isHidden());
}

} // namespace
} // namespace orvo
