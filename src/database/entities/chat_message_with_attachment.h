#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/media_file_entity.h"

#include <variant>

namespace orvo {

// A message joined with its attached media file; the message's media type is
// always the file's.
struct ChatMessageWithAttachment : ChatMessageEntity {
    MediaFileEntity mediaFile;

    bool operator==(const ChatMessageWithAttachment& other) const {
        return mediaFile == other.mediaFile &&
               static_cast<const ChatMessageEntity&>(*this) == static_cast<const ChatMessageEntity&>(other);
    }

    static ChatMessageWithAttachment fromMessageAndAttachment(const ChatMessageEntity& message,
                                                              const MediaFileEntity& mediaFile);
    // A row of a join: the "file_" columns, prefix removed, make the media file; the
    // others the message ("media_file_type" is not read). Throws on a missing or
    // wrong-typed column.
    static ChatMessageWithAttachment fromDbMap(const SqlRow& row);
    // Keeps the media file; see ChatMessageEntity::copyWith.
    ChatMessageWithAttachment copyWith(const Changes& changes) const;
};

// A message row of a join with `media_files`: with its attached file when it has one.
using ChatMessageItem = std::variant<ChatMessageEntity, ChatMessageWithAttachment>;

// The message part of either form.
inline const ChatMessageEntity& messageOf(const ChatMessageItem& item) {
    return std::visit([](const ChatMessageEntity& message) -> const ChatMessageEntity& { return message; },
                      item);
}

} // namespace orvo
