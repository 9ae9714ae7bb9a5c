/*
 * Passes new interface settings on to a state holder through one subscription that ends when the
 * host closes.
 */
#include "features/startup/user_settings_cubit_mixin.h"

#include "database/service/database_service.h"

namespace orvo {

UserSettingsCubitMixin::UserSettingsCubitMixin(StateHolderBase& host) {
    MixinHost::addCloseStep(host, [this] { cancelUserSettingsSubscription(); });
}

void UserSettingsCubitMixin::subscribeUserSettings(Cubit<UserSettingsBean>& settings) {
    m_subscription.cancel();
    m_subscription = settings.listen([this](const UserSettingsBean& next) {
        // Checked per state, since the database may close while the subscription lives.
        if (DatabaseService::userDbStatus() != DatabaseStatus::closed) {
            onUserSettingsChanged(next);
        }
    });
}

} // namespace orvo
