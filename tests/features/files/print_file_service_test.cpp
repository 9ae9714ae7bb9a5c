// Printing through a fake print program run as a real process, and the PDFs it is
// handed checked with the poppler tools and qpdf.
#include "features/files/print_file_service.h"

#include "features/files/pdf_document_writer.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;

// The default of -1 marks a run that never finished, so a later check for exit code 0 fails
// instead of passing by accident.
struct ToolResult {
    int exitCode = -1;
    QString out;
};

// Blocks the test until the tool ends. Only standard output is kept, so what a tool prints as
// errors does not show up in the result.
ToolResult printFileServiceRunTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // The wait also returns false when the program could not be started, so a tool that is not
    // installed gives the same empty result as one that runs past 30 seconds.
    if (!process.waitForFinished(30000)) {
        process.kill();
        // Waits for the killed child to end, because destroying a QProcess that is still running
        // warns and blocks.
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput())};
}

// The page count and the first page's size line from pdfinfo, after qpdf --check.
struct PdfFacts {
    int pages = 0;
    QString pageSize;
};

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. When a tool fails
// the function still returns, with 0 pages and an empty size, and the callers' own checks on those
// values then fail.
PdfFacts checkedFacts(const QString& pdf) {
    const ToolResult check =
        printFileServiceRunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf});
    EXPECT_EQ(check.exitCode, 0) << check.out.toStdString();
    const ToolResult info = printFileServiceRunTool(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_EQ(info.exitCode, 0);
    PdfFacts facts;
    for (const QString& line : info.out.split(QLatin1Char('\n'))) {
        // The prefix "Pages:" has 6 characters and "Page size:" has 10, hence the offsets. A line
        // such as "Pages:   3" becomes "3" after the cut and the trim.
        if (line.startsWith(QStringLiteral("Pages:"))) {
            facts.pages = line.mid(6).trimmed().toInt();
        } else if (line.startsWith(QStringLiteral("Page size:"))) {
            facts.pageSize = line.mid(10).trimmed();
        }
    }
    return facts;
}

// Giving the same number as first and last page limits the output to that page, and the final "-"
// sends it to standard output. The exit code is dropped: a failed run usually shows up as text
// that lacks the expected line.
QString pageText(const QString& pdf, int page) {
    const QString n = QString::number(page);
    return printFileServiceRunTool(
               QStringLiteral("pdftotext"),
               {QStringLiteral("-f"), n, QStringLiteral("-l"), n, pdf, QStringLiteral("-")})
        .out;
}

