// The conversation body in a window: read receipts by visibility and their blocks, the
// view kept still while unfocused, the opening scroll, paging at the top, and presses on
// links, texts and the acknowledge bar.
#include "app/window_input.h"
#include "features/conversation/widgets/conversation_banners.h"
#include "features/conversation/widgets/conversation_content_fixture.h"
#include "foundation/i18n/translations.h"
#include "foundation/time/clock.h"
#include "foundation/utils/date_time_util.h"
#include "support/test_support.h"
#include "ui/widgets/avatar_picture_source.h"
#include "ui/widgets/placeholders.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMimeData>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QWindow>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;
using test::chatMessage;
using test::recent;

constexpr std::int64_t kConversationContentAlice = 1001;
constexpr std::int64_t kConversationContentBob = 1002;

class ConversationBodyTest : public test::ConversationContentTest {
protected:
    // One read message from Bob, "words", with `text`, stored; its conversation.
    ConversationEntity storeReadWords(const QString& text) {
        const ConversationEntity conversation = bobConversation();
        ChatMessageEntity m =
            chatMessage(QStringLiteral("words"), conversation.uuid, kConversationContentBob, recent(1));
        m.text = text;
        m.readAt = m.createdAt;
        m.status = ChatMessageStatus::read;
        await(ChatRepository::upsertChatMessagesList({m}));
        return conversation;
    }

    // 20 read messages from Bob, the unread target ("t") with a text of `length`, the
    // unread control ("c"), then 12 of Alice's own ("o0".."o11").
    ConversationEntity storeReadingSet(int length) {
        const ConversationEntity conversation = bobConversation();
        std::vector<ChatMessageEntity> messages;
        for (int i = 0; i < 20; ++i) {
            ChatMessageEntity m = chatMessage(QStringLiteral("r%1").arg(i), conversation.uuid,
                                              kConversationContentBob, recent(i));
            m.readAt = m.createdAt;
            m.status = ChatMessageStatus::read;
            messages.push_back(m);
        }
        ChatMessageEntity target =
            chatMessage(QStringLiteral("t"), conversation.uuid, kConversationContentBob, recent(30));
        target.text = QString(length, QLatin1Char('x'));
        for (int i = 40; i < length; i += 41) {
            target.text[i] = QLatin1Char(' ');
        }
        messages.push_back(target);
        messages.push_back(
            chatMessage(QStringLiteral("c"), conversation.uuid, kConversationContentBob, recent(31)));
        for (int i = 0; i < 12; ++i) {
            messages.push_back(chatMessage(QStringLiteral("o%1").arg(i), conversation.uuid,
                                           kConversationContentAlice, recent(40 + i),
                                           ChatMessageStatus::delivered));
        }
        await(ChatRepository::upsertChatMessagesList(messages));
        return conversation;
    }

    static QString marking(const QString& uuid) { return QStringLiteral("Marking read messages: ") + uuid; }

    bool wasRead(const test::LogCapture& log, const QString& uuid) const {
        const QRegularExpression pattern(QRegularExpression::escape(marking(uuid)) + QStringLiteral("\\b"));
        return std::any_of(log.records().begin(), log.records().end(),
                           [&](const QString& record) { return pattern.match(record).hasMatch(); });
    }

    // Waits for the opening scroll to the oldest unread message to end.
    void waitForOpeningScroll(ChatRoomCubit& room, const QString& uuid) {
        ASSERT_TRUE(test::waitUntil([&] {
            return !room.state().scrollToMessage && rowOf(uuid) >= 0 &&
                   rectOf(uuid).top() == ConversationListView::kScrollTargetEdge;
        }));
    }

    QPoint inWindow(QWidget* widget, const QPoint& local) const { return widget->mapTo(window.get(), local); }
    void click(QWidget* widget, const QPoint& local, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(window->windowHandle(), button, {}, inWindow(widget, local));
    }

    // A point inside a part of the row, in the list's viewport.
    QPoint pointIn(const QString& uuid, QRectF (MessageBubbleLayout::*part)() const,
                   QPointF at = {0.5, 0.5}) const {
        const auto layout = list().bubbleDelegate()->layoutAt(rowOf(uuid));
        const QRectF r = ((*layout).*part)();
        return rectOf(uuid).topLeft() +
               QPointF(r.left() + r.width() * at.x(), r.top() + r.height() * at.y()).toPoint();
    }
};

struct FractionCase {
    const char* name;
    double fraction;
    int length;
    bool read;
};

void PrintTo(const FractionCase& c, std::ostream* out) {
    *out << c.name;
}

class ReadByVisibilityTest : public ConversationBodyTest,
                             public ::testing::WithParamInterface<FractionCase> {};

