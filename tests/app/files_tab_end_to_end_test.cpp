// The files tab of the running client (real start-up, composition root and window, the
// real AuthBloc signed in against the stand-in): a stored file is listed, its row's
// options menu opens at the row, and a PDF opens in its viewer in the detail pane.
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/service/database_service.h"
#include "domain/device/device_info_service.h"
#include "engine/media/media_file_manager.h"
#include "engine/media/pdf_sandbox.h"
#include "features/files/file_options_menu.h"
#include "features/files/file_preview_csv.h"
#include "features/files/file_preview_pdf.h"
#include "features/files/files_image_preview.h"
#include "features/files/files_list.h"
#include "features/files/media_files_cubit.h"
#include "features/files/widgets/pdf_pages_view.h"
#include "features/files/widgets/zoom_pan_view.h"
#include "features/shell/app_home.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/picture_decoding.h"
#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/hostile_files.h"
#include "support/interface_turns.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/widgets/placeholders.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPdfWriter>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Adds nothing to the base fixture. It gives these tests a suite name of their own, and the window
// and temporary directory come from the base.
class FilesTabEndToEndTest : public test::AppWindowTest {
protected:
};

TEST_F(FilesTabEndToEndTest, TheTabListsAStoredFileOpensItsRowMenuAndShowsAPdfInThePane) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    startWindow(service, Holders::real, QSize(1200, 760));
    const test::EngineAccount alice = test::alice();
    ASSERT_TRUE(AppWindowTest::signIn(alice));
    MediaFilesCubit& files = scopeOf(*m_window)->mediaFiles();
    // The media manager appears some time after the sign-in, and createFile() below is called
    // through this pointer.
    ASSERT_TRUE(test::waitUntil([&] { return files.media() != nullptr; }));

    // A two-page PDF stored in the user's media store, as a received file would be.
    const QString source = m_support.file(QStringLiteral("discharge.pdf"));
    {
        // The block matters: at its end the painter and then the writer are destroyed, which
        // completes the PDF on disk. createFile() must not read the file before that.
        QPdfWriter writer(source);
        QPainter painter(&writer);
        painter.drawText(300, 300, QStringLiteral("Discharge summary"));
        writer.newPage();
        painter.drawText(300, 300, QStringLiteral("Medication"));
    }
    // The wait lets the store finish before the tab is opened, so the file is there to be listed.
    test::await(files.media()->createFile(source, QStringLiteral("discharge.pdf"), MediaFileType::document,
                                          MediaFileStatus::normal, std::nullopt, std::nullopt, std::nullopt,
                                          false, false, false));

    Home* home = scopeOf(*m_window)->home();
    QPushButton* destination = home->rail()->button(AppMenuPrimary::files);
    ASSERT_NE(destination, nullptr);
    test::clickAt(destination);
    FilesList* page = nullptr;
    // The page is searched for anew on each poll because it may be built only after the rail's
    // button is pressed. One shown file means that the list has loaded, not just that the page is
    // visible.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            page = home->findChild<FilesList*>();
            return page != nullptr && page->isVisible() && page->shownFiles().size() == 1;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(page->shownFiles().front().fileName, QStringLiteral("discharge.pdf"));

    // The row's optionsButton button opens the menu at the row; a press outside closes it.
    const QRect optionsButton = page->optionsRect(0);
    test::clickAt(page->list()->viewport(), optionsButton.center());
    Navigator& navigator = m_window->navigator();
    // The menu is a page of the navigator. Until it is on top, either there is no top page or the
    // cast gives null.
    ASSERT_TRUE(test::waitUntil([&] {
        return navigator.top() != nullptr &&
               qobject_cast<FileOptionsMenu*>(navigator.top()->content()) != nullptr;
    }));
    auto* menu = qobject_cast<FileOptionsMenu*>(navigator.top()->content());
    EXPECT_NE(menu->row(MediaFilePreviewOption::delete_), nullptr);
    // The pressed point is mapped into window coordinates so that it can be compared with the
    // menu's position.
    const QPoint row = page->list()->viewport()->mapTo(m_window.get(), optionsButton.center());
    // The menu's top is compared with the button's top, which is the centre less half the height,
    // and may be off by one button height. With a height of 24 and a centre at 200 the button's
    // top is 188, so a menu top from 164 to 212 passes.
    EXPECT_LE(
        std::abs(menu->mapTo(m_window.get(), QPoint(0, 0)).y() - (row.y() - optionsButton.height() / 2)),
        optionsButton.height())
        << "placed at the pressed row";
    // The key goes to the window, and the menu has to react to it. Afterwards the navigator may be
    // empty or show another page, and the wait takes both as closed.
    QTest::keyClick(m_window->windowHandle(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] {
        return navigator.top() == nullptr ||
               qobject_cast<FileOptionsMenu*>(navigator.top()->content()) == nullptr;
    }));

    // A press on the row shows the PDF in the detail pane.
    test::clickAt(page->list()->viewport(), page->fileRect(0).center());
    FilePreviewPdf* viewer = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The viewer is a descendant of the pane's widget, hence findChild. A page count of
            // two shows that the document written above has been read, as a viewer may exist
            // before its document is loaded.
            viewer = page->detail() != nullptr ? page->detail()->findChild<FilePreviewPdf*>() : nullptr;
            return viewer != nullptr && viewer->pageCount() == 2;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(viewer->toolbar()->pageLabel()->text(), QStringLiteral("Page 1 of 2"));
    // The page label is ready before the pages need be drawn, so a short pause comes before the
    // picture is taken.
    QTest::qWait(200);
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    EXPECT_TRUE(m_window->grab().toImage().save(
        QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QStringLiteral("files_tab_window.png"))));
}

