#pragma once

#include "domain/json/json.h"

namespace orvo {

// The EMR integration of a search reply. Only checked: nothing is kept.
struct EmrSource {
    bool operator==(const EmrSource&) const = default;

    // "orvo_id" must be a text holding a decimal integer; "name", "device_uuid",
    // "pub_key" and "pk_hash" must be texts. Throws JsonReadError otherwise.
    static EmrSource fromJson(const Json& map);
};

} // namespace orvo
