/*
 * Works out the shift rows and notes of one on-call group for a chosen date, plus a flag telling
 * whether anybody is on call now. A request or a changed stored group rebuilds the rows and notes,
 * and checkAvailability then derives the flag from the rows just emitted. The refresh timer
 * repeats only that last check, so a passing minute costs no new schedule calculation.
 */
#include "features/contacts/on_call_override_cubit.h"

#include "database/repositories/contacts_repository.h"
#include "features/contacts/on_call_utils.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"

#include <algorithm>

namespace orvo {

OnCallOverrideCubit::OnCallOverrideCubit(OnCallGroupEntity group)
    : Cubit<OnCallOverrideState>(
          OnCallOverrideState{{}, StateStatus::initial, {}, Clock::now(), group, false})
    , RefreshTimerMixin(std::chrono::seconds(60), true) {
    m_onCallGroupSubscription =
        ContactsRepository::streamContact(group).listen([this](const std::optional<ContactEntity>& row) {
            const auto* stored = row ? std::get_if<OnCallGroupEntity>(&*row) : nullptr;
            // A missing row, a contact of another kind or an unchanged group ends here, without a
            // rebuild.
            if (stored == nullptr || *stored == state().onCallGroup) {
                return;
            }
            OnCallOverrideState next = state();
            next.onCallGroup = *stored;
            emit(std::move(next));
            getOverrides(state().selectedDate);
        });
    subscribeToLifecycleEvents();
    startRefreshTimer();
}

OnCallOverrideCubit::~OnCallOverrideCubit() = default;

void OnCallOverrideCubit::getOverrides(const QDateTime& date) {
    AppLog::info(QStringLiteral("Loading oncall (") + state().onCallGroup.name +
                 QStringLiteral(") schedule for ") + date.toString(Qt::ISODateWithMs));
    std::vector<ShiftOverride> rows;
    QStringList notes;
    for (const Shift& shift : state().onCallGroup.shifts) {
        OnCallUtils::shiftScheduleInfoCombiner(
            [&](const ShiftScheduleInfo& info) {
                const std::vector<ShiftOverride> more = OnCallUtils::getOverridesFromMembers(
                    info.primaryMembers, info.backupMembers, info.endTime, info.date, shift, info.startTime);
                rows.insert(rows.end(), more.begin(), more.end());
                if (info.notes && !info.notes->isEmpty()) {
                    notes.append(*info.notes);
                }
            },
            date, shift);
    }
    // Stable, so rows that compare as equal in time keep the order in which their shifts were
    // walked.
    std::stable_sort(rows.begin(), rows.end(), [](const ShiftOverride& a, const ShiftOverride& b) {
        return ShiftOverride::compareByTime(a, b) < 0;
    });
    OnCallOverrideState next = state();
    next.status = StateStatus::success;
    next.overrides = std::move(rows);
    next.selectedDate = date;
    next.notes = std::move(notes);
    emit(std::move(next));
    // Must follow the emit, since the check reads the rows from state(); until it emits in turn,
    // listeners see the new rows with the previous flag.
    checkAvailability();
}

void OnCallOverrideCubit::checkAvailability() {
    OnCallOverrideState next = state();
    next.isAnybodyOnCall = OnCallUtils::isAnybodyOnCall(state().overrides, Clock::now());
    emit(std::move(next));
}

UnscopedTask<> OnCallOverrideCubit::close() {
    AppLog::info(QStringLiteral("Cleanup the state"));
    OnCallOverrideState emptied = state();
    emptied.overrides.clear();
    emptied.notes.clear();
    emit(std::move(emptied));
    // The timer's action emits state, so it is stopped before the base class closes.
    cancelRefreshTimer();
    cancelLifecycleEventsSubscription();
    m_onCallGroupSubscription.cancel();
    co_await Cubit<OnCallOverrideState>::close();
}

} // namespace orvo
