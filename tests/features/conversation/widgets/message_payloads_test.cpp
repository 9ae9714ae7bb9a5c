// Payloads in bubbles: reading quote and location payloads (good, missing fields, wrong
// types, oversized, hostile nesting), which view a payload gets, what a quote shows of the
// quoted message, and the layout of quotes and shared places in a bubble.
#include "features/chat_list/chat_fixtures.h"
#include "features/conversation/widgets/chat_message_payload.h"
#include "features/conversation/widgets/message_bubble.h"
#include "foundation/i18n/translations.h"
#include "ui/theme/app_theme.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::chatMessage;
using test::recent;

// Alice is the viewer: her id goes to presentQuote as the own id, and row() marks a message as own
// when its sender has it. Bob is the other party. The "You" sender and the own-bubble layouts
// depend on the two ids being different.
constexpr std::int64_t kMessagePayloadsAlice = 1001;
constexpr std::int64_t kMessagePayloadsBob = 1002;

// nested(3) gives "[[[]]]". The brackets balance, so a payload built around it stays well-formed
// JSON and cannot be refused for a syntax error. nested(5000) adds 10,000 characters.
QString nested(int depth) {
    return QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']'));
}

// The uuid field is the expected result, where nullopt means the payload names no message. The
// name becomes the suffix of the test's name, so it must be unique within the suite and hold only
// letters, digits and underscores, or gtest aborts when it registers the tests.
struct QuoteCase {
    const char* name;
    QString payload;
    std::optional<QString> uuid;
};

class QuotePayloadTest : public ::testing::TestWithParam<QuoteCase> {};

// Both sides are optionals, so one comparison covers the named uuid and the refused payload alike.
TEST_P(QuotePayloadTest, OnlyAMapWithAStringUuidNamesAQuotedMessage) {
    EXPECT_EQ(quotedMessageUuid(GetParam().payload), GetParam().uuid);
}

