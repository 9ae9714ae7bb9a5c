#include "engine/contacts/contact_resolver.h"

#include "api/apis/contacts_api.h"
#include "database/entities/group_entities.h"
#include "database/entities/individual_entity.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/keys_repository.h"
#include "foundation/log/app_log.h"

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

ChatEngineContact fromGroup(const ContactEntityBase& group, OrvoContactType type, bool isMember) {
    ChatEngineContact contact;
    contact.base = {QString::number(group.orvoId), type};
    contact.isMember = isMember;
    contact.activityStatus = group.activityStatus;
    return contact;
}

ChatEngineContact fromOrgGroup(const OrganizationGroupEntity& group) {
    return fromGroup(group, group.roleType ? OrvoContactType::roleGroup : OrvoContactType::organizationGroup,
                     group.isMember);
}

// The stored row of an id: first where its kind is kept, then in every table.
QCoro::Task<std::optional<ChatEngineContact>> cached(qint64 orvoId, OrvoContactType type) {
    switch (type) {
    case OrvoContactType::user:
        if (auto row = co_await ContactsRepository::getIndividual(orvoId)) {
            co_return fromIndividual(*row);
        }
        break;
    case OrvoContactType::organizationGroup:
    case OrvoContactType::roleGroup:
        if (auto row = co_await ContactsRepository::findOrgGroup(orvoId)) {
            co_return fromOrgGroup(*row);
        }
        break;
    case OrvoContactType::messagingGroup:
        if (auto row = co_await ContactsRepository::findMessagingGroup(orvoId)) {
            co_return fromGroup(*row, OrvoContactType::messagingGroup, row->isMember);
        }
        break;
    case OrvoContactType::onCallGroup:
        if (auto row = co_await ContactsRepository::findOnCallGroup(orvoId)) {
            co_return fromGroup(*row, OrvoContactType::onCallGroup, true);
        }
        break;
    case OrvoContactType::unknown:
        break;
    }
    if (auto row = co_await ContactsRepository::getIndividual(orvoId)) {
        co_return fromIndividual(*row);
    }
    if (auto row = co_await ContactsRepository::findOnCallGroup(orvoId)) {
        co_return fromGroup(*row, OrvoContactType::onCallGroup, true);
    }
    if (auto row = co_await ContactsRepository::findOrgGroup(orvoId)) {
        co_return fromOrgGroup(*row);
    }
    if (auto row = co_await ContactsRepository::findContactRole(orvoId)) {
        co_return fromOrgGroup(*row);
    }
    if (auto row = co_await ContactsRepository::findMessagingGroup(orvoId)) {
        co_return fromGroup(*row, OrvoContactType::messagingGroup, row->isMember);
    }
    co_return std::nullopt;
}

// Asks the server for the id and stores what it answers; the stored star is kept.
QCoro::Task<std::optional<ChatEngineContact>> fetchAndStore(qint64 orvoId, OrvoContactType type) {
    AppLog::info(QStringLiteral("Trying to fetch contact ") + QString::number(orvoId) + QLatin1Char(' ') +
                 QString::number(static_cast<int>(type)) + QStringLiteral(" from API."));
    const GetEntityInfoResponse answer =
        co_await ContactsAPI::getEntityInfo(orvoId, std::nullopt, ContactLoadReason::newMessage);
    if (answer.individual) {
        IndividualEntity individual = IndividualEntity::fromMap(*answer.individual);
        if (const auto stored = co_await ContactsRepository::getIndividual(individual.orvoId)) {
            individual.isStarred = stored->isStarred;
        }
        co_return fromIndividual(co_await ContactsRepository::upsertIndividual(std::move(individual)));
    }
    if (answer.organizationGroup) {
        OrganizationGroupEntity group = OrganizationGroupEntity::fromMap(*answer.organizationGroup);
        if (const auto stored = co_await ContactsRepository::findGroupOrRole(group.orvoId)) {
            group.isStarred = stored->isStarred;
        }
        co_return fromOrgGroup(co_await ContactsRepository::upsertOrganizationGroup(std::move(group)));
    }
    // Messaging and on-call groups are stored by their own sync; answer the kind.
    if (answer.contactType != OrvoContactType::unknown) {
        ChatEngineContact contact;
        contact.base = {QString::number(orvoId), answer.contactType};
        co_return contact;
    }
    co_return std::nullopt;
}

} // namespace

QCoro::Task<std::optional<ChatEngineContact>> ContactResolver::resolve(qint64 orvoId, OrvoContactType type,
                                                                       bool forceLoad,
                                                                       bool loadIfDeletedOrFailed,
                                                                       std::optional<QString> nameHint) {
    std::optional<ChatEngineContact> stored = co_await cached(orvoId, type);
    const bool reload = stored && loadIfDeletedOrFailed && isDeletedOrFailed(stored->activityStatus);
    if (stored && !forceLoad && !reload) {
        co_return stored;
    }
    try {
        if (auto fetched = co_await fetchAndStore(orvoId, type)) {
            co_return fetched;
        }
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while loading contact ") + QString::number(orvoId) +
                         QStringLiteral(". Was stored before? ") +
                         (stored ? QStringLiteral("Yes") : QStringLiteral("No")) + QLatin1Char('.'),
                     std::current_exception());
    }
    if (stored) {
        co_return stored;
    }
    if (type == OrvoContactType::unknown || type == OrvoContactType::user) {
        // Kept as a failed row so that a message from it is still stored and shown.
        IndividualEntity placeholder;
        placeholder.orvoId = orvoId;
        placeholder.contactType = type;
        placeholder.activityStatus = ContactActivityStatus::failed;
        placeholder.lastUpdatedAt = QDateTime::currentDateTimeUtc();
        placeholder.firstName = nameHint && !nameHint->isEmpty() ? *nameHint : QString::number(orvoId);
        placeholder.displayName = placeholder.firstName;
        co_return fromIndividual(co_await ContactsRepository::upsertIndividual(std::move(placeholder)));
    }
    throw ContactException(QStringLiteral("Contact ") + QString::number(orvoId) +
                           QStringLiteral(" cannot be resolved"));
}

