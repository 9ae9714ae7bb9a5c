/*
 * Fills the conversation's hooks with small factories, each making a new object when it is called.
 * The lambdas that need the media store hold it by shared_ptr, so it lives as long as they do.
 */
#include "features/conversation/conversation_stores.h"

#include "engine/media/media_file_manager.h"
#include "features/conversation/attachment_preview_cubit.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "features/conversation/chat_room_selection_cubit.h"
#include "features/startup/user_settings_cubit.h"

namespace orvo {

void connectConversationStores(ConversationDependencies& deps, std::shared_ptr<MediaFileManager> media) {
    deps.makeComposer = [media](ChatRoomCubit& room) {
        return std::make_unique<ChatRoomInputCubit>(room, media);
    };
    // Captures the address of the settings, not `deps`, so `deps` may be moved, but the settings
    // must outlive this hook.
    deps.makeSelection = [settings = &deps.userSettings] {
        return std::make_unique<ChatRoomSelectionCubit>(*settings, ChatRoomSelectionDependencies::standard());
    };
    deps.voiceFiles = voiceFilesOf(media);
    deps.attachmentPreview = [media] { return std::make_unique<AttachmentPreviewCubit>(media); };
    // Only the store: the screen adds its capture, focus and interruptions.
    deps.recorderHooks = [media] {
        AudioRecorderViewHooks hooks;
        hooks.files = media;
        return hooks;
    };
}

} // namespace orvo
