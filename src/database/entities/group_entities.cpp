/*
 * Builds, copies, compares and stores the three kinds of contact group: organization, on-call and
 * messaging. Organization and on-call groups can be read from JSON in a flat form or in a resource
 * form that nests the fields under "attributes"; all three kinds map to and from database rows,
 * with lists and nested records encoded into single columns. The contact type is set by the code
 * in fromMap and copyWith, but taken from its column in fromDbMap. On-call and messaging groups
 * carry member ids in the row, whereas an organization group stores only a count.
 */
#include "database/entities/group_entities.h"

#include "database/converters/column_converters.h"
#include "database/converters/enum_converters.h"
#include "database/converters/record_converters.h"
#include "database/entities/contact_utils.h"
#include "domain/contacts/id_text.h"

#include <QStringList>

namespace orvo {
namespace {

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Gives "[7, 9]" for two ids and "[]" for none.
QString idsText(const std::vector<std::int64_t>& ids) {
    QStringList items;
    for (std::int64_t id : ids) {
        items << QString::number(id);
    }
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// The group form of the debug text.
template <typename G> QString groupText(const char* className, const G& group, std::size_t membersLength) {
    return QStringLiteral("%1 {orvoId: %2, contactType: %3, activityStatus: %4, isStarred: %5, name: %6, "
                          "lastUpdatedAt: %7, membersCount: %8, membersLength: %9, isGroupMember: %10, "
                          "membersOrvoIdList: %11, canCreateBroadcast: %12, canCreateGroupMessage: %13, "
                          "canSendAnyMessages: %14}")
        .arg(QString::fromLatin1(className))
        .arg(group.orvoId)
        .arg(orvo::toString(group.contactType), orvo::toString(group.activityStatus),
             boolText(group.isStarred), group.name, group.lastUpdatedAt.toString(Qt::ISODateWithMs))
        .arg(group.membersCount)
        .arg(static_cast<qulonglong>(membersLength))
        .arg(boolText(group.isGroupMember()), idsText(group.membersOrvoIdList()),
             boolText(group.canCreateBroadcast()), boolText(group.canCreateGroupMessage()),
             boolText(group.canSendAnyMessages()));
}

// A null pointer, meaning the array is missing, gives an empty list. The key serves only to name
// the field in the error; one element of another type rejects the whole array.
std::vector<std::int64_t> intArray(const Json* array, std::string_view key) {
    std::vector<std::int64_t> ids;
    if (array) {
        for (const Json& element : *array) {
            if (!element.is_number_integer()) {
                // A string_view need not end in a NUL, so its length is passed along.
                throw JsonReadError(QString::fromUtf8(key.data(), static_cast<int>(key.size())),
                                    QStringLiteral("holds a value that is not an integer"));
            }
            ids.push_back(element.get<std::int64_t>());
        }
    }
    return ids;
}

// Groups take the time only when it is an integer; anything else is the parse time.
QDateTime groupTime(const Json& map) {
    // A time given as text or as a real such as 1500.5 is passed over without an error, and the
    // group then counts as updated now.
    const auto it = map.find("last_updated_epoch_msec");
    if (it != map.end() && it->is_number_integer()) {
        return QDateTime::fromMSecsSinceEpoch(it->get<qint64>());
    }
    return QDateTime::currentDateTime();
}

// A missing array reads as an empty list. T must offer a static fromMap; an exception from any
// element abandons the whole list.
template <typename T> std::vector<T> objectList(const Json& map, std::string_view key) {
    std::vector<T> items;
    if (const Json* array = json::optionalArray(map, key)) {
        for (const Json& element : *array) {
            items.push_back(T::fromMap(json::requireObjectValue(element, key)));
        }
    }
    return items;
}

// None becomes a default-constructed SqlValue, while an id of 0 is written as a real 0.
SqlValue optionalInteger(const std::optional<std::int64_t>& value) {
    return value ? SqlValue(static_cast<long long>(*value)) : SqlValue();
}

} // namespace

QString groupFormattedName(const GroupEntityBase& group) {
    // A group without a name is shown by its id: orvoId 42 with an empty name gives "42", and "
    // Ops " gives "Ops".
    return group.name.isEmpty() ? QString::number(group.orvoId) : group.name.trimmed();
}

// ---- OrganizationGroupEntity

bool OrganizationGroupEntity::operator==(const OrganizationGroupEntity& other) const {
    // Written out by hand because members is left out of the comparison. That list isn't a column
    // either, so a group with its members loaded still equals the same group read from its row. A
    // new field has to be added here, or changes to it go unnoticed.
    return static_cast<const GroupEntityBase&>(*this) == static_cast<const GroupEntityBase&>(other) &&
           non_members_count == other.non_members_count && type == other.type && sipUri == other.sipUri &&
           accessType == other.accessType && messageFlag == other.messageFlag && belongs == other.belongs &&
           roleType == other.roleType && pellaryAccount == other.pellaryAccount &&
           canBroadcast == other.canBroadcast && canGroupMessage == other.canGroupMessage &&
           parentGroup == other.parentGroup && acronym == other.acronym &&
           groupmsgFlag == other.groupmsgFlag && open_membership == other.open_membership &&
           organizationInfo == other.organizationInfo && admins == other.admins && isMember == other.isMember;
}

// Follows the loaded list, not membersCount. Neither fromMap nor fromDbMap fills members, so the
// result is empty until a caller has set them.
std::vector<std::int64_t> OrganizationGroupEntity::membersOrvoIdList() const {
    std::vector<std::int64_t> ids;
    ids.reserve(members.size());
    for (const IndividualEntity& member : members) {
        ids.push_back(member.orvoId);
    }
    return ids;
}

bool OrganizationGroupEntity::canCreateBroadcast() const {
    // Unlike group messages, a broadcast needs neither membership nor a member count here.
    return canBroadcast && !isDeletedOrFailed(activityStatus);
}

bool OrganizationGroupEntity::canCreateGroupMessage() const {
    // Uses membersCount because members may not be loaded: a freshly read group with a count of 5
    // and an empty list can still be written to.
    return canGroupMessage && membersCount >= 1 && isMember && !isDeletedOrFailed(activityStatus);
}

OrganizationGroupEntity OrganizationGroupEntity::copyWith(const Changes& changes) const {
    OrganizationGroupEntity copy = *this;
    copy.activityStatus = changes.activityStatus.value_or(activityStatus);
    copy.canGroupMessage = changes.canGroupMessage.value_or(canGroupMessage);
    copy.isMember = changes.isMember.value_or(isMember);
    copy.isStarred = changes.isStarred.value_or(isStarred);
    copy.lastUpdatedAt = changes.lastUpdatedAt.value_or(lastUpdatedAt);
    // Replacing the members doesn't touch membersCount, which stays the stored figure. The other
    // two group kinds recompute their count from the list instead.
    copy.members = changes.members.value_or(members);
    // Derived again from roleType, which Changes can't alter, so the copy's type agrees with its
    // role flag whatever the source held.
    copy.contactType = roleType ? OrvoContactType::roleGroup : OrvoContactType::organizationGroup;
    return copy;
}

QString OrganizationGroupEntity::toString() const {
    return groupText("OrganizationGroupEntity", *this, members.size());
}

// Accepts both JSON forms in one pass. The presence of "attributes" picks the form, and this
// choice then decides the key spelling, the source of the parent group and whether star and
// activity status are read at all.
OrganizationGroupEntity OrganizationGroupEntity::fromMap(const Json& map) {
    json::requireObjectValue(map, "group");
    const bool resourceForm = json::has(map, "attributes");
    // From here on a is the object that holds the fields: the nested one in the resource form, the
    // map itself in the flat form.
    const Json& a = resourceForm ? json::requireObject(map, "attributes") : map;
    // Picks the spelling for the current form, for example "orvoId" when flat and "orvo_id" under
    // "attributes". Fields read with a plain literal are spelled the same way in both forms.
    const auto key = [resourceForm](const char* flat, const char* snake) {
        return resourceForm ? snake : flat;
    };

    OrganizationGroupEntity group;
    group.roleType = json::optionalBool(a, key("roleType", "role_type")).value_or(false);
    group.orvoId = json::requireInt(a, key("orvoId", "orvo_id"));
    const QString name = json::requireString(a, "name").trimmed();
    // The parent under "parent_group" supplies the acronym handed to the name assembly, in both
    // forms. Only the resource form also keeps it as the group's parent; the flat form takes that
    // from "parentGroup" further down.
    std::optional<ParentGroup> prefixParent;
    if (const Json* parent = json::optionalObject(a, "parent_group")) {
        prefixParent = ParentGroup::fromMap(*parent);
    }
    // The name is assembled once, while reading, and stored in that form. A parent without an
    // acronym, or no parent, passes no prefix.
    group.name = ContactUtils::assembleContactName(
        name, group.orvoId, {.acronymPrefix = prefixParent ? prefixParent->acronym : std::nullopt});
    // Read from the outer map, not from a: in the resource form the type stands beside
    // "attributes", not inside it.
    group.type = json::optionalString(map, "type");
    group.sipUri = json::optionalString(a, key("sipUri", "sip_uri"));
    group.accessType = json::optionalString(a, key("accessType", "access_type"));
    group.messageFlag = json::optionalBool(a, key("messageFlag", "message_flag"));
    group.belongs = json::optionalBool(a, "belongs");
    if (const Json* account = json::optionalObject(a, key("pellaryAccount", "pellary_account"))) {
        group.pellaryAccount = PellaryAccount::fromMap(*account);
    }
    group.canBroadcast = json::optionalBool(a, key("canBroadcast", "can_broadcast")).value_or(false);
    group.canGroupMessage =
        json::optionalBool(a, key("canGroupMessage", "can_group_message")).value_or(false);
    if (resourceForm) {
        group.parentGroup = prefixParent;
    } else if (const Json* parent = json::optionalObject(a, "parentGroup")) {
        group.parentGroup = ParentGroup::fromMap(*parent);
    }
    group.acronym = json::optionalString(a, "acronym");
    group.groupmsgFlag = json::optionalBool(a, key("groupmsgFlag", "groupmsg_flag"));
    group.open_membership = json::requireBool(a, "open_membership");
    group.organizationInfo =
        OrganizationInfo::fromMap(json::requireObject(a, key("organizationInfo", "organization_info")));
    group.membersCount = json::requireInt(a, key("membersCount", "members_count"));
    group.non_members_count = json::requireInt(a, "non_members_count");
    // The list is optional, and a missing one means no admins. Errors name "group_admins"
    // whichever spelling was read.
    group.admins = intArray(json::optionalArray(a, key("groupAdmins", "group_admins")), "group_admins");
    group.isMember = json::optionalBool(a, "is_member").value_or(false);
    // The resource form is not asked for a star or an activity status; such a group starts
    // unstarred and active. A caller that must keep an existing star has to set it afterwards, for
    // instance through copyWith.
    if (resourceForm) {
        group.isStarred = false;
        group.activityStatus = ContactActivityStatus::active;
    } else {
        group.isStarred = json::optionalBool(a, "isStarred").value_or(false);
        const std::optional<qint64> status = json::optionalInt(a, "contact_activity_status");
        // Checked before the cast, which would accept any integer: 3 is taken, while 4 or -1
        // throws. A missing status counts as active.
        if (status && (*status < 0 || *status > 3)) {
            throw JsonReadError(QStringLiteral("contact_activity_status"), QStringLiteral("is out of range"));
        }
        group.activityStatus =
            status ? static_cast<ContactActivityStatus>(*status) : ContactActivityStatus::active;
    }
    group.lastUpdatedAt = groupTime(a);
    // Has to come after roleType has been read, since it is the only input to this choice.
    group.contactType = group.roleType ? OrvoContactType::roleGroup : OrvoContactType::organizationGroup;
    return group;
}

// Takes every stored value as it stands: the contact type is decoded from its column, not derived
// from role_type, and the name isn't assembled again. members stays empty, as the row carries only
// members_count.
OrganizationGroupEntity OrganizationGroupEntity::fromDbMap(const SqlRow& row) {
    OrganizationGroupEntity group;
    group.non_members_count = row.integer(QStringLiteral("non_members_count"));
    group.type = row.optionalText(QStringLiteral("type"));
    group.sipUri = row.optionalText(QStringLiteral("sip_uri"));
    group.accessType = row.optionalText(QStringLiteral("access_type"));
    group.messageFlag = row.optionalBoolean(QStringLiteral("message_flag"));
    group.belongs = row.optionalBoolean(QStringLiteral("belongs"));
    group.roleType = row.boolean(QStringLiteral("role_type"));
    group.pellaryAccount =
        NullablePellaryAccountConverter::decode(row.optionalText(QStringLiteral("pellary_account")));
    group.canBroadcast = row.boolean(QStringLiteral("can_broadcast"));
    group.canGroupMessage = row.boolean(QStringLiteral("can_group_message"));
    group.parentGroup =
        NullableParentGroupConverter::decode(row.optionalText(QStringLiteral("parent_group")));
    group.acronym = row.optionalText(QStringLiteral("acronym"));
    group.groupmsgFlag = row.optionalBoolean(QStringLiteral("groupmsg_flag"));
    group.open_membership = row.boolean(QStringLiteral("open_membership"));
    group.organizationInfo =
        NullableOrganizationInfoConverter::decode(row.optionalText(QStringLiteral("organization_info")));
    group.admins = ListIntConverter::decode(row.text(QStringLiteral("admins")));
    group.isMember = row.boolean(QStringLiteral("is_member"));
    group.name = row.text(QStringLiteral("name"));
    group.membersCount = row.integer(QStringLiteral("members_count"));
    group.orvoId = row.integer(QStringLiteral("orvo_id"));
    group.contactType = OrvoContactTypeConverter::decode(row.integer(QStringLiteral("contact_type")));
    group.activityStatus =
        ContactActivityStatusConverter::decode(row.integer(QStringLiteral("contact_activity_status")));
    group.isStarred = row.boolean(QStringLiteral("is_starred"));
    group.lastUpdatedAt = DateTimeConverter::decode(row.integer(QStringLiteral("last_updated_at")));
    return group;
}

// Writes the same column names that fromDbMap reads, so a rename has to be made in both. The
// member list is not written; only its count is.
ColumnValues OrganizationGroupEntity::toDbMap() const {
    return {
        {QStringLiteral("non_members_count"), static_cast<long long>(non_members_count)},
        {QStringLiteral("type"), type},
        {QStringLiteral("sip_uri"), sipUri},
        {QStringLiteral("access_type"), accessType},
        {QStringLiteral("message_flag"), messageFlag},
        {QStringLiteral("belongs"), belongs},
        {QStringLiteral("role_type"), roleType},
        {QStringLiteral("pellary_account"), NullablePellaryAccountConverter::encode(pellaryAccount)},
        {QStringLiteral("can_broadcast"), canBroadcast},
        {QStringLiteral("can_group_message"), canGroupMessage},
        {QStringLiteral("parent_group"), NullableParentGroupConverter::encode(parentGroup)},
        {QStringLiteral("acronym"), acronym},
        {QStringLiteral("groupmsg_flag"), groupmsgFlag},
        {QStringLiteral("open_membership"), open_membership},
        {QStringLiteral("organization_info"), NullableOrganizationInfoConverter::encode(organizationInfo)},
        {QStringLiteral("admins"), ListIntConverter::encode(admins)},
        {QStringLiteral("is_member"), isMember},
        {QStringLiteral("name"), name},
        {QStringLiteral("members_count"), static_cast<long long>(membersCount)},
        {QStringLiteral("orvo_id"), static_cast<long long>(orvoId)},
        {QStringLiteral("contact_type"),
         static_cast<long long>(OrvoContactTypeConverter::encode(contactType))},
        {QStringLiteral("contact_activity_status"),
         static_cast<long long>(ContactActivityStatusConverter::encode(activityStatus))},
        {QStringLiteral("is_starred"), isStarred},
        {QStringLiteral("last_updated_at"), static_cast<long long>(DateTimeConverter::encode(lastUpdatedAt))},
    };
}

// ---- OnCallGroupEntity

bool OnCallGroupEntity::canCreateBroadcast() const {
    // Tests the id list itself, which an on-call group always reads along with its row or its
    // JSON. No membership of the user is asked for here.
    return canBroadcast && !members.empty() && !isDeletedOrFailed(activityStatus);
}

bool OnCallGroupEntity::canCreateGroupMessage() const {
    return canGroupMessage && !members.empty() && !isDeletedOrFailed(activityStatus);
}

// Members can't be changed this way, but the count is still set from the list: a source with a
// stored count of 5 and three ids gives a copy with 3.
OnCallGroupEntity OnCallGroupEntity::copyWith(const Changes& changes) const {
    OnCallGroupEntity copy = *this;
    copy.activityStatus = changes.activityStatus.value_or(activityStatus);
    copy.isStarred = changes.isStarred.value_or(isStarred);
    copy.lastUpdatedAt = changes.lastUpdatedAt.value_or(lastUpdatedAt);
    copy.contactType = OrvoContactType::onCallGroup;
    copy.membersCount = static_cast<std::int64_t>(copy.members.size());
    return copy;
}

QString OnCallGroupEntity::toString() const {
    return groupText("OnCallGroupEntity", *this, members.size());
}

// As with organization groups, "attributes" selects the form. Here the common fields share one
// spelling, and the forms differ in the keys for parent, members and notes and in how strictly
// status and members are demanded.
OnCallGroupEntity OnCallGroupEntity::fromMap(const Json& map) {
    json::requireObjectValue(map, "on-call group");
    const bool resourceForm = json::has(map, "attributes");
    const Json& a = resourceForm ? json::requireObject(map, "attributes") : map;
    OnCallGroupEntity group;
    group.orvoId = json::requireInt(a, "orvo_id");
    group.name = json::requireString(a, "name").trimmed();
    group.canBroadcast = json::optionalBool(a, "can_broadcast").value_or(false);
    group.canGroupMessage = json::optionalBool(a, "can_group_message").value_or(false);
    group.sipUri = json::requireString(a, "sip_uri");
    if (resourceForm) {
        // A resource without a status gets an empty string, whereas the flat form below requires
        // one.
        group.status = json::optionalString(a, "status").value_or(QString());
        group.parentGroup = json::optionalInt(a, "parent_group_id");
        if (const Json* ids = json::optionalArray(a, "member_orvo_ids")) {
            for (const Json& element : *ids) {
                // Each id goes through its text form before parsing, so the check is on the
                // decimal text rather than on the JSON type. One id that doesn't parse rejects the
                // whole group.
                const std::optional<qint64> id = id_text::parse(id_text::textOf(element));
                if (!id) {
                    throw JsonReadError(QStringLiteral("member_orvo_ids"),
                                        QStringLiteral("holds a value that is not a decimal number"));
                }
                group.members.push_back(*id);
            }
        }
        group.notes = objectList<MemberNote>(a, "member_notes");
    } else {
        group.status = json::requireString(a, "status");
        group.parentGroup = json::optionalInt(a, "parent_group");
        // The array is mandatory in this form, so the pointer passed on is never null. Unlike the
        // branch above, intArray accepts JSON integers only.
        group.members = intArray(&json::requireArray(a, "members"), "members");
        group.notes = objectList<MemberNote>(a, "notes");
    }
    // The count isn't read from the JSON but taken from the list, so it has to wait until either
    // branch has filled members.
    group.membersCount = static_cast<std::int64_t>(group.members.size());
    group.shifts = objectList<Shift>(a, "shifts");
    group.isStarred = json::optionalBool(a, "is_starred").value_or(false);
    group.lastUpdatedAt = groupTime(a);
    // The JSON's activity status isn't consulted in either form; a group parsed here is always
    // active.
    group.activityStatus = ContactActivityStatus::active;
    group.contactType = OrvoContactType::onCallGroup;
    return group;
}

OnCallGroupEntity OnCallGroupEntity::fromDbMap(const SqlRow& row) {
    OnCallGroupEntity group;
    group.canBroadcast = row.boolean(QStringLiteral("can_broadcast"));
    group.canGroupMessage = row.boolean(QStringLiteral("can_group_message"));
    // The id list is stored as text in one column. members_count is a separate column and is read
    // as stored, so the two are not compared here.
    group.members = ListIntConverter::decode(row.text(QStringLiteral("members")));
    group.parentGroup = row.optionalInteger(QStringLiteral("parent_group"));
    group.shifts = ShiftsConverter::decode(row.text(QStringLiteral("shifts")));
    group.sipUri = row.text(QStringLiteral("sip_uri"));
    group.status = row.text(QStringLiteral("status"));
    group.notes = MemberNotesConverter::decode(row.text(QStringLiteral("notes")));
    group.name = row.text(QStringLiteral("name"));
    group.membersCount = row.integer(QStringLiteral("members_count"));
    group.orvoId = row.integer(QStringLiteral("orvo_id"));
    group.contactType = OrvoContactTypeConverter::decode(row.integer(QStringLiteral("contact_type")));
    group.activityStatus =
        ContactActivityStatusConverter::decode(row.integer(QStringLiteral("contact_activity_status")));
    group.isStarred = row.boolean(QStringLiteral("is_starred"));
    group.lastUpdatedAt = DateTimeConverter::decode(row.integer(QStringLiteral("last_updated_at")));
    return group;
}

// Shifts, notes and member ids are each encoded into one column value by the converters whose
// decode side fromDbMap uses. A missing parent group goes through optionalInteger, which keeps
// none distinct from 0.
ColumnValues OnCallGroupEntity::toDbMap() const {
    return {
        {QStringLiteral("can_broadcast"), canBroadcast},
        {QStringLiteral("can_group_message"), canGroupMessage},
        {QStringLiteral("members"), ListIntConverter::encode(members)},
        {QStringLiteral("parent_group"), optionalInteger(parentGroup)},
        {QStringLiteral("shifts"), ShiftsConverter::encode(shifts)},
        {QStringLiteral("sip_uri"), sipUri},
        {QStringLiteral("status"), status},
        {QStringLiteral("notes"), MemberNotesConverter::encode(notes)},
        {QStringLiteral("name"), name},
        {QStringLiteral("members_count"), static_cast<long long>(membersCount)},
        {QStringLiteral("orvo_id"), static_cast<long long>(orvoId)},
        {QStringLiteral("contact_type"),
         static_cast<long long>(OrvoContactTypeConverter::encode(contactType))},
        {QStringLiteral("contact_activity_status"),
         static_cast<long long>(ContactActivityStatusConverter::encode(activityStatus))},
        {QStringLiteral("is_starred"), isStarred},
        {QStringLiteral("last_updated_at"), static_cast<long long>(DateTimeConverter::encode(lastUpdatedAt))},
    };
}

// ---- MessagingGroupEntity

MessagingGroupEntity MessagingGroupEntity::copyWith(const Changes& changes) const {
    // Sets the contact type and the count itself, so callers can't pass either. lastUpdatedAt
    // isn't offered as a change and keeps its old value.
    MessagingGroupEntity copy = *this;
    copy.activityStatus = changes.activityStatus.value_or(activityStatus);
    copy.isMember = changes.isMember.value_or(isMember);
    copy.isNameGenerated = changes.isNameGenerated.value_or(isNameGenerated);
    copy.isStarred = changes.isStarred.value_or(isStarred);
    copy.members = changes.members.value_or(members);
    copy.name = changes.name.value_or(name);
    copy.contactType = OrvoContactType::messagingGroup;
    // Counted from copy.members, after the change has been applied. Replacing two ids with [4, 5,
    // 6] gives 3; counting the members of this object would still give 2.
    copy.membersCount = static_cast<std::int64_t>(copy.members.size());
    return copy;
}

QString MessagingGroupEntity::toString() const {
    return groupText("MessagingGroupEntity", *this, members.size());
}

// The count and the contact type come from their columns here, while copyWith recomputes both, so
// even a copy with no changes can differ from the row if the stored values disagree with the list.
MessagingGroupEntity MessagingGroupEntity::fromDbMap(const SqlRow& row) {
    MessagingGroupEntity group;
    group.members = ListIntConverter::decode(row.text(QStringLiteral("members")));
    group.isMember = row.boolean(QStringLiteral("is_member"));
    group.isNameGenerated = row.boolean(QStringLiteral("is_name_generated"));
    group.name = row.text(QStringLiteral("name"));
    group.membersCount = row.integer(QStringLiteral("members_count"));
    group.orvoId = row.integer(QStringLiteral("orvo_id"));
    group.contactType = OrvoContactTypeConverter::decode(row.integer(QStringLiteral("contact_type")));
    group.activityStatus =
        ContactActivityStatusConverter::decode(row.integer(QStringLiteral("contact_activity_status")));
    group.isStarred = row.boolean(QStringLiteral("is_starred"));
    group.lastUpdatedAt = DateTimeConverter::decode(row.integer(QStringLiteral("last_updated_at")));
    return group;
}

// isNameGenerated is stored beside the name, so whether the name was generated survives a round
// trip through the row. The keys must match those read in fromDbMap.
ColumnValues MessagingGroupEntity::toDbMap() const {
    return {
        {QStringLiteral("members"), ListIntConverter::encode(members)},
        {QStringLiteral("is_member"), isMember},
        {QStringLiteral("is_name_generated"), isNameGenerated},
        {QStringLiteral("name"), name},
        {QStringLiteral("members_count"), static_cast<long long>(membersCount)},
        {QStringLiteral("orvo_id"), static_cast<long long>(orvoId)},
        {QStringLiteral("contact_type"),
         static_cast<long long>(OrvoContactTypeConverter::encode(contactType))},
        {QStringLiteral("contact_activity_status"),
         static_cast<long long>(ContactActivityStatusConverter::encode(activityStatus))},
        {QStringLiteral("is_starred"), isStarred},
        {QStringLiteral("last_updated_at"), static_cast<long long>(DateTimeConverter::encode(lastUpdatedAt))},
    };
}

} // namespace orvo
