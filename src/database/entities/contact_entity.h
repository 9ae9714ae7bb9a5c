#pragma once

#include "database/entities/group_entities.h"
#include "database/entities/individual_entity.h"

#include <variant>

namespace orvo {

// Any stored contact record: an individual or one of the three group kinds.
using ContactEntity =
    std::variant<IndividualEntity, OrganizationGroupEntity, OnCallGroupEntity, MessagingGroupEntity>;

} // namespace orvo