QCoro::Task<std::optional<BaseOrvoContact>>
ContactResolver::getBaseContact(qint64 orvoId, OrvoContactType fallbackType, std::optional<QString> nameHint,
                                bool loadIfDeletedOrFailed, bool enableDeleted, bool enableFailed) {
    const std::optional<ChatEngineContact> contact =
        co_await resolve(orvoId, fallbackType, false, loadIfDeletedOrFailed, std::move(nameHint));
    if (!contact) {
        co_return std::nullopt;
    }
    if (contact->activityStatus == ContactActivityStatus::deleted && !enableDeleted) {
        throw ContactException(QStringLiteral("Contact cannot be deleted"));
    }
    if (contact->activityStatus == ContactActivityStatus::failed && !enableFailed) {
        throw ContactException(QStringLiteral("Contact cannot be failed"));
    }
    co_return contact->base;
}

QCoro::Task<std::optional<ChatEngineContact>> ContactResolver::getContact(qint64 orvoId, OrvoContactType type,
                                                                          bool forceLoad) {
    co_return co_await resolve(orvoId, type, forceLoad, false, std::nullopt);
}

QCoro::Task<std::optional<ChatEngineContact>> ContactResolver::getIndividual(qint64 orvoId) {
    if (const auto row = co_await ContactsRepository::getIndividual(orvoId)) {
        co_return fromIndividual(*row);
    }
    co_return std::nullopt;
}

QCoro::Task<BaseOrvoContact> ContactResolver::getBaseContactEnsuringKey(qint64 orvoId) {
    const std::optional<ChatEngineContact> contact =
        co_await resolve(orvoId, OrvoContactType::user, false, false, std::nullopt);
    if (!contact) {
        throw ContactException(QStringLiteral("Contact ") + QString::number(orvoId) +
                               QStringLiteral(" cannot be resolved"));
    }
    (void)co_await KeysRepository::getContactKeyPair(orvoId, contact->base.type, false);
    co_return contact->base;
}

QCoro::Task<> ContactResolver::validateContactRelations(qint64 orvoId, OrvoContactType correctType) {
    co_await updateContactTypeForConversations(orvoId, correctType);
    co_await deleteContactsWithOrvoIdAndWrongType(orvoId, correctType);
}

QCoro::Task<> ContactResolver::updateContactTypeForConversations(qint64 orvoId, OrvoContactType correctType) {
    for (const ConversationView& conversation : co_await ChatRepository::getConversationsByOrvoId(orvoId)) {
        if (conversation.contactType == correctType) {
            continue;
        }
        AppLog::info(QStringLiteral("Conversation ") + conversation.uuid +
                     QStringLiteral(" has wrong contactType (") + toString(conversation.contactType) +
                     QStringLiteral(") for ") + QString::number(orvoId) +
                     QStringLiteral(" contact. Changing to ") + toString(correctType));
        // Read and written in one transaction, so a change made meanwhile is kept.
        co_await ChatRepository::updateConversation(conversation.uuid,
                                                    [correctType](const ConversationEntity& stored) {
                                                        ConversationEntity::Changes changes;
                                                        changes.contactType = correctType;
                                                        return stored.copyWith(changes);
                                                    });
    }
}

QCoro::Task<> ContactResolver::deleteContactsWithOrvoIdAndWrongType(qint64 orvoId,
                                                                    OrvoContactType correctType) {
    for (const ContactView& row : co_await ContactsRepository::findContactsByOrvoId(orvoId)) {
        if (row.contactType == correctType) {
            continue;
        }
        AppLog::info(QStringLiteral("Deleting contact ") + QString::number(orvoId) + QStringLiteral(" (") +
                     toString(row.contactType) + QStringLiteral(") because correct type is ") +
                     toString(correctType));
        co_await ContactsRepository::deleteContact(row);
    }
}

QCoro::Task<ContactKeyPairEntity> KeyPairStore::getContactKeyPair(qint64 orvoId, OrvoContactType type,
                                                                  bool forceUpdate, QString password) {
    co_return co_await KeysRepository::getContactKeyPair(
        orvoId, type, forceUpdate, password.isEmpty() ? std::nullopt : std::optional<QString>(password));
}

QCoro::Task<std::optional<ContactKeyPairEntity>> KeyPairStore::getStoredKeyPair(qint64 orvoId,
                                                                                QString xHash) {
    co_return co_await KeysRepository::getStoredKeyPair(orvoId, std::move(xHash));
}

ChatEngineDependencies defaultEngineDependencies(const AppUserEntity&) {
    ChatEngineDependencies dependencies;
    dependencies.contacts = std::make_shared<ContactResolver>();
    dependencies.keys = std::make_shared<KeyPairStore>();
    return dependencies.withDefaults();
}

} // namespace orvo