// An empty uuid counts as no uuid. "not_json" holds a complete uuid and lacks only the closing
// brace, so a partly read map must not be used. "deep" also starts with a good uuid, which must
// not survive the nesting that follows it. In "oversized" the filler text alone is
// kMaxQuotePayloadChars long, so the map around it takes the payload over the limit however that
// limit is compared.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotePayloadTest,
    ::testing::Values(
        QuoteCase{"good", R"({"uuid":"m-1","text":"hello","senderOrvoId":1002})", QStringLiteral("m-1")},
        QuoteCase{"missing", R"({"text":"hello"})", std::nullopt},
        QuoteCase{"number", R"({"uuid":17})", std::nullopt},
        QuoteCase{"null", R"({"uuid":null})", std::nullopt},
        QuoteCase{"empty", R"({"uuid":""})", std::nullopt},
        QuoteCase{"array", R"(["uuid","m-1"])", std::nullopt},
        QuoteCase{"not_json", R"({"uuid":"m-1")", std::nullopt},
        QuoteCase{"deep", QStringLiteral("{\"uuid\":\"m-1\",\"x\":") + nested(5000) + QStringLiteral("}"),
                  std::nullopt},
        QuoteCase{"oversized",
                  QStringLiteral("{\"uuid\":\"m-1\",\"text\":\"") +
                      QString(kMaxQuotePayloadChars, QLatin1Char('a')) + QStringLiteral("\"}"),
                  std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The coordinates and the description are compared only when readable is true, so refused cases
// leave them at their defaults. A readable case without a description expects nullopt, not an
// empty text.
struct LocationCase {
    const char* name;
    QString payload;
    bool readable;
    double lat = 0;
    double lng = 0;
    std::optional<QString> description = std::nullopt;
};

class LocationPayloadTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(LocationPayloadTest, AnUnreadablePlaceGivesNothing) {
    const LocationCase& c = GetParam();
    const std::optional<LocationMessagePayload> place = sharedLocation(c.payload);
    // This stops the test on a mismatch, so the block below runs exactly for the cases that expect
    // a place.
    ASSERT_EQ(place.has_value(), c.readable);
    if (place) {
        EXPECT_DOUBLE_EQ(place->lat, c.lat);
        EXPECT_DOUBLE_EQ(place->lng, c.lng);
        EXPECT_EQ(place->description, c.description);
    }
}

// Coordinates travel as JSON texts, so "51.5074" is read and the number 51.5 is refused. A wrongly
// typed description spoils the whole place, while an absent one does not. The text "nan" needs its
// own case because comparisons such as lat < -90 or lat > 90 are both false for NaN, so a plain
// range check would let it pass. Latitude ends at 90, which makes 91 too large. "deep" and
// "oversized" carry valid coordinates, so only the nesting or the length can make them unreadable.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocationPayloadTest,
    ::testing::Values(
        LocationCase{"good", R"({"lat":"51.5074","lng":"-0.1278","description":"Ward 4"})", true, 51.5074,
                     -0.1278, QStringLiteral("Ward 4")},
        LocationCase{"no_description", R"({"lat":"1.0","lng":"2.0"})", true, 1.0, 2.0},
        LocationCase{"missing_lng", R"({"lat":"1.0","description":"x"})", false},
        LocationCase{"numbers_not_texts", R"({"lat":51.5,"lng":-0.12})", false},
        LocationCase{"description_number", R"({"lat":"1.0","lng":"2.0","description":7})", false},
        LocationCase{"not_a_number", R"({"lat":"north","lng":"2.0"})", false},
        LocationCase{"nan", R"({"lat":"nan","lng":"2.0"})", false},
        LocationCase{"out_of_range", R"({"lat":"91","lng":"2.0"})", false},
        LocationCase{"array", R"(["1.0","2.0"])", false}, LocationCase{"not_json", R"({"lat":"1.0",)", false},
        LocationCase{"deep",
                     QStringLiteral("{\"lat\":\"1.0\",\"lng\":\"2.0\",\"x\":") + nested(5000) +
                         QStringLiteral("}"),
                     false},
        LocationCase{"oversized",
                     QStringLiteral("{\"lat\":\"1.0\",\"lng\":\"2.0\",\"description\":\"") +
                         QString(kMaxLocationPayloadChars, QLatin1Char('a')) + QStringLiteral("\"}"),
                     false}),
    [](const auto& info) { return std::string(info.param.name); });

// The flags hasPayload and hasFile stand for optional arguments that the test builds itself. The
// detail flag is false for the forward dialog's preview, which the "_forwarded" cases describe.
struct ViewCase {
    const char* name;
    std::optional<ChatMessagePayloadType> type;
    bool hasPayload;
    bool detail;
    bool hasFile;
    PayloadView view;
};

class PayloadViewTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(PayloadViewTest, APlaceShowsEverywhereQuotesAndVoiceOnlyWithDetail) {
    const ViewCase& c = GetParam();
    // An empty map is enough even for the location case, which still expects the location view:
    // the choice rests on a payload being present, not on its being readable. Reading it is a
    // separate step, tested through sharedLocation above.
    const std::optional<QString> payload =
        c.hasPayload ? std::optional<QString>(QStringLiteral("{}")) : std::nullopt;
    // Any id would do, as the cases differ only in whether there is a file.
    const std::optional<std::int64_t> file = c.hasFile ? std::optional<std::int64_t>(3) : std::nullopt;
    EXPECT_EQ(payloadViewFor(c.type, payload, c.detail, file), c.view);
}

// Each view that can appear has a case where one condition is taken away. A voice message needs
// both detail and a file: with both it gives the voice view, and with either one missing it gives
// none. A quote needs detail, and a place needs only its payload. The contact, unknown and
// unprocessed types give none even with a payload and detail.
INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadViewTest,
    ::testing::Values(
        ViewCase{"no_type", std::nullopt, true, true, false, PayloadView::none},
        ViewCase{"no_payload", ChatMessagePayloadType::location, false, true, false, PayloadView::none},
        ViewCase{"location_forwarded", ChatMessagePayloadType::location, true, false, false,
                 PayloadView::location},
        ViewCase{"quote_forwarded", ChatMessagePayloadType::quotedMessage, true, false, false,
                 PayloadView::none},
        ViewCase{"quote", ChatMessagePayloadType::quotedMessage, true, true, false, PayloadView::quote},
        ViewCase{"voice_without_file", ChatMessagePayloadType::audio, true, true, false, PayloadView::none},
        ViewCase{"voice", ChatMessagePayloadType::audio, true, true, true, PayloadView::voice},
        ViewCase{"voice_forwarded", ChatMessagePayloadType::audio, true, false, true, PayloadView::none},
        ViewCase{"contact", ChatMessagePayloadType::contact, true, true, false, PayloadView::none},
        ViewCase{"unknown", ChatMessagePayloadType::unknown, true, true, false, PayloadView::none},
        ViewCase{"undecipherable", ChatMessagePayloadType::unprocessedMessage, true, true, false,
                 PayloadView::none}),
    [](const auto& info) { return std::string(info.param.name); });

