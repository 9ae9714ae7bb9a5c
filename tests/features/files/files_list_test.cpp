// The Files page over the real store: its placeholders, segment, filters, detail pane,
// row options and the picker's size limit, pressed through a real window.
#include "app/window_input.h"
#include "features/files/file_options_menu.h"
#include "features/files/file_preview_pdf.h"
#include "features/files/files_grid_list_view.h"
#include "features/files/files_list.h"
#include "features/files/files_preview.h"
#include "features/files/media_file_preview_provider.h"
#include "files_screens_fixture.h"
#include "ui/frames/search_bars.h"
#include "ui/input/clipboard_service.h"
#include "ui/input/orvo_text_field.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/placeholders.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QTemporaryDir>
#include <QToolButton>

namespace orvo {
namespace {

using test::await;
using test::drainEvents;
using test::waitUntil;

// Fixture shared by the page tests below. showList() builds a FilesList whose callbacks write into
// the counters and vectors at the end of this class, so a test presses real widgets and then reads
// what came back. The stores (files, view, selection) and the window helpers come from the base
// fixture and are the same objects the page works on, so a test can preset them before showList()
// and inspect them afterwards. Store results may arrive later than the press that caused them,
// which is why tests wait with listed() or waitUntil() before using a row.
class FilesListTest : public test::FilesScreensTest {
protected:
    // Wires the page to the fixture and puts it on screen. The callbacks capture this, so they
    // read and write the fixture's members at the moment they are called. With type left empty the
    // page gets no preset, and a test chooses the type through files->setFilesType() beforehand.
    FilesList* showList(bool selectionMode, std::optional<MediaFileType> type = std::nullopt) {
        FilesListContext list;
        list.preview = context;
        list.view = &view;
        list.snapAndSignEnabled = [this] { return snapAndSign; };
        list.addNewFile = [this]() -> QCoro::Task<> {
            ++addRequests;
            co_return;
        };
        // Makes one recording callback per service. The index is captured by value because the
        // outer call has long returned when the entry is pressed. QCoro starts a task eagerly, so
        // the index is stored during the call itself, and nullopt means the service delivered no
        // file.
        const auto service = [this](int index) {
            return [this, index](bool) -> QCoro::Task<std::optional<MediaFileEntity>> {
                services.push_back(index);
                co_return std::nullopt;
            };
        };
        list.openPellary = service(0);
        list.openEmr = service(1);
        list.openSnapAndSign = service(2);
        // The pane is built per file: the provider is created for that file and calls the inner
        // lambda with its cubit to get the widget that shows it.
        list.buildDetail = [this](const MediaFileEntity& file) -> QWidget* {
            return new MediaFilePreviewProvider(
                context, file, MediaFilePreviewHostSettings::detailPane(),
                [this](MediaFilePreviewCubit& cubit) { return new FilesPreview(context, cubit, true); });
        };
        auto* page = new FilesList(std::move(list), selectionMode, type);
        QObject::connect(page, &FilesList::picked,
                         [this](const MediaFileEntity& file) { picked.push_back(file); });
        showPage(page);
        return page;
    }
    // Waits for the count and for loading to end together, since a count alone could match a list
    // that is still being refilled. Returns false on timeout, so callers wrap it in ASSERT_TRUE
    // before they touch a row.
    bool listed(FilesList* page, int count) {
        return waitUntil([&] {
            return int(page->shownFiles().size()) == count && !files->state().paginationData.isLoading;
        });
    }
    // Rows are addressed by rectangle, in the viewport's coordinates, so the press goes to the
    // viewport and not to a widget of the row. The row must already be listed.
    void pressRow(FilesList* page, int row, Qt::MouseButton button = Qt::LeftButton) {
        pressAt(page->list()->viewport(), page->fileRect(row).center(), button);
    }
    void pressRowOptions(FilesList* page, int row) {
        pressAt(page->list()->viewport(), page->optionsRect(row).center());
    }
    // The search button is pressed first and the field after it, so the keys go to a field that
    // has been opened and focused. It returns without waiting for the term to reach the store;
    // callers wait on searchTerm.
    void typeSearch(FilesList* page, const QString& text) {
        press(page->cardHeader()->searchButton());
        press(page->searchField());
        QTest::keyClicks(page->searchField(), text);
    }
    // An empty string covers several cases: no placeholder, one of another class, or a title that
    // is missing or hidden. A test that expects no title must therefore check separately that a
    // placeholder exists.
    QString placeholderTitle(FilesList* page) const {
        auto* placeholder = qobject_cast<EmptyPlaceholder*>(page->listPlaceholder());
        return placeholder && placeholder->titleLabel() && placeholder->titleLabel()->isVisible()
                   ? placeholder->titleLabel()->text()
                   : QString();
    }

