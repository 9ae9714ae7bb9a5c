/*
 * Builds A4 PDF documents in memory from an image or from plain text. Both paths refuse input over
 * a limit, paint through a writer onto a byte buffer and share one page setup. Positions are in
 * points from the top left corner of the content area.
 */
#include "features/files/pdf_document_writer.h"

#include <QBuffer>
#include <QImageReader>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>

#include <stdexcept>

namespace orvo {
namespace {

// At 72 dots per inch one device unit is one point, so the content area is in points.
constexpr int kResolution = 72;

void setUpA4(QPdfWriter& writer) {
    writer.setResolution(kResolution);
    const QMarginsF margins(PdfDocumentWriter::kMarginPoints, PdfDocumentWriter::kMarginPoints,
                            PdfDocumentWriter::kMarginPoints, PdfDocumentWriter::kMarginPoints);
    writer.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, margins, QPageLayout::Point));
}

// Only the size is taken: the painter's origin already lies inside the margins, so keeping the
// rectangle's offset would apply them twice.
QRectF contentArea(const QPdfWriter& writer) {
    return QRectF(QPointF(0, 0), writer.pageLayout().paintRect(QPageLayout::Point).size());
}

} // namespace

QByteArray PdfDocumentWriter::imageDocument(const QString& imagePath) {
    QImageReader reader(imagePath);
    const QSize size = reader.size();
    // Checked before decoding, so an oversized image is refused before its pixels are read. The
    // product is 64-bit because 50000 by 50000 already exceeds a 32-bit int. A format that reports
    // no size goes on to decoding.
    if (size.isValid() && qint64(size.width()) * size.height() > kMaxImagePixels) {
        throw std::runtime_error("The image is too large to render");
    }
    const QImage image = reader.read();
    if (image.isNull()) {
        throw std::runtime_error("The file is not a readable image");
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The painter is declared after the writer and so destroyed before it; the document is
        // complete in `bytes` only when this scope has ended.
        QPdfWriter writer(&buffer);
        setUpA4(writer);
        QPainter painter(&writer);
        const QRectF area = contentArea(writer);
        // Fits the image to the area in either direction: in an area of 500 by 700, an image of
        // 1000 by 500 becomes 500 by 250 and starts 225 points down.
        const QSizeF fitted = QSizeF(image.size()).scaled(area.size(), Qt::KeepAspectRatio);
        const QRectF target(area.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, image);
    }
    return bytes;
}

QByteArray PdfDocumentWriter::textDocument(const QString& text, const QString& title) {
    if (text.size() > kMaxTextChars) {
        throw std::runtime_error("The text is too long to render");
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        setUpA4(writer);
        writer.setTitle(title);
        QPainter painter(&writer);
        const QRectF area = contentArea(writer);
        QFont font = painter.font();
        font.setPointSizeF(kTextSizePoints);
        painter.setFont(font);
        painter.setPen(QColor(0x00, 0x1C, 0x1E));

        double y = kTextTopSpacePoints;
        QString normalized = text;
        // Otherwise each paragraph of such a text would end in a stray carriage return.
        normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        const QStringList paragraphs = normalized.split(QLatin1Char('\n'));
        for (const QString& paragraph : paragraphs) {
            // Measured against the writer, so line widths and heights match its resolution and not
            // the screen's. An empty paragraph still gives one line, which keeps blank lines
            // visible.
            QTextLayout layout(paragraph, font, &writer);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            std::vector<QTextLine> lines;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(area.width());
                lines.push_back(line);
            }
            layout.endLayout();
            for (QTextLine& line : lines) {
                // With an area 700 high, a line of 15 at 690 would end at 705 and moves to a new
                // page. The check on `y` lets a line taller than the page be drawn at the top
                // instead of leaving a blank page first.
                if (y + line.height() > area.height() && y > 0) {
                    writer.newPage();
                    y = 0;
                }
                // Drawing adds the line's own position to the given point, so that is taken off
                // and `y` alone places the line.
                line.draw(&painter, QPointF(0, y - line.y()));
                y += line.height();
            }
        }
    }
    return bytes;
}

} // namespace orvo
