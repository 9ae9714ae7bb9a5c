// The reader against an independent writer and reader of the same files: openpyxl.
#include "features/files/xlsx/xlsx_workbook.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Writes a workbook with openpyxl, reads it back with openpyxl and prints one line per
// non-empty cell: sheet, row, column (from 0) and the value in the reader's text form.
const char* kScript = R"PY(
import sys, datetime, openpyxl
path = sys.argv[1]
wb = openpyxl.Workbook()
first = wb.active
first.title = "Zeta"
# Date cells only: openpyxl numbers its custom formats from 164 in order of use, and only
# format 164 among the custom ones is read as a date.
first.append(["name", "count", "ratio", "when", "day", "at", "ok", "sum"])
first.append(["a", 1, 2.5, datetime.datetime(2020, 1, 1, 13, 30, 15, 250000), "-",
              datetime.time(18, 0, 0), True, "=SUM(B2:B3)"])
first.append(["a", 7, 1.0, None, None, None, False, None])
first["D5"] = "far"
first.merge_cells("F4:G5")
first["F4"] = "merged"
second = wb.create_sheet("Alpha")
second["C3"] = 0.1
second["A1"] = "rich"
wb.create_sheet("Empty")
wb.save(path)

def text(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, datetime.datetime):
        return v.strftime("%Y-%m-%dT%H:%M:%S.") + "%03d" % (v.microsecond // 1000)
    if isinstance(v, datetime.time):
        return v.strftime("%H:%M:%S")
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, str) and v.startswith("="):
        return v[1:]
    return str(v)

back = openpyxl.load_workbook(path)
print("\t".join(back.sheetnames))
for ws in back.worksheets:
    for row in ws.iter_rows():
        for c in row:
            if c.value is not None:
                print("%s\t%d\t%d\t%s" % (ws.title, c.row - 1, c.column - 1, text(c.value)))
)PY";

// The workbook saved by the script is read twice, by openpyxl inside the script and by the decoder
// here. Both sides reduce it to lines of sheet, row, column and text, so positions and text forms
// are compared together. Formulas are compared without their leading equals sign.
TEST(XlsxReferenceTest, ReadsWhatOpenpyxlReads) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("reference.xlsx"));
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(kScript), path});
    // waitForFinished also answers false when the process could not start, so a machine without
    // this interpreter stops here. An uncaught Python error, such as a missing openpyxl module,
    // shows as exit code 1 on the next check.
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    // The first printed line holds the sheet names. Taking it off leaves only cell lines for the
    // comparison and the count below.
    const QStringList names = lines.takeFirst().split(u'\t');

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const XlsxWorkbook book = XlsxWorkbook::decodeBytes(file.readAll());
    EXPECT_EQ(book.sheetNames(), names);

    QStringList ours;
    for (const XlsxSheet& sheet : book.tables()) {
        for (const XlsxSheet::Cell& cell : sheet.cells()) {
            const QString text = xlsxValueText(cell.value);
            // The script prints nothing for a cell whose value is None, so a cell with an empty
            // text is left out on this side too.
            if (!text.isEmpty())
                ours.append(QStringLiteral("%1\t%2\t%3\t%4")
                                .arg(sheet.name())
                                .arg(cell.row)
                                .arg(cell.column)
                                .arg(text));
        }
    }
    // Joining the lines makes order count: the right cells listed in another order fail as well.
    EXPECT_EQ(ours.join(u'\n').toStdString(), lines.join(u'\n').toStdString());
    // Zeta has 8 + 8 + 4 cells from the appended rows plus D5 and F4, and Alpha has 2, which makes
    // 24. The fixed count keeps two equally short lists from passing.
    EXPECT_EQ(lines.size(), 24);
}

} // namespace
} // namespace orvo