class QuotePresentationTest : public ::testing::Test {
protected:
    // The sender name is "Bob Stone" whatever the sender id, so a quote of Alice's message that
    // reads "You" shows that the own id wins over a stored name. Tests that need a nameless
    // message reset the field afterwards.
    static ChatMessageEntity quoted(std::int64_t sender, const QString& text) {
        ChatMessageEntity m = chatMessage(QStringLiteral("q"), QStringLiteral("c"), sender, recent(0));
        m.text = text;
        m.senderName = QStringLiteral("Bob Stone");
        return m;
    }
    // Every file made here is an image with the extension jpg, whatever its name. The voice test
    // relies on this: its message must show the microphone although the file claims to be a
    // picture.
    static ChatMessageWithAttachment withFile(ChatMessageEntity m, const QString& name) {
        ChatMessageWithAttachment item;
        // The cast picks the base part as the target of the assignment, so the message fields are
        // filled in and the attachment fields are left for the lines below.
        static_cast<ChatMessageEntity&>(item) = std::move(m);
        item.mediaFileId = 9;
        item.mediaFile.fileName = name;
        item.mediaFile.fileExt = QStringLiteral("jpg");
        item.mediaFile.mediaType = MediaFileType::image;
        return item;
    }
};

TEST_F(QuotePresentationTest, TheSenderIsYouForOwnMessagesTheNameOrUnrecognisedOtherwise) {
    EXPECT_EQ(presentQuote(quoted(kMessagePayloadsAlice, QStringLiteral("hi")), kMessagePayloadsAlice).sender,
              QStringLiteral("You"));
    EXPECT_EQ(presentQuote(quoted(kMessagePayloadsBob, QStringLiteral("hi")), kMessagePayloadsAlice).sender,
              QStringLiteral("Bob Stone"));
    ChatMessageEntity nameless = quoted(kMessagePayloadsBob, QStringLiteral("hi"));
    // With no sender name and no contacts passed, nothing can name Bob, so the fallback word
    // appears.
    nameless.senderName.reset();
    EXPECT_EQ(presentQuote(nameless, kMessagePayloadsAlice).sender, QStringLiteral("Unrecognised"));
}

// A one-to-one message carries no sender name: the conversation's contact names it.
TEST_F(QuotePresentationTest, ANamelessIncomingMessageIsNamedByItsContact) {
    ChatMessageEntity nameless = quoted(kMessagePayloadsBob, QStringLiteral("hi"));
    nameless.senderName.reset();
    IndividualEntity bob;
    bob.orvoId = kMessagePayloadsBob;
    bob.firstName = QStringLiteral("Bob");
    bob.lastName = QStringLiteral("Stone");
    IndividualEntity other;
    // Id 1051 matches neither Alice nor Bob, so Carol must not be chosen as the sender.
    other.orvoId = kMessagePayloadsAlice + 50;
    other.firstName = QStringLiteral("Carol");
    // Carol comes first, so a lookup that took the first contact instead of matching orvoId would
    // fail.
    const std::vector<IndividualEntity> contacts{other, bob};
    EXPECT_EQ(
        presentQuote(nameless, kMessagePayloadsAlice, contacts, ContactsNameOrder::firstNameLastName).sender,
        QStringLiteral("Bob Stone"));
    // The name order changes the punctuation too: last name first puts a comma between the parts.
    EXPECT_EQ(
        presentQuote(nameless, kMessagePayloadsAlice, contacts, ContactsNameOrder::lastNameFirstName).sender,
        QStringLiteral("Stone, Bob"));
    // With contacts given but none matching, the result is the same as with no contacts at all.
    EXPECT_EQ(presentQuote(nameless, kMessagePayloadsAlice, {other}).sender, QStringLiteral("Unrecognised"));
    EXPECT_EQ(
        presentQuote(quoted(kMessagePayloadsAlice, QStringLiteral("hi")), kMessagePayloadsAlice, contacts)
            .sender,
        QStringLiteral("You"));
}

