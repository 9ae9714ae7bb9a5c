#pragma once

#include "database/entities/contact_entity_base.h"
#include "database/entities/individual_entity.h"
#include "database/sqlite/sql_value.h"
#include "domain/contacts/organization_info.h"
#include "domain/contacts/parent_group.h"
#include "domain/contacts/pellary_account.h"
#include "domain/json/json.h"
#include "domain/oncall/member_note.h"
#include "domain/oncall/shift.h"
#include "domain/settings/contacts_name_order.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace orvo {

// The name when not empty, else the id; trimmed. The name order is ignored.
QString groupFormattedName(const GroupEntityBase& group);

// An organisation group, or a role when `roleType` is set: a row of
// `organization_groups`. Members are never stored; the contacts repository fills
// them on reading.
struct OrganizationGroupEntity : GroupEntityBase {
    std::int64_t non_members_count = 0; // the directory shows membersCount plus this
    std::optional<QString> type;
    std::optional<QString> sipUri;
    std::optional<QString> accessType;
    std::optional<bool> messageFlag;
    std::optional<bool> belongs;
    bool roleType = false; // decides contactType: roleGroup or organizationGroup
    std::optional<PellaryAccount> pellaryAccount;
    bool canBroadcast = false;
    bool canGroupMessage = false;
    std::optional<ParentGroup> parentGroup; // a group with a parent is a subgroup
    std::optional<QString> acronym;
    std::optional<bool> groupmsgFlag;
    bool open_membership = false;
    std::optional<OrganizationInfo> organizationInfo;
    std::vector<std::int64_t> admins;
    bool isMember = false;
    std::vector<IndividualEntity> members; // takes no part in equality

    bool operator==(const OrganizationGroupEntity& other) const;

    QString formattedName() const { return groupFormattedName(*this); }
    QString formatName(ContactsNameOrder) const { return formattedName(); }
    bool isGroupMember() const { return isMember; }
    std::vector<std::int64_t> membersOrvoIdList() const;
    bool canCreateBroadcast() const;
    bool canCreateGroupMessage() const;
    bool canSendAnyMessages() const { return canCreateGroupMessage() || canCreateBroadcast(); }

    struct Changes {
        std::optional<ContactActivityStatus> activityStatus;
        std::optional<bool> canGroupMessage;
        std::optional<bool> isMember;
        std::optional<bool> isStarred;
        std::optional<QDateTime> lastUpdatedAt;
        std::optional<std::vector<IndividualEntity>> members;
    };
    // membersCount stays; contactType follows roleType.
    OrganizationGroupEntity copyWith(const Changes& changes) const;
    QString toString() const;

    // The flat camel-case form, or the resource form with snake-case keys under
    // "attributes" ("type" from the object itself). Throws JsonReadError.
    static OrganizationGroupEntity fromMap(const Json& map);
    static OrganizationGroupEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;
};

// An on-call group: a row of `oncall_groups`.
struct OnCallGroupEntity : GroupEntityBase {
    bool canBroadcast = false;
    bool canGroupMessage = false;
    std::vector<std::int64_t> members; // member ids
    std::optional<std::int64_t> parentGroup;
    std::vector<Shift> shifts;
    QString sipUri;
    QString status; // may be empty
    std::vector<MemberNote> notes;

    bool operator==(const OnCallGroupEntity&) const = default;

    QString formattedName() const { return groupFormattedName(*this); }
    QString formatName(ContactsNameOrder) const { return formattedName(); }
    bool isGroupMember() const { return canGroupMessage; }
    std::vector<std::int64_t> membersOrvoIdList() const { return members; }
    bool canCreateBroadcast() const;
    bool canCreateGroupMessage() const;
    bool canSendAnyMessages() const { return canCreateGroupMessage() || canCreateBroadcast(); }

    struct Changes {
        std::optional<ContactActivityStatus> activityStatus;
        std::optional<bool> isStarred;
        std::optional<QDateTime> lastUpdatedAt;
    };
    // membersCount becomes the length of members.
    OnCallGroupEntity copyWith(const Changes& changes) const;
    QString toString() const;

    // Flat, or the resource form under "attributes". Throws JsonReadError.
    static OnCallGroupEntity fromMap(const Json& map);
    static OnCallGroupEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;
};

// A messaging group created by users: a row of `messaging_groups`.
struct MessagingGroupEntity : GroupEntityBase {
    std::vector<std::int64_t> members; // participant ids
    bool isMember = false;
    bool isNameGenerated = false; // named by the chat engine after its members

    bool operator==(const MessagingGroupEntity&) const = default;

    QString formattedName() const { return groupFormattedName(*this); }
    QString formatName(ContactsNameOrder) const { return formattedName(); }
    bool isGroupMember() const { return isMember; }
    std::vector<std::int64_t> membersOrvoIdList() const { return members; }
    bool canCreateBroadcast() const { return false; }
    bool canCreateGroupMessage() const { return isMember; }
    bool canSendAnyMessages() const { return isMember; }

    struct Changes {
        std::optional<ContactActivityStatus> activityStatus;
        std::optional<bool> isMember;
        std::optional<bool> isNameGenerated;
        std::optional<bool> isStarred;
        std::optional<std::vector<std::int64_t>> members;
        std::optional<QString> name;
    };
    // membersCount becomes the length of the resulting members.
    MessagingGroupEntity copyWith(const Changes& changes) const;
    QString toString() const;

    static MessagingGroupEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;
};

// Any of the three group kinds.
using GroupEntity = std::variant<OrganizationGroupEntity, OnCallGroupEntity, MessagingGroupEntity>;

} // namespace orvo
