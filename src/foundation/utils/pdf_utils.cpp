/*
 * Turns tall PNG pictures into a multi-page A4 PDF, using page files on disk as the step between
 * the two halves. Slicing decodes a picture, cuts it from top to bottom and writes each slice as a
 * PNG; building reads those files back in list order and paints one page for each. The combined
 * paths run both halves inside one worker job and remove the page files whether the build succeeds
 * or throws. The public coroutines only hand copies of their arguments to a worker and await the
 * result, so errors thrown in the helpers are how failure is reported.
 */
#include "foundation/utils/pdf_utils.h"

#include "foundation/errors/argument_error.h"
#include "foundation/utils/format_exception.h"
#include "foundation/utils/image_reader_limit.h"
#include "foundation/utils/run_on_worker.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QUuid>

#include <algorithm>
#include <stdexcept>

namespace orvo {
namespace {

// The A4 height-to-width ratio that slices a picture into pages.
constexpr double kPageRatio = 1.4142857142857144;

void removeFiles(const QStringList& files) {
    for (const QString& file : files) {
        QFile::remove(file);
    }
}

// A conversation screenshot is tall (1080 by 70,000 pixels is some 300 MB
// decoded), far over Qt's default limit of 128 MB.
constexpr int kMaxPictureMegabytes = 2048;

// The dimensions are checked before any pixels are decoded, so an oversized picture is refused
// without allocating its image.
QImage decodePng(const QByteArray& png) {
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "PNG");
    if (!reader.canRead()) {
        throw FormatException(QStringLiteral("The picture is not a PNG image"));
    }
    const QSize size = reader.size();
    // Four bytes a pixel, plus one to cover the fraction lost in the division: 1080 by 70,000
    // pixels gives 288 + 1 = 289. The 64-bit cast comes first because the product can exceed an
    // int.
    const qint64 megabytes = qint64(size.width()) * size.height() * 4 / (1024 * 1024) + 1;
    // An unreadable size is -1 by -1, which computes to 1 megabyte and would pass the limit alone,
    // hence the separate validity test.
    if (!size.isValid() || megabytes > kMaxPictureMegabytes) {
        throw FormatException(
            QStringLiteral("The picture is too large: %1 by %2 pixels").arg(size.width()).arg(size.height()));
    }
    // Must stay in scope until the read below has finished.
    const ImageReaderLimit raised{int(megabytes)};
    QImage image = reader.read();
    if (image.isNull()) {
        throw FormatException(QStringLiteral("Cannot decode the PNG picture: ") + reader.errorString());
    }
    return image;
}

// Rounds down, so 1080 gives 1527. The minimum of 1 keeps the result usable as a divisor for very
// small widths.
int sliceHeightFor(int width) {
    return std::max(1, static_cast<int>(width * kPageRatio));
}

QStringList splitIntoPageFiles(const QByteArray& png, const QString& directory) {
    const QImage image = decodePng(png);
    const int sliceHeight = sliceHeightFor(image.width());
    // Division rounded up, so a remainder gets its own page: 70,000 rows at 1527 make 46 slices,
    // the last 1285 rows high.
    const int slices = (image.height() + sliceHeight - 1) / sliceHeight;
    QStringList files;
    try {
        for (int i = 0; i < slices; ++i) {
            const int top = i * sliceHeight;
            // The last slice is cut to the rows that remain; copying past the bottom edge would
            // pad it with blank pixels.
            const QImage slice =
                image.copy(0, top, image.width(), std::min(sliceHeight, image.height() - top));
            const QString path = QDir(directory).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
            if (!slice.save(path, "PNG")) {
                throw std::runtime_error("Cannot write a page file");
            }
            files << path;
        }
    } catch (...) {
        removeFiles(files);
        throw;
    }
    return files;
}

QByteArray buildPdf(const QStringList& files, quint32 backgroundColor) {
    if (files.isEmpty()) {
        throw ArgumentError(QStringLiteral("A PDF needs at least one image file"));
    }
    // The inner block ends the writer's life before the bytes are returned.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // Qt compresses every stream with zlib's compress(): level 6, window
        // bits 15, memory level 8, zlib header.
        QPdfWriter writer(&buffer);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(0, 0, 0, 0), QPageLayout::Point));
        QPainter painter;
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QImage image(files[i]);
            if (image.isNull()) {
                throw FormatException(QStringLiteral("Cannot decode the page image ") +
                                      QString::number(i + 1));
            }
            // Painting starts on the writer's first page, so only later images ask for a new one;
            // doing so for the first would leave a blank page in front.
            if (i == 0) {
                if (!painter.begin(&writer)) {
                    throw std::runtime_error("Cannot start the PDF document");
                }
                // Keep the pixels as they are; Qt would otherwise store them as JPEG.
                painter.setRenderHint(QPainter::LosslessImageRendering);
            } else {
                writer.newPage();
            }
            const QRectF page(0, 0, writer.width(), writer.height());
            painter.fillRect(page, QColor::fromRgba(backgroundColor));
            // The tighter side decides. On a page of 1000 by 1414, a 1080 by 1285 slice scales by
            // 0.926 to about 1000 by 1190, leaving 112 of background above and below. Smaller
            // images are enlarged by the same rule.
            const double scale = std::min(page.width() / image.width(), page.height() / image.height());
            const QSizeF drawn(image.width() * scale, image.height() * scale);
            const QRectF target(
                QPointF((page.width() - drawn.width()) / 2, (page.height() - drawn.height()) / 2), drawn);
            painter.drawImage(target, image);
        }
        painter.end();
    }
    return bytes;
}

} // namespace

