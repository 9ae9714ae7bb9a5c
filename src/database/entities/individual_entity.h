#pragma once

#include "database/entities/contact_entity_base.h"
#include "database/sqlite/sql_value.h"
#include "domain/settings/contacts_name_order.h"

#include <QString>

#include <optional>

namespace orvo {

// One person of the contacts directory: a row of `individuals`. Holds the fields
// that naming and service-account checks read; the rest of the row is not read yet.
struct IndividualEntity : ContactEntityBase {
    QString firstName; // may be empty
    std::optional<QString> lastName;
    std::optional<QString> email;
    std::optional<bool> service; // a service account
    std::optional<QString> displayName;

    bool operator==(const IndividualEntity&) const = default;

    // First and last name joined by a blank, else the e-mail, else the id. The
    // stored display name is not used here (ContactUtils' title and display name
    // prefer it).
    QString formattedName() const;
    // Last name, a comma and a blank, first name; the same fallbacks.
    QString formattedNameReverse() const;
    // formattedName for firstNameLastName, formattedNameReverse for any other order.
    QString formatName(ContactsNameOrder order) const;

    // Reads a row of `individuals`; throws SqlRowReadError or ArgumentError on a
    // missing column, a wrong type or an index outside an enumeration.
    static IndividualEntity fromDbMap(const SqlRow& row);
};

} // namespace orvo
