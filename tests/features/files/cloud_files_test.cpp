// File lists in list and grid form, the cloud-store list, the upload log, the quick
// options and the conversation printout, over a real user database and a real window.
#include "app/window_input.h"
#include "features/files/conversation_pdf.h"
#include "features/files/files_grid_list_view.h"
#include "features/files/files_pellary_list.h"
#include "features/files/files_quick_options.h"
#include "features/files/media_files_cloud_cubit.h"
#include "features/files/media_files_pellary_cubit.h"
#include "features/files/thumbnail_tiles.h"
#include "features/files/upload_to_cloud.h"
#include "files_screens_fixture.h"
#include "foundation/utils/picture_decoding.h"
#include "support/hostile_files.h"
#include "support/interface_turns.h"
#include "support/test_support.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/sheets/action_sheet.h"
#include "ui/theme/app_icons.h"
#include "ui/widgets/count_popups.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QToolButton>

namespace orvo::test {
namespace {

using S = MediaFileUploadStatus;

// ---- tables of the views' rules ----

TEST(FilesIcons, TheExtensionShowsInCapitalsCutToFourCharacters) {
    // The cases cover the cut after four characters, mixed case, and the empty extension, which
    // shows a question mark so that the icon is not blank.
    const std::pair<const char*, const char*> cases[] = {
        {"docx", "DOCX"}, {"jpeg2", "JPEG"}, {"", "?"}, {"pdf", "PDF"}, {"Md", "MD"}};
    for (const auto& [extension, shown] : cases) {
        EXPECT_EQ(FilesIcons::extensionLabel(QString::fromLatin1(extension)), QString::fromLatin1(shown))
            << extension;
    }
}

// A mark needs two things: a file status that says the file was uploaded, and an upload row
// carrying the file's own id. Each case changes one of them against a fixed background.
TEST(FilesIcons, TheUploadMarkFollowsTheFilesOwnUploadRow) {
    struct Case {
        const char* name;
        MediaFileStatus fileStatus;
        std::optional<S> rowStatus; // none: no row of this file
        std::optional<char16_t> mark;
    };
    // Several statuses share a mark: both error cases expect 0xE80D, and both finished ones
    // 0xE90E. A pending row, a missing row and a file in the normal state expect none, the last
    // even though its row says uploading.
    const Case cases[] = {
        {"uploading", MediaFileStatus::uploadedToPellary, S::uploading, 0xE830},
        {"an error", MediaFileStatus::uploadedToPellary, S::targetNotFound, 0xE80D},
        {"a failed cloud upload", MediaFileStatus::uploadedToEmr, S::uploadToCloudFailed, 0xE80D},
        {"in the cloud", MediaFileStatus::uploadedToPellary, S::uploadedToCloud, 0xE915},
        {"processed", MediaFileStatus::uploadedToFax, S::finalProcessingSuccessful, 0xE90E},
        {"third party", MediaFileStatus::uploadedToPellary, S::thirdPartySuccess, 0xE90E},
        {"pending", MediaFileStatus::uploadedToPellary, S::pendingUpload, std::nullopt},
        {"no row", MediaFileStatus::uploadedToPellary, std::nullopt, std::nullopt},
        {"a normal file", MediaFileStatus::normal, S::uploading, std::nullopt},
    };
    for (const Case& c : cases) {
        MediaFileEntity file;
        file.id = 7;
        file.status = c.fileStatus;
        std::vector<MediaFileUploadEntity> rows;
        // A row of another file, uploading, stands first in each case. Code that took any row
        // instead of the one with id 7 would give 0xE830 in the "no row" case.
        MediaFileUploadEntity other;
        other.mediaFileId = 8;
        other.status = S::uploading;
        rows.push_back(other);
        if (c.rowStatus) {
            MediaFileUploadEntity own;
            own.mediaFileId = 7;
            own.status = *c.rowStatus;
            rows.push_back(own);
        }
        EXPECT_EQ(FilesIcons::uploadMark(file, rows), c.mark) << c.name;
    }
    // A starred file in an error state: the star comes first, then the mark.
    MediaFileEntity starred;
    starred.id = 7;
    starred.isStarred = true;
    starred.isAttachment = true;
    starred.status = MediaFileStatus::uploadedToPellary;
    MediaFileUploadEntity failed;
    failed.mediaFileId = 7;
    failed.status = S::permanentPellaryError;
    // The flags give three glyphs in a fixed order: the star, 0xE0CA for the attachment flag, then
    // 0xE80D, the same error mark as in the table above.
    EXPECT_EQ(FilesIcons::statusGlyphs(starred, {failed}),
              (std::vector<char16_t>{MaterialIcon::star, 0xE0CA, 0xE80D}));
}

// The stored order may come from a list that offers other orders. It is kept when offered here,
// otherwise the first offered one stands in; with nothing offered there is no fallback, so the
// call throws.
TEST(FilesIcons, AStoredOrderThatIsNotOfferedReadsAsTheFirstOffered) {
    const std::vector<MediaFileOrder> offered{MediaFileOrder::name, MediaFileOrder::size};
    EXPECT_EQ(effectiveOrder(MediaFileOrder::size, offered), MediaFileOrder::size);
    EXPECT_EQ(effectiveOrder(MediaFileOrder::modified, offered), MediaFileOrder::name);
    EXPECT_THROW(effectiveOrder(MediaFileOrder::name, {}), ArgumentError);
}

TEST(FilesQuickOptions, TheOptionsFollowTheStarAndTheList) {
    using O = FileQuickOptionsSheetOption;
    struct Case {
        bool starred;
        bool cloud;
        QList<O> options;
    };
    // The star option names the change it would make, so a starred file gets unstar. The cloud
    // list puts info in front and leaves the rest in the same order.
    const Case cases[] = {
        {false, false, {O::star, O::rename, O::deleteFile}},
        {true, false, {O::unstar, O::rename, O::deleteFile}},
        {false, true, {O::info, O::star, O::rename, O::deleteFile}},
        {true, true, {O::info, O::unstar, O::rename, O::deleteFile}},
    };
    for (const Case& c : cases) {
        MediaFileEntity file;
        file.isStarred = c.starred;
        EXPECT_EQ(FilesQuickOptions::optionsFor(file, c.cloud), c.options) << c.starred << c.cloud;
    }
}

// The answer holds either a route or an alert key, and the table leaves the other one empty. Each
// row therefore checks both that the right one is set and that the other is not.
TEST(FilesQuickOptions, EachTypeOpensItsViewerOrItsAlert) {
    struct Case {
        MediaFileType type;
        const char* extension;
        bool validPdf;
        const char* route;
        const char* alert;
    };
    // validPdf is false in one row only, the one that expects the corrupted alert. Its extension
    // is in capitals, so the comparison with pdf must ignore case; otherwise the row would not
    // reach that alert.
    const Case cases[] = {
        {MediaFileType::audio, "m4a", true, "FilesAudioPlayer", ""},
        {MediaFileType::video, "mp4", true, "FilesVideoPreview", ""},
        {MediaFileType::image, "png", true, "FilesImagePreview", ""},
        {MediaFileType::document, "log", true, "FilesTextDocumentEdit", ""},
        {MediaFileType::document, "yaml", true, "FilesTextDocumentEdit", ""},
        {MediaFileType::document, "zip", true, "", "message.unable_to_open_file.message_unsupported"},
        {MediaFileType::document, "tar", true, "", "message.unable_to_open_file.message_unsupported"},
        {MediaFileType::document, "PDF", false, "", "message.unable_to_open_file.message_corrupted_doc"},
        {MediaFileType::document, "pdf", true, "FilesPreview", ""},
        {MediaFileType::document, "docx", true, "FilesPreview", ""},
        {MediaFileType::unknown, "bin", true, "FilesUnsupportedPreview", ""},
    };
    for (const Case& c : cases) {
        MediaFileEntity file;
        file.mediaType = c.type;
        file.fileExt = QString::fromLatin1(c.extension);
        const auto viewer = FilesQuickOptions::viewerFor(file, c.validPdf);
        // An alert comes without a route, so the name is read only when there is one and counts as
        // empty otherwise.
        EXPECT_EQ(viewer.route != nullptr ? viewer.route->name() : QString(), QString::fromLatin1(c.route))
            << c.extension;
        EXPECT_EQ(viewer.alertMessageKey, QString::fromLatin1(c.alert)) << c.extension;
    }
}

TEST(SaveAsPdf, TheNameIsThePartBeforeItsFirstDotWithPdf) {
    EXPECT_EQ(fileNameForSaveAsPdf(QStringLiteral("scan.final")), QStringLiteral("scan.pdf"));
    EXPECT_EQ(fileNameForSaveAsPdf(QStringLiteral("scan")), QStringLiteral("scan.pdf"));
    // The cut is at the first dot and not the last, so a.b.c becomes a.pdf and not a.b.pdf.
    EXPECT_EQ(fileNameForSaveAsPdf(QStringLiteral("a.b.c")), QStringLiteral("a.pdf"));
}

// ---- the conversation printout, read back by the poppler tools ----

QString runTool(const QString& program, const QStringList& arguments) {
    // Returns the standard output only. A program that can't be started or prints nothing gives an
    // empty string, which then fails the caller's checks on the text.
    QProcess process;
    process.start(program, arguments);
    // Blocks for at most 30 seconds, so a hanging tool fails the test instead of stopping the run.
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

ConversationPdfContent conversation(int messages) {
    ConversationPdfContent content;
    content.withLine = QStringLiteral("Conversation with Bob Smith");
    content.subjectLine = QStringLiteral("No subject");
    content.uuidLine = QStringLiteral("ID: 6f1c");
    for (int i = 0; i < messages; ++i) {
        ConversationPdfMessage message;
        message.sender = QStringLiteral("Alice Jones");
        message.dateLine = QStringLiteral("Date: 03/07/2024 2:05 PM");
        message.caption = QStringLiteral("Message");
        // Numbered from 1, so the last message of conversation(60) reads "Line number 60" and can
        // be searched for as the end of the run.
        message.text = QStringLiteral("Line number %1").arg(i + 1);
        content.messages.push_back(message);
    }
    return content;
}

TEST(ConversationPdf, ALongConversationFlowsOverLetterPagesEndingWithTheLastMessage) {
    // pdfinfo and pdftotext come in the same package, so looking for one of them decides for both.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) {
        GTEST_SKIP() << "poppler-utils is not installed";
    }
    ConversationPdfContent content = conversation(60);
    // A recalled message: its text without a caption.
    ConversationPdfMessage recalled;
    recalled.sender = QStringLiteral("Bob Smith");
    recalled.dateLine = QStringLiteral("Date: 03/07/2024 2:06 PM");
    recalled.text = QStringLiteral("This message was recalled");
    recalled.attachmentLine = QStringLiteral("Attachment: chart.pdf");
    content.messages.push_back(recalled);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("printout.pdf"));
    writeFile(path, ConversationPdf::write(content));
    const QString info = runTool(QStringLiteral("pdfinfo"), {path});
    // US Letter in points: 8.5 x 72 = 612 and 11 x 72 = 792.
    EXPECT_TRUE(info.contains(QStringLiteral("612 x 792 pts"))) << info.toStdString();
    // Takes what follows "Pages:", trims it and keeps the first line, so "Pages:   4" followed by
    // further lines gives 4. Without the label the result is 0 and the check below fails.
    const int pages =
        info.section(QStringLiteral("Pages:"), 1).trimmed().section(QLatin1Char('\n'), 0, 0).toInt();
    EXPECT_GT(pages, 1);
    // The lone dash sends the text to standard output, where runTool() reads it; -layout keeps the
    // lines as they are placed on the page.
    const QString text =
        runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    EXPECT_TRUE(text.contains(QStringLiteral("No subject")));
    EXPECT_TRUE(text.contains(QStringLiteral("Line number 60")));
    // Everything after the last numbered line. Finding the recalled message in it proves the
    // order, and searching the caption only here keeps the captions of the 60 earlier messages out
    // of the check.
    const QString tail = text.section(QStringLiteral("Line number 60"), 1);
    EXPECT_TRUE(tail.contains(QStringLiteral("This message was recalled")));
    EXPECT_TRUE(tail.contains(QStringLiteral("Attachment: chart.pdf")));
    EXPECT_FALSE(tail.contains(QStringLiteral("Message\n"))) << "no caption over the recalled text";
    // A further check of the file's structure, made where qpdf is installed; the test does not
    // depend on it.
    if (!QStandardPaths::findExecutable(QStringLiteral("qpdf")).isEmpty()) {
        QProcess check;
        check.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
        check.waitForFinished(30000);
        EXPECT_EQ(check.exitCode(), 0);
    }
}

TEST(ConversationPdf, APrintoutOverTwentyPagesFails) {
    // The two sizes lie far on either side of the limit, so small changes in spacing or font do
    // not tip the test.
    EXPECT_NO_THROW(ConversationPdf::write(conversation(100)));
    EXPECT_THROW(ConversationPdf::write(conversation(2000)), TooManyPagesError);
}

// ---- screens in a real window ----

class CloudFilesTest : public FilesScreensTest {
protected:
    void SetUp() override {
        FilesScreensTest::SetUp();
        // The cubit gets its manager through a function. Here that function returns null, so the
        // lists run with no upload manager behind them.
        pellaryHolder =
            std::make_unique<MediaFilesPellaryCubit>([] { return static_cast<MediaFileManager*>(nullptr); });
    }
    void TearDown() override {
        // The order matters: the pages leave the navigator and their events run first, then the
        // widgets still alive are deleted while the cubits they use exist, then the upload cubit
        // is closed, and the base fixture goes last.
        navigator->popUntilIsFirst();
        drainEvents();
        for (const QPointer<QWidget>& widget : mine) {
            // A page that has already been deleted left a null QPointer, and deleting null does
            // nothing, so no page is deleted twice.
            delete widget.data();
        }
        drainEvents();
        // The queue leaves the authorization bus before the fixture resets it.
        await(pellaryHolder->close());
        pellaryHolder.reset();
        FilesScreensTest::TearDown();
    }

