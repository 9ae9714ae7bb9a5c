#pragma once

#include "domain/contacts/orvo_contact_type.h"

#include <QString>

namespace orvo {

// The minimal reference to a contact, used when a SIP message is addressed.
struct BaseOrvoContact {
    QString id; // the contact's numeric id as decimal text
    OrvoContactType type = OrvoContactType::unknown;

    bool operator==(const BaseOrvoContact&) const = default;
};

} // namespace orvo
