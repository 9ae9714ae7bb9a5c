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

#include <QFontInfo>
#include <QLabel>
#include <QVBoxLayout>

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

// A quoted file's long name stays on one line cut with an ellipsis where the strip ends, so the
// strip never grows wider than the composer; its size and notice lines are set smaller than the name.
TEST_F(QuoteStripTextTest, ALongFileNameIsCutOnOneLineOverSmallerSizeAndNoticeLines) {
    ChatRoomCubit& room = openRoom(bobConversation());
    ChatMessageEntity quoted =
        test::chatMessage(QStringLiteral("q-name"), QStringLiteral("c-bob"), 1002, test::recent(0));
    MediaFileEntity file;
    file.fileName =
        QStringLiteral("discharge summary and medication plan ").repeated(6) + QStringLiteral(".qqq");
    file.fileExt = mediaFileTypeExtensionFromFileName(file.fileName);
    file.mediaType = MediaFileType::unknown;
    file.size = 2048;
    file.url = QStringLiteral("srv-long");
    quoted.mediaFileId = await(MediaFilesRepository::insertMediaFile(file)).id;
    QWidget holder;
    auto* layout = new QVBoxLayout(&holder);
    auto* view =
        new ChatQuoteMessageAttachment(quoted, [&room](std::int64_t id) { return room.quotedMediaFile(id); });
    // As the strip holds it: aligned to the start.
    layout->addWidget(view, 0, Qt::AlignLeft);
    holder.resize(400, 160);
    holder.show();
    ASSERT_TRUE(waitUntil([&] { return view->shown() == ChatQuoteMessageAttachment::Shown::file; }));
    test::drainEvents();
    EXPECT_LE(holder.minimumSizeHint().width(), 400);
    EXPECT_LE(view->width(), 400);
    auto* name = view->findChild<ClampedLabel*>(QStringLiteral("quoteAttachmentName"));
    ASSERT_NE(name, nullptr);
    const QStringList lines = name->shownLines();
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(lines.front().endsWith(QChar(0x2026))) << lines.front().toStdString();
    EXPECT_LE(name->fontMetrics().horizontalAdvance(lines.front()), name->contentsRect().width());
    // Cut where the strip ends, not at the width of the shorter lines under it.
    EXPECT_GT(name->width(), 300);
    ASSERT_FALSE(view->sizeLabel()->isHidden());
    ASSERT_FALSE(view->noticeLabel()->isHidden());
    const double nameSize = QFontInfo(name->font()).pointSizeF();
    EXPECT_LT(QFontInfo(view->sizeLabel()->font()).pointSizeF(), nameSize);
    EXPECT_LT(QFontInfo(view->noticeLabel()->font()).pointSizeF(), nameSize);
    EXPECT_GE(view->noticeLabel()->font().weight(), QFont::DemiBold);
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
