/*
 * Checks image resizing, the cutting of tall PNG pictures into PDF pages, and the refusal of bad
 * input, running the asynchronous calls to their end through test::await. The pictures are painted
 * here with colours at known places, so a pixel read back after scaling, cutting or rendering
 * tells which part of the source it came from. Files go into temporary folders, and the PDF tests
 * also use those to show that no page files stay behind. Command-line tools give a second opinion
 * on the output; where they are not installed, those checks or the whole test are skipped.
 */
#include "foundation/errors/argument_error.h"
#include "foundation/utils/format_exception.h"
#include "foundation/utils/image_utils.h"
#include "foundation/utils/pdf_utils.h"
#include "foundation/utils/picture_decoding.h"
#include "support/test_support.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

QString tool(const char* name) {
    return QStandardPaths::findExecutable(QString::fromUtf8(name));
}

// Runs a program to its end, waiting at most 30 seconds, and returns what it printed. Error output
// is merged into the same text, so a failed expectation can show the tool's own complaint. The
// exit code is stored only when the caller passes a pointer.
QString runTool(const QString& program, const QStringList& arguments, int* exitCode = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(30000);
    if (exitCode) {
        *exitCode = process.exitCode();
    }
    return QString::fromUtf8(process.readAll());
}

// The task is awaited inside EXPECT_THROW, so an error raised while it runs is caught here.
// Exceptions derived from Error pass too, because gtest catches by reference to the named type.
template <typename Error, typename T> void expectFailure(QCoro::Task<T> task) {
    EXPECT_THROW(test::await(std::move(task)), Error);
}

QString writeImage(const QTemporaryDir& dir, const QString& name, int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    // The unnamed painter is destroyed at the end of this statement, so painting is finished
    // before the image is saved. Only the top left quarter becomes blue; the rest stays red.
    QPainter(&image).fillRect(0, 0, width / 2, height / 2, QColor(30, 30, 200));
    const QString path = dir.filePath(name);
    EXPECT_TRUE(image.save(path, format));
    return path;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

TEST(ImageUtilsTest, sizesAndDefaultAvatars) {
    // The longer side is brought down to the limit and the other follows: 1600 / 4000 is 0.4, and
    // 3000 * 0.4 gives 1200. Sizes at or under the limit come back as they were, never enlarged.
    EXPECT_EQ(ImageUtils::ensureImageSize(QSizeF(4000, 3000), 1600), QSizeF(1600, 1200));
    EXPECT_EQ(ImageUtils::ensureImageSize(QSizeF(3000, 4000), 1600), QSizeF(1200, 1600));
    EXPECT_EQ(ImageUtils::ensureImageSize(QSizeF(1600, 1200), 1600), QSizeF(1600, 1200));
    EXPECT_EQ(ImageUtils::ensureImageSize(QSizeF(100, 50), 1600), QSizeF(100, 50));
    // The result is not rounded to whole pixels: 333 * 500 / 1001 is about 166.33.
    const QSizeF odd = ImageUtils::ensureImageSize(QSizeF(1001, 333), 500);
    EXPECT_DOUBLE_EQ(odd.width(), 500);
    EXPECT_NEAR(odd.height(), 166.33, 0.01);

    EXPECT_TRUE(ImageUtils::isNullOrDefault(std::nullopt));
    EXPECT_TRUE(ImageUtils::isNullOrDefault(QString()));
    for (const QString& name : ImageUtils::defaultAvatarFileNames()) {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z]+-[0-9a-f]{64}\\.png$")).match(name).hasMatch());
        // A default avatar is recognised by the file name at the end of an address, so the name
        // alone need not be the whole string.
        EXPECT_TRUE(ImageUtils::isNullOrDefault(QStringLiteral("https://files.example/avatars/") + name));
    }
    EXPECT_FALSE(ImageUtils::isNullOrDefault(QStringLiteral("https://files.example/avatars/ann.png")));
}

