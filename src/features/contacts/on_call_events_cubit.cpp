/*
 * Keeps the calendar marks of one on-call group and recalculates them for a requested month or
 * after a change of the stored group. Each calculation is handed the marks already held, so its
 * result can build on earlier months. Sign-out and close() both empty the marks before the base
 * class takes its turn.
 */
#include "features/contacts/on_call_events_cubit.h"

#include "database/repositories/contacts_repository.h"
#include "features/contacts/on_call_utils.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"

namespace orvo {

OnCallEventsCubit::OnCallEventsCubit(OnCallGroupEntity group)
    : SensitiveCubit<OnCallEventsState>(OnCallEventsState{group, {}, StateStatus::initial, Clock::now()}) {
    m_onCallGroupSubscription =
        ContactsRepository::streamContact(group).listen([this](const std::optional<ContactEntity>& row) {
            const auto* stored = row ? std::get_if<OnCallGroupEntity>(&*row) : nullptr;
            if (stored == nullptr || *stored == state().onCallGroup) {
                return;
            }
            OnCallEventsState next = state();
            next.onCallGroup = *stored;
            // Emitted first because getEvents reads the group back from state().
            emit(std::move(next));
            getEvents(state().selectedMonth);
        });
}

OnCallEventsCubit::~OnCallEventsCubit() = default;

void OnCallEventsCubit::getEvents(const QDateTime& date) {
    OnCallEventsState next = state();
    next.events = OnCallUtils::calendarMarks(date.date(), state().onCallGroup, state().events);
    next.status = StateStatus::success;
    // The month is stored as its first day at midnight, so 17 May 14:30 becomes 1 May 00:00.
    next.selectedMonth = QDateTime(QDate(date.date().year(), date.date().month(), 1), QTime(0, 0));
    emit(std::move(next));
}

void OnCallEventsCubit::clearState() {
    AppLog::info(QStringLiteral("Cleanup the state"));
    OnCallEventsState emptied = state();
    emptied.events.clear();
    emit(std::move(emptied));
}

void OnCallEventsCubit::onSignOut() {
    clearState();
    SensitiveCubit<OnCallEventsState>::onSignOut();
}

UnscopedTask<> OnCallEventsCubit::close() {
    clearState();
    m_onCallGroupSubscription.cancel();
    co_await SensitiveCubit<OnCallEventsState>::close();
}

} // namespace orvo
