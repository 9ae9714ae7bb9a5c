// Every status, the group counters, the priority pills, an unread incoming bubble,
// recalled, emoji and event rows, drawn in a real window in both themes and saved as
// PNG for people to look at.
#include "features/conversation/widgets/conversation_content_fixture.h"
#include "support/test_support.h"
#include "ui/widgets/interaction.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;
using test::chatMessage;
using test::recent;

// Fills a conversation with messages in chosen states, opens it in a window and saves the drawn
// list as a PNG, once for each theme. The tests build entities with own() and bob(), store them
// together, open the room and then call save(), which needs that order because it measures the
// rows of the open list. Two tests go beyond the picture: one counts the pixels of the unread
// bubble's fill, the other compares the texts and rectangles of the response line.
constexpr std::int64_t kBubbleScreenshotAlice = 1001;
constexpr std::int64_t kBubbleScreenshotBob = 1002;

// The parameter is the theme. WithParamInterface is mixed in, not TestWithParam, because the
// conversation fixture already brings the GoogleTest base class.
class BubbleScreenshotTest : public test::ConversationContentTest,
                             public ::testing::WithParamInterface<Brightness> {
protected:
    bool needsEngine() const override { return false; }

    // The brightness lives in the shared AppTheme instance and would outlast a dark run, so it
    // goes back to light before the base fixture is taken down.
    void TearDown() override {
        AppTheme::instance().setBrightness(Brightness::light);
        test::ConversationContentTest::TearDown();
    }

    // Builds a message sent by alice in the conversation c-bob. The step feeds recent(), which
    // supplies the message's time, so callers give successive messages successive steps.
    ChatMessageEntity own(const QString& uuid, int step, ChatMessageStatus status, const QString& text) {
        ChatMessageEntity m =
            chatMessage(uuid, QStringLiteral("c-bob"), kBubbleScreenshotAlice, recent(step), status);
        m.text = text;
        return m;
    }
    // Builds a message from the other side. By default it counts as read: readAt takes the
    // creation time and the status becomes read. Passing false leaves both as chatMessage() made
    // them, which the unread bubble relies on.
    ChatMessageEntity bob(const QString& uuid, int step, const QString& text, bool read = true) {
        ChatMessageEntity m = chatMessage(uuid, QStringLiteral("c-bob"), kBubbleScreenshotBob, recent(step));
        m.text = text;
        if (read) {
            m.readAt = m.createdAt;
            m.status = ChatMessageStatus::read;
        }
        return m;
    }

    // Saves the whole list, grown to show every row.
    void save(const QString& name) {
        // The row heights summed below come from the layout, so it has to be up to date first.
        list().layoutNow();
        int total = 0;
        for (int row = 0; row < content->model()->rowCount(); ++row) {
            total += list().visualRect(content->model()->index(row)).height();
        }
        // Rows of 40, 60 and 50 pixels, for example, make a window 158 high: their sum of 150 plus
        // 8. The width stays at the 560 the tests open with.
        window->resize(560, total + 8);
        // The resize can set the model updating again. A failed ASSERT here leaves only save();
        // the calling test runs on.
        ASSERT_TRUE(test::waitUntil([&] { return !content->model()->isUpdating(); }));
        // Laid out once more for the new height, then scrolled to the end and the pending events
        // handled, so that the grab shows the final positions.
        list().layoutNow();
        list().scrollToBottomNow();
        test::drainEvents();
        const QImage image = window->grab().toImage();
        EXPECT_FALSE(image.isNull());
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        // The suffix keeps the two runs apart: conversation_statuses becomes
        // conversation_statuses_dark.png and conversation_statuses_light.png in the same folder.
        const QString suffix =
            GetParam() == Brightness::dark ? QStringLiteral("_dark") : QStringLiteral("_light");
        EXPECT_TRUE(image.save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(name + suffix + ".png")));
    }
};

