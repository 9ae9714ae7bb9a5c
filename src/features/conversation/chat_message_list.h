#pragma once

#include "database/repositories/chat_repository.h"
#include "foundation/utils/shared_list.h"

namespace orvo {

// The loaded messages of a room, newest first, shared by every copy of the room's state.
using ChatMessageList = SharedList<ChatMessageItem>;

} // namespace orvo
