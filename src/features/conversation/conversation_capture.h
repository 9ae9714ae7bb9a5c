#pragma once

#include "foundation/async/task.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QStyleOptionViewItem>

#include <functional>
#include <stdexcept>

class QAbstractItemDelegate;
class QAbstractItemModel;

namespace orvo {

class Navigator;

// A capture that cannot be made whole.
class ConversationCaptureError : public std::runtime_error {
public:
    explicit ConversationCaptureError(const QString& message);
};

// Every row of a message list painted one under another on `background`, `width` wide, as
// its delegate draws it: the picture in PNG parts, top to bottom, each but the last a whole
// number of PDF page slices high (see PdfUtils::writePdfFromImages). Every row is in it;
// throws ConversationCaptureError when a part cannot be made.
QList<QByteArray> renderListRows(const QAbstractItemModel& model, QAbstractItemDelegate& delegate,
                                 QStyleOptionViewItem option, int width, const QColor& background);

using ConversationCaptureUpload =
    std::function<Task<>(Navigator&, QList<QByteArray> pngs, quint32 background)>;

// Takes a conversation's capture (`capture`, run at once) and hands its PNG parts to the EMR
// upload. A failure of either is logged and answered with the request-failed alert. `navigator` and `upload`
// must outlive the screen that asks: it may close while the upload runs.
Task<> uploadConversationCapture(Navigator& navigator, ConversationCaptureUpload upload,
                                 std::function<QList<QByteArray>()> capture, QColor background);

// The same with a capture that takes its time (it shows the list's export cover first); it
// fails when the list closes meanwhile.
using ConversationScreenshot = std::function<Task<QList<QByteArray>>()>;
Task<> uploadConversationScreenshot(Navigator& navigator, ConversationCaptureUpload upload,
                                    ConversationScreenshot capture, QColor background);

} // namespace orvo
