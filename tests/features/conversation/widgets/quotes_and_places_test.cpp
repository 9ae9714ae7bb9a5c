// Quotes and shared places in the message list, through a real window: a pressed quote
// scrolls to the quoted message (loading older pages), a quote shows the quoted message
// as stored now, a quote of a message that is gone stays empty, a place opens the system
// map unless recalled; screenshots of quoted texts, pictures and files and of a place in
// both themes, with tiles from a loopback tile server.
#include "database/repositories/media_files_repository.h"
#include "features/conversation/widgets/conversation_content_fixture.h"
#include "features/conversation/widgets/message_bubble.h"
#include "features/conversation/widgets/tile_server.h"
#include "support/test_support.h"
#include "ui/widgets/map_tiles.h"
#include "ui/widgets/tile_map_widget.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;
using test::chatMessage;
using test::recent;
using test::waitUntil;

// Sender ids. message() compares with Alice's id to choose both the status and the display name,
// so every other id is shown as Bob.
constexpr std::int64_t kQuotesAndPlacesAlice = 1001;
constexpr std::int64_t kQuotesAndPlacesBob = 1002;
// A place as it is stored in a message's payload, with the coordinates as strings. The tests
// repeat 51.5074 and -0.1278 in the expected geo URL and in the tile sums, so a change here has to
// be made there too.
constexpr const char* kPlace = R"({"lat":"51.5074","lng":"-0.1278","description":"Bob's current location"})";

// Gives a 96 by 64 JPEG as Base64 text, the form a file's thumbnail field takes. The white block
// covers just the top left quarter, so a flipped or badly cropped thumbnail looks different in the
// screenshot.
QString jpegThumbnail(QColor colour) {
    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.fillRect(0, 0, 48, 32, Qt::white);
    // Painting ends before the image is read for encoding; the painter would otherwise stay active
    // on it until the function returns.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return QString::fromLatin1(bytes.toBase64());
}

class QuotesAndPlacesTest : public test::ConversationContentTest {
protected:
    // The messages and files here go straight into the database through the repositories, so the
    // fixture is told that it needs no engine.
    bool needsEngine() const override { return false; }

    // The tile server is a member, so it already listens when its port is read here. MapTiles is
    // one instance for the whole process, which is why TearDown has to undo this setting.
    void SetUp() override {
        test::ConversationContentTest::SetUp();
        MapTiles::instance().setUrlTemplate(tiles.urlTemplate());
        conversation = bobConversation();
    }
    // The tile address and the theme outlive the test. Without this reset a later test in the same
    // process would ask the port of a server that is gone, or start in the dark theme of a
    // screenshot run.
    void TearDown() override {
        MapTiles::instance().setUrlTemplate(MapTiles::defaultUrlTemplate());
        AppTheme::instance().setBrightness(Brightness::light);
        test::ConversationContentTest::TearDown();
    }