    // Read through a callback, so a test sets it before showList() to have the page start with it.
    bool snapAndSign = true;
    int addRequests = 0;
    // Indices of the pressed service entries in order of pressing: 0 for openPellary, 1 for
    // openEmr, 2 for openSnapAndSign.
    std::vector<int> services;
    std::vector<MediaFileEntity> picked;
};

// One empty list and what its placeholder may show. The name becomes part of the GoogleTest name,
// so it must be unique in the suite and hold no spaces or punctuation.
struct EmptyCase {
    const char* name;
    bool picker;
    MediaFileType type;
    bool texts;
    bool addButton;
};

// WithParamInterface adds just the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one FilesListTest already has.
class FilesListEmptyTest : public FilesListTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(FilesListEmptyTest, AnEmptyListShowsThePictureAndOnlyTheTabsTextsAndButton) {
    const EmptyCase& c = GetParam();
    files->setFilesType(c.type);
    FilesList* page = showList(c.picker);
    ASSERT_TRUE(waitUntil([&] { return page->listPlaceholder() != nullptr; }));
    auto* placeholder = qobject_cast<EmptyPlaceholder*>(page->listPlaceholder());
    ASSERT_NE(placeholder, nullptr);
    // Without texts the expected value is the empty string, which placeholderTitle() returns for a
    // missing label as well as a hidden one.
    EXPECT_EQ(placeholderTitle(page),
              c.texts ? uiText(QStringLiteral("message.file.empty_list.title")) : QString());
    EXPECT_EQ(placeholder->action() != nullptr, c.addButton);
    if (c.addButton) {
        press(placeholder->action());
        EXPECT_EQ(addRequests, 1);
    }
    if (c.texts) {
        // heightForWidth() gives the height the text needs once wrapped at the label's real width;
        // a label lower than that would cut off its last lines.
        for (const QLabel* label : {placeholder->titleLabel(), placeholder->messageLabel()}) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << "cut: " << label->text().toStdString();
        }
    }
    if (c.picker) {
        screenshot("files_picker_empty");
    } else if (c.texts) {
        screenshot("files_tab_empty");
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, FilesListEmptyTest,
                         ::testing::Values(EmptyCase{"Tab", false, MediaFileType::all, true, true},
                                           EmptyCase{"TabOfUnknownFiles", false, MediaFileType::unknown,
                                                     false, false},
                                           EmptyCase{"Picker", true, MediaFileType::all, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilesListTest, ASearchWithoutHitsShowsTheSearchPlaceholderWithTheTerm) {
    insertRow(QStringLiteral("report.pdf"), 10);
    // The one row is a PDF, so this type leaves the list empty even before the search, and a
    // placeholder can already be showing.
    files->setFilesType(MediaFileType::unknown);
    FilesList* page = showList(false);
    typeSearch(page, QStringLiteral("zebra"));
    // A placeholder alone proves nothing here, because the plain empty one may be up already.
    // Waiting for the term too ties the checks below to the search.
    ASSERT_TRUE(waitUntil(
        [&] { return page->listPlaceholder() != nullptr && files->state().searchTerm == "zebra"; }));
    EXPECT_EQ(page->listPlaceholder()->objectName(), QStringLiteral("searchPlaceholder"));
    // The same placeholder as every other file list's search.
    EXPECT_EQ(placeholderTitle(page), uiText(QStringLiteral("message.file.empty_search.title")));
    auto* placeholder = qobject_cast<EmptyPlaceholder*>(page->listPlaceholder());
    ASSERT_TRUE(placeholder && placeholder->messageLabel());
    EXPECT_EQ(placeholder->messageLabel()->text(), uiText(QStringLiteral("message.file.empty_search.message"),
                                                          {{QStringLiteral("value"), "zebra"}}));
    screenshot("files_tab_search_empty");

    // Copying the term goes through the application's clipboard service, as in every entry.
    ClipboardService::cleanCopiedValue();
    // The service was emptied just before, so a stored "zebra" can come only from this select-all
    // and copy. Both the service's value and the system clipboard are checked.
    QTest::keyClick(page->searchField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(page->searchField(), Qt::Key_C, Qt::ControlModifier);
    const std::optional<AppClipboardData> kept = ClipboardService::fetchStoredValue();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->text, QStringLiteral("zebra"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("zebra"));
    // The value is reached through static calls and not through the fixture, so it is cleared
    // again before the test goes on.
    ClipboardService::cleanCopiedValue();

    // The search bar's clear control ends the search and takes its placeholder away.
    QWidget* clear = page->cardHeader()->searchBar()->toolbar()->clearControl();
    ASSERT_TRUE(test::waitPressable(clear));
    press(clear);
    ASSERT_TRUE(waitUntil([&] { return files->state().searchTerm.isEmpty(); }));
    EXPECT_TRUE(page->searchField()->toPlainText().isEmpty());
    // The type filter still matches no file, so a placeholder may remain after the search ends.
    // The condition accepts none at all or one with another name.
    ASSERT_TRUE(waitUntil([&] {
        return page->listPlaceholder() == nullptr ||
               page->listPlaceholder()->objectName() != QStringLiteral("searchPlaceholder");
    }));
}

TEST_F(FilesListTest, TheStarredSegmentClearsTheSelectionAndTheTypeFilterFollowsThePresses) {
    // The third argument stars the row, so the starred segment should show one file of the two.
    const MediaFileEntity pdf = insertRow(QStringLiteral("b.pdf"), 10, true);
    insertRow(QStringLiteral("a.png"), 10);
    FilesList* page = showList(false);
    ASSERT_TRUE(listed(page, 2));
    pressRow(page, 0);
    ASSERT_TRUE(waitUntil([&] { return selection.state().file.has_value(); }));
    EXPECT_NE(page->detail(), nullptr);
    press(page->segmentButton(true));
    // Checked without waiting: the selection has to be gone by the time the press returns, not
    // when the starred list arrives.
    EXPECT_FALSE(selection.state().file.has_value());
    EXPECT_TRUE(view.state().isStarredOnly);
    ASSERT_TRUE(listed(page, 1));
    EXPECT_TRUE(page->detailPlaceholder()->isVisible());
    // Going back to both files first makes the drop to one below the work of the type filter and
    // not of the star.
    press(page->segmentButton(false));
    ASSERT_TRUE(listed(page, 2));
    press(page->filterButton(MediaFileType::image));
    EXPECT_EQ(files->state().filesType, MediaFileType::image);
    ASSERT_TRUE(listed(page, 1));
    EXPECT_EQ(page->shownFiles().front().fileName, QStringLiteral("a.png"));
    (void)pdf;
}

// Follows the whole chain: select the row, open its menu, press delete, and look at the pane while
// the alert is still unanswered. Cancelling must then leave the file in the list, although the
// selection was already dropped.
TEST_F(FilesListTest, DeletingTheSelectedFileFromItsRowEmptiesThePaneBeforeTheAnswer) {
    insertRow(QStringLiteral("keep.pdf"), 10);
    FilesList* page = showList(false);
    ASSERT_TRUE(listed(page, 1));
    pressRow(page, 0);
    ASSERT_TRUE(waitUntil([&] { return page->detail() != nullptr; }));
    pressRowOptions(page, 0);
    // The menu opens as a route of its own, so it is recognised by the class of the top route's
    // content.
    ASSERT_TRUE(waitUntil([&] {
        const Route* top = navigator->top();
        return top && qobject_cast<FileOptionsMenu*>(top->content()) != nullptr;
    }));
    auto* menu = qobject_cast<FileOptionsMenu*>(navigator->top()->content());
    press(menu->row(MediaFilePreviewOption::delete_));
    ASSERT_TRUE(waitUntil([&] { return topAlert() != nullptr; }));
    EXPECT_TRUE(page->detailPlaceholder()->isVisible()) << "cleared before the confirmation is answered";
    EXPECT_FALSE(selection.state().file.has_value());
    answer(QStringLiteral("cta.cancel"));
    EXPECT_EQ(page->shownFiles().size(), 1u);
}

// A row's options open the menu at the row's top-left corner, in the list form as in the grid.
TEST_F(FilesListTest, ARowsOptionsMenuOpensAtTheRowsTopLeftCorner) {
    insertRow(QStringLiteral("first.txt"), 10);
    view.setViewMode(FilesViewMode::list);
    FilesList* page = showList(false);
    ASSERT_TRUE(listed(page, 1));
    // Lets pending layout finish, so that the rectangles used for the press and for the comparison
    // are the final ones.
    drainEvents();
    pressRowOptions(page, 0);
    ASSERT_TRUE(waitUntil([&] {
        const Route* top = navigator->top();
        return top && qobject_cast<FileOptionsMenu*>(top->content()) != nullptr;
    }));
    auto* menu = qobject_cast<FileOptionsMenu*>(navigator->top()->content());
    drainEvents();
    // Row and menu live in different widgets, so both corners are mapped to the window before they
    // are compared.
    const QPoint row = page->list()->viewport()->mapTo(&window, page->fileRect(0).topLeft());
    // Repeats just the 8 pixel margin at the left and top: a row at x = 0 expects the menu at 8,
    // one at 20 expects 20. It counts on the window having room for the menu below and to the
    // right of the first row.
    EXPECT_EQ(menu->mapTo(&window, QPoint(0, 0)), QPoint(std::max(row.x(), 8), std::max(row.y(), 8)));
    screenshot("files_tab_row_menu");
}

// An anchor and the corner expected for it; the window and card sizes are the same for all cases
// and stand in the test.
struct MenuPlaceCase {
    const char* name;
    QRect anchor;
    QPoint topLeft;
};

class FileOptionsMenuPlaceTest : public ::testing::TestWithParam<MenuPlaceCase> {};

// The card keeps the anchor's top-left and moves only as far as the window's edges ask.
TEST_P(FileOptionsMenuPlaceTest, TheCardMovesOnlyAsFarAsTheWindowsEdgesAsk) {
    const MenuPlaceCase& c = GetParam();
    // With an 800 by 600 window, a 200 by 300 card and a margin of 8, the corner can go no further
    // than x = 800 - 200 - 8 = 592 and y = 600 - 300 - 8 = 292. An anchor at y = 500 thus moves up
    // to 292 and one at x = 760 moves left to 592, each keeping its other coordinate. A default
    // QRect sits at 0, 0 and is pushed to 8, 8.
    EXPECT_EQ(fileOptionsMenuGeometry(QSize(800, 600), c.anchor, QSize(200, 300)),
              QRect(c.topLeft, QSize(200, 300)));
}

INSTANTIATE_TEST_SUITE_P(
    Places, FileOptionsMenuPlaceTest,
    ::testing::Values(MenuPlaceCase{"FitsAtTheAnchor", QRect(20, 100, 700, 76), QPoint(20, 100)},
                      MenuPlaceCase{"LowRowMovesUpOnlyToFit", QRect(20, 500, 700, 76), QPoint(20, 292)},
                      MenuPlaceCase{"RightEdgeMovesLeft", QRect(760, 40, 32, 0), QPoint(592, 40)},
                      MenuPlaceCase{"UnlaidAnchorAtTheOrigin", QRect(), QPoint(8, 8)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilesListTest, TheFillAndSignEntryIsOffWhileItsSwitchIsOff) {
    snapAndSign = false;
    FilesList* page = showList(false);
    EXPECT_FALSE(page->serviceEntry(2)->isEnabled());
    press(page->serviceEntry(0));
    // Comparing the whole vector shows that the press called one service, once, and that it was
    // the right one.
    EXPECT_EQ(services, std::vector<int>{0});
}

struct PickCase {
    const char* name;
    std::int64_t size;
    bool picked;
};

class FilesPickerSizeTest : public FilesListTest, public ::testing::WithParamInterface<PickCase> {};

TEST_P(FilesPickerSizeTest, ThePickerAnswersFilesBelowTwentyMebibytes) {
    const PickCase& c = GetParam();
    insertRow(QStringLiteral("big.pdf"), c.size);
    FilesList* page = showList(true);
    ASSERT_TRUE(listed(page, 1));
    pressRow(page, 0);
    if (c.picked) {
        ASSERT_TRUE(waitUntil([&] { return !picked.empty(); }));
        EXPECT_EQ(picked.front().size, c.size);
    } else {
        // The alert marks the moment the press has been handled, so an empty picked list then
        // means refusal and not a result still on its way.
        ASSERT_TRUE(waitUntil([&] { return topAlert() != nullptr; }));
        EXPECT_TRUE(picked.empty());
    }
}

// 20 * 1024 * 1024 = 20,971,520 bytes. The limit itself is refused and one byte less is accepted,
// so the two cases fix the comparison as strictly less.
INSTANTIATE_TEST_SUITE_P(Sizes, FilesPickerSizeTest,
                         ::testing::Values(PickCase{"JustBelow", 20'971'519, true},
                                           PickCase{"AtTheLimit", 20'971'520, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FilesListTest, APickerPresetKeepsItsTypeAndLeavesNoSearchBehind) {
    // Switched on before the page exists, so the check below shows that opening the picker resets
    // it.
    view.setStarredOnly(true);
    // QPointer turns null when the page is destroyed, which is how the wait below notices it.
    QPointer<FilesList> page = showList(true, MediaFileType::document);
    {
        EXPECT_EQ(page->filterBar(), nullptr) << "a preset type shows no filter bar";
        EXPECT_FALSE(view.state().isStarredOnly) << "the picker shows all files";
        typeSearch(page, QStringLiteral("abc"));
        ASSERT_TRUE(waitUntil([&] { return files->state().searchTerm == QStringLiteral("abc"); }));
        navigator->popUntilIsFirst();
    }
    ASSERT_TRUE(waitUntil([&] {
        // Deferred deletes are tied to event loop levels and may stay queued while a test spins
        // events, so they are delivered explicitly, for all receivers.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return page.isNull();
    }));
    // The store outlives the page: the search term must go with the page, while the preset type
    // stays.
    ASSERT_TRUE(waitUntil([&] { return files->state().searchTerm.isEmpty(); }));
    EXPECT_EQ(files->state().filesType, MediaFileType::document);
}

TEST_F(FilesListTest, TheTabWithAPdfInThePane) {
    QByteArray pdf;
    {
        // The scope orders the work: painter.end() completes the PDF, the bytes are then read into
        // memory, and the temporary directory with the file is removed at the closing brace.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("two.pdf"));
        QPdfWriter writer(path);
        QPainter painter(&writer);
        painter.drawText(200, 200, QStringLiteral("First page"));
        writer.newPage();
        painter.drawText(200, 200, QStringLiteral("Second page"));
        painter.end();
        QFile in(path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        pdf = in.readAll();
    }
    // This file gets real bytes because the pane opens it; the other two are needed merely as
    // rows.
    storeReal(QStringLiteral("discharge.pdf"), pdf);
    insertRow(QStringLiteral("labs.csv"), 2048, true);
    insertRow(QStringLiteral("photo.png"), 300000);
    FilesList* page = showList(false);
    ASSERT_TRUE(listed(page, 3));
    int row = 0;
    // Looks the row up by name, so the test doesn't depend on the sort order. The loop has no
    // bound of its own and relies on the three files having been listed above.
    while (page->shownFiles()[std::size_t(row)].fileName != QStringLiteral("discharge.pdf")) {
        ++row;
    }
    pressRow(page, row);
    ASSERT_TRUE(
        waitUntil([&] { return page->detail() != nullptr && page->detail()->findChild<FilePreviewPdf*>(); }));
    // The wait above ends once the PDF widget exists, not once its page is drawn, so a fixed pause
    // gives it time before the screenshot.
    QTest::qWait(300);
    screenshot("files_tab_pdf");
    view.setViewMode(FilesViewMode::list);
    drainEvents();
    screenshot("files_tab_list");
}

} // namespace
} // namespace orvo