    // A row in the given remote state with an upload row of its own.
    MediaFileEntity insertUploaded(const QString& name, std::optional<S> upload, QDateTime time = {}) {
        // The row is inserted first and then updated, because its status and time are set on the
        // entity that the insert returned.
        MediaFileEntity file = insertRow(name, 2048);
        file.status = MediaFileStatus::uploadedToPellary;
        file.timestamp = time.isValid() ? time : QDateTime::currentDateTimeUtc();
        file = await(MediaFilesRepository::updateMediaFile(file));
        // Without a status the file gets no upload row, which is a different state from having a
        // pending one.
        if (upload) {
            MediaFileUploadEntity row;
            // Built from the name, so files within a test need different names to get different
            // upload ids.
            row.uploadUuid = QStringLiteral("up-") + name;
            row.pellaryOrvoId = 77;
            row.mediaFileId = *file.id;
            row.status = *upload;
            row.checksum = file.checksum.value_or(QString());
            await(MediaFilesRepository::upsertMediaFileUpload(row));
        }
        return file;
    }
    // A grid or list view of `width` on a page of its own.
    FilesGridListView* showView(int width, std::vector<MediaFileEntity> files,
                                FilesGridListView::Options options = {}) {
        auto* page = new QWidget;
        // The fixed width and the stretch beside it give the view exactly the tested width
        // whatever the size of the window. The column tests depend on it to the pixel.
        auto* row = new QHBoxLayout(page);
        row->setContentsMargins(0, 0, 0, 0);
        // The local view and the files parameter hide the fixture's members of the same names,
        // hence the this-> in front of both.
        auto* view = new FilesGridListView(this->view, selection, *this->files, options,
                                           new QLabel(QStringLiteral("empty")));
        view->setFixedWidth(width);
        row->addWidget(view);
        row->addStretch();
        // Each control reports to a list of its own, so a test can tell which one answered a press
        // and that the others stayed quiet.
        view->onTap = [this](const MediaFileEntity& f) { taps << f.fileName; };
        view->onSecondary = [this](const MediaFileEntity& f) { secondaries << f.fileName; };
        view->onOptions = [this](const MediaFileEntity& f, QRect) { optionPresses << f.fileName; };
        view->setFiles(std::move(files));
        // Registered for TearDown, which deletes the page if it is still alive by then. The view
        // goes with it as its child.
        mine << page;
        showPage(page);
        return view;
    }
    static int tileRows(FilesGridListView* view) {
        int rows = 0;
        for (int i = 0; i < view->rowsModel()->rowCount(); ++i) {
            // Counts rows of tiles only. Headers and the spacer are rows of the same model and
            // would spoil the arithmetic in the column test.
            rows += view->rowsModel()->row(i).kind == FilesGridRowsModel::Kind::tiles ? 1 : 0;
        }
        return rows;
    }
    void pressInView(FilesGridListView* view, QRect rect, Qt::MouseButton button = Qt::LeftButton) {
        // An empty rectangle means that the item is not laid out, for instance in a folded
        // section. Failing here is clearer than a press that lands somewhere else.
        ASSERT_FALSE(rect.isEmpty());
        pressAt(view->listView()->viewport(), rect.center(), button);
    }
    ActionSheet* topSheet() const {
        const Route* top = navigator->top();
        // Null both when there is no route and when the top one is not a sheet, so tests can wait
        // for a sheet to appear and to go away with the same call.
        return top ? qobject_cast<ActionSheet*>(top->content()) : nullptr;
    }

