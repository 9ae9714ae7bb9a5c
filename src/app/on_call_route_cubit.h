#pragma once

#include "database/entities/group_entities.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <cstdint>
#include <optional>

namespace orvo {

struct OnCallRouteState {
    bool loaded = false;
    // Null once loaded when the group is not stored.
    std::optional<OnCallGroupEntity> group;

    bool operator==(const OnCallRouteState&) const = default;
};

// The on-call group an "OnCallGroupDetails" route names by its orvo id, read once from the
// contacts database.
class OnCallRouteCubit : public Cubit<OnCallRouteState> {
public:
    explicit OnCallRouteCubit(std::int64_t orvoId);

    Task<> load();

private:
    std::int64_t m_orvoId;
};

} // namespace orvo