    // Builds a message without storing it. It reads `conversation`, so it can be used only after
    // SetUp. The tests give later messages a larger step, which recent() turns into the creation
    // time.
    ChatMessageEntity message(const QString& uuid, std::int64_t sender, int step, const QString& text) {
        ChatMessageEntity m = chatMessage(uuid, conversation.uuid, sender, recent(step));
        m.text = text;
        m.readAt = m.createdAt;
        m.status = sender == kQuotesAndPlacesAlice ? ChatMessageStatus::delivered : ChatMessageStatus::read;
        m.senderName = sender == kQuotesAndPlacesAlice ? QStringLiteral("Alice") : QStringLiteral("Bob");
        return m;
    }
    // A message quoting `quoted` as the composer sends it (the quoted copy inside).
    ChatMessageEntity quoting(const QString& uuid, std::int64_t sender, int step, const QString& text,
                              const ChatMessageEntity& quoted) {
        ChatMessageEntity m = message(uuid, sender, step, text);
        m.payloadType = ChatMessagePayloadType::quotedMessage;
        // The JSON is made from `quoted` as it is at this call; a change to that entity afterwards
        // does not reach the payload.
        m.payload = quoted.quoteToJson(std::nullopt);
        return m;
    }
    // A place has no text; what is shown comes from the payload. Recalling changes the status
    // alone and leaves the coordinates in, so a test with a recalled place shows that the status
    // is enough to keep the map closed.
    ChatMessageEntity place(const QString& uuid, std::int64_t sender, int step, bool recalled = false) {
        ChatMessageEntity m = message(uuid, sender, step, QString());
        m.payloadType = ChatMessagePayloadType::location;
        m.payload = QString::fromLatin1(kPlace);
        if (recalled) {
            m.status = ChatMessageStatus::recalled;
        }
        return m;
    }
    // A stored file and the message carrying it.
    ChatMessageEntity withFile(ChatMessageEntity m, const QString& name, MediaFileType type) {
        MediaFileEntity file;
        file.fileName = name;
        file.fileExt = mediaFileTypeExtensionFromFileName(name);
        file.mediaType = type;
        file.size = 48213;
        // Urls are unique per database, so two files stored in one test need different names.
        file.url = QStringLiteral("srv-") + name;
        file.isAttachment = true;
        // Just the database record is stored, with no file on disk, so this thumbnail is the
        // picture that the row and its quote have to draw.
        if (type == MediaFileType::image) {
            file.thumbnail = jpegThumbnail(QColor(30, 140, 60));
        }
        // The id is given by the insert, so the message must be linked through the returned entity
        // and not through `file`.
        const MediaFileEntity stored = await(MediaFilesRepository::insertMediaFile(file));
        m.mediaFileId = stored.id;
        m.mediaFileType = type;
        return m;
    }

    // rowOf() is negative for a message that is not loaded, so make sure the row is in the list
    // before asking for its layout.
    std::shared_ptr<const MessageBubbleLayout> layoutOf(const QString& uuid) {
        return list().bubbleDelegate()->layoutAt(rowOf(uuid));
    }
    // A press through the list's viewport at a point of the row.
    void pressInRow(const QString& uuid, QPointF inRow) {
        // Layout rectangles count from the row's top left corner. A row at (0, 400) and a point
        // (120, 30) in it give a click at (120, 430) in the viewport, so the row has to be
        // scrolled into view first.
        const QPoint at = rectOf(uuid).topLeft() + inRow.toPoint();
        QTest::mouseClick(list().viewport(), Qt::LeftButton, {}, at);
    }

    test::TileServer tiles;
    ConversationEntity conversation;
};

TEST_F(QuotesAndPlacesTest, APressedQuoteScrollsBackThroughOlderPagesToTheQuotedMessageAsStoredNow) {
    // These messages fill the room so that m0, at step 0, falls outside the first page, while the
    // quote at step 400 comes after it at the bottom.
    storeMessages(conversation, 300);
    // The quote carries the old text; the list shows what is stored now.
    ChatMessageEntity first =
        message(QStringLiteral("m0"), kQuotesAndPlacesBob, 0, QStringLiteral("before the edit"));
    const ChatMessageEntity quote =
        quoting(QStringLiteral("q"), kQuotesAndPlacesAlice, 400, QStringLiteral("Agreed"), first);
    // The order matters: the quote's payload was made while `first` had the old text. Changing the
    // text afterwards makes payload and stored row differ, which lets the checks below tell which
    // of the two the bubble shows.
    first.text = QStringLiteral("The plan for bed 7");
    await(ChatRepository::upsertChatMessagesList({first, quote}));
    ChatRoomCubit& room = openRoom(conversation);
    open(room);
    // With m0 loaded already, the press would prove scrolling but not the loading of older pages.
    ASSERT_LT(rowOf(QStringLiteral("m0")), 0) << "the first page already holds the quoted message";
    // The quoted message is looked up in the background, and the model has no quote for the row
    // until the answer is in.
    ASSERT_TRUE(waitUntil([&] { return content->model()->quote(QStringLiteral("q")).has_value(); }));
    EXPECT_EQ(content->model()->quote(QStringLiteral("q"))->body, QStringLiteral("The plan for bed 7"));
    EXPECT_EQ(content->model()->quote(QStringLiteral("q"))->sender, QStringLiteral("Bob"));
    list().scrollToBottomNow();
    const auto layout = layoutOf(QStringLiteral("q"));
    ASSERT_TRUE(layout->quote());

    pressInRow(QStringLiteral("q"), layout->quoteRect().center());
    // Being loaded is not enough: the row must also come to rest at the list's edge for scroll
    // targets. The row index is tested first because a message that is not loaded has no rectangle
    // to compare.
    EXPECT_TRUE(waitUntil(
        [&] {
            return rowOf(QStringLiteral("m0")) >= 0 &&
                   rectOf(QStringLiteral("m0")).top() == ConversationListView::kScrollTargetEdge;
        },
        std::chrono::seconds(10)));
}

