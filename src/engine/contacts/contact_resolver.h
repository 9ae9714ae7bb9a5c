#pragma once

#include "foundation/async/task.h"

// The chat engine's contact resolution and key cache over the user database: the
// contact tables answer first and act as the cache; what is missing, outdated or
// asked for is fetched from the contacts API and stored. A contact the server
// cannot deliver is stored as a failed placeholder (or marked deleted when the
// server says it is gone), so a message from it is still kept.

#include "api/apis/contacts_api.h"
#include "database/entities/group_entities.h"
#include "database/entities/individual_entity.h"
#include "engine/chat_engine_dependencies.h"

#include <variant>
#include <vector>

namespace orvo {

// A stored contact row of any kind.
using ContactRow =
    std::variant<IndividualEntity, OrganizationGroupEntity, MessagingGroupEntity, OnCallGroupEntity>;

const ContactEntityBase& contactBase(const ContactRow& row);
// The row's kind; an organisation group with its role flag is a roleGroup.
OrvoContactType contactKind(const ContactRow& row);

struct ContactLoadOptions {
    bool forceLoad = false;
    // For a group kind: fetch when no key pair of the id is stored.
    bool ensureKeyExists = false;
    bool loadIfDeletedOrFailed = false;
    std::optional<ContactLoadReason> loadReason;
    // First and display name of a failed individual placeholder.
    std::optional<QString> name;
    // Rethrow the server's error after the failed outcome is stored.
    bool throwErrorAfterStoringFailedContact = false;
    // Send the stored row's last update so that the server may answer 304.
    bool useLastUpdatedAt = true;
};

class ContactResolver : public ChatEngineContacts {
public:
    static constexpr int kFetchAttempts = 3;
    static constexpr int kMaxGeneratedNameMembers = 10;

    // ---- resolution and caching
    // The stored row, fetched when missing, outdated (by the options) or forced.
    // Fails with the server's error only with throwErrorAfterStoringFailedContact;
    // other failures (a closed database, an unreadable answer) reach the caller.
    static Task<ContactRow> loadContact(qint64 orvoId, OrvoContactType type, ContactLoadOptions options = {});
    // loadContact of the expected row type; ContactException when the row is of another kind.
    template <typename Row>
    static Task<Row> getContact(qint64 orvoId, OrvoContactType type, ContactLoadOptions options = {}) {
        ContactRow row = co_await loadContact(orvoId, type, std::move(options));
        if (Row* typed = std::get_if<Row>(&row)) {
            co_return std::move(*typed);
        }
        throw ContactException(QStringLiteral("Contact ") + QString::number(orvoId) +
                                   QStringLiteral(" is of kind ") + toName(contactKind(row)),
                               orvoId, contactBase(row).activityStatus);
    }
    // The stored row, never fetched: first where the kind is kept, then in every table.
    static Task<std::optional<ContactRow>> getCachedContact(qint64 orvoId,
                                                            OrvoContactType type = OrvoContactType::unknown);
    // The individuals of the ids, resolved at once; fails when any of them fails.
    static Task<std::vector<IndividualEntity>> getIndividualsByOrvoId(std::vector<std::int64_t> ids);
    // The individuals of a group's member ids: the stored ones, then those the store lacks
    // from one request for the group's members (stored behind the answer), and only the ones
    // that answer leaves out resolved one by one. Fails when any of those fails.
    static Task<std::vector<IndividualEntity>> getGroupMembers(qint64 groupOrvoId,
                                                               std::vector<std::int64_t> ids);
    struct GroupMembers {
        std::vector<IndividualEntity> members;
        // Those of `members` the group's request brought and nothing has stored yet.
        std::vector<IndividualEntity> unstored;
    };
    // getGroupMembers, leaving the rows of the group's request to the caller to store (with
    // storeMembers), so that a caller with reads of its own to make first can make them
    // before thousands of rows occupy the database.
    static Task<GroupMembers> fetchGroupMembers(qint64 groupOrvoId, std::vector<std::int64_t> ids);
    // Stores the rows in the background; a failed write is logged, and a later open asks again.
    static void storeMembers(std::vector<IndividualEntity> members);
    // The server reported `correctType` for the id: conversations and stored rows follow it.
    static Task<> validateContactRelations(qint64 orvoId, OrvoContactType correctType);
    static Task<> updateContactTypeForConversations(qint64 orvoId, OrvoContactType correctType);
    static Task<> deleteContactsWithOrvoIdAndWrongType(qint64 orvoId, OrvoContactType correctType);

    // ---- messaging groups and group key pairs
    // Creates the group on the server and stores it with its key pair; a failed
    // request stores nothing.
    static Task<MessagingGroupEntity>
    createMessagingGroup(std::optional<QString> name, std::vector<qint64> participants, QString password);
    // Changes the members on the server, then the stored member list.
    static Task<MessagingGroupEntity> modifyMessagingGroup(MessagingGroupEntity group,
                                                           std::optional<std::vector<qint64>> toAdd,
                                                           std::optional<std::vector<qint64>> toRemove);
    // Stores the group key pair of an entity-info answer, its private key opened
    // with the group's pass phrase; never fails.
    static Task<> prepareGroupKeyPair(const GetEntityInfoResponse& answer);
    // The first names (else formatted names) of the first ten members, or nothing; never fails.
    static Task<std::optional<QString>> generateNameForMsgGroupFromMemberIds(std::vector<std::int64_t> ids);
    // Names every stored messaging group without a name; never fails.
    static Task<> updateMsgGroupsWithEmptyName();
    // Renames the groups with a generated name of which the user is a member; never fails.
    static Task<> updateUserMsgGroupName(qint64 userOrvoId);
    // The pass phrase of a group's private key, derived from its identity.
    static QString groupPassPhrase(qint64 groupOrvoId);

    // ---- ChatEngineContacts
    Task<std::optional<BaseOrvoContact>> getBaseContact(qint64 orvoId, OrvoContactType fallbackType,
                                                        std::optional<QString> nameHint,
                                                        bool loadIfDeletedOrFailed, bool enableDeleted,
                                                        bool enableFailed) override;
    Task<std::optional<ChatEngineContact>> getContact(qint64 orvoId, OrvoContactType type,
                                                      bool forceLoad) override;
    Task<std::optional<ChatEngineContact>> getIndividual(qint64 orvoId) override;
    Task<BaseOrvoContact> getBaseContactEnsuringKey(qint64 orvoId) override;

private:
    static Task<ContactRow> fetch(qint64 orvoId, const std::optional<ContactRow>& stored,
                                  const ContactLoadOptions& options);
    static Task<ContactRow> storeFailedOutcome(qint64 orvoId, OrvoContactType type,
                                               std::optional<QString> name, bool deleted,
                                               std::optional<ContactRow> stored);
    static Task<> renameGroups(std::vector<MessagingGroupEntity> groups);
};

// Key pairs from the user database's key table, fetched from the keys API when missing.
class KeyPairStore : public OrvoSipKeys {
public:
    Task<ContactKeyPairEntity> getContactKeyPair(qint64 orvoId, OrvoContactType type, bool forceUpdate,
                                                 QString password) override;
    Task<std::optional<ContactKeyPairEntity>> getStoredKeyPair(qint64 orvoId, QString xHash) override;
};

// The contacts, keys and groups of the signed-in user's database; `ChatManager::initialize`
// adds the user's media store, change-notification queue and cloud mirror.
ChatEngineDependencies defaultEngineDependencies(const AppUserEntity& user);

} // namespace orvo