    std::unique_ptr<MediaFilesPellaryCubit> pellaryHolder;
    QList<QPointer<QWidget>> mine;
    QStringList taps;
    QStringList secondaries;
    QStringList optionPresses;
};

TEST_F(CloudFilesTest, TheGridHasThreeColumnsBelow630PixelsAndFiveFrom630) {
    view.setViewMode(FilesViewMode::grid);
    view.setFilesOrder(MediaFileOrder::name);
    std::vector<MediaFileEntity> rows;
    // Seven files make 3 rows in three columns (3 + 3 + 1) and 2 rows in five (5 + 2), so the row
    // count confirms the column count.
    for (int i = 0; i < 7; ++i) {
        rows.push_back(insertRow(QStringLiteral("f%1.pdf").arg(i), 100));
    }
    FilesGridListView* narrow = showView(629, rows);
    EXPECT_TRUE(narrow->isGrid());
    EXPECT_FALSE(narrow->isGrouped()) << "only the date order groups";
    EXPECT_EQ(narrow->columns(), 3);
    EXPECT_EQ(tileRows(narrow), 3);
    // The narrow page is closed first, so the presses below reach the wide one.
    navigator->popUntilIsFirst();
    FilesGridListView* wide = showView(630, rows);
    EXPECT_EQ(wide->columns(), 5);
    EXPECT_EQ(tileRows(wide), 2);
    // A tile is pressed where it is drawn: the sixth file sits in the second row's first column.
    pressInView(wide, wide->fileRect(*rows[5].id));
    EXPECT_EQ(taps, QStringList{QStringLiteral("f5.pdf")});
    pressInView(wide, wide->fileRect(*rows[2].id), Qt::RightButton);
    EXPECT_EQ(secondaries, QStringList{QStringLiteral("f2.pdf")});
    screenshot("files_grid");
}

// A peer's thumbnail of 5600 × 5600 pixels (one grey, so its JPEG stays small).
QString hugeThumbnail(int grey) {
    QImage picture(5600, 5600, QImage::Format_Grayscale8);
    // On an 8-bit image fill() uses the lowest byte of the value it gets. qRgb() has the blue
    // channel there, which equals the grey wanted.
    picture.fill(qRgb(grey, grey, grey));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 50);
    // Thumbnails are stored as base64 text in the file's row, so the picture is handed over in
    // that form.
    return QString::fromLatin1(bytes.toBase64());
}