TEST(ImageUtilsTest, largeImagesAreScaledToJpegAndSmallOnesKeptAsTheyAre) {
    QTemporaryDir dir;
    const QString large = writeImage(dir, QStringLiteral("large.png"), 4000, 3000, "PNG");
    const QString small = writeImage(dir, QStringLiteral("small.png"), 1600, 1200, "PNG");

    EXPECT_EQ(test::await(ImageUtils::getImageSize(large)), QSizeF(4000, 3000));

    const std::optional<QByteArray> resized =
        test::await(ImageUtils::resizeImageFileBytesIfNeeded(large, 1600, 80));
    ASSERT_TRUE(resized && !resized->isEmpty());
    // A JPEG stream starts with these three bytes, so the PNG input was really re-encoded and not
    // just scaled.
    EXPECT_TRUE(resized->startsWith("\xFF\xD8\xFF"));
    const QImage decoded = QImage::fromData(*resized);
    EXPECT_EQ(decoded.size(), QSize(1600, 1200));
    // Nearest neighbour keeps the two colours unmixed at their border.
    EXPECT_EQ(QColor(decoded.pixel(10, 10)).blue() > 150, true);
    if (const QString file = tool("file"); !file.isEmpty()) {
        const QString output = dir.filePath(QStringLiteral("resized.jpg"));
        QFile out(output);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(*resized);
        // Closing flushes the buffered bytes to disk before another process reads the file.
        out.close();
        const QString description = runTool(file, {QStringLiteral("-b"), output});
        EXPECT_TRUE(description.contains(QStringLiteral("JPEG image data"))) << description.toStdString();
        EXPECT_TRUE(description.contains(QStringLiteral("1600x1200"))) << description.toStdString();
    }

    // A longer side of exactly 1600 is still within the limit, so the file's own bytes come back,
    // still PNG and not encoded again.
    const std::optional<QByteArray> unchanged =
        test::await(ImageUtils::resizeImageFileBytesIfNeeded(small, 1600, 80));
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(*unchanged, readFile(small));

    // The name claims PNG but the content is plain text, so a check of the extension alone would
    // let it through.
    const QString notAnImage = dir.filePath(QStringLiteral("note.png"));
    QFile note(notAnImage);
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("not a picture");
    note.close();
    expectFailure<FormatException>(ImageUtils::getImageSize(notAnImage));
    expectFailure<FormatException>(ImageUtils::resizeImageFileBytesIfNeeded(notAnImage, 10, 80));
}

TEST(ImageUtilsTest, aPhotoIsReadTurnedAsItsOrientationTagSays) {
    QTemporaryDir dir;
    // Stored 400 by 300, tagged "rotate 90°": seen 300 by 400.
    QImage stored(400, 300, QImage::Format_RGB32);
    stored.fill(QColor(200, 30, 30));
    QPainter(&stored).fillRect(0, 0, 200, 300, QColor(30, 30, 200)); // left half blue
    const QString path = dir.filePath(QStringLiteral("turned.jpg"));
    QImageWriter writer(path, "JPEG");
    // The writer records the turn as metadata and leaves the pixels as stored, which is how
    // cameras save turned photos.
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(stored)) << writer.errorString().toStdString();

    EXPECT_EQ(test::await(ImageUtils::getImageSize(path)), QSizeF(300, 400));
    const std::optional<QByteArray> resized =
        test::await(ImageUtils::resizeImageFileBytesIfNeeded(path, 200, 90));
    ASSERT_TRUE(resized);
    const QImage decoded = QImage::fromData(*resized);
    // The limit applies to the turned size: 300 by 400 is halved to 150 by 200. Scaling the stored
    // size without the tag would give 200 by 150.
    EXPECT_EQ(decoded.size(), QSize(150, 200));
    // Turned clockwise, the blue left half is now the top half.
    EXPECT_GT(QColor(decoded.pixel(75, 20)).blue(), 150);
    EXPECT_GT(QColor(decoded.pixel(75, 180)).red(), 150);
}

TEST(ImageUtilsTest, transparencyBecomesWhiteInTheJpeg) {
    QTemporaryDir dir;
    QImage image(800, 600, QImage::Format_ARGB32);
    // Transparent pixels have zero in their colour channels as well, so merely dropping the alpha
    // channel would turn them black, not white.
    image.fill(Qt::transparent);
    QPainter(&image).fillRect(0, 0, 400, 600, QColor(30, 30, 200)); // left half opaque blue
    const QString path = dir.filePath(QStringLiteral("clear.png"));
    ASSERT_TRUE(image.save(path, "PNG"));
    const std::optional<QByteArray> resized =
        test::await(ImageUtils::resizeImageFileBytesIfNeeded(path, 400, 90));
    ASSERT_TRUE(resized);
    const QImage decoded = QImage::fromData(*resized, "JPEG");
    ASSERT_EQ(decoded.size(), QSize(400, 300));
    // Column 350 of 400 lies in the right half, which was left transparent. The bounds stay a
    // little under 255 because JPEG is lossy.
    const QColor clear(decoded.pixel(350, 150));
    EXPECT_GT(clear.red(), 245);
    EXPECT_GT(clear.green(), 245);
    EXPECT_GT(clear.blue(), 245);
    EXPECT_GT(QColor(decoded.pixel(50, 150)).blue(), 150);
}

