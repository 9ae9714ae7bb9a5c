#pragma once

#include "database/entities/contacts_sync_state.h"
#include "database/entities/group_entities.h"
#include "domain/contacts/contacts_sync_progress.h"

#include "foundation/async/task.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace orvo {

// Keeps the local contacts directory in step with the server: organisation groups,
// roles, on-call groups and individuals. Rows the server no longer returns are
// marked deleted, never removed: a stage marks its active rows syncing, stores what
// the server returns (stars kept), and marks what is still syncing deleted. Which
// stages completed is kept in ContactsSyncState, so a later start fetches only the
// unfinished ones unless forced.
class ContactsManager {
public:
    // Receives each progress step in order, on the interface thread.
    using ProgressSink = std::function<void(const ContactsSyncProgress&)>;

    static constexpr int kGroupAttempts = 3;
    static constexpr int kPageAttempts = 2;

    // The four stages one after another; completes after the last step (100,
    // complete) and fails with the failure of the organisation groups stage, the
    // roles stage or an individuals page (the on-call stage's failure is logged).
    static Task<> syncAllContacts(std::int64_t userOrvoId, bool forceSync, ProgressSink onProgress);
    // Each fails after logging; the stored flag becomes false.
    static Task<std::vector<OrganizationGroupEntity>> syncOrganizationGroups(bool forceFetch);
    static Task<std::vector<OrganizationGroupEntity>> syncContactsRoles(bool forceFetch);
    // The active on-call groups; on failure an empty list, or the failure when throwable.
    static Task<std::vector<OnCallGroupEntity>> syncOnCallGroups(bool forceFetch, bool throwable = false);
    // The three group stages at once; fails when the organisation groups or roles stage failed.
    static Task<> syncUserGroups();
    static Task<> syncIndividuals(std::int64_t userOrvoId, bool forceFetch, ProgressSink onProgress);

    // Reads the stored state (or the initial one), applies `change` and stores the result.
    static Task<ContactsSyncState> updateSyncState(std::function<void(ContactsSyncState&)> change);
};

} // namespace orvo
