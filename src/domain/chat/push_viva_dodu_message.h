#pragma once

#include "domain/json/json.h"

#include <QDateTime>
#include <QMap>
#include <QString>

namespace orvo {

// One chat message handed over by a platform push channel (none on the desktop).
struct PushVivaDoduMessage {
    QString message;
    QString xHash;
    QString callId;
    QString pushId;
    QString fromUser;
    QString toUser;
    QDateTime deviceReceivedAt; // local time
    QMap<QString, QString> xHeaders;

    bool operator==(const PushVivaDoduMessage&) const = default;

    // Absent texts read as ""; "xHeaders" must be a map and "deviceReceivedAt" an
    // integer of milliseconds. Throws JsonReadError otherwise.
    static PushVivaDoduMessage fromMap(const Json& map);
    // For log lines only: the arrival time is not written.
    Json toMap() const;
    QString toString() const { return json::dump(toMap()); }
};

} // namespace orvo