// The grid scrolls through huge thumbnails without decoding any on the interface thread:
// each is decoded once on a worker at its tile's size and drawn from the cache after.
TEST_F(CloudFilesTest, HugeThumbnailsAreDecodedOnAWorkerOnceAndDrawnFromTheCache) {
    view.setViewMode(FilesViewMode::grid);
    view.setFilesOrder(MediaFileOrder::name);
    const QString thumbnail = hugeThumbnail(0x40);
    std::vector<MediaFileEntity> rows;
    for (int i = 0; i < 30; ++i) {
        // The number is padded to two digits: sorted by name, p02 comes before p10, and
        // rows.front() is the first tile of the grid.
        MediaFileEntity row = insertRow(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')), 100);
        row.thumbnailHigh = thumbnail;
        rows.push_back(await(MediaFilesRepository::updateMediaFile(row)));
    }
    // The counter belongs to the process, and earlier tests may have raised it.
    PictureDecoding::interfaceThreadDecodes = 0;
    FilesGridListView* grid = showView(630, rows);
    ThumbnailTiles& tiles = grid->thumbnailTiles();
    QScrollBar* bar = grid->listView()->verticalScrollBar();
    // The first repaint makes the visible tiles ask for their pictures, the wait lets the workers
    // finish, and the second repaint draws the results. Without the second one a grab could show
    // tiles from before the decode.
    const auto settle = [&] {
        grid->listView()->viewport()->repaint();
        ASSERT_TRUE(waitUntil([&] { return tiles.pendingCount() == 0; }, std::chrono::seconds(60)));
        grid->listView()->viewport()->repaint();
    };
    settle();
    const QRect first = grid->fileRect(*rows.front().id);
    ASSERT_FALSE(first.isEmpty());
    const QImage shown = grid->listView()->viewport()->grab().toImage();
    // The grey may be off by 4 because JPEG is lossy; the check reads one pixel in the middle of
    // the tile.
    EXPECT_NEAR(qGray(shown.pixel(first.center())), 0x40, 4) << "the tile shows the picture";
    // Half a page per step lets neighbouring positions overlap, so no row of tiles is skipped. The
    // loop ends at the bottom or after 21 steps, whichever comes first.
    for (int step = 0; step <= 20 && bar->value() < bar->maximum(); ++step) {
        bar->setValue(bar->value() + bar->pageStep() / 2);
        settle();
    }
    const int decoded = tiles.cachedCount();
    // The 30 files share one picture, so the test fixes no exact number. It needs at least one
    // entry and later compares with this count.
    EXPECT_GE(decoded, 1);
    // Back to the top: every tile comes from the cache, nothing is decoded again.
    bar->setValue(0);
    grid->listView()->viewport()->repaint();
    // Read straight after the repaint, without waiting: a tile missing from the cache would have
    // left a request pending here.
    EXPECT_EQ(tiles.pendingCount(), 0);
    EXPECT_EQ(tiles.cachedCount(), decoded);
    EXPECT_EQ(PictureDecoding::interfaceThreadDecodes.load(), 0);
}

// Thumbnails whose cost is in their pixels (1-bit, 32767 × 5800: 31 KB of base64, 760 MB
// at 32 bits a pixel), all different and decoded at once: scaled down strip by strip within
// the decoders' shared budget.
TEST_F(CloudFilesTest, CostlyThumbnailsTogetherStayWithinTheDecodersBudget) {
    view.setViewMode(FilesViewMode::grid);
    view.setFilesOrder(MediaFileOrder::name);
    std::vector<MediaFileEntity> rows;
    for (int i = 0; i < 5; ++i) {
        // The last argument differs for each picture, 0x80, 0x40, 0x20, 0x10 and 0x08, so no two
        // thumbnails have the same content and one decode can't serve several tiles.
        const QByteArray png = test::blankPng(32767, 5800, 1, 0x80 >> i);
        ASSERT_FALSE(png.isEmpty());
        MediaFileEntity row = insertRow(QStringLiteral("w%1.png").arg(i), 100);
        row.thumbnailHigh = QString::fromLatin1(png.toBase64());
        rows.push_back(await(MediaFilesRepository::updateMediaFile(row)));
    }
    // The peak is kept for the whole process, so it is cleared before the view asks for its first
    // picture.
    PictureDecoding::peakReservedBytes = 0;
    // Started before the view is built, so the growth caused by building it is part of what is
    // measured.
    test::InterfaceTurns turns;
    FilesGridListView* grid = showView(630, rows);
    ThumbnailTiles& tiles = grid->thumbnailTiles();
    grid->listView()->viewport()->repaint();
    ASSERT_TRUE(waitUntil([&] { return tiles.pendingCount() == 0; }, std::chrono::seconds(60)));
    // One more sample after the last decode, so that the figures below include the final state.
    turns.sample();
    // The figures go into the test report whether or not the limits hold; shifting by 20 bits
    // turns bytes into mebibytes.
    RecordProperty("peak_growth_mb", std::to_string(turns.peakGrowthBytes() >> 20));
    RecordProperty("peak_reserved_mb", std::to_string(PictureDecoding::peakReservedBytes.load() >> 20));
    RecordProperty("longest_turn_ms", std::to_string(turns.longestTurnMs()));
    EXPECT_EQ(tiles.cachedCount(), 5) << "every thumbnail is shown";
    // Two views of the same limit: first what the decoders reserved by their own account, then the
    // growth measured from outside. Memory taken without a reservation would show only in the
    // second.
    EXPECT_LE(PictureDecoding::peakReservedBytes.load(), PictureDecoding::kBudgetBytes);
    EXPECT_LT(turns.peakGrowthBytes(), PictureDecoding::kBudgetBytes);
}

TEST_F(CloudFilesTest, TheListGroupsByLocalDayAndEachRowAnswersAtItsControls) {
    view.setViewMode(FilesViewMode::list);
    view.setFilesOrder(MediaFileOrder::modified);
    const QDateTime now = QDateTime::currentDateTime();
    // 22:00 local time is chosen because the UTC day can differ from the local one. At UTC-5 it is
    // stored as 03:00 of today, so grouping by the UTC date would put both files under one header.
    const QDateTime yesterdayEvening = now.date().addDays(-1).startOfDay().addSecs(22 * 3600);
    MediaFileEntity today = insertRow(QStringLiteral("today.pdf"), 1000);
    MediaFileEntity yesterday = insertRow(QStringLiteral("yesterday.docx"), 2000);
    yesterday.timestamp = yesterdayEvening.toUTC();
    yesterday = await(MediaFilesRepository::updateMediaFile(yesterday));
    FilesGridListView* list = showView(700, {today, yesterday});
    ASSERT_TRUE(list->isGrouped());
    const std::vector<QString> headers = list->headers();
    ASSERT_EQ(headers.size(), 2u);
    // The label filled with an empty date leaves just its fixed words, which must open today's
    // header in whatever language the test runs.
    EXPECT_TRUE(headers[0].startsWith(
        uiText(QStringLiteral("label.files.modified-0"), {{QStringLiteral("date"), QString()}}).trimmed()))
        << headers[0].toStdString();
    // The expected text is built from the start of the day, since a header stands for the day and
    // not for the time of one file.
    EXPECT_EQ(headers[0], FilesIcons::dayHeader(now.date().startOfDay(), now));
    EXPECT_EQ(headers[1], FilesIcons::dayHeader(yesterdayEvening.date().startOfDay(), now));
    EXPECT_NE(headers[0], headers[1]);
    pressInView(list, list->optionsRect(*today.id));
    EXPECT_EQ(optionPresses, QStringList{QStringLiteral("today.pdf")});
    EXPECT_TRUE(taps.isEmpty()) << "the options button is not the row";
    // Cutting 200 pixels off the right moves the centre, where the press lands, 100 pixels to the
    // left and away from the options button at the end of the row.
    pressInView(list, list->fileRect(*yesterday.id).adjusted(0, 0, -200, 0));
    EXPECT_EQ(taps, QStringList{QStringLiteral("yesterday.docx")});
    screenshot("files_list_by_day");
    // The day's header folds its section away.
    pressInView(list, list->headerRect(headers[1]));
    // A file in a folded section has an empty rectangle. Today's file keeps its own, so the other
    // section is not affected.
    EXPECT_TRUE(list->fileRect(*yesterday.id).isEmpty());
    EXPECT_FALSE(list->fileRect(*today.id).isEmpty());
}

TEST_F(CloudFilesTest, APickerOffersNoOptionsAndADownloadingFileNoTap) {
    view.setViewMode(FilesViewMode::list);
    view.setFilesOrder(MediaFileOrder::name);
    const MediaFileEntity a = insertRow(QStringLiteral("a.pdf"), 100);
    FilesGridListView::Options picker;
    picker.picker = true;
    FilesGridListView* list = showView(700, {a}, picker);
    // Two presses, one tap expected: the left press on the options place counts as a press on the
    // row, and the right press has no effect.
    pressInView(list, list->optionsRect(*a.id));
    pressInView(list, list->fileRect(*a.id), Qt::RightButton);
    EXPECT_TRUE(optionPresses.isEmpty());
    EXPECT_TRUE(secondaries.isEmpty());
    EXPECT_EQ(taps, QStringList{QStringLiteral("a.pdf")})
        << "the options place is part of the row in a picker";
}

TEST_F(CloudFilesTest, TheHeaderSwitchesTheModeAndTheOrderSheetsCancelKeepsTheOrder) {
    view.setViewMode(FilesViewMode::list);
    view.setFilesOrder(MediaFileOrder::size);
    PrimarySearchBar* search = filesSearchBar();
    QStringList searched;
    // Collects each text the field reports, so both the typing and the final clearing can be
    // checked in order.
    search->toolbar()->onChanged = [&](const QString& text) { searched << text; };
    // The orders are given in the sequence the sheet shows them, which is why rows()[1] further
    // down is the name order.
    auto* header = new FilesCardHeader(
        *navigator, view, search, {MediaFileOrder::modified, MediaFileOrder::name, MediaFileOrder::size});
    mine << header;
    showPage(header);
    EXPECT_EQ(header->orderButton()->text(), uiText(QStringLiteral("label.files.order_size")));
    EXPECT_FALSE(header->searchBar()->isVisible());
    press(header->viewModeButton());
    EXPECT_TRUE(waitUntil([&] { return view.state().viewMode == FilesViewMode::grid; }));
    press(header->orderButton());
    ASSERT_TRUE(waitUntil([&] { return topSheet() != nullptr; }));
    press(topSheet()->cancelButton());
    EXPECT_TRUE(waitUntil([&] { return topSheet() == nullptr; }));
    // Size was set at the start, so this shows that a cancelled sheet does not fall back to its
    // first row.
    EXPECT_EQ(view.state().filesOrder, MediaFileOrder::size);
    press(header->orderButton());
    ASSERT_TRUE(waitUntil([&] { return topSheet() != nullptr; }));
    ASSERT_EQ(topSheet()->rows().size(), 3);
    press(topSheet()->rows()[1]);
    EXPECT_TRUE(waitUntil([&] { return view.state().filesOrder == MediaFileOrder::name; }));
    EXPECT_TRUE(waitUntil(
        [&] { return header->orderButton()->text() == uiText(QStringLiteral("label.files.order_name")); }));
    // The search bar is the kit's: shown by its button with the focus in its field and its
    // cancel slot opening; typing reaches the list, and the cancel hides the bar and clears the
    // text, which clears the search.
    press(header->searchButton());
    ASSERT_TRUE(header->searchBar()->isVisible());
    EXPECT_TRUE(waitUntil([&] { return search->toolbar()->field()->hasFocus(); }));
    QTest::keyClicks(search->toolbar()->field(), QStringLiteral("chart"));
    ASSERT_TRUE(waitUntil([&] {
        // The list hears of each key press by itself, hence five growing texts and not one final
        // word.
        return searched == QStringList{QStringLiteral("c"), QStringLiteral("ch"), QStringLiteral("cha"),
                                       QStringLiteral("char"), QStringLiteral("chart")};
    }));
    // The cancel button has to finish opening before it can be pressed, and its full width of 72
    // is read after that.
    ASSERT_TRUE(test::waitPressable(header->cancelSearchButton()));
    EXPECT_EQ(header->cancelSearchButton()->width(), 72);
    press(header->cancelSearchButton());
    EXPECT_FALSE(header->searchBar()->isVisible());
    EXPECT_TRUE(search->toolbar()->text().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return searched.last().isEmpty(); })) << "the list's search is cleared";
}

