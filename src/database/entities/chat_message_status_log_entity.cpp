/*
 * Converts one status log entry to and from its table row. The two functions name the same seven
 * columns, so a renamed or added column has to change in both.
 */
#include "database/entities/chat_message_status_log_entity.h"

#include "database/converters/column_converters.h"
#include "database/converters/enum_converters.h"

namespace orvo {

ChatMessageStatusLogEntity ChatMessageStatusLogEntity::fromDbMap(const SqlRow& row) {
    ChatMessageStatusLogEntity entry;
    entry.id = row.optionalInteger("id");
    entry.messageId = row.integer("message_id");
    entry.timestamp = DateTimeConverter::decode(row.integer("timestamp"));
    entry.messageStatus = MessageStatusConverter::decode(row.integer("message_status"));
    entry.orvoId = row.optionalInteger("orvo_id");
    entry.text = row.optionalText("text");
    entry.isSending = row.boolean("is_sending");
    return entry;
}

ColumnValues ChatMessageStatusLogEntity::toDbMap() const {
    // The status is written as the enumerator's own number and read back through
    // MessageStatusConverter, so renumbering MessageStatus would put it out of step with rows
    // already stored.
    return {
        {"id", id},
        {"message_id", static_cast<long long>(messageId)},
        {"timestamp", static_cast<long long>(DateTimeConverter::encode(timestamp))},
        {"message_status", static_cast<long long>(messageStatus)},
        {"orvo_id", orvoId},
        {"text", text},
        {"is_sending", isSending},
    };
}

} // namespace orvo
