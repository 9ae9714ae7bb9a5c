#pragma once

#include "database/repositories/chat_repository.h"
#include "features/conversation/shared_pages.h"

namespace orvo {

// The loaded messages of a room, newest first: the newest window and each older page are
// pages of their own. Every copy of the room's state shares them, and a longer list shares
// the pages of the shorter one, so the interface thread never copies, compares or frees the
// thousands of messages behind the view when one more page arrives.
using ChatMessageList = SharedPages<ChatMessageItem>;

} // namespace orvo
