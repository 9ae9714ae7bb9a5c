/*
 * Switches the distress flag ahead of the server's answer and undoes the switch on failure.
 * sendSos moves the state to request before its first wait, and a call that finds the state there
 * returns without sending. The other methods only emit a new state.
 */
#include "features/visit_path/visit_path_sos_cubit.h"

#include "database/store/user_store_manager.h"
#include "features/visit_path/visit_path_tracker.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"

#include <exception>

namespace orvo {

VisitPathSOSCubit::VisitPathSOSCubit()
    : Cubit<VisitSOSState>(VisitSOSState{}) {}

Task<> VisitPathSOSCubit::sendSos(bool distress, double latitude, double longitude) {
    if (state().status == StateStatus::request) {
        co_return;
    }
    // Read before the emit below replaces it, as the failure path needs the earlier flag.
    const bool previous = state().distress;
    emit(state().copyWith(StateStatus::request, distress));
    std::exception_ptr failure;
    try {
        TrackerFlags flags;
        flags.distressed = distress;
        flags.gps = false;
        co_await sendTrackerEvent(distress ? TrackStreamEvent::distressOn : TrackStreamEvent::distressOff,
                                  Clock::now(), latitude, longitude, flags);
        emit(state().copyWith(StateStatus::success, distress));
        co_await UserStoreManager::setValue(UserStoreManagerKey::visitPathDistressMode,
                                            distress ? QStringLiteral("true") : QStringLiteral("false"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::error(QStringLiteral("Send sos message error."), failure);
        // The status goes back to success, not failure: when switching from off to on fails, the
        // state ends as success with distress off.
        emit(state().copyWith(StateStatus::success, previous));
    }
}

void VisitPathSOSCubit::updateLocationPosition(double latitude, double longitude) {
    emit(state().copyWith(StateStatus::success, std::nullopt, latitude, longitude));
}

void VisitPathSOSCubit::setDistressMode() {
    emit(state().copyWith(std::nullopt, true));
}

} // namespace orvo
