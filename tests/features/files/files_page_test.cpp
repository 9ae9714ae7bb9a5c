// The Files page on the shared list and grid view: the service entries in both forms, the
// quick options' delete of the shown file, the scroll-to-top button, and the signed
// documents screen, over the real store and pressed through a real window.
#include "features/files/files_grid_list_view.h"
#include "features/files/files_list.h"
#include "features/files/files_preview.h"
#include "features/files/files_services.h"
#include "features/files/files_snap_and_sign_list.h"
#include "features/files/media_file_preview_provider.h"
#include "features/files/media_files_signed_cubit.h"
#include "files_screens_fixture.h"
#include "ui/sheets/action_sheet.h"
#include "ui/widgets/placeholders.h"
#include "ui/widgets/scroll_to_top_button.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

namespace orvo {
namespace {

using test::await;
using test::drainEvents;
using test::waitUntil;

// Shows a FilesList with its service entries replaced by recorders and its detail pane built from
// the real preview. The helpers below find rows, sheets and files by name or text, because
// positions depend on the order the view is in.
class FilesPageTest : public test::FilesScreensTest {
protected:
    FilesList* showList(bool selectionMode) {
        FilesListContext list;
        list.preview = context;
        list.view = &view;
        // The switch is read through the fixture on every call, so a test sets snapAndSign before
        // showing the list.
        list.snapAndSignEnabled = [this] { return snapAndSign; };
        list.addNewFile = []() -> QCoro::Task<> { co_return; };
        // Makes the callback for one service entry. The inner lambda copies `index`, because it
        // runs long after the outer call has returned. It records the press and answers nullopt,
        // so no file comes out of the service.
        const auto service = [this](int index) {
            return [this, index](bool) -> QCoro::Task<std::optional<MediaFileEntity>> {
                services.push_back(index);
                co_return std::nullopt;
            };
        };
        list.openPellary = service(0);
        list.openEmr = service(1);
        list.openSnapAndSign = service(2);
        // The detail pane is the real preview provider, so a pressed row opens its file as it
        // would in the app, on the same context and holders.
        list.buildDetail = [this](const MediaFileEntity& file) -> QWidget* {
            return new MediaFilePreviewProvider(
                context, file, MediaFilePreviewHostSettings::detailPane(),
                [this](MediaFilePreviewCubit& cubit) { return new FilesPreview(context, cubit, true); });
        };
        auto* page = new FilesList(std::move(list), selectionMode);
        showPage(page);
        return page;
    }
    // Waits for an exact count, so it also fails when a row that should be hidden is listed.
    bool listed(FilesList* page, std::size_t count) {
        return waitUntil([&] { return page->shownFiles().size() == count; });
    }
    // Gives -1 when no listed file has the name. The result holds until the list changes its rows
    // or their order.
    int indexOf(FilesList* page, const QString& name) {
        for (std::size_t i = 0; i < page->shownFiles().size(); ++i) {
            if (page->shownFiles()[i].fileName == name) {
                return int(i);
            }
        }
        return -1;
    }
    // Writes a signed document straight into the repository, without going through the signing
    // screens. The recorded size matches the content, as "%PDF-1.4" is 8 bytes, and the checksum
    // is made from the name, so documents with different names differ in it too. The returned
    // entity carries the stored row's id.
    MediaFileEntity insertSigned(const QString& name) {
        const QString copy = databases.support().file(QStringLiteral("copies/") + name);
        test::writeFile(copy, "%PDF-1.4");
        MediaFileEntity file;
        file.fileName = name;
        file.fileExt = QStringLiteral("pdf");
        file.mediaType = MediaFileType::document;
        file.size = 8;
        file.isSigned = true;
        file.timestamp = QDateTime::currentDateTimeUtc();
        file.checksum = QStringLiteral("signed-") + name;
        file.decryptedFilePath = copy;
        return await(MediaFilesRepository::insertMediaFile(file));
    }
    // Null while no route is open or the top one shows something else, which lets the tests poll
    // it until the sheet is there.
    ActionSheet* topSheet() const {
        const Route* top = navigator->top();
        return top ? qobject_cast<ActionSheet*>(top->content()) : nullptr;
    }
    // Needs an action sheet on top, so callers wait for topSheet() first. If the sheet has no
    // delete row the result is null, and press() then reports it as a failure.
    QPushButton* deleteRow() const {
        for (QPushButton* row : topSheet()->rows()) {
            if (row->text() == uiText(QStringLiteral("cta.file.quick_options.delete"))) {
                return row;
            }
        }
        return nullptr;
    }

