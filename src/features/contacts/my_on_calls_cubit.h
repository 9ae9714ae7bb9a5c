#pragma once

#include "database/entities/group_entities.h"
#include "domain/oncall/my_on_call_schedule_event.h"
#include "foundation/async/subscription.h"
#include "foundation/auth/sensitive_cubit.h"

#include <cstdint>
#include <vector>

namespace orvo {

// Today's and tomorrow's schedules of every on-call group the user belongs to.
struct MyOnCallsState {
    std::vector<MyOnCallScheduleEvent> todayEvents;
    std::vector<MyOnCallScheduleEvent> tomorrowEvents;
    std::vector<OnCallGroupEntity> onCallGroups;

    bool operator==(const MyOnCallsState&) const = default;
};

// Follows the user's on-call groups in the local store and recomputes today's and
// tomorrow's schedules whenever they change; an empty delivery keeps what is shown.
class MyOnCallsCubit : public SensitiveCubit<MyOnCallsState> {
public:
    explicit MyOnCallsCubit(std::int64_t userOrvoId);
    ~MyOnCallsCubit() override;

    void loadSchedules();
    UnscopedTask<> close() override;

protected:
    void onSignOut() override;
    void onError(std::exception_ptr error, const QString& stackTrace) override;

private:
    void clearState();

    Subscription m_onCallGroupSubscription;
};

} // namespace orvo
