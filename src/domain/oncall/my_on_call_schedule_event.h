#pragma once

#include "domain/oncall/member_note.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace orvo {

// One of the signed-in user's on-call periods today or tomorrow (derived).
struct MyOnCallScheduleEvent {
    QString startTime; // "HH:mm"
    QString endTime;   // "HH:mm"
    QList<qint64> primaryMembers;
    QList<qint64> backupMembers;
    QList<MemberNote> notes; // the group's member notes
    QDateTime date;

    bool operator==(const MyOnCallScheduleEvent&) const = default;

    // The next day at the end time for an overnight or same-time period, else the same day.
    QDateTime getEndDate() const;
    // Same date: by start-time text; otherwise by date.
    static int compareByTime(const MyOnCallScheduleEvent& a, const MyOnCallScheduleEvent& b);

private:
    bool isSameTime() const;
    bool isOvernight() const;
};

} // namespace orvo
