#pragma once

#include "api/networking/networking.h"
#include "domain/ui/optional_feature_value.h"
#include "features/startup/app_config_state.h"
#include "foundation/async/task.h"
#include "foundation/auth/sensitive_cubit.h"

#include <cstdint>
#include <memory>

namespace orvo {

class ChangeNotificationListener;
class CNEventAppUserChanged;

// The current user's app configuration: loaded network first with the stored
// copy as fallback, kept up to date by the app-user change notification, and the
// answer of every feature check. Sign-out returns it to the initial state.
class AppConfigCubit : public SensitiveCubit<AppConfigState> {
public:
    AppConfigCubit();
    ~AppConfigCubit() override;

    // Emits request, then success with the resolved configuration; on a failure logs
    // it and emits failure, keeping the previous configuration. Without a client the
    // process-wide one asks the server.
    Task<> load(std::int64_t userOrvoId, std::shared_ptr<Networking> networking = nullptr);
    void reset();

    // False for every feature while no configuration is loaded.
    bool isFeatureAvailable(OptionalFeatureValue feature) const;
    bool isEmrIntegrationEnabled() const;
    // Whether the user has at least one active cloud-storage group.
    Task<bool> isPellaryConfigured() const;

    // Fetches the configuration of `userOrvoId`, merges it into the current one and
    // stores it; any failure (also no current configuration) is logged, the state stays.
    Task<> fetchConfigurationUpdate(std::int64_t userOrvoId);

    UnscopedTask<> close() override;

    // The flag that answers `feature` in `config` (false for the features no flag answers).
    static bool isFeatureAvailableIn(const std::optional<AppConfigEntity>& config,
                                     OptionalFeatureValue feature);

protected:
    void onAppUserChanged(const CNEventAppUserChanged& event);

private:
    Task<AppConfigEntity> resolve(std::int64_t userOrvoId, std::shared_ptr<Networking> networking);
    Task<AppConfigEntity> fetchAndStore(std::int64_t userOrvoId, std::shared_ptr<Networking> networking);
    // Follows the change notifications from the construction to the close.
    std::unique_ptr<ChangeNotificationListener> m_changeNotifications;
};

} // namespace orvo
