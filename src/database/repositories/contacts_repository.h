#pragma once

#include "database/changes/live_query.h"
#include "database/entities/contact_entity.h"
#include "database/entities/contact_view.h"
#include "database/entities/contacts_sync_state.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/group_entities.h"
#include "database/entities/individual_entity.h"
#include "database/entities/invitation_entity.h"
#include "domain/settings/contacts_name_order.h"
#include "foundation/async/task.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace orvo {

// The contact records of the signed-in user's database. Each operation takes the
// open database from DatabaseService and throws UserDatabaseClosedException while
// none is open (the view reads: QueryAdapterUnavailableError). Texts typed by the
// user match literally. Sync marks are single UPDATEs by status, so a contact
// starred during a sync keeps its star.
class ContactsRepository {
public:
    // ---- writes
    static Task<IndividualEntity> upsertIndividual(IndividualEntity individual);
    static Task<OrganizationGroupEntity> upsertOrganizationGroup(OrganizationGroupEntity group);
    static Task<MessagingGroupEntity> upsertMessagingGroup(MessagingGroupEntity group);
    static Task<OnCallGroupEntity> upsertOnCallGroup(OnCallGroupEntity group);
    static Task<> upsertOrganizationGroupList(std::vector<OrganizationGroupEntity> groups);
    static Task<> upsertContactsRoles(std::vector<OrganizationGroupEntity> roles);
    static Task<> upsertOnCallGroupsList(std::vector<OnCallGroupEntity> groups);
    // Insert or replace, all in one transaction.
    static Task<> upsertIndividuals(std::vector<IndividualEntity> individuals);
    // The number of rows changed (0 when the individual is not stored).
    static Task<std::int64_t> updateContact(IndividualEntity individual);

    // ---- single reads
    // The individual with that id, whatever its status.
    static Task<std::optional<IndividualEntity>> getIndividual(std::int64_t orvoId);
    static Task<std::optional<OrganizationGroupEntity>> findOrgGroup(std::int64_t orvoId);
    static Task<std::optional<OrganizationGroupEntity>> findContactRole(std::int64_t orvoId);
    static Task<std::optional<OrganizationGroupEntity>> findGroupOrRole(std::int64_t orvoId);
    static Task<std::optional<MessagingGroupEntity>> findMessagingGroup(std::int64_t orvoId);
    static Task<std::optional<OnCallGroupEntity>> findOnCallGroup(std::int64_t orvoId);
    static Task<std::optional<OrganizationGroupEntity>>
    getMembersForOrgGroupNullable(std::optional<OrganizationGroupEntity> group);

    // ---- list reads
    static Task<std::vector<IndividualEntity>> findAllIndividuals();
    static Task<std::vector<IndividualEntity>> findAllIndividualsWithOrvoId(std::vector<std::int64_t> ids);
    static Task<std::vector<IndividualEntity>> findAllIndividualsExceptOrvoId(std::int64_t orvoId);
    // The ids of those individuals that have an origin (the ones a contacts sync marks).
    static Task<std::vector<std::int64_t>> findIdsOfIndividualsWithOriginExceptOrvoId(std::int64_t orvoId);
    static Task<std::vector<OrganizationGroupEntity>> getAllOrgGroups();
    static Task<std::vector<OrganizationGroupEntity>> getContactsRoles(bool includeDeleted = false);
    static Task<std::vector<OnCallGroupEntity>> getAllActiveOnCallGroups();
    static Task<std::vector<OrganizationGroupEntity>> getAllActivePellaryGroups();
    static Task<std::vector<MessagingGroupEntity>> getMessagingGroupsWithoutName();
    // Groups of every status whose member list holds the id (decimal text).
    static Task<std::vector<MessagingGroupEntity>> getMessagingGroupsByParticipantOrvoId(QString orvoId);
    // The active messaging groups whose member set equals the given set.
    static Task<std::vector<MessagingGroupEntity>> findMPCByMembersOrvoIdList(std::vector<std::int64_t> ids);

