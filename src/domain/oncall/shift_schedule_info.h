#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace orvo {

// One shift's coverage on one date (derived, not stored).
struct ShiftScheduleInfo {
    QList<qint64> primaryMembers;
    QList<qint64> backupMembers;
    QString startTime;
    QString endTime;
    std::optional<QString> notes; // the override's notes when an override applies
    QDateTime date;

    bool operator==(const ShiftScheduleInfo&) const = default;
};

} // namespace orvo
