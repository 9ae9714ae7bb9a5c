#pragma once

#include "foundation/async/subscription.h"
#include "foundation/state/cubit.h"

#include <cstdint>
#include <optional>

namespace orvo {

struct StarredCountsState {
    std::optional<std::int64_t> messages;
    std::optional<std::int64_t> conversations;
    bool operator==(const StarredCountsState&) const = default;
};

// The live numbers of starred messages (not deleted) and starred active conversations. A
// failed count of the messages is logged and shows no number until the next count.
class StarredCountsCubit : public Cubit<StarredCountsState> {
public:
    StarredCountsCubit();
    ~StarredCountsCubit() override;

private:
    Subscription m_messages;
    Subscription m_conversations;
};

} // namespace orvo