TEST_P(ReadByVisibilityTest, AReceivedRowIsReadByTheShareOfItInView) {
    const FractionCase& c = GetParam();
    ChatRoomCubit& room = openRoom(storeReadingSet(c.length));
    // Unfocused while placing the rows: nothing is read until the focus comes back.
    focus.setActive(false);
    open(room);
    waitForOpeningScroll(room, QStringLiteral("t"));
    showFractionAtTop(QStringLiteral("t"), c.fraction);
    ASSERT_GT(list().visibleFraction(rowOf(QStringLiteral("c"))), 0.99);
    test::LogCapture log;
    focus.setActive(true);
    // The fully visible control row is read in the same pass as the target would be.
    ASSERT_TRUE(test::waitUntil([&] { return wasRead(log, QStringLiteral("c")); }));
    EXPECT_EQ(wasRead(log, QStringLiteral("t")), c.read);
    for (int i = 0; i < 12; ++i) {
        EXPECT_FALSE(wasRead(log, QStringLiteral("o%1").arg(i))) << "own messages are never read";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadByVisibilityTest,
                         ::testing::Values(FractionCase{"SixtyPercent", 0.6, 20, true},
                                           FractionCase{"TwentyFivePercent", 0.25, 20, false},
                                           FractionCase{"LongTextFivePercent", 0.05, 2500, true},
                                           FractionCase{"TwoThousandCharactersFivePercent", 0.05, 2000,
                                                        false}),
                         [](const ::testing::TestParamInfo<FractionCase>& info) { return info.param.name; });

enum class Block { unfocused, locked };

class BlockedReadingTest : public ConversationBodyTest, public ::testing::WithParamInterface<Block> {};

TEST_P(BlockedReadingTest, AVisibleRowIsReadOnlyOnceTheBlockEnds) {
    ChatRoomCubit& room = openRoom(storeReadingSet(20));
    if (GetParam() == Block::unfocused) {
        focus.setActive(false);
    } else {
        lockout.forceLock();
    }
    test::LogCapture log;
    open(room);
    waitForOpeningScroll(room, QStringLiteral("t"));
    test::drainEvents();
    ASSERT_GT(list().visibleFraction(rowOf(QStringLiteral("t"))), 0.99);
    EXPECT_FALSE(wasRead(log, QStringLiteral("t")));
    if (GetParam() == Block::unfocused) {
        focus.setActive(true);
    } else {
        lockout.activate();
    }
    EXPECT_TRUE(test::waitUntil([&] { return wasRead(log, QStringLiteral("t")); }));
}

INSTANTIATE_TEST_SUITE_P(Cases, BlockedReadingTest, ::testing::Values(Block::unfocused, Block::locked),
                         [](const ::testing::TestParamInfo<Block>& info) {
                             return info.param == Block::unfocused ? "Unfocused" : "Locked";
                         });

TEST_F(ConversationBodyTest, NothingIsReadWhileTheScrollToAMessageRuns) {
    ChatRoomCubit& room = openRoom(storeReadingSet(20));
    test::LogCapture log;
    open(room);
    ASSERT_LT(list().visibleFraction(rowOf(QStringLiteral("t"))), 0.01) << "the view opens at the newest";
    bool visibleWhileBlocked = false;
    ASSERT_TRUE(test::waitUntil([&] {
        const bool visible = list().visibleFraction(rowOf(QStringLiteral("t"))) > 0.3;
        if (visible && !room.state().canReadMessages()) {
            visibleWhileBlocked = true;
            EXPECT_FALSE(wasRead(log, QStringLiteral("t")));
        }
        return wasRead(log, QStringLiteral("t"));
    }));
    EXPECT_TRUE(visibleWhileBlocked);
}

class ArrivalTest : public ConversationBodyTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ArrivalTest, UnfocusedArrivalsKeepTheViewStillFocusedOnesComeIntoView) {
    const bool focused = GetParam();
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 30);
    ChatRoomCubit& room = openRoom(conversation);
    focus.setActive(focused);
    test::LogCapture log;
    open(room);
    ASSERT_TRUE(list().isAtBottom());
    const QRect before = rectOf(QStringLiteral("m29"));
    ChatMessageEntity arrival =
        chatMessage(QStringLiteral("new"), conversation.uuid, kConversationContentBob, recent(100));
    await(ChatRepository::upsertChatMessagesList({arrival}));
    ASSERT_TRUE(test::waitUntil(
        [&] { return rowOf(QStringLiteral("new")) >= 0 && !content->model()->isUpdating(); }));
    test::drainEvents();
    if (focused) {
        EXPECT_GT(list().visibleFraction(rowOf(QStringLiteral("new"))), 0.99);
        EXPECT_TRUE(test::waitUntil([&] { return wasRead(log, QStringLiteral("new")); }));
    } else {
        EXPECT_EQ(rectOf(QStringLiteral("m29")), before);
        EXPECT_EQ(list().visibleFraction(rowOf(QStringLiteral("new"))), 0.0);
        EXPECT_FALSE(wasRead(log, QStringLiteral("new")));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ArrivalTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Focused" : "Unfocused";
                         });

TEST_F(ConversationBodyTest, OpeningWithUnreadScrollsToTheOldestUnreadAfterTheFirstPage) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 230, 50);
    ChatRoomCubit& room = openRoom(conversation);
    open(room);
    QElapsedTimer shown;
    shown.start();
    EXPECT_TRUE(list().isAtBottom()) << "the newest first";
    ASSERT_TRUE(test::waitUntil([&] {
        return rowOf(QStringLiteral("m180")) >= 0 &&
               rectOf(QStringLiteral("m180")).top() == ConversationListView::kScrollTargetEdge;
    }));
    EXPECT_GE(shown.elapsed(), 250);
}

TEST_F(ConversationBodyTest, OpeningAtTheOldestUnreadReadsWhatItShowsNotTheNewestPassedOnTheWay) {
    // The list opens at the newest rows and scrolls to the oldest unread a moment later: the
    // newest rows were never in view long enough to be read, and the oldest unread, resting
    // below the top of the view, is.
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 230, 50);
    ChatRoomCubit& room = openRoom(conversation);
    test::LogCapture log;
    open(room);
    waitForOpeningScroll(room, QStringLiteral("m180"));
    ASSERT_GT(rectOf(QStringLiteral("m180")).top(), 0);
    EXPECT_TRUE(test::waitUntil([&] { return wasRead(log, QStringLiteral("m180")); }));
    ASSERT_TRUE(test::waitUntil([&] { return content->readsInFlight() == 0; }));
    EXPECT_LT(list().visibleFraction(rowOf(QStringLiteral("m229"))), 0.01);
    EXPECT_FALSE(wasRead(log, QStringLiteral("m229")));
    EXPECT_FALSE(stateMessage(room, QStringLiteral("m229"))->readAt);
}

