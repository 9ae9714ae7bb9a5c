/*
 * Reads an EmrSource from JSON, turning its textual id into a 64-bit number.
 */
#include "domain/emr/emr_source.h"

#include <QRegularExpression>

namespace orvo {

EmrSource EmrSource::fromJson(const Json& map) {
    static const QRegularExpression kDecimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    const QString orvoId = json::requireString(map, "orvo_id");
    bool fits = false;
    const qint64 id = orvoId.toLongLong(&fits, 10);
    // Both tests are needed: the pattern admits only an optional sign and digits, and fits rejects
    // values out of range, such as 9223372036854775808.
    if (!kDecimal.match(orvoId).hasMatch() || !fits) {
        throw JsonReadError(QStringLiteral("orvo_id"), QStringLiteral("expected a decimal integer text"));
    }
    return {id, json::requireString(map, "name"), json::requireString(map, "device_uuid"),
            json::requireString(map, "pub_key"), json::requireString(map, "pk_hash")};
}

} // namespace orvo
