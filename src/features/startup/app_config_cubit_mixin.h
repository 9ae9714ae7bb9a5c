#pragma once

#include "database/app/app_config_entity.h"
#include "foundation/async/subscription.h"
#include "foundation/state/state_holder.h"

namespace orvo {

class AppConfigCubit;
struct AppConfigState;

// Lets a state holder react when the app configuration changes: new states of the
// configuration holder (not the current one) reach `onAppConfigChanged` while the
// user database is open. Closing the host cancels the subscription.
class AppConfigCubitMixin {
public:
    virtual ~AppConfigCubitMixin() = default;

    // Cancels the previous subscription, then listens to `cubit`.
    void subscribeAppConfig(AppConfigCubit& cubit);
    void cancelAppConfigSubscription();
    bool isSubscribedToAppConfig() const { return m_subscription.isActive(); }

protected:
    // Registers the cancellation as the host's close step.
    explicit AppConfigCubitMixin(StateHolderBase& host);

    virtual void onAppConfigChanged(const AppConfigEntity& config) = 0;

private:
    void handleAppConfigStream(const AppConfigState& state);

    Subscription m_subscription;
};

} // namespace orvo
