#pragma once

#include <QString>

namespace orvo {

// The stage of the contacts sync that is running.
enum class ContactsSyncProgressContactsType {
    contacts,
    organizationGroups,
    roles,
    onCallGroups,
    individuals
};
QString toString(ContactsSyncProgressContactsType type); // "ContactsSyncProgressContactsType.roles"

// How far the contacts sync is, from 0 to 100; not stored.
struct ContactsSyncProgress {
    double progress = 0;
    bool complete = false;
    ContactsSyncProgressContactsType contactType = ContactsSyncProgressContactsType::contacts;

    bool operator==(const ContactsSyncProgress&) const = default;
    // "ContactsSyncProgress { progress: 60.0, contactType: ..., complete: false }"
    QString toString() const;
};

} // namespace orvo
