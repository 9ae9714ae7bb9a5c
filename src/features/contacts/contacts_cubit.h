#pragma once

#include "database/entities/group_entities.h"
#include "database/entities/individual_entity.h"
#include "features/contacts/contacts_state.h"
#include "features/startup/app_config_cubit_mixin.h"
#include "foundation/async/broadcast.h"
#include "foundation/async/task.h"
#include "foundation/auth/sensitive_cubit.h"
#include "foundation/debounce/debounce_cubit_mixin.h"

#include <cstdint>
#include <memory>
#include <variant>

namespace orvo {

class ChangeNotificationListener;
class CNEventAppUserChanged;
class CNEventAppUserUpdated;
class CNEventContactUpdated;

class AppConfigCubit;

// The application-wide holder of the contacts directory: runs the full sync of the
// signed-in user's contacts and publishes its progress (in its state and on
// `syncProgressStream`), follows the server's contact notifications and the app
// configuration, and offers the lookups and group actions of the rows and details.
// It keeps no list: every list on screen is a live query of the contact tables.
// Interface thread only.
class ContactsCubit : public SensitiveCubit<ContactsState>,
                      public AppConfigCubitMixin,
                      public DebounceCubitMixin {
public:
    explicit ContactsCubit(AppConfigCubit& appConfig);
    ~ContactsCubit() override;

    // Starts the sync (forced on a first run), re-fetches the user's groups (when not
    // forced), follows the configuration and names unnamed messaging groups.
    Task<> load(std::int64_t userOrvoId, bool forceSync = false);
    // A forced full sync for the loaded user; ArgumentError before any load.
    void syncContacts();
    // The user's stop: progress 0, complete.
    void stopSyncContacts();
    void startSyncAllContacts(std::int64_t userOrvoId, bool forceSync);
    void stopSyncAllContacts();
    // Events that late listeners do not receive.
    Broadcast<ContactsSyncProgress>& syncProgressStream() { return m_syncProgress; }

    // The individual with that id, or none when the id names another kind of contact.
    Task<std::optional<IndividualEntity>> findContact(std::int64_t orvoId);
    Task<MessagingGroupEntity> findMessagingGroup(std::int64_t orvoId);
    Task<OnCallGroupEntity> findOnCallGroup(std::int64_t orvoId);
    Task<OrganizationGroupEntity> findOrgGroupOrRole(std::int64_t orvoId);

    using StarrableGroup =
        std::variant<OrganizationGroupEntity, MessagingGroupEntity, OnCallGroupEntity, IndividualEntity>;
    // Stored only; an individual is refused with a warning.
    Task<> updateContactStarred(StarrableGroup group, bool isStarred);
    // Server first; the stored row stays, marked deleted.
    Task<> deleteMessagingGroup(std::int64_t orvoId);
    // True when the server accepted; then the stored group takes the join flag as its
    // membership and the server's answer on group messaging.
    Task<bool> changeGroupMembership(std::int64_t orvoId, bool join);
    Task<> refreshOnCallGroups();

    UnscopedTask<> close() override;

protected:
    void onSignIn(const AuthorizationSignInEvent& event) override;
    void onSignOut() override;
    void onSyncContacts();
    void onAppUserChanged(const CNEventAppUserChanged& event);
    void onContactUpdated(const CNEventContactUpdated& event);
    void onAppUserUpdated(const CNEventAppUserUpdated& event);
    void onAppConfigChanged(const AppConfigEntity& config) override;

private:
    struct SyncRun;
    void handleProgress(const ContactsSyncProgress& progress);
    UnscopedTask<> runSync(std::shared_ptr<SyncRun> run, std::int64_t userOrvoId, bool forceSync);
    Task<> updateAppUser(std::int64_t orvoId);

    AppConfigCubit& m_appConfig;
    Broadcast<ContactsSyncProgress> m_syncProgress;
    // The running sync, at most one; stopping it marks it stopped so its next step ends it.
    std::shared_ptr<SyncRun> m_sync;
    // Follows the change notifications from the construction to the close.
    std::unique_ptr<ChangeNotificationListener> m_changeNotifications;
};

} // namespace orvo
