/*
 * Takes a working session through clock-in, visit start, visit end or completion, and clock-out,
 * and restores it from the repository at sign-in. The steps store their change, bring the clock-in
 * cubit's timers in line, emit the new state and report to the tracker, whose failure is logged
 * without undoing the step. Completion is stricter: the server must accept it before anything is
 * stored, and its error goes on to the caller. Background locations become periodic tracker
 * events, spaced by the time since the last one that succeeded.
 */
#include "features/visit_path/visit_path_cubit.h"

#include "api/apis/visit_path_api.h"
#include "database/repositories/visit_path_repository.h"
#include "database/store/user_store_manager.h"
#include "features/visit_path/visit_path_tracker.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"

#include <exception>

namespace orvo {
namespace {

using Duration = VisitPathClockInCubit::Duration;

// Negative when `to` lies before `from`; nothing here clamps it.
Duration between(const QDateTime& from, const QDateTime& to) {
    return Duration(from.msecsTo(to));
}

// "0:01:59.000000": hours, minutes, seconds and microseconds.
QString elapsedText(Duration elapsed) {
    // 3,723,045 ms gives "1:02:03.045000". The hours are not padded, and the last three digits are
    // zero because the input has only milliseconds.
    const qint64 ms = elapsed.count();
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3'600'000)
        .arg((ms / 60'000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms % 1000) * 1000, 6, 10, QLatin1Char('0'));
}

} // namespace

VisitPathCubit::VisitPathCubit(VisitPathClockInCubit& clockIn, VisitPathReminderCubit& reminder,
                               VisitPathScheduleCubit& schedule, VisitPathSOSCubit& sos,
                               std::shared_ptr<BackgroundLocationService> backgroundLocation)
    : SensitiveCubit<VisitPathState>(VisitPathState{})
    , m_clockIn(clockIn)
    , m_reminder(reminder)
    , m_schedule(schedule)
    , m_sos(sos)
    , m_backgroundLocation(std::move(backgroundLocation)) {
    // Checked before the callback below is registered, so a failed construction leaves no callback
    // that points to this object.
    if (!m_backgroundLocation) {
        throw ArgumentError(QStringLiteral("The visit path needs a background location service"));
    }
    // The callback is a plain function and cannot wait for the clock-out, so the coroutine runs
    // detached and its failure is logged.
    m_clockIn.setRemoteClockOut([this](double latitude, double longitude) {
        runDetached(clockOut(latitude, longitude), QStringLiteral("The remote clock-out failed"));
    });
    // Both handlers capture this, so they are cleared on closing; a late remote clock-out or
    // location would otherwise call into a dead object.
    addCloseStep([this] {
        m_clockIn.setRemoteClockOut({});
        m_backgroundLocation->setUpdateHandler({});
    });
}

void VisitPathCubit::onSignIn(const AuthorizationSignInEvent&) {
    runDetached(load(), QStringLiteral("Visit path load error."));
}

void VisitPathCubit::onSignOut() {
    SensitiveCubit<VisitPathState>::onSignOut();
    // A clock-out stopped both already; a session that ended without one must not
    // report anything until the next sign-in resumes from the stored clock-in.
    m_clockIn.suspend();
    if (m_backgroundLocation->isRunning()) {
        runDetached(m_backgroundLocation->stop(), QStringLiteral("Stopping the location service failed"));
    }
}

// Returns the first match in list order, so the order of the list decides if several visits of the
// clock-in have no end.
std::optional<VisitEntity> VisitPathCubit::runningVisitOf(const std::vector<VisitEntity>& visits,
                                                          std::int64_t clockInId) {
    for (const VisitEntity& visit : visits) {
        if (visit.clockInId == clockInId && !visit.visitEnd) {
            return visit;
        }
    }
    return std::nullopt;
}

// Rebuilds the state after sign-in: the open clock-in and its open visit are read from the
// repository, and the timers go on from the stored times, not from zero.
Task<> VisitPathCubit::load() {
    m_backgroundLocation->setUpdateHandler([this](const BackgroundLocation& location) {
        runDetached(handleListenLocationUpdates(location),
                    QStringLiteral("Error while handle location updates"));
    });
    emit(state().copyWith(StateStatus::request));
    std::exception_ptr failure;
    try {
        std::vector<ClockInEntity> history = co_await VisitPathRepository::getAllClockIn();
        const std::optional<ClockInEntity> open = co_await VisitPathRepository::findOpenClockIn();
        std::vector<VisitEntity> visits = co_await VisitPathRepository::getListOfVisit();
        std::optional<VisitEntity> running;
        // A visit belongs to a clock-in through its id, so without a stored id there is no running
        // visit to look for.
        if (open && open->id) {
            running = co_await VisitPathRepository::getOpenVisit(*open->id);
        }
        // Runs detached, so slow or failing schedules do not hold up the restored clock-in.
        runDetached(m_schedule.loadVisitSchedules(), QStringLiteral("Load visit schedules error"));
        if (!open) {
            // The stored distress flag belongs to a clock-in. With none open it is removed, so it
            // cannot switch on distress mode in a later one.
            co_await UserStoreManager::deleteValue(UserStoreManagerKey::visitPathDistressMode);
        } else {
            const QDateTime now = Clock::now();
            const bool active = running.has_value();
            // With a clock-in at 08:00, a visit started at 09:30 and the time now 10:00, the
            // timers resume at two hours for the clock-in and thirty minutes for the visit.
            const QDateTime start = active ? running->visitStartLocal() : now;
            co_await m_clockIn.timerUpdate(true, between(open->clockIn, now), open->clockInLocal(), active,
                                           active ? between(start, now) : Duration{0},
                                           active ? std::optional<QDateTime>(start) : std::nullopt);
            const std::optional<QString> distress =
                co_await UserStoreManager::getValue(UserStoreManagerKey::visitPathDistressMode);
            if (distress && distress->toLower() == QLatin1String("true")) {
                m_clockIn.setDistressMode();
            }
        }
        emit(state().copyWith(StateStatus::success, std::move(history), toOptionalNull(open),
                              toOptionalNull(running), std::move(visits)));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::error(QStringLiteral("Visit path load error."), failure);
        emit(state().copyWith(StateStatus::failure));
    }
}

// Reuses an open clock-in if the repository has one and otherwise creates it. The location service
// is started first because both paths need it.
Task<> VisitPathCubit::clockIn(double latitude, double longitude) {
    AppLog::info(QStringLiteral("Clock-in geo: ") + loggedPosition(latitude, longitude));
    emit(state().copyWith(StateStatus::request));
    AppLog::info(QStringLiteral("Start location service"));
    co_await m_backgroundLocation->start(kBackgroundDistanceFilterMeters, false);
    const QDateTime now = Clock::now();
    const std::optional<ClockInEntity> open = co_await VisitPathRepository::findOpenClockIn();
    // Counting goes on from the stored start, so no second row is created. This path returns
    // before the tracker event, as no new clock-in took place.
    if (open) {
        AppLog::info(QStringLiteral("Clock-in already started, update existing ") + open->toString());
        co_await m_clockIn.timerUpdate(true, between(open->clockIn, now), open->clockInLocal());
        std::optional<VisitEntity> running;
        if (open->id) {
            running = co_await VisitPathRepository::getOpenVisit(*open->id);
        }
        emit(
            state().copyWith(StateStatus::success, std::nullopt, toOptional(*open), toOptionalNull(running)));
        co_return;
    }
    AppLog::info(QStringLiteral("No open clock-in is found, creating new..."));
    ClockInEntity fresh;
    fresh.clockIn = now;
    // The stored row goes into the state, not the fresh one, because startVisit needs the id of
    // the clock-in.
    const ClockInEntity stored = co_await VisitPathRepository::upsertClockIn(fresh);
    co_await m_clockIn.timerUpdate(true, Duration{0}, stored.clockInLocal());
    emit(state().copyWith(StateStatus::success, std::nullopt, toOptional(stored)));
    AppLog::info(QStringLiteral("Clock-in send tracker update..."));
    std::exception_ptr failure;
    try {
        co_await sendTrackerEvent(TrackStreamEvent::clockIn, now, latitude, longitude);
    } catch (...) {
        failure = std::current_exception();
    }
    // The clock-in stays stored and the state stays at success; only the tracker has missed the
    // event.
    if (failure) {
        AppLog::error(QStringLiteral("Error while clocking in, rolling back."), failure);
    }
}

// Clocks in first if necessary, ends visits left open, stores the new one and starts its timer.
// One reading of the clock serves for the old visits' end, the new visit's start and the tracker
// event, so no gap arises between them.
Task<> VisitPathCubit::startVisit(double latitude, double longitude, std::int64_t patientId,
                                  std::int64_t scheduleId) {
    emit(state().copyWith(StateStatus::request));
    if (!m_clockIn.state().clockedIn) {
        AppLog::info(QStringLiteral("Start clock-in while starting visit."));
        co_await clockIn(latitude, longitude);
    }
    const QDateTime now = Clock::now();
    // A visit left without an end ends where the new one starts.
    const std::vector<VisitEntity> opened = co_await VisitPathRepository::getAllOpened();
    for (const VisitEntity& visit : opened) {
        co_await VisitPathRepository::updateVisit(visit.copyWith(std::nullopt, now, std::nullopt));
    }
    const std::optional<ClockInEntity> open = co_await VisitPathRepository::findOpenClockIn();
    // The clock-in in the state comes first and the stored one is the fallback. Without an id
    // there is nothing to tie the visit to, and the caller gets an exception.
    const std::optional<ClockInEntity> owner = state().clockIn ? state().clockIn : open;
    if (!owner || !owner->id) {
        throw StateError(QStringLiteral("A visit needs an open clock-in"));
    }
    const VisitEntity visit =
        co_await VisitPathRepository::startVisit(*owner->id, scheduleId, now, patientId);
    // The clock-in timer goes on while the visit timer starts at zero: clocked in at 08:00 with a
    // visit from 08:45 gives 45 minutes and 0.
    co_await m_clockIn.timerUpdate(m_clockIn.state().clockedIn,
                                   open ? between(open->clockIn, now) : Duration{0},
                                   open ? std::optional<QDateTime>(open->clockInLocal()) : std::nullopt, true,
                                   Duration{0}, visit.visitStartLocal());
    emit(state().copyWith(StateStatus::success, std::nullopt, std::nullopt, toOptional(visit)));
    AppLog::info(QStringLiteral("Start-visit send tracker update..."));
    std::exception_ptr failure;
    try {
        TrackerFlags flags;
        flags.userState = UserState::startedVisit;
        flags.visitType = VisitType::scheduled;
        co_await sendTrackerEvent(TrackStreamEvent::startVisit, now, latitude, longitude, flags);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::error(QStringLiteral("Error while stating visit"), failure);
    }
}

// Ends the running visit at the given time, which is used alike for the timers, the stored row and
// the tracker, so they agree even if the awaits take long.
Task<> VisitPathCubit::endVisit(QDateTime time, double latitude, double longitude) {
    // A copy, because the state can change during the awaits below.
    const std::optional<VisitEntity> visit = state().visiting;
    if (!visit) {
        AppLog::warn(QStringLiteral("Ignore end-visit since no visit is running."));
        co_return;
    }
    emit(state().copyWith(StateStatus::request));
    const std::optional<ClockInEntity> open = co_await VisitPathRepository::findOpenClockIn();
    co_await m_clockIn.timerUpdate(m_clockIn.state().clockedIn,
                                   open ? between(open->clockIn, time) : Duration{0},
                                   open ? std::optional<QDateTime>(open->clockInLocal()) : std::nullopt);
    // The stored row decides the complete flag: a completed visit keeps it.
    co_await VisitPathRepository::updateVisit(visit->copyWith(std::nullopt, time, std::nullopt));
    std::exception_ptr failure;
    try {
        co_await sendTrackerEvent(TrackStreamEvent::endVisit, time, latitude, longitude);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::error(QStringLiteral("Error while ending visit"), failure);
    }
    // Read after the update, so the list already contains the visit with its end.
    std::vector<VisitEntity> visits = co_await VisitPathRepository::getListOfVisit();
    // The empty Optional clears the running visit, whereas std::nullopt leaves history and
    // clock-in as they are.
    emit(state().copyWith(StateStatus::success, std::nullopt, std::nullopt, Optional<VisitEntity>(),
                          std::move(visits)));
    AppLog::info(QStringLiteral("End-visit send tracker update..."));
}

// Sends the signatures to the server first and only then marks the visit complete, ends it through
// endVisit() and empties the schedule list. The caller must handle an exception, which means that
// the visit is still running.
Task<> VisitPathCubit::completeVisit(QDateTime time, double latitude, double longitude,
                                     std::optional<QByteArray> caregiverSignature,
                                     std::optional<QByteArray> signatorySignature,
                                     SignatoryRelationship relationship) {
    const std::optional<VisitEntity> visit = state().visiting;
    if (!visit) {
        AppLog::warn(QStringLiteral("Ignore complete-visit since no visit is running."));
        co_return;
    }
    // A visitId of -1 takes the short way: the visit is ended without a server request and without
    // the complete flag.
    if (visit->visitId == -1) {
        co_await endVisit(time, latitude, longitude);
        co_return;
    }
    emit(state().copyWith(StateStatus::request));
    CompleteVisitRequest request;
    request.id = visit->visitId;
    request.signedAt = time;
    request.signedLocation = GeoLocation{latitude, longitude};
    request.signatoryRelationship = relationship;
    // The image bytes travel as Base64 text. A missing signature leaves its field unset, as for a
    // receiver who is unable to sign.
    if (signatorySignature) {
        request.signatorySignature = QString::fromLatin1(signatorySignature->toBase64());
    }
    if (caregiverSignature) {
        request.careGiverSignature = QString::fromLatin1(caregiverSignature->toBase64());
    }
    std::exception_ptr failure;
    try {
        co_await VisitPathAPI::completeVisit(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The visit is not complete until the server has the signatures.
        AppLog::error(QStringLiteral("Error while completing visit"), failure);
        // Leaves the request status, so the screen shows its cards again. The running visit is
        // untouched and can be completed in another attempt.
        emit(state().copyWith(StateStatus::failure));
        // Passed on so that the caller can tell a refusal from success; the screen shows its error
        // toast on this exception.
        std::rethrow_exception(failure);
    }
    const std::optional<ClockInEntity> open = co_await VisitPathRepository::findOpenClockIn();
    co_await m_clockIn.timerUpdate(m_clockIn.state().clockedIn,
                                   open ? between(open->clockIn, time) : Duration{0},
                                   open ? std::optional<QDateTime>(open->clockInLocal()) : std::nullopt);
    const VisitEntity completed = visit->copyWith(std::nullopt, time, true);
    co_await VisitPathRepository::updateVisit(completed);
    // endVisit() takes its visit from the state, so the completed copy has to be there before the
    // call.
    emit(state().copyWith(StateStatus::request, std::nullopt, std::nullopt, toOptional(completed)));
    co_await endVisit(time, latitude, longitude);
    co_await m_schedule.updateState(VisitPathScheduleState::kCompletedSelection, std::nullopt,
                                    std::vector<VisitScheduleEntity>{});
    AppLog::info(QStringLiteral("Complete-visit send tracker update..."));
}

// Ends a running visit, then stops timers, distress and location service before the clock-in row
// is closed. It is also the handler for a remote clock-out, so it may arrive when nothing is open.
Task<> VisitPathCubit::clockOut(double latitude, double longitude) {
    if (state().visiting) {
        co_await endVisit(Clock::now(), latitude, longitude);
    }
    emit(state().copyWith(StateStatus::request));
    runDetached(m_clockIn.timerStop(), QStringLiteral("Stopping the visit timers failed"));
    if (m_sos.state().distress) {
        // Awaited, so the server has the distress-off before the clock-out.
        co_await m_sos.sendSos(false, latitude, longitude);
    }
    co_await m_backgroundLocation->stop();
    // The stops above have run by now, so timers and location service end even if the state holds
    // no clock-in.
    if (!state().clockIn) {
        AppLog::info(QStringLiteral("Ignore Clock-out since Clock-in is not in the state."));
        emit(state().copyWith(StateStatus::success));
        co_return;
    }
    AppLog::info(QStringLiteral("Clock-out geo: ") + loggedPosition(latitude, longitude));
    const QDateTime now = Clock::now();
    co_await VisitPathRepository::updateClockIn(state().clockIn->copyWith(std::nullopt, now));
    // Both lists are read after the update, so they include the end just stored.
    std::vector<ClockInEntity> history = co_await VisitPathRepository::getAllClockIn();
    std::vector<VisitEntity> visits = co_await VisitPathRepository::getListOfVisit();
    // The two empty Optionals clear clock-in and visit; a later clockOut() then takes the early
    // return above.
    emit(state().copyWith(StateStatus::success, std::move(history), Optional<ClockInEntity>(),
                          Optional<VisitEntity>(), std::move(visits)));
    m_reminder.dismissReminder();
    AppLog::info(QStringLiteral("Clock-out send tracker update..."));
    std::exception_ptr failure;
    try {
        co_await sendTrackerEvent(TrackStreamEvent::clockOut, now, latitude, longitude);
    } catch (...) {
        failure = std::current_exception();
    }
    // The clock-out is already stored and emitted, so a tracker failure does not bring the session
    // back.
    if (failure) {
        AppLog::error(QStringLiteral("Error while clocking out"), failure);
    }
}

// Stores nothing: the new type goes out only as a flag on a periodic tracker event.
Task<> VisitPathCubit::changeVisitType(double latitude, double longitude, VisitType visitType) {
    if (!m_clockIn.state().visitingActive) {
        AppLog::info(QStringLiteral("Changing visit type is not allowed when not visiting"));
        co_return;
    }
    emit(state().copyWith(StateStatus::request));
    std::exception_ptr failure;
    try {
        TrackerFlags flags;
        flags.visitType = visitType;
        flags.gps = false;
        co_await sendTrackerEvent(TrackStreamEvent::periodic, Clock::now(), latitude, longitude, flags);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::error(QStringLiteral("Error while changing visit type"), failure);
    }
    // Emitted after a failure as well, so the status does not stay at request.
    emit(state().copyWith(StateStatus::success));
}

// Turns a background location into a tracker event unless the last successful one is too recent.
// The time is read on arrival, so the spacing does not depend on how long sending takes.
Task<> VisitPathCubit::handleListenLocationUpdates(BackgroundLocation location) {
    const QDateTime now = Clock::now();
    const std::optional<QDateTime> last = state().lastGeoUpdateTime;
    const Duration elapsed = last ? between(*last, now) : Duration{0};
    // The first update has no predecessor and passes, although its elapsed time is zero; that is
    // why `last` is tested as well.
    if (last && elapsed < kBackgroundUpdatePeriod) {
        AppLog::info(QStringLiteral("Ignore location update since last update: ") + elapsedText(elapsed));
        co_return;
    }
    emit(state().copyWith(StateStatus::request));
    std::exception_ptr failure;
    try {
        // Thrown inside the try block, so missing coordinates are logged and handled like a failed
        // send.
        if (!location.latitude || !location.longitude) {
            throw StateError(QStringLiteral("The location update has no coordinates"));
        }
        co_await sendTrackerEvent(TrackStreamEvent::periodic, now, *location.latitude, *location.longitude);
        // The cubit may have been closed while the event was being sent, and a closed one must not
        // emit.
        if (isClosed()) {
            co_return;
        }
        // Only a successful send moves the last update time. After a failure the old time stays,
        // so the next location is tried without a new waiting period.
        emit(state().copyWith(StateStatus::success, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              toOptional(now)));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::error(QStringLiteral("Error while handle location updates"), failure);
        if (isClosed()) {
            co_return;
        }
        // A lost location update does not put the whole visit path into failure; only the log
        // tells of it.
        emit(state().copyWith(StateStatus::success));
    }
}

} // namespace orvo
