/*
 * Keeps a state of on-call groups and turns their shifts into two time-sorted event lists, one for
 * now and one for 24 hours later. A stream of the user's groups drives it: a non-empty delivery
 * first stores the groups in the state, then loadSchedules reads them back from there and emits
 * again with the rebuilt lists. Signing out and closing both go through clearState, which emits an
 * empty state.
 */
#include "features/contacts/my_on_calls_cubit.h"

#include "database/repositories/contacts_repository.h"
#include "features/contacts/on_call_utils.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"

#include <algorithm>

namespace orvo {

MyOnCallsCubit::MyOnCallsCubit(std::int64_t userOrvoId)
    : SensitiveCubit<MyOnCallsState>(MyOnCallsState{}) {
    m_onCallGroupSubscription = ContactsRepository::streamOnCallsByMemberOrvoId(userOrvoId)
                                    .listen([this](const std::vector<OnCallGroupEntity>& groups) {
                                        if (groups.empty()) {
                                            return;
                                        }
                                        MyOnCallsState next = state();
                                        next.onCallGroups = groups;
                                        // The groups must be emitted first, because loadSchedules
                                        // takes them from state() and not from a parameter.
                                        // Listeners therefore briefly get the new groups with the
                                        // previous events.
                                        emit(std::move(next));
                                        loadSchedules();
                                    });
}

MyOnCallsCubit::~MyOnCallsCubit() = default;

// Works only from the groups already in the state, so it can be called again without a new
// delivery. With no groups it emits two empty lists.
void MyOnCallsCubit::loadSchedules() {
    const QDateTime today = Clock::now();
    const QDateTime tomorrow = today.addSecs(24 * 60 * 60);
    std::vector<MyOnCallScheduleEvent> todayEvents;
    std::vector<MyOnCallScheduleEvent> tomorrowEvents;
    for (const OnCallGroupEntity& group : state().onCallGroups) {
        const QList<MemberNote> notes(group.notes.begin(), group.notes.end());
        for (const Shift& shift : group.shifts) {
            // Builds a callback that appends to the given list. It holds the list and the notes by
            // reference, so it must not outlive this pass over the group.
            const auto into = [&notes](std::vector<MyOnCallScheduleEvent>& list) {
                return [&list, &notes](const ShiftScheduleInfo& info) {
                    list.push_back(MyOnCallScheduleEvent{info.startTime, info.endTime, info.primaryMembers,
                                                         info.backupMembers, notes, info.date});
                };
            };
            OnCallUtils::shiftScheduleInfoCombiner(into(todayEvents), today, shift);
            OnCallUtils::shiftScheduleInfoCombiner(into(tomorrowEvents), tomorrow, shift);
        }
    }
    const auto byTime = [](const MyOnCallScheduleEvent& a, const MyOnCallScheduleEvent& b) {
        // The three-way result becomes the strict less-than that sorting needs; events comparing
        // equal keep their group and shift order.
        return MyOnCallScheduleEvent::compareByTime(a, b) < 0;
    };
    std::stable_sort(todayEvents.begin(), todayEvents.end(), byTime);
    std::stable_sort(tomorrowEvents.begin(), tomorrowEvents.end(), byTime);
    MyOnCallsState next = state();
    next.todayEvents = std::move(todayEvents);
    next.tomorrowEvents = std::move(tomorrowEvents);
    emit(std::move(next));
}

void MyOnCallsCubit::clearState() {
    AppLog::info(QStringLiteral("Cleanup the state"));
    emit(MyOnCallsState{});
}

void MyOnCallsCubit::onSignOut() {
    AppLog::info(QStringLiteral("Setting initial state on sign-out."));
    clearState();
    SensitiveCubit<MyOnCallsState>::onSignOut();
}

void MyOnCallsCubit::onError(std::exception_ptr error, const QString& stackTrace) {
    AppLog::error(QStringLiteral("MyOnCallsCubit error."), error, stackTrace);
    SensitiveCubit<MyOnCallsState>::onError(error, stackTrace);
}

UnscopedTask<> MyOnCallsCubit::close() {
    // Clearing emits a state, so it comes before the base class closes the cubit.
    clearState();
    m_onCallGroupSubscription.cancel();
    co_await SensitiveCubit<MyOnCallsState>::close();
}

} // namespace orvo
