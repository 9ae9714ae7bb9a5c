/*
 * Turns a search filter into its wire text and back through one shared table, and maps it to the
 * contact type it searches.
 */
#include "features/contacts/contacts_search_filter.h"

#include <array>
#include <utility>

namespace orvo {

namespace {

// Both conversions read this table: a filter without a row here would be written as an empty
// string and could not be read back.
constexpr std::array<std::pair<ContactsSearchFilter, const char*>, 6> kWire{{
    {ContactsSearchFilter::allContacts, "all_contacts"},
    {ContactsSearchFilter::individuals, "individuals"},
    {ContactsSearchFilter::messagingGroups, "messaging_groups"},
    {ContactsSearchFilter::organizationGroups, "organization_groups"},
    {ContactsSearchFilter::roles, "roles"},
    {ContactsSearchFilter::onCallGroups, "oncall_groups"},
}};

} // namespace

QString toWire(ContactsSearchFilter filter) {
    for (const auto& [value, text] : kWire) {
        if (value == filter) {
            return QString::fromLatin1(text);
        }
    }
    return {};
}

// The match is exact and case-sensitive: "roles" gives the roles filter, while "Roles" or an empty
// string gives nullopt.
std::optional<ContactsSearchFilter> contactsSearchFilterFromWire(const QString& value) {
    for (const auto& [filter, text] : kWire) {
        if (value == QLatin1String(text)) {
            return filter;
        }
    }
    return std::nullopt;
}

std::optional<OrvoContactType> contactTypeOf(ContactsSearchFilter filter) {
    switch (filter) {
    case ContactsSearchFilter::allContacts:
        return std::nullopt;
    case ContactsSearchFilter::individuals:
        return OrvoContactType::user;
    case ContactsSearchFilter::messagingGroups:
        return OrvoContactType::messagingGroup;
    case ContactsSearchFilter::organizationGroups:
        return OrvoContactType::organizationGroup;
    case ContactsSearchFilter::roles:
        return OrvoContactType::roleGroup;
    case ContactsSearchFilter::onCallGroups:
        return OrvoContactType::onCallGroup;
    }
    // Reached just for a value outside the enumerators, which then reads like allContacts: no
    // single type.
    return std::nullopt;
}

} // namespace orvo