// Builds a white picture with a dark stripe over the first 50 rows of every 100. The blue value is
// 20 plus the stripe number, so a pixel tells its row range: row 1414 is in stripe 14 and has blue
// 34. The numbers repeat after 200 stripes, which keeps blue between 20 and 219.
QByteArray pngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < height; y += 100) {
        painter.fillRect(0, y, width, 50, QColor(20, 20, 20 + (y / 100) % 200));
    }
    // Painting must be over before the image is encoded.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TEST(PdfUtilsTest, aTallPictureIsCutIntoA4Slices) {
    QTemporaryDir dir;
    const QStringList pages = test::await(PdfUtils::splitImagePerPages(pngBytes(1000, 3000), dir.path()));
    ASSERT_EQ(pages.size(), 3);
    // A slice is as high as the width times the A4 ratio, cut to whole pixels: 1414 rows for a
    // width of 1000. Two full slices take 2828 rows and leave 172 for the last.
    const QList<int> heights = {1414, 1414, 172};
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QFileInfo info(pages[i]);
        EXPECT_EQ(info.absolutePath(), QDir(dir.path()).absolutePath());
        EXPECT_EQ(QUuid(info.fileName()).version(), QUuid::Random) << info.fileName().toStdString();
        // The format is given because the file name is a random UUID and says nothing about the
        // content.
        const QImage slice(pages[i], "PNG");
        EXPECT_EQ(slice.size(), QSize(1000, heights[i]));
    }
    // Slices are taken top to bottom: the second starts at row 1414 of the picture.
    const QImage whole = QImage::fromData(pngBytes(1000, 3000));
    EXPECT_EQ(QImage(pages[1], "PNG").pixel(5, 0), whole.pixel(5, 1414));

    // Written out instead of using expectFailure because the message is checked as well as the
    // type.
    try {
        test::await(PdfUtils::splitImagePerPages(QByteArray("not a png"), dir.path()));
        ADD_FAILURE() << "no failure";
    } catch (const FormatException& e) {
        EXPECT_EQ(e.message(), QStringLiteral("The picture is not a PNG image"));
    }
    // The target folder must already exist; it is not created on demand.
    expectFailure<std::runtime_error>(
        PdfUtils::splitImagePerPages(pngBytes(10, 30), dir.filePath("missing/folder")));
}

TEST(PdfUtilsTest, aScreenshotOverQtsDefaultDecodeLimitIsStillCut) {
    QTemporaryDir dir;
    // 1080 by 40,000 pixels decodes to some 165 MB, over Qt's default 128 MB.
    const QStringList pages = test::await(PdfUtils::splitImagePerPages(pngBytes(1080, 40000), dir.path()));
    // 1080 * 1.41428... is about 1527.4, cut to 1527.
    const int sliceHeight = int(1080 * 1.4142857142857144);
    // Division rounded up: 40000 rows need 27 slices, of which 26 are full and the last has 40000
    // - 39702 = 298 rows.
    ASSERT_EQ(pages.size(), (40000 + sliceHeight - 1) / sliceHeight);
    EXPECT_EQ(QImage(pages.last(), "PNG").size(), QSize(1080, 40000 - (pages.size() - 1) * sliceHeight));
}

// Qt's allocation limit is one value for the process: a decode that needs it raised raises it
// only while it reads, so a small picture decoded first does not leave later decodes fenced
// to its size, and a large one does not leave it raised.
TEST(PdfUtilsTest, DecodesLeaveTheProcessWideAllocationLimitAsTheyFoundIt) {
    // The limit is read, not assumed, so the test holds whatever value the process has when it
    // starts.
    const int before = QImageReader::allocationLimit();
    QTemporaryDir dir;
    EXPECT_FALSE(
        PictureDecoding::decodeFile(writeImage(dir, "small.png", 20, 10, "PNG"), QSize(64, 64)).isNull());
    EXPECT_EQ(QImageReader::allocationLimit(), before);
    test::await(PdfUtils::splitImagePerPages(pngBytes(1080, 40000), dir.path()));
    EXPECT_EQ(QImageReader::allocationLimit(), before);
}

