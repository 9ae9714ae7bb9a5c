// Who a conversation printout names as each message's sender: the directory's contact
// of the verified sender id; the name a packet carried only for a sender the directory
// does not know, and marked so.
#include "database/repositories/chat_repository.h"
#include "database/service/database_service.h"
#include "features/files/conversation_printing.h"
#include "foundation/utils/picture_decoding.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Checks what a printed conversation contains, at two depths. The first test stores messages in a
// scratch user database, reads them back and compares the sender text that
// ConversationPrinting::content gives each one. The second builds its messages in memory, runs
// printMessages with replaced preview and alert seams, and lists the pictures inside the PDF
// handed to the preview. Both act as user kMe and set up the scratch databases before anything
// else.
constexpr std::int64_t kMe = 12;

TEST(ConversationPrintingTest, TheSenderIsTheDirectorysContactNotTheNameThePacketCarried) {
    test::ScratchDatabases databases{kMe};
    // This row makes 1003 a known contact, whose printed name is the first and last name joined,
    // "Carol Chen". The test adds no row for 1009 or 1010, so those two count as unknown.
    test::await(DatabaseService::userDatabase()->database()->execute(
        QStringLiteral("INSERT INTO individuals (type, first_name, last_name, shared_group_orvo_ids, "
                       "shared_role_orvo_ids, orvo_id, contact_type, contact_activity_status, is_starred, "
                       "last_updated_at) VALUES ('user', 'Carol', 'Chen', '[]', '[]', 1003, 1, 0, 0, 0)"),
        {}));
    ConversationEntity conversation = ConversationEntity::initial();
    conversation.contactOrvoId = 1003;
    conversation.contactType = OrvoContactType::user;
    // The returned entity replaces the local one, because its uuid ties the messages below to the
    // conversation.
    conversation = test::await(ChatRepository::insertConversation(conversation));

    // 1003 and 1009 claim the same name, but 1003 prints as the directory's "Carol Chen" while
    // 1009 prints the claim with the marker. With no claim at all, 1010 falls back to its id as
    // text. The user's own message keeps its name unmarked.
    const struct {
        const char* uuid;
        std::int64_t sender;
        const char* claimed;
        const char* printed;
    } cases[] = {
        {"known", 1003, "Dr Carol Chen (Pharmacy)", "Carol Chen"},
        {"unknown", 1009, "Dr Carol Chen (Pharmacy)",
         "Dr Carol Chen (Pharmacy) (name given by the sender, not verified)"},
        {"unknown-unnamed", 1010, "", "1010"},
        {"own", kMe, "Me Myself", "Me Myself"},
    };
    ConversationPrintSource source;
    source.conversation = conversation;
    source.name = QStringLiteral("Carol Chen");
    source.userId = kMe;
    for (const auto& c : cases) {
        ChatMessageEntity message;
        message.uuid = QLatin1String(c.uuid);
        message.conversationUuid = conversation.uuid;
        message.createdAt = message.deviceReceivedAt = QDateTime::currentDateTimeUtc();
        message.senderOrvoId = c.sender;
        message.displaySenderOrvoId = QString::number(c.sender);
        message.senderName = QString::fromUtf8(c.claimed);
        message.text = QStringLiteral("hello");
        test::await(ChatRepository::insertChatMessage(message));
        // Messages are added in the order of the cases, which the comparison by index at the end
        // relies on.
        source.messages.push_back(*test::await(ChatRepository::getMessageWithAttachment(message.uuid)));
    }
    const ConversationPdfContent content = test::await(ConversationPrinting::content(source));
    // Fatal on purpose: with fewer messages the loop below would index past the end.
    ASSERT_EQ(content.messages.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(content.messages[i].sender, QString::fromUtf8(cases[i].printed)) << cases[i].uuid;
    }
}

QString base64Jpeg(QSize size) {
    QImage picture(size, QImage::Format_Grayscale8);
    picture.fill(qRgb(0x50, 0x50, 0x50));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 50);
    return QString::fromLatin1(bytes.toBase64());
}

// Peers' thumbnails are decoded on a worker, at most as large as they are drawn; one
// claiming more than a thumbnail ever holds is left out and the printout still shows.
TEST(ConversationPrintingTest, ThumbnailsAreDecodedOffTheInterfaceThreadAndAHugeOneIsLeftOut) {
    test::ScratchDatabases databases{kMe};
    ConversationEntity conversation = ConversationEntity::initial();
    conversation.contactOrvoId = 1003;
    ConversationPrintSource source;
    source.conversation = conversation;
    source.name = QStringLiteral("Carol Chen");
    source.userId = kMe;
    // The first picture has 60,000 pixels and the second 7,200,000, so the two lie on either side
    // of what is accepted as a thumbnail.
    const struct {
        const char* uuid;
        QSize size;
    } thumbnails[] = {{"small", QSize(300, 200)}, {"huge", QSize(12000, 600)}};
    for (const auto& t : thumbnails) {
        ChatMessageWithAttachment message;
        message.uuid = QLatin1String(t.uuid);
        message.conversationUuid = conversation.uuid;
        message.createdAt = message.deviceReceivedAt = QDateTime::currentDateTimeUtc();
        message.senderOrvoId = kMe;
        message.text = QStringLiteral("see attached");
        message.mediaFile.fileName = QStringLiteral("scan.jpg");
        message.mediaFile.thumbnail = base64Jpeg(t.size);
        source.messages.push_back(message);
    }
    std::optional<MediaFileEntity> shown;
    std::function<void()> closePreview;
    ConversationPrinting::Seams seams;
    // Instead of opening a preview, the seam keeps the printout and its close callback. The test
    // can then read the PDF first and report the preview closed as its last step.
    seams.showPreview = [&](MediaFileEntity printout, std::function<void()> closed) {
        shown = printout;
        closePreview = std::move(closed);
    };
    seams.alert = [](const QString&, const QString&) {};
    ConversationPrinting printing(std::move(seams));
    // The counter outlives a single print, so the test compares it with its earlier value and not
    // with zero.
    const int before = PictureDecoding::interfaceThreadDecodes;
    test::await(printing.printMessages(source));
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(PictureDecoding::interfaceThreadDecodes, before);
    QProcess images;
    images.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), *shown->decryptedFilePath});
    ASSERT_TRUE(images.waitForFinished(30000));
    const QStringList rows =
        QString::fromUtf8(images.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // Two heading rows, then one row per picture drawn: the small thumbnail only, no larger
    // than the thumbnail's drawn width.
    ASSERT_EQ(rows.size(), 3) << rows.join('\n').toStdString();
    // pdfimages pads its columns with spaces; simplified() reduces each run to one so the split
    // gives clean fields. The order is page, num, type, width, which puts the width at index 3.
    const QStringList columns = rows[2].simplified().split(' ');
    EXPECT_LE(columns.value(3).toInt(), 548) << rows[2].toStdString();
    closePreview();
}

} // namespace
} // namespace orvo
