/*
 * Drives the CSV, spreadsheet and PDF previews in a real window, on files written to a temporary
 * folder. A test usually calls show(), which puts one viewer in the fixture's window and returns
 * once it has signalled loaded; the test then presses controls and compares labels, table models
 * and placeholders. Some PDF tests replace the probe program or the page time limit, which are
 * settings of the whole process and not of one viewer. The tests with oversized or costly input
 * also measure how long the interface thread is held and put the figures in the test report.
 */
#include "engine/media/pdf_sandbox.h"
#include "features/files/file_preview_csv.h"
#include "features/files/file_preview_pdf.h"
#include "features/files/file_preview_xls.h"
#include "features/files/widgets/document_viewer_frame.h"
#include "features/files/widgets/paged_table.h"
#include "features/files/widgets/pdf_pages_view.h"
#include "features/files/xlsx_fixture.h"
#include "foundation/i18n/translations.h"
#include "support/hostile_files.h"
#include "support/interface_turns.h"
#include "support/test_support.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/placeholders.h"

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <type_traits>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Presses at the centre of `target` through its window, so input lands where it is drawn.
void clickAt(QWidget* target) {
    // A failed ASSERT here leaves only this helper, so the calling test goes on after the missed
    // click.
    QWidget* window = target->window();
    ASSERT_NE(window->windowHandle(), nullptr) << "the control is not in a shown window";
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      target->mapTo(window, target->rect().center()));
    test::drainEvents();
}

