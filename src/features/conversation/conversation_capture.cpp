#include "features/conversation/conversation_capture.h"

#include "foundation/log/app_log.h"
#include "ui/dialogs/dialog_kit.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemModel>
#include <QBuffer>
#include <QPainter>

#include <algorithm>
#include <utility>
#include <vector>

namespace orvo {

QImage renderListRows(const QAbstractItemModel& model, QAbstractItemDelegate& delegate,
                      QStyleOptionViewItem option, int width, const QColor& background) {
    constexpr int kMaxHeight = 32767;
    width = std::max(1, width);
    option.rect = QRect(0, 0, width, 0);
    std::vector<std::pair<QModelIndex, int>> rows;
    int height = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row, 0);
        const int rowHeight = delegate.sizeHint(option, index).height();
        if (height + rowHeight > kMaxHeight) {
            break;
        }
        rows.emplace_back(index, rowHeight);
        height += rowHeight;
    }
    QImage image(width, std::max(1, height), QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    int y = 0;
    for (const auto& [index, rowHeight] : rows) {
        option.rect = QRect(0, y, width, rowHeight);
        delegate.paint(&painter, option, index);
        y += rowHeight;
    }
    return image;
}

QCoro::Task<> uploadConversationCapture(Navigator& navigator, ConversationCaptureUpload upload,
                                        QImage capture, QColor background) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    capture.save(&buffer, "PNG");
    bool failed = false;
    try {
        co_await upload(navigator, std::move(png), background.rgba());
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