// Hostile files of each kind shown in the pane one after another, each closed by opening the
// next: a PDF whose cost lies on its second page, a CSV of one row of 19.9 million fields and
// a 23 KB picture of 190 million pixels. The interface keeps turning and the client's memory
// stays within the viewers' bounds.
TEST_F(FilesTabEndToEndTest, HostileFilesOpenAndCloseInThePaneWithinTheViewersBounds) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    startWindow(service, Holders::real, QSize(1200, 760));
    ASSERT_TRUE(AppWindowTest::signIn(test::alice()));
    MediaFilesCubit& files = scopeOf(*m_window)->mediaFiles();
    ASSERT_TRUE(test::waitUntil([&] { return files.media() != nullptr; }));
    // The page timeout is a static setting shared by the whole process. The old value is kept here
    // and put back at the end of the test.
    const std::chrono::milliseconds pageBound = PdfPageRenderer::pageTimeout();
    // With one second, the costly second page is given up well within the 20 seconds that the test
    // waits for the failure.
    PdfPageRenderer::setPageTimeout(std::chrono::seconds(1));

    // Writes the bytes to a temporary file and hands it to the media manager. The file is closed
    // first so that its buffered content is on disk when createFile() reads it.
    const auto store = [&](const QString& name, const QByteArray& content, MediaFileType type) {
        const QString source = m_support.file(name);
        QFile out(source);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        out.close();
        test::await(files.media()->createFile(source, name, type, MediaFileStatus::normal, std::nullopt,
                                              std::nullopt, std::nullopt, false, false, false));
    };
    store(QStringLiteral("nested.pdf"), test::nestedFormsPdf(), MediaFileType::document);
    // 19,899,999 commas separate 19,900,000 empty fields, and the line end brings the file to
    // 19,900,000 bytes.
    store(QStringLiteral("wide.csv"), QByteArray(19'900'000 - 1, ',') + '\n', MediaFileType::document);
    // 32,767 by 5,800 comes to 190,048,600 pixels, from a file that is small because the picture
    // is blank and compresses well.
    store(QStringLiteral("wide.png"), test::blankPng(32767, 5800, 1), MediaFileType::image);

    Home* home = scopeOf(*m_window)->home();
    test::clickAt(home->rail()->button(AppMenuPrimary::files));
    FilesList* page = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            page = home->findChild<FilesList*>();
            return page != nullptr && page->isVisible() && page->shownFiles().size() == 3;
        },
        std::chrono::seconds(10)));
    // Finds the row by file name, since the order of the three files isn't assumed. A missing name
    // is reported as a failure and the test goes on to its later waits.
    const auto open = [&](const QString& name) {
        for (int row = 0; row < int(page->shownFiles().size()); ++row) {
            if (page->shownFiles()[size_t(row)].fileName == name) {
                test::clickAt(page->list()->viewport(), page->fileRect(row).center());
                return;
            }
        }
        ADD_FAILURE() << "no row for " << name.toStdString();
    };
    // Asks the page again at each use, because opening another file replaces what the pane shows.
    const auto detail = [&]() -> QWidget* { return page->detail(); };

    // Measuring starts after the files are made and stored, so that the memory used to prepare
    // them doesn't count against the viewers.
    test::InterfaceTurns turns;
    open(QStringLiteral("nested.pdf"));
    FilePreviewPdf* pdf = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            pdf = detail() != nullptr ? detail()->findChild<FilePreviewPdf*>() : nullptr;
            // The count of two must be known before going to the next page. The first page is
            // harmless, so the document opens normally.
            return pdf != nullptr && pdf->pageCount() == 2;
        },
        std::chrono::seconds(10)));
    // Moving on is what makes the second page render and run into the one-second limit.
    test::clickAt(pdf->toolbar()->nextButton());
    EXPECT_TRUE(test::waitUntil([&] { return pdf->failed(); }, std::chrono::seconds(20)))
        << "the second page ends the viewer on its error";

    open(QStringLiteral("wide.csv"));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            auto* csv = detail() != nullptr ? detail()->findChild<FilePreviewCsv*>() : nullptr;
            // The refusal shows as an error placeholder inside the CSV viewer, so the viewer
            // itself must be there as well.
            return csv != nullptr && csv->findChild<ErrorPlaceholder*>() != nullptr;
        },
        std::chrono::seconds(20)))
        << "a table wider than a spreadsheet is refused";

    open(QStringLiteral("wide.png"));
    EXPECT_TRUE(test::waitUntil(
        [&] {
            auto* image = detail() != nullptr ? detail()->findChild<FilesImagePreview*>() : nullptr;
            // A finished decode alone doesn't prove success, so the view must also hold a picture
            // that isn't null.
            return image != nullptr && image->isDecoded() && !image->view()->image().isNull();
        },
        std::chrono::seconds(30)))
        << "the picture is shown, decoded within its bound";
    // Opening the PDF again closes the picture, the last of the three to be closed. Its viewer
    // only has to appear, as its failure has been seen already.
    open(QStringLiteral("nested.pdf"));
    ASSERT_TRUE(
        test::waitUntil([&] { return detail() != nullptr && detail()->findChild<FilePreviewPdf*>(); }));
    // A last reading after the final change, so that the peak compared below takes it in.
    turns.sample();
    PdfPageRenderer::setPageTimeout(pageBound);
    // The longest turn goes into the test report and has no limit here. The memory peak is
    // reported too, shifted by 20 bits from bytes to mebibytes, so 268,435,456 becomes 256.
    RecordProperty("longest_turn_ms", std::to_string(turns.longestTurnMs()));
    RecordProperty("peak_growth_mb", std::to_string(turns.peakGrowthBytes() >> 20));
    // One picture decode at most, and the pages' pictures.
    EXPECT_LT(turns.peakGrowthBytes(), PictureDecoding::kMaxDecodeBytes + PdfPagesView::kMaxCachedBytes);
}

} // namespace
} // namespace orvo