    // The stored rows of kind T with those ids; an empty list for any other kind.
    template <typename T> static Task<std::vector<T>> findContactsWithOrvoId(std::vector<std::int64_t> ids) {
        if constexpr (std::is_same_v<T, IndividualEntity>) {
            co_return co_await findAllIndividualsWithOrvoId(std::move(ids));
        } else if constexpr (std::is_same_v<T, OrganizationGroupEntity>) {
            co_return co_await findOrgGroupsWithOrvoId(std::move(ids));
        } else if constexpr (std::is_same_v<T, MessagingGroupEntity>) {
            co_return co_await findMessagingGroupsWithOrvoId(std::move(ids));
        } else if constexpr (std::is_same_v<T, OnCallGroupEntity>) {
            co_return co_await findOnCallGroupsWithOrvoId(std::move(ids));
        } else {
            co_return std::vector<T>{};
        }
    }

    // Each incoming record merged with the stored one of the same id, when there is one;
    // the incoming order.
    template <typename T>
    static Task<std::vector<T>> combineWithLocalContactData(std::vector<T> incoming,
                                                            std::function<T(const T&, const T&)> merge) {
        std::vector<std::int64_t> ids;
        ids.reserve(incoming.size());
        for (const T& record : incoming) {
            ids.push_back(record.orvoId);
        }
        const std::vector<T> stored = co_await findContactsWithOrvoId<T>(std::move(ids));
        // A sync page has thousands of records: find each stored one by id, not by a scan.
        std::unordered_map<std::int64_t, const T*> byId;
        byId.reserve(stored.size());
        for (const T& row : stored) {
            byId.emplace(row.orvoId, &row);
        }
        std::vector<T> result;
        result.reserve(incoming.size());
        for (const T& record : incoming) {
            const auto local = byId.find(record.orvoId);
            result.push_back(local == byId.end() ? record : merge(*local->second, record));
        }
        co_return result;
    }

    // ---- deletions
    static Task<> deleteIndividualByOrvoId(std::int64_t orvoId);
    static Task<> deleteOrganizationGroupOrRole(std::int64_t orvoId);
    static Task<> deleteOrganizationGroup(OrganizationGroupEntity group);
    static Task<> deleteOrganizationGroups(std::vector<std::int64_t> ids);
    static Task<> deleteMessagingGroupByOrvoId(std::int64_t orvoId);
    static Task<> deleteMessagingGroup(MessagingGroupEntity group);
    static Task<> deleteOnCallGroupByOrvoId(std::int64_t orvoId);
    static Task<> deleteAllOnCallGroups(std::vector<OnCallGroupEntity> groups);
    // Empties the group's members (isMember false, membersCount 0); none when not stored.
    static Task<std::optional<MessagingGroupEntity>> removeAllUsersFromMPC(std::int64_t orvoId);

    // ---- two-phase sync marks
    // Runs `body` as one transaction of the user database: a sync's marks and rows land
    // together, so another sync or a reader never sees them half done.
    static Task<> runInTransaction(std::function<Task<>()> body);
    static Task<> markActiveOrgGroupsAsSyncing();
    static Task<> markSyncingOrgGroupsAsDeleted();
    static Task<> markActiveRolesAsSyncing();
    static Task<> markSyncingRolesAsDeleted();
    static Task<> markActiveOnCallGroupsAsSyncing();
    static Task<> markSyncingOnCallGroupsAsDeleted();
    static Task<> markDeletedOnCallGroups(std::vector<std::int64_t> ids);
    // Sets the status of the given groups' rows (only the status column changes).
    static Task<> setOnCallContactsActivityStatus(std::vector<OnCallGroupEntity> groups,
                                                  ContactActivityStatus status);
    // The individuals with those ids become syncing.
    static Task<> markContactsWithStatus(std::vector<std::int64_t> ids);
    static Task<> markSyncingContactsAsDeleted();