    bool snapAndSign = true;
    // The indexes of the pressed service entries in the order of the presses: 0 for openPellary, 1
    // for openEmr, 2 for openSnapAndSign.
    std::vector<int> services;
};

// One form of the service entries with the switch on or off. signedCount is the number the entry
// must show while one signed document is in the store, which is not the same in both forms.
struct ServiceCase {
    const char* name;
    FilesViewMode mode;
    bool switchOn;
    std::int64_t signedCount;
};

class FilesServicesFormTest : public FilesPageTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(FilesServicesFormTest, TheFillAndSignEntryFollowsItsSwitchInBothForms) {
    const ServiceCase& c = GetParam();
    snapAndSign = c.switchOn;
    view.setViewMode(c.mode);
    insertSigned(QStringLiteral("consent.pdf"));
    // The unsigned file gives the list one row to settle on, so the wait below cannot pass on a
    // list that has not loaded yet.
    insertRow(QStringLiteral("notes.txt"), 10);
    FilesList* page = showList(false);
    ASSERT_TRUE(listed(page, 1)) << "a signed document is counted, not listed";
    auto* sign = page->services()->entry(FilesServices::snapAndSign);
    // The signed count is a separate part of the state from the listed rows, so it gets its own
    // wait. The events drained afterwards let the entry take the new count before it is read.
    ASSERT_TRUE(waitUntil([&] { return files->state().signedFilesCount == 1; }));
    drainEvents();
    EXPECT_EQ(sign->isTile(), c.mode == FilesViewMode::grid);
    EXPECT_EQ(sign->count(), c.signedCount);
    EXPECT_EQ(sign->isEnabled(), c.switchOn);
    press(page->serviceEntry(FilesServices::pellary));
    press(page->serviceEntry(FilesServices::emr));
    // Clicks the window at the entry's place even when the entry is disabled. With the switch off
    // that click must leave the record at {0, 1}; with it on, 2 is added.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, sign->mapTo(&window, sign->rect().center()));
    drainEvents();
    EXPECT_EQ(services, c.switchOn ? std::vector<int>({0, 1, 2}) : std::vector<int>({0, 1}));
}

// The same stored document is expected as a count of 1 in three cases. Rows with the switch off
// are the exception and read 0, while tiles with the switch off keep the 1.
INSTANTIATE_TEST_SUITE_P(
    Forms, FilesServicesFormTest,
    ::testing::Values(ServiceCase{"TilesSwitchedOn", FilesViewMode::grid, true, 1},
                      ServiceCase{"TilesSwitchedOffKeepTheCount", FilesViewMode::grid, false, 1},
                      ServiceCase{"RowsSwitchedOn", FilesViewMode::list, true, 1},
                      ServiceCase{"RowsSwitchedOffReadZero", FilesViewMode::list, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Checks the moment between choosing delete and answering the confirmation. Both confirmations are
// declined, so the two files stay and the row positions found at the start hold to the end.
TEST_F(FilesPageTest, DeletingTheShownFileFromItsQuickOptionsEmptiesThePaneBeforeTheAnswer) {
    insertRow(QStringLiteral("keep.pdf"), 10);
    insertRow(QStringLiteral("other.pdf"), 10);
    view.setViewMode(FilesViewMode::list);
    FilesList* page = showList(false);
    ASSERT_TRUE(listed(page, 2));
    const int keep = indexOf(page, QStringLiteral("keep.pdf"));
    const int other = indexOf(page, QStringLiteral("other.pdf"));
    // A left press selects the file and fills the detail pane. The right presses further down open
    // the quick options instead.
    pressAt(page->list()->viewport(), page->fileRect(keep).center());
    ASSERT_TRUE(waitUntil([&] { return page->detail() != nullptr; }));

    // Delete chosen for another file keeps the selection.
    pressAt(page->list()->viewport(), page->fileRect(other).center(), Qt::RightButton);
    ASSERT_TRUE(waitUntil([&] { return topSheet() != nullptr; }));
    press(deleteRow());
    ASSERT_TRUE(waitUntil([&] { return topAlert() != nullptr; }));
    // Read while the confirmation is still open, since the point is what the choice alone does to
    // the selection.
    EXPECT_TRUE(selection.state().file.has_value());
    answer(QStringLiteral("cta.cancel"));

    // Delete chosen for the shown file empties the pane at once, though it is then declined.
    pressAt(page->list()->viewport(), page->fileRect(keep).center(), Qt::RightButton);
    ASSERT_TRUE(waitUntil([&] { return topSheet() != nullptr; }));
    screenshot("files_tab_quick_options");
    press(deleteRow());
    ASSERT_TRUE(waitUntil([&] { return topAlert() != nullptr; }));
    // Also read before the answer: for the shown file the selection goes as soon as delete is
    // chosen, and declining afterwards does not bring it into this check.
    EXPECT_FALSE(selection.state().file.has_value());
    EXPECT_TRUE(page->detailPlaceholder()->isVisible());
    answer(QStringLiteral("cta.cancel"));
    // Both files are still listed, so emptying the pane did not delete anything.
    EXPECT_EQ(page->shownFiles().size(), 2u);
}

// The list's pill: nothing to see or press at the top; past the first rows it shows over
// the list's bottom, and a press at its place takes the list back up and paging starts over.
TEST_F(FilesPageTest, TheScrollToTopPillShowsPastTheFirstRowsAndBringsPagingBack) {
    for (int i = 0; i < 60; ++i) {
        // The number is padded to two digits so that the order by name is also the order by
        // number: file-02 sorts before file-10, where file-2 would sort after it.
        insertRow(QStringLiteral("file-%1.txt").arg(i, 2, 10, QLatin1Char('0')), 10 + i);
    }
    view.setViewMode(FilesViewMode::list);
    view.setFilesOrder(MediaFileOrder::name);
    FilesList* page = showList(false);
    // The list is paged, so the wait asks for 50 rows, enough to scroll, and does not insist on
    // the 60 inserted.
    ASSERT_TRUE(waitUntil([&] { return page->shownFiles().size() >= 50; }));
    auto* pill = page->findChild<ScrollToTopButton*>(QStringLiteral("scrollToTop"));
    ASSERT_NE(pill, nullptr);
    QListView* list = page->list();
    drainEvents();
    // The pill keeps its full size while it is hidden. Whether it shows is told by
    // visibilityValue(), from 0.0 at the top to 1.0 once scrolled.
    EXPECT_EQ(pill->size(), pill->sizeHint());
    // The list and the pill may sit in different parents, so both rectangles are mapped to the
    // window before they are compared.
    const QRect shownList(list->mapTo(&window, QPoint(0, 0)), list->size());
    EXPECT_TRUE(shownList.contains(QRect(pill->mapTo(&window, QPoint(0, 0)), pill->size())))
        << "the pill floats over the list";
    EXPECT_EQ(pill->visibilityValue(), 0.0);
    // childAt() names the widget that lies under the point for the window, so this checks where a
    // press would land, not how the pill looks.
    EXPECT_NE(window.childAt(pill->mapTo(&window, pill->rect().center())), pill)
        << "a hidden pill takes no press";
    // Wheel turns over the list, as a person scrolls.
    for (int turn = 0; turn < 40 && list->verticalScrollBar()->value() < 400; ++turn) {
        const QPointF at = list->viewport()->rect().center();
        // An angle delta of -120 is one notch of the wheel downwards. The loop stops at 400 px of
        // scroll or after 40 notches, so a list that does not scroll cannot hang the test.
        QWheelEvent wheel(at, list->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(list->viewport(), &wheel);
        drainEvents();
    }
    // The loop may have ended on its notch limit, so the distance is checked before anything is
    // read from the pill.
    ASSERT_GE(list->verticalScrollBar()->value(), 88);
    EXPECT_EQ(pill->visibilityValue(), 1.0);
    EXPECT_EQ(window.childAt(pill->mapTo(&window, pill->rect().center())), pill);
    screenshot("files_tab_scrolled");
    press(pill);
    ASSERT_TRUE(waitUntil([&] { return list->verticalScrollBar()->value() == 0; }));
    // The scroll bar reaching 0 is not enough: the state must also be back at page 1, which comes
    // in its own time and so has its own wait.
    ASSERT_TRUE(waitUntil([&] { return files->state().paginationData.currentPage == 1; }));
    EXPECT_EQ(pill->visibilityValue(), 0.0);
}

// Under the modified order the day scrolled under the top edge keeps its header pinned there,
// pressed where it is drawn as the header itself; the next day's header pushes it up.
TEST_F(FilesPageTest, TheDayScrolledUnderTheTopKeepsItsHeaderPinnedThere) {
    // Two whole days back, so the old rows fall under another day even when the test runs close to
    // midnight.
    const QDateTime earlier = QDateTime::currentDateTimeUtc().addDays(-2);
    for (int i = 0; i < 15; ++i) {
        insertRow(QStringLiteral("today-%1.txt").arg(i), 10);
        // insertRow() stamps the present time, so the older time needs a second write. The
        // returned entity has the id by which the update finds its row.
        MediaFileEntity old = insertRow(QStringLiteral("old-%1.txt").arg(i), 10);
        old.timestamp = earlier;
        await(MediaFilesRepository::updateMediaFile(old));
    }
    view.setViewMode(FilesViewMode::list);
    FilesList* page = showList(false);
    ASSERT_TRUE(waitUntil([&] { return page->shownFiles().size() == 30u; }));
    auto* grid = page->findChild<FilesGridListView*>();
    ASSERT_NE(grid, nullptr);
    drainEvents();
    const std::vector<QString> days = grid->headers();
    // The 30 rows must fall under exactly two day headers, as the steps below use days[0] and
    // days[1].
    ASSERT_EQ(days.size(), 2u);
    QListView* list = page->list();
    QScrollBar* bar = list->verticalScrollBar();
    // The pinned header is a child of the viewport, apart from the headers in the rows, so its
    // geometry is in the same coordinates as headerRect().
    auto* sticky = list->viewport()->findChild<QWidget*>(QStringLiteral("stickyDayHeader"));
    ASSERT_NE(sticky, nullptr);
    EXPECT_FALSE(sticky->isVisible()) << "nothing pinned at the top";

    // Far enough that the first header has left the top edge, yet the first day's rows still fill
    // it.
    bar->setValue(200);
    drainEvents();
    ASSERT_TRUE(sticky->isVisible());
    // With no other header close by, the pinned one sits at the top left corner, as wide as the
    // viewport and as high as the header it stands for.
    EXPECT_EQ(sticky->geometry(), QRect(0, 0, list->viewport()->width(), grid->headerRect(days[0]).height()));
    screenshot("files_tab_pinned_day");

    // The next day's header 10 px below the top edge pushes the pinned one up.
    bar->setValue(bar->value() + grid->headerRect(days[1]).top() - 10);
    drainEvents();
    // QRect::bottom() is the last pixel row inside the rectangle, so bottom() + 1 is the edge. The
    // next header starts at 10, so the pinned one must end at 10, with the rest of it pushed out
    // above the viewport.
    EXPECT_EQ(sticky->geometry().bottom() + 1, 10);

    // Back to where the pinned header is whole, so that its centre is a point inside the viewport
    // that can be pressed.
    bar->setValue(200);
    drainEvents();
    pressAt(list->viewport(), sticky->geometry().center());
    // Row 0 of the model is the first day's header. Its collapsed flag shows that the press on the
    // pinned copy reached the real one.
    ASSERT_TRUE(waitUntil([&] { return grid->rowsModel()->row(0).collapsed; })) << "the pinned day folds";
}

// The grid's tiles are 0.85 as wide as high, 0.75 in the two-column portrait layout, and it
// has 3 columns below the phone breakpoint of its own width, 5 from it.
TEST_F(FilesPageTest, TheGridFollowsTheLayoutBreakpoints) {
    // The two widths on either side of the breakpoint: 629 is still below it, 630 is already on
    // it.
    EXPECT_EQ(FilesIcons::gridColumns(629), 3);
    EXPECT_EQ(FilesIcons::gridColumns(630), 5);
    for (int i = 0; i < 6; ++i) {
        insertRow(QStringLiteral("tile-%1.txt").arg(i), 10);
    }
    view.setViewMode(FilesViewMode::grid);
    FilesList* page = showList(false);
    ASSERT_TRUE(waitUntil([&] { return page->shownFiles().size() == 6u; }));
    auto* grid = page->findChild<FilesGridListView*>();
    ASSERT_NE(grid, nullptr);
    // Works out the ratio from the first row of tiles. The tile width is the viewport less 16,
    // divided by the columns in whole numbers and at least 40: a viewport of 360 in 3 columns
    // gives 344 / 3 = 114, which at 0.85 belongs to a row about 134 high.
    const auto tileRatio = [&] {
        drainEvents();
        for (int r = 0; r < grid->rowsModel()->rowCount(); ++r) {
            if (grid->rowsModel()->row(r).kind == FilesGridRowsModel::Kind::tiles) {
                const QListView* list = grid->listView();
                const int columns = FilesIcons::gridColumns(grid->width());
                const double tile = std::max(40, (list->viewport()->width() - 16) / columns);
                return tile / list->visualRect(grid->rowsModel()->index(r)).height();
            }
        }
        // Without a row of tiles the result is 0.0, which is far from both expected ratios, so a
        // grid that has not been laid out cannot pass.
        return 0.0;
    };
    EXPECT_NEAR(tileRatio(), 0.85, 0.01) << "landscape";
    window.resize(760, 1000);
    // The page stack is sized by hand next to the window, here as in SetUp.
    pages->resize(window.size());
    EXPECT_TRUE(waitUntil([&] { return std::abs(tileRatio() - 0.75) < 0.01; })) << tileRatio();
}

// The list pane is the two-pane layout's: as wide as the breakpoints' list pane of the window
// it is first shown in (360, or 300 in a portrait window whose shorter side is under 800), as
// far as the window leaves the detail pane its minimum; the app bar's All / Starred control
// is as wide.
TEST_F(FilesPageTest, TheListPaneTakesTheBreakpointsWidthOfItsWindow) {
    // The widths follow from two questions. 1000x1000 is not portrait, so it gets 360. 840x1000 is
    // portrait, but its shorter side of 840 is not under 800, so it gets 360 as well. 760x1000 and
    // 790x1000 are portrait and under 800, so they get 300.
    const struct {
        QSize window;
        int pane;
    } cases[] = {
        {{1100, 720}, 360}, {{760, 1000}, 300}, {{1000, 1000}, 360}, {{840, 1000}, 360}, {{790, 1000}, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window.width() << "x" << c.window.height());
        window.resize(c.window);
        pages->resize(window.size());
        // A new page is made for each window, because the pane takes its width from the window it
        // is first shown in.
        FilesList* page = showList(false);
        const QWidget* pane = page->findChild<QWidget*>(QStringLiteral("listPane"));
        ASSERT_NE(pane, nullptr);
        EXPECT_TRUE(waitUntil([&] { return pane->width() == c.pane; })) << pane->width();
        // The detail pane takes the rest of the page, beside the list.
        const QWidget* detail = page->findChild<QWidget*>(QStringLiteral("detailPane"));
        ASSERT_NE(detail, nullptr);
        // Both left edges are mapped to the page, so the check does not depend on how the panes
        // are nested.
        EXPECT_EQ(detail->mapTo(page, QPoint(0, 0)).x(), pane->mapTo(page, QPoint(0, 0)).x() + c.pane);
        // The All / Starred control in the app bar is as wide as the list pane.
        const QWidget* segment = page->segmentButton(false)->parentWidget();
        EXPECT_TRUE(waitUntil([&] { return segment->width() == c.pane; })) << segment->width();
        // Every type filter's label stands whole in its button at that width.
        const auto* filters = page->findChild<FileHeaderFilterBar*>();
        ASSERT_NE(filters, nullptr);
        for (const MediaFileType type : FileHeaderFilterBar::types()) {
            const FilesFilterButton* button = filters->button(type);
            // Measured with the font the button draws its label in; a wider text would be cut off
            // or elided.
            EXPECT_LE(QFontMetrics(button->labelFont()).horizontalAdvance(button->text()), button->width())
                << button->text().toStdString();
        }
        // Takes the page off the navigator before the next size, so the rounds do not pile up on
        // each other.
        navigator->maybePop();
        drainEvents();
    }
}

// Each wrapped text of a placeholder gets the height its width needs.
void expectWhole(const EmptyPlaceholder* placeholder) {
    // The ASSERT here leaves this helper alone, and the calling test goes on with its next line.
    for (const QLabel* label : {placeholder->titleLabel(), placeholder->messageLabel()}) {
        ASSERT_NE(label, nullptr);
        EXPECT_TRUE(label->isVisible());
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
    }
}

// Adds the signed documents screen to the page fixture and keeps what it emits as picked, so a
// test can compare the file with the row it pressed.
class SnapAndSignListTest : public FilesPageTest {
protected:
    FilesSnapAndSignList* showSigned(bool selectionMode) {
        auto* list = new FilesSnapAndSignList(context, view, selectionMode);
        // Connected without a context object, so the connection lasts as long as the list. The
        // fixture's TearDown deletes the list while `picked` still exists.
        QObject::connect(list, &FilesSnapAndSignList::picked,
                         [this](const MediaFileEntity& file) { picked.push_back(file); });
        showPage(list);
        return list;
    }
    std::vector<MediaFileEntity> picked;
};

TEST_F(SnapAndSignListTest, WithoutSignedDocumentsTheCountReadsZeroAndThePlaceholderShows) {
    // An unsigned file is in the store, so a count of zero shows that it is left out, not that
    // there was nothing to count.
    insertRow(QStringLiteral("plain.pdf"), 10);
    FilesSnapAndSignList* list = showSigned(false);
    drainEvents();
    EXPECT_EQ(list->summary()->text(), uiPlural(QStringLiteral("label.files.qty"), 0));
    ASSERT_TRUE(waitUntil([&] { return list->files()->isEmptyShown(); }));
    auto* empty = list->findChild<EmptyPlaceholder*>(QStringLiteral("signedEmptyPlaceholder"));
    ASSERT_NE(empty, nullptr);
    expectWhole(empty);
    screenshot("files_signed_empty");
}

TEST_F(SnapAndSignListTest, TheSignedDocumentsAreSearchedAndPickedInSelectionMode) {
    insertSigned(QStringLiteral("consent.pdf"));
    insertSigned(QStringLiteral("referral.pdf"));
    insertRow(QStringLiteral("plain.pdf"), 10);
    // Ordering by type is chosen on the shared view so that the header's text can be checked: this
    // screen must show it as the modified order.
    view.setFilesOrder(MediaFileOrder::type);
    view.setViewMode(FilesViewMode::list);
    FilesSnapAndSignList* list = showSigned(true);
    // Two of the three stored files are signed, and with no search text the result holds both.
    ASSERT_TRUE(waitUntil([&] { return list->holder().state().searchResult.size() == 2; }));
    drainEvents();
    EXPECT_EQ(list->summary()->text(), uiPlural(QStringLiteral("label.files.qty"), 2));
    EXPECT_TRUE(
        list->header()->orderButton()->text().contains(uiText(QStringLiteral("label.files.order_modified"))))
        << "the type order reads as modified here";
    screenshot("files_signed");
    press(list->header()->searchButton());
    press(list->searchField());
    drainEvents();
    // Taken with the search field already open, so a later difference can come just from the
    // placeholder appearing.
    const int headerTop = list->header()->mapTo(list, QPoint(0, 0)).y();
    QTest::keyClicks(list->searchField(), QStringLiteral("zebra"));
    // No document matches "zebra", so the placeholder replaces the file view. It is waited for,
    // since the search result follows the typing in later turns.
    ASSERT_TRUE(waitUntil([&] { return list->searchPlaceholder() != nullptr; }));
    EXPECT_FALSE(list->files()->isVisible());
    drainEvents();
    // The search stays at the top of the card; the placeholder takes the space below it.
    EXPECT_EQ(list->header()->mapTo(list, QPoint(0, 0)).y(), headerTop);
    auto* searchEmpty = qobject_cast<EmptyPlaceholder*>(list->searchPlaceholder());
    ASSERT_NE(searchEmpty, nullptr);
    const int headerBottom = headerTop + list->header()->height();
    EXPECT_GT(searchEmpty->titleLabel()->mapTo(list, QPoint(0, 0)).y(), headerBottom);
    expectWhole(searchEmpty);
    screenshot("files_signed_search_empty");
    // Selecting the old text makes the first typed letter replace it; otherwise the search would
    // be for "zebrarefer".
    list->searchField()->selectAll();
    QTest::keyClicks(list->searchField(), QStringLiteral("refer"));
    ASSERT_TRUE(waitUntil([&] { return list->holder().state().searchResult.size() == 1; }));
    drainEvents();
    // A copy, so the comparison after the press does not depend on what the state holds by then.
    const MediaFileEntity referral = list->holder().state().searchResult.front();
    EXPECT_EQ(referral.fileName, QStringLiteral("referral.pdf"));
    // The row is found by the document's id, which the insert has set, and not by its position in
    // the list.
    pressAt(list->files()->listView()->viewport(), list->files()->fileRect(*referral.id).center());
    ASSERT_TRUE(waitUntil([&] { return !picked.empty(); }));
    EXPECT_EQ(picked.front().id, referral.id);
}

// A sign-out while the screen is open drops the documents and stops following the store;
// the next sign-in lists what the store then holds.
TEST_F(SnapAndSignListTest, SignOutDropsTheSignedDocumentsAndTheNextSignInListsThemAgain) {
    insertSigned(QStringLiteral("consent.pdf"));
    FilesSnapAndSignList* list = showSigned(false);
    // Both lists are awaited, because the documents and the search result drawn from them are
    // separate fields of the state.
    ASSERT_TRUE(waitUntil([&] {
        return list->holder().state().mediaFiles.size() == 1 &&
               list->holder().state().searchResult.size() == 1;
    }));
    AuthorizationEventsBlocMixin::emitSignOut();
    // Comparing with a default state covers every field that its equality does, so no document,
    // result or count may stay behind.
    ASSERT_TRUE(waitUntil([&] { return list->holder().state() == MediaFilesSignedState{}; }));
    // Stored while signed out: the document must not reach the open screen now, but must be found
    // at the next sign-in.
    insertSigned(QStringLiteral("referral.pdf"));
    QTest::qWait(450); // past the store's sampling period
    EXPECT_EQ(list->holder().state(), MediaFilesSignedState{}) << "nothing follows the store after sign-out";
    // Signs in the same user, so the store still holds both documents: consent.pdf from before the
    // sign-out and referral.pdf from during it.
    AuthorizationEventsBlocMixin::emitSignIn(kUser, false);
    EXPECT_TRUE(waitUntil([&] {
        return list->holder().state().mediaFiles.size() == 2 &&
               list->holder().state().searchResult.size() == 2;
    }));
}

} // namespace
} // namespace orvo