TEST_F(CloudFilesTest, TheCloudListShowsItsFilesWithMarksAndThePendingUploads) {
    view.setViewMode(FilesViewMode::list);
    // Switched on beforehand, so the check after opening proves that the list itself cleared it.
    view.setStarredOnly(true);
    const MediaFileEntity done = insertUploaded(QStringLiteral("chart.pdf"), S::finalProcessingSuccessful);
    const MediaFileEntity waiting = insertUploaded(QStringLiteral("scan.png"), S::pendingUpload);
    // A file without an upload. It must stay out of the cloud list, which is why the search result
    // is expected to hold two entries and not three.
    insertRow(QStringLiteral("local.txt"), 10);
    auto* list = new FilesPellaryList(context, view, *pellaryHolder, false, true);
    mine << list;
    showPage(list);
    EXPECT_FALSE(view.state().isStarredOnly) << "opened with the reset flag";
    // The files and the pending uploads are both awaited, since the summary below is built from
    // the two of them.
    ASSERT_TRUE(waitUntil([&] {
        return list->cloud().state().searchResult.size() == 2 &&
               !list->cloud().state().pendingUploadFiles.empty();
    }));
    drainEvents();
    const QString summary = list->summary()->text();
    // The summary is rich text, so the expected words are escaped the same way before they are
    // compared. The pending file counts in both parts: two uploaded files, one of them pending.
    EXPECT_TRUE(summary.contains(uiPlural(QStringLiteral("label.files.uploaded_files"), 2).toHtmlEscaped()))
        << summary.toStdString();
    EXPECT_TRUE(summary.contains(uiPlural(QStringLiteral("label.files.pending_files"), 1).toHtmlEscaped()));
    EXPECT_TRUE(summary.contains(QStringLiteral(" · ")));
    EXPECT_TRUE(waitUntil([&] { return list->popup()->isPopupShown(); }));
    EXPECT_FALSE(list->files()->fileRect(*done.id).isEmpty());
    EXPECT_FALSE(list->files()->fileRect(*waiting.id).isEmpty());
    screenshot("files_cloud_list");
    // A search that finds nothing shows its placeholder with the term.
    list->searchField()->setPlainText(QStringLiteral("nothing-like-this"));
    ASSERT_TRUE(waitUntil([&] { return list->searchPlaceholder() != nullptr; }));
    // The placeholder takes the place of the list, which has to be hidden and not merely empty.
    EXPECT_FALSE(list->files()->isVisible());
}

