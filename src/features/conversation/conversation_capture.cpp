#include "features/conversation/conversation_capture.h"

#include "foundation/log/app_log.h"
#include "foundation/utils/pdf_utils.h"
#include "ui/dialogs/dialog_kit.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemModel>
#include <QBuffer>
#include <QPainter>

#include <algorithm>
#include <utility>
#include <vector>

namespace orvo {

ConversationCaptureError::ConversationCaptureError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

QList<QByteArray> renderListRows(const QAbstractItemModel& model, QAbstractItemDelegate& delegate,
                                 QStyleOptionViewItem option, int width, const QColor& background) {
    // A QImage is at most 32,767 pixels a side: a taller list is drawn in parts, each a whole
    // number of page slices high so the page slicer cuts the same pages as from one picture.
    constexpr int kMaxPartHeight = 32767;
    width = std::max(1, width);
    const int slice = PdfUtils::pageSliceHeight(width);
    if (slice > kMaxPartHeight) {
        throw ConversationCaptureError(
            QStringLiteral("The list is too wide to capture: %1 pixels").arg(width));
    }
    const int partHeight = kMaxPartHeight / slice * slice;
    option.rect = QRect(0, 0, width, 0);
    std::vector<std::pair<QModelIndex, int>> rows;
    qint64 height = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        const int rowHeight = std::max(0, delegate.sizeHint(option, index).height());
        rows.emplace_back(index, rowHeight);
        height += rowHeight;
    }
    QList<QByteArray> parts;
    std::size_t first = 0; // the first row that reaches into the current part
    qint64 firstTop = 0;
    for (qint64 top = 0; top < std::max<qint64>(height, 1); top += partHeight) {
        const int shown = int(std::min<qint64>(partHeight, std::max<qint64>(height, 1) - top));
        QImage image(width, shown, QImage::Format_ARGB32_Premultiplied);
        if (image.isNull()) {
            throw ConversationCaptureError(
                QStringLiteral("Cannot allocate a capture part of %1 by %2 pixels").arg(width).arg(shown));
        }
        image.fill(background);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            while (first < rows.size() && firstTop + rows[first].second <= top) {
                firstTop += rows[first].second;
                ++first;
            }
            qint64 y = firstTop;
            for (std::size_t i = first; i < rows.size() && y < top + shown; ++i) {
                // A row across the boundary is drawn into both parts, each showing its share.
                option.rect = QRect(0, int(y - top), width, rows[i].second);
                delegate.paint(&painter, option, rows[i].first);
                y += rows[i].second;
            }
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) {
            throw ConversationCaptureError(QStringLiteral("Cannot encode a capture part"));
        }
        parts.push_back(std::move(png));
    }
    return parts;
}

Task<> uploadConversationCapture(Navigator& navigator, ConversationCaptureUpload upload,
                                 std::function<QList<QByteArray>()> capture, QColor background) {
    // A task starts at once, so the capture is taken before the first suspension, while the
    // asking screen is there.
    co_await uploadConversationScreenshot(
        navigator, std::move(upload),
        [capture = std::move(capture)]() -> Task<QList<QByteArray>> { co_return capture(); }, background);
}

Task<> uploadConversationScreenshot(Navigator& navigator, ConversationCaptureUpload upload,
                                    ConversationScreenshot capture, QColor background) {
    bool failed = false;
    try {
        QList<QByteArray> parts = co_await capture();
        co_await upload(navigator, std::move(parts), background.rgba());
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Error while uploading conversation to EMR"), error);
        failed = true;
    }
    if (failed) {
        AlertModal::Options alert;
        alert.message = QStringLiteral("message.request_failed.message");
        alert.useTranslate = true;
        co_await AlertModal::show(navigator, QStringLiteral("message.request_failed.title"), alert);
    }
}

} // namespace orvo
