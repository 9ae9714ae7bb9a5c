// The file of a quoted message in the composer's quote strip, looked up in alice's real
// encrypted database through the room: a stored file shows its name, size and, for a
// kind that cannot be previewed, the orange notice; a file that is not stored shows the
// "unable to process" line.
#include "database/repositories/media_files_repository.h"
#include "features/conversation/conversation_fixture.h"
#include "features/conversation/widgets/chat_quote_message_attachment.h"
#include "foundation/i18n/translations.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;
using test::waitUntil;

struct StripCase {
    const char* name;
    MediaFileType type;
    bool stored;
    ChatQuoteMessageAttachment::Shown shown;
    bool notice;
};

class QuoteStripTest : public test::ConversationTest, public ::testing::WithParamInterface<StripCase> {
protected:
    void SetUp() override { test::ConversationTest::SetUp(); }
    void TearDown() override { test::ConversationTest::TearDown(); }
};

using QuoteStripTextTest = QuoteStripTest;

TEST_P(QuoteStripTest, TheQuotedFileIsLookedUpAndShownForItsKind) {
    const StripCase& c = GetParam();
    ChatRoomCubit& room = openRoom(bobConversation());
    ChatMessageEntity quoted =
        test::chatMessage(QStringLiteral("q"), QStringLiteral("c-bob"), 1002, test::recent(0));
    quoted.text = QStringLiteral("see attached");
    if (c.stored) {
        MediaFileEntity file;
        file.fileName = QString::fromLatin1(c.name);
        file.fileExt = mediaFileTypeExtensionFromFileName(file.fileName);
        file.mediaType = c.type;
        file.size = 2048;
        file.url = QStringLiteral("srv-") + file.fileName;
        quoted.mediaFileId = await(MediaFilesRepository::insertMediaFile(file)).id;
    } else {
        quoted.mediaFileId = 987654;
    }
    ChatQuoteMessageAttachment view(quoted, [&room](std::int64_t id) { return room.quotedMediaFile(id); });
    EXPECT_EQ(view.shown(), ChatQuoteMessageAttachment::Shown::processing);
    ASSERT_TRUE(waitUntil([&] { return view.shown() != ChatQuoteMessageAttachment::Shown::processing; }));
    EXPECT_EQ(view.shown(), c.shown);
    if (c.stored) {
        EXPECT_EQ(view.nameLabel()->text(), QString::fromLatin1(c.name));
    } else {
        EXPECT_EQ(view.nameLabel()->text(),
                  uiText(QStringLiteral("label.conversation.attachment.unable_process")));
    }
    EXPECT_EQ(!view.noticeLabel()->isHidden(), c.notice);
}

// The quoted file's message text is drawn on at most two lines at the view's width, the
// second cut with an ellipsis, however long its one line is.
TEST_F(QuoteStripTextTest, TheTextUnderTheFileKeepsToTwoDrawnLines) {
    ChatRoomCubit& room = openRoom(bobConversation());
    ChatMessageEntity quoted =
        test::chatMessage(QStringLiteral("q-long"), QStringLiteral("c-bob"), 1002, test::recent(0));
    quoted.text = QStringLiteral("the scan from this morning shows no change ").repeated(20).trimmed();
    quoted.mediaFileId = 987654;
    ChatQuoteMessageAttachment view(quoted, [&room](std::int64_t id) { return room.quotedMediaFile(id); });
    view.resize(400, 120);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.shown() != ChatQuoteMessageAttachment::Shown::processing; }));
    test::drainEvents();
    auto* text = view.findChild<ClampedLabel*>(QStringLiteral("quoteAttachmentText"));
    ASSERT_NE(text, nullptr);
    const QStringList lines = text->shownLines();
    EXPECT_EQ(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
    for (const QString& line : lines) {
        EXPECT_LE(text->fontMetrics().horizontalAdvance(line), text->contentsRect().width())
            << line.toStdString();
    }
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, QuoteStripTest,
    ::testing::Values(
        StripCase{"scan.pdf", MediaFileType::document, true, ChatQuoteMessageAttachment::Shown::file, false},
        StripCase{"bundle.zip", MediaFileType::unknown, true, ChatQuoteMessageAttachment::Shown::file, false},
        StripCase{"notes.qqq", MediaFileType::unknown, true, ChatQuoteMessageAttachment::Shown::file, true},
        StripCase{"missing.pdf", MediaFileType::document, false,
                  ChatQuoteMessageAttachment::Shown::unableToProcess, false}));

} // namespace
} // namespace orvo