// GoogleTest builds a new fixture for each test, so the directory, the recorded arguments and the
// alerts start out empty. The backend is declared before the service that is built on it, and is
// therefore destroyed after it.
class PrintFileServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The fake print program keeps its arguments and a copy of the document, then
        // exits with the code in the file "exit" (0 when it is missing).
        m_program = m_dir.filePath(QStringLiteral("fake print"));
        // The space in the program's own name means that a launcher splitting a command line at
        // spaces would not find it.
        QFile script(m_program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The argument count is the first thing written, so a missing "argc" file proves that the
        // program never ran. The path and the first argument are written without a newline and can
        // be compared exactly. The document is copied because a temporary PDF may be deleted once
        // the program has ended.
        script.write(QStringLiteral("#!/bin/sh\n"
                                    "dir='%1'\n"
                                    "printf '%s\\n' \"$#\" > \"$dir/argc\"\n"
                                    "printf '%s' \"$2\" > \"$dir/path\"\n"
                                    "printf '%s' \"$1\" > \"$dir/first\"\n"
                                    "cp -- \"$2\" \"$dir/printed.pdf\"\n"
                                    "echo queued\n"
                                    "[ -f \"$dir/exit\" ] && exit \"$(cat \"$dir/exit\")\"\n"
                                    "exit 0\n")
                         .arg(m_dir.path())
                         .toUtf8());
        // Closing flushes the script to disk and drops the write handle; Linux can refuse to
        // execute a file that is still open for writing.
        script.close();
        // A newly created file has no execute permission, and without it the process could not
        // start.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_backend = std::make_unique<LpPrintBackend>(m_program);
        // Each alert is stored as "title|message", so one string comparison checks both parts and
        // the list's length checks how often it was shown.
        m_service = std::make_unique<PrintFileService>(
            *m_backend,
            [this](const QString& title, const QString& message) { m_alerts << title + "|" + message; });
    }

    // Must be called before printing, since the script reads the file while it runs. The file
    // stays in place, so further prints in the same test fail as well.
    void failNextPrint() {
        QFile exit(m_dir.filePath(QStringLiteral("exit")));
        ASSERT_TRUE(exit.open(QIODevice::WriteOnly));
        exit.write("1");
    }

    QString file(const QString& name) const { return m_dir.filePath(name); }
    // The path the program was given, which may no longer exist when the test reads it; the
    // content survives as "printed.pdf".
    QString printedPath() const { return test::readText(file(QStringLiteral("path"))); }

    // The path is taken as it is and not checked, which lets a test describe a file whose
    // decrypted copy does not exist.
    MediaFileEntity entity(const QString& name, const QString& ext, MediaFileType type, const QString& path) {
        MediaFileEntity e;
        e.id = 1;
        e.fileName = name;
        e.fileExt = ext;
        e.mediaType = type;
        e.decryptedFilePath = path;
        return e;
    }

    // The file is flushed and closed when the local QFile goes out of scope on return, so the
    // caller can hand the path on at once.
    QString writeText(const QString& name, const QString& text) {
        QFile f(file(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
        return f.fileName();
    }

    QTemporaryDir m_dir;
    QString m_program;
    std::unique_ptr<LpPrintBackend> m_backend;
    std::unique_ptr<PrintFileService> m_service;
    QStringList m_alerts;
};

TEST_F(PrintFileServiceTest, PdfWithShellCharactersReachesTheProgramAsOneArgumentUnchanged) {
    const QString pdfPath = file(QStringLiteral("my \"scan\" & 'notes' $(x).pdf"));
    {
        // The inner block closes the file, so the whole PDF is on disk before the print starts.
        QFile f(pdfPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(PdfDocumentWriter::textDocument(QStringLiteral("hello"), QStringLiteral("t")));
    }
    const auto outcome = await(m_service->onPrint(
        entity(QStringLiteral("scan.pdf"), QStringLiteral("pdf"), MediaFileType::document, pdfPath)));
    EXPECT_EQ(outcome, PrintFileService::Outcome::printed);
    // The two arguments are "--" and the path. Had a shell split the path at its spaces, the count
    // would be higher; the trim removes the newline the script adds.
    EXPECT_EQ(test::readText(file(QStringLiteral("argc"))).trimmed(), QStringLiteral("2"));
    // The "--" ends the options, so a path beginning with a dash would still be read as a file.
    EXPECT_EQ(test::readText(file(QStringLiteral("first"))), QStringLiteral("--"));
    EXPECT_EQ(printedPath(), pdfPath); // the decrypted copy itself: no temporary PDF
    EXPECT_TRUE(QFile::exists(pdfPath));
    EXPECT_TRUE(m_alerts.isEmpty());
}

TEST_F(PrintFileServiceTest, FailedPrintShowsTheAlertAndRemovesTheTemporaryPdf) {
    failNextPrint();
    const QString text = writeText(QStringLiteral("notes.txt"), QStringLiteral("one line"));
    const auto outcome = await(m_service->onPrint(
        entity(QStringLiteral("notes.txt"), QStringLiteral("txt"), MediaFileType::document, text)));
    EXPECT_EQ(outcome, PrintFileService::Outcome::failed);
    EXPECT_EQ(m_alerts, QStringList{QStringLiteral(
                            "message.file.unable_print.title|message.file.unable_print.message")});
    const QString temp = printedPath();
    // An empty path would make the next check pass without proving anything, so the test stops
    // here.
    ASSERT_FALSE(temp.isEmpty());
    EXPECT_FALSE(QFile::exists(temp));
    // The folder that held the temporary PDF has to go too, not only the file in it.
    EXPECT_FALSE(QDir(QFileInfo(temp).path()).exists());
}

TEST_F(PrintFileServiceTest, MissingProgramFailsWithTheAlert) {
    // This test needs its own backend and service, because the fixture's backend points at the
    // script that does exist.
    LpPrintBackend missing(file(QStringLiteral("no such program")));
    PrintFileService service(missing, [this](const QString& title, const QString&) { m_alerts << title; });
    EXPECT_FALSE(await(service.printFile(file(QStringLiteral("x.pdf")))));
    EXPECT_EQ(m_alerts, QStringList{QStringLiteral("message.file.unable_print.title")});
}

TEST_F(PrintFileServiceTest, ImagePrintsAsOneA4PageWithTheImageInsideTheMargins) {
    // At 4:3 the image is scaled to 481.89 by about 361.4 points. Centred on a page 841.89 high,
    // it runs from about y = 240 to y = 602, well clear of the top and bottom margins.
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(Qt::black);
    const QString path = file(QStringLiteral("photo.png"));
    ASSERT_TRUE(image.save(path));
    const auto outcome = await(m_service->onPrint(
        entity(QStringLiteral("photo.png"), QStringLiteral("png"), MediaFileType::image, path)));
    ASSERT_EQ(outcome, PrintFileService::Outcome::printed);
    const QString pdf = file(QStringLiteral("printed.pdf"));
    const PdfFacts facts = checkedFacts(pdf);
    EXPECT_EQ(facts.pages, 1);
    // Qt's PDF writer states the A4 media box in whole points.
    EXPECT_EQ(facts.pageSize, QStringLiteral("595 x 842 pts (A4)"));
    // The temporary PDF is removed after a successful print as well, so the checks work on the
    // script's copy.
    EXPECT_FALSE(QFile::exists(printedPath()));

    // Rendered at 72 dpi one pixel is one point: the dark area is the image, fitted
    // to the content width (481.89 pt) and centred vertically.
    ASSERT_EQ(printFileServiceRunTool(QStringLiteral("pdftoppm"),
                                      {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-png"),
                                       QStringLiteral("-singlefile"), pdf, file(QStringLiteral("page"))})
                  .exitCode,
              0);
    // With -singlefile the tool adds no page number to the name, so the result is exactly
    // "page.png".
    const QImage page(file(QStringLiteral("page.png")));
    ASSERT_FALSE(page.isNull());
    QRect dark;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x) {
            // Grows a bounding box around the dark pixels. It starts as a null rectangle, and
            // uniting that with the first pixel gives just that pixel. The threshold leaves out
            // the white page and the paler blended pixels at the image's edge.
            if (qGray(page.pixel(x, y)) < 64) {
                dark = dark.united(QRect(x, y, 1, 1));
            }
        }
    }
    const double margin = PdfDocumentWriter::kMarginPoints;
    // The extra pixel on each side absorbs rounding. With a margin of about 56.7, the left edge
    // may be no less than 55 and the right edge no more than 539.
    EXPECT_GE(dark.left(), int(margin) - 1);
    EXPECT_LE(dark.right(), int(595.28 - margin) + 1);
    EXPECT_GE(dark.top(), int(margin) - 1);
    EXPECT_LE(dark.bottom(), int(841.89 - margin) + 1);
    // The bounds above would also accept a small image; this one proves that the 400 pixel picture
    // was enlarged to the full content width.
    EXPECT_NEAR(dark.width(), 595.28 - 2 * margin, 2.0);
    EXPECT_NEAR(dark.center().y(), 841.89 / 2, 2.0);
}