TEST_F(ConversationBodyTest, OpeningWithoutUnreadStaysAtTheNewest) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 60);
    ChatRoomCubit& room = openRoom(conversation);
    test::LogCapture log;
    open(room);
    QTest::qWait(int(ConversationContent::kOpenScrollDelay.count()) + 150);
    EXPECT_TRUE(list().isAtBottom());
    EXPECT_EQ(log.count(QStringLiteral("Scrolling to message"), AppLogLevel::info), 0);
}

TEST_F(ConversationBodyTest, ReachingTheTopLoadsTheOlderPageAndKeepsTheRowsInPlace) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 230);
    ChatRoomCubit& room = openRoom(conversation);
    open(room);
    ASSERT_EQ(content->model()->rowCount(), 100);
    QSignalSpy resets(content->model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(content->model(), &QAbstractItemModel::rowsInserted);
    list().verticalScrollBar()->setValue(0);
    ASSERT_EQ(rectOf(QStringLiteral("m130")).top(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return content->model()->rowCount() == 200 && settled(room); }));
    list().layoutNow();
    EXPECT_EQ(room.state().pagesLoaded, 2);
    EXPECT_EQ(rectOf(QStringLiteral("m130")).top(), 0) << "the older rows went in above the view";
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(inserts.count(), 1);
    EXPECT_EQ(inserts[0][1].toInt(), 0);
    EXPECT_EQ(inserts[0][2].toInt(), 99);
}

// Opened at its oldest unread, the list holds the rows from that message on, so the scroll to it
// reaches the top and asks for older rows: the page goes in above, and the oldest unread stays
// where the scroll put it, whether the page arrives during the scroll or after it.
TEST_F(ConversationBodyTest, TheOlderPageOfAnOpeningAtTheOldestUnreadGoesInAboveIt) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 120, 70);
    ChatRoomCubit& room = openRoom(conversation);
    open(room);
    ASSERT_EQ(content->model()->rowAt(0).message().uuid, QStringLiteral("m50"));
    ASSERT_TRUE(test::waitUntil([&] {
        return content->model()->rowCount() >= 100 && settled(room) && !room.state().scrollToMessage;
    }));
    ASSERT_TRUE(test::waitUntil([&] { return !content->model()->isUpdating(); }));
    EXPECT_EQ(rectOf(QStringLiteral("m50")).top(), ConversationListView::kScrollTargetEdge);
}

// A scroll to a message follows the row: the older page that the scroll itself asks for goes in
// above while it runs, and the scroll still ends with the row at its place.
TEST_F(ConversationBodyTest, AScrollEndsAtItsRowThoughAnOlderPageWentInAboveMeanwhile) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 230);
    ChatRoomCubit& room = openRoom(conversation);
    open(room);
    ASSERT_EQ(content->model()->rowCount(), 100);
    QSignalSpy inserts(content->model(), &QAbstractItemModel::rowsInserted);
    await(content->scrollToMessage(QStringLiteral("m135"), std::chrono::milliseconds(3000), false));
    ASSERT_GE(inserts.count(), 1) << "the page went in after the scroll";
    EXPECT_EQ(rectOf(QStringLiteral("m135")).top(), ConversationListView::kScrollTargetEdge);
}

// Scrolled to its very top, the list rests with its oldest row below the top of the view: the
// older page goes in above that row, which stays where it was.
TEST_F(ConversationBodyTest, AtTheVeryTopTheOlderPageGoesInAboveTheOldestRowInView) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 230);
    ChatRoomCubit& room = openRoom(conversation);
    open(room);
    ASSERT_EQ(content->model()->rowCount(), 100);
    QScrollBar* bar = list().verticalScrollBar();
    bar->setValue(bar->minimum());
    const int top = rectOf(QStringLiteral("m130")).top();
    ASSERT_GT(top, 0);
    ASSERT_TRUE(test::waitUntil([&] {
        return content->model()->rowCount() >= 200 && settled(room) && !content->model()->isUpdating();
    }));
    EXPECT_EQ(rectOf(QStringLiteral("m130")).top(), top);
}

// Opened at its oldest unread message, the list shows that row's day header clear of the unread
// pill floating over its top, however few the rows: a short list rests with its newest row at the
// bottom of the view, and the room settles with the list where it rests.
class UnreadOpeningTest : public ConversationBodyTest, public ::testing::WithParamInterface<int> {};

TEST_P(UnreadOpeningTest, TheOldestUnreadsDayHeaderShowsBelowTheUnreadPill) {
    const int count = GetParam();
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, count, count);
    ChatRoomCubit& room = openRoom(conversation);
    // Unfocused: the rows stay unread and the pill stays up while the list is looked at.
    focus.setActive(false);
    open(room);
    // Hosted over the body as the conversation screen hosts it.
    auto* pill = new ConversationUnreadBanner(content);
    pill->setCount(count);
    ASSERT_TRUE(test::waitUntil(
        [&] { return pill->opacity() == 1.0 && pill->y() == ConversationUnreadBanner::kTopMargin; }));
    // The opening scroll to the oldest unread has ended once a scroll to it would not move the list.
    ASSERT_TRUE(test::waitUntil([&] {
        return settled(room) && !content->model()->isUpdating() &&
               list().verticalScrollBar()->value() == list().scrollValueFor(0);
    }));
    QTest::qWait(int(ConversationContent::kOpenScrollDelay.count()) + 200);
    ASSERT_TRUE(test::waitUntil([&] { return settled(room) && !content->model()->isUpdating(); }));
    const int rested = list().verticalScrollBar()->value();
    const auto layout = list().bubbleDelegate()->layoutAt(0);
    ASSERT_TRUE(layout->dayHeader());
    const QRect header = layout->dayRect().toAlignedRect().translated(rectOf(QStringLiteral("m0")).topLeft());
    const QPoint headerTop = list().viewport()->mapTo(content, header.topLeft());
    EXPECT_GT(headerTop.y(), pill->geometry().bottom()) << "the pill covers the day header";
    if (count <= 5) {
        const QRect newest = rectOf(QStringLiteral("m%1").arg(count - 1));
        EXPECT_LE(newest.bottom(), list().viewport()->height());
        EXPECT_GE(newest.bottom(), list().viewport()->height() - list().spacing() - 1)
            << "a list that fits rests at the bottom";
    }
    // Settled where it rests: no page request is left pending and nothing moves it.
    QTest::qWait(400);
    EXPECT_TRUE(settled(room));
    EXPECT_EQ(list().verticalScrollBar()->value(), rested);
}

