#pragma once

#include "database/entities/contact_entity_base.h"
#include "domain/contacts/parent_group.h"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace orvo {

// An organisation group, or a role when `roleType` is set: a row of
// `organization_groups`. Holds the fields the group descriptions read.
struct OrganizationGroupEntity : GroupEntityBase {
    std::int64_t non_members_count = 0; // the directory shows membersCount plus this
    bool roleType = false;
    std::optional<ParentGroup> parentGroup; // a group with a parent is a subgroup

    bool operator==(const OrganizationGroupEntity&) const = default;
};

// An on-call group: a row of `oncall_groups`.
struct OnCallGroupEntity : GroupEntityBase {
    std::vector<std::int64_t> members; // member ids

    bool operator==(const OnCallGroupEntity&) const = default;
};

// A messaging group created by users: a row of `messaging_groups`.
struct MessagingGroupEntity : GroupEntityBase {
    std::vector<std::int64_t> members; // participant ids

    bool operator==(const MessagingGroupEntity&) const = default;
};

// Any of the three group kinds.
using GroupEntity = std::variant<OrganizationGroupEntity, OnCallGroupEntity, MessagingGroupEntity>;

} // namespace orvo
