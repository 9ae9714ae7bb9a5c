/*
 * Keeps the signed-in user's security policy as observable state and feeds it from three
 * directions. Loads resolve the policy through the repository and the server; a pushed change
 * notification carries a complete policy and is published directly; sign-out puts the default
 * state back. Loading and pushing both pass the sender name order on to the cloud-store mirror,
 * but the comparison that starts a retention pass belongs to the pushed path. A separate query
 * resolves the policy for a caller without touching the state.
 */
#include "auth/security_settings_cubit.h"

#include "api/apis/settings_api.h"
#include "database/repositories/security_repository.h"
#include "engine/change_notifications/change_notification_listener.h"
#include "engine/pellary/pellary_manager.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"

namespace orvo {

namespace {
// A function-local static, built empty on first use. It is returned by reference so that the
// setter and the fetch work on the same object.
SecuritySettingsCubit::NetworkSource& networkSourceOverride() {
    static SecuritySettingsCubit::NetworkSource source;
    return source;
}
// The cloud-store mirror names senders in the policy's order: a policy loaded or
// changed while signed in applies to the next mirrored message.
void followSenderNameOrder(const SecuritySettingsBean& settings) {
    // The manager is reached only once it is initialized. Before that the order is dropped here,
    // not queued, so a later load or push has to bring it again.
    if (PellaryManager::isInitialized()) {
        PellaryManager::instance().setNameOrder(settings.uploadSenderNameOrderLastFirst
                                                    ? ContactsNameOrder::lastNameFirstName
                                                    : ContactsNameOrder::firstNameLastName);
    }
}
} // namespace

SecuritySettingsCubit::SecuritySettingsCubit(RetentionStarter startRetention)
    : Cubit<SecuritySettingsState>(SecuritySettingsState{})
    , AuthorizationEventsBlocMixin(static_cast<StateHolderBase&>(*this))
    , m_startRetention(std::move(startRetention)) {
    subscribeAuthorization();
    // The hooks capture this object by raw pointer, which is why close() has to end the
    // subscription.
    m_changeNotifications = std::make_unique<ChangeNotificationListener>(ChangeNotificationHooks{
        .appUserChanged = [this](const CNEventAppUserChanged& event) { onAppUserChanged(event); },
        .securitySettingsUpdated =
            [this](const CNEventSecuritySettingsUpdate& event) { onSecuritySettingsUpdated(event); },
    });
    m_changeNotifications->subscribe();
}

// Defined here because the header only forward-declares ChangeNotificationListener, and the
// unique_ptr needs the complete type to delete it.
SecuritySettingsCubit::~SecuritySettingsCubit() = default;

UnscopedTask<> SecuritySettingsCubit::close() {
    // Goes first, since a notification arriving later would lead to an emit on a holder that is
    // closing.
    m_changeNotifications->unsubscribe();
    co_await Cubit<SecuritySettingsState>::close();
}

void SecuritySettingsCubit::onSecuritySettingsUpdated(const CNEventSecuritySettingsUpdate& event) {
    AppLog::info(QStringLiteral("SecuritySettings updated by a change notification"));
    updateSettingsState(event.settings);
}

void SecuritySettingsCubit::setNetworkSourceForTesting(NetworkSource source) {
    networkSourceOverride() = std::move(source);
}

Task<SecuritySettingsBean> SecuritySettingsCubit::fetchFromServer() {
    // Looked up on every fetch, so a source set by a test applies from the next call. The first
    // pair of parentheses yields the stored function, the second runs it.
    if (networkSourceOverride()) {
        co_return co_await networkSourceOverride()();
    }
    co_return co_await SettingsAPI::getSecuritySettings();
}

Task<> SecuritySettingsCubit::load(qint64 orvoId, DataResolverPriority dataResolvePriority,
                                   bool enableRequestStatus) {
    AppLog::info(QStringLiteral("SecuritySettings loading"));
    if (enableRequestStatus) {
        emit(state().copyWith(StateStatus::request));
    }
    try {
        const auto resolved = co_await DataResolver::fetch<SecuritySettingsBean>(
            [orvoId]() { return SecurityRepository::getSecuritySettings(orvoId); },
            [orvoId](const SecuritySettingsBean& settings) -> Task<std::optional<SecuritySettingsBean>> {
                co_await SecurityRepository::upsertSecuritySettings(settings, orvoId);
                co_return settings;
            },
            []() -> Task<std::optional<SecuritySettingsBean>> {
                // A failed fetch is logged and handed to the resolver as no value, whereas
                // getSecuritySettings lets the exception out to its own handler.
                try {
                    co_return co_await fetchFromServer();
                } catch (const std::exception& e) {
                    AppLog::error(QStringLiteral("SecuritySettings fetch failure"), e);
                }
                co_return std::nullopt;
            },
            dataResolvePriority, true);
        AppLog::info(QStringLiteral("SecuritySettings loaded"));
        if (resolved) {
            followSenderNameOrder(*resolved);
        }
        // Without a resolved policy the status still becomes success and copyWith keeps the policy
        // already held. Failure is for exceptions that reach the handler below.
        emit(state().copyWith(StateStatus::success, resolved));
    } catch (const std::exception& e) {
        AppLog::error(QStringLiteral("SecuritySettings load failure"), e);
        emit(state().copyWith(StateStatus::failure));
    }
    // Screenshots cannot be blocked by a desktop application.
    AppLog::info(QStringLiteral("Ignore prevent screenshots on desktop"));
}

Task<SecuritySettingsBean> SecuritySettingsCubit::getSecuritySettings(qint64 orvoId) {
    try {
        const auto resolved = co_await DataResolver::fetch<SecuritySettingsBean>(
            [orvoId]() { return SecurityRepository::getSecuritySettings(orvoId); },
            [orvoId](const SecuritySettingsBean& settings) -> Task<std::optional<SecuritySettingsBean>> {
                co_await SecurityRepository::upsertSecuritySettings(settings, orvoId);
                co_return settings;
            },
            []() -> Task<std::optional<SecuritySettingsBean>> { co_return co_await fetchFromServer(); },
            DataResolverPriority::network, true);
        if (resolved) {
            co_return *resolved;
        }
        AppLog::error(QStringLiteral("Error while getting security settings, returning defaults."));
    } catch (const std::exception& e) {
        AppLog::error(QStringLiteral("Error while getting security settings, returning defaults."), e);
    }
    co_return SecuritySettingsBean{};
}

void SecuritySettingsCubit::updateSettingsState(const SecuritySettingsBean& settings) {
    // Must run before the emit, which overwrites the old period. With 30 days held, a push of 90
    // calls the starter with 90; a second push of 90 finds them equal and starts nothing.
    if (settings.messageRetention != state().securitySettings.messageRetention && m_startRetention) {
        m_startRetention(settings.messageRetention);
    }
    followSenderNameOrder(settings);
    emit(state().copyWith(StateStatus::success, settings));
}

bool SecuritySettingsCubit::canInviteNewUser(const std::optional<AppUserEntity>& user) const {
    return user && user->organization && !user->organization->isEmpty() &&
           state().securitySettings.personalContacts;
}

void SecuritySettingsCubit::onAppUserChanged(const CNEventAppUserChanged& event) {
    // The hook is synchronous and cannot await, so the reload runs detached, with the default
    // network priority.
    runDetached(load(event.appUser.orvoId), QStringLiteral("Reloading the security settings failed"));
}

void SecuritySettingsCubit::onSignOut() {
    // A fresh state instead of copyWith, which would carry the former user's policy over.
    emit(SecuritySettingsState{});
}

} // namespace orvo