TEST_F(QuotePresentationTest, AQuotedVoiceMessageShowsTheMicrophoneAndItsKind) {
    ChatMessageEntity voice = quoted(kMessagePayloadsBob, QString());
    voice.payloadType = ChatMessagePayloadType::audio;
    // The payload is present but is only the JSON text null, so the icon and the body have to come
    // from the payload type.
    voice.payload = QStringLiteral("null");
    const QuotePresentation p =
        presentQuote(withFile(voice, QStringLiteral("voice.aac")), kMessagePayloadsAlice);
    EXPECT_EQ(p.leading, QuotePresentation::Leading::audioIcon);
    EXPECT_EQ(p.body, QStringLiteral("Voice message"));
}

TEST_F(QuotePresentationTest, AQuotedPictureWithoutTextShowsItsThumbnailAndName) {
    // The text is empty, so the body falls back to the file's name.
    const QuotePresentation p = presentQuote(
        withFile(quoted(kMessagePayloadsBob, QString()), QStringLiteral("scan.jpg")), kMessagePayloadsAlice);
    EXPECT_EQ(p.leading, QuotePresentation::Leading::fileThumbnail);
    ASSERT_TRUE(p.file);
    EXPECT_EQ(p.body, QStringLiteral("scan.jpg"));
}

TEST_F(QuotePresentationTest, AQuotedPlaceShowsThePinAndAPlainKindLine) {
    ChatMessageEntity place = quoted(kMessagePayloadsBob, QString());
    place.payloadType = ChatMessagePayloadType::location;
    // The place has no description and the message no text, so the body is the name of the kind.
    place.payload = QStringLiteral(R"({"lat":"1.0","lng":"2.0"})");
    const QuotePresentation p = presentQuote(place, kMessagePayloadsAlice);
    EXPECT_EQ(p.leading, QuotePresentation::Leading::locationIcon);
    EXPECT_EQ(p.body, QStringLiteral("Location"));
}

TEST_F(QuotePresentationTest, ARecalledQuotedMessageIsItalicWithoutLeadingAndNotTappable) {
    // The message has both a text and a picture, so the checks show that recalling hides the two
    // of them: the body becomes the notice and the thumbnail goes. The sender stays.
    ChatMessageEntity recalled = quoted(kMessagePayloadsBob, QStringLiteral("secret"));
    recalled.status = ChatMessageStatus::recalled;
    const QuotePresentation p =
        presentQuote(withFile(recalled, QStringLiteral("scan.jpg")), kMessagePayloadsAlice);
    EXPECT_EQ(p.leading, QuotePresentation::Leading::none);
    EXPECT_TRUE(p.italic);
    EXPECT_TRUE(p.recalled);
    EXPECT_EQ(p.sender, QStringLiteral("Bob Stone"));
    EXPECT_EQ(p.body, QStringLiteral("This message was recalled"));
}

// It derives from the quote fixture so that layout tests can make a QuotePresentation with
// quoted() and hand it to the layout.
class PayloadLayoutTest : public QuotePresentationTest {
protected:
    // Ownership follows from the sender alone: Alice's rows are own and Bob's are received. The
    // recalled flag changes only the status, so the payload stays in the message and the layout
    // itself has to decide whether to show it.
    static MessageRow row(std::int64_t sender, ChatMessagePayloadType type, const QString& payload,
                          bool recalled = false) {
        MessageRow r;
        ChatMessageEntity m = chatMessage(QStringLiteral("m"), QStringLiteral("c"), sender, recent(1),
                                          recalled ? ChatMessageStatus::recalled : ChatMessageStatus::read);
        m.payloadType = type;
        m.payload = payload;
        m.readAt = m.createdAt;
        r.item = m;
        r.isOwn = sender == kMessagePayloadsAlice;
        r.senderName = QStringLiteral("Bob");
        return r;
    }
    static constexpr const char* kPlace =
        R"({"lat":"51.5","lng":"-0.12","description":"Bob's current location"})";
};

