#pragma once

#include "domain/settings/user_settings_bean.h"
#include "foundation/async/subscription.h"
#include "foundation/state/cubit.h"
#include "foundation/state/state_holder.h"

namespace orvo {

// Lets a state holder react when the user's interface settings change: new states of
// the settings holder (not the current one) reach `onUserSettingsChanged` while the
// user database is open. Closing the host cancels the subscription.
class UserSettingsCubitMixin {
public:
    virtual ~UserSettingsCubitMixin() = default;

    // Cancels the previous subscription, then listens to `settings`.
    void subscribeUserSettings(Cubit<UserSettingsBean>& settings);
    void cancelUserSettingsSubscription() { m_subscription.cancel(); }

protected:
    // Registers the cancellation as the host's close step.
    explicit UserSettingsCubitMixin(StateHolderBase& host);

    virtual void onUserSettingsChanged(const UserSettingsBean& settings) = 0;

private:
    Subscription m_subscription;
};

} // namespace orvo
