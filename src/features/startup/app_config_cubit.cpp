/*
 * Holds one user's app configuration in the cubit's state and answers the feature checks from it.
 * A load goes through resolve, which chooses between the server and the stored copy; a server
 * answer is written to the repository first, and the entity that comes back is what gets emitted.
 * A change notification takes a second path, which merges the server's answer into the held
 * configuration instead of building a new one. That path checks again after its waits whose
 * configuration is held, since the state can change at each co_await.
 */
#include "features/startup/app_config_cubit.h"

#include "api/apis/auth_api.h"
#include "database/repositories/app_configs_repository.h"
#include "engine/change_notifications/change_notification_listener.h"
#include "engine/pellary/pellary_manager.h"
#include "foundation/async/detached.h"
#include "foundation/connectivity/connectivity_service.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

namespace orvo {

AppConfigCubit::AppConfigCubit()
    : SensitiveCubit<AppConfigState>(AppConfigState{}) {
    // The hook captures this, so the listener must not outlive the cubit; owning it through the
    // member ties the two lifetimes.
    m_changeNotifications = std::make_unique<ChangeNotificationListener>(ChangeNotificationHooks{
        .appUserChanged = [this](const CNEventAppUserChanged& event) { onAppUserChanged(event); },
    });
    m_changeNotifications->subscribe();
}

// Defined here because the header only forward-declares ChangeNotificationListener, and unique_ptr
// needs the complete type to delete it.
AppConfigCubit::~AppConfigCubit() = default;

Task<> AppConfigCubit::load(std::int64_t userOrvoId, std::shared_ptr<Networking> networking) {
    // Only the status is passed, so feature checks go on answering from the previous configuration
    // while the request runs.
    emit(state().copyWith(StateStatus::request));
    try {
        AppConfigEntity config = co_await resolve(userOrvoId, std::move(networking));
        emit(state().copyWith(StateStatus::success, std::optional<AppConfigEntity>(std::move(config))));
    } catch (...) {
        AppLog::error(QStringLiteral("load app configuration error."), std::current_exception());
        emit(state().copyWith(StateStatus::failure));
    }
}

Task<AppConfigEntity> AppConfigCubit::fetchAndStore(std::int64_t userOrvoId,
                                                    std::shared_ptr<Networking> networking) {
    const ConfigData data = co_await AuthAPI::getConfigSettings(userOrvoId, std::move(networking));
    // A fresh record: the stored copy plays no part, so a network answer replaces it whole.
    AppConfigEntity fresh;
    fresh.appRole = data.appRole;
    // This id is what fetchConfigurationUpdate later compares to tell whose configuration is held.
    fresh.userOrvoId = userOrvoId;
    co_return co_await AppConfigsRepository::upsertAppConfig(fresh.copyWithConfigData(data));
}

Task<AppConfigEntity> AppConfigCubit::resolve(std::int64_t userOrvoId,
                                              std::shared_ptr<Networking> networking) {
    if (ConnectivityService::isConnected()) {
        // A catch block cannot contain co_await, so the exception is carried out of it before the
        // stored copy is read. The try also covers the repository write: a failed upsert falls
        // back just as a failed request does.
        std::exception_ptr failure;
        try {
            co_return co_await fetchAndStore(userOrvoId, networking);
        } catch (...) {
            failure = std::current_exception();
        }
        std::optional<AppConfigEntity> stored = co_await AppConfigsRepository::getAppConfig(userOrvoId);
        if (!stored) {
            // With nothing to fall back on, the first error reaches load, which logs it and emits
            // failure.
            std::rethrow_exception(failure);
        }
        AppLog::warn(QStringLiteral("Using the stored app configuration: the server could not be asked"),
                     failure);
        co_return *stored;
    }
    // Offline the order is reversed: the stored copy wins, and the server is tried only when there
    // is none.
    std::optional<AppConfigEntity> stored = co_await AppConfigsRepository::getAppConfig(userOrvoId);
    if (stored) {
        co_return *stored;
    }
    co_return co_await fetchAndStore(userOrvoId, std::move(networking));
}

void AppConfigCubit::reset() {
    // Dropping the configuration turns the feature checks false and makes a running update fail
    // its holdsUser check.
    emit(AppConfigState{});
}

bool AppConfigCubit::isFeatureAvailableIn(const std::optional<AppConfigEntity>& config,
                                          OptionalFeatureValue feature) {
    if (!config) {
        return false;
    }
    switch (feature) {
    case OptionalFeatureValue::visitPath:
        return config->visitPath;
    case OptionalFeatureValue::onCallScheduling:
        return config->onCallGroups;
    case OptionalFeatureValue::fillAndSign:
        return config->fillAndSign;
    case OptionalFeatureValue::barcodeScanning:
        return config->barcodeScanning;
    case OptionalFeatureValue::videoCalls:
        return config->videoCalls;
    case OptionalFeatureValue::voiceCalls:
        return false; // not offered, whatever the stored flag says
    case OptionalFeatureValue::ombrixChat:
        return config->ombrixChat;
    case OptionalFeatureValue::emrIntegration:
        return config->emrIntegration;
    case OptionalFeatureValue::pellaryMessagesArchive:
        return config->pellaryMessageArchiving;
    }
    return false;
}

bool AppConfigCubit::isFeatureAvailable(OptionalFeatureValue feature) const {
    return isFeatureAvailableIn(state().appConfig, feature);
}

bool AppConfigCubit::isEmrIntegrationEnabled() const {
    return state().appConfig && state().appConfig->emrIntegration;
}

Task<bool> AppConfigCubit::isPellaryConfigured() const {
    const QList<PellaryDetails> groups = co_await PellaryManager::getActivePellaryList();
    co_return !groups.isEmpty();
}

Task<> AppConfigCubit::fetchConfigurationUpdate(std::int64_t userOrvoId) {
    try {
        const ConfigData data = co_await AuthAPI::getConfigSettings(userOrvoId);
        // A cubit closed during the request ends quietly here, while a missing or different user's
        // configuration is thrown below and logged.
        if (isClosed()) {
            co_return;
        }
        // The held configuration may have changed hands while the request ran (a sign-out, another
        // user's load): an answer for one user is never merged into, or shown as, another's.
        const auto holdsUser = [this, userOrvoId] {
            return !isClosed() && state().appConfig && state().appConfig->userOrvoId == userOrvoId;
        };
        if (!holdsUser()) {
            throw StateError(QStringLiteral("No app configuration loaded for the changed user"));
        }
        const AppConfigEntity merged = state().appConfig->copyWithConfigData(data);
        const AppConfigEntity stored = co_await AppConfigsRepository::upsertAppConfig(merged);
        // Checked again because the upsert suspends too. If user 7's update is being stored while
        // user 9's configuration is loaded, 7's record is written but the state keeps 9's.
        if (holdsUser()) {
            emit(state().copyWith(std::nullopt, std::optional<AppConfigEntity>(stored)));
        }
    } catch (...) {
        AppLog::warn(QStringLiteral("Fetching configuration update error"), std::current_exception());
    }
}

void AppConfigCubit::onAppUserChanged(const CNEventAppUserChanged& event) {
    runDetached(fetchConfigurationUpdate(event.appUser.orvoId),
                QStringLiteral("Fetching configuration update failed"));
}

UnscopedTask<> AppConfigCubit::close() {
    // Unsubscribing comes before the awaited base close, so that no notification starts another
    // fetch while closing is under way.
    m_changeNotifications->unsubscribe();
    co_await SensitiveCubit<AppConfigState>::close();
}

} // namespace orvo
