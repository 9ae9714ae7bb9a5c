#pragma once

#include <QString>

#include <optional>

namespace orvo {

// Why a contact is being resolved; sent as the contact request's "reason".
enum class ContactLoadReason { newMessage, openConversation };

inline QString toWire(ContactLoadReason reason) {
    return reason == ContactLoadReason::newMessage ? QStringLiteral("new_message")
                                                   : QStringLiteral("open_conversation");
}

// The kind of a group entry in the contact lists.
enum class ContactType { messaging_group, oncall_group, organization_group, role };

inline QString toWire(ContactType type) {
    switch (type) {
    case ContactType::messaging_group:
        return QStringLiteral("messaging_group");
    case ContactType::oncall_group:
        return QStringLiteral("oncall_group");
    case ContactType::organization_group:
        return QStringLiteral("organization_group");
    case ContactType::role:
        return QStringLiteral("role");
    }
    return {};
}

inline std::optional<ContactType> contactTypeFromWire(const QString& text) {
    for (ContactType type : {ContactType::messaging_group, ContactType::oncall_group,
                             ContactType::organization_group, ContactType::role}) {
        if (toWire(type) == text) {
            return type;
        }
    }
    return std::nullopt;
}

} // namespace orvo
