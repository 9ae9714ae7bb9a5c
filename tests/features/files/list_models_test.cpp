// The Files grid's row model against Qt's model checker: rows arrive as diffs, never resets.
#include "features/files/files_grid_list_view.h"
#include "support/model_contract.h"

#include <gtest/gtest.h>

namespace orvo::test {
namespace {

using Kind = FilesGridRowsModel::Kind;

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
        if (i % perDay == 0) {
            rows.push_back({Kind::header, QStringLiteral("Day %1").arg(i / perDay), {}, {}, false, false});
        }
        rows.push_back({Kind::file, {}, {}, {std::size_t(i)}, false, false});
    }
    rows.push_back({Kind::spacer, {}, {}, {}, false, false});
    return rows;
}

TEST(FilesGridModel, EveryDiffKeepsTheRowsInStep) {
    FilesGridRowsModel model;
    const auto set = [&](int count, int perDay) { model.setRows(gridFiles(count), gridRows(count, perDay)); };
    checkModelContract(model, {{"first page", [&] { set(6, 3); }, 6 + 2 + 1},
                               {"a page more", [&] { set(12, 3); }, 12 + 4 + 1},
                               {"regrouped", [&] { set(12, 4); }, 12 + 3 + 1},
                               {"fewer files than rows kept refer to", [&] { set(2, 4); }, 2 + 1 + 1},
                               {"no files", [&] { set(0, 4); }, 1},
                               {"nothing at all", [&] { model.setRows({}, {}); }, 0}});
}

} // namespace
} // namespace orvo::test