TEST_P(BubbleScreenshotTest, StatusesAndCounters) {
    AppTheme::instance().setBrightness(GetParam());
    const ConversationEntity conversation = bobConversation();
    std::vector<ChatMessageEntity> messages;
    int step = 0;
    // The order matters: the code below reaches into the messages by index, 0 being the permanent
    // error and 4 the sent one. A new entry placed before those would move the server texts to
    // other statuses.
    const std::pair<ChatMessageStatus, const char*> statuses[] = {
        {ChatMessageStatus::permanentError, "permanent error"},
        {ChatMessageStatus::temporaryError, "temporary error"},
        {ChatMessageStatus::pending, "pending"},
        {ChatMessageStatus::sending, "sending"},
        {ChatMessageStatus::sent, "sent"},
        {ChatMessageStatus::delivered, "delivered"},
        {ChatMessageStatus::read, "read"},
        {ChatMessageStatus::synced, "synced"},
        {ChatMessageStatus::recalled, "recalled, struck through"},
        {ChatMessageStatus::failedToSendAttachment, "attachment failed"},
        {ChatMessageStatus::failedToDecrypt, "failed to decrypt"},
        {ChatMessageStatus::notAContact, "not a contact"},
    };
    // The step serves as both uuid and time, so the twelve entries become s0 to s11 and the group
    // messages that follow start at step 12.
    for (const auto& [status, text] : statuses) {
        messages.push_back(own(QStringLiteral("s%1").arg(step), step, status, QString::fromUtf8(text)));
        ++step;
    }
    messages[0].statusTextFromServer = QStringLiteral("Recipient unknown");
    // A long text from the server keeps clear of the time.
    messages[4].statusTextFromServer =
        QStringLiteral("Recipient is away until Monday; messages go to the on-call team of ward four");
    ChatMessageEntity group =
        own(QStringLiteral("g0"), step++, ChatMessageStatus::sent, QStringLiteral("to five, none yet"));
    // Only the total is set; the delivered and read counts keep their defaults.
    group.totalRecipientCount = 5;
    messages.push_back(group);
    ChatMessageEntity groupDelivered = own(QStringLiteral("g1"), step++, ChatMessageStatus::delivered,
                                           QStringLiteral("to five, three delivered"));
    groupDelivered.totalRecipientCount = 5;
    // The counters differ from one another and from the total, 3 delivered and 1 read of 5, so a
    // mix-up between them would show in the picture.
    groupDelivered.deliveredRecipientCount = 3;
    groupDelivered.readRecipientCount = 1;
    groupDelivered.isStarred = true;
    messages.push_back(groupDelivered);
    ChatMessageEntity groupRead =
        own(QStringLiteral("g2"), step++, ChatMessageStatus::read, QStringLiteral("read by all"));
    // Read by status alone: no delivered or read count is set beside the total.
    groupRead.totalRecipientCount = 5;
    messages.push_back(groupRead);
    // All rows are stored before the room opens, so its first load can find them.
    await(ChatRepository::upsertChatMessagesList(messages));
    focus.setActive(false);
    ChatRoomCubit& room = openRoom(conversation);
    open(room, {}, QSize(560, 800));
    save(QStringLiteral("conversation_statuses"));
}

