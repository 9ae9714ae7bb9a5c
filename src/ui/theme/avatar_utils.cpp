/*
 * Chooses the caption of an avatar and of an identifier line from the contact kind. Two functions
 * map the kind to a translation key, and the other two pass that key through a shared helper that
 * looks up the text.
 */
#include "ui/theme/avatar_utils.h"

#include "foundation/i18n/translations.h"

namespace orvo {

namespace {

// Without a translations instance the key itself serves as the text, so captions can be asked for
// before translations are set up.
QString translated(const QString& key, const QMap<QString, QString>& params = {}) {
    if (!Translations::hasInstance()) {
        return key;
    }
    return Translations::instance()->tr(key, params);
}

} // namespace

std::optional<QString> AvatarUtils::avatarLabelKey(OrvoContactType type) {
    // No default case, so a compiler that checks switches over enums can point out a kind added
    // later; such a kind would get no caption.
    switch (type) {
    case OrvoContactType::organizationGroup:
    case OrvoContactType::messagingGroup:
        return QStringLiteral("label.contacts.avatar_label.group");
    case OrvoContactType::onCallGroup:
        return QStringLiteral("label.contacts.avatar_label.oncall");
    case OrvoContactType::roleGroup:
        return QStringLiteral("label.contacts.avatar_label.role");
    case OrvoContactType::unknown:
    case OrvoContactType::user:
        break;
    }
    return std::nullopt;
}

QString AvatarUtils::orvoIdLabelKey(OrvoContactType type) {
    switch (type) {
    case OrvoContactType::organizationGroup:
    case OrvoContactType::messagingGroup:
    case OrvoContactType::onCallGroup:
        return QStringLiteral("label.contacts.avatar_label.group_id");
    case OrvoContactType::roleGroup:
        return QStringLiteral("label.contacts.avatar_label.role_id");
    case OrvoContactType::unknown:
    case OrvoContactType::user:
        break;
    }
    return QStringLiteral("label.contacts.avatar_label.orvo_id");
}

std::optional<QString> AvatarUtils::getAvatarLabelByType(OrvoContactType type) {
    const std::optional<QString> key = avatarLabelKey(type);
    // A kind without a caption stays an empty optional and does not become an empty string, so
    // callers can tell the two apart.
    if (!key) {
        return std::nullopt;
    }
    return translated(*key);
}

QString AvatarUtils::getAvatarOrvoIdLabelByTrype(OrvoContactType type, const QString& identifier) {
    // The identifier fills the "value" parameter of the text: a role group with "R7" asks for the
    // role_id key with value = R7.
    return translated(orvoIdLabelKey(type), {{QStringLiteral("value"), identifier}});
}

} // namespace orvo
