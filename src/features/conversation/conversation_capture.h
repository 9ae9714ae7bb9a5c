#pragma once

#include <QByteArray>
#include <QColor>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QStyleOptionViewItem>

#include <functional>

class QAbstractItemDelegate;
class QAbstractItemModel;

namespace orvo {

class Navigator;

// Every row of a message list painted one under another on `background`, `width` wide, as
// its delegate draws it. A QImage is limited to 32,767 pixels a side: the rows past that are
// left out.
QImage renderListRows(const QAbstractItemModel& model, QAbstractItemDelegate& delegate,
                      QStyleOptionViewItem option, int width, const QColor& background);

using ConversationCaptureUpload =
    std::function<QCoro::Task<>(Navigator&, QByteArray png, quint32 background)>;

// Hands a conversation's capture, as PNG, to the EMR upload. A failure is logged and answered
// with the request-failed alert. `navigator` and `upload` must outlive the screen that asks:
// it may close while the upload runs.
QCoro::Task<> uploadConversationCapture(Navigator& navigator, ConversationCaptureUpload upload,
                                        QImage capture, QColor background);

} // namespace orvo
