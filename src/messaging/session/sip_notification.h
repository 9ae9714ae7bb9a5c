#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvo {

// The kind of a NOTIFY's X-Event. The chat engine dispatches on the index:
// never reorder.
enum class SipNotificationType {
    registrationInfo,
    unknown,
    messageStatus,
    recipientStatus,
    opened,
    acked,
    recalled,
    deleted,
};

QString toName(SipNotificationType type);

// One parsed NOTIFY event.
struct SipNotification {
    QString callId; // the uuid of the message concerned ("ac-" removed for acked)
    SipNotificationType type = SipNotificationType::unknown;
    QDateTime receivedAt;
    std::optional<QDateTime> timestamp;
    std::optional<qint64> orvoId;
    qint64 totalRecipientCount = 0;
    qint64 processedRecipientCount = 0;
    qint64 statusCode = 0;
    std::optional<QString> statusText;
    QString xEvent;
    qint64 pendingMessageCount = 0;

    bool operator==(const SipNotification&) const = default;
};

} // namespace orvo