TEST(PdfUtilsTest, thePdfHasOneA4PagePerSliceAndPassesPdfTools) {
    const QString pdfinfo = tool("pdfinfo");
    const QString qpdf = tool("qpdf");
    if (pdfinfo.isEmpty() || qpdf.isEmpty()) {
        GTEST_SKIP() << "pdfinfo or qpdf is not installed";
    }
    // Page files and the finished document get separate folders, so the work folder can be
    // required to be empty after each call.
    QTemporaryDir work;
    QTemporaryDir out;
    const quint32 green = 0xFF00C000;
    const QByteArray pdf =
        test::await(PdfUtils::generatePdfFromImage(pngBytes(1000, 3000), work.path(), green));
    EXPECT_TRUE(pdf.startsWith("%PDF-"));
    EXPECT_TRUE(QDir(work.path()).isEmpty()) << "page files left behind";

    // The worker form writes the same document to the output file.
    const QString path = out.filePath(QStringLiteral("conversation.pdf"));
    EXPECT_EQ(test::await(PdfUtils::writePdfFromImage(pngBytes(1000, 3000), work.path(), green, path)), path);
    EXPECT_TRUE(QDir(work.path()).isEmpty()) << "page files left behind";
    EXPECT_TRUE(readFile(path).startsWith("%PDF-"));

    const QString info = runTool(pdfinfo, {path});
    EXPECT_TRUE(QRegularExpression(QStringLiteral("Pages:\\s+3\\n")).match(info).hasMatch())
        << info.toStdString();
    const auto size =
        QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts \\(A4\\)")).match(info);
    ASSERT_TRUE(size.hasMatch()) << info.toStdString();
    // A4 is 210 by 297 mm, and a PDF point is 1/72 inch: 210 / 25.4 * 72 is about 595.28.
    EXPECT_NEAR(size.captured(1).toDouble(), 595.275590551181, 0.5);
    EXPECT_NEAR(size.captured(2).toDouble(), 841.8897637795275, 0.5);

    int exitCode = -1;
    const QString check = runTool(qpdf, {QStringLiteral("--check"), path}, &exitCode);
    EXPECT_EQ(exitCode, 0) << check.toStdString();
    EXPECT_TRUE(check.contains(QStringLiteral("No syntax or stream encoding errors found")))
        << check.toStdString();
    // Streams are deflated.
    EXPECT_TRUE(pdf.contains("/FlateDecode"));

    // The last slice is short: centred on the page, with the background above and below.
    if (const QString pdftoppm = tool("pdftoppm"); !pdftoppm.isEmpty()) {
        // pdftoppm adds the page number and extension to this prefix, hence the wildcard used to
        // find the result.
        const QString prefix = out.filePath(QStringLiteral("page"));
        // Renders page 3 alone at 20 dots per inch, which makes an image of roughly 165 by 234
        // pixels.
        runTool(pdftoppm,
                {QStringLiteral("-r"), QStringLiteral("20"), QStringLiteral("-f"), QStringLiteral("3"),
                 QStringLiteral("-l"), QStringLiteral("3"), QStringLiteral("-png"), path, prefix});
        const QStringList rendered = QDir(out.path()).entryList({QStringLiteral("page*.png")});
        ASSERT_EQ(rendered.size(), 1);
        const QImage page(out.filePath(rendered.first()));
        EXPECT_EQ(QColor(page.pixel(2, 2)), QColor(0, 0xC0, 0));
        // The page centre shows picture row 2914: the stripe from row 2900, blue 49.
        const QColor centre(page.pixel(page.width() / 2, page.height() / 2));
        // The last slice begins at row 2828 and its middle is 86 rows further, giving 2914. That
        // is stripe 29, so blue is 20 + 29; the tolerance allows for resampling.
        EXPECT_NEAR(centre.red(), 20, 3);
        EXPECT_NEAR(centre.green(), 20, 3);
        EXPECT_NEAR(centre.blue(), 49, 3);
    }
}

TEST(PdfUtilsTest, failuresAreReportedAndLeaveNoPageFiles) {
    QTemporaryDir work;
    expectFailure<ArgumentError>(PdfUtils::generatePdfWithImages({}, 0xFFFFFFFF));
    const QString broken = work.filePath(QStringLiteral("broken"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("garbage");
    file.close();
    expectFailure<FormatException>(PdfUtils::generatePdfWithImages({broken}, 0xFFFFFFFF));
    // The test's own input is removed so that the final check counts only what the calls leave
    // behind.
    QFile::remove(broken);
    expectFailure<FormatException>(
        PdfUtils::generatePdfFromImage(QByteArray("no png"), work.path(), 0xFFFFFFFF));
    // The output path lies inside the work folder on purpose: a partly written document would also
    // fail the check for an empty folder.
    const QString output = work.filePath(QStringLiteral("out.pdf"));
    expectFailure<FormatException>(
        PdfUtils::writePdfFromImage(QByteArray("no png"), work.path(), 0xFFFFFFFF, output));
    EXPECT_TRUE(QDir(work.path()).isEmpty());
}

} // namespace
} // namespace orvo
