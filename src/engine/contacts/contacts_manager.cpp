/*
 * Brings the stored contacts in line with the server in four stages: organisation groups, roles,
 * on-call groups and individuals. The group stages share runGroupStage, which answers from the
 * store or fetches, merges and stores in one transaction, while individuals arrive page by page.
 * Each stage records its success in the stored ContactsSyncState, and syncAllContacts reads those
 * flags to decide which stages must fetch, so a broken run is taken up at the unfinished ones. Old
 * rows are marked before new data is stored and whatever is still marked afterwards becomes
 * deleted, so that order must be kept.
 */
#include "engine/contacts/contacts_manager.h"

#include "api/apis/contacts_api.h"
#include "api/apis/oncall_api.h"
#include "api/resolver/data_resolver.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/keys_repository.h"
#include "engine/contacts/contact_resolver.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/run_on_worker.h"

#include <exception>
#include <type_traits>

namespace orvo {
namespace {

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

DataResolverPriority priorityFor(bool forceFetch) {
    return forceFetch ? DataResolverPriority::network : DataResolverPriority::cache;
}

// Gives one record per map in the same order. An exception from a single fromMap ends the whole
// batch, so callers never store part of an answer.
template <typename T> std::vector<T> parseAll(const QList<Json>& maps) {
    std::vector<T> records;
    records.reserve(static_cast<std::size_t>(maps.size()));
    for (const Json& map : maps) {
        records.push_back(T::fromMap(map));
    }
    return records;
}

// The stored star and last update survive a group sync.
template <typename T> T keepGroupLocalData(const T& stored, const T& fetched) {
    // Starts from the fetched row, so every field not copied back below, the activity status
    // included, takes the fetched value. That is how a row the server still lists loses its
    // syncing mark.
    T merged = fetched;
    merged.isStarred = stored.isStarred;
    merged.lastUpdatedAt = stored.lastUpdatedAt;
    return merged;
}

// The kind a fetched group row stands for: an organisation group flagged as a role is one.
template <typename T> OrvoContactType fetchedKind(const T& record) {
    // The branch is chosen at compile time, so the other row types need no roleType field to be
    // used with this template.
    if constexpr (std::is_same_v<T, OrganizationGroupEntity>) {
        return record.roleType ? OrvoContactType::roleGroup : OrvoContactType::organizationGroup;
    } else {
        return record.contactType;
    }
}

// One group stage: the stored rows or the fetched ones, two-phase marked.
template <typename T>
Task<std::vector<T>>
runGroupStage(std::function<Task<QList<Json>>()> endpoint, bool forceFetch,
              std::function<Task<std::vector<T>>()> cached, std::function<Task<>()> markSyncing,
              std::function<Task<>(std::vector<T>)> store, std::function<Task<>()> markDeleted,
              std::function<Task<std::vector<T>>()> answer) {
    using List = std::vector<T>;
    // These lambdas are coroutines and read their captures from the lambda object, not from the
    // task. They are therefore named locals, which stay alive until the fetch at the end has been
    // awaited; a temporary that died earlier would leave the task with dangling captures.
    const auto fromCache = [cached]() -> Task<std::optional<List>> { co_return co_await cached(); };
    const auto fromNetwork = [endpoint]() -> Task<std::optional<List>> {
        // The endpoint is passed as a function and not as a running task, so that each attempt can
        // start a request of its own.
        const QList<Json> maps =
            co_await DataResolver::fetchWithAttempts<QList<Json>>(endpoint, ContactsManager::kGroupAttempts);
        co_return parseAll<T>(maps);
    };
    const auto save = [markSyncing, store, markDeleted,
                       answer](const List& fetched) -> Task<std::optional<List>> {
        // An id stored under another kind loses that row and its conversations change kind.
        for (const T& record : fetched) {
            co_await ContactResolver::validateContactRelations(record.orvoId, fetchedKind(record));
        }
        // Two syncs of one stage may run at once (sign-in's and a change notification's): in
        // one transaction each, one's "deleted" mark can never catch rows the other marked syncing.
        List stored;
        co_await ContactsRepository::runInTransaction([&]() -> Task<> {
            // With A, B and C stored and B, C and D fetched, all three stored rows are marked, B
            // and C are overwritten and D is added, and only A is still marked when markDeleted
            // runs. Marking after the store step would catch the fresh rows too.
            co_await markSyncing();
            List merged =
                co_await ContactsRepository::combineWithLocalContactData<T>(fetched, &keepGroupLocalData<T>);
            co_await store(std::move(merged));
            co_await markDeleted();
            // Read back inside the transaction, so the result holds the rows as this sync left
            // them, merged fields included, and no other sync's writes.
            stored = co_await answer();
        });
        co_return stored;
    };
    std::optional<List> result =
        co_await DataResolver::fetch<List>(fromCache, save, fromNetwork, priorityFor(forceFetch));
    // No result at all becomes an empty list, so callers cannot tell it from a stage without
    // groups.
    co_return result.value_or(List{});
}

} // namespace

// Loads the current state, lets the callback alter it and writes the whole record back, so a stage
// only sets its own fields and the others are carried over.
Task<ContactsSyncState> ContactsManager::updateSyncState(std::function<void(ContactsSyncState&)> change) {
    ContactsSyncState state = co_await ContactsRepository::getContactsSyncState();
    change(state);
    co_return co_await ContactsRepository::upsertContactsSyncState(state);
}

Task<std::vector<OrganizationGroupEntity>> ContactsManager::syncOrganizationGroups(bool forceFetch) {
    AppLog::info(QStringLiteral("Syncing Organization Groups (forceFetch: ") + flag(forceFetch) +
                 QStringLiteral(")..."));
    std::vector<OrganizationGroupEntity> groups;
    bool failed = false;
    try {
        groups = co_await runGroupStage<OrganizationGroupEntity>(
            &ContactsAPI::getOrganizationGroups, forceFetch, &ContactsRepository::getAllOrgGroups,
            &ContactsRepository::markActiveOrgGroupsAsSyncing,
            &ContactsRepository::upsertOrganizationGroupList,
            &ContactsRepository::markSyncingOrgGroupsAsDeleted, &ContactsRepository::getAllOrgGroups);
    } catch (...) {
        AppLog::error(QStringLiteral("Error while syncing organization groups after 3 attempts."),
                      std::current_exception());
        failed = true;
    }
    if (failed) {
        // The flag is cleared out here because C++ does not allow co_await inside a catch handler;
        // the handler can only note the failure. With the flag false, the next syncAllContacts
        // fetches this stage again.
        co_await updateSyncState([](ContactsSyncState& state) { state.orgGroupsSynced = false; });
        // The caller gets this fixed text; the original exception is found only in the log.
        throw std::runtime_error("Error while syncing organization groups after 3 attempts.");
    }
    co_await updateSyncState([](ContactsSyncState& state) { state.orgGroupsSynced = true; });
    co_return groups;
}

Task<std::vector<OrganizationGroupEntity>> ContactsManager::syncContactsRoles(bool forceFetch) {
    AppLog::info(QStringLiteral("Syncing Roles (forceFetch: ") + flag(forceFetch) + QStringLiteral(")..."));
    std::vector<OrganizationGroupEntity> roles;
    bool failed = false;
    try {
        // Roles share the row type of organisation groups but have their own marking functions, so
        // this stage and the organisation group stage each mark through their own calls. The
        // readers are wrapped in lambdas because getContactsRoles takes an argument and
        // runGroupStage expects functions without one.
        roles = co_await runGroupStage<OrganizationGroupEntity>(
            &ContactsAPI::getContactsRoles, forceFetch,
            []() { return ContactsRepository::getContactsRoles(false); },
            &ContactsRepository::markActiveRolesAsSyncing, &ContactsRepository::upsertContactsRoles,
            &ContactsRepository::markSyncingRolesAsDeleted,
            []() { return ContactsRepository::getContactsRoles(true); });
    } catch (...) {
        AppLog::error(QStringLiteral("Error while syncing contact roles after 3 attempts."),
                      std::current_exception());
        failed = true;
    }
    if (failed) {
        co_await updateSyncState([](ContactsSyncState& state) { state.rolesSynced = false; });
        throw std::runtime_error("Error while syncing contact roles after 3 attempts.");
    }
    co_await updateSyncState([](ContactsSyncState& state) { state.rolesSynced = true; });
    co_return roles;
}

Task<std::vector<OnCallGroupEntity>> ContactsManager::syncOnCallGroups(bool forceFetch, bool throwable) {
    AppLog::info(QStringLiteral("Syncing On-Call Groups (forceFetch: ") + flag(forceFetch) +
                 QStringLiteral(")..."));
    std::vector<OnCallGroupEntity> groups;
    // Holds the exception itself, where the two stages above keep only a flag, so that the
    // original error can be rethrown after the state has been written.
    std::exception_ptr failure;
    try {
        groups = co_await runGroupStage<OnCallGroupEntity>(
            &OnCallAPI::getGroups, forceFetch, &ContactsRepository::getAllActiveOnCallGroups,
            &ContactsRepository::markActiveOnCallGroupsAsSyncing, &ContactsRepository::upsertOnCallGroupsList,
            &ContactsRepository::markSyncingOnCallGroupsAsDeleted,
            &ContactsRepository::getAllActiveOnCallGroups);
    } catch (...) {
        failure = std::current_exception();
        AppLog::error(QStringLiteral("Error while syncing on-call groups."), failure);
    }
    if (failure) {
        co_await updateSyncState([](ContactsSyncState& state) { state.onCallGroupsSynced = false; });
        // Without throwable a failure looks like an empty list to the caller, and only the log and
        // the cleared onCallGroupsSynced flag tell the difference.
        if (throwable) {
            std::rethrow_exception(failure);
        }
        co_return std::vector<OnCallGroupEntity>{};
    }
    co_await updateSyncState([](ContactsSyncState& state) { state.onCallGroupsSynced = true; });
    co_return groups;
}

Task<> ContactsManager::syncUserGroups() {
    // The three stages run at once; each task starts when created and runs until its
    // first suspension.
    Task<std::vector<OrganizationGroupEntity>> groups = syncOrganizationGroups(true);
    Task<std::vector<OrganizationGroupEntity>> roles = syncContactsRoles(true);
    Task<std::vector<OnCallGroupEntity>> onCall = syncOnCallGroups(true);
    std::exception_ptr failure;
    // A failure of the groups or roles is held back until the on-call stage has been awaited as
    // well, so one failing stage does not cut the others short. If both fail, the groups'
    // exception is the one rethrown.
    try {
        co_await groups;
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await roles;
    } catch (...) {
        failure = failure ? failure : std::current_exception();
    }
    co_await onCall;
    if (failure) {
        std::rethrow_exception(failure);
    }
}

Task<> ContactsManager::syncIndividuals(std::int64_t userOrvoId, bool forceFetch, ProgressSink onProgress) {
    AppLog::info(QStringLiteral("Syncing Individual Contacts (forceFetch: ") + flag(forceFetch) +
                 QStringLiteral(")..."));
    // The stored individuals with an origin, by id only: reading 20,000 whole rows to
    // keep their ids would hold the interface thread up.
    std::vector<std::int64_t> toSync =
        co_await ContactsRepository::findIdsOfIndividualsWithOriginExceptOrvoId(userOrvoId);
    // Fetches when asked to or when no such individual is stored yet. Otherwise the stored rows
    // stand and only the state and the final progress event follow.
    if (forceFetch || toSync.empty()) {
        // Must come before the first page is stored, since the closing
        // markSyncingContactsAsDeleted relies on the marks. The ids are moved away, as nothing
        // below needs them.
        co_await ContactsRepository::markContactsWithStatus(std::move(toSync));
        // The user's own row is read again whatever is stored: without the stored row's
        // last update, so the server cannot answer that nothing changed.
        ContactLoadOptions ownRow;
        ownRow.forceLoad = true;
        ownRow.useLastUpdatedAt = false;
        co_await ContactResolver::loadContact(userOrvoId, OrvoContactType::user, std::move(ownRow));
        int totalPages = 1;
        // The limit is corrected by every answer. It starts at 1 so that the first page is always
        // requested; an answer of 5 pages then keeps the loop going to page 5, and an answer of 0
        // ends it after page 1.
        for (int page = 1; page <= totalPages; ++page) {
            AppLog::info(QStringLiteral("Load contacts page #%1").arg(page));
            // The total is unknown before the first answer, so page 1 is requested without it and
            // later pages pass on the latest one.
            const std::optional<int> total = page == 1 ? std::nullopt : std::optional(totalPages);
            std::optional<ContactsPaginationResponse> response;
            try {
                response = co_await DataResolver::fetchWithAttempts<ContactsPaginationResponse>(
                    [page, userOrvoId, total]() {
                        return ContactsAPI::fetchContacts(page, userOrvoId, total);
                    },
                    kPageAttempts);
            } catch (...) {
                AppLog::error(QStringLiteral("Failed to load contacts for page #%1 after %2 attempts")
                                  .arg(page)
                                  .arg(kPageAttempts),
                              std::current_exception());
                // Leaves before the deletion mark and before contactsSynced is set, so contacts on
                // pages that never arrived are not taken for deleted. Pages stored so far stay
                // stored.
                throw;
            }
            // Parsing runs on a worker so that a large page does not hold up the calling thread.
            // Only the individuals are moved out of the response; totalPages is still read from it
            // below.
            std::vector<IndividualEntity> fetched = co_await detail::runOnWorker(
                [maps = std::move(response->individuals)]() { return parseAll<IndividualEntity>(maps); });
            std::vector<IndividualEntity> merged =
                co_await ContactsRepository::combineWithLocalContactData<IndividualEntity>(
                    std::move(fetched), [](const IndividualEntity& stored, const IndividualEntity& incoming) {
                        // Unlike the group stages, only the star is kept from the stored row; the
                        // last update is the incoming one.
                        IndividualEntity individual = incoming;
                        individual.isStarred = stored.isStarred;
                        return individual;
                    });
            const std::size_t count = merged.size();
            co_await ContactsRepository::upsertIndividuals(std::move(merged));
            AppLog::info(QString::number(count) + QStringLiteral(" contacts were updated."));
            totalPages = response->totalPages;
            // The check for zero pages avoids a division by zero. Individuals fill the range from
            // 60 to 100: with 4 pages, page 1 reports 70 and page 3 reports 90. The literal 40.0
            // keeps the division from being cut to whole numbers.
            if (onProgress && totalPages > 0) {
                onProgress(ContactsSyncProgress{60.0 + 40.0 / totalPages * page, false,
                                                ContactsSyncProgressContactsType::individuals});
            }
            co_await updateSyncState([page, totalPages](ContactsSyncState& state) {
                state.lastPageSynced = page;
                state.totalPagesToSync = totalPages;
            });
        }
        co_await ContactsRepository::markSyncingContactsAsDeleted();
    }
    co_await updateSyncState([](ContactsSyncState& state) { state.contactsSynced = true; });
    if (onProgress) {
        // The last page has already brought the number to 100 with the done flag false, so a
        // listener has to go by the flag and not by the number to know that the sync is over.
        onProgress(ContactsSyncProgress{100, true, ContactsSyncProgressContactsType::individuals});
    }
}

// Runs the stages strictly in turn, unlike syncUserGroups. An exception from one of them ends the
// run, so later stages are not started and the closing log line is not written.
Task<> ContactsManager::syncAllContacts(std::int64_t userOrvoId, bool forceSync, ProgressSink onProgress) {
    AppLog::info(QStringLiteral("Syncing All Contacts (forceSync: ") + flag(forceSync) +
                 QStringLiteral(")..."));
    const auto emitStep = [&onProgress](double progress, ContactsSyncProgressContactsType type) {
        if (onProgress) {
            onProgress(ContactsSyncProgress{progress, false, type});
        }
    };
    ContactsSyncState state = co_await ContactsRepository::getContactsSyncState();
    if (forceSync) {
        // The stored state is replaced before any stage runs, so flags left from an earlier sync
        // do not outlive a forced run that breaks off.
        state = co_await ContactsRepository::upsertContactsSyncState(ContactsSyncState{});
    }
    emitStep(0, ContactsSyncProgressContactsType::organizationGroups);
    // The flags are read once, before the first stage. If a former run got through groups and
    // roles but failed later, an unforced run answers those two from the store and fetches only
    // what is not flagged as synced.
    co_await syncOrganizationGroups(forceSync || !state.orgGroupsSynced);
    emitStep(20, ContactsSyncProgressContactsType::roles);
    co_await syncContactsRoles(forceSync || !state.rolesSynced);
    emitStep(40, ContactsSyncProgressContactsType::onCallGroups);
    co_await syncOnCallGroups(forceSync || !state.onCallGroupsSynced);
    emitStep(60, ContactsSyncProgressContactsType::individuals);
    // Receives the sink itself because this stage reports its own steps, going on from the 60
    // emitted above up to 100.
    co_await syncIndividuals(userOrvoId, forceSync || !state.contactsSynced, onProgress);
    AppLog::info(QStringLiteral("Syncing All Contacts done"));
}

} // namespace orvo
