/*
 * Drives the timers of a clocked-in session: one recomputes the elapsed durations for display, the
 * other reports the position to the tracker. timerUpdate() starts both, while timerStop(),
 * suspend() and closeHolder() cancel them and end the session. Cancelling a timer can't recall a
 * periodicTask() that is already waiting, so each task carries the generation and session it
 * started under and compares them after its waits. If the tracker answers that the user is clocked
 * out, the task deletes the stored mark, calls the registered handler and shows an alert.
 */
#include "features/visit_path/visit_path_clock_in_cubit.h"

#include "database/store/user_store_manager.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/visit_path/visit_path_tracker.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "platform/geo_location_util.h"
#include "ui/dialogs/device_dialogs.h"
#include "ui/dialogs/dialog_kit.h"

namespace orvo {
namespace {

// A missing start counts as zero; a start at 10:00:00 seen at 10:01:30 gives 90000 ms.
VisitPathClockInState::Duration since(const std::optional<QDateTime>& start, const QDateTime& now) {
    return start ? VisitPathClockInState::Duration(start->msecsTo(now)) : VisitPathClockInState::Duration{0};
}

void showLocationAlwaysRequired() {
    runDetached(InAppModalProvider::show<void>(
                    [](Navigator& navigator) { return showRequiredLocationPermissionsDialog(navigator); }),
                QStringLiteral("The location access dialog could not be shown"));
}

void showRemotelyClockedOut() {
    runDetached(InAppModalProvider::show<void>([](Navigator& navigator) {
                    AlertModal::Options options;
                    options.useTranslate = true;
                    return AlertModal::show(navigator, QStringLiteral("cta.remotely_clocked_out"),
                                            std::move(options));
                }),
                QStringLiteral("The remote clock-out alert could not be shown"));
}

} // namespace

VisitPathClockInCubit::VisitPathClockInCubit(VisitPathSOSCubit& sos)
    : Cubit<VisitPathClockInState>(VisitPathClockInState{})
    , m_sos(sos) {}

void VisitPathClockInCubit::cancelStreams() {
    m_tick.cancel();
    m_task.cancel();
    // Outdates tasks still waiting for a position, which cancelling the timers does not stop.
    ++m_generation;
}

Task<> VisitPathClockInCubit::timerUpdate(bool clockedIn, Duration clockInDuration,
                                          std::optional<QDateTime> clockInAt, bool visitingActive,
                                          Duration visitingDuration,
                                          std::optional<QDateTime> visitingStartedAt) {
    cancelStreams();
    // Read after cancelStreams() has raised it: if it was 4, new tasks carry 5, while older ones
    // still hold 4 and drop out. The session is not raised, because a restart continues the same
    // one.
    const std::uint64_t generation = m_generation;
    const std::uint64_t session = m_session;
    m_tick.startPeriodic(kTickPeriod, [this] { onTick(); });
    m_task.startPeriodic(kTaskPeriod, [this, generation, session] {
        runDetached(periodicTask(generation, session), QStringLiteral("The periodic visit-path task failed"));
    });
    co_await UserStoreManager::setValue(UserStoreManagerKey::visitPathClockIn, QStringLiteral("active"));
    emit(VisitPathClockInState{clockedIn, clockInDuration, std::move(clockInAt), visitingActive,
                               visitingDuration, std::move(visitingStartedAt)});
}

Task<> VisitPathClockInCubit::timerStop() {
    cancelStreams();
    ++m_session;
    co_await UserStoreManager::deleteValue(UserStoreManagerKey::visitPathClockIn);
    emit(VisitPathClockInState{});
}

void VisitPathClockInCubit::suspend() {
    cancelStreams();
    // Makes a task that is still waiting for the tracker ignore a clocked-out answer.
    ++m_session;
}

void VisitPathClockInCubit::setDistressMode() {
    m_sos.setDistressMode();
}

// Computes from the start times instead of adding a second per tick, so late or missed ticks cause
// no drift.
void VisitPathClockInCubit::onTick() {
    const QDateTime now = Clock::now();
    emit(state().copyWith(toOptional(since(state().clockInAt, now))));
    // state() is read again after the first emit, so this copy keeps the new clock-in duration.
    if (state().visitingActive) {
        emit(state().copyWith(std::nullopt, toOptional(since(state().visitingStartedAt, now))));
    } else {
        emit(state().copyWith(std::nullopt, toOptional(Duration{0}), Optional<QDateTime>()));
    }
}

Task<> VisitPathClockInCubit::periodicTask(std::uint64_t generation, std::uint64_t session) {
    const std::optional<GeoPosition> position =
        co_await GeoLocationUtil::getCurrentPosition(true, &showLocationAlwaysRequired);
    if (isClosed()) {
        co_return;
    }
    // The streams were restarted or stopped while the position was asked for: this
    // task belongs to an old start and sends nothing.
    if (!position || generation != m_generation) {
        co_return;
    }
    // Runs before the clocked-in check, so the SOS holder gets the position even when no report
    // follows.
    m_sos.updateLocationPosition(position->latitude, position->longitude);
    if (!state().clockedIn) {
        // Stops only the position reports; the display tick goes on.
        m_task.cancel();
        co_return;
    }
    const QDateTime now = Clock::now();
    // The literal zeros pad milliseconds to six digits: 7 ms is logged as .007000.
    AppLog::info(QStringLiteral("Performing Periodic Task : At - ") +
                 now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz000")));
    const UpdateTrackerResponse answer =
        co_await sendTrackerEvent(TrackStreamEvent::periodic, now, position->latitude, position->longitude);
    // Compares the session, not the generation: a timerUpdate() during the request restarts the
    // timers, yet the server's clock-out still applies to that session.
    if (isClosed() || !answer.isClockedOut() || session != m_session) {
        co_return;
    }
    co_await UserStoreManager::deleteValue(UserStoreManagerKey::visitPathClockIn);
    if (isClosed()) {
        co_return;
    }
    // The handler is optional; without one the mark is still deleted and the alert still appears.
    if (m_remoteClockOut) {
        m_remoteClockOut(position->latitude, position->longitude);
    }
    showRemotelyClockedOut();
}

void VisitPathClockInCubit::closeHolder() {
    // Timers and counters are dealt with before the base class closes the holder, so no further
    // tick reaches a closed one.
    cancelStreams();
    ++m_session;
    Cubit<VisitPathClockInState>::closeHolder();
}

} // namespace orvo
