// The unread pill and the broadcast strip over the message list.
#include "features/conversation/widgets/conversation_banners.h"
#include "foundation/i18n/translations.h"
#include "support/test_support.h"

#include <QTest>
#include <QWindow>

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
