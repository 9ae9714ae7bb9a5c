#pragma once

#include "database/entities/group_entities.h"
#include "domain/oncall/shift.h"
#include "domain/oncall/shift_override.h"
#include "domain/oncall/shift_schedule_info.h"

#include <QDateTime>

#include <functional>
#include <vector>

namespace orvo {

// Who is on call, computed on the device from the stored on-call groups: the day rule
// of a shift (the date's weekly entry or dated exception, and the previous day's shift
// running past midnight), the rows of a day, the calendar marks of a month, and the
// on-call-now and duty-ends-soon tests. Pure and synchronous.
class OnCallUtils {
public:
    // Calls `emitInfo` for `date` itself, then for the previous day's overnight shift:
    // zero, one or two times.
    static void shiftScheduleInfoCombiner(const std::function<void(const ShiftScheduleInfo&)>& emitInfo,
                                          const QDateTime& date, const Shift& shift);
    // The end time comes first: true when its hour is below the start's.
    static bool isShiftOverNight(const QString& endTime, const QString& startTime);
    // One row per primary member, then one per backup member, in list order.
    static std::vector<ShiftOverride> getOverridesFromMembers(const QList<qint64>& primaryMembers,
                                                              const QList<qint64>& backupMembers,
                                                              const QString& endTime, const QDateTime& date,
                                                              const Shift& shift, const QString& startTime);
    // Every shift's rows for `date`, ordered by `ShiftOverride::compareByTime`.
    static std::vector<ShiftOverride> rowsOfDay(const QDateTime& date, const std::vector<Shift>& shifts);
    // The calendar marks of the month of `month` for `group`, added to `known`: one
    // date-time per marked day, no instant twice, in time order.
    static std::vector<QDateTime> calendarMarks(const QDate& month, const OnCallGroupEntity& group,
                                                std::vector<QDateTime> known = {});
    // Whether the time of day of `now` lies in any row's window (rows' dates are ignored).
    static bool isAnybodyOnCall(const std::vector<ShiftOverride>& rows, const QDateTime& now);
    // A row of the same calendar date as `shownAt` whose end lies ahead, less than an hour away.
    static bool endsSoon(const ShiftOverride& row, const QDateTime& shownAt);
    // The note of the first of `notes` about `member`; empty without one.
    template <typename Notes> static QString memberNote(const Notes& notes, qint64 member) {
        for (const MemberNote& note : notes) {
            if (note.memberId == member) {
                return note.note;
            }
        }
        return {};
    }
    // Whether `time` falls within the shift, by calendar date inclusive at both ends.
    static bool isWithinShift(const QDateTime& time, const Shift& shift);
};

} // namespace orvo
