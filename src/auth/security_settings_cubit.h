#pragma once

#include "api/resolver/data_resolver.h"
#include "database/app/app_user_entity.h"
#include "domain/settings/security_settings_bean.h"
#include "domain/values/state_status.h"
#include "foundation/async/task.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/state/cubit.h"

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class ChangeNotificationListener;
class CNEventAppUserChanged;
class CNEventSecuritySettingsUpdate;

// The policy that applies to the signed-in user; never absent (the built-in
// policy until one is known).
struct SecuritySettingsState {
    StateStatus status = StateStatus::initial;
    SecuritySettingsBean securitySettings;

    bool operator==(const SecuritySettingsState&) const = default;
    // An absent policy keeps the current one.
    SecuritySettingsState copyWith(StateStatus newStatus,
                                   std::optional<SecuritySettingsBean> settings = std::nullopt) const {
        return {newStatus, settings ? *settings : securitySettings};
    }
};

// The process-wide holder of the organisation's security policy: fetched from the
// server, its last good copy kept per user in the secure store so that it is known
// offline. Returns to the built-in policy on sign-out. Interface thread only.
class SecuritySettingsCubit : public Cubit<SecuritySettingsState>, public AuthorizationEventsBlocMixin {
public:
    // Starts a retention pass with the local record's media-retention switch and the
    // new number of days (not awaited). Set by the composition root.
    using RetentionStarter = std::function<void(int days)>;

    explicit SecuritySettingsCubit(RetentionStarter startRetention = {});
    ~SecuritySettingsCubit() override;

    Task<> load(qint64 orvoId, DataResolverPriority dataResolvePriority = DataResolverPriority::network,
                bool enableRequestStatus = true);
    // The policy to apply at sign-in; the built-in one when none can be obtained.
    Task<SecuritySettingsBean> getSecuritySettings(qint64 orvoId);
    // Publishes `settings`, starting a retention pass when the retention period changed.
    void updateSettingsState(const SecuritySettingsBean& settings);
    bool canInviteNewUser(const std::optional<AppUserEntity>& user) const;

    // Ends the change-notification subscription, then the holder.
    UnscopedTask<> close() override;

    // Tests replace the server's policy source; an empty function restores it.
    using NetworkSource = std::function<Task<SecuritySettingsBean>()>;
    static void setNetworkSourceForTesting(NetworkSource source);

protected:
    void onSignOut() override;
    // Change notifications, as they arrive: a pushed policy applies at once (the
    // inactivity lock, lockouts and PIN rules follow the state; a retention change
    // starts its pass); a changed user record loads the policy again.
    void onSecuritySettingsUpdated(const CNEventSecuritySettingsUpdate& event);
    void onAppUserChanged(const CNEventAppUserChanged& event);

private:
    static Task<SecuritySettingsBean> fetchFromServer();
    RetentionStarter m_startRetention;
    // Follows the change notifications from the construction to the close.
    std::unique_ptr<ChangeNotificationListener> m_changeNotifications;
};

} // namespace orvo
