/*
 * Small helpers that turn contacts and load failures into the shapes the conversation code works
 * with. The contact helpers visit the variant, so a new alternative has to satisfy each visitor
 * before the code compiles.
 */
#pragma once

#include "database/entities/contact_entity.h"
#include "domain/values/state_status.h"
#include "engine/contacts/contact_resolver.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

namespace orvo {

inline ContactEntity toContactEntity(const ContactRow& row) {
    return std::visit([](const auto& contact) -> ContactEntity { return contact; }, row);
}

// The reference points into the variant passed in, so it must not outlive that contact or be kept
// across an assignment to it.
inline const ContactEntityBase& contactBaseOf(const ContactEntity& contact) {
    return std::visit([](const auto& c) -> const ContactEntityBase& { return c; }, contact);
}

// The member ids a group lists (an organisation group: its member records); none for an individual.
inline std::optional<std::vector<std::int64_t>> groupMemberIds(const ContactEntity& contact) {
    if (std::holds_alternative<IndividualEntity>(contact)) {
        return std::nullopt;
    }
    return std::visit(
        [](const auto& c) -> std::optional<std::vector<std::int64_t>> {
            // The early return above already handles an individual at run time; this branch is for
            // compilation, since the visitor is instantiated for that type too and must not ask it
            // for a member list.
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, IndividualEntity>) {
                return std::nullopt;
            } else {
                return c.membersOrvoIdList();
            }
        },
        contact);
}

// The failure placeholder of the conversation: "message.conversation.<kind>.title" and ".message".
inline StateStatusDescriptor failureDescriptor(const QString& kind, std::exception_ptr error) {
    StateStatusDescriptor descriptor;
    // Text keys: message.conversation.{load_failure,load_group_failed,group_absent_members}.{title,message}
    descriptor.title = QStringLiteral("message.conversation.") + kind + QStringLiteral(".title");
    descriptor.message = QStringLiteral("message.conversation.") + kind + QStringLiteral(".message");
    descriptor.error = std::move(error);
    return descriptor;
}

} // namespace orvo
