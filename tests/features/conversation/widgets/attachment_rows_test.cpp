// Files in bubbles: what the attachment row shows for each kind of file (previewable,
// archive, unknown, deleted, blurred for a recalled own message), presses on the row
// through the window, and screenshots of the rows in both themes.
#include "database/repositories/media_files_repository.h"
#include "features/conversation/widgets/chat_message_attachment_file.h"
#include "features/conversation/widgets/chat_quote_message_attachment.h"
#include "features/conversation/widgets/conversation_content_fixture.h"
#include "features/conversation/widgets/message_bubble.h"
#include "features/conversation/widgets/message_payload_views.h"
#include "support/test_support.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/color_extension.h"

#include <QBuffer>
#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace orvo {
namespace {

using test::await;
using test::chatMessage;
using test::recent;

// The sender ids used throughout: Alice's messages are the own ones, Bob's the incoming ones. The
// layout does not work this out from the id, so tests that build a row by hand set isOwn as well.
constexpr std::int64_t kAlice = 1001;
constexpr std::int64_t kBob = 1002;

// Makes a 96 x 64 JPEG as Base64 text, the form a media file's thumbnail has. The white 48 x 32
// corner is a quarter of the area, so the picture is not one flat colour.
QString pictureThumbnail(QColor colour) {
    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.fillRect(0, 0, 48, 32, Qt::white);
    // The painter has to finish before the image is saved, as it may still hold drawing back and
    // keeps the image in use.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return QString::fromLatin1(bytes.toBase64());
}

MediaFileEntity fileRow(const QString& name, MediaFileType type,
                        MediaFileStatus status = MediaFileStatus::normal) {
    MediaFileEntity file;
    file.fileName = name;
    // Taken from the name, so a test picks the tile's label and colour through the file name
    // alone; the media type is given separately and need not agree with it.
    file.fileExt = mediaFileTypeExtensionFromFileName(name);
    file.mediaType = type;
    file.size = 123456;
    file.status = status;
    file.url = QStringLiteral("srv-") + name;
    file.isAttachment = true;
    // Only pictures and videos get a thumbnail, green for the one and blue for the other; the rest
    // fall back to the type tile.
    if (type == MediaFileType::image || type == MediaFileType::video) {
        file.thumbnail =
            pictureThumbnail(type == MediaFileType::image ? QColor(30, 140, 60) : QColor(40, 60, 200));
    }
    return file;
}

// The first five fields describe the message and its file, the last three say what the row is
// expected to show for them. The name also becomes part of the test's name, so it must differ
// between cases.
struct RowCase {
    const char* name;
    MediaFileType type;
    MediaFileStatus status;
    bool own;
    bool recalled;
    // False for the deleted files in the table, whose rows give no size.
    bool showsSize;
    // True only for an unknown type that is neither an archive nor deleted: notes.qqq has the
    // notice, bundle.zip and gone.qqq do not.
    bool unsupportedNotice;
    // Needs both an own recalled message and a picture to blur; recalled.pdf has no thumbnail, so
    // it stays false there.
    bool blurred;
};

class AttachmentRowCaseTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(AttachmentRowCaseTest, TheRowShowsTheNoticesOfItsKind) {
    const RowCase& c = GetParam();
    ChatMessageWithAttachment item;
    // Assigns only the base part of the item, which is what chatMessage returns; the fields for
    // the attached file are filled in by the next statements.
    static_cast<ChatMessageEntity&>(item) =
        chatMessage(QStringLiteral("m"), QStringLiteral("c"), c.own ? kAlice : kBob, recent(0),
                    c.recalled ? ChatMessageStatus::recalled : ChatMessageStatus::read);
    item.mediaFile = fileRow(QString::fromLatin1(c.name), c.type, c.status);
    item.mediaFileId = 7;
    MessageRow row;
    row.item = item;
    row.isOwn = c.own;
    row.senderName = QStringLiteral("Bob");
    const auto layout = MessageBubbleLayout::build(row, std::nullopt, BubbleStyle{}, 480);
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(layout->attachment());
    const ChatMessageAttachmentFile& shown = *layout->attachment();
    EXPECT_EQ(shown.sizeText().has_value(), c.showsSize);
    // Compared with one key only: a row may carry another extra line, and a case with false says
    // just that this notice is absent.
    EXPECT_EQ(shown.extraKey() == std::optional<QString>(QStringLiteral("message.unsupported_file")),
              c.unsupportedNotice);
    EXPECT_EQ(shown.deleted, c.status == MediaFileStatus::deleted);
    EXPECT_EQ(shown.blursThumbnail(), c.blurred);
    // The row has to lie wholly inside the bubble; the next check then finds it with a press at
    // its centre.
    EXPECT_TRUE(layout->bubbleRect().contains(layout->attachmentRect()));
    EXPECT_EQ(layout->hitTest(layout->attachmentRect().center()).kind, MessageBubbleLayout::Hit::attachment);
}

// The cases come in contrasts: an archive against an unknown kind, a deleted known type against a
// deleted unknown one, and recalled files with and without a picture.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AttachmentRowCaseTest,
    ::testing::Values(
        RowCase{"scan.jpg", MediaFileType::image, MediaFileStatus::normal, false, false, true, false, false},
        RowCase{"bundle.zip", MediaFileType::unknown, MediaFileStatus::normal, false, false, true, false,
                false},
        RowCase{"bundle.tar", MediaFileType::unknown, MediaFileStatus::normal, false, false, true, false,
                false},
        RowCase{"notes.qqq", MediaFileType::unknown, MediaFileStatus::normal, false, false, true, true,
                false},
        RowCase{"gone.pdf", MediaFileType::document, MediaFileStatus::deleted, false, false, false, false,
                false},
        RowCase{"gone.qqq", MediaFileType::unknown, MediaFileStatus::deleted, false, false, false, false,
                false},
        RowCase{"recalled.jpg", MediaFileType::image, MediaFileStatus::normal, true, true, true, false, true},
        RowCase{"recalled.mp4", MediaFileType::video, MediaFileStatus::normal, true, true, true, false, true},
        RowCase{"recalled.pdf", MediaFileType::document, MediaFileStatus::normal, true, true, true, false,
                false}),
    [](const ::testing::TestParamInfo<RowCase>& info) {
        // gtest takes only letters, digits and underscores in these names, so "scan.jpg" becomes
        // "scan_jpg".
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), '.', '_');
        return name;
    });