TEST_F(PayloadLayoutTest, APlaceIsDrawnInsideTheBubbleAndBlurredOnceRecalledByItsSender) {
    const auto shown = MessageBubbleLayout::build(
        row(kMessagePayloadsBob, ChatMessagePayloadType::location, kPlace), std::nullopt, BubbleStyle{}, 480);
    // A missing location ends the test here, before the lines below dereference it.
    ASSERT_TRUE(shown->location());
    EXPECT_FALSE(shown->location()->blur);
    EXPECT_TRUE(shown->bubbleRect().contains(shown->locationRect()));
    EXPECT_EQ(shown->hitTest(shown->locationRect().center()).kind, MessageBubbleLayout::Hit::location);

    // A recalled place depends on who sent it: the sender's own bubble keeps it, blurred, while in
    // a received bubble it disappears.
    const auto ownRecalled =
        MessageBubbleLayout::build(row(kMessagePayloadsAlice, ChatMessagePayloadType::location, kPlace, true),
                                   std::nullopt, BubbleStyle{}, 480);
    ASSERT_TRUE(ownRecalled->location());
    EXPECT_TRUE(ownRecalled->location()->blur);

    const auto theirsRecalled =
        MessageBubbleLayout::build(row(kMessagePayloadsBob, ChatMessagePayloadType::location, kPlace, true),
                                   std::nullopt, BubbleStyle{}, 480);
    EXPECT_FALSE(theirsRecalled->location());
}

TEST_F(PayloadLayoutTest, AnUnreadablePlaceShowsNothing) {
    // This payload fails twice over: lat is a number instead of a text, and lng is missing.
    const auto layout = MessageBubbleLayout::build(
        row(kMessagePayloadsBob, ChatMessagePayloadType::location, QStringLiteral(R"({"lat":1})")),
        std::nullopt, BubbleStyle{}, 480);
    EXPECT_FALSE(layout->location());
    // The rectangle must be null as well, so that no space or click area is left for a place that
    // is not drawn.
    EXPECT_TRUE(layout->locationRect().isNull());
}

TEST_F(PayloadLayoutTest, AQuoteShowsOnceLookedUpAndNeverInARecalledMessage) {
    const QString payload = QStringLiteral(R"({"uuid":"q"})");
    const QuotePresentation quote =
        presentQuote(quoted(kMessagePayloadsBob, QStringLiteral("the plan")), kMessagePayloadsAlice);
    // The payload names a quoted message, but no presentation is passed, so the bubble has no
    // quote. The caller has to build the layout again once the quoted message is found.
    const auto notYet =
        MessageBubbleLayout::build(row(kMessagePayloadsAlice, ChatMessagePayloadType::quotedMessage, payload),
                                   std::nullopt, BubbleStyle{}, 480);
    EXPECT_FALSE(notYet->quote());
    const auto shown =
        MessageBubbleLayout::build(row(kMessagePayloadsAlice, ChatMessagePayloadType::quotedMessage, payload),
                                   std::nullopt, BubbleStyle{}, 480, quote);
    ASSERT_TRUE(shown->quote());
    EXPECT_TRUE(shown->bubbleRect().contains(shown->quoteRect()));
    EXPECT_EQ(shown->hitTest(shown->quoteRect().center()).kind, MessageBubbleLayout::Hit::quote);
    // The value is read as AARRGGBB, here an opaque colour. QColor ignores the alpha byte of such
    // a number and makes the colour opaque.
    EXPECT_EQ(shown->quote()->frameColor(false), QColor(0xFF0069A6));
    // The presentation is passed here too, so it is the recalled status that removes the quote.
    const auto recalled = MessageBubbleLayout::build(
        row(kMessagePayloadsAlice, ChatMessagePayloadType::quotedMessage, payload, true), std::nullopt,
        BubbleStyle{}, 480, quote);
    EXPECT_FALSE(recalled->quote());
}

