#include "app/conversation_route_cubit.h"

#include "database/repositories/chat_repository.h"
#include "database/repositories/media_files_repository.h"

namespace orvo {

namespace {

std::optional<QString> stringArgument(const Json& arguments, const char* key) {
    if (!arguments.is_object()) {
        return std::nullopt;
    }
    const auto found = arguments.find(key);
    if (found == arguments.end() || !found->is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(found->get<std::string>());
}

} // namespace

ConversationRouteCubit::ConversationRouteCubit(Json arguments)
    : Cubit<ConversationRouteState>(ConversationRouteState{})
    , m_arguments(std::move(arguments)) {}

Task<> ConversationRouteCubit::load() {
    const Json& arguments = m_arguments;
    const std::optional<QString> uuid = stringArgument(arguments, "conversation");
    std::optional<ConversationEntity> conversation;
    if (uuid) {
        conversation = co_await ChatRepository::getConversationByUuid(*uuid);
    }
    if (!conversation) {
        emit(ConversationRouteState{.loaded = true, .opened = std::nullopt});
        co_return;
    }
    OpenedConversation opened{*conversation, std::nullopt, std::nullopt, false};
    if (const auto isNew = arguments.find("isNew"); isNew != arguments.end() && isNew->is_boolean()) {
        opened.isNew = isNew->get<bool>();
    }
    if (const std::optional<QString> message = stringArgument(arguments, "chatMessage")) {
        opened.scrollToChatMessage = co_await ChatRepository::getMessageByUuid(*message);
    }
    if (const auto file = arguments.find("mediaFileToPreview");
        file != arguments.end() && file->is_number_integer()) {
        opened.mediaFileToPreview = co_await MediaFilesRepository::findById(file->get<std::int64_t>());
    }
    emit(ConversationRouteState{.loaded = true, .opened = std::move(opened)});
}

} // namespace orvo
