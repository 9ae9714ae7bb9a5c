#include "features/app_services/app_routes.h"

namespace orvo {

namespace {

// A key of the route's own JSON, or `fallback` when absent (a route pushed from a test or
// the log's copy may leave keys out).
template <typename T> T read(const Json& json, const char* key, T fallback) {
    return json.is_object() ? json.value(key, fallback) : fallback;
}

} // namespace

Json IndividualDetailsArgs::toJson() const {
    return Json{{"orvoId", orvoId}, {"modal", modal}};
}

IndividualDetailsArgs IndividualDetailsArgs::fromJson(const Json& json) {
    return IndividualDetailsArgs{.orvoId = read(json, "orvoId", std::int64_t{0}),
                                 .modal = read(json, "modal", false)};
}

Json GroupDetailsArgs::toJson() const {
    return Json{{"orvoId", orvoId}, {"kind", static_cast<int>(kind)}, {"modal", modal}};
}

GroupDetailsArgs GroupDetailsArgs::fromJson(const Json& json) {
    return GroupDetailsArgs{.orvoId = read(json, "orvoId", std::int64_t{0}),
                            .kind = static_cast<OrvoContactType>(
                                read(json, "kind", static_cast<int>(OrvoContactType::messagingGroup))),
                            .modal = read(json, "modal", false)};
}

Json OnCallGroupDetailsArgs::toJson() const {
    return Json{{"orvoId", orvoId}};
}

OnCallGroupDetailsArgs OnCallGroupDetailsArgs::fromJson(const Json& json) {
    return OnCallGroupDetailsArgs{.orvoId = read(json, "orvoId", std::int64_t{0})};
}

} // namespace orvo