// A list that leaves less than the scroll edge free in the view scrolls past its oldest row: its
// scroll bar shows and stays, rather than showing and hiding without end as each showing narrows
// the view and each hiding widens it.
TEST_F(ConversationBodyTest, AListThatAlmostFillsTheViewKeepsItsScrollBarStill) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 5);
    ChatRoomCubit& room = openRoom(conversation);
    open(room);
    QScrollBar* bar = list().verticalScrollBar();
    ASSERT_EQ(bar->minimum(), bar->maximum()) << "five rows fit in the view";
    const int content = list().viewport()->height() + bar->value();
    window->resize(window->width(), window->height() + content + 40 - list().viewport()->height());
    ASSERT_TRUE(test::waitUntil([&] { return list().viewport()->height() <= content + 40; }));
    QTest::qWait(300);
    QSignalSpy ranges(bar, &QScrollBar::rangeChanged);
    QTest::qWait(300);
    EXPECT_EQ(ranges.count(), 0) << "the list keeps laying itself out";
    EXPECT_TRUE(bar->isVisible());
    EXPECT_LT(bar->minimum(), bar->maximum());
    EXPECT_TRUE(list().isAtBottom());
}

// Scrolled to its very top, the list keeps its oldest row below the top of the view, clear of the
// unread pill, when it is laid out again: a narrower or wider window, or the selection slot coming.
TEST_F(ConversationBodyTest, AtTheVeryTopALayoutKeepsTheOldestRowWhereItRests) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 30);
    ChatRoomCubit& room = openRoom(conversation);
    open(room);
    QScrollBar* bar = list().verticalScrollBar();
    bar->setValue(bar->minimum());
    ASSERT_EQ(rectOf(QStringLiteral("m0")).top(), ConversationListView::kScrollTargetEdge);
    window->resize(window->width() + 60, window->height());
    ASSERT_TRUE(test::waitUntil([&] { return list().viewport()->width() > 400 + 60; }));
    test::drainEvents();
    EXPECT_EQ(rectOf(QStringLiteral("m0")).top(), ConversationListView::kScrollTargetEdge);
    EXPECT_EQ(bar->value(), bar->minimum());
}

INSTANTIATE_TEST_SUITE_P(Rows, UnreadOpeningTest, ::testing::Values(1, 5, 8, 30),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "Unread";
                         });

TEST_F(ConversationBodyTest, PagedBackTheOlderRowsStayCurrentAndAnArrivalAddsOneRowBelowTheView) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 230);
    ChatRoomCubit& room = openRoom(conversation);
    open(room);
    list().verticalScrollBar()->setValue(0);
    ASSERT_TRUE(test::waitUntil([&] { return content->model()->rowCount() == 200 && settled(room); }));
    list().layoutNow();
    ASSERT_EQ(rectOf(QStringLiteral("m130")).top(), 0);
    // A row of the older page changes in the store: the row follows.
    SafeMessageChanges star;
    star.isStarred = Optional<bool>(true);
    await(ChatRepository::updateChatMessageWith(QStringLiteral("m50"), star));
    ASSERT_TRUE(test::waitUntil([&] {
        const int row = rowOf(QStringLiteral("m50"));
        return row >= 0 && content->model()->rowAt(row).message().isStarred &&
               !content->model()->isUpdating();
    }));
    QSignalSpy resets(content->model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(content->model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removals(content->model(), &QAbstractItemModel::rowsRemoved);
    await(ChatRepository::insertChatMessage(chatMessage(QStringLiteral("fresh"), conversation.uuid,
                                                        kConversationContentBob,
                                                        QDateTime::currentDateTimeUtc())));
    ASSERT_TRUE(test::waitUntil([&] { return rowOf(QStringLiteral("fresh")) == 200 && settled(room); }));
    list().layoutNow();
    EXPECT_EQ(room.state().messages.size(), 201u) << "the older pages stay loaded";
    EXPECT_EQ(room.state().pagesLoaded, 2);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(removals.count(), 0);
    ASSERT_EQ(inserts.count(), 1);
    EXPECT_EQ(inserts[0][1].toInt(), 200);
    EXPECT_EQ(inserts[0][2].toInt(), 200);
    EXPECT_EQ(rectOf(QStringLiteral("m130")).top(), 0) << "a paged-back view does not move";
    EXPECT_TRUE(content->model()->rowAt(rowOf(QStringLiteral("m50"))).message().isStarred);
    // The next page continues below the oldest row.
    room.loadNextPage();
    ASSERT_TRUE(test::waitUntil([&] { return content->model()->rowCount() == 231 && settled(room); }));
    EXPECT_EQ(content->model()->rowAt(0).message().uuid, QStringLiteral("m0"));
}

TEST_F(ConversationBodyTest, ALinkOpensThroughTheRuleAndPressesReachTheirActions) {
    const ConversationEntity conversation = bobConversation();
    ChatMessageEntity link =
        chatMessage(QStringLiteral("link"), conversation.uuid, kConversationContentBob, recent(1));
    link.text = QStringLiteral("https://example.org/path");
    ChatMessageEntity urgent =
        chatMessage(QStringLiteral("urgent"), conversation.uuid, kConversationContentBob, recent(2));
    urgent.priority = ChatMessagePriority::urgent;
    urgent.isAckRequired = true;
    urgent.ackStatus = ChatMessageAckStatus::awaitingAck;
    ChatMessageEntity acked = urgent;
    acked.uuid = QStringLiteral("acked");
    acked.createdAt = acked.deviceReceivedAt = *(acked.serverReceivedAt = recent(3));
    acked.ackStatus = ChatMessageAckStatus::acked;
    for (ChatMessageEntity* m : {&link, &urgent, &acked}) {
        m->readAt = m->createdAt;
        m->status = ChatMessageStatus::read;
    }
    await(ChatRepository::upsertChatMessagesList({link, urgent, acked}));
    std::vector<QUrl> opened;
    std::vector<QString> acknowledged;
    ConversationContentOptions options;
    options.actions.openLink = [&](const QUrl& url) { opened.push_back(url); };
    options.actions.acknowledge = [&](const ChatMessageEntity& m) { acknowledged.push_back(m.uuid); };
    ChatRoomCubit& room = openRoom(conversation);
    open(room, options);

    click(list().viewport(), pointIn(QStringLiteral("link"), &MessageBubbleLayout::textRect, {0.3, 0.5}));
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl(QStringLiteral("https://example.org/path"))});
    click(list().viewport(), pointIn(QStringLiteral("urgent"), &MessageBubbleLayout::ackBarRect));
    click(list().viewport(), pointIn(QStringLiteral("acked"), &MessageBubbleLayout::ackBarRect));
    EXPECT_EQ(acknowledged, std::vector<QString>{QStringLiteral("urgent")}) << "an acknowledged bar is inert";
}

