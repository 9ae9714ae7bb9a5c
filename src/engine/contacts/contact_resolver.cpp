/*
 * Turns an orvo id into a contact row, reading the stored rows first and asking the server when
 * they don't suffice. `loadContact` is the centre: it tries `getCachedContact`, then `fetch`, and
 * after an HTTP failure `storeFailedOutcome`, so that a refused contact still leaves a row behind.
 * The getters built on it differ in the options they pass and in how they convert the row or judge
 * its status. Group members take a path of their own, which reads and requests them in bulk and
 * falls back to single loads only for those still absent.
 */
#include "engine/contacts/contact_resolver.h"

#include "api/apis/oncall_api.h"
#include "api/http/http_error.h"
#include "api/resolver/data_resolver.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/keys_repository.h"
#include "database/store/user_store_manager.h"
#include "engine/contacts/contact_groups.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"

#include <algorithm>
#include <unordered_set>

namespace orvo {
namespace {

ChatEngineContact fromIndividual(const IndividualEntity& individual) {
    ChatEngineContact contact;
    contact.base = {QString::number(individual.orvoId), OrvoContactType::user};
    contact.isNonOrvo = individual.isNonOrvo();
    contact.canSendAnyMessages = individual.canSendAnyMessages();
    contact.isInactiveUser = individual.user_status == QStringLiteral("inactive");
    contact.email = individual.email;
    contact.mobile = individual.mobileNumber;
    contact.activityStatus = individual.activityStatus;
    return contact;
}

// Individuals have a fuller conversion of their own. For groups the kind comes from the variant's
// alternative, and membership is copied only from messaging and organization groups; an on-call
// group leaves `isMember` at its default.
ChatEngineContact fromRow(const ContactRow& row) {
    if (const auto* individual = std::get_if<IndividualEntity>(&row)) {
        return fromIndividual(*individual);
    }
    ChatEngineContact contact;
    const ContactEntityBase& base = contactBase(row);
    contact.base = {QString::number(base.orvoId), contactKind(row)};
    contact.activityStatus = base.activityStatus;
    if (const auto* group = std::get_if<MessagingGroupEntity>(&row)) {
        contact.isMember = group->isMember;
    } else if (const auto* org = std::get_if<OrganizationGroupEntity>(&row)) {
        contact.isMember = org->isMember;
    }
    return contact;
}

QString kindName(OrvoContactType type) {
    return toName(type);
}

// The server's answer status, 0 for failures without one.
int statusOf(const std::exception_ptr& failure) {
    // An `exception_ptr` can't be inspected directly, so it is thrown again and caught by type.
    try {
        std::rethrow_exception(failure);
    } catch (const HttpError& error) {
        return error.statusCode();
    } catch (...) {
        return 0;
    }
}

// A messaging group from the "attributes" of an entity-info answer.
MessagingGroupEntity messagingGroupFromAnswer(const Json& attributes) {
    MessagingGroupEntity group;
    group.orvoId = json::requireInt(attributes, "orvo_id");
    group.contactType = OrvoContactType::messagingGroup;
    for (const Json& participant : json::requireArray(attributes, "participants")) {
        const qint64 member = json::requireInt(participant, "orvo_id");
        group.members.push_back(member);
    }
    group.membersCount = static_cast<std::int64_t>(group.members.size());
    // A name that is absent or not a string becomes an empty one, which `fetch` takes as the sign
    // to keep the stored name or generate one.
    const auto name = attributes.find("name");
    group.name = name != attributes.end() && name->is_string()
                     ? QString::fromStdString(name->get<std::string>())
                     : QString();
    // The answer states the opposite of membership. Without the flag, `value_or(false)` is negated
    // to true, so the user counts as a member unless told otherwise.
    group.isMember = !json::optionalBool(attributes, "nolonger_a_participant").value_or(false);
    // Without an integer timestamp the row is dated now, so `lastUpdatedAt` is filled either way.
    const auto updated = attributes.find("last_updated_epoch_msec");
    group.lastUpdatedAt = updated != attributes.end() && updated->is_number_integer()
                              ? QDateTime::fromMSecsSinceEpoch(updated->get<qint64>())
                              : QDateTime::currentDateTime();
    group.activityStatus = ContactActivityStatus::active;
    return group;
}

// Writes the row through the upsert of its kind and returns what the repository hands back. The
// last line takes whatever is left for an on-call group: a new alternative in `ContactRow` needs
// its own branch here, or `std::get` throws `std::bad_variant_access`.
Task<ContactRow> storeRow(ContactRow row) {
    if (auto* individual = std::get_if<IndividualEntity>(&row)) {
        co_return co_await ContactsRepository::upsertIndividual(std::move(*individual));
    }
    if (auto* org = std::get_if<OrganizationGroupEntity>(&row)) {
        co_return co_await ContactsRepository::upsertOrganizationGroup(std::move(*org));
    }
    if (auto* group = std::get_if<MessagingGroupEntity>(&row)) {
        co_return co_await ContactsRepository::upsertMessagingGroup(std::move(*group));
    }
    co_return co_await ContactsRepository::upsertOnCallGroup(std::get<OnCallGroupEntity>(std::move(row)));
}

} // namespace

// The reference points into `row`, so it must not outlive it. Each alternative of the variant has
// to derive from `ContactEntityBase` for the visit to compile.
const ContactEntityBase& contactBase(const ContactRow& row) {
    return std::visit([](const auto& entity) -> const ContactEntityBase& { return entity; }, row);
}

// Derives the kind from the alternative the row holds, not from its `contactType` field. Roles and
// organization groups share one entity, and `roleType` alone tells them apart.
OrvoContactType contactKind(const ContactRow& row) {
    if (std::holds_alternative<IndividualEntity>(row)) {
        return OrvoContactType::user;
    }
    if (const auto* org = std::get_if<OrganizationGroupEntity>(&row)) {
        return org->roleType ? OrvoContactType::roleGroup : OrvoContactType::organizationGroup;
    }
    return std::holds_alternative<MessagingGroupEntity>(row) ? OrvoContactType::messagingGroup
                                                             : OrvoContactType::onCallGroup;
}

// `type` is only a hint for where to look first. When that lookup finds nothing, all kinds are
// tried, so a caller with a wrong or unknown type still gets the stored row, and must read its
// kind with `contactKind`.
Task<std::optional<ContactRow>> ContactResolver::getCachedContact(qint64 orvoId, OrvoContactType type) {
    switch (type) {
    case OrvoContactType::user:
        if (auto row = co_await ContactsRepository::getIndividual(orvoId)) {
            co_return ContactRow(std::move(*row));
        }
        break;
    case OrvoContactType::organizationGroup:
    case OrvoContactType::roleGroup:
        if (auto row = co_await ContactsRepository::findOrgGroup(orvoId)) {
            co_return ContactRow(std::move(*row));
        }
        break;
    case OrvoContactType::messagingGroup:
        if (auto row = co_await ContactsRepository::findMessagingGroup(orvoId)) {
            co_return ContactRow(std::move(*row));
        }
        break;
    case OrvoContactType::onCallGroup:
        if (auto row = co_await ContactsRepository::findOnCallGroup(orvoId)) {
            co_return ContactRow(std::move(*row));
        }
        break;
    case OrvoContactType::unknown:
        break;
    }
    // The order matters when one id has rows of several kinds: the first match wins. For example,
    // an id asked for as a messaging group but stored as an on-call group misses the hinted
    // lookup, misses the individuals and is found here by the second query.
    if (auto row = co_await ContactsRepository::getIndividual(orvoId)) {
        co_return ContactRow(std::move(*row));
    }
    if (auto row = co_await ContactsRepository::findOnCallGroup(orvoId)) {
        co_return ContactRow(std::move(*row));
    }
    if (auto row = co_await ContactsRepository::findOrgGroup(orvoId)) {
        co_return ContactRow(std::move(*row));
    }
    if (auto row = co_await ContactsRepository::findContactRole(orvoId)) {
        co_return ContactRow(std::move(*row));
    }
    if (auto row = co_await ContactsRepository::findMessagingGroup(orvoId)) {
        co_return ContactRow(std::move(*row));
    }
    co_return std::nullopt;
}

// Returns the stored row when it is good enough, else the server's. HTTP failures are turned into
// a stored outcome; other failures are logged and passed on without writing a failed row.
Task<ContactRow> ContactResolver::loadContact(qint64 orvoId, OrvoContactType type,
                                              ContactLoadOptions options) {
    // Declared outside the `try` because the later steps need it too: the request's timestamp, the
    // 304 answer and the failed outcome all depend on what was stored.
    std::optional<ContactRow> stored;
    try {
        stored = co_await getCachedContact(orvoId, type);
        // A deleted or failed row is normally returned from the store like any other; only this
        // option (or `forceLoad`) gives the contact another chance at the server.
        const bool reload =
            stored && options.loadIfDeletedOrFailed && isDeletedOrFailed(contactBase(*stored).activityStatus);
        if (!options.forceLoad && !reload && stored) {
            bool keyMissing = false;
            // Only groups are checked, since `fetch` prepares a group's key pair from the entity
            // info and so can supply the missing key. For individuals a fetch would bring none.
            if (options.ensureKeyExists && isGroup(contactKind(*stored))) {
                const auto key = co_await KeysRepository::findContactKeyPair(orvoId);
                keyMissing = !key;
            }
            if (!keyMissing) {
                co_return *stored;
            }
            AppLog::warn(QStringLiteral("Key not found for contact ") + QString::number(orvoId) +
                         QStringLiteral(". "));
        }
    } catch (...) {
        AppLog::error(QStringLiteral("Unexpected issue happened during contact load"),
                      std::current_exception());
        throw;
    }
    AppLog::info(QStringLiteral("Trying to fetch contact ") + QString::number(orvoId) + QLatin1Char(' ') +
                 kindName(type) + QStringLiteral(" from API."));
    // The failure is carried out of the handler because C++ allows no `co_await` inside a `catch`
    // block, and storing the outcome has to await.
    std::exception_ptr serverFailure;
    int status = 0;
    try {
        // The `co_await` has to stay inside the `try`: returning the task itself would let its
        // failure pass by these handlers.
        co_return co_await fetch(orvoId, stored, options);
    } catch (const HttpError& failure) {
        serverFailure = std::current_exception();
        status = failure.statusCode();
    } catch (...) {
        AppLog::error(QStringLiteral("Unexpected issue happened during contact load"),
                      std::current_exception());
        throw;
    }
    // 304 means the contact hasn't changed since the timestamp `fetch` sent, so the stored row is
    // still current and nothing is written.
    if (status == 304 && stored) {
        co_return *stored;
    }
    // Built before the call below, which moves `stored` away.
    const QString before = stored ? QStringLiteral("Yes - ") + toName(contactBase(*stored).activityStatus) +
                                        QLatin1Char(' ') + kindName(contactKind(*stored))
                                  : QStringLiteral("No");
    AppLog::warn(QStringLiteral("Error while loading contact ") + QString::number(orvoId) + QLatin1Char(' ') +
                     kindName(type) + QStringLiteral(". Was stored before? ") + before + QLatin1Char('.'),
                 serverFailure);
    ContactRow outcome;
    try {
        // Only 422 counts as deleted. With any other status, 500 for instance, a stored row comes
        // back unchanged, and a contact never stored gets a failed placeholder.
        outcome = co_await storeFailedOutcome(orvoId, type, options.name, status == 422, std::move(stored));
    } catch (...) {
        AppLog::error(QStringLiteral("Unexpected issue happened during contact load"),
                      std::current_exception());
        throw;
    }
    // The row has been written by now, so a caller that asked for the error gets it while later
    // loads still find the outcome in the store.
    if (options.throwErrorAfterStoringFailedContact) {
        std::rethrow_exception(serverFailure);
    }
    co_return outcome;
}

// Requests the entity info, repairs stored data of another kind, then builds and stores the row
// for the kind the server named. HTTP failures go up to `loadContact`, which decides what they
// mean.
Task<ContactRow> ContactResolver::fetch(qint64 orvoId, const std::optional<ContactRow>& stored,
                                        const ContactLoadOptions& options) {
    std::optional<QDateTime> lastUpdatedAt;
    // A deleted or failed row sends no timestamp. Otherwise the server could answer 304 and
    // `loadContact` would return that same row, leaving the contact deleted or failed.
    if (options.useLastUpdatedAt && stored && !isDeletedOrFailed(contactBase(*stored).activityStatus)) {
        lastUpdatedAt = contactBase(*stored).lastUpdatedAt;
    }
    const std::optional<ContactLoadReason> reason = options.loadReason;
    const GetEntityInfoResponse answer = co_await DataResolver::fetchWithAttempts<GetEntityInfoResponse>(
        [orvoId, lastUpdatedAt, reason]() {
            return ContactsAPI::getEntityInfo(orvoId, lastUpdatedAt, reason);
        },
        kFetchAttempts,
        [](const std::exception_ptr& failure) {
            // 422 and 304 are singled out because `loadContact` treats them as answers, which
            // asking again wouldn't change. Every other failure yields true, including one without
            // a status, which counts as 0.
            const int status = statusOf(failure);
            return status != 422 && status != 304;
        });

    // The star is taken over from the stored row, since the row built from the answer replaces it;
    // a contact seen for the first time starts without one.
    const bool starred = stored && contactBase(*stored).isStarred;
    if (stored) {
        // The answer may say organization group for a role, while `contactKind` tells the two
        // apart. A stored role answered as an organization group with a `roleType` is therefore
        // raised to `roleGroup` first; it then matches, and its conversations and rows are left
        // alone.
        OrvoContactType correct = answer.contactType;
        if (answer.organizationGroup &&
            OrganizationGroupEntity::fromMap(*answer.organizationGroup).roleType) {
            correct = OrvoContactType::roleGroup;
        }
        if (correct != contactKind(*stored)) {
            co_await validateContactRelations(orvoId, correct);
        }
    }

    switch (answer.contactType) {
    case OrvoContactType::onCallGroup: {
        // The entity info only tells that this is an on-call group; the row itself is built from a
        // second request to the on-call API.
        const Json map = co_await DataResolver::fetchWithAttempts<Json>(
            [orvoId]() { return OnCallAPI::getOnCallGroup(orvoId); });
        OnCallGroupEntity group = OnCallGroupEntity::fromMap(map);
        group.isStarred = starred;
        OnCallGroupEntity saved = co_await ContactsRepository::upsertOnCallGroup(std::move(group));
        co_await prepareGroupKeyPair(answer);
        // Clears an organization group or role row under the same id. This runs on each on-call
        // fetch, also when nothing was found stored and the relations above weren't validated.
        co_await ContactsRepository::deleteOrganizationGroupOrRole(saved.orvoId);
        co_return saved;
    }
    case OrvoContactType::messagingGroup: {
        MessagingGroupEntity group = messagingGroupFromAnswer(*answer.messagingGroup);
        const auto* storedGroup = stored ? std::get_if<MessagingGroupEntity>(&*stored) : nullptr;
        group.isNameGenerated = storedGroup && storedGroup->isNameGenerated;
        // A nameless group keeps its stored name, so that the title doesn't change with a refresh.
        // Only without one is a name generated from the members, and flagged as such; if that
        // yields nothing, the name stays empty.
        if (group.name.isEmpty()) {
            if (storedGroup && !storedGroup->name.isEmpty()) {
                group.name = storedGroup->name;
            } else if (const auto generated = co_await generateNameForMsgGroupFromMemberIds(group.members)) {
                group.name = *generated;
                group.isNameGenerated = true;
            }
        }
        group.isStarred = starred;
        MessagingGroupEntity saved = co_await ContactsRepository::upsertMessagingGroup(std::move(group));
        co_await prepareGroupKeyPair(answer);
        co_return saved;
    }
    case OrvoContactType::organizationGroup:
    case OrvoContactType::roleGroup: {
        OrganizationGroupEntity group = OrganizationGroupEntity::fromMap(*answer.organizationGroup);
        group.isStarred = starred;
        OrganizationGroupEntity saved =
            co_await ContactsRepository::upsertOrganizationGroup(std::move(group));
        co_await prepareGroupKeyPair(answer);
        // The saved row goes through the repository once more for its members, so callers get the
        // group that this call returns rather than the bare result of the upsert.
        co_return co_await ContactsRepository::getMembersForOrgGroup(std::move(saved));
    }
    case OrvoContactType::user: {
        IndividualEntity individual = IndividualEntity::fromMap(*answer.individual);
        individual.isStarred = starred;
        co_return co_await ContactsRepository::upsertIndividual(std::move(individual));
    }
    case OrvoContactType::unknown:
        break;
    }
    // With an unknown kind, the row is built from whichever part the answer carries and returned
    // without being stored, and no key pair is prepared. An answer with none of the parts ends in
    // the exception below.
    AppLog::warn(QStringLiteral("FETCH CONTACT Unknown contact type ") + QString::number(orvoId));
    if (answer.individual) {
        co_return IndividualEntity::fromMap(*answer.individual);
    }
    if (answer.organizationGroup) {
        co_return OrganizationGroupEntity::fromMap(*answer.organizationGroup);
    }
    if (answer.messagingGroup) {
        co_return messagingGroupFromAnswer(*answer.messagingGroup);
    }
    throw ContactException(QStringLiteral("Contact ") + QString::number(orvoId) +
                           QStringLiteral(" has no kind this client knows"));
}

// Decides what remains of a contact the server didn't deliver. `deleted` matters only for a stored
// row; a contact without one gets a failed placeholder in either case.
Task<ContactRow> ContactResolver::storeFailedOutcome(qint64 orvoId, OrvoContactType type,
                                                     std::optional<QString> name, bool deleted,
                                                     std::optional<ContactRow> stored) {
    if (stored) {
        // A failure that says nothing about the contact itself must not spoil a good row, so it is
        // returned as it stands.
        if (!deleted) {
            co_return *stored;
        }
        if (auto* group = std::get_if<MessagingGroupEntity>(&*stored)) {
            // Gone for this user: no longer a member, whatever else the row says.
            const std::optional<qint64> self = UserStoreManager::signedInUserId();
            // Works on a copy of the member list and takes out the signed-in user, if there is
            // one: members 1, 2, 3 with user 2 become 1, 3. The other members stay.
            std::vector<std::int64_t> members = group->members;
            if (self) {
                std::erase(members, *self);
            }
            MessagingGroupEntity::Changes changes;
            changes.isMember = false;
            changes.members = std::move(members);
            // A group marked failed keeps that status; its membership is still updated.
            if (group->activityStatus != ContactActivityStatus::failed) {
                changes.activityStatus = ContactActivityStatus::deleted;
            }
            co_return co_await ContactsRepository::upsertMessagingGroup(group->copyWith(changes));
        }
        // The row already says that the contact is gone or failed, so there is nothing to write.
        if (isDeletedOrFailed(contactBase(*stored).activityStatus)) {
            co_return *stored;
        }
        ContactRow updated = *stored;
        std::visit([](auto& entity) { entity.activityStatus = ContactActivityStatus::deleted; }, updated);
        co_return co_await storeRow(std::move(updated));
    }

    const QString idText = QString::number(orvoId);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The fields shared by all placeholders. The failed status is what lets
    // `loadIfDeletedOrFailed` ask the server again later, and what `getBaseContact` checks before
    // handing the contact out.
    const auto common = [&](ContactEntityBase& row) {
        row.orvoId = orvoId;
        row.contactType = type;
        row.lastUpdatedAt = now;
        row.isStarred = false;
        row.activityStatus = ContactActivityStatus::failed;
    };
    switch (type) {
    // A contact of unknown kind is kept as an individual, so `contactKind` reports it as a user
    // from then on, although its `contactType` field still says unknown.
    case OrvoContactType::unknown:
    case OrvoContactType::user: {
        IndividualEntity placeholder;
        common(placeholder);
        placeholder.type = QStringLiteral("contact");
        // The caller's name hint serves individuals only. Without it the id stands in for the
        // name, as it does for the groups below: contact 42 is shown as "42".
        placeholder.firstName = name && !name->isEmpty() ? *name : idText;
        placeholder.displayName = placeholder.firstName;
        co_return co_await ContactsRepository::upsertIndividual(std::move(placeholder));
    }
    case OrvoContactType::organizationGroup:
    case OrvoContactType::roleGroup: {
        OrganizationGroupEntity placeholder;
        common(placeholder);
        placeholder.name = idText;
        // Must be set for a role, because `contactKind` has nothing else to tell it from an
        // organization group.
        placeholder.roleType = type == OrvoContactType::roleGroup;
        co_return co_await ContactsRepository::upsertOrganizationGroup(std::move(placeholder));
    }
    case OrvoContactType::messagingGroup: {
        MessagingGroupEntity placeholder;
        common(placeholder);
        placeholder.name = idText;
        co_return co_await ContactsRepository::upsertMessagingGroup(std::move(placeholder));
    }
    case OrvoContactType::onCallGroup: {
        OnCallGroupEntity placeholder;
        common(placeholder);
        placeholder.name = idText;
        co_return co_await ContactsRepository::upsertOnCallGroup(std::move(placeholder));
    }
    }
    throw ContactException(QStringLiteral("Contact ") + idText + QStringLiteral(" has no kind"));
}

// Loads the individuals side by side and returns them in the order of `ids`. The result is
// complete or the call throws: after the first failure the remaining loads are still awaited, but
// their rows are not returned.
Task<std::vector<IndividualEntity>> ContactResolver::getIndividualsByOrvoId(std::vector<std::int64_t> ids) {
    std::vector<Task<IndividualEntity>> loads;
    loads.reserve(ids.size());
    for (const qint64 id : ids) {
        loads.push_back(getContact<IndividualEntity>(id, OrvoContactType::user));
    }
    // Every load is under way; each is awaited to its end before a failure is passed on.
    std::vector<IndividualEntity> individuals;
    individuals.reserve(loads.size());
    std::exception_ptr failure;
    for (auto& load : loads) {
        try {
            auto individual = co_await std::move(load);
            individuals.push_back(std::move(individual));
        } catch (...) {
            // Only the first failure is kept for the caller; later ones are dropped.
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return individuals;
}

// Returns the members without waiting for the new ones to be written, so a slow or failed write
// doesn't hold up or fail the caller.
Task<std::vector<IndividualEntity>> ContactResolver::getGroupMembers(qint64 groupOrvoId,
                                                                     std::vector<std::int64_t> ids) {
    GroupMembers found = co_await fetchGroupMembers(groupOrvoId, std::move(ids));
    storeMembers(std::move(found.unstored));
    co_return std::move(found.members);
}

// Gathers the members in three steps, each asking only for what the one before left in `absent`:
// the store, one request for the whole group, then single loads. The result follows these steps,
// not the order of `ids`.
Task<ContactResolver::GroupMembers> ContactResolver::fetchGroupMembers(qint64 groupOrvoId,
                                                                       std::vector<std::int64_t> ids) {
    std::vector<std::int64_t> wanted;
    std::unordered_set<std::int64_t> absent;
    for (const std::int64_t id : ids) {
        // `insert` reports whether the id is new, which removes duplicates while `wanted` keeps
        // the first-seen order: 5, 7, 5 becomes 5, 7.
        if (absent.insert(id).second) {
            wanted.push_back(id);
        }
    }
    GroupMembers found;
    found.members = co_await ContactsRepository::findAllIndividualsWithOrvoId(wanted);
    for (const IndividualEntity& member : found.members) {
        absent.erase(member.orvoId);
    }
    if (absent.empty()) {
        co_return found;
    }
    // A large group is one request, not one per member.
    try {
        QList<Json> maps = co_await ContactsAPI::getMembers(groupOrvoId);
        for (Json& map : maps) {
            IndividualEntity individual = IndividualEntity::fromMap(map);
            // Each map's JSON goes as soon as its row is read: a large group's answer is megabytes.
            map = Json();
            // `erase` returns 0 for members already found, repeated or never asked for. With 5
            // stored and 7 absent, an answer of 5, 7, 9 adds only 7.
            if (absent.erase(individual.orvoId) > 0) {
                found.unstored.push_back(std::move(individual));
            }
        }
    } catch (const Exception&) {
        AppLog::warn(QStringLiteral("Loading the members of group ") + QString::number(groupOrvoId) +
                         QStringLiteral(" at once failed; loading them one by one"),
                     std::current_exception());
    }
    // Copied, not moved: `getGroupMembers` still needs `unstored` for the write.
    found.members.insert(found.members.end(), found.unstored.begin(), found.unstored.end());
    if (!absent.empty()) {
        std::vector<std::int64_t> rest;
        rest.reserve(absent.size());
        // Walks `wanted` rather than the set, whose iteration order is unspecified, so the single
        // loads start in the order the ids were given.
        for (const std::int64_t id : wanted) {
            if (absent.contains(id)) {
                rest.push_back(id);
            }
        }
        // These rows don't join `unstored`, because a single load goes through the resolver, which
        // does its own storing. A failure here fails the whole call, unlike one of the group
        // request above.
        std::vector<IndividualEntity> resolved = co_await getIndividualsByOrvoId(std::move(rest));
        found.members.insert(found.members.end(), std::make_move_iterator(resolved.begin()),
                             std::make_move_iterator(resolved.end()));
    }
    co_return found;
}

void ContactResolver::storeMembers(std::vector<IndividualEntity> members) {
    if (members.empty()) {
        return;
    }
    // The members are shown already; a later open reads them back (or, when the write
    // failed, asks for them again).
    runDetached(ContactsRepository::upsertIndividuals(std::move(members)),
                QStringLiteral("Storing the members of a group failed"));
}

// Conversations are corrected before rows are deleted; if the first step throws, no contact row
// has been removed. `fetch` calls this before it writes the row of the correct kind.
Task<> ContactResolver::validateContactRelations(qint64 orvoId, OrvoContactType correctType) {
    co_await updateContactTypeForConversations(orvoId, correctType);
    co_await deleteContactsWithOrvoIdAndWrongType(orvoId, correctType);
}

Task<> ContactResolver::updateContactTypeForConversations(qint64 orvoId, OrvoContactType correctType) {
    for (const ConversationView& conversation : co_await ChatRepository::getConversationsByOrvoId(orvoId)) {
        if (conversation.contactType == correctType) {
            continue;
        }
        AppLog::info(QStringLiteral("Conversation ") + conversation.uuid +
                     QStringLiteral(" has wrong contactType (") + kindName(conversation.contactType) +
                     QStringLiteral(") for ") + QString::number(orvoId) +
                     QStringLiteral(" contact. Changing to ") + kindName(correctType));
        // The change is applied to the entity handed to the callback, not to the view read above,
        // and touches the contact type alone.
        co_await ChatRepository::updateConversation(conversation.uuid,
                                                    [correctType](const ConversationEntity& stored) {
                                                        ConversationEntity changed = stored;
                                                        changed.contactType = correctType;
                                                        return changed;
                                                    });
    }
}

Task<> ContactResolver::deleteContactsWithOrvoIdAndWrongType(qint64 orvoId, OrvoContactType correctType) {
    for (const ContactView& contact : co_await ContactsRepository::findContactsByOrvoId(orvoId)) {
        // The comparison is exact: an organization group row is deleted too when the correct type
        // is `roleGroup`, and `fetch` then stores the group anew.
        if (contact.contactType == correctType) {
            continue;
        }
        AppLog::info(QStringLiteral("Deleting contact ") + QString::number(orvoId) + QStringLiteral(" (") +
                     kindName(contact.contactType) + QStringLiteral(") because correct type is ") +
                     kindName(correctType));
        co_await ContactsRepository::deleteContact(contact);
    }
}

// `fallbackType` guides the lookup and shapes a placeholder, but the kind returned is that of the
// row found. The optional is never empty: a contact that can't be used ends in an exception.
Task<std::optional<BaseOrvoContact>>
ContactResolver::getBaseContact(qint64 orvoId, OrvoContactType fallbackType, std::optional<QString> nameHint,
                                bool loadIfDeletedOrFailed, bool enableDeleted, bool enableFailed) {
    ContactLoadOptions options;
    options.loadReason = ContactLoadReason::newMessage;
    options.loadIfDeletedOrFailed = loadIfDeletedOrFailed;
    options.name = std::move(nameHint);
    // Without a timestamp the server is asked for the contact itself rather than whether it has
    // changed.
    options.useLastUpdatedAt = false;
    const ContactRow row = co_await loadContact(orvoId, fallbackType, std::move(options));
    const ContactActivityStatus status = contactBase(row).activityStatus;
    // Checked after loading, so the row is already stored when this throws. The exception carries
    // the id and status, letting the caller tell a deleted contact from a failed one.
    if (status == ContactActivityStatus::deleted && !enableDeleted) {
        throw ContactException(QStringLiteral("Contact cannot be deleted"), orvoId, status);
    }
    if (status == ContactActivityStatus::failed && !enableFailed) {
        throw ContactException(QStringLiteral("Contact cannot be failed"), orvoId, status);
    }
    co_return BaseOrvoContact{QString::number(orvoId), contactKind(row)};
}

// Unlike `getBaseContact`, this doesn't reject deleted or failed contacts: they are returned with
// their `activityStatus`, and the caller has to look at it. Failures are thrown, not reported as
// an empty optional.
Task<std::optional<ChatEngineContact>> ContactResolver::getContact(qint64 orvoId, OrvoContactType type,
                                                                   bool forceLoad) {
    ContactLoadOptions options;
    options.forceLoad = forceLoad;
    auto row = co_await loadContact(orvoId, type, std::move(options));
    co_return fromRow(std::move(row));
}

// Reads the store only; an individual that isn't there gives an empty optional and no request.
Task<std::optional<ChatEngineContact>> ContactResolver::getIndividual(qint64 orvoId) {
    if (const auto row = co_await ContactsRepository::getIndividual(orvoId)) {
        co_return fromIndividual(*row);
    }
    co_return std::nullopt;
}

// The kind isn't known in advance, so the lookup goes through all stored kinds. A group without a
// key is fetched again by `loadContact`; an individual's key is asked for separately once the row
// has shown its kind.
Task<BaseOrvoContact> ContactResolver::getBaseContactEnsuringKey(qint64 orvoId) {
    ContactLoadOptions options;
    options.ensureKeyExists = true;
    options.loadReason = ContactLoadReason::newMessage;
    options.useLastUpdatedAt = false;
    const ContactRow row = co_await loadContact(orvoId, OrvoContactType::unknown, std::move(options));
    const OrvoContactType kind = contactKind(row);
    if (!isGroup(kind)) {
        // Individuals carry no key pair in the entity info: the keys API has it.
        (void)co_await KeysRepository::getContactKeyPair(orvoId, kind, false);
    }
    co_return BaseOrvoContact{QString::number(orvoId), kind};
}

Task<ContactKeyPairEntity> KeyPairStore::getContactKeyPair(qint64 orvoId, OrvoContactType type,
                                                           bool forceUpdate, QString password) {
    // The repository expects no password as an empty optional, while callers here pass an empty
    // string.
    co_return co_await KeysRepository::getContactKeyPair(
        orvoId, type, forceUpdate, password.isEmpty() ? std::nullopt : std::optional<QString>(password));
}

Task<std::optional<ContactKeyPairEntity>> KeyPairStore::getStoredKeyPair(qint64 orvoId, QString xHash) {
    co_return co_await KeysRepository::getStoredKeyPair(orvoId, std::move(xHash));
}

// Wires the production implementations. Each call makes new instances, so two engines don't share
// these objects, and the user passed in has no influence on them.
ChatEngineDependencies defaultEngineDependencies(const AppUserEntity&) {
    ChatEngineDependencies dependencies;
    dependencies.contacts = std::make_shared<ContactResolver>();
    dependencies.keys = std::make_shared<KeyPairStore>();
    dependencies.groups = std::make_shared<ContactGroups>();
    return dependencies;
}

} // namespace orvo
