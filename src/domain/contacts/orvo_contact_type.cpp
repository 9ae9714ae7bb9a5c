/*
 * Maps contact kinds to and from the API's strings, and sorts them into groups and the rest.
 * Writing indexes a table, while reading compares text, and the two are not inverses: several
 * kinds share one wire string.
 */
#include "domain/contacts/orvo_contact_type.h"

#include "domain/values/enum_names.h"
#include "foundation/errors/argument_error.h"

namespace orvo {
namespace {

using T = OrvoContactType;

// Both tables are indexed by the enum value, so a new kind needs an entry in each, at the same
// position.
constexpr enum_names::Table<6> kOrvoContactTypeNames{"unknown",        "user",        "organizationGroup",
                                                     "messagingGroup", "onCallGroup", "roleGroup"};
// onCallGroup and roleGroup are both sent as "group", which reads back as organizationGroup, so
// the exact kind can't be recovered from the wire text.
constexpr enum_names::Table<6> kOrvoContactTypeWire{"", "user", "group", "mp", "group", "group"};

} // namespace

QString toWire(OrvoContactType type) {
    return enum_names::name(kOrvoContactTypeWire, type);
}

QString toName(OrvoContactType type) {
    return enum_names::name(kOrvoContactTypeNames, type);
}

QString toString(OrvoContactType type) {
    return enum_names::qualified("OrvoContactType", kOrvoContactTypeNames, type);
}

bool isGroup(OrvoContactType type) {
    return type == T::organizationGroup || type == T::messagingGroup || type == T::onCallGroup ||
           type == T::roleGroup;
}

// The exact complement of isGroup over the six kinds; a new kind must be added to one of the two.
bool isUnknownOrUser(OrvoContactType type) {
    return type == T::unknown || type == T::user;
}

OrvoContactType orvoContactTypeResolveFromApi(const QString& text) {
    // Matching ignores case, so "USER" gives user; the original text is kept for the error
    // message.
    const QString lower = text.toLower();
    if (lower.isEmpty()) {
        return T::unknown;
    }
    if (lower == QLatin1String("user")) {
        return T::user;
    }
    if (lower == QLatin1String("group")) {
        return T::organizationGroup;
    }
    if (lower == QLatin1String("role")) {
        return T::roleGroup;
    }
    if (lower == QLatin1String("mp")) {
        return T::messagingGroup;
    }
    throw ArgumentError(QStringLiteral("Value \"") + text +
                        QStringLiteral("\" can't be converted to the OrvoContactType."));
}

} // namespace orvo