TEST_F(ConversationBodyTest, TextIsSelectedInAnEditorOverTheRowAndTheSecondaryPressCarriesIt) {
    const ConversationEntity conversation = storeReadWords(QStringLiteral("alpha beta gamma"));
    std::vector<MessageOptionsRequest> requests;
    ConversationContentOptions options;
    options.actions.showOptions = [&](const MessageOptionsRequest& r) { requests.push_back(r); };
    ChatRoomCubit& room = openRoom(conversation);
    open(room, options);

    QWindow* handle = window->windowHandle();
    const QPoint start =
        pointIn(QStringLiteral("words"), &MessageBubbleLayout::textRect, {0.0, 0.5}) + QPoint(1, 0);
    const QPoint end =
        pointIn(QStringLiteral("words"), &MessageBubbleLayout::textRect, {1.0, 0.5}) - QPoint(1, 0);
    QTest::mousePress(handle, Qt::LeftButton, {}, inWindow(list().viewport(), start));
    QTest::mouseMove(handle, inWindow(list().viewport(), (start + end) / 2));
    QTest::mouseMove(handle, inWindow(list().viewport(), end));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, inWindow(list().viewport(), end));
    QTextEdit* editor = list().selectionEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->textCursor().selectedText(), QStringLiteral("alpha beta gamma"));

    click(editor->viewport(), editor->viewport()->rect().center(), Qt::RightButton);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].message.uuid, QStringLiteral("words"));
    EXPECT_FALSE(requests[0].isSent);
    EXPECT_EQ(requests[0].selectedText, std::optional<QString>(QStringLiteral("alpha beta gamma")));
    // Elsewhere on the row the press carries no text.
    click(list().viewport(), pointIn(QStringLiteral("words"), &MessageBubbleLayout::statusRect),
          Qt::RightButton);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[1].selectedText);
}

// A press held on the text asks for the options once it is let go; a drag after the pause
// selects text instead, and a press held on the bubble asks while still held.
TEST_F(ConversationBodyTest, AHeldPressOnTheTextAsksForTheOptionsWhenLetGo) {
    const ConversationEntity conversation = storeReadWords(QStringLiteral("alpha beta gamma"));
    std::vector<MessageOptionsRequest> requests;
    ConversationContentOptions options;
    options.actions.showOptions = [&](const MessageOptionsRequest& r) { requests.push_back(r); };
    ChatRoomCubit& room = openRoom(conversation);
    open(room, options);

    QWindow* handle = window->windowHandle();
    const QPoint start =
        pointIn(QStringLiteral("words"), &MessageBubbleLayout::textRect, {0.0, 0.5}) + QPoint(1, 0);
    const QPoint middle = pointIn(QStringLiteral("words"), &MessageBubbleLayout::textRect, {0.5, 0.5});
    const QPoint end =
        pointIn(QStringLiteral("words"), &MessageBubbleLayout::textRect, {1.0, 0.5}) - QPoint(1, 0);
    const auto hold = [&](const QPoint& at) {
        QTest::mousePress(handle, Qt::LeftButton, {}, inWindow(list().viewport(), at));
        QTest::qWait(ConversationListView::kLongPressMs + 100);
    };

    ASSERT_TRUE(test::waitPressable(list().viewport()));
    hold(middle);
    EXPECT_TRUE(requests.empty()) << "the text asks only once the press is let go";
    QTest::mouseRelease(handle, Qt::LeftButton, {}, inWindow(list().viewport(), middle));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].message.uuid, QStringLiteral("words"));
    EXPECT_FALSE(requests[0].selectedText) << "a long press carries no selection";

    hold(start);
    QTest::mouseMove(handle, inWindow(list().viewport(), middle));
    QTest::mouseMove(handle, inWindow(list().viewport(), end));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, inWindow(list().viewport(), end));
    EXPECT_EQ(requests.size(), 1u) << "a drag after the pause selects";
    ASSERT_NE(list().selectionEditor(), nullptr);
    EXPECT_EQ(list().selectionEditor()->textCursor().selectedText(), QStringLiteral("alpha beta gamma"));

    // The bubble's padding under its text.
    const QPoint bubble = pointIn(QStringLiteral("words"), &MessageBubbleLayout::bubbleRect, {0.5, 0.95});
    hold(bubble);
    EXPECT_EQ(requests.size(), 2u) << "the bubble asks while the press is held";
    QTest::mouseRelease(handle, Qt::LeftButton, {}, inWindow(list().viewport(), bubble));
    EXPECT_EQ(requests.size(), 2u);
}

