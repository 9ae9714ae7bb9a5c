/*
 * Passes the configurations an AppConfigCubit emits on to the host's onAppConfigChanged, from
 * subscribeAppConfig until the subscription is cancelled, at the latest by the host's close step.
 */
#include "features/startup/app_config_cubit_mixin.h"

#include "database/service/database_service.h"
#include "features/startup/app_config_cubit.h"
#include "foundation/log/app_log.h"

namespace orvo {

AppConfigCubitMixin::AppConfigCubitMixin(StateHolderBase& host) {
    MixinHost::addCloseStep(host, [this] { cancelAppConfigSubscription(); });
}

void AppConfigCubitMixin::subscribeAppConfig(AppConfigCubit& cubit) {
    m_subscription.cancel();
    // The stream replays nothing: only states emitted from now on arrive.
    m_subscription = cubit.listen([this](const AppConfigState& state) { handleAppConfigStream(state); });
}

void AppConfigCubitMixin::cancelAppConfigSubscription() {
    AppLog::info(QStringLiteral("Cancel app config subscription"));
    m_subscription.cancel();
}

void AppConfigCubitMixin::handleAppConfigStream(const AppConfigState& state) {
    // The status is not looked at: a request or failure state still carrying a configuration is
    // passed on too.
    if (state.appConfig && DatabaseService::userDbStatus() != DatabaseStatus::closed) {
        onAppConfigChanged(*state.appConfig);
    }
}

} // namespace orvo
