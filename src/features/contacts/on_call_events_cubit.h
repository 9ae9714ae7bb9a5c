#pragma once

#include "database/entities/group_entities.h"
#include "domain/values/state_status.h"
#include "foundation/async/subscription.h"
#include "foundation/auth/sensitive_cubit.h"

#include <QDateTime>

#include <vector>

namespace orvo {

// The calendar marks of one on-call group, gathered over the months visited.
struct OnCallEventsState {
    OnCallGroupEntity onCallGroup;
    std::vector<QDateTime> events;
    StateStatus status = StateStatus::initial;
    QDateTime selectedMonth;

    bool operator==(const OnCallEventsState&) const = default;
};

// Feeds the calendar of one open on-call details view: each month asked for adds its
// marks to those held; a change of the stored group recomputes the selected month.
class OnCallEventsCubit : public SensitiveCubit<OnCallEventsState> {
public:
    explicit OnCallEventsCubit(OnCallGroupEntity group);
    ~OnCallEventsCubit() override;

    void getEvents(const QDateTime& date);
    UnscopedTask<> close() override;

protected:
    void onSignOut() override;

private:
    void clearState();

    Subscription m_onCallGroupSubscription;
};

} // namespace orvo
