#pragma once

#include "database/entities/contact_entity_base.h"
#include "database/sqlite/sql_value.h"
#include "domain/contacts/avatar.h"
#include "domain/contacts/presence_status.h"
#include "domain/settings/contacts_name_order.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// One row of `contacts_view`: an individual or a group of any kind in one shape.
struct ContactView : ContactEntityBase {
    bool roleType = false;
    std::optional<PresenceStatus> presenceStatus;
    std::optional<QString> presenceMessage;
    std::optional<Avatar> avatar;
    std::int64_t membersCount = 0;
    bool open_membership = false;
    bool isMember = false;
    QString firstName; // the name of a group
    std::optional<QString> lastName;
    std::optional<QString> email;
    std::optional<QString> origin;

    bool operator==(const ContactView&) const = default;

    QString formattedName() const;
    QString formattedNameReverse() const;
    QString formatName(ContactsNameOrder order) const;

    // Other columns of the row (the sort key) are ignored.
    static ContactView fromDbMap(const SqlRow& row);
};

} // namespace orvo