// The forward dialog's preview (no detail) shows an urgent quoting message without its priority
// label, acknowledge bar and quote; a shared place it still shows.
TEST_F(PayloadLayoutTest, WithoutDetailNoPriorityLabelAcknowledgeBarOrQuoteButAPlace) {
    const QuotePresentation quote =
        presentQuote(quoted(kMessagePayloadsBob, QStringLiteral("the plan")), kMessagePayloadsAlice);
    // Own and received bubbles are both covered, and SCOPED_TRACE adds the sender's id to a
    // failure message.
    for (const std::int64_t sender : {kMessagePayloadsAlice, kMessagePayloadsBob}) {
        SCOPED_TRACE(sender);
        MessageRow urgent =
            row(sender, ChatMessagePayloadType::quotedMessage, QStringLiteral(R"({"uuid":"q"})"));
        // The message is copied, changed and put back through item; without that last step the row
        // would keep normal priority.
        ChatMessageEntity m = urgent.message();
        m.priority = ChatMessagePriority::urgent;
        m.isAckRequired = true;
        urgent.item = m;
        const auto detailed =
            MessageBubbleLayout::build(urgent, std::nullopt, BubbleStyle{}, 480, quote, true);
        // This is the control: with detail, all three parts exist for the same row, so their
        // absence below comes from the detail flag and not from the message.
        EXPECT_TRUE(detailed->priorityText() && detailed->ackText() && detailed->quote());
        const auto plain = MessageBubbleLayout::build(urgent, std::nullopt, BubbleStyle{}, 480, quote, false);
        EXPECT_FALSE(plain->priorityText());
        EXPECT_FALSE(plain->ackText());
        EXPECT_TRUE(plain->ackBarRect().isNull());
        EXPECT_FALSE(plain->quote());
        const auto place = MessageBubbleLayout::build(row(sender, ChatMessagePayloadType::location, kPlace),
                                                      std::nullopt, BubbleStyle{}, 480, std::nullopt, false);
        EXPECT_TRUE(place->location());
    }
}

// A priority other than normal moves a received bubble's sender line, and all under it, 4 pixels
// down, also without the detail, where no label is shown; the avatar takes the style's size.
TEST_F(PayloadLayoutTest, APriorityMovesTheSenderLineDownAndTheAvatarTakesTheStylesSize) {
    MessageRow plain = row(kMessagePayloadsBob, ChatMessagePayloadType::none, QString());
    ChatMessageEntity m = plain.message();
    m.text = QStringLiteral("Labs are back");
    plain.item = m;
    // The row is copied after its text is set, so the two rows differ only in priority.
    MessageRow urgent = plain;
    m.priority = ChatMessagePriority::urgent;
    urgent.item = m;
    for (const bool detail : {true, false}) {
        const auto normal =
            MessageBubbleLayout::build(plain, std::nullopt, BubbleStyle{}, 480, std::nullopt, detail);
        const auto moved =
            MessageBubbleLayout::build(urgent, std::nullopt, BubbleStyle{}, 480, std::nullopt, detail);
        // Positions are measured from the bubble's top, so a shift of the whole bubble would not
        // count. If the text normally starts 30 pixels below that top, it must start at 34 with a
        // priority.
        EXPECT_DOUBLE_EQ(moved->textRect().top() - moved->bubbleRect().top(),
                         normal->textRect().top() - normal->bubbleRect().top() + 4)
            << "detail " << detail;
    }
    BubbleStyle small;
    small.avatarSize = 24;
    const auto layout = MessageBubbleLayout::build(plain, std::nullopt, small, 480, std::nullopt, false);
    EXPECT_EQ(layout->avatarRect().size(), QSizeF(24, 24));
    // The gap between avatar and bubble stays 8 pixels whatever the avatar's size. QRectF's
    // right() is left plus width, so an avatar from 10 to 34 puts the bubble at 42.
    EXPECT_DOUBLE_EQ(layout->bubbleRect().left(), layout->avatarRect().right() + 8);
}

