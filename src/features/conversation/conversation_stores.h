#pragma once

#include "features/conversation/conversation_screen.h"

#include <memory>

namespace orvo {

class MediaFileManager;

// Fills the hooks through which an open conversation reaches the stores: the composer's
// holder over `media`, the selection's holder over the chat engine and the contacts, the
// voice bubbles' files, the attachment preview's holder and the store of the voice
// recordings. The composition (and a test standing in for it) calls this; the screens only
// see the hooks.
void connectConversationStores(ConversationDependencies& deps, std::shared_ptr<MediaFileManager> media);

} // namespace orvo
