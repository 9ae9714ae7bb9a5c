/*
 * Keeps the signed-in user's contacts in step with the server and carries out the group actions
 * that screens ask for. Sign-in, a manual request, two of the change notifications and a new app
 * configuration all lead to `startSyncAllContacts`, which stops the run in progress before it
 * starts its own. The run and the cubit share one stop mark, and the run tests it before it
 * touches the cubit, so a run that outlasts a stop or a close has no effect on the state. Lookups
 * go through `ContactResolver`, while edits are written to the tables through
 * `ContactsRepository`.
 */
#include "features/contacts/contacts_cubit.h"

#include "api/apis/contacts_api.h"
#include "api/apis/oncall_api.h"
#include "database/repositories/contacts_repository.h"
#include "domain/contacts/contact_activity_status.h"
#include "engine/change_notifications/change_notification_listener.h"
#include "engine/contacts/contact_resolver.h"
#include "engine/contacts/contacts_manager.h"
#include "features/startup/app_config_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "foundation/stack_trace.h"

#include <typeinfo>

namespace orvo {

namespace {

QString flagText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

ContactsSyncProgress finishedSync() {
    return ContactsSyncProgress{100, true, ContactsSyncProgressContactsType::contacts};
}

} // namespace

// One full sync. The manager reports each step through the sink; once the run is
// stopped the sink throws, so the manager ends the run at its next step instead of
// fetching the rest of the directory for nobody.
struct ContactsCubit::SyncRun {
    // Goes from false to true once and never back: a new sync gets a new `SyncRun`, so a late step
    // of an old run still finds its own mark set.
    bool stopped = false;
};

ContactsCubit::ContactsCubit(AppConfigCubit& appConfig)
    : SensitiveCubit<ContactsState>(ContactsState{})
    , AppConfigCubitMixin(static_cast<StateHolderBase&>(*this))
    , m_appConfig(appConfig) {
    // The broadcast outlives every engine: one subscription serves every sign-in.
    m_changeNotifications = std::make_unique<ChangeNotificationListener>(ChangeNotificationHooks{
        .appUserUpdated = [this](const CNEventAppUserUpdated& event) { onAppUserUpdated(event); },
        .appUserChanged = [this](const CNEventAppUserChanged& event) { onAppUserChanged(event); },
        .contactUpdated = [this](const CNEventContactUpdated& event) { onContactUpdated(event); },
        .syncContacts = [this]() { onSyncContacts(); },
    });
    // The hooks capture `this`, so `close` has to unsubscribe before the cubit goes away.
    m_changeNotifications->subscribe();
}

// A run can outlast the cubit, and its sink holds `this`. The mark lives in the shared `SyncRun`,
// so the run can still read it after the cubit is destroyed and then leaves `this` alone.
ContactsCubit::~ContactsCubit() {
    if (m_sync) {
        m_sync->stopped = true;
    }
}

void ContactsCubit::onSignIn(const AuthorizationSignInEvent& event) {
    AppLog::info(QStringLiteral("Handle sign-in"));
    runDetached(load(event.orvoId, event.isFirstRun), QStringLiteral("Loading contacts failed"));
}

void ContactsCubit::onSignOut() {
    // The run is stopped and the configuration subscription cancelled before the base class
    // handles the sign-out, so no progress step can write to the state afterwards.
    stopSyncAllContacts();
    cancelAppConfigSubscription();
    SensitiveCubit<ContactsState>::onSignOut();
}

Task<> ContactsCubit::load(std::int64_t userOrvoId, bool forceSync) {
    // The user id has to be in the state before anything else starts: `syncContacts` and
    // `onAppConfigChanged` read it from there.
    emit(state().copyWith(StateStatus::request, std::nullopt, std::optional<std::int64_t>(userOrvoId)));
    AppLog::info(QStringLiteral("Start syncing all contacts for ") + QString::number(userOrvoId) +
                 QStringLiteral(" with force sync: ") + flagText(forceSync));
    // Started but not awaited: the full sync goes on in the background while the group steps below
    // run.
    startSyncAllContacts(userOrvoId, forceSync);
    if (!forceSync) {
        co_await unlessClosing(ContactsManager::syncUserGroups(),
                               QStringLiteral("Syncing the user's groups failed"));
        // The cubit may have closed during the wait. Subscribing now would undo the cancellation
        // that `close` has already made.
        if (isClosed()) {
            co_return;
        }
    }
    subscribeAppConfig(m_appConfig);
    AppLog::info(QStringLiteral("Run update messaging groups without names if there any"));
    co_await ContactResolver::updateMsgGroupsWithEmptyName();
}

// Stopping first keeps at most one run current. The old run may still be waiting on the network,
// but it can no longer report.
void ContactsCubit::startSyncAllContacts(std::int64_t userOrvoId, bool forceSync) {
    stopSyncAllContacts();
    AppLog::info(QStringLiteral("Start syncing all contacts."));
    m_sync = std::make_shared<SyncRun>();
    // The run receives its own copy of the shared pointer, so its mark stays readable after
    // `m_sync` is reset or points to a newer run.
    runDetached(runSync(m_sync, userOrvoId, forceSync), QStringLiteral("Contacts sync failed"));
}

// Not in the holder's scope: a sync can wait on the network for long, and the close must
// not wait for it. The run's stop mark, set by the close, keeps it off the holder from then on.
UnscopedTask<> ContactsCubit::runSync(std::shared_ptr<SyncRun> run, std::int64_t userOrvoId, bool forceSync) {
    std::exception_ptr failure;
    try {
        co_await ContactsManager::syncAllContacts(
            userOrvoId, forceSync, [this, run](const ContactsSyncProgress& progress) {
                // Tested before `this` is used, because the cubit may be gone by now. If a stop
                // comes after the step at 40, the next step throws here and the state keeps what
                // the stopper left in it.
                if (run->stopped) {
                    throw CancelledError(QStringLiteral("The contacts sync was stopped"));
                }
                handleProgress(progress);
            });
    } catch (...) {
        // The exception is only kept here, because the sink's own `CancelledError` arrives this
        // way too. The stop check below must come first, or each requested stop would be logged as
        // an error.
        failure = std::current_exception();
    }
    // A stopped run ends silently: whoever stopped it (the close among them) has set the state.
    if (run->stopped) {
        // Leaving before the reset below matters: `m_sync` may already hold the run that replaced
        // this one, and clearing it would leave that run with nobody able to stop it.
        co_return;
    }
    if (failure) {
        AppLog::error(QStringLiteral("Error in sync contacts stream."), failure, currentStack());
    } else {
        AppLog::info(QStringLiteral("Contacts sync done."));
    }
    // This run was not stopped, so `m_sync` still points to it. It is cleared before the last
    // progress goes out, so that a sync started in response to that progress is not cleared by
    // mistake.
    m_sync.reset();
    // Sent after a failure as well as after a success, so the progress does not stay at a partial
    // step; the failure itself goes to the log.
    handleProgress(finishedSync());
}

// The status becomes success with the first step, not the last, so whether the sync has finished
// must be read from the progress and not from the status.
void ContactsCubit::handleProgress(const ContactsSyncProgress& progress) {
    m_syncProgress.add(progress);
    emit(state().copyWith(StateStatus::success, progress));
}

// Returns at once without waiting for the run and emits nothing; a caller that wants the stop
// visible sets the state itself, as `stopSyncContacts` does.
void ContactsCubit::stopSyncAllContacts() {
    if (!m_sync) {
        return;
    }
    AppLog::info(QStringLiteral("Stop sync all contacts requested"));
    m_sync->stopped = true;
    m_sync.reset();
}

void ContactsCubit::stopSyncContacts() {
    stopSyncAllContacts();
    // Emitted even when no sync was running. It bypasses `handleProgress`, so listeners of
    // `syncProgressStream` do not get this entry.
    emit(state().copyWith(StateStatus::success,
                          ContactsSyncProgress{0, true, ContactsSyncProgressContactsType::contacts}));
}

void ContactsCubit::syncContacts() {
    if (!state().userOrvoId) {
        throw ArgumentError(QStringLiteral("Contacts cannot be synced before they are loaded"));
    }
    startSyncAllContacts(*state().userOrvoId, true);
}

Task<std::optional<IndividualEntity>> ContactsCubit::findContact(std::int64_t orvoId) {
    ContactLoadOptions options;
    const ContactRow row = co_await ContactResolver::loadContact(orvoId, OrvoContactType::user, options);
    // The resolver returns a variant, so a contact of another kind becomes an empty result here
    // instead of an error.
    if (const auto* individual = std::get_if<IndividualEntity>(&row)) {
        co_return *individual;
    }
    co_return std::nullopt;
}

Task<MessagingGroupEntity> ContactsCubit::findMessagingGroup(std::int64_t orvoId) {
    co_return co_await ContactResolver::getContact<MessagingGroupEntity>(orvoId,
                                                                         OrvoContactType::messagingGroup);
}

Task<OnCallGroupEntity> ContactsCubit::findOnCallGroup(std::int64_t orvoId) {
    co_return co_await ContactResolver::getContact<OnCallGroupEntity>(orvoId, OrvoContactType::onCallGroup);
}

// Roles and organization groups share one entity type, so both are requested as
// `organizationGroup`.
Task<OrganizationGroupEntity> ContactsCubit::findOrgGroupOrRole(std::int64_t orvoId) {
    co_return co_await ContactResolver::getContact<OrganizationGroupEntity>(
        orvoId, OrvoContactType::organizationGroup);
}

// Writes the whole row back with only the star changed, so the other fields are stored as the
// caller passed them. The variant has four alternatives and three are tested, which is why the
// plain `std::get` in the last branch finds the individual.
Task<> ContactsCubit::updateContactStarred(StarrableGroup group, bool isStarred) {
    if (auto* organization = std::get_if<OrganizationGroupEntity>(&group)) {
        OrganizationGroupEntity copy = *organization;
        copy.isStarred = isStarred;
        co_await ContactsRepository::upsertOrganizationGroup(std::move(copy));
    } else if (auto* messaging = std::get_if<MessagingGroupEntity>(&group)) {
        MessagingGroupEntity copy = *messaging;
        copy.isStarred = isStarred;
        co_await ContactsRepository::upsertMessagingGroup(std::move(copy));
    } else if (auto* onCall = std::get_if<OnCallGroupEntity>(&group)) {
        OnCallGroupEntity copy = *onCall;
        copy.isStarred = isStarred;
        co_await ContactsRepository::upsertOnCallGroup(std::move(copy));
    } else {
        const auto& individual = std::get<IndividualEntity>(group);
        AppLog::warn(QStringLiteral("Unknown type of contact unable to toggle isStarred OrvoID: ") +
                         QString::number(individual.orvoId) + QStringLiteral(" \"IndividualEntity\""),
                     {}, currentStack());
    }
}

Task<> ContactsCubit::deleteMessagingGroup(std::int64_t orvoId) {
    AppLog::info(QStringLiteral("Removing messaging group ") + QString::number(orvoId) +
                 QStringLiteral(" from WebAPI"));
    // If the server call throws, the method ends here and the stored row is unchanged.
    co_await ContactsAPI::deleteMessagingGroup(orvoId);
    AppLog::info(QStringLiteral("Removing messaging group ") + QString::number(orvoId) +
                 QStringLiteral(" from DB"));
    // Read after the server call, so the marks go onto the row as it is stored now and not as it
    // was before the wait.
    std::optional<MessagingGroupEntity> stored = co_await ContactsRepository::findMessagingGroup(orvoId);
    if (!stored) {
        throw ArgumentError(QStringLiteral("Messaging group ") + QString::number(orvoId) +
                            QStringLiteral(" is not stored"));
    }
    MessagingGroupEntity deleted = *stored;
    deleted.activityStatus = ContactActivityStatus::deleted;
    deleted.isMember = false;
    deleted.isStarred = false;
    co_await ContactsRepository::upsertMessagingGroup(std::move(deleted));
}

Task<bool> ContactsCubit::changeGroupMembership(std::int64_t orvoId, bool join) {
    // The API takes both lists in one call and one of them stays empty: joining group 42 sends
    // {42} and {}, leaving it sends {} and {42}.
    std::vector<qint64> toJoin;
    std::vector<qint64> toLeave;
    (join ? toJoin : toLeave).push_back(orvoId);
    const bool accepted = co_await ContactsAPI::updateMembership(std::move(toJoin), std::move(toLeave));
    if (!accepted) {
        co_return false;
    }
    // The server decides whether a member may message the group, so its answer is read
    // again rather than guessed from the stored flags.
    ContactLoadOptions fresh;
    fresh.forceLoad = true;
    fresh.useLastUpdatedAt = false;
    OrganizationGroupEntity group = co_await ContactResolver::getContact<OrganizationGroupEntity>(
        orvoId, OrvoContactType::organizationGroup, fresh);
    // The accepted request decides the membership, whatever flag the fetched group carries.
    group.isMember = join;
    co_await ContactsRepository::upsertOrganizationGroup(std::move(group));
    co_return true;
}

Task<> ContactsCubit::refreshOnCallGroups() {
    const std::vector<OnCallGroupEntity> groups = co_await ContactsRepository::getAllActiveOnCallGroups();
    std::vector<OnCallUpdate> known;
    known.reserve(groups.size());
    for (const OnCallGroupEntity& group : groups) {
        // The server gets whole seconds: the division drops the milliseconds, so 1700000000500 is
        // sent as 1700000000.
        known.push_back(OnCallUpdate{group.orvoId, group.lastUpdatedAt.toMSecsSinceEpoch() / 1000});
    }
    const OnCallUpdatesResponse answer = co_await OnCallAPI::getOnCallUpdates(std::move(known));
    // The two parts of the answer are independent: ids the server does not know are marked
    // deleted, and changed groups are stored. An empty part causes no write.
    if (!answer.unknown.empty()) {
        co_await ContactsRepository::markDeletedOnCallGroups(
            std::vector<std::int64_t>(answer.unknown.begin(), answer.unknown.end()));
    }
    if (!answer.updates.isEmpty()) {
        std::vector<OnCallGroupEntity> updated;
        updated.reserve(answer.updates.size());
        for (const Json& map : answer.updates) {
            updated.push_back(OnCallGroupEntity::fromMap(map));
        }
        co_await ContactsRepository::upsertOnCallGroupsList(std::move(updated));
    }
}

void ContactsCubit::onSyncContacts() {
    AppLog::info(QStringLiteral("Start sync all contacts on CN CNEventSyncContacts"));
    syncContacts();
}

void ContactsCubit::onAppUserChanged(const CNEventAppUserChanged&) {
    AppLog::info(QStringLiteral("Start sync all contacts on CN CNEventAppUserChanged"));
    syncContacts();
}

void ContactsCubit::onContactUpdated(const CNEventContactUpdated& event) {
    if (isDeletedOrFailed(event.contact.activityStatus)) {
        return;
    }
    AppLog::info(QStringLiteral("Individual contact updated. Updating related groups"));
    runDetached(ContactResolver::updateUserMsgGroupName(event.contact.orvoId),
                QStringLiteral("Renaming the messaging groups of a contact failed"));
}

void ContactsCubit::onAppUserUpdated(const CNEventAppUserUpdated& event) {
    AppLog::info(QStringLiteral("Update app user contact on CN CNEventAppUserUpdated"));
    runDetached(updateAppUser(event.appUser.orvoId),
                QStringLiteral("Updating the app user's contact failed"));
}

Task<> ContactsCubit::updateAppUser(std::int64_t orvoId) {
    // The stored row is read before the forced fetch, since it supplies the old first name for the
    // comparison below. Without a stored individual there is nothing to compare and the update
    // ends.
    const std::optional<IndividualEntity> stored = co_await findContact(orvoId);
    if (!stored) {
        co_return;
    }
    ContactLoadOptions fresh;
    fresh.forceLoad = true;
    const IndividualEntity fetched =
        co_await ContactResolver::getContact<IndividualEntity>(orvoId, OrvoContactType::user, fresh);
    // Only a changed first name renames the messaging groups; a change in another field does not.
    if (stored->firstName != fetched.firstName) {
        co_await ContactResolver::updateUserMsgGroupName(orvoId);
    }
}

void ContactsCubit::onAppConfigChanged(const AppConfigEntity&) {
    if (state().status == StateStatus::initial) {
        AppLog::info(QStringLiteral("Skip CN AppConfigChanged since contacts is initial"));
        return;
    }
    AppLog::info(QStringLiteral("App config changed reloading contacts"));
    if (state().userOrvoId) {
        // The reload is not forced, so it also fetches the user's groups again, and it replaces a
        // sync that is still running.
        runDetached(load(*state().userOrvoId), QStringLiteral("Reloading contacts failed"));
    }
}

UnscopedTask<> ContactsCubit::close() {
    // The run is stopped before the broadcast closes, so no step can be added to a closed
    // broadcast. The close does not wait for the run itself.
    stopSyncAllContacts();
    cancelAppConfigSubscription();
    m_syncProgress.close();
    m_changeNotifications->unsubscribe();
    co_await SensitiveCubit<ContactsState>::close();
}

} // namespace orvo
