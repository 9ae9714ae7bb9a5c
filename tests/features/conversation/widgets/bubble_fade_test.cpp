// A received bubble read while it is shown blends from the unread grey to its read colour over
// two seconds on the test clock, repainting only its own row, and stops once the blend ends; the
// single bubble of the options and forward screens blends a new colour the same way; a new theme
// shows at once.
#include "features/conversation/widgets/conversation_content_fixture.h"
#include "features/conversation/widgets/message_bubble_view.h"
#include "foundation/time/clock.h"
#include "support/test_support.h"

#include <QDir>
#include <QPaintEvent>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <vector>

namespace orvo {
namespace {

using namespace std::chrono_literals;

const QColor kUnread(0xBA, 0xBA, 0xBA);
const QColor kRead(0xF5, 0xF5, 0xF5);

// The rectangles the list's viewport repaints.
class PaintLog : public QObject {
public:
    explicit PaintLog(QWidget* watched) { watched->installEventFilter(this); }
    std::vector<QRect> rects;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            rects.push_back(static_cast<QPaintEvent*>(event)->rect());
        }
        return false;
    }
};

int channelDistance(const QColor& a, const QColor& b) {
    return std::max(
        {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

class BubbleFadeTest : public test::ConversationContentTest {
protected:
    // Ten read messages from Bob, then "m10" arrives unread while the window is unfocused, so
    // it stays unread until the focus comes. (Opened with it unread, the list would scroll to
    // it and mark it for a second and a half, repainting the whole view when that ends.)
    void openWithUnread() {
        const ConversationEntity conversation = bobConversation();
        storeMessages(conversation, 10);
        ChatRoomCubit& room = openRoom(conversation);
        focus.setActive(false);
        open(room, {}, QSize(480, 400));
        test::await(ChatRepository::upsertChatMessagesList(
            {test::chatMessage(kUnreadUuid, conversation.uuid, 1002, test::recent(10))}));
        ASSERT_TRUE(test::waitUntil([&] { return rowOf(kUnreadUuid) >= 0; }));
        list().scrollToBottomNow();
        ASSERT_TRUE(test::waitUntil([&] { return list().visibleFraction(rowOf(kUnreadUuid)) > 0.99; }));
        ASSERT_FALSE(modelRead());
    }

    bool modelRead() const {
        return content->model()->rowAt(rowOf(kUnreadUuid)).message().readAt.has_value();
    }

    // The bubble's fill beside its content, as the list's viewport shows it.
    QColor bubblePixel(const QString& uuid) const {
        const QRectF bubble = list().bubbleDelegate()->layoutAt(rowOf(uuid))->bubbleRect();
        const QPoint at = rectOf(uuid).topLeft() + QPointF(bubble.left() + 5, bubble.center().y()).toPoint();
        const QImage shown = list().viewport()->grab().toImage();
        return shown.pixelColor(at * shown.devicePixelRatio());
    }

    const QString kUnreadUuid = QStringLiteral("m10");
};

TEST_F(BubbleFadeTest, AReadBubbleBlendsToItsColourOverTwoSecondsRepaintingOnlyItsRow) {
    openWithUnread();
    // Painted first: no blend from anything.
    EXPECT_EQ(bubblePixel(QStringLiteral("m9")), kRead);
    EXPECT_EQ(bubblePixel(kUnreadUuid), kUnread);

    FakeClock clock(QDateTime::currentDateTime());
    // Read as the client reads a row in view once the window has the focus.
    focus.setActive(true);
    ASSERT_TRUE(test::waitUntil([&] { return modelRead(); }));
    test::drainEvents();
    EXPECT_EQ(bubblePixel(kUnreadUuid), kUnread) << "the blend starts at the colour shown";

    const QRect row = rectOf(kUnreadUuid);
    PaintLog paints(list().viewport());
    clock.advance(1000ms);
    // Before the pixels are read: a grab paints the whole viewport.
    EXPECT_GT(paints.rects.size(), 30u) << "a frame at a time";
    for (const QRect& painted : paints.rects) {
        EXPECT_TRUE(row.contains(painted)) << "only the row is repainted";
    }
    const QColor middle = bubblePixel(kUnreadUuid);
    EXPECT_LE(channelDistance(middle, QColor(0xD8, 0xD8, 0xD8)), 2) << middle.name().toStdString();
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    window->grab().save(
        QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QStringLiteral("bubble_fade_midway.png")));

    clock.advance(1000ms);
    EXPECT_EQ(bubblePixel(kUnreadUuid), kRead);
    paints.rects.clear();
    clock.advance(1000ms);
    EXPECT_TRUE(paints.rects.empty()) << "nothing runs once the blend has ended";
}

TEST_F(BubbleFadeTest, ARowScrolledAwayDuringItsBlendComesBackAtItsNewColour) {
    openWithUnread();
    FakeClock clock(QDateTime::currentDateTime());
    focus.setActive(true);
    ASSERT_TRUE(test::waitUntil([&] { return modelRead(); }));
    test::drainEvents();
    clock.advance(500ms);
    ASSERT_NE(bubblePixel(kUnreadUuid), kRead);

    QScrollBar* bar = list().verticalScrollBar();
    const int bottom = bar->value();
    bar->setValue(0);
    test::drainEvents();
    ASSERT_LT(list().visibleFraction(rowOf(kUnreadUuid)), 0.01);
    clock.advance(1600ms);
    bar->setValue(bottom);
    test::drainEvents();
    EXPECT_EQ(bubblePixel(kUnreadUuid), kRead) << "not blended again from the start";
}

TEST_F(BubbleFadeTest, ANewThemeShowsTheBubblesAtOnce) {
    openWithUnread();
    FakeClock clock(QDateTime::currentDateTime());
    AppTheme::instance().setBrightness(Brightness::dark);
    test::drainEvents();
    EXPECT_EQ(bubblePixel(QStringLiteral("m9")), QColor(0x26, 0x25, 0x2A));
    AppTheme::instance().setBrightness(Brightness::light);
    test::drainEvents();
    EXPECT_EQ(bubblePixel(QStringLiteral("m9")), kRead);
}

TEST(MessageBubbleViewFadeTest, ANewColourBlendsOverTwoSecondsAndANewThemeShowsAtOnce) {
    AppTheme::instance().setBrightness(Brightness::light);
    ChatMessageEntity message =
        test::chatMessage(QStringLiteral("v1"), QStringLiteral("c"), 1002, test::recent(1));
    message.readAt = message.createdAt;
    MessageRow row;
    row.item = message;
    row.senderName = QStringLiteral("Bob");
    MessageBubbleView view(row);
    view.resize(480, view.heightForWidth(480));
    view.show();
    const auto fill = [&] {
        const QImage shot = view.grab().toImage();
        const QRectF r = view.bubbleRect();
        return shot.pixelColor((QPointF(r.left() + 5, r.center().y()) * shot.devicePixelRatio()).toPoint());
    };
    EXPECT_EQ(fill(), kRead);

    FakeClock clock(QDateTime::currentDateTime());
    view.setBubbleColor([](const AppThemeData&) { return QColor(0x20, 0x60, 0xA0); });
    test::drainEvents();
    EXPECT_EQ(fill(), kRead);
    PaintLog paints(&view);
    clock.advance(1000ms);
    EXPECT_GT(paints.rects.size(), 30u) << "a frame at a time";
    for (const QRect& painted : paints.rects) {
        EXPECT_TRUE(view.bubbleRect().toAlignedRect().adjusted(-1, -1, 1, 1).contains(painted));
    }
    EXPECT_LE(channelDistance(fill(), QColor(0x8B, 0xAB, 0xCB)), 2) << fill().name().toStdString();
    clock.advance(1000ms);
    EXPECT_EQ(fill(), QColor(0x20, 0x60, 0xA0));

    view.setBubbleColor({});
    AppTheme::instance().setBrightness(Brightness::dark);
    test::drainEvents();
    EXPECT_EQ(fill(), QColor(0x26, 0x25, 0x2A));
    AppTheme::instance().setBrightness(Brightness::light);
}

} // namespace
} // namespace orvo
