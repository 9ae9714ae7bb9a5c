/*
 * Lays out a prepared conversation as a PDF in memory and returns its bytes. A single vertical
 * cursor runs down the page: each line of text, picture and divider first asks for room at the
 * cursor, is drawn there and then moves it on, so the order of the calls is the order on paper.
 * When a page beyond the limit is needed, the exception leaves `write` and no bytes are returned.
 */
#include "features/files/conversation_pdf.h"

#include "foundation/utils/picture_decoding.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>

namespace orvo {
namespace {

// At 72 dots per inch one device unit is one point, so the painter's coordinates and the page
// layout's point sizes agree without conversion.
constexpr int kResolution = 72;
constexpr double kTextPoints = 11.0;
constexpr double kThumbnailHeight = 120.0;
// Decoded no larger than it can be drawn; a thumbnail claiming more on a side is refused.
constexpr int kThumbnailWidth = 548;
constexpr int kMaxThumbnailSide = 8192;

// Holds references to the writer and the painter, so both must outlive it. The drawable area is
// the page less its margins: 612 - 64 = 548 by 792 - 64 = 728 points.
class Flow {
public:
    Flow(QPdfWriter& writer, QPainter& painter)
        : m_writer(writer)
        , m_painter(painter)
        , m_area(QPointF(0, 0), writer.pageLayout().paintRect(QPageLayout::Point).size()) {}

    void text(const QString& text, bool bold) {
        QFont font = m_painter.font();
        font.setPointSizeF(kTextPoints);
        font.setBold(bold);
        QString flowing = text;
        flowing.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        for (const QString& paragraph : flowing.split(QLatin1Char('\n'))) {
            QTextLayout layout(paragraph, font, &m_writer);
            QTextOption option;
            option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(option);
            layout.beginLayout();
            std::vector<QTextLine> lines;
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(m_area.width());
                lines.push_back(line);
            }
            layout.endLayout();
            // Lines are placed one by one, so a long paragraph can break across pages. A line
            // remembers its offset within the paragraph; subtracting `line.y()` cancels it and
            // puts the line exactly at the cursor.
            for (QTextLine& line : lines) {
                room(line.height());
                line.draw(&m_painter, QPointF(0, m_y - line.y()));
                m_y += line.height();
            }
        }
    }
    void space(double points) { m_y += points; }
    // Scales up as well as down: a 400 by 300 picture becomes 160 by 120 and is drawn from x =
    // (548 - 160) / 2 = 194.
    void image(const QImage& picture) {
        const QSizeF fitted =
            QSizeF(picture.size()).scaled(QSizeF(m_area.width(), kThumbnailHeight), Qt::KeepAspectRatio);
        room(fitted.height());
        m_painter.drawImage(QRectF(QPointF((m_area.width() - fitted.width()) / 2, m_y), fitted), picture);
        m_y += fitted.height();
    }
    void divider() {
        room(6);
        m_painter.setPen(QPen(QColor(0xC8, 0xC8, 0xC8), 0.5));
        m_painter.drawLine(QPointF(0, m_y + 3), QPointF(m_area.width(), m_y + 3));
        // Text is drawn with the painter's current pen, so the grey must not stay set.
        m_painter.setPen(Qt::black);
        m_y += 6;
    }

private:
    // A new page when the next piece does not fit; past the last allowed page the
    // printout fails.
    void room(double height) {
        // At the top of a page a piece is accepted whatever its height, since a new page would
        // give it no more room.
        if (m_y + height <= m_area.height() || m_y <= 0) {
            return;
        }
        if (m_pages == ConversationPdf::kMaxPages) {
            throw TooManyPagesError();
        }
        m_writer.newPage();
        ++m_pages;
        m_y = 0;
    }

    QPdfWriter& m_writer;
    QPainter& m_painter;
    QRectF m_area;
    double m_y = 0;
    int m_pages = 1;
};

} // namespace

QByteArray ConversationPdf::write(const ConversationPdfContent& content) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The inner block destroys the painter and then the writer before `bytes` is returned, because
    // the PDF is completed only when painting ends.
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(kResolution);
        const QMarginsF margins(kMarginPoints, kMarginPoints, kMarginPoints, kMarginPoints);
        writer.setPageLayout(
            QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, margins, QPageLayout::Point));
        QPainter painter(&writer);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        Flow flow(writer, painter);
        flow.text(content.withLine, false);
        flow.text(content.subjectLine, false);
        flow.text(content.uuidLine, false);
        flow.space(20);
        for (const ConversationPdfMessage& message : content.messages) {
            flow.text(message.sender, true);
            flow.text(message.dateLine, false);
            if (message.caption) {
                flow.text(*message.caption, false);
            }
            if (!message.text.isEmpty()) {
                flow.text(message.text, false);
            }
            if (message.attachmentLine) {
                flow.text(*message.attachmentLine, false);
                if (!message.thumbnail.isEmpty()) {
                    const QImage picture = PictureDecoding::decodeCovering(
                        message.thumbnail, QSize(kThumbnailWidth, int(kThumbnailHeight)), kMaxThumbnailSide);
                    if (!picture.isNull()) {
                        flow.image(picture);
                    }
                }
            }
            flow.divider();
        }
    }
    return bytes;
}

} // namespace orvo
