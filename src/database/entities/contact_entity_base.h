#pragma once

#include "domain/contacts/contact_activity_status.h"
#include "domain/contacts/orvo_contact_type.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace orvo {

// The fields every stored contact record shares (individuals and the three group
// kinds). Records are plain values; the concrete kinds derive from this.
struct ContactEntityBase {
    std::int64_t orvoId = 0;
    OrvoContactType contactType = OrvoContactType::unknown;
    ContactActivityStatus activityStatus = ContactActivityStatus::active;
    bool isStarred = false;
    QDateTime lastUpdatedAt; // millisecond precision

    bool operator==(const ContactEntityBase&) const = default;
};

// What the three group kinds add.
struct GroupEntityBase : ContactEntityBase {
    QString name;
    std::int64_t membersCount = 0;

    bool operator==(const GroupEntityBase&) const = default;
};

} // namespace orvo