// Opens a drop-down by pressing it, then moves to the entry with `text` in its popup list with
// the arrow keys and takes it with Return, as a user does.
void choose(QComboBox* box, const QString& text) {
    // The distance is counted from the current entry, and its sign picks the key: from "10" at
    // index 0 to "50" at index 2 is two presses of Down. Choosing the current entry takes no arrow
    // key, only Return.
    clickAt(box);
    ASSERT_TRUE(test::waitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    const int row = box->findText(text);
    ASSERT_GE(row, 0);
    QWidget* list = box->view();
    const int steps = row - box->currentIndex();
    for (int i = 0; i < std::abs(steps); ++i)
        QTest::keyClick(list, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Return);
    test::drainEvents();
    // The popup must be gone before the caller clicks again, or that click would meet the open
    // list and not the control under it.
    ASSERT_TRUE(test::waitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
}

// Reads one row of the page on show, as the user sees it. `row` counts from the top of that page,
// not of the file: after one press of next, row 0 is the eleventh data row.
QStringList pageRow(PagedTable* table, int row) {
    QStringList out;
    for (int c = 0; c < table->model()->columnCount(); ++c) {
        out << table->model()->data(table->model()->index(row, c), Qt::DisplayRole).toString();
    }
    return out;
}

QStringList headers(PagedTable* table) {
    QStringList out;
    for (int c = 0; c < table->model()->columnCount(); ++c) {
        out << table->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    return out;
}

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override { AppTheme::loadFonts(); }
    // The theme is one shared instance. screenshot() leaves early when an image cannot be saved,
    // possibly while dark, so the light theme is put back here for the next test.
    void TearDown() override { AppTheme::instance().setBrightness(Brightness::light); }
    // Writes `content` into the temporary folder and returns its path. The local QFile closes on
    // return, so the bytes are on disk before a viewer opens them.
    QString file(const QString& name, const QByteArray& content) {
        const QString path = m_dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        return path;
    }
    // Builds the viewer inside m_window and runs the event loop until it has loaded. Failed files
    // must signal loaded too, since the tests of damaged files also come through here. Call it
    // once per test: the window takes a single layout. The window owns the returned viewer, though
    // a test may delete it sooner.
    template <typename Viewer> Viewer* show(const QString& path) {
        m_window.resize(900, 640);
        auto* layout = new QVBoxLayout(&m_window);
        layout->setContentsMargins(0, 0, 0, 0);
        Viewer* viewer = nullptr;
        // The PDF viewer also takes the cubit that holds its document, while the others need only
        // the path.
        if constexpr (std::is_same_v<Viewer, FilePreviewPdf>) {
            viewer = new Viewer(path, std::make_unique<PdfDocumentCubit>());
        } else {
            viewer = new Viewer(path);
        }
        bool loaded = false;
        QObject::connect(viewer, &Viewer::loaded, [&loaded] { loaded = true; });
        layout->addWidget(viewer);
        m_window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        EXPECT_TRUE(test::waitUntil([&] { return loaded; }));
        test::drainEvents();
        return viewer;
    }
    void screenshot(const char* name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        // Saves one picture per theme, so "files_csv" gives files_csv_light.png and
        // files_csv_dark.png. Events are drained after each switch so that the widgets have
        // restyled before the grab.
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(brightness);
            test::drainEvents();
            const QString file =
                QStringLiteral("%1_%2.png")
                    .arg(QString::fromLatin1(name),
                         brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"));
            ASSERT_TRUE(
                m_window.grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        AppTheme::instance().setBrightness(Brightness::light);
    }
    // Members are destroyed in reverse order, so the window and the viewers in it go before the
    // folder that holds their files.
    QTemporaryDir m_dir;
    QWidget m_window;
};

TEST_F(ViewerTest, CsvShowsPagedRowsCutAndPaddedToTheHeader) {
    // The three rows written here and rows 4 to 60 from the loop make 60 data rows. The first line
    // is the header and is not counted.
    QByteArray csv = "name,code,price\na,007,1.50\n\"long, quoted\",2,3,4,5\nshort\n";
    for (int i = 4; i <= 60; ++i)
        csv += "row " + QByteArray::number(i) + "," + QByteArray::number(i) + ",x\n";
    auto* viewer = show<FilePreviewCsv>(file(QStringLiteral("table.csv"), csv));
    PagedTable* table = viewer->table();
    ASSERT_NE(table, nullptr);
    QAbstractItemModelTester tester(table->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(headers(table), (QStringList{"name", "code", "price"}));
    // Numeric fields are shown as numbers, not as typed: 007 becomes 7 and 1.50 becomes 1.5.
    EXPECT_EQ(pageRow(table, 0), (QStringList{"a", "7", "1.5"}));
    // The quoted comma does not split the field, so this row has five fields and the header's
    // three columns cut off the last two.
    EXPECT_EQ(pageRow(table, 1), (QStringList{"long, quoted", "2", "3"}));
    EXPECT_EQ(pageRow(table, 2), (QStringList{"short", "", ""}));
    EXPECT_EQ(table->model()->rowCount(), 10);
    EXPECT_EQ(table->rangeLabel()->text(), QStringLiteral("1–10 of 60"));
    EXPECT_FALSE(table->previousButton()->isEnabled());
    screenshot("files_csv");

    clickAt(table->nextButton());
    EXPECT_EQ(table->rangeLabel()->text(), QStringLiteral("11–20 of 60"));
    // Ten rows to a page puts data row 11 first on page two, and the loop named that row by its
    // number.
    EXPECT_EQ(pageRow(table, 0).front(), QStringLiteral("row 11"));
    EXPECT_TRUE(table->previousButton()->isEnabled());

    QStringList choices;
    for (int i = 0; i < viewer->rowsPerPage()->count(); ++i)
        choices << viewer->rowsPerPage()->itemText(i);
    EXPECT_EQ(choices, (QStringList{"10", "25", "50", "100"}));
    choose(viewer->rowsPerPage(), QStringLiteral("50"));
    EXPECT_EQ(viewer->rowsPerPage()->currentText(), QStringLiteral("50"));
    EXPECT_EQ(table->model()->rowCount(), 50); // the first shown row (11) stays on the page
    // Row 11 has index 10, and with 50 rows to a page it falls on the first page, so the range
    // starts again at 1.
    EXPECT_EQ(table->rangeLabel()->text(), QStringLiteral("1–50 of 60"));
    choose(viewer->rowsPerPage(), QStringLiteral("100"));
    // A page size above the row count ends the range at the last row, 60, and leaves no next page.
    EXPECT_EQ(table->rangeLabel()->text(), QStringLiteral("1–60 of 60"));
    EXPECT_FALSE(table->nextButton()->isEnabled());
}

struct PlaceholderCase {
    const char* name;
    QByteArray content;
    bool failure; // a failed read with retry, else the empty-file placeholder
};

class CsvPlaceholderTest : public ViewerTest, public ::testing::WithParamInterface<PlaceholderCase> {};

TEST_P(CsvPlaceholderTest, ShowsAPlaceholderInsteadOfASpinner) {
    auto* viewer = show<FilePreviewCsv>(file(QStringLiteral("bad.csv"), GetParam().content));
    // A file that gives no rows to show has no table at all, so callers must expect a null
    // table().
    EXPECT_EQ(viewer->table(), nullptr);
    EXPECT_FALSE(viewer->frame()->isBusy());
    if (GetParam().failure) {
        auto* placeholder = qobject_cast<ErrorPlaceholder*>(viewer->frame()->current());
        ASSERT_NE(placeholder, nullptr);
        ASSERT_NE(placeholder->actionButton(), nullptr);
        // Retry reads the file again; it is still bad, so the placeholder comes back.
        clickAt(placeholder->actionButton());
        EXPECT_TRUE(test::waitUntil(
            [&] { return qobject_cast<ErrorPlaceholder*>(viewer->frame()->current()) != nullptr; }));
    } else {
        auto* placeholder = qobject_cast<EmptyPlaceholder*>(viewer->frame()->current());
        ASSERT_NE(placeholder, nullptr);
        EXPECT_EQ(placeholder->titleLabel()->text(), QStringLiteral("This file is empty"));
    }
}

struct WideCsvCase {
    const char* name;
    qint64 fields; // in its one row
    bool shown;
};

class WideCsvTest : public ViewerTest, public ::testing::WithParamInterface<WideCsvCase> {};

// A table is at most as wide as a spreadsheet; a wider one is refused while it is read, and
// the interface thread keeps turning while the file opens and closes.
TEST_P(WideCsvTest, IsShownUpToTheWidestSheetAndRefusedPastIt) {
    // Commas only separate fields, so n fields need n - 1 of them: 16,384 empty fields are 16,383
    // commas and a line end.
    const QString path = file(QStringLiteral("wide.csv"), QByteArray(GetParam().fields - 1, ',') + '\n');
    test::InterfaceTurns turns;
    auto* viewer = show<FilePreviewCsv>(path);
    turns.sample();
    if (GetParam().shown) {
        ASSERT_NE(viewer->table(), nullptr);
        EXPECT_EQ(viewer->table()->model()->columnCount(), GetParam().fields);
    } else {
        EXPECT_EQ(viewer->table(), nullptr);
        EXPECT_NE(qobject_cast<ErrorPlaceholder*>(viewer->frame()->current()), nullptr);
    }
    // The viewer is deleted by hand, between two samples, so that the time spent freeing a wide
    // table counts as a turn too.
    delete viewer;
    turns.sample();
    test::drainEvents();
    // The longest turn is only recorded in the report; no limit is checked, as it depends on the
    // machine.
    RecordProperty("longest_turn_ms", std::to_string(turns.longestTurnMs()));
}

// The first two cases stand on either side of the limit. The last is so wide that reading all of
// it before refusing would be felt.
INSTANTIATE_TEST_SUITE_P(Files, WideCsvTest,
                         ::testing::Values(WideCsvCase{"AsWideAsASheet", 16'384, true},
                                           WideCsvCase{"OneColumnWider", 16'385, false},
                                           WideCsvCase{"TwentyMillionFields", 19'900'000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The bytes ff and fe never occur in valid UTF-8. In the last case every row is narrow, so the
// column limit alone would let the file through and only its total size can refuse it.
INSTANTIATE_TEST_SUITE_P(Files, CsvPlaceholderTest,
                         ::testing::Values(PlaceholderCase{"NotUtf8", QByteArray("a,b\n\xff\xfe,1\n"), true},
                                           PlaceholderCase{"Empty", QByteArray(), false},
                                           PlaceholderCase{"MoreFieldsThanASheetHasCells",
                                                           QByteArray(",,,,,,,,,,,,,,,\n").repeated(250'001),
                                                           true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerTest, SpreadsheetListsSheetsInWorkbookOrderAndSwitchesBetweenThem) {
    const QString path = m_dir.filePath(QStringLiteral("book.xlsx"));
    QString zeta = QStringLiteral(
        R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Item</t></is></c>)"
        R"(<c r="B1" t="inlineStr"><is><t>When</t></is></c><c r="C1" t="inlineStr"><is><t>Ratio</t></is></c></row>)");
    // Rows 2 to 30 give 29 data rows under the header row. Style 1 is the fixture's second cell
    // format, 14, a date. Row 2 holds day number 43833, which is 3 January 2020.
    for (int r = 2; r <= 30; ++r) {
        zeta += QStringLiteral(R"(<row r="%1"><c r="A%1" t="inlineStr"><is><t>item %1</t></is></c>)"
                               R"(<c r="B%1" s="1"><v>%2</v></c><c r="C%1"><v>%3</v></c></row>)")
                    .arg(r)
                    .arg(43831 + r)
                    .arg(r % 2 == 0 ? QStringLiteral("1.0") : QStringLiteral("0.25"));
    }
    // Zeta comes before Alpha so that a list sorted by name would fail. Alpha has cells only in A1
    // and B3, with row 2 left out altogether.
    test::XlsxFixture::workbook(
        {{QStringLiteral("Zeta"), zeta},
         {QStringLiteral("Alpha"), QStringLiteral(R"(<row r="1"><c r="A1"><v>1</v></c></row>)"
                                                  R"(<row r="3"><c r="B3"><v>3</v></c></row>)")}})
        .write(path);
    auto* viewer = show<FilePreviewXls>(path);
    ASSERT_NE(viewer->table(), nullptr);
    QStringList names;
    for (int i = 0; i < viewer->sheets()->count(); ++i)
        names << viewer->sheets()->itemText(i);
    EXPECT_EQ(names, (QStringList{"Zeta", "Alpha"}));
    EXPECT_EQ(viewer->selectedSheet(), QStringLiteral("Zeta"));
    EXPECT_EQ(viewer->table()->findChild<QLabel*>(QStringLiteral("pagedTableTitle"))->text(),
              QStringLiteral("Zeta"));
    EXPECT_EQ(headers(viewer->table()), (QStringList{"Item", "When", "Ratio"}));
    // An even row holds "1.0" in its last cell, and the text is shown with its decimal, unlike a
    // CSV number, which loses its trailing zeros.
    EXPECT_EQ(pageRow(viewer->table(), 0), (QStringList{"item 2", "2020-01-03T00:00:00.000", "1.0"}));
    EXPECT_EQ(viewer->table()->rangeLabel()->text(), QStringLiteral("1–10 of 29"));
    screenshot("files_xlsx");

    choose(viewer->sheets(), QStringLiteral("Alpha"));
    EXPECT_EQ(viewer->selectedSheet(), QStringLiteral("Alpha"));
    // B3 makes the sheet two columns wide, so the header row, which has only A1, is padded with an
    // empty title.
    EXPECT_EQ(headers(viewer->table()), (QStringList{"1", ""}));
    // The missing row 2 still counts as an empty row, so the value of B3 lands on page row 1 and
    // not 0.
    EXPECT_EQ(viewer->table()->model()->rowCount(), 2);
    EXPECT_EQ(pageRow(viewer->table(), 1), (QStringList{"", "3"}));
}

TEST_F(ViewerTest, DamagedSpreadsheetShowsTheFailurePlaceholder) {
    // These bytes are not a ZIP archive, so there is no workbook to read from them.
    auto* viewer =
        show<FilePreviewXls>(file(QStringLiteral("old.xls"), QByteArray("\xd0\xcf\x11\xe0 legacy")));
    EXPECT_EQ(viewer->table(), nullptr);
    EXPECT_NE(qobject_cast<ErrorPlaceholder*>(viewer->frame()->current()), nullptr);
}

// A real PDF of `pages` A4 pages, each with its number written large.
QString writePdf(const QString& path, int pages) {
    QPdfWriter writer(path);
    // At 72 dots per inch one painter unit is one point, so the 595 units of the text rectangle
    // are the width of an A4 page.
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font = painter.font();
    font.setPointSize(48);
    painter.setFont(font);
    for (int page = 1; page <= pages; ++page) {
        // The painter already starts on a first page, so a new one is asked for only between
        // pages. Without the check the file would have one page too many.
        if (page > 1)
            writer.newPage();
        painter.drawText(QRect(0, 0, 595, 400), Qt::AlignCenter, QStringLiteral("Page %1").arg(page));
    }
    // Ending the painter completes the PDF, which has to happen before the caller opens the path.
    painter.end();
    return path;
}

TEST_F(ViewerTest, PdfFitsThePagesAndPagesThroughThem) {
    auto* viewer = show<FilePreviewPdf>(writePdf(m_dir.filePath(QStringLiteral("three.pdf")), 3));
    EXPECT_EQ(viewer->pageCount(), 3);
    EXPECT_EQ(viewer->toolbar()->pageLabel()->text(), QStringLiteral("Page 1 of 3"));
    // The label is relative to the fit: 100.00% stands for minimumScale(), whatever that factor is
    // in this window, and the largest zoom is three times it.
    EXPECT_EQ(viewer->zoomLabel()->text(), QStringLiteral("100.00%"));
    EXPECT_NEAR(viewer->maxZoom(), 3 * viewer->minimumScale(), 1e-9);
    EXPECT_NEAR(viewer->view()->zoomFactor(), viewer->minimumScale(), 1e-9);
    EXPECT_FALSE(viewer->toolbar()->previousButton()->isEnabled());
    EXPECT_TRUE(viewer->toolbar()->nextButton()->isEnabled());
    // The first page arrives drawn by the probe.
    ASSERT_TRUE(test::waitUntil([&] { return viewer->view()->cachedBytes() > 0; }));
    screenshot("files_pdf");

    clickAt(viewer->toolbar()->nextButton());
    EXPECT_EQ(viewer->currentPage(), 2);
    EXPECT_EQ(viewer->toolbar()->pageLabel()->text(), QStringLiteral("Page 2 of 3"));
    EXPECT_TRUE(viewer->toolbar()->previousButton()->isEnabled());
    clickAt(viewer->toolbar()->nextButton());
    EXPECT_FALSE(viewer->toolbar()->nextButton()->isEnabled());

    clickAt(viewer->zoomInButton());
    EXPECT_EQ(viewer->zoomLabel()->text(), QStringLiteral("125.00%"));
    // Forty presses are far more than the way from 125% to 300% needs, so the extra ones show that
    // the zoom stops at its bound. The same number of presses back must end at exactly the fit.
    for (int i = 0; i < 40; ++i)
        clickAt(viewer->zoomInButton());
    EXPECT_NEAR(viewer->view()->zoomFactor(), viewer->maxZoom(), 1e-9); // never past three times the fit
    for (int i = 0; i < 40; ++i)
        clickAt(viewer->zoomOutButton());
    EXPECT_EQ(viewer->zoomLabel()->text(), QStringLiteral("100.00%"));
}

TEST_F(ViewerTest, OnePagePdfHasBothPageButtonsOff) {
    auto* viewer = show<FilePreviewPdf>(writePdf(m_dir.filePath(QStringLiteral("one.pdf")), 1));
    EXPECT_EQ(viewer->toolbar()->pageLabel()->text(), QStringLiteral("Page 1 of 1"));
    EXPECT_FALSE(viewer->toolbar()->previousButton()->isEnabled());
    EXPECT_FALSE(viewer->toolbar()->nextButton()->isEnabled());
    // The bound is compared with the plain factor 3.0 here, while the test of three pages above
    // takes it relative to minimumScale().
    EXPECT_DOUBLE_EQ(viewer->maxZoom(), 3.0);
}

TEST_F(ViewerTest, DamagedPdfKeepsPageOneOfOne) {
    // The content has a PDF header but no document behind it. The viewer must still signal loaded,
    // or show() would fail, and its counters stay at one page.
    auto* viewer = show<FilePreviewPdf>(file(QStringLiteral("bad.pdf"), QByteArray("%PDF-1.4 broken")));
    EXPECT_EQ(viewer->currentPage(), 1);
    EXPECT_EQ(viewer->pageCount(), 1);
}

struct HostilePdfCase {
    const char* name;
    // The probe stands in for a parser that never returns, when set.
    bool parserHangs;
};

class HostilePdfTest : public ViewerTest, public ::testing::WithParamInterface<HostilePdfCase> {
protected:
    void TearDown() override {
        // The probe path belongs to the whole process. TearDown runs even after a failed ASSERT,
        // so later tests get the real probe back.
        PdfSandbox::setProgram(m_probe);
        ViewerTest::TearDown();
    }
    // Read while the fixture is being built, before the test body can replace the program.
    QString m_probe = PdfSandbox::program();
};

// The document is opened elsewhere: the viewer's thread keeps turning while it is, and the
// viewer ends on its error within the probe's bound.
TEST_P(HostilePdfTest, TheInterfaceKeepsTurningAndTheViewerEndsOnItsError) {
    if (GetParam().parserHangs) {
        // With exec the sleep takes over the shell's process, so ending the probe ends the sleep
        // as well and leaves no child behind. The case tests the probe's time limit only while
        // that limit is below these 60 seconds.
        const QString hanging = file(QStringLiteral("hanging-probe"), "#!/bin/sh\nexec sleep 60\n");
        // A newly written file is not executable, and without this permission the probe would fail
        // to start and not hang.
        QFile::setPermissions(hanging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        PdfSandbox::setProgram(hanging);
    }
    const QString path = file(QStringLiteral("loop.pdf"), test::loopingPageTreePdf());
    // The window is set up by hand because show() returns only after loading, and this test has to
    // watch the time before that.
    m_window.resize(900, 640);
    auto* layout = new QVBoxLayout(&m_window);
    QElapsedTimer clock;
    clock.start();
    auto* viewer = new FilePreviewPdf(path, std::make_unique<PdfDocumentCubit>());
    bool loaded = false;
    QObject::connect(viewer, &FilePreviewPdf::loaded, [&loaded] { loaded = true; });
    layout->addWidget(viewer);
    m_window.show();
    bool turned = false;
    // A zero timer fires on the first turn of the event loop. If the document were opened on this
    // thread, loaded would already be set by then.
    QTimer::singleShot(0, [&] { turned = true; });
    ASSERT_TRUE(test::waitUntil([&] { return turned; }));
    EXPECT_FALSE(loaded) << "the document is not opened on the interface thread";
    // Ticks of the interface thread while the document is opened elsewhere.
    QTimer tick;
    qint64 last = clock.elapsed();
    qint64 longest = 0;
    int ticks = 0;
    // Keeps the longest gap between two ticks. A gap includes the timer's own 10 ms, so about 10
    // is the lowest figure to expect, and a thread held for 200 ms shows up as at least 200.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
        ++ticks;
    });
    tick.start(10);
    // The viewer may use the probe's whole time limit before it gives up, so the wait is ten
    // seconds longer than that.
    ASSERT_TRUE(test::waitUntil([&] { return loaded; }, PdfSandbox::kTimeout + std::chrono::seconds(10)));
    tick.stop();
    RecordProperty("longest_turn_ms", std::to_string(longest));
    RecordProperty("opened_after_ms", std::to_string(clock.elapsed()));
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(viewer->failed());
    EXPECT_TRUE(viewer->errorLabel()->isVisible());
    EXPECT_EQ(viewer->pageCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Documents, HostilePdfTest,
                         ::testing::Values(HostilePdfCase{"LoopingPageTree", false},
                                           HostilePdfCase{"ParserThatNeverReturns", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without its probe program the document is never opened in this process: the viewer ends on
// its error, page one of one.
TEST_F(ViewerTest, APdfWhoseProbeCannotStartEndsOnItsError) {
    const QString probe = PdfSandbox::program();
    PdfSandbox::setProgram(m_dir.filePath(QStringLiteral("no-such-probe")));
    // The PDF itself is sound and has two pages, so the error can come only from the missing
    // program, and a page count of 1 shows that nothing was read from the file.
    auto* viewer = show<FilePreviewPdf>(writePdf(m_dir.filePath(QStringLiteral("two.pdf")), 2));
    // Put back before the first ASSERT, which could leave the test early and hand the missing
    // program on to later tests.
    PdfSandbox::setProgram(probe);
    ASSERT_TRUE(test::waitUntil([&] { return viewer->failed(); }));
    EXPECT_TRUE(viewer->errorLabel()->isVisible());
    EXPECT_FALSE(viewer->view()->isVisible());
    EXPECT_EQ(viewer->pageCount(), 1);
}

// A document whose cost lies on its second page: the first is shown, and the second ends the
// viewer on its error within the probe's bound per page, while this process holds only
// pictures and closing the viewer waits on nothing.
TEST_F(ViewerTest, ACostlyLaterPageEndsTheViewerAndCostsThisProcessOnlyPictures) {
    const std::chrono::milliseconds bound = PdfPageRenderer::pageTimeout();
    // One second per page keeps the test short. The 20 seconds waited below leave ample room for
    // that limit to pass and the error to arrive.
    PdfPageRenderer::setPageTimeout(std::chrono::seconds(1));
    const QString path = file(QStringLiteral("nested.pdf"), test::nestedFormsPdf());
    auto* viewer = show<FilePreviewPdf>(path);
    // The first page is cheap, so the document opens normally and both pages are counted. The
    // failure must come only after moving to page two.
    ASSERT_FALSE(viewer->failed());
    ASSERT_EQ(viewer->pageCount(), 2);
    test::InterfaceTurns turns;
    clickAt(viewer->toolbar()->nextButton());
    EXPECT_TRUE(test::waitUntil([&] { return viewer->failed(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(viewer->errorLabel()->isVisible());
    turns.sample();
    // Deleting between two samples puts the cost of closing into the longest turn, so a destructor
    // that waited for the probe would show there.
    delete viewer;
    turns.sample();
    test::drainEvents();
    PdfPageRenderer::setPageTimeout(bound);
    RecordProperty("longest_turn_ms", std::to_string(turns.longestTurnMs()));
    // Shifting right by 20 bits turns bytes into whole mebibytes for the report.
    RecordProperty("peak_growth_mb", std::to_string(turns.peakGrowthBytes() >> 20));
    // Page pictures at most; the document's own cost stays in the probe.
    EXPECT_LT(turns.peakGrowthBytes(), PdfPagesView::kMaxCachedBytes);
}

// A page far larger than any screen is drawn at most kMaxRenderSide pixels long.
TEST_F(ViewerTest, AHugePageIsNeverDrawnPastTheRenderBound) {
    const QString path = m_dir.filePath(QStringLiteral("huge.pdf"));
    {
        // The inner scope destroys the painter and then the writer, which completes the file
        // before the viewer opens it.
        QPdfWriter writer(path);
        writer.setPageSize(QPageSize(QSizeF(14400, 14400), QPageSize::Point));
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("huge"));
    }
    auto* viewer = show<FilePreviewPdf>(path);
    ASSERT_FALSE(viewer->failed());
    // A PDF point is 1/72 inch. On a 96 dpi screen that is 1.33 pixels a point, so at factor 1
    // this page of 14,400 points would be 19,200 pixels long.
    const double pixelsPerPoint = viewer->logicalDpiX() / 72.0;
    for (int i = 0; i < 40; ++i) {
        clickAt(viewer->zoomInButton());
    }
    // The extra pixel allows for rounding when the zoom factor is worked out from the bound.
    EXPECT_LE(viewer->view()->zoomFactor() * 14400 * pixelsPerPoint, FilePreviewPdf::kMaxRenderSide + 1);
}

} // namespace
} // namespace orvo