TEST_F(QuotesAndPlacesTest, AQuoteOfAMessageThatIsGoneStaysEmptyAndTheTextStays) {
    const ChatMessageEntity kept =
        message(QStringLiteral("kept"), kQuotesAndPlacesBob, 0, QStringLiteral("still here"));
    // This message exists only inside the payload of q-gone. It is left out of the list stored
    // below, so a lookup by its uuid finds nothing although the payload still holds its text.
    ChatMessageEntity gone =
        message(QStringLiteral("gone"), kQuotesAndPlacesBob, 1, QStringLiteral("never stored"));
    await(ChatRepository::upsertChatMessagesList(
        {kept,
         quoting(QStringLiteral("q-gone"), kQuotesAndPlacesAlice, 2, QStringLiteral("About that"), gone),
         quoting(QStringLiteral("q-kept"), kQuotesAndPlacesAlice, 3, QStringLiteral("And this"), kept)}));
    ChatRoomCubit& room = openRoom(conversation);
    open(room);
    // Both lookups were asked together; the second one's answer means the first is in.
    ASSERT_TRUE(waitUntil([&] { return content->model()->quote(QStringLiteral("q-kept")).has_value(); }));
    // An absence is checked next, so events still waiting are handled first; a late quote for
    // q-gone would then be seen.
    test::drainEvents();
    EXPECT_FALSE(content->model()->quote(QStringLiteral("q-gone")));
    const auto layout = layoutOf(QStringLiteral("q-gone"));
    // The text copied into the payload is not used as a fallback: the quote part is missing
    // altogether, and the bubble keeps its own text.
    EXPECT_FALSE(layout->quote());
    ASSERT_TRUE(layout->document());
    EXPECT_EQ(layout->document()->toPlainText(), QStringLiteral("About that"));
}

TEST_F(QuotesAndPlacesTest, APlaceOpensTheSystemMapThereAndARecalledOneOpensNothing) {
    await(ChatRepository::upsertChatMessagesList(
        {place(QStringLiteral("p"), kQuotesAndPlacesBob, 0),
         place(QStringLiteral("p-recalled"), kQuotesAndPlacesAlice, 1, true)}));
    ChatRoomCubit& room = openRoom(conversation);
    QList<QUrl> opened;
    ConversationContentOptions options;
    // The action is replaced by a recorder, so no map program is started and the URL can be
    // compared.
    options.actions.openMap = [&](const QUrl& url) { opened << url; };
    open(room, options);
    const auto recalled = layoutOf(QStringLiteral("p-recalled"));
    ASSERT_TRUE(recalled->location());
    EXPECT_TRUE(recalled->location()->blur);
    // The recalled place is pressed first, while `opened` is still empty. The single entry
    // expected further down can then come only from the other place.
    pressInRow(QStringLiteral("p-recalled"), recalled->locationRect().center());
    test::drainEvents();
    EXPECT_TRUE(opened.isEmpty());

    const auto shown = layoutOf(QStringLiteral("p"));
    ASSERT_TRUE(shown->location());
    pressInRow(QStringLiteral("p"), shown->locationRect().center());
    ASSERT_EQ(opened.size(), 1);
    // A geo URL takes the latitude first and the longitude second.
    EXPECT_EQ(opened.front(), QUrl(QStringLiteral("geo:51.5074,-0.1278")));
    // The thumbnail asked the loopback server for the tiles around the place, at zoom 13.
    const QPoint tile = TileMapWidget::tileOf(51.5074, -0.1278, 13);
    // Tiles are fetched in the background, so the path is waited for. In the usual web map
    // numbering this place lies in column 4093 and row 2724 at zoom 13, which makes the path
    // /13/4093/2724.png.
    EXPECT_TRUE(waitUntil(
        [&] { return tiles.paths().contains(QStringLiteral("/13/%1/%2.png").arg(tile.x()).arg(tile.y())); }));
}

