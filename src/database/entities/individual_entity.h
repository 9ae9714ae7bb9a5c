#pragma once

#include "database/entities/contact_entity_base.h"
#include "database/sqlite/sql_value.h"
#include "domain/contacts/address.h"
#include "domain/contacts/avatar.h"
#include "domain/contacts/presence_status.h"
#include "domain/json/json.h"
#include "domain/settings/contacts_name_order.h"
#include "domain/values/optional.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// One person of the contacts directory: a row of `individuals`, also read from the
// REST API's contact JSON.
struct IndividualEntity : ContactEntityBase {
    QString type = QStringLiteral("contact");
    QString firstName; // may be empty
    std::optional<QString> lastName;
    std::optional<QString> middleName;
    std::optional<QString> credential;
    std::optional<QString> email;
    std::optional<QString> sipUri;
    std::optional<QString> phone;
    std::optional<PresenceStatus> presenceStatus;
    std::optional<QString> presenceMessage;
    std::optional<std::int64_t> forwardingOrvoId;
    std::optional<QString> status;
    std::optional<QString> mobileNumber;
    std::optional<QString> title;
    std::optional<Avatar> avatar;
    std::optional<QString> profession;
    std::optional<QString> user_status;
    std::optional<QString> origin; // "direct": added directly, not a member of the service
    std::optional<bool> service;   // a service account
    std::optional<bool> pager_user;
    std::optional<Address> address;
    std::optional<QString> displayName;
    std::vector<std::int64_t> sharedGroupOrvoIds;
    std::vector<std::int64_t> sharedRoleOrvoIds;

    bool operator==(const IndividualEntity&) const = default;

    // First and last name joined by a blank, else the e-mail, else the id. The
    // stored display name is not used here (ContactUtils' title and display name
    // prefer it).
    QString formattedName() const;
    // Last name, a comma and a blank, first name; the same fallbacks.
    QString formattedNameReverse() const;
    // formattedName for firstNameLastName, formattedNameReverse for any other order.
    QString formatName(ContactsNameOrder order) const;

    bool isNonOrvo() const { return origin == QStringLiteral("direct"); }
    // Not gone, with an origin, and either not direct or an active account.
    bool canSendAnyMessages() const;
    bool canCreateGroupMessage() const { return canSendAnyMessages(); }

    struct Changes {
        std::optional<ContactActivityStatus> activityStatus;
        std::optional<Optional<std::int64_t>> forwardingOrvoId; // an empty Optional clears
        std::optional<bool> isStarred;
        std::optional<Optional<QString>> presenceMessage; // an empty Optional clears
        std::optional<PresenceStatus> presenceStatus;
        std::optional<std::vector<std::int64_t>> sharedGroupOrvoIds;
        std::optional<std::vector<std::int64_t>> sharedRoleOrvoIds;
    };
    // The contact type becomes `user`.
    IndividualEntity copyWith(const Changes& changes) const;

    // "IndividualEntity {orvoId: 1, name: ..., contactType: ..., ...}"
    QString toString() const;

    // The REST form, flat or a resource whose fields sit under "attributes" ("type"
    // always from the object itself). Throws JsonReadError on a missing or mistyped
    // required key.
    static IndividualEntity fromMap(const Json& map);
    // An individual as it is, else a bare individual with the record's base fields.
    static IndividualEntity fromBaseContact(const ContactEntityBase& contact);
    static IndividualEntity fromBaseContact(const IndividualEntity& individual) { return individual; }

    // Reads a row of `individuals`; throws SqlRowReadError or ArgumentError on a
    // missing column, a wrong type or an index outside an enumeration.
    static IndividualEntity fromDbMap(const SqlRow& row);
    // All 29 columns in table order.
    ColumnValues toDbMap() const;
};

} // namespace orvo
