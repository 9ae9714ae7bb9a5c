/*
 * Builds small xlsx archives in memory, decodes them and checks the sheets, values, merged ranges
 * and errors that come out. A fixture holds the package parts as raw XML keyed by entry name, so a
 * test can patch or erase a part before the archive is written and decoded. Parameterized suites
 * run one body over a table of cells, merges, damages or limits, while single tests cover sheet
 * order, sparse storage, background decoding and streaming. Failures are expected as XlsxError
 * with a kind and a message, thrown by the direct and background decodes and stored in the outcome
 * by the streamed one.
 */
#include "features/files/xlsx/xlsx_workbook.h"
#include "features/files/xlsx_fixture.h"
#include "support/test_support.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::XlsxFixture;

// Five shared strings, addressed from 0 to 4 by cells of type s. The text "a" stands at 0 and
// again at 2, which moves "c" to index 3, and entry 4 is rich text made of two runs and a phonetic
// part. Cases below name these indexes, so a new entry belongs at the end.
const QString kStrings = QStringLiteral(
    "<si><t>a</t></si><si><t>b</t></si><si><t>a</t></si><si><t>c</t></si>"
    "<si><r><t>Bold</t></r><r><t xml:space=\"preserve\"> and plain</t></r><rPh><t>fu</t></rPh></si>");

// Shared base of the suites that need an archive. The temporary directory belongs to the fixture
// object, so each test gets its own and it is removed with the test.
class XlsxTest : public ::testing::Test {
protected:
    // The path is the same on every call, so a second archive in one test is written to the same
    // name as the first. Work with the returned bytes rather than the file when a test needs two.
    QByteArray bytes(const XlsxFixture& fixture) {
        return fixture.write(m_dir.filePath(QStringLiteral("book.xlsx")));
    }
    XlsxWorkbook decode(const XlsxFixture& fixture) { return XlsxWorkbook::decodeBytes(bytes(fixture)); }
    QTemporaryDir m_dir;
};

struct ValueCase {
    const char* name;
    const char* cell; // one c element inside row 1
    // std::monostate here means that the cell should yield no value.
    XlsxValue expected;
};

class XlsxValueTest : public XlsxTest, public ::testing::WithParamInterface<ValueCase> {};

// The cell is placed as A1 of a one-row sheet with the shared strings attached, so the value is
// looked up at row 0, column 0 whatever the case contains.
TEST_P(XlsxValueTest, ReadsTheCellValue) {
    const ValueCase& c = GetParam();
    const XlsxWorkbook book = decode(
        XlsxFixture::sheet(QStringLiteral("<row r=\"1\">%1</row>").arg(QString::fromUtf8(c.cell)), kStrings));
    // The value is reached through a pointer, and book is kept in a local so that it outlives the
    // checks on it.
    const XlsxValue* value = book.tables().front().value(0, 0);
    // An empty result has two accepted forms, no stored cell at all or a stored cell holding
    // monostate. A case with this expectation therefore does not pin down which of the two the
    // sheet uses.
    if (std::holds_alternative<std::monostate>(c.expected)) {
        EXPECT_TRUE(value == nullptr || std::holds_alternative<std::monostate>(*value));
        return;
    }
    // The assertion must come before the comparison, which dereferences the pointer. The variant
    // comparison is strict about type as well: 1.0 does not equal qint64(1), so number cases also
    // check which alternative was chosen.
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, c.expected) << xlsxValueText(*value).toStdString();
}

