#pragma once

#include "domain/emr/signatory_relationship.h"
#include "domain/emr/visit_type.h"
#include "features/visit_path/visit_path_clock_in_cubit.h"
#include "features/visit_path/visit_path_reminder_cubit.h"
#include "features/visit_path/visit_path_schedule_cubit.h"
#include "features/visit_path/visit_path_sos_cubit.h"
#include "features/visit_path/visit_path_state.h"
#include "foundation/async/task.h"
#include "foundation/auth/sensitive_cubit.h"
#include "platform/background_location_service.h"

#include <QByteArray>
#include <QDateTime>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace orvo {

// Electronic visit verification: clock-ins and visits in the user database, the open
// clock-in and the running visit in the state, every step reported to the server as a
// tracker event. Drives the timers, distress, the reminder and the schedules. Loads on
// every sign-in; a sign-out returns it to the initial state and, when the user did not
// clock out, stops the timers and the background location service, so nothing is sent
// without a session (the next sign-in resumes from the stored clock-in).
class VisitPathCubit : public SensitiveCubit<VisitPathState> {
public:
    static constexpr double kBackgroundDistanceFilterMeters = 10;
    static constexpr std::chrono::seconds kBackgroundUpdatePeriod{180};

    VisitPathCubit(VisitPathClockInCubit& clockIn, VisitPathReminderCubit& reminder,
                   VisitPathScheduleCubit& schedule, VisitPathSOSCubit& sos,
                   std::shared_ptr<BackgroundLocationService> backgroundLocation);
    ~VisitPathCubit() override = default;

    Task<> load();
    Task<> clockIn(double latitude, double longitude);
    // Ad-hoc visits pass -1 for both ids. Clocks in first when needed.
    Task<> startVisit(double latitude, double longitude, std::int64_t patientId, std::int64_t scheduleId);
    Task<> endVisit(QDateTime time, double latitude, double longitude);
    // Posts the signatures first; when that fails the visit keeps running, nothing is
    // written and the failure reaches the caller. Ad-hoc visits are only ended.
    Task<> completeVisit(QDateTime time, double latitude, double longitude,
                         std::optional<QByteArray> caregiverSignature,
                         std::optional<QByteArray> signatorySignature,
                         SignatoryRelationship relationship = SignatoryRelationship::self);
    // Ends a running visit first, so no visit row stays open after the clock-out.
    Task<> clockOut(double latitude, double longitude);
    Task<> changeVisitType(double latitude, double longitude, VisitType visitType);

    BackgroundLocationService& backgroundLocation() const { return *m_backgroundLocation; }

protected:
    void onSignIn(const AuthorizationSignInEvent& event) override;
    void onSignOut() override;

private:
    Task<> handleListenLocationUpdates(BackgroundLocation location);
    static std::optional<VisitEntity> runningVisitOf(const std::vector<VisitEntity>& visits,
                                                     std::int64_t clockInId);

    VisitPathClockInCubit& m_clockIn;
    VisitPathReminderCubit& m_reminder;
    VisitPathScheduleCubit& m_schedule;
    VisitPathSOSCubit& m_sos;
    std::shared_ptr<BackgroundLocationService> m_backgroundLocation;
};

} // namespace orvo