// WithParamInterface adds the theme to the existing fixture; TestWithParam would bring in a second
// Test base class.
class QuotesScreenshotTest : public QuotesAndPlacesTest, public ::testing::WithParamInterface<Brightness> {};

TEST_P(QuotesScreenshotTest, QuotedTextsPicturesFilesAndAPlace) {
    // Set before the room is opened, so that everything is built in the chosen theme from the
    // start.
    AppTheme::instance().setBrightness(GetParam());
    const ChatMessageEntity text =
        message(QStringLiteral("t"), kQuotesAndPlacesBob, 0, QStringLiteral("Bed 7 needs a review"));
    const ChatMessageEntity picture =
        withFile(message(QStringLiteral("pic"), kQuotesAndPlacesBob, 1, QString()),
                 QStringLiteral("wound.jpg"), MediaFileType::image);
    const ChatMessageEntity file =
        withFile(message(QStringLiteral("doc"), kQuotesAndPlacesAlice, 2, QString()),
                 QStringLiteral("discharge-summary.pdf"), MediaFileType::document);
    // The quoted originals are stored along with their quotes, since a quote is filled from the
    // stored message and would stay empty without it.
    await(ChatRepository::upsertChatMessagesList(
        {text, picture, file,
         quoting(QStringLiteral("q1"), kQuotesAndPlacesAlice, 3, QStringLiteral("I will see him at ten"),
                 text),
         quoting(QStringLiteral("q2"), kQuotesAndPlacesBob, 4, QStringLiteral("Is this healing?"), picture),
         quoting(QStringLiteral("q3"), kQuotesAndPlacesBob, 5, QStringLiteral("Signed, thanks"), file),
         place(QStringLiteral("p"), kQuotesAndPlacesBob, 6)}));
    ChatRoomCubit& room = openRoom(conversation);
    // The window is tall to give the seven messages room in one grab.
    open(room, {}, QSize(560, 1400));
    ASSERT_TRUE(waitUntil([&] {
        return content->model()->quote(QStringLiteral("q1")) &&
               content->model()->quote(QStringLiteral("q2")) && content->model()->quote(QStringLiteral("q3"));
    }));
    const QPoint tile = TileMapWidget::tileOf(51.5074, -0.1278, 13);
    // The place has the highest step and so sits at the bottom; scrolling there gets its map drawn
    // and its tiles requested.
    list().scrollToBottomNow();
    ASSERT_TRUE(waitUntil(
        [&] { return tiles.paths().contains(QStringLiteral("/13/%1/%2.png").arg(tile.x()).arg(tile.y())); }));
    // Every tile asked for has arrived and been drawn.
    ASSERT_TRUE(waitUntil([&] {
        // Nobody looks at the scratch image. What counts is the result of paint(), which the wait
        // takes as the sign that the tiles for this place and theme are there.
        QImage scratch(80, 80, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&scratch);
        return MapTiles::instance().paint(painter, QRectF(0, 0, 80, 80), 51.5074, -0.1278, 13.5,
                                          GetParam() == Brightness::dark);
    }));
    list().scrollToBottomNow();
    test::drainEvents();
    const QImage image = window->grab().toImage();
    // QImage::save() does not create missing folders.
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    const QString suffix =
        GetParam() == Brightness::dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    EXPECT_TRUE(image.save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                               .filePath(QStringLiteral("quotes_and_place") + suffix + ".png")));
}

// No name generator is given, so the run ending in /0 is the light one and /1 the dark one.
INSTANTIATE_TEST_SUITE_P(Themes, QuotesScreenshotTest,
                         ::testing::Values(Brightness::light, Brightness::dark));

} // namespace
} // namespace orvo