    // ---- sync state (the secure store; no database needed)
    static Task<ContactsSyncState> getContactsSyncState();
    static Task<ContactsSyncState> upsertContactsSyncState(ContactsSyncState state);

    // ---- memberships and counts
    // A copy with members: active or syncing individuals (not service accounts) that
    // hold the group's (or role's) id, by name; membersCount as stored.
    static Task<OrganizationGroupEntity> getMembersForOrgGroup(OrganizationGroupEntity group);
    static Task<std::vector<OrganizationGroupEntity>> getRolesMembership(IndividualEntity individual);
    static Task<std::vector<OrganizationGroupEntity>> getGroupsMembership(IndividualEntity individual);
    static Task<std::optional<std::int64_t>> getConversationMembersCount(ConversationEntity conversation);

    // ---- the contacts view and searches
    struct ContactsViewQuery {
        std::int64_t userOrvoId = 0;
        std::vector<OrvoContactType> contactTypes;
        bool hideMessagingContacts = false;
        bool hideNonOrvoContacts = false;
        int limit = 100;
        bool starredOnly = false;
        QString search;
        ContactsNameOrder nameOrder = ContactsNameOrder::firstNameLastName;
    };
    // The live contacts list; re-runs on every change of the four contact tables.
    static LiveQuery<std::vector<ContactView>> streamContactsViews(const ContactsViewQuery& query);
    static Task<std::vector<ContactView>> findContactsByOrvoId(std::int64_t orvoId);
    static Task<> deleteContact(ContactView contact);
    // The live record of one contact by its id and kind; an unknown kind logs a warning
    // and gives a stream that ends at once.
    static LiveQuery<std::optional<ContactEntity>> streamContact(const ContactEntityBase& contact,
                                                                 bool withOrgGroupMembers = false);
    static LiveQuery<std::vector<IndividualEntity>> streamAllContacts();
    static LiveQuery<std::vector<OnCallGroupEntity>> streamOnCallsByMemberOrvoId(std::int64_t orvoId);
    static LiveQuery<std::vector<OnCallGroupEntity>> streamSearchOnCallGroups(QString text);
    static Task<std::vector<IndividualEntity>> searchContacts(QString text, std::int64_t userOrvoId);
    static Task<std::vector<IndividualEntity>> searchContactsInArchivedConversations(QString text,
                                                                                     std::int64_t userOrvoId);
    static Task<std::vector<IndividualEntity>> searchContactsFromOrvoIds(QString text,
                                                                         std::vector<std::int64_t> ids);
    static Task<std::vector<IndividualEntity>> searchContactByNumber(QString number);
    static Task<std::vector<IndividualEntity>> searchContactsByMobileNumber(QString number);
    // Active individuals.
    static Task<std::int64_t> countContacts();
    // The view's name pattern: LIKE's specials escaped, each run of white space one "%".
    static QString contactsSearchPattern(const QString& text);

    // ---- invitations
    static Task<std::vector<InvitationEntity>> getAllInvitations();
    static Task<std::optional<InvitationEntity>> getInvitationByConfirmationToken(QString token);
    static Task<InvitationEntity> insertInvitation(InvitationEntity invitation);
    static Task<InvitationEntity> updateInvitation(InvitationEntity invitation);
    static Task<> upsertAllInvitations(std::vector<InvitationEntity> invitations);
    static Task<> deleteAllInvitations();
    // The stored list becomes `invitations` in one transaction: a failure keeps the old.
    static Task<> replaceAllInvitations(std::vector<InvitationEntity> invitations);

private:
    static Task<std::vector<OrganizationGroupEntity>> findOrgGroupsWithOrvoId(std::vector<std::int64_t> ids);
    static Task<std::vector<MessagingGroupEntity>>
    findMessagingGroupsWithOrvoId(std::vector<std::int64_t> ids);
    static Task<std::vector<OnCallGroupEntity>> findOnCallGroupsWithOrvoId(std::vector<std::int64_t> ids);
};

} // namespace orvo