// Shared index 3 must give "c"; if duplicates were collapsed, it would land on the rich text
// instead. Dates count days: 1 is 1899-12-31 and 43831 is 2020-01-01, so .5 adds twelve hours. A
// time format keeps only the fraction, so 3.25 becomes 06:00:00. The spelling picks the number
// type: "1" is an integer and "1.0" a double, while twenty nines exceed the 64-bit maximum of
// about 9.2e18 and become the double 1e20. A formula wins over its cached value, even under a date
// style.
INSTANTIATE_TEST_SUITE_P(
    Cells, XlsxValueTest,
    ::testing::Values(
        ValueCase{"SharedDuplicateKeepsPositions", R"(<c r="A1" t="s"><v>3</v></c>)", QStringLiteral("c")},
        ValueCase{"SharedRichTextJoinsAllRuns", R"(<c r="A1" t="s"><v>4</v></c>)",
                  QStringLiteral("Bold and plainfu")},
        ValueCase{"SharedIndexPastTheEndIsEmpty", R"(<c r="A1" t="s"><v>9</v></c>)", std::monostate{}},
        ValueCase{"InlineRichTextTakesTheFirstRun",
                  R"(<c r="A1" t="inlineStr"><is><r><t>one</t></r><r><t>two</t></r></is></c>)",
                  QStringLiteral("one")},
        ValueCase{"FormulaWithoutCache", R"(<c r="A1"><f>SUM(B1:B3)</f></c>)",
                  XlsxFormula{QStringLiteral("SUM(B1:B3)")}},
        ValueCase{"FormulaIgnoresTheCachedValue", R"(<c r="A1" s="1"><f>B1*2</f><v>4</v></c>)",
                  XlsxFormula{QStringLiteral("B1*2")}},
        ValueCase{"SharedFormulaReferenceHasEmptyText", R"(<c r="A1"><f t="shared" si="0"/><v>3</v></c>)",
                  XlsxFormula{QString()}},
        ValueCase{"DateFormat14", R"(<c r="A1" s="1"><v>43831</v></c>)",
                  QStringLiteral("2020-01-01T00:00:00.000")},
        ValueCase{"DateWithFraction", R"(<c r="A1" s="1"><v>43831.5</v></c>)",
                  QStringLiteral("2020-01-01T12:00:00.000")},
        ValueCase{"TimeFormat20", R"(<c r="A1" s="2"><v>0.75</v></c>)", QStringLiteral("18:00:00")},
        ValueCase{"TimeDropsWholeDays", R"(<c r="A1" s="2"><v>3.25</v></c>)", QStringLiteral("06:00:00")},
        ValueCase{"Format164IsADate", R"(<c r="A1" s="3"><v>1</v></c>)",
                  QStringLiteral("1899-12-31T00:00:00.000")},
        ValueCase{"GeneralFormatIsANumber", R"(<c r="A1" s="0"><v>2.5</v></c>)", 2.5},
        ValueCase{"IntegerText", R"(<c r="A1"><v>1</v></c>)", qint64(1)},
        ValueCase{"FloatingText", R"(<c r="A1"><v>1.0</v></c>)", 1.0},
        ValueCase{"IntegerPast64BitsIsFloating", R"(<c r="A1"><v>99999999999999999999</v></c>)", 1e20},
        ValueCase{"BooleanTrue", R"(<c r="A1" t="b"><v>1</v></c>)", true},
        ValueCase{"BooleanOtherIsFalse", R"(<c r="A1" t="b"><v>true</v></c>)", false},
        ValueCase{"ErrorCode", R"(<c r="A1" t="e"><v>#DIV/0!</v></c>)", QStringLiteral("#DIV/0!")},
        ValueCase{"FormulaStringKeepsLineFeeds", "<c r=\"A1\" t=\"str\"><v>x\r\ny</v></c>",
                  QStringLiteral("x\ny")},
        ValueCase{"StyledEmptyCellStoresNothing", R"(<c r="A1" s="1"/>)", std::monostate{}}),
    [](const auto& info) { return std::string(info.param.name); });

