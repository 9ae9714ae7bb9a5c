#pragma once

// Runs a model through a sequence of changes with Qt's model checker attached in its
// fatal mode, so a change signalled out of step with the rows (a reset missed, an insert
// at the wrong place, a count that disagrees) fails the test where it happens.
#include <QAbstractItemModel>
#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace orvo::test {

struct ModelStep {
    const char* name;
    std::function<void()> change;
    int rows; // the row count the step leaves
};

inline void checkModelContract(QAbstractItemModel& model, const std::vector<ModelStep>& steps) {
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (const ModelStep& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(model.rowCount(), step.rows);
        for (int row = 0; row < model.rowCount(); ++row) {
            for (int column = 0; column < model.columnCount(); ++column) {
                const QModelIndex index = model.index(row, column);
                ASSERT_TRUE(index.isValid());
                for (int role : {int(Qt::DisplayRole), int(Qt::DecorationRole), int(Qt::ToolTipRole),
                                 int(Qt::AccessibleTextRole), int(Qt::UserRole), int(Qt::UserRole) + 1,
                                 int(Qt::UserRole) + 2, int(Qt::UserRole) + 3}) {
                    (void)model.data(index, role); // no row may fail to answer any role
                }
            }
        }
        EXPECT_FALSE(model.index(model.rowCount(), 0).isValid());
    }
}

} // namespace orvo::test