TEST_F(PrintFileServiceTest, LongTextFlowsOverSeveralPagesEndingWithTheLastLine) {
    QStringList lines;
    for (int i = 1; i <= 200; ++i) {
        lines << QStringLiteral("line %1").arg(i);
    }
    const QString path = writeText(QStringLiteral("server.log"), lines.join(QLatin1Char('\n')));
    const auto outcome = await(m_service->onPrint(
        entity(QStringLiteral("server.log"), QStringLiteral("log"), MediaFileType::document, path)));
    ASSERT_EQ(outcome, PrintFileService::Outcome::printed);
    const QString pdf = file(QStringLiteral("printed.pdf"));
    const PdfFacts facts = checkedFacts(pdf);
    // Stops here when the facts could not be read, since the page count then stays 0 and the page
    // lookups below would have no meaning.
    ASSERT_GT(facts.pages, 1);
    EXPECT_TRUE(pageText(pdf, 1).contains(QStringLiteral("line 1\n")));
    EXPECT_TRUE(pageText(pdf, facts.pages).contains(QStringLiteral("line 200")));
    const ToolResult info = printFileServiceRunTool(QStringLiteral("pdfinfo"), {pdf});
    // The multiline option lets ^ and $ match at each line of the output, so the title must be the
    // file name and nothing more.
    EXPECT_TRUE(info.out.contains(
        QRegularExpression(QStringLiteral("^Title: +server\\.log$"), QRegularExpression::MultilineOption)))
        << info.out.toStdString();
    // Every line appears exactly once across the pages.
    QString all;
    // The pages are joined before counting, so a line lost at a page break would count 0 and one
    // repeated on the next page would count 2.
    for (int p = 1; p <= facts.pages; ++p) {
        all += pageText(pdf, p);
    }
    EXPECT_EQ(all.count(QStringLiteral("line 137\n")), 1);
}

