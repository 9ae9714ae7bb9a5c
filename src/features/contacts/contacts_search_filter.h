#pragma once

#include "domain/contacts/orvo_contact_type.h"

#include <QString>

#include <optional>

namespace orvo {

// The filters a contact search offers, in the order the full list shows them; the
// wire value is also the key suffix of the label ("cta.contacts_filter_" + value).
enum class ContactsSearchFilter {
    allContacts,
    individuals,
    messagingGroups,
    organizationGroups,
    roles,
    onCallGroups
};

QString toWire(ContactsSearchFilter filter);
std::optional<ContactsSearchFilter> contactsSearchFilterFromWire(const QString& value);
// The single kind a filter searches; none for all kinds.
std::optional<OrvoContactType> contactTypeOf(ContactsSearchFilter filter);

} // namespace orvo