// In an own bubble a priority other than normal moves the payload, and all under it, 4 pixels
// down, with or without the label shown (the forward dialog shows none), also where the payload
// draws nothing; a file row goes 10 further. The response line above it stays.
TEST_F(PayloadLayoutTest, AnOwnPriorityMovesThePayloadFourPixelsAndAFileRowTenMore) {
    enum class Kind { text, place, file };
    // Each kind of bubble is own and has a text and a response line, so the same parts can be
    // compared across kinds. Only the place kind sets a payload, and only the file kind switches
    // the row's item to a message with an attachment.
    const auto build = [](Kind kind, ChatMessagePriority priority, bool detail) {
        MessageRow r =
            row(kMessagePayloadsAlice,
                kind == Kind::place ? ChatMessagePayloadType::location : ChatMessagePayloadType::none,
                kind == Kind::place ? QString::fromLatin1(kPlace) : QString());
        ChatMessageEntity m = r.message();
        m.text = QStringLiteral("Labs are back");
        m.priority = priority;
        m.responseToOrvoId = kMessagePayloadsBob;
        r.responseName = QStringLiteral("Bob Stone");
        if (kind == Kind::file) {
            // This local variable hides the fixture's withFile() function inside the block. The
            // document is built by hand because that function always makes a jpg picture.
            ChatMessageWithAttachment withFile;
            static_cast<ChatMessageEntity&>(withFile) = m;
            withFile.mediaFile.fileName = QStringLiteral("labs.pdf");
            withFile.mediaFile.fileExt = QStringLiteral("pdf");
            withFile.mediaFile.mediaType = MediaFileType::document;
            withFile.mediaFile.size = 1234;
            withFile.mediaFileId = 7;
            r.item = withFile;
        } else {
            r.item = m;
        }
        return MessageBubbleLayout::build(r, std::nullopt, BubbleStyle{}, 480, std::nullopt, detail);
    };
    // Subtracting the bubble's top leaves only movement inside the bubble, which makes layouts
    // built separately comparable.
    const auto fromTop = [](const auto& layout, const QRectF& part) {
        return part.top() - layout->bubbleRect().top();
    };
    for (const bool detail : {true, false}) {
        SCOPED_TRACE(detail ? "detail" : "no detail");
        const auto text = build(Kind::text, ChatMessagePriority::normal, detail);
        const auto urgentText = build(Kind::text, ChatMessagePriority::urgent, detail);
        // The label depends on detail, but the offsets below must be the same in both rounds. This
        // check proves that the round without detail really has no label.
        EXPECT_EQ(urgentText->priorityText().has_value(), detail);
        // The response line sits above the payload, so it must not move.
        EXPECT_DOUBLE_EQ(fromTop(urgentText, urgentText->responseRect()),
                         fromTop(text, text->responseRect()));
        // This message has no payload at all, yet the text still moves by 4.
        EXPECT_DOUBLE_EQ(fromTop(urgentText, urgentText->textRect()), fromTop(text, text->textRect()) + 4);

        const auto place = build(Kind::place, ChatMessagePriority::normal, detail);
        // A second priority is used here, which shows that the shift is not limited to urgent.
        const auto asapPlace = build(Kind::place, ChatMessagePriority::asSoonAsPossible, detail);
        ASSERT_TRUE(asapPlace->location());
        EXPECT_DOUBLE_EQ(fromTop(asapPlace, asapPlace->locationRect()),
                         fromTop(place, place->locationRect()) + 4);

        const auto file = build(Kind::file, ChatMessagePriority::normal, detail);
        const auto urgentFile = build(Kind::file, ChatMessagePriority::urgent, detail);
        ASSERT_TRUE(urgentFile->attachment());
        // The two shifts add up, so an urgent file row lies 14 pixels lower than a normal one.
        EXPECT_DOUBLE_EQ(fromTop(urgentFile, urgentFile->attachmentRect()),
                         fromTop(file, file->attachmentRect()) + 4 + 10);
    }
}