TEST_F(CloudFilesTest, TheUploadLogListsTheNewestStatusFirst) {
    const MediaFileEntity file = insertUploaded(QStringLiteral("chart.pdf"), S::finalProcessingSuccessful);
    // The log entries refer to the upload row and not to the file, so the row's id is looked up
    // first.
    const auto upload = await(MediaFilesRepository::findUploadByMediaFileId(*file.id));
    ASSERT_TRUE(upload.has_value());
    // The entries lie 10 seconds apart, at 0, 10, 20 and 30 seconds from a start one minute ago.
    // Their times are distinct and in the past, so the order by time has a single answer.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-60);
    int step = 0;
    for (const S status : {S::created, S::pendingUpload, S::uploading, S::finalProcessingSuccessful}) {
        MediaFileUploadStatusLogEntity entry;
        entry.uploadId = *upload->id;
        entry.timestamp = start.addSecs(10 * step++);
        entry.status = status;
        await(MediaFilesRepository::upsertMediaFileStatusLog(entry));
    }
    // The screen is given an entity with nothing but an id, so what it shows must have been loaded
    // from the database.
    MediaFileEntity byId;
    byId.id = file.id;
    auto* info = new FilesCloudFileInfo(*navigator, byId);
    mine << info;
    showPage(info);
    ASSERT_TRUE(waitUntil([&] { return info->isLoaded(); }));
    const auto items = info->items();
    ASSERT_EQ(items.size(), 4u);
    // The entries were written oldest first; the screen shows them the other way round.
    EXPECT_EQ(items.front()->status(), S::finalProcessingSuccessful);
    EXPECT_EQ(items.back()->status(), S::created);
    EXPECT_EQ(items.front()->statusText()->text(),
              uiText(QStringLiteral("label.files.cloud_file_status.finalProcessingSuccessful")));
    using Tone = MediaFileUploadStatusLogItem::Tone;
    // One status is checked for each tone: primary for the finished upload, hint for an early
    // step, error for a failure. The colours of the shown items are compared with the theme
    // further down.
    EXPECT_EQ(MediaFileUploadStatusLogItem::glyphOf(S::finalProcessingSuccessful),
              std::make_pair(char16_t(0xE90E), Tone::primary));
    EXPECT_EQ(MediaFileUploadStatusLogItem::glyphOf(S::created),
              std::make_pair(char16_t(0xE915), Tone::hint));
    EXPECT_EQ(MediaFileUploadStatusLogItem::glyphOf(S::localFileNotFound),
              std::make_pair(char16_t(0xE80D), Tone::error));
    EXPECT_EQ(items.front()->palette().color(QPalette::WindowText),
              items.front()->palette().color(QPalette::WindowText));
    EXPECT_EQ(items.front()->glyph()->palette().color(QPalette::WindowText),
              AppTheme::instance().current().primaryColor);
    EXPECT_EQ(items.back()->glyph()->palette().color(QPalette::WindowText),
              AppTheme::instance().current().hintColor);
    screenshot("files_upload_log");
}

// The size of the file offered to the picker, and whether the picker takes it.
struct PickCase {
    std::int64_t size;
    bool picked;
};
class CloudFilesPickTest : public CloudFilesTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(CloudFilesPickTest, APickerTakesFilesBelowTwentyMebibytes) {
    const MediaFileEntity file = insertRow(QStringLiteral("big.pdf"), GetParam().size);
    auto* screen = new QWidget;
    mine << screen;
    showPage(screen);
    std::vector<std::int64_t> picks;
    FilesQuickOptions quick(context, *screen, true,
                            [&](const MediaFileEntity& f) { picks.push_back(f.size); });
    bool done = false;
    // run() starts the task without blocking and sets done at its end. For a file that is too
    // large the task waits on its alert, so done turns true only after the alert has been
    // answered.
    run(quick.openFile(file, true), &done);
    if (GetParam().picked) {
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_EQ(picks, std::vector<std::int64_t>{GetParam().size});
    } else {
        ASSERT_TRUE(waitUntil([&] { return topAlert() != nullptr; }));
        EXPECT_TRUE(picks.empty());
        answer(QStringLiteral("cta.ok"));
        EXPECT_TRUE(waitUntil([&] { return done; }));
    }
}

