/*
 * Turns the ids of a route into one loaded state, looking up the conversation first and its
 * optional message and file only when it exists.
 */
#include "app/conversation_route_cubit.h"

#include "database/repositories/chat_repository.h"
#include "database/repositories/media_files_repository.h"

namespace orvo {

ConversationRouteCubit::ConversationRouteCubit(ConversationScreenArgs arguments)
    : Cubit<ConversationRouteState>(ConversationRouteState{})
    , m_arguments(std::move(arguments)) {}

Task<> ConversationRouteCubit::load() {
    const ConversationScreenArgs& arguments = m_arguments;
    std::optional<ConversationEntity> conversation;
    // An empty uuid skips the query and ends like an unknown one: loaded, nothing opened.
    if (!arguments.conversation.isEmpty()) {
        conversation = co_await ChatRepository::getConversationByUuid(arguments.conversation);
    }
    if (!conversation) {
        emit(ConversationRouteState{.loaded = true, .opened = std::nullopt});
        co_return;
    }
    OpenedConversation opened{*conversation, std::nullopt, std::nullopt, arguments.isNew};
    if (arguments.chatMessage) {
        opened.scrollToChatMessage = co_await ChatRepository::getMessageByUuid(*arguments.chatMessage);
    }
    if (arguments.mediaFileToPreview) {
        opened.mediaFileToPreview = co_await MediaFilesRepository::findById(*arguments.mediaFileToPreview);
    }
    // Emitted once, with message and file already looked up: the page ignores further states once
    // its view is built.
    emit(ConversationRouteState{.loaded = true, .opened = std::move(opened)});
}

} // namespace orvo