// A double keeps a decimal part, so 1.0 stays distinct from the integer 1. The digits are the
// shortest that read back to the same double, hence the long form for 0.1 + 0.2. Plain notation
// holds up to 1e20 and down to 0.000001; 1e21 and 1.5e-7 are the cases just past those ends and
// use an exponent without zero padding.
TEST(XlsxValueTextTest, WritesDefaultTextForms) {
    const std::vector<std::pair<XlsxValue, QString>> cases = {
        {qint64(1), QStringLiteral("1")},
        {1.0, QStringLiteral("1.0")},
        {0.25, QStringLiteral("0.25")},
        {0.1 + 0.2, QStringLiteral("0.30000000000000004")},
        {1e20, QStringLiteral("100000000000000000000.0")},
        {1e21, QStringLiteral("1e+21")},
        {1.5e-7, QStringLiteral("1.5e-7")},
        {0.000001, QStringLiteral("0.000001")},
        {-2.0, QStringLiteral("-2.0")},
        {true, QStringLiteral("true")},
        {XlsxFormula{QStringLiteral("A1+1")}, QStringLiteral("A1+1")},
        {std::monostate{}, QString()},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(xlsxValueText(value), text);
}

// xlsxCellId takes the column first and then the row, both from 0, which is the reverse of the
// order used by XlsxSheet::value.
TEST(XlsxCellIdTest, ConvertsReferences) {
    EXPECT_EQ(xlsxCellId(0, 0), QStringLiteral("A1"));
    EXPECT_EQ(xlsxCellId(25, 9), QStringLiteral("Z10"));
    // Letters have no zero digit, so after Z (25) comes AA (26), not BA.
    EXPECT_EQ(xlsxCellId(26, 0), QStringLiteral("AA1"));
    EXPECT_EQ(xlsxCellId(16383, 1048575), QStringLiteral("XFD1048576"));
    // Letters count in base 26 with A as 1, and the result is lowered by one: XFD is 24 * 676 + 6
    // * 26 + 4 = 16384, so 16383. Lower case is accepted.
    EXPECT_EQ(xlsxColumnOf(u"xfd1048576"), 16383);
    // Dollar signs are passed over: AB is 1 * 26 + 2 = 28, so 27 from 0.
    EXPECT_EQ(xlsxColumnOf(u"$AB$3"), 27);
    // A reference without column letters answers -1, which callers have to check before using it
    // as an index.
    EXPECT_EQ(xlsxColumnOf(u"12"), -1);
}

// Covers how the sheet's size follows from the cells it stores, first with gaps and bad row
// numbers, then with cells removed by a merge.
TEST_F(XlsxTest, LaysOutRowsAndMergedRanges) {
    const XlsxWorkbook book = decode(XlsxFixture::sheet(
        QStringLiteral(R"(<row r="1"><c r="A1"><v>1</v></c><c r="E1" s="1"/></row>)"
                       R"(<row r="3"><c r="B3"><v>3</v></c></row>)"
                       R"(<row><c r="A9"><v>9</v></c></row><row r="0"><c r="A1"><v>0</v></c></row>)")));
    const XlsxSheet& sheet = book.tables().front();
    EXPECT_EQ(sheet.rowCount(), 3);    // rows without a valid number are skipped whole
    EXPECT_EQ(sheet.columnCount(), 2); // the styled empty E1 does not widen the sheet
    // Row 2 is absent from the XML, yet it counts in rowCount because row 3 follows it. Such a gap
    // answers null rather than an empty value.
    EXPECT_EQ(sheet.value(1, 0), nullptr);
    EXPECT_EQ(*sheet.value(0, 0), XlsxValue(qint64(1)));

    XlsxFixture merged = XlsxFixture::sheet(QStringLiteral(
        R"(<row r="1"><c r="A1"><v>1</v></c><c r="C1"><v>5</v></c></row><row r="2"><c r="B2"><v>2</v></c></row>)"));
    // The fixture takes only rows, so the merge list is spliced into the finished sheet XML in
    // front of the closing tag. The reference must be to the map entry itself, as a copy would
    // leave the archive unchanged.
    auto& part = merged.entries["xl/worksheets/sheet1.xml"];
    part.replace("</worksheet>",
                 R"(<mergeCells><mergeCell ref="A1:B2"/><mergeCell ref="A1"/></mergeCells></worksheet>)");
    const XlsxWorkbook mergedBook = decode(merged);
    const XlsxSheet& spans = mergedBook.tables().front();
    EXPECT_EQ(*spans.value(0, 0), XlsxValue(qint64(1)));
    // B2 lies inside A1:B2 without being its start, so its value is dropped. C1 is outside the
    // range and stays, and the single-cell reference A1 removes nothing.
    EXPECT_EQ(spans.value(1, 1), nullptr);
    EXPECT_EQ(*spans.value(0, 2), XlsxValue(qint64(5)));
    // B2 was the only cell of row 2, so dropping it shrinks the sheet to one row: the size is that
    // of the cells left after merging.
    EXPECT_EQ(spans.rowCount(), 1);
}

// A 3 x 3 block A1..C3 holding 1..9 under the given merged ranges: which cells stay.
struct MergeCase {
    const char* name;
    // The mergeCell elements as raw XML, so that malformed references can be tried too.
    const char* ranges;
    std::vector<int> kept; // the values left, in row order
};

class XlsxMergeTest : public XlsxTest, public ::testing::WithParamInterface<MergeCase> {};

// Values number the cells row by row, so each one tells its place: B2 is r = 1, c = 1 and holds 1
// * 3 + 1 + 1 = 5. The list of values left then shows exactly which cells the ranges removed.
TEST_P(XlsxMergeTest, KeepsOnlyTheStartCellsOfTheRanges) {
    QString rows;
    for (int r = 0; r < 3; ++r) {
        rows += QStringLiteral("<row r=\"%1\">").arg(r + 1);
        for (int c = 0; c < 3; ++c)
            rows += QStringLiteral("<c r=\"%1\"><v>%2</v></c>").arg(xlsxCellId(c, r)).arg(r * 3 + c + 1);
        rows += QStringLiteral("</row>");
    }
    XlsxFixture fixture = XlsxFixture::sheet(rows);
    fixture.entries["xl/worksheets/sheet1.xml"].replace(
        "</worksheet>", "<mergeCells>" + QByteArray(GetParam().ranges) + "</mergeCells></worksheet>");
    const XlsxWorkbook book = decode(fixture);
    std::vector<int> kept;
    // The values are collected in the order of cells(), so the comparison also demands row order.
    // std::get throws if a value was read as anything but an integer.
    for (const XlsxSheet::Cell& cell : book.tables().front().cells())
        kept.push_back(int(std::get<qint64>(cell.value)));
    EXPECT_EQ(kept, GetParam().kept);
}

// Overlapping: A1:B2 removes 2, 4 and 5, and B2:C3 removes 6, 8 and 9, which leaves 1, 3 and 7.
// The 5 goes although B2 starts the second range, because the first covers it. With the same start
// twice, A1:A2 removes 4 and A1:B1 removes 2. A range written end first, with three corners, with
// row 0 or with a missing corner removes nothing. An end far past the sheet still covers the cells
// from B2 on, so 6, 8 and 9 go.
INSTANTIATE_TEST_SUITE_P(
    Ranges, XlsxMergeTest,
    ::testing::Values(
        MergeCase{"Overlapping", R"(<mergeCell ref="A1:B2"/><mergeCell ref="B2:C3"/>)", {1, 3, 7}},
        MergeCase{
            "StartInsideAnotherRangeGoesToo", R"(<mergeCell ref="A1:C3"/><mergeCell ref="B2:C3"/>)", {1}},
        MergeCase{
            "SameStartTwice", R"(<mergeCell ref="A1:A2"/><mergeCell ref="A1:B1"/>)", {1, 3, 5, 6, 7, 8, 9}},
        MergeCase{"WrittenEndFirstHoldsNothing",
                  R"(<mergeCell ref="B2:A1"/><mergeCell ref="C1:B3"/>)",
                  {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        MergeCase{"PastTheLastColumnAndRow", R"(<mergeCell ref="B2:ZZZZZZ99999999"/>)", {1, 2, 3, 4, 5, 7}},
        MergeCase{"NotAPair",
                  R"(<mergeCell ref="A1:B2:C3"/><mergeCell ref="A0:B2"/><mergeCell ref=":B2"/>)",
                  {1, 2, 3, 4, 5, 6, 7, 8, 9}}),
    [](const auto& info) { return std::string(info.param.name); });

// A hostile sheet: the most ranges a file may hold, all over the same many cells. Only the
// top-left cell is left, and the decode ends in moments instead of one pass per range.
TEST_F(XlsxTest, ManyOverlappingRangesOverManyCellsLeaveTheTopLeftCell) {
    // 1000 rows of 100 columns give 100,000 cells, in columns A to CV.
    constexpr int kRows = 1000;
    constexpr int kColumns = 100;
    QString rows;
    for (int r = 0; r < kRows; ++r) {
        rows += QStringLiteral("<row r=\"%1\">").arg(r + 1);
        for (int c = 0; c < kColumns; ++c)
            rows += QStringLiteral("<c r=\"%1\"><v>1</v></c>").arg(xlsxCellId(c, r));
        rows += QStringLiteral("</row>");
    }
    XlsxFixture fixture = XlsxFixture::sheet(rows);
    // The count comes from the default limits, so the test stays at the highest accepted number if
    // that limit is changed.
    const int ranges = int(XlsxLimits{}.maxMergedRanges);
    QByteArray merges = "<mergeCells>";
    // Range i ends at column XFD and row 1048576 - i. The references therefore all differ and
    // cannot be collapsed as duplicates, although they start at the same cell.
    for (int i = 0; i < ranges; ++i)
        merges += "<mergeCell ref=\"A1:" + xlsxCellId(16383, 1048575 - i).toLatin1() + "\"/>";
    fixture.entries["xl/worksheets/sheet1.xml"].replace("</worksheet>", merges + "</mergeCells></worksheet>");
    const XlsxWorkbook book = decode(fixture);
    // The size must be 1 before the row count means anything: A1 starts the ranges and is the one
    // cell they keep.
    ASSERT_EQ(book.tables().front().cells().size(), 1u);
    EXPECT_EQ(book.tables().front().rowCount(), 1);
}

// The names are deliberately not in alphabetical order, so sorting them would fail. Alpha has no
// rows and must still be listed.
TEST_F(XlsxTest, ListsSheetsInWorkbookOrderAndReadsAbsoluteTargets) {
    XlsxFixture fixture = XlsxFixture::workbook(
        {{QStringLiteral("Zeta"), QStringLiteral(R"(<row r="1"><c r="A1"><v>1</v></c></row>)")},
         {QStringLiteral("Alpha"), QString()},
         {QStringLiteral("Mid"), QStringLiteral(R"(<row r="2"><c r="B2"><v>2</v></c></row>)")}});
    // A target from the package root, as some writers emit.
    fixture.entries["xl/_rels/workbook.xml.rels"].replace("Target=\"worksheets/sheet3.xml\"",
                                                          "Target=\"/xl/worksheets/sheet3.xml\"");
    // Only the third sheet has a target with a leading slash, so one decode covers both the
    // relative and the absolute form.
    const XlsxWorkbook book = decode(fixture);
    EXPECT_EQ(book.sheetNames(),
              (QStringList{QStringLiteral("Zeta"), QStringLiteral("Alpha"), QStringLiteral("Mid")}));
    EXPECT_EQ(book.sheet(QStringLiteral("Alpha"))->rowCount(), 0);
    // Reading B2 of Mid shows that the absolute target led to the right part, which the sheet
    // names alone would not prove.
    EXPECT_EQ(*book.sheet(QStringLiteral("Mid"))->value(1, 1), XlsxValue(qint64(2)));
}

// The last cell a sheet can have makes the sheet full size while just one cell is stored. A dense
// grid of 1048576 by 16384 would need 2^34 slots, so code that walks rowCount by columnCount
// instead of cells() becomes very slow on such a file.
TEST_F(XlsxTest, FarthestCellIsServedSparsely) {
    const XlsxWorkbook book = decode(
        XlsxFixture::sheet(QStringLiteral(R"(<row r="1048576"><c r="XFD1048576"><v>7</v></c></row>)")));
    const XlsxSheet& sheet = book.tables().front();
    EXPECT_EQ(sheet.rowCount(), 1048576);
    EXPECT_EQ(sheet.columnCount(), 16384);
    EXPECT_EQ(sheet.cells().size(), 1u);
    EXPECT_EQ(*sheet.value(1048575, 16383), XlsxValue(qint64(7)));
}

// The background decode must give the same result as the direct one, and its error must travel
// through the future and be thrown again where it is awaited.
TEST_F(XlsxTest, DecodesOnAWorkerAndReportsFailures) {
    const QByteArray good =
        bytes(XlsxFixture::sheet(QStringLiteral(R"(<row r="1"><c r="A1"><v>1</v></c></row>)")));
    const XlsxWorkbook book = test::await(XlsxWorkbook::decodeInBackground(good));
    EXPECT_EQ(book.sheetNames(), QStringList{QStringLiteral("Sheet1")});
    try {
        test::await(XlsxWorkbook::decodeInBackground(QByteArray("not a zip")));
        // Reached only if nothing was thrown; without it a decode that accepts the text would pass
        // unnoticed.
        ADD_FAILURE() << "a text file decoded";
    } catch (const XlsxError& error) {
        EXPECT_EQ(error.kind(), XlsxError::Kind::NotAZip);
    }
}

// The streamed decode hands over the first rows of the first sheet before the rest (every
// sheet named, the merged range over them not yet applied), then the whole workbook; a sheet
// no longer than those rows, and a failure, come as the one outcome.
TEST_F(XlsxTest, StreamsTheFirstRowsOfTheFirstSheetThenTheWholeWorkbook) {
    // Row r holds r in column A and -r in column B, so a value read back tells which row it came
    // from. The first arg call fills every %1 and the second fills %2.
    QString rows;
    for (int r = 1; r <= 300; ++r)
        rows += QStringLiteral(R"(<row r="%1"><c r="A%1"><v>%1</v></c><c r="B%1"><v>%2</v></c></row>)")
                    .arg(r)
                    .arg(-r);
    XlsxFixture fixture = XlsxFixture::workbook(
        {{QStringLiteral("Data"), rows},
         {QStringLiteral("Notes"), QStringLiteral(R"(<row r="1"><c r="A1"><v>7</v></c></row>)")}});
    fixture.entries["xl/worksheets/sheet1.xml"].replace(
        "</worksheet>", R"(<mergeCells><mergeCell ref="A2:B3"/></mergeCells></worksheet>)");
    // 101 is the number of rows handed over early. The sheet has 300, so the decode has something
    // left for a second result.
    QFuture<XlsxOutcome> streamed = XlsxWorkbook::decodeStreamed(bytes(fixture), 101);
    // Awaiting the future waits for its end and not for its first result, so both outcomes are
    // present when they are counted. The future is a parameter of the lambda because parameters
    // are kept in the coroutine frame, while captures would live in the temporary lambda.
    test::await([](QFuture<XlsxOutcome> f) -> QCoro::Task<> { co_await f; }(streamed));
    ASSERT_EQ(streamed.resultCount(), 2);
    const XlsxOutcome first = streamed.resultAt(0);
    ASSERT_NE(first.workbook, nullptr);
    EXPECT_TRUE(first.workbook->isPartial());
    EXPECT_EQ(first.workbook->sheetNames(), (QStringList{QStringLiteral("Data"), QStringLiteral("Notes")}));
    const XlsxSheet& head = first.workbook->tables().front();
    EXPECT_EQ(head.rowCount(), 101);
    // Index 100 is row 101, the last of the early rows, and its column B holds -101.
    EXPECT_EQ(*head.value(100, 1), XlsxValue(qint64(-101)));
    // B3 is inside A2:B3 but still present here; the same lookup on the whole workbook below gives
    // null. Code that shows the partial workbook has to expect cells to vanish when the full one
    // replaces it.
    EXPECT_NE(head.value(2, 1), nullptr) << "the merged range comes after the rows";
    // The second sheet is already named, but its one row arrives only with the whole workbook.
    EXPECT_EQ(first.workbook->tables().back().rowCount(), 0);

    const XlsxOutcome whole = streamed.resultAt(1);
    ASSERT_NE(whole.workbook, nullptr);
    EXPECT_FALSE(whole.workbook->isPartial());
    const XlsxSheet& data = whole.workbook->tables().front();
    EXPECT_EQ(data.rowCount(), 300);
    EXPECT_EQ(data.value(2, 1), nullptr);
    EXPECT_EQ(*data.value(299, 1), XlsxValue(qint64(-300)));
    EXPECT_EQ(*whole.workbook->tables().back().value(0, 0), XlsxValue(qint64(7)));

    // One row is fewer than 101, so there is nothing to send ahead and the single result is
    // already the whole workbook.
    QFuture<XlsxOutcome> small = XlsxWorkbook::decodeStreamed(
        bytes(XlsxFixture::sheet(QStringLiteral(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"))), 101);
    // Unlike decodeInBackground, the streamed decode puts a failure into the outcome as a value,
    // so awaiting this future does not throw.
    QFuture<XlsxOutcome> broken = XlsxWorkbook::decodeStreamed(QByteArray("not a zip"), 101);
    test::await([](QFuture<XlsxOutcome> a, QFuture<XlsxOutcome> b) -> QCoro::Task<> {
        co_await a;
        co_await b;
    }(small, broken));
    ASSERT_EQ(small.resultCount(), 1);
    EXPECT_FALSE(small.resultAt(0).workbook->isPartial());
    ASSERT_EQ(broken.resultCount(), 1);
    // The optional must be known to hold an error before the next line reads it.
    ASSERT_TRUE(broken.resultAt(0).error.has_value());
    EXPECT_EQ(broken.resultAt(0).error->kind(), XlsxError::Kind::NotAZip);
}

// Checks the fixture's writer with an independent tool. Without this, a mistake shared by the
// writer and the reader could cancel out and leave the other tests passing.
TEST_F(XlsxTest, ArchiveWrittenForTheTestsIsSound) {
    const QString path = m_dir.filePath(QStringLiteral("checked.xlsx"));
    XlsxFixture::sheet(QStringLiteral(R"(<row r="1"><c r="A1"><v>1</v></c></row>)")).write(path);
    QProcess unzip;
    // The -t option tests the entries without extracting them, checksums included, and -q keeps
    // the output short. The tool is looked up on the PATH, and the wait below fails if it cannot
    // be started.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-tq"), path});
    ASSERT_TRUE(unzip.waitForFinished(10000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardOutput().toStdString();
}

struct FailureCase {
    const char* name;
    // Gets the fixture by reference and may patch one entry or replace the fixture entirely,
    // before the archive is written.
    std::function<void(XlsxFixture&)> damage;
    XlsxError::Kind kind;
    QString message; // the whole message, or a part of it when `whole` is off
    // Cases that leave this out demand the exact message. It is switched off where the message
    // carries further detail around the expected part.
    bool whole = true;
};

class XlsxFailureTest : public XlsxTest, public ::testing::WithParamInterface<FailureCase> {};

// The shared strings are attached so that a cell of type s can resolve its index.
XlsxFixture oneCell(const char* cell) {
    return XlsxFixture::sheet(QStringLiteral("<row r=\"1\">%1</row>").arg(QString::fromUtf8(cell)), kStrings);
}

// Assigns a new fixture, so damage done to the old one is lost. It takes a full row element,
// unlike oneCell, because some cases need a row number of their own.
void setCell(XlsxFixture& fixture, const char* row) {
    fixture = XlsxFixture::sheet(QString::fromUtf8(row), kStrings);
}

// Starts from a valid one-cell workbook, so the refusal can only stem from the damage applied to
// it.
TEST_P(XlsxFailureTest, RefusesWithAClearError) {
    const FailureCase& c = GetParam();
    XlsxFixture fixture = oneCell(R"(<c r="A1"><v>1</v></c>)");
    c.damage(fixture);
    try {
        const XlsxWorkbook book = decode(fixture);
        book.tables();
        ADD_FAILURE() << "decoded";
    } catch (const XlsxError& error) {
        // The kind is an expectation and not an assertion, so a wrong kind still lets the message
        // be compared and a failed run shows both.
        EXPECT_EQ(error.kind(), c.kind) << error.message().toStdString();
        if (c.whole) {
            EXPECT_EQ(error.message(), c.message);
        } else {
            EXPECT_TRUE(error.message().contains(c.message)) << error.message().toStdString();
        }
    }
}

// The form of the message when no detail is given. Where there is one, such as "styles", it stands
// between the colon and the closing line feed.
const QString kDamaged = QStringLiteral("\nDamaged Excel file: \n");
using K = XlsxError::Kind;

// The row number 4294967297 is 2^32 + 1, which would turn into row 1 if it were cut to 32 bits, so
// it must meet the same limit as 1048577. XFE is column 16385, one past the last. The fixture's
// formats run from 0 to 3, so index 4 is the first unknown one. The 8 MiB of spaces compress far
// beyond 200:1, and the part is refused for that ratio rather than for its content.
INSTANTIATE_TEST_SUITE_P(
    Packages, XlsxFailureTest,
    ::testing::Values(
        FailureCase{"MimetypeEntry", [](XlsxFixture& f) { f.entries["mimetype"] = "application/vnd.oasis"; },
                    K::Unsupported, QStringLiteral("Excel format unsupported.")},
        FailureCase{"NoWorkbook", [](XlsxFixture& f) { f.entries.erase("xl/workbook.xml"); }, K::Unsupported,
                    QStringLiteral("Excel format unsupported.")},
        FailureCase{"NoContentTypes", [](XlsxFixture& f) { f.entries.erase("[Content_Types].xml"); },
                    K::Damaged, kDamaged},
        FailureCase{"NoRelationships", [](XlsxFixture& f) { f.entries.erase("xl/_rels/workbook.xml.rels"); },
                    K::Damaged, kDamaged},
        FailureCase{"NoStyles", [](XlsxFixture& f) { f.entries.erase("xl/styles.xml"); }, K::Damaged,
                    QStringLiteral("\nDamaged Excel file: styles\n")},
        FailureCase{"NoSheets",
                    [](XlsxFixture& f) {
                        // The text is cut before the sheet list and closed again, so the XML stays
                        // well formed and the refusal is about the missing sheets, not about
                        // syntax.
                        auto& book = f.entries["xl/workbook.xml"];
                        book = book.left(book.indexOf("<sheets>")) + "<sheets/></workbook>";
                    },
                    K::Damaged, QStringLiteral("\nDamaged Excel file: Corrupted Excel file.\n")},
        FailureCase{"ChartSheet",
                    [](XlsxFixture& f) {
                        // The closing quote in the pattern limits the change to the end of the
                        // relationship type; the target path contains "worksheets/" and is left
                        // alone.
                        f.entries["xl/_rels/workbook.xml.rels"].replace("/worksheet\"", "/chartsheet\"");
                    },
                    K::Damaged, QStringLiteral("is not a worksheet"), false},
        FailureCase{"TargetEscapingThePackage",
                    [](XlsxFixture& f) {
                        // Only the relationship changes. The target is looked up among the
                        // package's own entries, so a path climbing out of it is reported as a
                        // missing part.
                        f.entries["xl/_rels/workbook.xml.rels"].replace("worksheets/sheet1.xml",
                                                                        "../../../etc/passwd");
                    },
                    K::Damaged, QStringLiteral("is missing"), false},
        FailureCase{"EntryNameLeavingThePackage", [](XlsxFixture& f) { f.entries["../evil.xml"] = "<x/>"; },
                    K::Damaged, QStringLiteral("leaves the package"), false},
        FailureCase{
            "ZipBomb",
            [](XlsxFixture& f) { f.entries["xl/worksheets/sheet1.xml"] = QByteArray(8 * 1024 * 1024, ' '); },
            K::Limit, QStringLiteral("compressed more than 200:1"), false},
        FailureCase{"NotUtf8",
                    [](XlsxFixture& f) { f.entries["xl/workbook.xml"].replace("Sheet1", "Sh\xff\xfe"); },
                    K::Xml, QStringLiteral("xl/workbook.xml: "), false},
        FailureCase{"MalformedXml", [](XlsxFixture& f) { f.entries["xl/styles.xml"].chop(5); }, K::Xml,
                    QStringLiteral("xl/styles.xml"), false},
        FailureCase{"DeepNesting",
                    [](XlsxFixture& f) {
                        // The 100 elements are opened and closed in balance, so the nesting depth
                        // is the only thing wrong with this part.
                        f.entries["xl/sharedStrings.xml"] = "<sst><si>" + QByteArray("<a>").repeated(100) +
                                                            QByteArray("</a>").repeated(100) + "</si></sst>";
                    },
                    K::Limit, QStringLiteral("nested too deeply"), false},
        FailureCase{"ColumnPastXfd",
                    [](XlsxFixture& f) { setCell(f, R"(<row r="1"><c r="XFE1"><v>1</v></c></row>)"); },
                    K::Limit, QStringLiteral("Reached Max (16384) or (XFD) columns value.")},
        FailureCase{
            "RowPastTheLast",
            [](XlsxFixture& f) { setCell(f, R"(<row r="1048577"><c r="A1048577"><v>1</v></c></row>)"); },
            K::Limit, QStringLiteral("Reached Max (1048576) rows value.")},
        FailureCase{"RowNumberPast32Bits",
                    [](XlsxFixture& f) { setCell(f, R"(<row r="4294967297"><c r="A1"><v>1</v></c></row>)"); },
                    K::Limit, QStringLiteral("Reached Max (1048576) rows value.")},
        FailureCase{"SharedStringWithoutValue",
                    [](XlsxFixture& f) { setCell(f, R"(<row r="1"><c r="A1" t="s"><f>x</f></c></row>)"); },
                    K::Damaged, QStringLiteral("has no value"), false},
        FailureCase{"NegativeSharedIndex",
                    [](XlsxFixture& f) { setCell(f, R"(<row r="1"><c r="A1" t="s"><v>-1</v></c></row>)"); },
                    K::Damaged, QStringLiteral("shared-string index"), false},
        FailureCase{"NumberThatIsNot",
                    [](XlsxFixture& f) { setCell(f, R"(<row r="1"><c r="A1"><v>12abc</v></c></row>)"); },
                    K::Damaged, QStringLiteral("is not a number"), false},
        FailureCase{"FormatIndexPastTheStyles",
                    [](XlsxFixture& f) { setCell(f, R"(<row r="1"><c r="A1" s="4"><v>1</v></c></row>)"); },
                    K::Damaged, QStringLiteral("unknown format"), false},
        FailureCase{
            "WorksheetWithoutSheetData",
            [](XlsxFixture& f) { f.entries["xl/worksheets/sheet1.xml"] = "<worksheet><cols/></worksheet>"; },
            K::Damaged, QStringLiteral("no sheet data"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The message comes from the archive layer, so only its presence is checked here and not its
// wording.
TEST_F(XlsxTest, NotAZipReportsTheArchiveError) {
    try {
        XlsxWorkbook::decodeBytes(QByteArray("plain text, no archive"));
        ADD_FAILURE() << "decoded";
    } catch (const XlsxError& error) {
        EXPECT_EQ(error.kind(), XlsxError::Kind::NotAZip);
        EXPECT_FALSE(error.message().isEmpty());
    }
}

// Each case lowers one bound, or the pair that works together, below what the same small workbook
// needs.
struct LimitCase {
    const char* name;
    std::function<void(XlsxLimits&)> tighten;
    QString message;
};

class XlsxLimitTest : public XlsxTest, public ::testing::WithParamInterface<LimitCase> {};

// Each bound refuses the file with a clear error before the work it guards is done.
TEST_P(XlsxLimitTest, RefusesPastTheLimit) {
    // The archive is built once and decoded twice. It has two cells, five shared strings and one
    // sheet, and B1 refers to the rich text, so the bounds on cells, strings and string length all
    // have something to exceed.
    const QByteArray archive = bytes(XlsxFixture::sheet(
        QStringLiteral(R"(<row r="1"><c r="A1"><v>1</v></c><c r="B1" t="s"><v>4</v></c></row>)"), kStrings));
    XlsxLimits limits;
    // The same bytes must decode under the default limits first. That ties the refusal below to
    // the tightened bound and not to a fault in the archive.
    EXPECT_NO_THROW(XlsxWorkbook::decodeBytes(archive, limits));
    GetParam().tighten(limits);
    try {
        XlsxWorkbook::decodeBytes(archive, limits);
        ADD_FAILURE() << "decoded";
    } catch (const XlsxError& error) {
        EXPECT_EQ(error.kind(), XlsxError::Kind::Limit);
        EXPECT_TRUE(error.message().contains(GetParam().message)) << error.message().toStdString();
    }
}

// Each value sits below what the archive contains: one cell against two, two shared strings
// against five, zero sheets against one, three cell formats against four. The joined rich text
// "Bold and plainfu" has 16 characters, past the length of 8. The messages repeat the limit, so
// they also show that the given value was used and not the default.
INSTANTIATE_TEST_SUITE_P(
    Bounds, XlsxLimitTest,
    ::testing::Values(
        LimitCase{"Input", [](XlsxLimits& l) { l.maxInputBytes = 100; },
                  QStringLiteral("larger than 100 bytes")},
        LimitCase{"Entries", [](XlsxLimits& l) { l.maxEntries = 5; }, QStringLiteral("more than 5 entries")},
        LimitCase{"PartBytes", [](XlsxLimits& l) { l.maxPartBytes = 200; },
                  QStringLiteral("larger than 200 bytes")},
        LimitCase{"Ratio",
                  [](XlsxLimits& l) {
                      // Zero brings even the small parts of this archive under the ratio check,
                      // and a ratio of 1 then refuses a part that deflate made smaller at all.
                      // Both are needed.
                      l.ratioCheckFromBytes = 0;
                      l.maxCompressionRatio = 1;
                  },
                  QStringLiteral("compressed more than 1:1")},
        LimitCase{"Cells", [](XlsxLimits& l) { l.maxCells = 1; }, QStringLiteral("more than 1 cells")},
        LimitCase{"CellFormats", [](XlsxLimits& l) { l.maxCellFormats = 3; },
                  QStringLiteral("more than 3 cell formats")},
        LimitCase{"SharedStrings", [](XlsxLimits& l) { l.maxSharedStrings = 2; },
                  QStringLiteral("more than 2 shared strings")},
        LimitCase{"StringLength", [](XlsxLimits& l) { l.maxStringLength = 8; },
                  QStringLiteral("longer than 8")},
        LimitCase{"Sheets", [](XlsxLimits& l) { l.maxSheets = 0; }, QStringLiteral("more than 0 sheets")},
        LimitCase{"Depth", [](XlsxLimits& l) { l.maxXmlDepth = 3; }, QStringLiteral("nested too deeply")}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvo
