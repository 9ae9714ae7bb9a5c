#pragma once

#include "features/visit_path/visit_path_clock_in_state.h"
#include "features/visit_path/visit_path_sos_cubit.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"
#include "foundation/time/clock.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace orvo {

// The clock-in and visit timers: while a clock-in runs, a 1 s tick recomputes both
// durations from their start times and a 180 s task reports the position as a
// "periodic" tracker event (whose answer may say the server clocked the user out).
// Marks the running clock-in under visitPathClockIn. Keeps its state across sign-out.
class VisitPathClockInCubit : public Cubit<VisitPathClockInState> {
public:
    using Duration = VisitPathClockInState::Duration;
    // Clocks the user out with the task's position after the server did.
    using RemoteClockOut = std::function<void(double latitude, double longitude)>;

    static constexpr std::chrono::seconds kTickPeriod{1};
    static constexpr std::chrono::seconds kTaskPeriod{180};

    explicit VisitPathClockInCubit(VisitPathSOSCubit& sos);
    ~VisitPathClockInCubit() override = default;

    // Restarts both periods, stores the mark and emits exactly these values.
    Task<> timerUpdate(bool clockedIn, Duration clockInDuration, std::optional<QDateTime> clockInAt,
                       bool visitingActive = false, Duration visitingDuration = Duration{0},
                       std::optional<QDateTime> visitingStartedAt = std::nullopt);
    // Stops both periods, deletes the mark and returns to the initial state.
    Task<> timerStop();
    void setDistressMode();
    // Stops both periods and keeps the state and the mark: a session ended without a
    // clock-out, so nothing may be sent until the next sign-in resumes the timers.
    void suspend();
    bool isTicking() const { return m_tick.isActive(); }
    bool isTaskScheduled() const { return m_task.isActive(); }

    void setRemoteClockOut(RemoteClockOut handler) { m_remoteClockOut = std::move(handler); }

protected:
    void closeHolder() override;

private:
    void cancelStreams();
    void onTick();
    Task<> periodicTask(std::uint64_t generation, std::uint64_t session);

    VisitPathSOSCubit& m_sos;
    Timer m_tick;
    Timer m_task;
    // Which start of the streams a running task belongs to, and which session.
    std::uint64_t m_generation = 0;
    std::uint64_t m_session = 0;
    RemoteClockOut m_remoteClockOut;
};

} // namespace orvo