TEST_P(BubbleScreenshotTest, PrioritiesUnreadRecalledEmojiAndEvents) {
    AppTheme::instance().setBrightness(GetParam());
    const ConversationEntity conversation = bobConversation();
    std::vector<ChatMessageEntity> messages;
    int step = 0;
    // An event's text is a JSON payload, not words to display. The model turns it into a sentence
    // later, which is why the test waits for eventText() before it saves.
    ChatMessageEntity event = bob(QStringLiteral("e"), step++,
                                  QStringLiteral(R"({"originatorOrvoId": "1002", "added": ["1001"]})"));
    event.type = ChatMessageType::event;
    messages.push_back(event);
    for (const auto& [priority, text] :
         {std::pair{ChatMessagePriority::forYouInformation, "for your information"},
          std::pair{ChatMessagePriority::asSoonAsPossible, "as soon as possible"},
          std::pair{ChatMessagePriority::unknown, "an unknown priority"}}) {
        // The step is used twice in this call, so it is raised at the end of the loop and not with
        // step++ inside the arguments. The event took step 0, which makes these p1, p2 and p3.
        ChatMessageEntity m = bob(QStringLiteral("p%1").arg(step), step, QString::fromUtf8(text));
        m.priority = priority;
        messages.push_back(m);
        ++step;
    }
    ChatMessageEntity urgent =
        bob(QStringLiteral("urgent"), step++, QStringLiteral("Urgent: please confirm"));
    urgent.priority = ChatMessagePriority::urgent;
    urgent.isAckRequired = true;
    // The received side of an acknowledgement, still waiting for the reader's answer; the next
    // message is the sender's side, with 2 of 5 acknowledged.
    urgent.ackStatus = ChatMessageAckStatus::awaitingAck;
    messages.push_back(urgent);
    ChatMessageEntity ownAsk = own(QStringLiteral("ask"), step++, ChatMessageStatus::delivered,
                                   QStringLiteral("Acknowledge when seen, call 555-0100"));
    ownAsk.priority = ChatMessagePriority::asSoonAsPossible;
    ownAsk.isAckRequired = true;
    ownAsk.totalRecipientCount = 5;
    ownAsk.deliveredRecipientCount = 5;
    ownAsk.ackedRecipientCount = 2;
    messages.push_back(ownAsk);
    ChatMessageEntity recalledIn = bob(QStringLiteral("rin"), step++, QStringLiteral("gone"));
    // Replaces the read status that bob() set. The urgent priority stays on the message, so the
    // picture shows how a recalled row treats it.
    recalledIn.status = ChatMessageStatus::recalled;
    recalledIn.priority = ChatMessagePriority::urgent;
    messages.push_back(recalledIn);
    messages.push_back(
        own(QStringLiteral("rout"), step++, ChatMessageStatus::recalled, QStringLiteral("taken back")));
    // One emoji alone here, and two together in the next message, from the other side.
    messages.push_back(bob(QStringLiteral("emoji1"), step++, QStringLiteral("\U0001F600")));
    messages.push_back(own(QStringLiteral("emoji2"), step++, ChatMessageStatus::read,
                           QStringLiteral("\U0001F44D\U0001F389")));
    messages.push_back(bob(QStringLiteral("link"), step++,
                           QStringLiteral("Notes at https://example.org/ward-4 or mail ann@example.org")));
    ChatMessageEntity undecipherable =
        bob(QStringLiteral("bad"), step++, QStringLiteral("This message could not be read"));
    undecipherable.payloadType = ChatMessagePayloadType::unprocessedMessage;
    // Set after bob(), whose default would leave the message marked as read.
    undecipherable.status = ChatMessageStatus::failedToDecrypt;
    messages.push_back(undecipherable);
    // The false argument keeps this message unread. The pixel count at the end of the test looks
    // it up by its uuid.
    messages.push_back(bob(QStringLiteral("unread"), step++, QStringLiteral("Not read yet: grey"), false));
    await(ChatRepository::upsertChatMessagesList(messages));
    focus.setActive(false);
    ChatRoomCubit& room = openRoom(conversation);
    open(room, {}, QSize(560, 800));
    // The event's sentence arrives some time after the rows do, and saving earlier could picture
    // the row without it.
    ASSERT_TRUE(
        test::waitUntil([&] { return content->model()->eventText(QStringLiteral("e")).has_value(); }));
    save(QStringLiteral("conversation_bubbles"));
    // The bubble of the message not read yet is the same grey in both themes.
    const int row = content->model()->rowOf(QStringLiteral("unread"));
    // A message that is not found must stop the test here, before its row number is used to find a
    // rectangle.
    ASSERT_GE(row, 0);
    // Read after save(), which has resized the window and scrolled; a rectangle taken earlier
    // could point at another place in the viewport.
    const QRect rect = list().visualRect(content->model()->index(row));
    const QImage image = list().viewport()->grab(rect).toImage();
    int grey = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // QColor drops the alpha of the pixel value it is built from, so only the colour is
            // compared. The match is exact: text and blended edge pixels do not count.
            grey += QColor(image.pixel(x, y)) == QColor(0xFFBABABA) ? 1 : 0;
        }
    }
    // The limit asks for a filled area rather than an exact size, since the bubble's extent
    // depends on its text and font; a few stray grey pixels do not reach it.
    EXPECT_GT(grey, 1500) << "the unread bubble's fill, of " << rect.width() << "x" << rect.height();
}

