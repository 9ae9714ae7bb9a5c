#include "domain/emr/emr_source.h"

#include <QRegularExpression>

namespace orvo {

EmrSource EmrSource::fromJson(const Json& map) {
    static const QRegularExpression kDecimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    const QString orvoId = json::requireString(map, "orvo_id");
    bool fits = false;
    orvoId.toLongLong(&fits, 10);
    if (!kDecimal.match(orvoId).hasMatch() || !fits) {
        throw JsonReadError(QStringLiteral("orvo_id"), QStringLiteral("expected a decimal integer text"));
    }
    for (const char* key : {"name", "device_uuid", "pub_key", "pk_hash"}) {
        json::requireString(map, key);
    }
    return {};
}

} // namespace orvo