// The type tile carries the extension as the Files lists do: capitals, at most four letters.
TEST(AttachmentRow, TheTypeTileCutsTheExtensionToFourLetters) {
    // "docx" fits and is only put into capitals, "xlsxm" loses its fifth letter, and a file
    // without an extension gets a question mark instead of an empty tile.
    for (const auto& [ext, label] :
         {std::pair{"docx", "DOCX"}, std::pair{"xlsxm", "XLSX"}, std::pair{"", "?"}}) {
        ChatMessageAttachmentFile file;
        file.fileExt = QString::fromLatin1(ext);
        EXPECT_EQ(file.typeLabel(), QString::fromLatin1(label)) << ext;
    }
}

// A message its sender recalled offers its file no more: no row, nothing to press.
TEST(AttachmentRow, ARecalledIncomingMessageShowsNoFile) {
    ChatMessageWithAttachment item;
    static_cast<ChatMessageEntity&>(item) =
        chatMessage(QStringLiteral("m"), QStringLiteral("c"), kBob, recent(0), ChatMessageStatus::recalled);
    // The file is complete and of normal status, so it is the recalled status of the message that
    // hides it. The own recalled files in the table above do keep their row.
    item.mediaFile = fileRow(QStringLiteral("theirs.jpg"), MediaFileType::image, MediaFileStatus::normal);
    item.mediaFileId = 7;
    MessageRow row;
    row.item = item;
    row.senderName = QStringLiteral("Bob");
    const auto layout = MessageBubbleLayout::build(row, std::nullopt, BubbleStyle{}, 480);
    EXPECT_FALSE(layout->attachment());
    EXPECT_TRUE(layout->attachmentRect().isNull());
    // The centre of the bubble is probed because the row has no rectangle of its own to aim at.
    EXPECT_NE(layout->hitTest(layout->bubbleRect().center()).kind, MessageBubbleLayout::Hit::attachment);
}