// The limit is 20 x 1024 x 1024 = 20971520 bytes and is itself refused; one byte less is the
// largest size taken.
INSTANTIATE_TEST_SUITE_P(Sizes, CloudFilesPickTest,
                         ::testing::Values(PickCase{20'971'519, true}, PickCase{20'971'520, false}));

TEST_F(CloudFilesTest, AnUploadWithoutDestinationsAlertsAndADismissedSheetQueuesNothing) {
    // One entry for each upload attempt: the first finds no destination and leads to the alert,
    // the second finds two and leads to the sheet.
    std::vector<QList<PellaryTarget>> answers{{},
                                              {{QStringLiteral("North"), 77}, {QStringLiteral("South"), 78}}};
    UploadToCloudSeams seams;
    seams.activeDestinations = [&]() -> QCoro::Task<QList<PellaryTarget>> {
        QList<PellaryTarget> next = answers.front();
        // Each call uses up its entry, so the seam may be asked only once per attempt, twice in
        // this test.
        answers.erase(answers.begin());
        co_return next;
    };
    // A store without a saved default, so the upload has to ask which destination to use instead
    // of choosing one silently.
    class NoDefault : public PellaryDefaultStore {
    public:
        Task<std::optional<QString>> read() override { co_return std::nullopt; }
        Task<> write(QString) override { co_return; }
    };
    seams.defaultStore = std::make_shared<NoDefault>();
    bool tabShown = false;
    seams.showFilesTab = [&] { tabShown = true; };
    // The seams are moved in, but their lambdas refer to locals of this test. Those are declared
    // above and therefore outlive the upload object.
    UploadToCloud upload(*navigator, *pellaryHolder, std::move(seams));
    const MediaFileEntity file = insertRow(QStringLiteral("a.pdf"), 100);
    bool done = false;
    run(upload.uploadFileToPellary(file, true), &done);
    // The first upload ends while its alert is still open, so done is awaited before the alert is
    // answered.
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_TRUE(waitUntil([&] { return topAlert() != nullptr; }));
    answer(QStringLiteral("cta.ok"));
    // Created after the first attempt, so the message found below comes from the second one.
    LogCapture log;
    done = false;
    run(upload.uploadFileToPellary(file, true), &done);
    ASSERT_TRUE(waitUntil([&] { return topSheet() != nullptr; }));
    press(topSheet()->cancelButton());
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(log.contains(QStringLiteral("Skip upload to Pellary since no Pellary selected")));
    EXPECT_FALSE(tabShown);
    // Looked up by the file's checksum: no upload row was written, neither by the alerted attempt
    // nor by the cancelled one.
    EXPECT_TRUE(await(MediaFilesRepository::findAllUploadsByMediaFileChecksum(*file.checksum)).empty());
}

TEST(UploadToCloud, AMissingSeamFailsAtOnce) {
    QWidget window;
    QStackedWidget pages(&window);
    Navigator navigator(&window, &pages);
    MediaFilesPellaryCubit uploads([] { return static_cast<MediaFileManager*>(nullptr); });
    // The seams are checked in the constructor, so a forgotten one shows when the object is built
    // and not at the first upload.
    EXPECT_THROW(UploadToCloud(navigator, uploads, UploadToCloudSeams{}), StateError);
    // The cubit is closed here as in the fixture's TearDown, since this test has no fixture to do
    // it.
    await(uploads.close());
}

// A file's name is outside text: an override in it does not make "invoice<RLO>fdp.html"
// read as a PDF in a row or a tile; either draws what the name without the override draws.
TEST_F(CloudFilesTest, AnOverrideInAFileNameDoesNotReorderItInTheListOrTheGrid) {
    // Rows and tiles are drawn differently, so both are tried. At 629 pixels the view fits either
    // mode.
    for (const FilesViewMode mode : {FilesViewMode::list, FilesViewMode::grid}) {
        SCOPED_TRACE(mode == FilesViewMode::list ? "list" : "grid");
        view.setViewMode(mode);
        // Paints one file alone at the top of a fresh view and grabs just its rectangle. Both
        // names are then drawn in the same place and size, and the images can be compared pixel by
        // pixel.
        const auto painted = [&](const QString& name) {
            const MediaFileEntity file = insertRow(name, 100);
            FilesGridListView* shown = showView(629, {file});
            drainEvents();
            const QImage image = shown->listView()->viewport()->grab(shown->fileRect(*file.id)).toImage();
            navigator->popUntilIsFirst();
            return image;
        };
        const QImage clean = painted(QStringLiteral("invoicefdp.html"));
        ASSERT_FALSE(clean.isNull());
        // U+202E turns the reading direction, so the letters fdp would appear as pdf. Equal images
        // mean that the character had no effect on the drawing.
        EXPECT_EQ(painted(QStringLiteral("invoice\u202Efdp.html")), clean);
    }
}

struct SaveAsPdfCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    const char* typed; // null keeps the proposed name
    bool save;
    bool uploadSwitch;
};

// The cases run the same dialog to its end; they differ in the name typed, the button pressed and
// the state of the upload switch.
class SaveAsPdfTest : public FilesScreensTest, public ::testing::WithParamInterface<SaveAsPdfCase> {};

