// The Files grid's row model and the paged table's page model against Qt's model checker.
#include "features/files/files_grid_list_view.h"
#include "features/files/widgets/paged_table.h"
#include "support/model_contract.h"

#include <QHeaderView>
#include <QTableView>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace orvo::test {
namespace {

using Kind = FilesGridRowsModel::Kind;

// Ids start at 1 while positions start at 0, so the file at index 4 has id 5 and the name
// "file-4.pdf".
SharedMediaFiles gridFiles(int count) {
    std::vector<MediaFileEntity> files(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        files[std::size_t(i)].id = i + 1;
        files[std::size_t(i)].fileName = QStringLiteral("file-%1.pdf").arg(i);
    }
    return files;
}

// A header per day of `perDay` files, each file one row, then the spacer.
std::vector<FilesGridRowsModel::Row> gridRows(int count, int perDay) {
    std::vector<FilesGridRowsModel::Row> rows;
    for (int i = 0; i < count; ++i) {
        // With count 6 and perDay 3, headers go in before files 0 and 3, which makes 6 + 2 rows
        // before the spacer.
        if (i % perDay == 0) {
            rows.push_back({Kind::header, QStringLiteral("Day %1").arg(i / perDay), {}, {}, false, false});
        }
        // A file row refers to its file by position in the vector, not by id, so the rows fit a
        // file list of the same count.
        rows.push_back({Kind::file, {}, {}, {std::size_t(i)}, false, false});
    }
    // The spacer is added even when count is 0, which is why the "no files" step below expects one
    // row and not none.
    rows.push_back({Kind::spacer, {}, {}, {}, false, false});
    return rows;
}

TEST(FilesGridModel, EveryDiffKeepsTheRowsInStep) {
    FilesGridRowsModel model;
    // Files and rows are replaced in one call, because rows built for one count hold indexes that
    // a shorter file list would not have.
    const auto set = [&](int count, int perDay) { model.setRows(gridFiles(count), gridRows(count, perDay)); };
    // The sums read files + headers + spacer: 12 files at 4 per day have headers before files 0, 4
    // and 8, so 12 + 3 + 1. The steps run on one model, so each change starts from the rows the
    // previous step left.
    checkModelContract(model, {{"first page", [&] { set(6, 3); }, 6 + 2 + 1},
                               {"a page more", [&] { set(12, 3); }, 12 + 4 + 1},
                               {"regrouped", [&] { set(12, 4); }, 12 + 3 + 1},
                               {"fewer files than rows kept refer to", [&] { set(2, 4); }, 2 + 1 + 1},
                               {"no files", [&] { set(0, 4); }, 1},
                               {"nothing at all", [&] { model.setRows({}, {}); }, 0}});
}

// `rows` data rows of three columns; a cell names its place, so a page shows which rows it holds.
class GridSource : public PagedTableSource {
public:
    explicit GridSource(qint64 rows)
        : m_rows(rows) {}
    int columnCount() const override { return 3; }
    QString header(int column) const override { return QStringLiteral("h%1").arg(column); }
    qint64 rowCount() const override { return m_rows; }
    // The row in the text counts over the whole table, not within the page: the first cell of the
    // third page of ten reads "r20c0".
    QString cell(qint64 row, int column) const override {
        return QStringLiteral("r%1c%2").arg(row).arg(column);
    }

private:
    qint64 m_rows;
};

TEST(PagedTableModel, PagingAndPageSizeKeepTheRowsInStep) {
    PagedTableModel model(std::make_shared<GridSource>(23));
    // A view counts rows only from the model's signals: a page change left unsignalled
    // leaves it showing the old page's rows.
    QTableView view;
    view.setModel(&model);
    // Wraps a change so that the attached view's own row count is compared with the model's right
    // after it. The change is moved into the returned closure, while view and model are held by
    // reference and must outlive the steps.
    const auto signalled = [&](std::function<void()> change) {
        return [&view, &model, change = std::move(change)] {
            change();
            EXPECT_EQ(view.verticalHeader()->count(), model.rowCount());
        };
    };
    const auto firstCell = [&] { return model.index(0, 0).data().toString(); };
    // The source has 23 rows, so pages of ten hold 10, 10 and 3. Page indexes start at 0 and are
    // clamped: 7 becomes 2 and -1 becomes 0.
    checkModelContract(model,
                       {{"first page", [] {}, 10},
                        {"next page", signalled([&] { model.setPage(1); }), 10},
                        {"last page is short", signalled([&] { model.setPage(2); }), 3},
                        {"past the end stays on the last page", signalled([&] { model.setPage(7); }), 3},
                        {"before the start goes to the first", signalled([&] { model.setPage(-1); }), 10},
                        {"a bigger page", signalled([&] { model.setRowsPerPage(25); }), 23},
                        {"a page size of none is ignored", signalled([&] { model.setRowsPerPage(0); }), 23},
                        {"a smaller page", signalled([&] { model.setRowsPerPage(4); }), 4},
                        {"to the last small page", signalled([&] { model.setPage(5); }), 3},
                        {"the first shown row stays on the page when the page size changes", signalled([&] {
                             // This runs before the page size changes: page 5 of four rows starts
                             // at row 5 * 4 = 20. With ten rows per page, row 20 falls on page 20
                             // / 10 = 2, which holds rows 20 to 22.
                             EXPECT_EQ(firstCell(), QStringLiteral("r20c0"));
                             // Vertical headers number the rows from 1 across the whole table, so
                             // row 20 is labelled 21 although it is first on its page.
                             EXPECT_EQ(model.headerData(0, Qt::Vertical, Qt::DisplayRole).toString(),
                                       QStringLiteral("21"));
                             model.setRowsPerPage(10);
                         }),
                         3}});
    EXPECT_EQ(model.page(), 2);
    EXPECT_EQ(firstCell(), QStringLiteral("r20c0"));

    PagedTableModel empty(std::make_shared<GridSource>(0));
    checkModelContract(empty,
                       {{"no rows", [] {}, 0}, {"paging an empty table", [&] { empty.setPage(1); }, 0}});
    // A table without rows still counts as one page, so page 0 stays a valid place to be.
    EXPECT_EQ(empty.pageCount(), 1);
}

} // namespace
} // namespace orvo::test
