#pragma once

#include "domain/contacts/orvo_contact_type.h"

#include <QString>

#include <optional>

namespace orvo {

// The translated captions of an avatar and of an identifier line by contact kind.
struct AvatarUtils {
    // None for users and unknown kinds.
    static std::optional<QString> getAvatarLabelByType(OrvoContactType type);
    // The identifier line ("ID: …", "Group ID: …", "Role ID: …").
    static QString getAvatarOrvoIdLabelByTrype(OrvoContactType type, const QString& identifier);

    static std::optional<QString> avatarLabelKey(OrvoContactType type);
    static QString orvoIdLabelKey(OrvoContactType type);
};

} // namespace orvo