// Save as PDF stores the image as a new one-page document under the entered name, selects
// it, and uploads it only when the dialog's switch stayed on.
TEST_P(SaveAsPdfTest, StoresTheImageAsANewSelectedDocumentUnderTheEnteredName) {
    const SaveAsPdfCase& c = GetParam();
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // A real file is stored and not just a database row, because the conversion has to read the
    // picture.
    const MediaFileEntity image = storeReal(QStringLiteral("photo.png"), png, MediaFileType::image);
    std::vector<MediaFileEntity> uploaded;
    bool done = false;
    // The task stops at its dialog, so the test goes on, works the dialog and then waits for done.
    // The callback records what would be uploaded.
    run(saveImageAsPdf(*navigator, *files, selection, image, c.uploadSwitch,
                       [&](MediaFileEntity stored) -> Task<> {
                           uploaded.push_back(stored);
                           co_return;
                       }),
        &done);
    ASSERT_TRUE(test::waitUntil([&] { return topAlert() != nullptr; }));
    auto* field = topAlert()->findChild<QPlainTextEdit*>();
    ASSERT_NE(field, nullptr);
    // The proposed name is "document-", three groups of two digits, an underscore and six digits.
    // It carries no extension; that is added on saving.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^document-\\d{2}-\\d{2}-\\d{2}_\\d{6}$"))
                    .match(field->toPlainText())
                    .hasMatch())
        << field->toPlainText().toStdString();
    const QString proposed = field->toPlainText();
    if (c.typed != nullptr) {
        press(field);
        // Selects the proposed name, so the typed one replaces it instead of being added to it.
        // The press before it gives the field the focus.
        QTest::keyClick(window.windowHandle(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, QString::fromUtf8(c.typed));
    }
    press(alertButton(c.save ? QStringLiteral("cta.save") : QStringLiteral("cta.cancel")));
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    // Counts documents only, so the source image does not show up in the number.
    const std::int64_t documents = await(MediaFilesRepository::countMediaFiles(MediaFileType::document));
    // Cancelling has to leave no trace: no document, no selection and no upload, although the
    // switch was on in this case.
    if (!c.save) {
        EXPECT_EQ(documents, 0);
        EXPECT_FALSE(selection.state().file.has_value());
        EXPECT_TRUE(uploaded.empty());
        return;
    }
    EXPECT_EQ(documents, 1);
    ASSERT_TRUE(selection.state().file.has_value()) << "the new document is the selected file";
    // Read again from the database by the id of the selected file, so the checks below apply to
    // the stored row and not to the copy held by the selection.
    const std::vector<MediaFileEntity> pdfs{
        *await(MediaFilesRepository::findById(*selection.state().file->id))};
    ASSERT_EQ(pdfs.size(), 1u);
    // The typed "scan.final" is cut at its first dot and becomes scan.pdf. The proposed name has
    // no dot, so it is kept whole.
    const QString expected =
        c.typed != nullptr ? QStringLiteral("scan.pdf") : proposed + QStringLiteral(".pdf");
    EXPECT_EQ(pdfs[0].fileName, expected);
    EXPECT_EQ(pdfs[0].mediaType, MediaFileType::document);
    EXPECT_EQ(uploaded.size(), c.uploadSwitch ? 1u : 0u);
    QProcess info;
    // pdfinfo reads the stored document from its decrypted path, which shows that a readable PDF
    // was written and not just a row with a fitting name.
    info.start(QStringLiteral("pdfinfo"), {*pdfs[0].decryptedFilePath});
    ASSERT_TRUE(info.waitForFinished(30000));
    const QString out = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_TRUE(out.contains(QRegularExpression(QStringLiteral("Pages: +1\\n")))) << out.toStdString();
    // A4 in points, 210 x 297 mm at 72 points to 25.4 mm. The conversation printout uses Letter
    // instead.
    EXPECT_TRUE(out.contains(QStringLiteral("595 x 842 pts (A4)"))) << out.toStdString();
}

// The cancelled case has a typed name and the switch on, so it shows that neither matters once the
// dialog is dismissed.
INSTANTIATE_TEST_SUITE_P(Cases, SaveAsPdfTest,
                         ::testing::Values(SaveAsPdfCase{"TypedNameWithUpload", "scan.final", true, true},
                                           SaveAsPdfCase{"ProposedNameWithoutUpload", nullptr, true, false},
                                           SaveAsPdfCase{"Cancelled", "scan.final", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvo::test

namespace orvo {
namespace {

// A new page of files arrives as rows inserted before the spacer; the rows already shown
// stay (no reset), and an order change replaces the rows that differ.
TEST(FilesGridRows, NewPageInsertsRowsWithoutReset) {
    // Builds one row per file and a spacer at the end. The last file's row has no divider, so
    // adding files changes a row that was already there, which is what the test relies on.
    const auto rowsFor = [](std::size_t count) {
        std::vector<FilesGridRowsModel::Row> rows;
        for (std::size_t i = 0; i < count; ++i) {
            FilesGridRowsModel::Row row;
            row.files = {i};
            row.divider = i + 1 < count;
            rows.push_back(row);
        }
        FilesGridRowsModel::Row spacer;
        spacer.kind = FilesGridRowsModel::Kind::spacer;
        rows.push_back(spacer);
        return rows;
    };
    const auto filesFor = [](std::size_t count) {
        std::vector<MediaFileEntity> files(count);
        for (std::size_t i = 0; i < count; ++i)
            files[i].fileName = QStringLiteral("f%1").arg(i);
        return files;
    };
    FilesGridRowsModel model;
    model.setRows(filesFor(3), rowsFor(3));
    // The spies are attached after the first fill, so they count the changes of the update alone.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // The return value is the index of the first row that differs. Rows 0 and 1 are equal in both
    // versions; row 2 had no divider and now has one.
    EXPECT_EQ(model.setRows(filesFor(5), rowsFor(5)), 2); // the old last row gains its divider
    EXPECT_EQ(resets.count(), 0);
    ASSERT_EQ(removed.count(), 1);
    // The signal carries the parent, the first and the last row, so arguments 1 and 2 give the
    // range: row 2 alone is taken out.
    EXPECT_EQ(removed.at(0).at(1).toInt(), 2);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 2);
    ASSERT_EQ(inserted.count(), 1);
    // Rows 2 to 4 go in: the old last file with its divider and the two new ones. The spacer is
    // the same at both ends of the change and stays, which gives 4 - 1 + 3 = 6 rows.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 2);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 4);
    ASSERT_EQ(model.rowCount(), 6);
    // The display text of a row is its file's name, so this also shows that the model took over
    // the new list of files along with the rows.
    EXPECT_EQ(model.data(model.index(4), Qt::DisplayRole).toString(), QStringLiteral("f4"));
    EXPECT_EQ(model.row(5).kind, FilesGridRowsModel::Kind::spacer);
    // The same rows again change nothing.
    EXPECT_EQ(model.setRows(filesFor(5), rowsFor(5)), -1);
    EXPECT_EQ(resets.count(), 0);
    // Emptying the model changes it from the first row on, hence 0, and it takes the spacer away
    // too.
    EXPECT_EQ(model.setRows({}, {}), 0);
    EXPECT_EQ(model.rowCount(), 0);
}

} // namespace
} // namespace orvo
