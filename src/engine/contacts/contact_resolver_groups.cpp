// Messaging groups (created and changed through the REST API), the key pairs of
// every group the client fetches or creates, and names made from the members for
// groups that have none.

#include "engine/contacts/contact_resolver.h"

#include "database/repositories/contacts_repository.h"
#include "database/repositories/keys_repository.h"
#include "database/service/database_service.h"
#include "database/user/user_database.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/log/app_log.h"

#include <algorithm>

namespace orvo {
namespace {

// Text for the log only: the ids 3 and 14 give "[3, 14]", and an empty list gives "[]".
QString idList(const std::vector<std::int64_t>& ids) {
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(ids.size()));
    for (const qint64 id : ids) {
        texts.append(QString::number(id));
    }
    return QLatin1Char('[') + texts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

QString ContactResolver::groupPassPhrase(qint64 groupOrvoId) {
    // The server protects a group's private key with the group's id.
    return QString::number(groupOrvoId);
}

// The server request is awaited before anything is written, so an exception from it leaves the
// database as it was. After that the group row is stored first and its key pair second, in two
// separate writes.
Task<MessagingGroupEntity> ContactResolver::createMessagingGroup(std::optional<QString> name,
                                                                 std::vector<qint64> participants,
                                                                 QString password) {
    CreateMultipartyRequest request;
    request.name = name;
    request.password = std::move(password);
    request.participants = participants;
    const CreateMultipartyResponse answer = co_await ContactsAPI::createMultiparty(std::move(request));

    MessagingGroupEntity group;
    group.orvoId = answer.orvoId;
    group.contactType = OrvoContactType::messagingGroup;
    // The name comes from the answer and the members from the request, so the row shows the name
    // as the server returned it.
    group.name = answer.name;
    // Copied element by element through assign, because qint64 and std::int64_t can be different
    // types on some platforms and the two vectors then do not convert into each other.
    group.members.assign(participants.begin(), participants.end());
    group.membersCount = static_cast<std::int64_t>(participants.size());
    group.isMember = true;
    // With this false, updateUserMsgGroupName passes the group over, so a name given at creation
    // is not replaced by one made from the members.
    group.isNameGenerated = false;
    group.isStarred = false;
    group.activityStatus = ContactActivityStatus::active;
    group.lastUpdatedAt = QDateTime::currentDateTimeUtc();
    MessagingGroupEntity saved = co_await ContactsRepository::upsertMessagingGroup(std::move(group));

    // The key is opened with the id from the answer, since the group has no id before the server
    // creates it. If it does not open, the pair is still stored with its public key and hash but
    // without a private key, whereas prepareGroupKeyPair stores nothing in that case.
    std::optional<QString> privateKey =
        co_await KeysRepository::decodePrivateKey(answer.privkey, groupPassPhrase(answer.orvoId));
    if (!privateKey) {
        AppLog::fatal(QStringLiteral("Could not decrypt private key for created multiparty ") +
                      QString::number(answer.orvoId));
    }
    co_await KeysRepository::insertContactKeyPair(ContactKeyPairEntity{
        std::nullopt, answer.orvoId, std::move(privateKey), answer.pubkey, answer.xhash});
    co_return saved;
}

Task<MessagingGroupEntity>
ContactResolver::modifyMessagingGroup(MessagingGroupEntity group, std::optional<std::vector<qint64>> toAdd,
                                      std::optional<std::vector<qint64>> toRemove) {
    // An absent list is sent as an empty one. The request is awaited before the transaction
    // begins, so a change the server refuses with an error never reaches the stored member list.
    ModifyMultipartyRequest request;
    request.multipartyOrvoId = group.orvoId;
    request.participantsToAdd = toAdd.value_or(std::vector<qint64>{});
    request.participantsToRemove = toRemove.value_or(std::vector<qint64>{});
    co_await ContactsAPI::modifyMultiparty(std::move(request));

    // The stored member list is the base: the caller's copy may be older. Read and written
    // back in one transaction, so a write of the group in between (a sync) is not lost.
    MessagingGroupEntity result;
    co_await DatabaseService::userDatabase()->database()->transaction([&](DatabaseExecutor&) -> Task<> {
        const std::optional<MessagingGroupEntity> stored =
            co_await ContactsRepository::findMessagingGroup(group.orvoId);
        // The caller's members count only when no row is stored; the upsert below then creates the
        // row from the caller's copy.
        std::vector<std::int64_t> members = stored ? stored->members : group.members;
        if (toAdd) {
            for (const qint64 id : *toAdd) {
                // Skips an id that is already a member, so adding someone twice leaves one entry.
                if (std::find(members.begin(), members.end(), id) == members.end()) {
                    members.push_back(id);
                }
            }
        }
        // Removal runs after the additions, so an id in both lists ends up outside the group.
        // Stored members 1 and 2, with 2 and 3 to add and 1 to remove, become 1, 2, 3 and then 2,
        // 3.
        if (toRemove) {
            std::erase_if(members, [&toRemove](std::int64_t id) {
                return std::find(toRemove->begin(), toRemove->end(), id) != toRemove->end();
            });
        }
        MessagingGroupEntity::Changes changes;
        changes.members = std::move(members);
        result =
            co_await ContactsRepository::upsertMessagingGroup((stored ? *stored : group).copyWith(changes));
    });
    co_return result;
}

// Each early return below logs the reason and leaves the key table untouched. As no pair is stored
// then, a later load with ensureKeyExists has a reason to fetch again.
Task<> ContactResolver::prepareGroupKeyPair(const GetEntityInfoResponse& answer) {
    // Built ahead of the try block because the catch handler uses it too.
    const QString failed =
        QStringLiteral("Failed while decrypt private key of ") + QString::number(answer.orvoId);
    try {
        if (!answer.keyPair) {
            AppLog::fatal(failed, LogError::fromText(QStringLiteral("The answer carries no key pair")));
            co_return;
        }
        ContactKeyPairEntity pair = ContactKeyPairEntity::fromMap(*answer.keyPair);
        // The public key is required here as well, since the hash below may have to be made from
        // it. A missing hash alone does not reject the pair.
        if (!pair.privateKey || pair.privateKey->isEmpty() || !pair.publicKey) {
            AppLog::fatal(failed, LogError::fromText(QStringLiteral("The answer carries no private key")));
            co_return;
        }
        std::optional<QString> privateKey =
            co_await KeysRepository::decodePrivateKey(pair.privateKey, groupPassPhrase(answer.orvoId));
        // An answer without a hash gets the MD5 of the public key, so the stored pair has one to
        // be looked up by.
        if (!pair.xHash || pair.xHash->isEmpty()) {
            pair.xHash = CryptoUtil::generateMd5(*pair.publicKey);
        }
        if (!privateKey) {
            AppLog::fatal(failed,
                          LogError::fromText(QStringLiteral("The pass phrase does not open the key")));
            co_return;
        }
        // The id of the answer itself replaces whatever id the key map carried, so the pair is
        // filed under the group that was asked for.
        pair.orvoId = answer.orvoId;
        pair.privateKey = std::move(privateKey);
        co_await KeysRepository::insertContactKeyPair(std::move(pair));
    } catch (...) {
        AppLog::fatal(failed, std::current_exception());
    }
}

Task<std::optional<QString>>
ContactResolver::generateNameForMsgGroupFromMemberIds(std::vector<std::int64_t> ids) {
    AppLog::info(QStringLiteral("Generating name for messaging group with members ") + idList(ids));
    try {
        // Resolves every id, including those beyond the ten that are used, and one that fails
        // makes the whole name fail. The ids are moved away here, which is why they are logged
        // before.
        const std::vector<IndividualEntity> members = co_await getIndividualsByOrvoId(std::move(ids));
        if (members.empty()) {
            AppLog::info(QStringLiteral("Participants list is empty. Cannot update msg group name."));
            co_return std::nullopt;
        }
        QStringList names;
        for (const IndividualEntity& member : members) {
            // Twelve members give the first ten names joined by commas, with nothing to show that
            // two were left out.
            if (names.size() == kMaxGeneratedNameMembers) {
                break;
            }
            names.append(member.firstName.isEmpty() ? member.formattedName() : member.firstName);
        }
        co_return names.join(QStringLiteral(", "));
    } catch (...) {
        AppLog::warn(QStringLiteral("Failed to generate name for messaging group"), std::current_exception());
        co_return std::nullopt;
    }
}

// Works through the groups one after another. A group whose name cannot be made is skipped, but an
// exception from the transaction ends the loop and reaches the two callers, which log it.
Task<> ContactResolver::renameGroups(std::vector<MessagingGroupEntity> groups) {
    for (const MessagingGroupEntity& group : groups) {
        const std::optional<QString> name = co_await generateNameForMsgGroupFromMemberIds(group.members);
        if (!name) {
            continue;
        }
        MessagingGroupEntity::Changes changes;
        changes.name = *name;
        // Marks the name as replaceable: updateUserMsgGroupName renames only groups with this
        // flag, so names made here can follow later changes of their members.
        changes.isNameGenerated = true;
        // The name took a wait (members may be fetched): the row is read again with the write,
        // so members changed meanwhile are kept.
        co_await DatabaseService::userDatabase()->database()->transaction(
            [&group, &changes](DatabaseExecutor&) -> Task<> {
                const std::optional<MessagingGroupEntity> stored =
                    co_await ContactsRepository::findMessagingGroup(group.orvoId);
                // A group whose row has disappeared during the wait is not created again from the
                // older copy.
                if (stored) {
                    co_await ContactsRepository::upsertMessagingGroup(stored->copyWith(changes));
                }
            });
    }
}

Task<> ContactResolver::updateMsgGroupsWithEmptyName() {
    AppLog::info(QStringLiteral("Updating messaging groups with empty name."));
    try {
        auto unnamed = co_await ContactsRepository::getMessagingGroupsWithoutName();
        co_await renameGroups(std::move(unnamed));
    } catch (...) {
        AppLog::warn(QStringLiteral("Failed to update messaging group names for groups without name"),
                     std::current_exception());
    }
}

Task<> ContactResolver::updateUserMsgGroupName(qint64 userOrvoId) {
    AppLog::info(QStringLiteral("Updating groups name which user ") + QString::number(userOrvoId) +
                 QStringLiteral(" is a member of."));
    try {
        std::vector<MessagingGroupEntity> groups =
            co_await ContactsRepository::getMessagingGroupsByParticipantOrvoId(QString::number(userOrvoId));
        // Drops the groups whose name was not generated, so a name somebody chose survives a
        // change of one of the members.
        std::erase_if(groups, [](const MessagingGroupEntity& group) { return !group.isNameGenerated; });
        co_await renameGroups(std::move(groups));
    } catch (...) {
        AppLog::warn(QStringLiteral("Failed to update messaging groups names with participant ") +
                         QString::number(userOrvoId),
                     std::current_exception());
    }
}

} // namespace orvo
