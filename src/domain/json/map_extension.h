#pragma once

#include "domain/json/json.h"

#include <optional>
#include <string>

namespace orvo {

// Small edits of a JSON map (object).
class MapExtension {
public:
    // Stores a present value under `key` and answers true; an absent one changes nothing.
    static bool putIfNotNull(Json& map, const std::string& key, const std::optional<Json>& value) {
        if (!value) {
            return false;
        }
        map[key] = *value;
        return true;
    }

    // Masks the value under `key` (even a null one) with "<SECRET>" before a map is
    // logged; answers whether the key was there.
    static bool replaceIfKeyExists(Json& map, const std::string& key) {
        if (!map.is_object() || !map.contains(key)) {
            return false;
        }
        map[key] = "<SECRET>";
        return true;
    }
};

} // namespace orvo
