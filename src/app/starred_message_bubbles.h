#pragma once

#include "features/chat_list/starred/chats_starred_messages.h"

#include <functional>

namespace orvo {

// The starred messages drawn with the conversation's own bubbles, in the theme in force and
// at the conversation's text size (`textScale`, read at each layout).
StarredBubbleLayout conversationStarredBubbles(std::function<double()> textScale);

} // namespace orvo