Task<QStringList> PdfUtils::splitImagePerPages(QByteArray png, QString directory) {
    co_return co_await detail::runOnWorker([png, directory] { return splitIntoPageFiles(png, directory); });
}

Task<QByteArray> PdfUtils::generatePdfWithImages(QStringList files, quint32 backgroundColor) {
    co_return co_await detail::runOnWorker(
        [files, backgroundColor] { return buildPdf(files, backgroundColor); });
}

namespace {

// Each picture is sliced from its own top, so a part that is not a whole number of slices high
// ends in a short page in the middle of the document. An empty list is rejected by the build step.
QByteArray pdfFromImages(const QList<QByteArray>& pngs, const QString& directory, quint32 backgroundColor) {
    QStringList pages;
    try {
        for (const QByteArray& png : pngs) {
            pages << splitIntoPageFiles(png, directory);
        }
        // The page files have to exist until this returns, since it loads them from disk one by
        // one.
        QByteArray pdf = buildPdf(pages, backgroundColor);
        removeFiles(pages);
        return pdf;
    } catch (...) {
        removeFiles(pages);
        throw;
    }
}

QByteArray pdfFromImage(const QByteArray& png, const QString& directory, quint32 backgroundColor) {
    return pdfFromImages({png}, directory, backgroundColor);
}

} // namespace

int PdfUtils::pageSliceHeight(int width) {
    return sliceHeightFor(width);
}

Task<QByteArray> PdfUtils::generatePdfFromImage(QByteArray png, QString directory, quint32 backgroundColor) {
    co_return co_await detail::runOnWorker(
        [png, directory, backgroundColor] { return pdfFromImage(png, directory, backgroundColor); });
}

Task<QString> PdfUtils::writePdfFromImage(QByteArray png, QString directory, quint32 backgroundColor,
                                          QString outputFile) {
    co_return co_await writePdfFromImages({std::move(png)}, std::move(directory), backgroundColor,
                                          std::move(outputFile));
}

Task<QString> PdfUtils::writePdfFromImages(QList<QByteArray> pngs, QString directory, quint32 backgroundColor,
                                           QString outputFile) {
    co_return co_await detail::runOnWorker([pngs, directory, backgroundColor, outputFile] {
        // The PDF is complete in memory before the output is opened, so a decoding failure leaves
        // an existing file untouched.
        const QByteArray pdf = pdfFromImages(pngs, directory, backgroundColor);
        QSaveFile file(outputFile);
        // The target is replaced only by the commit; after a failed open or short write it is
        // never reached, and the temporary data is discarded.
        if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size() || !file.commit()) {
            throw std::runtime_error(("Cannot write the PDF file: " + file.errorString()).toStdString());
        }
        return outputFile;
    });
}

} // namespace orvo