// Once a press on the text has put the selection editor over it, its link still opens and a
// press held on it still asks for the options when let go.
TEST_F(ConversationBodyTest, OverTheSelectionEditorALinkOpensAndAHeldPressAsksForTheOptions) {
    const ConversationEntity conversation =
        storeReadWords(QStringLiteral("please see https://example.org/path"));
    std::vector<QUrl> opened;
    std::vector<MessageOptionsRequest> requests;
    ConversationContentOptions options;
    options.actions.openLink = [&](const QUrl& url) { opened.push_back(url); };
    options.actions.showOptions = [&](const MessageOptionsRequest& r) { requests.push_back(r); };
    ChatRoomCubit& room = openRoom(conversation);
    open(room, options);

    QWindow* handle = window->windowHandle();
    const QPoint word = pointIn(QStringLiteral("words"), &MessageBubbleLayout::textRect, {0.05, 0.5});
    const QPoint link = pointIn(QStringLiteral("words"), &MessageBubbleLayout::textRect, {0.8, 0.5});
    ASSERT_TRUE(test::waitPressable(list().viewport()));
    click(list().viewport(), word);
    ASSERT_NE(list().selectionEditor(), nullptr) << "the press on the text opened the editor";
    ASSERT_TRUE(test::waitPressable(list().selectionEditor()->viewport()));
    QTest::mouseMove(handle, inWindow(list().viewport(), link));
    EXPECT_EQ(list().selectionEditor()->viewport()->cursor().shape(), Qt::PointingHandCursor);
    click(list().viewport(), link);
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl(QStringLiteral("https://example.org/path"))});
    QTest::mouseMove(handle, inWindow(list().viewport(), word));
    EXPECT_EQ(list().selectionEditor()->viewport()->cursor().shape(), Qt::IBeamCursor);
    EXPECT_TRUE(requests.empty());

    QTest::mousePress(handle, Qt::LeftButton, {}, inWindow(list().viewport(), word));
    QTest::qWait(ConversationListView::kLongPressMs + 100);
    EXPECT_TRUE(requests.empty());
    QTest::mouseRelease(handle, Qt::LeftButton, {}, inWindow(list().viewport(), word));
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].selectedText);
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ConversationBodyTest, AnEmptyConversationOffersToSayHi) {
    int sayHi = 0;
    ConversationContentOptions options;
    options.actions.sayHi = [&] { ++sayHi; };
    ChatRoomCubit& room = openRoom(bobConversation());
    open(room, options);
    ASSERT_TRUE(test::waitUntil([&] { return content->body() == ConversationContent::Body::sayHi; }));
    auto* placeholder = content->findChild<QWidget*>(QStringLiteral("conversationSayHiPlaceholder"));
    ASSERT_NE(placeholder, nullptr);
    auto* picture = placeholder->findChild<QWidget*>(QStringLiteral("conversationEmptyPicture"));
    ASSERT_NE(picture, nullptr);
    EXPECT_TRUE(picture->isVisible());
    EXPECT_EQ(picture->size(), QSize(143, 121)) << "the empty-chat picture's size";
    auto* button = placeholder->findChild<QAbstractButton*>();
    ASSERT_NE(button, nullptr);
    click(button, button->rect().center());
    EXPECT_EQ(sayHi, 1);
}

// A conversation not stored yet and without a counterpart loads nothing: its body is the
// empty list at once, not a progress ring that nothing ends, and it offers no greeting.
TEST_F(ConversationBodyTest, AnUnsavedConversationWithoutACounterpartShowsItsEmptyList) {
    ConversationEntity unsaved = ConversationEntity::initial();
    unsaved.uuid = QStringLiteral("c-unsaved");
    ChatRoomCubit& room = openRoom(unsaved, true);
    open(room);
    ASSERT_EQ(room.state().conversationStatus(), ChatRoomStatus::initial);
    EXPECT_TRUE(test::waitUntil([&] { return content->body() == ConversationContent::Body::list; }));
    EXPECT_TRUE(list().isVisible());
    EXPECT_EQ(content->findChild<QWidget*>(QStringLiteral("conversationSayHiPlaceholder")), nullptr);
}