// Three messages carry a response id: one to a known contact, one to an unknown id and one
// received. The delegate's layout of each row is compared, so the checks do not depend on pixels.
TEST_P(BubbleScreenshotTest, AnOwnMessageAddressedToOneMemberCarriesTheResponseLineAboveItsText) {
    AppTheme::instance().setBrightness(GetParam());
    const ConversationEntity conversation = bobConversation();
    ChatMessageEntity addressed =
        own(QStringLiteral("resp"), 0, ChatMessageStatus::delivered, QStringLiteral("Only for you"));
    addressed.responseToOrvoId = kBubbleScreenshotBob;
    // Addressed to someone the room does not know: the line names a contact of the service.
    ChatMessageEntity unknown =
        own(QStringLiteral("resp-unknown"), 1, ChatMessageStatus::delivered, QStringLiteral("To a stranger"));
    unknown.responseToOrvoId = 4242;
    ChatMessageEntity received = bob(QStringLiteral("resp-in"), 2, QStringLiteral("Thanks"));
    // This id is set just like the others, so the missing line checked below comes from the
    // message being received, not from a missing id.
    received.responseToOrvoId = kBubbleScreenshotAlice;
    await(ChatRepository::upsertChatMessagesList({addressed, unknown, received}));
    focus.setActive(false);
    ChatRoomCubit& room = openRoom(conversation);
    open(room, {}, QSize(560, 600));
    // The layouts are looked up by row, so all three messages have to be in the model first.
    ASSERT_TRUE(test::waitUntil([&] { return content->model()->rowCount() == 3; }));
    list().layoutNow();
    // Finds the row anew at each call, so a change in the order of rows between two lookups does
    // no harm.
    const auto layoutOf = [&](const QString& uuid) {
        return list().bubbleDelegate()->layoutAt(content->model()->rowOf(uuid));
    };
    const auto line = layoutOf(QStringLiteral("resp"));
    // The layout is tested before its line is, and an ASSERT ends the test before the checks below
    // use either.
    ASSERT_TRUE(line && line->responseLine().has_value());
    EXPECT_EQ(line->responseLine()->prefix, uiText(QStringLiteral("label.response_to")));
    EXPECT_FALSE(line->responseLine()->name.isEmpty());
    EXPECT_LE(line->responseRect().bottom(), line->textRect().top()) << "the line stands above the text";
    EXPECT_TRUE(line->bubbleRect().contains(line->responseRect()));
    const auto stranger = layoutOf(QStringLiteral("resp-unknown"));
    ASSERT_TRUE(stranger && stranger->responseLine().has_value());
    // The id 4242 belongs to no contact stored here, so the name falls back to the translated
    // placeholder.
    EXPECT_EQ(stranger->responseLine()->name, uiText(QStringLiteral("label.placeholder.orvo_contact")));
    EXPECT_FALSE(layoutOf(QStringLiteral("resp-in"))->responseLine().has_value())
        << "received bubbles show none";
    save(QStringLiteral("conversation_response_line"));
}

// Each test runs once per theme; the name function makes the runs end in Light and Dark instead of
// 0 and 1.
INSTANTIATE_TEST_SUITE_P(Themes, BubbleScreenshotTest, ::testing::Values(Brightness::light, Brightness::dark),
                         [](const ::testing::TestParamInfo<Brightness>& info) {
                             return info.param == Brightness::dark ? "Dark" : "Light";
                         });

} // namespace
} // namespace orvo
