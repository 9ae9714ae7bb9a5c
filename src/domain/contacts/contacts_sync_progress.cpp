/*
 * Turns a contacts sync progress record and its stage into readable text. The record's text embeds
 * the stage's qualified name.
 */
#include "domain/contacts/contacts_sync_progress.h"

namespace orvo {

QString toString(ContactsSyncProgressContactsType type) {
    // Indexed by the enum value, unchecked: a new stage needs its name here at the same position.
    static const char* const names[] = {"contacts", "organizationGroups", "roles", "onCallGroups",
                                        "individuals"};
    return QStringLiteral("ContactsSyncProgressContactsType.") + QLatin1String(names[static_cast<int>(type)]);
}

QString ContactsSyncProgress::toString() const {
    // The orvo:: prefix is needed because the member toString hides the free function of that
    // name.
    return QStringLiteral("ContactsSyncProgress { progress: %1, contactType: %2, complete: %3 }")
        .arg(progress)
        .arg(orvo::toString(contactType), complete ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace orvo