// Under a priority label an own file row moves 10 further down; a normal one and a peer's
// file row do not.
TEST(AttachmentRow, AnOwnFileRowMovesTenDownUnderAPriorityLabel) {
    // Gives the row's distance from the top of its bubble, so where the bubble itself lies drops
    // out and two results can be subtracted from one another.
    const auto top = [](bool own, ChatMessagePriority priority) {
        ChatMessageWithAttachment item;
        static_cast<ChatMessageEntity&>(item) =
            chatMessage(QStringLiteral("m"), QStringLiteral("c"), own ? kAlice : kBob, recent(0),
                        ChatMessageStatus::read);
        item.priority = priority;
        item.mediaFile = fileRow(QStringLiteral("scan.jpg"), MediaFileType::image, MediaFileStatus::normal);
        item.mediaFileId = 7;
        MessageRow row;
        row.item = item;
        row.isOwn = own;
        row.senderName = QStringLiteral("Bob");
        const auto layout = MessageBubbleLayout::build(row, std::nullopt, BubbleStyle{}, 480);
        return layout->attachmentRect().top() - layout->bubbleRect().top();
    };
    // The difference between a labelled and an unlabelled bubble, so the height of everything
    // above the row that both share cancels out: 14 for an own message and 4 for a peer's.
    EXPECT_DOUBLE_EQ(
        top(true, ChatMessagePriority::asSoonAsPossible) - top(true, ChatMessagePriority::normal), 4 + 10)
        << "4 clear of the label for the payload, 10 more for the file row";
    EXPECT_DOUBLE_EQ(
        top(false, ChatMessagePriority::asSoonAsPossible) - top(false, ChatMessagePriority::normal), 4)
        << "a peer's sender line moves 4, its file row no further";
}

// An own message whose status has no text (received, deleted) shows an empty status next to
// its time and looks up no text; a status with a label shows the label's English text.
TEST(OwnStatusLine, AStatusWithoutTextShowsNothingAndLooksNothingUp) {
    const struct {
        ChatMessageStatus status;
        QString text;
    } cases[] = {{ChatMessageStatus::received, QString()},
                 {ChatMessageStatus::deleted, QString()},
                 {ChatMessageStatus::read, QStringLiteral("Read")}};
    for (const auto& c : cases) {
        ChatMessageWithAttachment item;
        static_cast<ChatMessageEntity&>(item) =
            chatMessage(QStringLiteral("m"), QStringLiteral("c"), kAlice, recent(0), c.status);
        MessageRow row;
        row.item = item;
        row.isOwn = true;
        // Created before the layout, so that a missing translation reported while the layout is
        // built is caught.
        test::LogCapture log;
        const auto layout = MessageBubbleLayout::build(row, std::nullopt, BubbleStyle{}, 480);
        // The list keeps its two places, the status first and the time last, even when the status
        // is empty; the line below relies on that.
        ASSERT_EQ(layout->statusTexts().size(), 2U) << toName(c.status).toStdString();
        EXPECT_EQ(layout->statusTexts().front(), c.text) << toName(c.status).toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("Translation missing"))) << toName(c.status).toStdString();
    }
}

// A long text from the server is cut with an ellipsis before the time, so the two never
// overlap; a short one shows whole.
TEST(OwnStatusLine, ALongServerTextIsCutBeforeTheTime) {
    const QString longText =
        QStringLiteral("Recipient is away until Monday; messages go to the on-call team of ward four");
    // Two statuses with the long text, one of them an error, and one with a text short enough to
    // stay whole.
    const struct {
        ChatMessageStatus status;
        QString serverText;
    } cases[] = {
        {ChatMessageStatus::sent, longText},
        {ChatMessageStatus::permanentError, longText},
        {ChatMessageStatus::delivered, QStringLiteral("On leave")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toName(c.status).toStdString());
        ChatMessageWithAttachment item;
        static_cast<ChatMessageEntity&>(item) =
            chatMessage(QStringLiteral("m"), QStringLiteral("c"), kAlice, recent(0), c.status);
        item.text = QStringLiteral("ok");
        item.statusTextFromServer = c.serverText;
        MessageRow row;
        row.item = item;
        row.isOwn = true;
        // Kept in a variable because the measurement below needs the same font family as the
        // layout.
        const BubbleStyle style;
        const auto layout = MessageBubbleLayout::build(row, std::nullopt, style, 320);
        // The shown list holds only the status text, while statusTexts() holds the uncut status
        // and the time behind it.
        ASSERT_EQ(layout->shownStatusTexts().size(), 1U);
        const QString whole = layout->statusTexts().front();
        EXPECT_TRUE(whole.contains(c.serverText)) << whole.toStdString();
        const QString shown = layout->shownStatusTexts().front();
        // Has to match the font of the status line in family, size and weight, or the widths below
        // would be measured against other letters.
        const QFontMetricsF metrics(appFont(style.family, 10, 400));
        // Star none, icon 18, the time and its 8-pixel gap: the rest is the text's.
        const double room =
            layout->statusRect().width() - 18 - metrics.horizontalAdvance(layout->statusTexts().back()) - 8;
        EXPECT_LE(metrics.horizontalAdvance(shown), room);
        if (c.serverText == longText) {
            // U+2026 is the single ellipsis character, not three full stops.
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        } else {
            EXPECT_EQ(shown, whole);
        }
    }
}

