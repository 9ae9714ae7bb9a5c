/*
 * Works out who is on call from stored shifts, keeping nothing between calls. For a day's rows,
 * each shift goes through shiftScheduleInfoCombiner, which settles on a dated exception or a
 * weekly entry and hands it to a callback; getOverridesFromMembers then turns that result into
 * rows, which are sorted at the end. The calendar marks apply a day rule of their own over a fixed
 * window instead of using the combiner. Both paths share the helpers for override dates, overnight
 * times and weekly positions.
 */
#include "features/contacts/on_call_utils.h"

#include "domain/oncall/shift_times.h"
#include "foundation/utils/date_time_extension.h"

#include <algorithm>
#include <set>

namespace orvo {

namespace {

constexpr qint64 kDaySeconds = 24 * 60 * 60;

bool sameDate(const QDateTime& a, const QDateTime& b) {
    return a.date() == b.date();
}

// Only the first ten characters are parsed, so "2024-03-05T00:00:00" gives 5 March 2024. A missing
// or unreadable date gives an empty optional, which equals no date in the comparisons below.
std::optional<QDate> overrideDay(const Override& entry) {
    if (!entry.overrideDate) {
        return std::nullopt;
    }
    const QDate day = QDate::fromString(entry.overrideDate->left(10), Qt::ISODate);
    return day.isValid() ? std::optional(day) : std::nullopt;
}

// A time text whose hour is not an integer has no defined result: taken as not overnight.
bool overnight(const QString& endTime, const QString& startTime) {
    try {
        return OnCallUtils::isShiftOverNight(endTime, startTime);
    } catch (...) {
        return false;
    }
}

// The weekly entry at a position, when the list holds a full week.
const Schedule* weeklyEntry(const Shift& shift, int position) {
    // Position 0 is Monday, as callers pass Qt's dayOfWeek() less one. The returned pointer leads
    // into the shift's own list and must not outlive it.
    if (!shift.schedules || shift.schedules->size() != 7 || position < 0 || position > 6) {
        return nullptr;
    }
    return &(*shift.schedules)[position];
}

} // namespace

bool OnCallUtils::isShiftOverNight(const QString& endTime, const QString& startTime) {
    // Only the hours count: from hour 22 to hour 6 is overnight since 6 < 22, from 9 to 17 is not,
    // and equal hours are not.
    return shift_times::hourOf(endTime) < shift_times::hourOf(startTime);
}

bool OnCallUtils::isWithinShift(const QDateTime& time, const Shift& shift) {
    // The end date goes before the start date in this call.
    return DateTimeExtension::isWithinSchedule(time, shift.endDate, shift.startDate);
}

void OnCallUtils::shiftScheduleInfoCombiner(const std::function<void(const ShiftScheduleInfo&)>& emitInfo,
                                            const QDateTime& date, const Shift& shift) {
    const QDateTime previous = date.addSecs(-kDaySeconds);
    const int weekday = date.date().dayOfWeek();
    const int today = weekday - 1;
    // Steps back one weekday with wrap-around: Monday gives 1 - 2 = -1, hence 7 - 1 = 6, Sunday's
    // position; Tuesday gives 0, Monday's.
    const int yesterday = weekday - 2 < 0 ? 7 - std::abs(weekday - 2) : weekday - 2;

    if (isWithinShift(date, shift)) {
        const Override* exception = nullptr;
        if (shift.overrides) {
            for (const Override& entry : *shift.overrides) {
                // The first entry of the date wins, whether enabled or not.
                if (overrideDay(entry) == date.date()) {
                    exception = &entry;
                    break;
                }
            }
        }
        if (exception != nullptr) {
            // A disabled exception still occupies this branch, so the weekly entry is not
            // consulted and the day stays empty.
            if (exception->enabled) {
                emitInfo(ShiftScheduleInfo{exception->primaryMembers, exception->backupMembers,
                                           exception->startTime, exception->endTime, exception->notes, date});
            }
        } else if (const Schedule* entry = weeklyEntry(shift, today); entry != nullptr && entry->enabled) {
            // A weekly entry has only times; the members come from the shift itself and there is
            // no note, whereas an exception brings its own members and notes.
            emitInfo(ShiftScheduleInfo{shift.primaryMembers, shift.backupMembers, entry->startTime,
                                       entry->endTime, std::nullopt, date});
        }
    }
    // The previous day is tested against the shift's dates on its own, so a shift whose last day
    // was yesterday can still report the night that runs into `date`.
    if (isWithinShift(previous, shift)) {
        const Override* exception = nullptr;
        if (shift.overrides) {
            for (const Override& entry : *shift.overrides) {
                // An overnight exception of the previous day, enabled or not, stands in for that
                // day's weekly entry.
                if (overrideDay(entry) == previous.date() && overnight(entry.endTime, entry.startTime)) {
                    exception = &entry;
                    break;
                }
            }
        }
        if (exception != nullptr) {
            if (exception->enabled) {
                emitInfo(ShiftScheduleInfo{exception->primaryMembers, exception->backupMembers,
                                           exception->startTime, exception->endTime, exception->notes,
                                           previous});
            }
        } else if (const Schedule* entry = weeklyEntry(shift, yesterday);
                   entry != nullptr && entry->enabled && overnight(entry->endTime, entry->startTime)) {
            // The info carries the previous day as its date, because that is when the duty began.
            emitInfo(ShiftScheduleInfo{shift.primaryMembers, shift.backupMembers, entry->startTime,
                                       entry->endTime, std::nullopt, previous});
        }
    }
}

// The end time comes before the date and the start time comes last. Both are QString, so swapped
// arguments would still compile.
std::vector<ShiftOverride> OnCallUtils::getOverridesFromMembers(const QList<qint64>& primaryMembers,
                                                                const QList<qint64>& backupMembers,
                                                                const QString& endTime, const QDateTime& date,
                                                                const Shift& shift,
                                                                const QString& startTime) {
    std::vector<ShiftOverride> rows;
    rows.reserve(static_cast<std::size_t>(primaryMembers.size() + backupMembers.size()));
    const auto add = [&](qint64 member, LabelType type) {
        rows.push_back(ShiftOverride{member, date, startTime, endTime, shift.startDate, shift.endDate, type});
    };
    for (const qint64 member : primaryMembers) {
        add(member, LabelType::primary);
    }
    for (const qint64 member : backupMembers) {
        add(member, LabelType::backup);
    }
    return rows;
}

std::vector<ShiftOverride> OnCallUtils::rowsOfDay(const QDateTime& date, const std::vector<Shift>& shifts) {
    std::vector<ShiftOverride> rows;
    for (const Shift& shift : shifts) {
        // The callback captures by reference, which works because the combiner calls it before
        // returning. A shift with two primary members and one backup, on duty today and overnight
        // since yesterday, adds six rows.
        shiftScheduleInfoCombiner(
            [&](const ShiftScheduleInfo& info) {
                const std::vector<ShiftOverride> more = getOverridesFromMembers(
                    info.primaryMembers, info.backupMembers, info.endTime, info.date, shift, info.startTime);
                rows.insert(rows.end(), more.begin(), more.end());
            },
            date, shift);
    }
    // The stable sort keeps rows that compare equal in shift order, with primary members ahead of
    // backups.
    std::stable_sort(rows.begin(), rows.end(), [](const ShiftOverride& a, const ShiftOverride& b) {
        return ShiftOverride::compareByTime(a, b) < 0;
    });
    return rows;
}

std::vector<QDateTime> OnCallUtils::calendarMarks(const QDate& month, const OnCallGroupEntity& group,
                                                  std::vector<QDateTime> known) {
    // The ordered set drops repeated instants and sorts the rest. Known marks merge with new ones
    // only when they are equal to the millisecond.
    std::set<qint64> instants;
    for (const QDateTime& mark : known) {
        instants.insert(mark.toMSecsSinceEpoch());
    }
    const auto mark = [&instants](const QDateTime& day, bool overnightToo) {
        instants.insert(day.toMSecsSinceEpoch());
        // An overnight duty also marks the following day, on which it ends.
        if (overnightToo) {
            instants.insert(day.addSecs(kDaySeconds).toMSecsSinceEpoch());
        }
    };
    const QDateTime first(QDate(month.year(), month.month(), 1), QTime(0, 0));
    // The window opens a week before the first of the month and spans 52 days, so it reaches into
    // both neighbouring months: for March 2024 it runs from 23 February to 14 April.
    const QDateTime windowStart = first.addSecs(-7 * kDaySeconds);
    constexpr int kWindowDays = 52;
    for (const Shift& shift : group.shifts) {
        const bool hasMembers = !shift.primaryMembers.isEmpty() || !shift.backupMembers.isEmpty();
        // Without members of its own, the shift's weekly plan puts nobody on call, so only
        // enabled, dated overrides give marks here, read straight from their list.
        if (!hasMembers) {
            if (shift.overrides) {
                for (const Override& entry : *shift.overrides) {
                    if (const auto day = overrideDay(entry); day && entry.enabled) {
                        mark(QDateTime(*day, QTime(0, 0)), overnight(entry.endTime, entry.startTime));
                    }
                }
            }
            continue;
        }
        if (!shift.schedules) {
            continue;
        }
        for (int i = 0; i < kWindowDays; ++i) {
            const QDateTime day = windowStart.addSecs(i * kDaySeconds);
            const auto weekly = [&] {
                if (const Schedule* entry = weeklyEntry(shift, day.date().dayOfWeek() - 1);
                    entry != nullptr && entry->enabled) {
                    mark(day, overnight(entry->endTime, entry->startTime));
                }
            };
            if (!shift.overrides) {
                weekly();
                continue;
            }
            bool exception = false;
            for (const Override& entry : *shift.overrides) {
                if (!entry.overrideDate) {
                    mark(day, overnight(entry.endTime, entry.startTime));
                    continue;
                }
                const auto entryDay = overrideDay(entry);
                // An unreadable date neither marks the day nor holds back the weekly entry.
                if (!entryDay) {
                    continue;
                }
                if (*entryDay == day.date()) {
                    if (entry.enabled) {
                        mark(day, overnight(entry.endTime, entry.startTime));
                    }
                    // Set for disabled entries too, so a cancelled day does not fall back to the
                    // weekly plan. The loop goes on, and further entries of the same date can
                    // still mark it.
                    exception = true;
                }
            }
            if (!exception && isWithinShift(day, shift)) {
                weekly();
            }
        }
    }
    std::vector<QDateTime> marks;
    marks.reserve(instants.size());
    for (const qint64 instant : instants) {
        marks.push_back(QDateTime::fromMSecsSinceEpoch(instant));
    }
    return marks;
}

// No rows means nobody is on call.
bool OnCallUtils::isAnybodyOnCall(const std::vector<ShiftOverride>& rows, const QDateTime& now) {
    return std::any_of(rows.begin(), rows.end(), [&now](const ShiftOverride& row) {
        return DateTimeExtension::isOnSchedule(now, row.endTime, row.startTime);
    });
}

bool OnCallUtils::endsSoon(const ShiftOverride& row, const QDateTime& shownAt) {
    if (!sameDate(row.day, shownAt)) {
        return false;
    }
    const QDateTime end = row.getEndDate();
    // For an end at 17:00, a view shown at 16:01 gives 3540 seconds and true; at 16:00 it gives
    // 3600 and false, and at 17:00 the end no longer lies ahead.
    return end > shownAt && shownAt.secsTo(end) < 3600;
}

} // namespace orvo
