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
#include "features/files/file_options_menu.h"
#include "features/files/file_preview_pdf.h"
#include "features/files/files_list.h"
#include "features/files/media_files_cubit.h"
#include "features/shell/app_home.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/log/app_log.h"
#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPdfWriter>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class FilesTabEndToEndTest : public test::AppWindowTest {
protected:
};

TEST_F(FilesTabEndToEndTest, TheTabListsAStoredFileOpensItsRowMenuAndShowsAPdfInThePane) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    startWindow(service, Holders::real, QSize(1200, 760));
    const test::EngineAccount alice = test::alice();
    ASSERT_TRUE(AppWindowTest::signIn(alice));
    MediaFilesCubit& files = m_window->scope()->mediaFiles();
    ASSERT_TRUE(test::waitUntil([&] { return files.media() != nullptr; }));

    // A two-page PDF stored in the user's media store, as a received file would be.
    const QString source = m_support.file(QStringLiteral("discharge.pdf"));
    {
        QPdfWriter writer(source);
        QPainter painter(&writer);
        painter.drawText(300, 300, QStringLiteral("Discharge summary"));
        writer.newPage();
        painter.drawText(300, 300, QStringLiteral("Medication"));
    }
    test::await(files.media()->createFile(source, QStringLiteral("discharge.pdf"), MediaFileType::document,
                                          MediaFileStatus::normal, std::nullopt, std::nullopt, std::nullopt,
                                          false, false, false));

    Home* home = m_window->scope()->home();
    QPushButton* destination = home->rail()->button(AppMenuPrimary::files);
    ASSERT_NE(destination, nullptr);
    test::clickAt(destination);
    FilesList* page = nullptr;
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
    ASSERT_TRUE(test::waitUntil([&] {
        return navigator.top() != nullptr &&
               qobject_cast<FileOptionsMenu*>(navigator.top()->content()) != nullptr;
    }));
    auto* menu = qobject_cast<FileOptionsMenu*>(navigator.top()->content());
    EXPECT_NE(menu->row(MediaFilePreviewOption::delete_), nullptr);
    const QPoint row = page->list()->viewport()->mapTo(m_window.get(), optionsButton.center());
    EXPECT_LE(
        std::abs(menu->mapTo(m_window.get(), QPoint(0, 0)).y() - (row.y() - optionsButton.height() / 2)),
        optionsButton.height())
        << "placed at the pressed row";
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
            viewer = page->detail() != nullptr ? page->detail()->findChild<FilePreviewPdf*>() : nullptr;
            return viewer != nullptr && viewer->pageCount() == 2;
        },
        std::chrono::seconds(10)));
    EXPECT_EQ(viewer->toolbar()->pageLabel()->text(), QStringLiteral("Page 1 of 2"));
    QTest::qWait(200);
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    EXPECT_TRUE(m_window->grab().toImage().save(
        QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QStringLiteral("files_tab_window.png"))));
}

} // namespace
} // namespace orvo
