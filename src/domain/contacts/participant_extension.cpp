/*
 * Joins a participant's name parts for display, first name first: "Ann" and "Lee" give "Ann, Lee",
 * "Ann" alone gives "Ann", and two empty parts give an empty text.
 */
#include "domain/contacts/participant_extension.h"

#include <QStringList>

namespace orvo {

QString ParticipantExtension::formattedName(const QString& firstName, const QString& lastName) {
    QStringList parts;
    for (const QString& part : {firstName, lastName}) {
        if (!part.isEmpty()) {
            parts << part;
        }
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace orvo