// A recalled own text is struck through with a line 1.5 pixels thick. Underscores keep their
// ink below the baseline, so down the text's middle the first inked rows are the strike line.
TEST_F(PayloadLayoutTest, ARecalledOwnTextIsStruckThroughOneAndAHalfPixelsThick) {
    MessageRow recalled = row(kMessagePayloadsAlice, ChatMessagePayloadType::none, QString(), true);
    ChatMessageEntity m = recalled.message();
    m.text = QStringLiteral("____________");
    recalled.item = m;
    BubbleStyle style = BubbleStyle::fromTheme(currentTheme(), 1.0);
    // Black text makes the line as dark as possible against the bubble, so the darkness of a row
    // can stand for how much of it the line covers.
    style.text = QColor(Qt::black);
    const auto layout = MessageBubbleLayout::build(recalled, std::nullopt, style, 480);
    // Each logical pixel becomes 4 image rows, so a line of 1.5 pixels covers 6 rows and fractions
    // of a pixel can be measured.
    constexpr int kScale = 4;
    QImage image(QSize(480, layout->height()) * kScale, QImage::Format_ARGB32_Premultiplied);
    // With this ratio the painter works in logical pixels and fills the enlarged image. Without it
    // the drawing would take up a quarter of the width and height, and the scaled coordinates
    // below would miss it.
    image.setDevicePixelRatio(kScale);
    const QColor fill = layout->bubbleColor();
    // The background is the same colour that is given to paint() below, so rows without ink have a
    // darkness of 0.
    image.fill(fill);
    {
        // The painter lives in its own block so that painting has ended before the pixels are
        // read.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        layout->paint(painter, QPointF(0, 0), false, nullptr, fill);
    }
    const QRectF text = layout->textRect();
    // Layout positions are logical, while image.pixel() takes image coordinates, so they are
    // multiplied by the scale.
    const int column = int(text.center().x() * kScale);
    double ink = 0;
    bool inRun = false;
    for (int y = int(text.top() * kScale); y < int(text.bottom() * kScale); ++y) {
        // Darkness runs from 0 for the bare fill to 1 for black. With a fill lightness of 0.9, a
        // pixel of 0.45 gives 0.5, so an antialiased edge row counts as half a row.
        const double darkness =
            (fill.lightnessF() - QColor(image.pixel(column, y)).lightnessF()) / fill.lightnessF();
        // The threshold skips rows that differ only faintly from the fill. The first clear row
        // after the line ends the loop, which keeps the underscores further down out of the sum.
        if (darkness > 0.05) {
            inRun = true;
            ink += darkness;
        } else if (inRun) {
            break;
        }
    }
    // The sum is in image rows, so 6 rows of full ink give 6 / 4 = 1.5. The tolerance of 0.25 is
    // one image row and accepts a total of 5 to 7.
    EXPECT_NEAR(ink / kScale, 1.5, 0.25) << "the strike line's thickness in pixels";
}

// The star under a bubble takes the colour of the message's status, also under an incoming
// bubble, which shows no status: a received message's normal colour, a failed one's error.
TEST_F(PayloadLayoutTest, TheStarTakesTheStatusColour) {
    // The two colours are set to different values, so a star that took the wrong one would be
    // noticed.
    BubbleStyle style;
    style.primary = QColor(0xFF112233);
    style.error = QColor(0xFFCC0000);
    MessageRow received = row(kMessagePayloadsBob, ChatMessagePayloadType::none, QString());
    ChatMessageEntity m = received.message();
    m.isStarred = true;
    m.status = ChatMessageStatus::received;
    received.item = m;
    EXPECT_EQ(MessageBubbleLayout::build(received, std::nullopt, style, 480)->starColor(), style.primary);
    MessageRow failed = row(kMessagePayloadsAlice, ChatMessagePayloadType::none, QString());
    // The variable is filled again from the new row, so the received message's fields do not carry
    // over into the failed one.
    m = failed.message();
    m.isStarred = true;
    m.status = ChatMessageStatus::permanentError;
    failed.item = m;
    EXPECT_EQ(MessageBubbleLayout::build(failed, std::nullopt, style, 480)->starColor(), style.error);
}

} // namespace
} // namespace orvo
