#pragma once

#include "database/entities/contact_view.h"
#include "domain/contacts/orvo_contact_type.h"
#include "domain/settings/contacts_name_order.h"
#include "domain/values/state_status.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// One contact search: its parameters and the rows of its live query, a page of
// 100 rows at a time.
struct ContactsSearchState {
    static constexpr int kPageSize = 100;

    std::optional<std::int64_t> userOrvoId;
    StateStatus status = StateStatus::initial;
    std::vector<ContactView> contacts;
    QString searchTerm;
    std::optional<OrvoContactType> contactViewType; // none: every kind
    bool onlyStarred = false;
    int pagesLoaded = 0;
    bool isDataRequested = false;
    bool isOnCallEnabled = false;
    ContactsNameOrder contactsSortOrder = ContactsNameOrder::lastNameFirstName;
    ContactsNameOrder contactsDisplayOrder = ContactsNameOrder::lastNameFirstName;
    bool hideNonOrvoContacts = false;
    bool hideMessagingContacts = false;

    bool operator==(const ContactsSearchState&) const = default;

    // The kinds the live query asks for.
    std::vector<OrvoContactType> queriedTypes() const {
        if (contactViewType) {
            return {*contactViewType};
        }
        std::vector<OrvoContactType> all{OrvoContactType::user, OrvoContactType::organizationGroup,
                                         OrvoContactType::messagingGroup};
        if (isOnCallEnabled) {
            all.push_back(OrvoContactType::onCallGroup);
        }
        all.push_back(OrvoContactType::roleGroup);
        return all;
    }
};

} // namespace orvo