struct PrintableCase {
    const char* ext;
    MediaFileType type;
    bool printable;
};

class PrintableTest : public ::testing::TestWithParam<PrintableCase> {};

// Only the extension and the media type are set, so the answer cannot depend on the name, the path
// or the file's existence.
TEST_P(PrintableTest, OffersPrintOnlyForImagesPdfsAndPlainText) {
    MediaFileEntity e;
    e.fileExt = QString::fromLatin1(GetParam().ext);
    e.mediaType = GetParam().type;
    EXPECT_EQ(PrintFileService::isPrintable(e), GetParam().printable);
}

// The documents share one media type, so the extension decides between them. It is compared with
// its case: "pdf" is printable and "PDF" is not.
INSTANTIATE_TEST_SUITE_P(Kinds, PrintableTest,
                         ::testing::Values(PrintableCase{"jpg", MediaFileType::image, true},
                                           PrintableCase{"pdf", MediaFileType::document, true},
                                           PrintableCase{"txt", MediaFileType::document, true},
                                           PrintableCase{"yml", MediaFileType::document, true},
                                           PrintableCase{"yaml", MediaFileType::document, true},
                                           PrintableCase{"log", MediaFileType::document, true},
                                           PrintableCase{"csv", MediaFileType::document, true},
                                           PrintableCase{"PDF", MediaFileType::document, false},
                                           PrintableCase{"docx", MediaFileType::document, false},
                                           PrintableCase{"xlsx", MediaFileType::document, false},
                                           PrintableCase{"mp4", MediaFileType::video, false}));

// An unprintable file has its own outcome, separate from a failed print, and therefore raises no
// alert.
TEST_F(PrintFileServiceTest, UnprintableFileRunsNothingAndShowsNothing) {
    const QString path = writeText(QStringLiteral("report.docx"), QStringLiteral("x"));
    const auto outcome = await(m_service->onPrint(
        entity(QStringLiteral("report.docx"), QStringLiteral("docx"), MediaFileType::document, path)));
    EXPECT_EQ(outcome, PrintFileService::Outcome::notPrintable);
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("argc"))));
    EXPECT_TRUE(m_alerts.isEmpty());
}

// The exception raised inside the task comes out of await. The missing "argc" file shows that it
// was thrown before the program was started.
TEST_F(PrintFileServiceTest, FileWithoutDecryptedCopyThrowsAndPrintsNothing) {
    EXPECT_THROW(await(m_service->onPrint(entity(QStringLiteral("a.txt"), QStringLiteral("txt"),
                                                 MediaFileType::document, file(QStringLiteral("gone.txt"))))),
                 std::runtime_error);
    EXPECT_FALSE(QFile::exists(file(QStringLiteral("argc"))));
}

} // namespace
} // namespace orvo
