/*
 * Answers lookups about events and quoted content of a conversation by passing them on to the
 * repositories. The two quote lookups log a failure and answer nothing, so their caller cannot
 * tell a failed read from a missing row. An event's text has no such guard: its errors reach
 * whoever awaits it.
 */
#include "features/conversation/chat_room_cubit.h"

#include "database/repositories/chat_repository.h"
#include "database/repositories/media_files_repository.h"
#include "database/repositories/messages_utils.h"
#include "foundation/log/app_log.h"

namespace orvo {

Task<QString> ChatRoomCubit::eventText(const Translations& context, QString eventJson,
                                       ContactsNameOrder order, std::int64_t userId) {
    co_return co_await MessagesUtils::chatEventToDisplayText(context, eventJson, order, userId);
}

Task<std::optional<ChatMessageItem>> ChatRoomCubit::quotedMessage(QString uuid) {
    try {
        // Awaited inside the try block, since a failure surfaces at the await and would otherwise
        // bypass the catch.
        co_return co_await ChatRepository::getMessageWithAttachment(std::move(uuid));
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while loading a quoted message"), std::current_exception());
    }
    co_return std::nullopt;
}

Task<std::optional<MediaFileEntity>> ChatRoomCubit::quotedMediaFile(std::int64_t id) {
    try {
        co_return co_await MediaFilesRepository::findById(id);
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while looking up a quoted file"), std::current_exception());
    }
    co_return std::nullopt;
}

} // namespace orvo