// The quote a row shows is read after the row is laid out, and makes the row taller: a list
// opened at its newest row keeps that row whole in view once its quote is in.
TEST_F(ConversationBodyTest, TheNewestRowStaysWholeInViewWhenItsQuoteArrives) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 30);
    ChatMessageEntity quoting =
        chatMessage(QStringLiteral("quoting"), conversation.uuid, 1002, recent(30).addSecs(1));
    quoting.readAt = quoting.createdAt;
    quoting.status = ChatMessageStatus::read;
    quoting.payloadType = ChatMessagePayloadType::quotedMessage;
    quoting.payload = QStringLiteral(R"({"uuid":"m0"})");
    await(ChatRepository::upsertChatMessagesList({quoting}));
    ChatRoomCubit& room = openRoom(conversation);
    open(room);
    ASSERT_TRUE(
        test::waitUntil([&] { return content->model()->quote(QStringLiteral("quoting")).has_value(); }));
    test::drainEvents();
    list().layoutNow();
    const QRect newest = rectOf(QStringLiteral("quoting"));
    EXPECT_LE(newest.bottom(), list().viewport()->rect().bottom())
        << "the newest row ends at " << newest.bottom() << ", the view at " << list().viewport()->height();
    EXPECT_TRUE(list().isAtBottom());
}

// The day pill of today's messages says "Today" until the date changes: past midnight on the
// application's clock the same row, laid out before, shows the full date in a wider pill.
TEST_F(ConversationBodyTest, TheTodayPillTurnsIntoTheDateAfterMidnight) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 3);
    ChatRoomCubit& room = openRoom(conversation);
    open(room);
    // The newest day's first row carries its pill.
    QString uuid;
    for (int row = content->model()->rowCount() - 1; row >= 0; --row) {
        if (content->model()->rowAt(row).dayHeader) {
            uuid = content->model()->rowAt(row).message().uuid;
            break;
        }
    }
    ASSERT_FALSE(uuid.isEmpty());
    const QDate day = *content->model()->rowAt(rowOf(uuid)).dayHeader;
    list().scrollTo(content->model()->index(rowOf(uuid)));
    test::drainEvents();
    // The pill's dark span across its middle line, as the viewport shows it.
    const auto pillSpan = [&] {
        const auto layout = list().bubbleDelegate()->layoutAt(rowOf(uuid));
        const QRect row = rectOf(uuid);
        const QImage shown = list().viewport()->grab().toImage();
        const int y = int((row.top() + layout->dayRect().center().y()) * shown.devicePixelRatio());
        int first = -1;
        int last = -1;
        for (int x = 0; x < shown.width(); ++x) {
            if (shown.pixelColor(x, y).lightness() < 0xB0) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
        return first < 0 ? 0.0 : (last - first + 1) / shown.devicePixelRatio();
    };
    const auto layout = [&] { return list().bubbleDelegate()->layoutAt(rowOf(uuid)); };
    FakeClock clock(QDateTime(day, QTime(23, 59)));
    EXPECT_EQ(layout()->dayHeader(), Translations::instance()->tr(QStringLiteral("cta.today")));
    const double today = pillSpan();
    EXPECT_NEAR(today, layout()->dayRect().width(), 3);
    const double centre = layout()->dayRect().center().x();

    clock.setWallClock(QDateTime(day.addDays(1), QTime(0, 1)));
    EXPECT_EQ(layout()->dayHeader(), DateTimeUtil::formatDateFull(QDateTime(day, QTime(12, 0))));
    const double after = pillSpan();
    EXPECT_GT(after, today + 20) << "the drawn pill holds the date";
    EXPECT_NEAR(after, layout()->dayRect().width(), 3);
    EXPECT_NEAR(layout()->dayRect().center().x(), centre, 1) << "still centred";
}

// The say-hi subtitle stays on one line: too narrow for the names, it ends in an ellipsis
// inside its width; wide again, it shows them whole.
TEST_F(ConversationBodyTest, TheSayHiSubtitleIsOneLineCutWithAnEllipsis) {
    ChatRoomCubit& room = openRoom(bobConversation());
    open(room);
    ASSERT_TRUE(test::waitUntil([&] { return content->body() == ConversationContent::Body::sayHi; }));
    auto* placeholder = content->findChild<EmptyPlaceholder*>(QStringLiteral("conversationSayHiPlaceholder"));
    ASSERT_NE(placeholder, nullptr);
    QLabel* subtitle = placeholder->messageLabel();
    ASSERT_NE(subtitle, nullptr);
    const QString ellipsis(QChar(0x2026));
    test::drainEvents();
    EXPECT_TRUE(subtitle->text().contains(QStringLiteral("Bob"))) << subtitle->text().toStdString();
    EXPECT_FALSE(subtitle->text().contains(ellipsis));
    window->resize(160, 640);
    test::drainEvents();
    EXPECT_LE(window->width(), 160) << "the names do not hold the window wide";
    EXPECT_TRUE(subtitle->text().endsWith(ellipsis)) << subtitle->text().toStdString();
    EXPECT_LE(subtitle->fontMetrics().horizontalAdvance(subtitle->text()), subtitle->contentsRect().width());
    EXPECT_LT(subtitle->height(), 2 * subtitle->fontMetrics().lineSpacing()) << "one line";
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        window->grab().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                                .filePath(brightness == Brightness::dark
                                              ? QStringLiteral("say_hi_narrow_dark.png")
                                              : QStringLiteral("say_hi_narrow_light.png")));
    }
    AppTheme::instance().setBrightness(Brightness::light);
    window->resize(480, 640);
    test::drainEvents();
    EXPECT_FALSE(subtitle->text().contains(ellipsis)) << subtitle->text().toStdString();
    EXPECT_TRUE(subtitle->text().contains(QStringLiteral("Bob")));
}

