#pragma once

#include "database/entities/group_entities.h"
#include "domain/oncall/shift_override.h"
#include "domain/values/state_status.h"
#include "foundation/async/subscription.h"
#include "foundation/lifecycle/refresh_timer_mixin.h"
#include "foundation/state/cubit.h"

#include <QDateTime>
#include <QStringList>

#include <vector>

namespace orvo {

// The rows of the selected day of one on-call group, the notes of its dated exceptions,
// and whether anybody is on call at the present time of day.
struct OnCallOverrideState {
    std::vector<ShiftOverride> overrides;
    StateStatus status = StateStatus::initial;
    QStringList notes;
    QDateTime selectedDate;
    OnCallGroupEntity onCallGroup;
    bool isAnybodyOnCall = false;

    bool operator==(const OnCallOverrideState&) const = default;
};

// Feeds one open on-call details view: recomputes the selected day's rows when asked and
// whenever the stored group changes, and checks at every whole minute whether anybody is
// on call now. Not reset by sign-out: it lives with its view.
class OnCallOverrideCubit : public Cubit<OnCallOverrideState>, public RefreshTimerMixin {
public:
    explicit OnCallOverrideCubit(OnCallGroupEntity group);
    ~OnCallOverrideCubit() override;

    void getOverrides(const QDateTime& date);
    UnscopedTask<> close() override;

protected:
    void refreshAction() override { checkAvailability(); }
    QString refreshHostText() const override { return QStringLiteral("Instance of 'OnCallOverrideCubit'"); }

private:
    void checkAvailability();

    Subscription m_onCallGroupSubscription;
};

} // namespace orvo