// A peer's thumbnail is decoded on the interface thread when its row is drawn: one that is
// ours decodes, one whose few kilobytes claim 144 megapixels (a 1-bit picture of one
// colour) is refused from its header and the row draws the tile.
TEST(AttachmentThumbnail, AThumbnailClaimingAHugePictureIsNotDecoded) {
    MediaFileEntity ours = fileRow(QStringLiteral("ours.jpg"), MediaFileType::image);
    // The counterpart to the refusal below: an ordinary thumbnail does decode, so a null image
    // there comes from the size and not from a decoder that never works.
    EXPECT_FALSE(ChatMessageAttachmentFile::fromMediaFile(ours, false).thumbnailImage().isNull());

    // 12000 x 12000 is 144 million pixels. Even at one bit each that is 1500 bytes a line and 18
    // million in all, but one flat colour compresses to very little.
    QImage huge(12000, 12000, QImage::Format_Mono);
    huge.fill(0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(huge.save(&buffer, "PNG"));
    // The Base64 text is measured and not the PNG, since it is the text that travels in the
    // message, and Base64 is about a third longer.
    ASSERT_LT(bytes.toBase64().size(), 32000); // within what a received message may carry
    // A copy of the good file with only the thumbnail changed, so nothing else can account for the
    // different outcome.
    MediaFileEntity bomb = ours;
    bomb.thumbnail = QString::fromLatin1(bytes.toBase64());
    EXPECT_TRUE(ChatMessageAttachmentFile::fromMediaFile(bomb, false).thumbnailImage().isNull());
}

// A sender's file name is outside text: an override in it must not make "invoice<RLO>fdp.html"
// read as a PDF; the tile draws exactly what the name without the override draws.
TEST(AttachmentRowPaint, AnOverrideInAFileNameDoesNotReorderIt) {
    // Everything but the name is fixed, so two images differ only if the names are drawn
    // differently.
    const auto painted = [](const QString& name) {
        ChatMessageAttachmentFile file;
        file.fileExt = QStringLiteral("html");
        file.fileName = name;
        file.size = 2048;
        QImage image(320, 90, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        file.paint(painter, QRectF(0, 0, 320, 90), QFont().family(), Qt::black, Qt::gray, QImage());
        return image;
    };
    const QImage clean = painted(QStringLiteral("invoicefdp.html"));
    // U+202E is the right-to-left override. Were it obeyed, the "fdp.html" after it would read
    // backwards as "lmth.pdf" and the name would seem to end in .pdf.
    EXPECT_EQ(painted(QStringLiteral("invoice\u202Efdp.html")), clean);
    // The name as it would look with the override obeyed. It has to differ from the plain one,
    // which shows that the comparison above can tell names apart.
    EXPECT_NE(painted(QStringLiteral("invoicelmth.pdf")), clean);
}

// Under a larger desktop text (run again at twice the text size) the row's lines grow by the
// client's damping and stay inside the row's 80 px, and the extension stays inside its tile.
TEST(TextDampingAttachmentRow, ItsLinesAndExtensionStayInsideTheRow) {
    ChatMessageAttachmentFile row;
    row.fileExt = QStringLiteral("docx");
    row.fileName = QStringLiteral("discharge_summary_ward_4.docx");
    // An unknown type with this extension gives the row its third line, and so the greatest height
    // there is to check.
    row.mediaType = MediaFileType::unknown;
    row.size = 123456;
    ASSERT_TRUE(row.sizeText() && row.extraKey()) << "name, size and the unsupported notice: the tallest row";
    const int height = int(ChatMessageAttachmentFile::kThumbnail);
    // Twice as high as the row, so that a line running past the row is painted where the scan can
    // find it and not cut off by the image.
    QImage image(360, 2 * height, QImage::Format_ARGB32);
    // Drawn at the screen's font dpi, as in a bubble.
    const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    // An image keeps its resolution in dots per metre, and an inch is 0.0254 m: 96 dpi becomes 96
    // / 0.0254, rounded to 3780.
    image.setDotsPerMeterX(int(std::lround(dpi / 0.0254)));
    image.setDotsPerMeterY(int(std::lround(dpi / 0.0254)));
    image.fill(Qt::white);
    QPainter painter(&image);
    row.paint(painter, QRectF(0, 0, image.width(), height), QStringLiteral("Metropolis"), Qt::black, Qt::gray,
              QImage());
    painter.end();
    // The ground is pure white, so anything clearly darker counts as text; the 0.9 passes over the
    // faintest smoothed edges.
    const auto inked = [&](int x, int y) { return image.pixelColor(x, y).lightnessF() < 0.9; };
    int lowest = -1;
    for (int y = 0; y < image.height(); ++y) {
        // Starts 10 px right of the square tile, whose colour would otherwise count as ink on each
        // of its lines.
        for (int x = height + 10; x < image.width(); ++x) {
            if (inked(x, y)) {
                // Overwritten by each later line with ink, so the loops end with the lowest one;
                // the break only ends the search along the current line.
                lowest = y;
                break;
            }
        }
    }
    ASSERT_GE(lowest, 0) << "the lines are drawn";
    EXPECT_LT(lowest, height) << "the last line ends inside the row";
    const QColor tile = Palette::fromExtension(row.fileExt);
    for (int y = 4; y < height - 4; ++y) {
        // Two columns near the left edge and two near the right one, with the top and bottom 4 px
        // left out for the rounded corners. A letter that reached them would change the colour
        // there.
        for (int x : {1, 2, height - 3, height - 2}) {
            ASSERT_EQ(image.pixelColor(x, y).name().toStdString(), tile.name().toStdString())
                << "the extension reaches the tile's edge at " << x << "," << y;
        }
    }
}

// A file's tile is drawn in its type's colour, so a spreadsheet is the spreadsheet green on
// any bubble of either theme.
TEST(AttachmentTile, IsDrawnInTheColourOfItsFileType) {
    // The last one, "qqq", is no known type, so the colour for unknown extensions is covered too.
    for (const QString& ext : {QStringLiteral("xlsx"), QStringLiteral("docx"), QStringLiteral("pdf"),
                               QStringLiteral("txt"), QStringLiteral("zip"), QStringLiteral("qqq")}) {
        SCOPED_TRACE(ext.toStdString());
        ChatMessageAttachmentFile row;
        row.fileExt = ext;
        row.fileName = QStringLiteral("ward.") + ext;
        QImage image(320, int(ChatMessageAttachmentFile::kThumbnail), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        row.paint(painter, QRectF(image.rect()), QStringLiteral("Inter"), Qt::black, Qt::gray, QImage());
        painter.end();
        // Above the centred label, clear of the rounded corners.
        EXPECT_EQ(image.pixelColor(int(ChatMessageAttachmentFile::kThumbnail / 2), 3).name(),
                  Palette::fromExtension(ext).name());
    }
}

// An audio file's tile holds the audio glyph in place of its extension, which every other
// kind without a picture shows.
TEST(AttachmentTile, AnAudioFileShowsTheAudioGlyphInPlaceOfItsExtension) {
    // The same name and extension for both calls; only the media type changes, so a difference
    // between the two tiles can come from nothing else.
    const auto tile = [](MediaFileType type) {
        ChatMessageAttachmentFile row;
        row.fileExt = QStringLiteral("mp3");
        row.fileName = QStringLiteral("handover.mp3");
        row.mediaType = type;
        QImage image(320, int(ChatMessageAttachmentFile::kThumbnail), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        row.paint(painter, QRectF(image.rect()), QStringLiteral("Inter"), Qt::black, Qt::gray, QImage());
        painter.end();
        const int side = int(ChatMessageAttachmentFile::kThumbnail);
        // Cut down to the square tile, since the text to its right may depend on the type as well
        // and would hide what is being compared.
        return image.copy(0, 0, side, side);
    };
    const QImage audio = tile(MediaFileType::audio);
    EXPECT_NE(audio, tile(MediaFileType::document)) << "the audio tile shows its extension";
    const int side = int(ChatMessageAttachmentFile::kThumbnail);
    // The glyph changes the middle of the tile only; the ground keeps the colour of the extension.
    EXPECT_EQ(audio.pixelColor(side / 2, 3).name(), Palette::fromExtension(QStringLiteral("mp3")).name());
}

// A quoted or shared file's small tile is its row's type icon in small: a document on its
// type's colour, a sound file with the audio glyph, in the bubble's quote and in the composer's.
TEST(AttachmentTile, TheSmallTileOfAQuotedOrSharedFileIsItsRowsTileInSmall) {
    const int side = int(ChatQuoteMessageView::kLeading);
    for (const auto& [name, type] :
         {std::pair{"ward.pdf", MediaFileType::document}, std::pair{"rota.xlsx", MediaFileType::document},
          std::pair{"bundle.zip", MediaFileType::unknown}, std::pair{"handover.mp3", MediaFileType::audio}}) {
        SCOPED_TRACE(name);
        const MediaFileEntity file = fileRow(QString::fromLatin1(name), type);
        const QString colour = Palette::fromExtension(file.fileExt).name();

        // Owns the label that chatMediaFileTile makes with it as parent, so the label goes at the
        // end of each round.
        QWidget parent;
        const QImage composer = chatMediaFileTile(file, &parent)->pixmap().toImage();
        EXPECT_EQ(composer.pixelColor(composer.width() / 2, 2).name(), colour) << "the composer's tile";

        QuotePresentation quote;
        quote.leading = QuotePresentation::Leading::fileThumbnail;
        quote.file = file;
        quote.sender = QStringLiteral("Bob Baker");
        const ChatQuoteMessageView view = ChatQuoteMessageView::make(quote, false);
        const PayloadPaintStyle style{QStringLiteral("Inter"), false, Qt::black, 1.0};
        // The view measures itself first and is then painted at exactly that size, so the tile
        // lies where the sums below expect it.
        const QSizeF size = view.size(style, 300);
        QImage bubble(size.toSize(), QImage::Format_ARGB32);
        bubble.fill(Qt::white);
        QPainter painter(&bubble);
        view.paint(painter, QRectF(QPointF(0, 0), size), style);
        painter.end();
        // The tile starts after the quote's bar and its padding, and the next line centres it in
        // the height: in a quote 60 high, a tile of 40 would start at 10.
        const double left = ChatQuoteMessageView::kBar + ChatQuoteMessageView::kPadding;
        const double top = (size.height() - side) / 2;
        // The sample is taken in the middle across and 2 px below the top edge, above the label or
        // glyph.
        EXPECT_EQ(bubble.pixelColor(int(left + side / 2), int(top + 2)).name(), colour)
            << "the bubble's quote";
    }
}

// The tile of a row as painted with the picture the row decodes.
QImage paintedTile(const ChatMessageAttachmentFile& row) {
    // Unlike the painting in the tests above, this passes the row's own decoded thumbnail, so a
    // picture appears wherever the row still offers one.
    QImage image(320, int(ChatMessageAttachmentFile::kThumbnail), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    row.paint(painter, QRectF(image.rect()), QStringLiteral("Inter"), Qt::black, Qt::gray,
              row.thumbnailImage());
    painter.end();
    const int side = int(ChatMessageAttachmentFile::kThumbnail);
    return image.copy(0, 0, side, side);
}

// A deleted picture or video keeps no picture in its row: the grey deleted tile with the glyph
// of its kind stands in for it. A video's picture is marked as one.
TEST(AttachmentTile, ADeletedPictureShowsTheDeletedTileAndAVideoIsMarked) {
    const int side = int(ChatMessageAttachmentFile::kThumbnail);
    for (const auto& [name, type] :
         {std::pair{"scan.jpg", MediaFileType::image}, std::pair{"wound.mp4", MediaFileType::video}}) {
        SCOPED_TRACE(name);
        // Both files are built with a thumbnail and differ only in status, so the picture missing
        // from the second is withheld because of the deletion.
        const auto kept =
            ChatMessageAttachmentFile::fromMediaFile(fileRow(QString::fromLatin1(name), type), false);
        const auto gone = ChatMessageAttachmentFile::fromMediaFile(
            fileRow(QString::fromLatin1(name), type, MediaFileStatus::deleted), false);
        ASSERT_FALSE(kept.thumbnailImage().isNull());
        EXPECT_TRUE(gone.thumbnailImage().isNull());
        const QImage deletedTile = paintedTile(gone);
        EXPECT_EQ(deletedTile.pixelColor(side / 2, 3).name(), QColor(0xFF9E9E9E).name());
        // Another colour at the centre than near the top shows that something is drawn on the grey
        // tile.
        EXPECT_NE(deletedTile.pixelColor(side / 2, side / 2).name(), QColor(0xFF9E9E9E).name())
            << "the glyph of its kind";
    }
    const auto picture = ChatMessageAttachmentFile::fromMediaFile(
        fileRow(QStringLiteral("a.jpg"), MediaFileType::image), false);
    // A copy with the same picture in which only the type changes, so the two tiles could not
    // differ if the video had no mark.
    auto video = picture;
    video.mediaType = MediaFileType::video;
    EXPECT_NE(paintedTile(picture), paintedTile(video)) << "the video's picture carries the play mark";

    // The small tile of a quote or a shared file is never in the deleted look.
    const MediaFileEntity deleted =
        fileRow(QStringLiteral("scan.jpg"), MediaFileType::image, MediaFileStatus::deleted);
    QuotePresentation quote;
    quote.leading = QuotePresentation::Leading::fileThumbnail;
    quote.file = deleted;
    // The quote does not follow the row here: the deleted file's picture is still passed on to its
    // small tile.
    EXPECT_FALSE(ChatQuoteMessageView::make(quote, false).thumbnail.isNull());
    QWidget parent;
    EXPECT_FALSE(chatMediaFileTile(deleted, &parent)->pixmap().isNull());
}

// The fixture for rows in a real list: store() writes files and messages to the database, a test
// then opens the room over them, and presses or grabs go through the window.
class AttachmentRowsTest : public test::ConversationContentTest {
protected:
    bool needsEngine() const override { return false; }
    void TearDown() override {
        // The theme is shared by the whole process and the screenshot tests switch it, so it goes
        // back to light for whichever test runs next.
        AppTheme::instance().setBrightness(Brightness::light);
        test::ConversationContentTest::TearDown();
    }

    // One message per file, Bob's and Alice's alternating (`recalledIndex` an own recalled
    // one); answers their uuids.
    QStringList store(const std::vector<MediaFileEntity>& files, int recalledIndex = -1) {
        std::vector<ChatMessageEntity> messages;
        QStringList uuids;
        int step = 0;
        for (const MediaFileEntity& file : files) {
            // The file is inserted first because the database gives it its id, which the message
            // below has to carry to be joined with it.
            const MediaFileEntity stored = await(MediaFilesRepository::insertMediaFile(file));
            // Odd steps are Alice's, and so is the recalled one wherever it falls: with
            // recalledIndex 8 the even step 8 becomes an own message as well. The default -1
            // matches no step.
            const bool own = step % 2 == 1 || step == recalledIndex;
            ChatMessageEntity m = chatMessage(QStringLiteral("a%1").arg(step), QStringLiteral("c-bob"),
                                              own ? kAlice : kBob, recent(step), ChatMessageStatus::read);
            if (step == recalledIndex) {
                m.status = ChatMessageStatus::recalled;
            }
            m.readAt = m.createdAt;
            m.mediaFileId = stored.id;
            // Only the first message has a text, so one bubble shows a file together with words
            // and the others show the file alone.
            m.text = step == 0 ? QStringLiteral("The scan from this morning") : QString();
            messages.push_back(m);
            uuids << m.uuid;
            ++step;
        }
        // Written in one go after the loop, when the files that the messages point to are all in
        // place.
        await(ChatRepository::upsertChatMessagesList(messages));
        return uuids;
    }
};

TEST_F(AttachmentRowsTest, PressingARowOpensItsFile) {
    const ConversationEntity conversation = bobConversation();
    const QStringList uuids = store({fileRow(QStringLiteral("scan.pdf"), MediaFileType::document)});
    std::vector<MediaFileEntity> opened;
    ConversationContentOptions options;
    // The callback fills a local list by reference, so `opened` has to stay alive for as long as
    // the view can call it; here both last until the end of the test.
    options.actions.openAttachment = [&](const MediaFileEntity& file) { opened.push_back(file); };
    ChatRoomCubit& room = openRoom(conversation);
    open(room, std::move(options));
    // The rectangles read next are valid only after a layout, which is forced here instead of
    // waiting for the event loop.
    list().layoutNow();
    const auto layout = list().bubbleDelegate()->layoutAt(rowOf(uuids[0]));
    ASSERT_TRUE(layout && layout->attachment());
    // The attachment's rectangle counts from the corner of its own row, so the row's place in the
    // list is added to it.
    const QPoint at = rectOf(uuids[0]).topLeft() + layout->attachmentRect().center().toPoint();
    // The press goes to the window and not to the list, so the position is mapped from the
    // viewport and the click takes the way of a real one.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, list().viewport()->mapTo(window.get(), at));
    // Exactly one: a press that was handled both by the row and by the bubble around it would be
    // counted twice.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].fileName, QStringLiteral("scan.pdf"));
}

class AttachmentRowsScreenshotTest : public AttachmentRowsTest,
                                     public ::testing::WithParamInterface<Brightness> {};

TEST_P(AttachmentRowsScreenshotTest, ImageVideoPdfZipUnknownAndDeleted) {
    // Set before the room opens, so that the rows are laid out and drawn in this theme from the
    // start.
    AppTheme::instance().setBrightness(GetParam());
    const ConversationEntity conversation = bobConversation();
    // Nine files, and the 8 counts from zero, so the last one, recalled-photo.jpg, is the own
    // recalled message with the blurred picture.
    store({fileRow(QStringLiteral("ward-round.jpg"), MediaFileType::image),
           fileRow(QStringLiteral("dressing-change.mp4"), MediaFileType::video),
           fileRow(QStringLiteral("discharge summary.pdf"), MediaFileType::document),
           fileRow(QStringLiteral("lab-exports.zip"), MediaFileType::unknown),
           fileRow(QStringLiteral("bed-census.xlsx"), MediaFileType::document),
           fileRow(QStringLiteral("monitor.qqq"), MediaFileType::unknown),
           fileRow(QStringLiteral("old-report.pdf"), MediaFileType::document, MediaFileStatus::deleted),
           fileRow(QStringLiteral("old-photo.jpg"), MediaFileType::image, MediaFileStatus::deleted),
           fileRow(QStringLiteral("recalled-photo.jpg"), MediaFileType::image)},
          8);
    ChatRoomCubit& room = openRoom(conversation);
    // Far taller than the default use needs, to get the nine rows into a single picture: at 80 px
    // each the files alone take 720.
    open(room, {}, QSize(560, 1400));
    list().layoutNow();
    list().scrollToBottomNow();
    test::drainEvents();
    const QImage image = window->grab().toImage();
    ASSERT_FALSE(image.isNull());
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    const QString suffix =
        GetParam() == Brightness::dark ? QStringLiteral("_dark") : QStringLiteral("_light");
    // The picture is only saved, for a person to look at; the test fails when it cannot be taken
    // or written, not when it looks different.
    EXPECT_TRUE(
        image.save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath("attachment_rows" + suffix + ".png")));
}

INSTANTIATE_TEST_SUITE_P(Themes, AttachmentRowsScreenshotTest,
                         ::testing::Values(Brightness::light, Brightness::dark));

} // namespace
} // namespace orvo
