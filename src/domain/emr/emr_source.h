#pragma once

#include "domain/json/json.h"

namespace orvo {

// The EMR integration that files are uploaded for.
struct EmrSource {
    qint64 orvoId = 0;
    QString name;
    QString deviceUuid;
    QString pubKey;
    QString pkHash;

    bool operator==(const EmrSource&) const = default;

    // "orvo_id" must be a text holding a decimal integer; "name", "device_uuid",
    // "pub_key" and "pk_hash" must be texts. Throws JsonReadError otherwise.
    static EmrSource fromJson(const Json& map);
};

} // namespace orvo
