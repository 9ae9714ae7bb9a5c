#pragma once

#include "domain/json/json.h"

#include <functional>
#include <optional>
#include <vector>

namespace orvo {

// Lists read from JSON: an absent list is an empty one.
class ListUtils {
public:
    // Maps each entry, in order; an entry that is not a JSON object throws
    // JsonReadError (a value that is not a list too).
    template <typename T>
    static std::vector<T> convert(const std::optional<Json>& list,
                                  const std::function<T(const Json&)>& fromMap) {
        std::vector<T> result;
        if (!list || list->is_null()) {
            return result;
        }
        if (!list->is_array()) {
            throw JsonReadError(QStringLiteral("list"), QStringLiteral("is not a list"));
        }
        result.reserve(list->size());
        for (const Json& entry : *list) {
            if (!entry.is_object()) {
                throw JsonReadError(QStringLiteral("list"),
                                    QStringLiteral("holds an entry that is not an object"));
            }
            result.push_back(fromMap(entry));
        }
        return result;
    }

    // The entries read as T; an entry of another type throws JsonReadError.
    template <typename T> static std::vector<T> castOr(const std::optional<Json>& list) {
        std::vector<T> result;
        if (!list || list->is_null()) {
            return result;
        }
        if (!list->is_array()) {
            throw JsonReadError(QStringLiteral("list"), QStringLiteral("is not a list"));
        }
        result.reserve(list->size());
        for (const Json& entry : *list) {
            try {
                result.push_back(entry.get<T>());
            } catch (const nlohmann::json::exception&) {
                throw JsonReadError(QStringLiteral("list"), QStringLiteral("holds an entry of another type"));
            }
        }
        return result;
    }
};

} // namespace orvo