// An empty conversation with an on-call group greets the rota by its name, with the on-call
// wording, though the screen names no on-call group: the counterpart comes with the load.
TEST_F(ConversationBodyTest, AnEmptyOnCallConversationGreetsTheRotaByName) {
    OnCallGroupEntity rota;
    rota.orvoId = 5001;
    rota.contactType = OrvoContactType::onCallGroup;
    rota.name = QStringLiteral("Cardiology on call");
    rota.canGroupMessage = true;
    rota.members = {1001, 1002};
    await(ContactsRepository::upsertOnCallGroup(rota));
    ConversationEntity c = ConversationEntity::initial();
    c.uuid = QStringLiteral("c-rota");
    c.contactOrvoId = rota.orvoId;
    c.contactType = OrvoContactType::onCallGroup;
    c = await(ChatRepository::insertConversation(c));
    ChatRoomCubit& room = openRoom(c);
    open(room);
    ASSERT_TRUE(test::waitUntil([&] { return content->body() == ConversationContent::Body::onCallSayHi; }));
    auto* placeholder = content->findChild<EmptyPlaceholder*>(QStringLiteral("conversationSayHiPlaceholder"));
    ASSERT_NE(placeholder, nullptr);
    ASSERT_NE(placeholder->messageLabel(), nullptr);
    EXPECT_TRUE(placeholder->messageLabel()->text().contains(QStringLiteral("Cardiology on call")))
        << placeholder->messageLabel()->text().toStdString();
}

TEST_F(ConversationBodyTest, ADropOfThreeFilesAttachesTheFirstAsGiven) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 3);
    std::vector<QString> dropped;
    ConversationContentOptions options;
    options.actions.fileDropped = [&](const QString& path) { dropped.push_back(path); };
    ChatRoomCubit& room = openRoom(conversation);
    open(room, options);
    // Drag and drop is the platform's: its events are delivered as the platform would.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a\\b.pdf")),
                  QUrl::fromLocalFile(QStringLiteral("/tmp/c.png")),
                  QUrl::fromLocalFile(QStringLiteral("/tmp/d.txt"))});
    const QPoint at = list().viewport()->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(list().viewport(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
    QCoreApplication::sendEvent(list().viewport(), &drop);
    EXPECT_EQ(dropped, std::vector<QString>{QStringLiteral("/tmp/a\\b.pdf")});
}

// A picture source holding what a test gives it, as the loader holds what it downloaded.
class ConversationContentHeldPictures : public AvatarPictureSource {
public:
    QImage picture(const QString& address) override {
        asked.push_back(address);
        return held.value(address);
    }
    QHash<QString, QImage> held;
    std::vector<QString> asked;
};

// A received row shows its sender's initials until the sender's thumbnail arrives, then the
// picture in the avatar's circle.
TEST_F(ConversationBodyTest, AReceivedRowDrawsTheSendersPictureOnceItArrives) {
    ConversationContentHeldPictures pictures;
    AvatarPictureSource::install(&pictures);
    IndividualEntity bob = test::person(kConversationContentBob, QStringLiteral("Bob"));
    bob.avatar = Avatar{QStringLiteral("https://pictures.test/bob.png"),
                        QStringLiteral("https://pictures.test/bob-thumb.png")};
    await(ContactsRepository::upsertIndividual(bob));
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 1);
    ChatRoomCubit& room = openRoom(conversation);
    open(room);
    const auto avatarIsRed = [&] {
        list().layoutNow();
        const QImage shown = list().viewport()->grab().toImage();
        const QPoint centre = pointIn(QStringLiteral("m0"), &MessageBubbleLayout::avatarRect);
        return shown.pixelColor(centre * shown.devicePixelRatio()) == QColor(Qt::red);
    };
    EXPECT_FALSE(avatarIsRed());
    ASSERT_FALSE(pictures.asked.empty());
    EXPECT_EQ(pictures.asked.back(), QStringLiteral("https://pictures.test/bob-thumb.png"));
    QImage red(40, 40, QImage::Format_ARGB32);
    red.fill(Qt::red);
    pictures.held.insert(QStringLiteral("https://pictures.test/bob-thumb.png"), red);
    Q_EMIT pictures.pictureReady(QStringLiteral("https://pictures.test/bob-thumb.png"));
    EXPECT_TRUE(test::waitUntil(avatarIsRed));

    // A picture wider than high covers the circle with its centred square, undistorted: a picture
    // of red, green and blue thirds shows green across the circle.
    QImage thirds(120, 40, QImage::Format_ARGB32);
    thirds.fill(Qt::green);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            thirds.setPixelColor(x, y, Qt::red);
            thirds.setPixelColor(x + 80, y, Qt::blue);
        }
    }
    pictures.held.insert(QStringLiteral("https://pictures.test/bob-thumb.png"), thirds);
    Q_EMIT pictures.pictureReady(QStringLiteral("https://pictures.test/bob-thumb.png"));
    const auto avatarIsGreenAcross = [&] {
        list().layoutNow();
        const QImage shown = list().viewport()->grab().toImage();
        const QPoint centre = pointIn(QStringLiteral("m0"), &MessageBubbleLayout::avatarRect);
        const double dpr = shown.devicePixelRatio();
        return shown.pixelColor(centre * dpr) == QColor(Qt::green) &&
               shown.pixelColor((centre - QPoint(10, 0)) * dpr) == QColor(Qt::green) &&
               shown.pixelColor((centre + QPoint(10, 0)) * dpr) == QColor(Qt::green);
    };
    EXPECT_TRUE(test::waitUntil(avatarIsGreenAcross));
    AvatarPictureSource::install(nullptr);
}

TEST(WindowFocusService, FollowsTheApplicationsActiveWindow) {
    QWidget window;
    window.show();
    window.activateWindow();
    WindowFocusService focus;
    ASSERT_TRUE(test::waitUntil([&] { return focus.isActive(); }));
}

} // namespace
} // namespace orvo
