/*
 * Builds a message together with its media file, either from two finished entities or from one
 * joined row. The row is split by column name into two smaller rows, and each entity decodes its
 * own. Both ways end in fromMessageAndAttachment, which gives the message the file's media type.
 */
#include "database/entities/chat_message_with_attachment.h"

#include <QStringList>

namespace orvo {

ChatMessageWithAttachment
ChatMessageWithAttachment::fromMessageAndAttachment(const ChatMessageEntity& message,
                                                    const MediaFileEntity& mediaFile) {
    ChatMessageWithAttachment joined;
    static_cast<ChatMessageEntity&>(joined) = message;
    joined.mediaFile = mediaFile;
    joined.mediaFileType = mediaFile.mediaType;
    return joined;
}

ChatMessageWithAttachment ChatMessageWithAttachment::fromDbMap(const SqlRow& row) {
    static const QString prefix = QStringLiteral("file_");
    auto fileColumns = std::make_shared<QStringList>();
    auto messageColumns = std::make_shared<QStringList>();
    std::vector<SqlValue> fileValues;
    std::vector<SqlValue> messageValues;
    const QStringList& columns = row.columns();
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const QString& column = columns[i];
        const SqlValue& value = row.values()[static_cast<std::size_t>(i)];
        // Only a leading "file_" marks a file column: "file_id" would reach the media file as
        // "id", while "media_file_id" stays with the message.
        if (column.startsWith(prefix)) {
            *fileColumns << column.mid(prefix.size());
            fileValues.push_back(value);
        } else if (column != QLatin1String("media_file_type")) {
            *messageColumns << column;
            messageValues.push_back(value);
        }
    }
    // The message's own type column is ignored: the file's media type wins.
    *messageColumns << QStringLiteral("media_file_type");
    // Pairs with the name just appended, since names and values match by position; the type left
    // open here is set by fromMessageAndAttachment.
    messageValues.emplace_back();
    const MediaFileEntity mediaFile = MediaFileEntity::fromDbMap(SqlRow(fileColumns, std::move(fileValues)));
    const ChatMessageEntity message =
        ChatMessageEntity::fromDbMap(SqlRow(messageColumns, std::move(messageValues)));
    return fromMessageAndAttachment(message, mediaFile);
}

ChatMessageWithAttachment ChatMessageWithAttachment::copyWith(const Changes& changes) const {
    ChatMessageWithAttachment copy = *this;
    // Assigns only the message part, because the base copyWith returns a plain ChatMessageEntity;
    // mediaFile stays as copied from this object.
    static_cast<ChatMessageEntity&>(copy) = ChatMessageEntity::copyWith(changes);
    return copy;
}

} // namespace orvo
