/*
 * Loads the visit schedules, picks out those of one day and classifies a single visit for display.
 * A load emits a request state, fetches through DataResolver with the network first, then emits
 * either the full list with its day list or a failure. The other two updates work on lists already
 * in the state or handed in, without fetching. Each emitted state is built from defaults, so a
 * field that a method does not carry over is reset.
 */
#include "features/visit_path/visit_path_schedule_cubit.h"

#include "api/apis/visit_path_api.h"
#include "api/resolver/data_resolver.h"
#include "database/repositories/visit_path_repository.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"

#include <algorithm>
#include <exception>

namespace orvo {

QString toString(VisitPathStatus status) {
    switch (status) {
    case VisitPathStatus::completed:
        return QStringLiteral("VisitPathStatus.completed");
    case VisitPathStatus::inProgress:
        return QStringLiteral("VisitPathStatus.inProgress");
    case VisitPathStatus::delayed:
        return QStringLiteral("VisitPathStatus.delayed");
    case VisitPathStatus::upcomingSoon:
        return QStringLiteral("VisitPathStatus.upcomingSoon");
    case VisitPathStatus::upcoming:
        // Leaves the switch for the final return, which also gives a result for a value outside
        // the enum.
        break;
    }
    return QStringLiteral("VisitPathStatus.upcoming");
}

VisitPathStatus visitPathStatusOf(const VisitScheduleEntity& schedule,
                                  std::optional<std::int64_t> runningVisitId, const QDateTime& now) {
    if (schedule.completed) {
        return VisitPathStatus::completed;
    }
    // Tested ahead of the clock, so a running visit whose expected start has passed reads as in
    // progress and not as delayed.
    if (runningVisitId == schedule.id) {
        return VisitPathStatus::inProgress;
    }
    if (schedule.expectedStartTime < now) {
        return VisitPathStatus::delayed;
    }
    // Both limits are strict. With `now` at 10:00:00, a start at 09:59:59 is delayed, 10:00:00 to
    // 10:14:59 is upcoming soon, and 10:15:00 is upcoming.
    if (schedule.expectedStartTime < now.addSecs(900)) {
        return VisitPathStatus::upcomingSoon;
    }
    return VisitPathStatus::upcoming;
}

VisitPathScheduleCubit::VisitPathScheduleCubit()
    : Cubit<VisitPathScheduleState>(VisitPathScheduleState{}) {}

std::vector<VisitScheduleEntity>
VisitPathScheduleCubit::dayList(const std::vector<VisitScheduleEntity>& schedules, QDate date) {
    std::vector<VisitScheduleEntity> day;
    // Goes by the local calendar date: where local time is two hours ahead of UTC, a start at
    // 23:00 UTC belongs to the next day's list.
    std::copy_if(schedules.begin(), schedules.end(), std::back_inserter(day),
                 [date](const VisitScheduleEntity& s) { return s.expectedStartTimeLocal().date() == date; });
    // Stable, so schedules with the same start keep the order they have in the input.
    std::stable_sort(day.begin(), day.end(), [](const VisitScheduleEntity& a, const VisitScheduleEntity& b) {
        return a.expectedStartTime < b.expectedStartTime;
    });
    return day;
}

Task<> VisitPathScheduleCubit::loadVisitSchedules(std::optional<QDate> date) {
    using Schedules = std::vector<VisitScheduleEntity>;
    VisitPathScheduleState loading;
    loading.status = StateStatus::request;
    emit(loading);
    std::exception_ptr failure;
    try {
        // The callbacks are, in order: read the stored rows, store a fresh answer, ask the server.
        const std::optional<Schedules> fetched = co_await DataResolver::fetch<Schedules>(
            []() -> Task<std::optional<Schedules>> {
                Schedules stored = co_await VisitPathRepository::getAllVisitSchedules();
                co_return std::optional<Schedules>(std::move(stored));
            },
            [](const Schedules& fresh) -> Task<std::optional<Schedules>> {
                // The mirror is written behind the answer; rows the answer lacks stay.
                runDetached(VisitPathRepository::upsertVisitSchedules(fresh),
                            QStringLiteral("Storing the visit schedules failed"));
                co_return std::nullopt;
            },
            []() -> Task<std::optional<Schedules>> {
                const VisitSchedulesResponse response = co_await VisitPathAPI::getVisitSchedules();
                if (!response.data) {
                    co_return std::nullopt; // no list in the answer: the stored rows serve
                }
                Schedules schedules;
                schedules.reserve(static_cast<std::size_t>(response.data->size()));
                for (const Json& item : *response.data) {
                    schedules.push_back(VisitScheduleEntity::fromMap(item));
                }
                co_return std::optional<Schedules>(std::move(schedules));
            },
            DataResolverPriority::network);
        // The cubit may have been closed during the fetch; nothing is emitted then.
        if (isClosed()) {
            co_return;
        }
        // No list from any source counts as a successful load of zero schedules, not as a failure.
        Schedules schedules = fetched.value_or(Schedules{});
        VisitPathScheduleState loaded;
        loaded.status = StateStatus::success;
        // Has to come before the move below, which empties `schedules`. Without a date the day is
        // today by Clock.
        loaded.todaySchedules = dayList(schedules, date.value_or(Clock::now().date()));
        loaded.visitSchedules = std::move(schedules);
        loaded.selectedScheduleId = state().selectedScheduleId;
        emit(std::move(loaded));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::error(QStringLiteral("Load visit schedules error"), failure);
        if (isClosed()) {
            co_return;
        }
        // Built from defaults like the loading state, so a failed load leaves both lists empty.
        VisitPathScheduleState failed;
        failed.status = StateStatus::failure;
        emit(failed);
    }
}

// Picks another day out of the schedules already in the state. The selection is not carried over
// and is empty afterwards.
Task<> VisitPathScheduleCubit::updateCurrentList(QDate date) {
    VisitPathScheduleState next;
    next.status = StateStatus::success;
    next.visitSchedules = state().visitSchedules;
    next.todaySchedules = dayList(next.visitSchedules, date);
    emit(std::move(next));
    co_return;
}

// The selection is taken as given, so an absent one clears it. An absent list keeps the one in the
// state, while an empty list that is passed in replaces it.
Task<> VisitPathScheduleCubit::updateState(std::optional<std::int64_t> selectedScheduleId,
                                           std::optional<std::vector<VisitScheduleEntity>> visitSchedules,
                                           std::optional<std::vector<VisitScheduleEntity>> todaySchedules) {
    VisitPathScheduleState next;
    next.status = StateStatus::success;
    next.selectedScheduleId = selectedScheduleId;
    next.visitSchedules = visitSchedules ? std::move(*visitSchedules) : state().visitSchedules;
    next.todaySchedules = todaySchedules ? std::move(*todaySchedules) : state().todaySchedules;
    emit(std::move(next));
    co_return;
}

} // namespace orvo
