/*
 * Chooses the text shown for a person or a group and recognises service accounts. Personal names
 * come from a chain of fallbacks that ends in the numeric id, so a contact with neither name nor
 * e-mail still gets a label. Group labels pick a translation key and a count by kind, then leave
 * the plural form to Translations. The functions keep no state between calls.
 */
#include "database/entities/contact_utils.h"

#include <QStringList>

#ifndef ORVO_VC_SERVICE_EMAIL
#error "ORVO_VC_SERVICE_EMAIL must be defined by the build"
#endif

namespace orvo {
namespace {

// Whitespace counts as text here, so a name of one space passes as non-empty.
bool isNonEmpty(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

// One plural key per group kind; the count shown is the group's size.
struct GroupDescription {
    const char* key;
    std::int64_t count;
};

// The role test comes first, so a role group that has a parent is still labelled as a role. With 5
// members and 2 non-members the count is 7.
GroupDescription describe(const OrganizationGroupEntity& group) {
    const std::int64_t size = group.membersCount + group.non_members_count;
    if (group.roleType) {
        return {"label.group_type_title.role", size};
    }
    if (!group.parentGroup) {
        return {"label.group_type_title.org_group", size};
    }
    return {"label.group_type_title.subgroup", size};
}

GroupDescription describe(const OnCallGroupEntity& group) {
    // Counts the entries of the members list itself, not the membersCount field.
    return {"label.group_type_title.on_call_group", static_cast<std::int64_t>(group.members.size())};
}

GroupDescription describe(const MessagingGroupEntity& group) {
    return {"label.group_type_title.msg_group", static_cast<std::int64_t>(group.members.size())};
}

} // namespace

QString ContactUtils::assembleContactName(const std::optional<QString>& firstName, std::int64_t orvoId,
                                          const NameParts& parts) {
    // For "Ann" and "Lee" this leads to "Ann Lee", or "Lee, Ann" when reversed. With only "Lee"
    // present no separator appears, because join sees a single element.
    const std::optional<QString>& first = parts.isReverse ? parts.lastName : firstName;
    const std::optional<QString>& second = parts.isReverse ? firstName : parts.lastName;
    QStringList present;
    for (const std::optional<QString>* part : {&first, &second}) {
        if (isNonEmpty(*part)) {
            present << **part;
        }
    }
    QString name = present.join(parts.isReverse ? QStringLiteral(", ") : QStringLiteral(" "));
    if (name.isEmpty()) {
        name = isNonEmpty(parts.email) ? *parts.email : QString::number(orvoId);
    }
    name = name.trimmed();
    if (isNonEmpty(parts.acronymPrefix)) {
        return *parts.acronymPrefix + QStringLiteral(" · ") + name;
    }
    return name;
}

bool ContactUtils::isValidDisplayName(const IndividualEntity& individual) {
    return isNonEmpty(individual.displayName);
}

bool ContactUtils::checkNames(const QList<std::optional<QString>>& names) {
    for (const std::optional<QString>& name : names) {
        if (isNonEmpty(name)) {
            return true;
        }
    }
    return false;
}

QString ContactUtils::displayContactName(const IndividualEntity& individual) {
    if (isValidDisplayName(individual)) {
        return *individual.displayName;
    }
    if (checkNames({individual.firstName, individual.lastName})) {
        QStringList names;
        for (const std::optional<QString>& name :
             {std::optional<QString>(individual.firstName), individual.lastName}) {
            if (isNonEmpty(name)) {
                names << *name;
            }
        }
        return names.join(QStringLiteral(", "));
    }
    // Presence is enough here: an empty e-mail is returned as it is, whereas assembleContactName
    // would move on to the id.
    if (individual.email) {
        return *individual.email;
    }
    return QString::number(individual.orvoId);
}

QString ContactUtils::getTitle(const IndividualEntity& individual) {
    return isValidDisplayName(individual) ? *individual.displayName : displayContactName(individual);
}

QString ContactUtils::groupTypeAndMembersString(const Translations& context, const GroupEntity& group) {
    // The kind held by the variant selects the describe overload, so a kind added to GroupEntity
    // needs an overload of its own.
    const GroupDescription description = std::visit([](const auto& g) { return describe(g); }, group);
    return context.plural(QString::fromLatin1(description.key), description.count);
}

bool ContactUtils::isServiceOrHardcodedContact(const ContactEntity& contact) {
    const IndividualEntity* individual = std::get_if<IndividualEntity>(&contact);
    if (!individual) {
        return false;
    }
    // A missing service flag counts as false, and an absent e-mail never equals the service
    // address, so a contact with neither is an ordinary one.
    return individual->service.value_or(false) || individual->email == virtualConversationServiceEmail();
}

QString ContactUtils::virtualConversationServiceEmail() {
    // QStringLiteral works on a string literal at compile time, so the build must define the
    // setting with its quotes.
    return QStringLiteral(ORVO_VC_SERVICE_EMAIL);
}

} // namespace orvo
