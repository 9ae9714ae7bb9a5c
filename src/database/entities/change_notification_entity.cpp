/*
 * Maps a queued change notification to and from its database row, with the JSON data kept as text
 * in one column. Both directions must use the same column names and the same converter for data.
 */
#include "database/entities/change_notification_entity.h"

#include "database/converters/column_converters.h"

namespace orvo {

ChangeNotificationEntity ChangeNotificationEntity::copyWith(std::optional<std::int64_t> newId) const {
    ChangeNotificationEntity copy = *this;
    // An empty argument keeps the current id, so this method can set or replace an id but can't
    // clear one.
    if (newId) {
        copy.id = newId;
    }
    return copy;
}

ChangeNotificationEntity ChangeNotificationEntity::fromDbMap(const SqlRow& row) {
    ChangeNotificationEntity entity;
    entity.id = row.optionalInteger("id");
    entity.callId = row.text("call_id");
    entity.uniquenessId = row.text("uniqueness_id");
    entity.subject = row.text("subject");
    // May be null, in contrast to the text columns, which are required.
    entity.orvoId = row.optionalInteger("orvo_id");
    entity.data = MapStringDynamicConverter::decode(row.text("data"));
    entity.hasPayload = row.boolean("has_payload");
    entity.preferentialProcessing = row.boolean("preferential_processing");
    return entity;
}

ColumnValues ChangeNotificationEntity::toDbMap() const {
    return {
        {"id", id},
        {"call_id", callId},
        {"uniqueness_id", uniquenessId},
        {"subject", subject},
        {"orvo_id", orvoId},
        {"data", MapStringDynamicConverter::encode(data)},
        {"has_payload", hasPayload},
        {"preferential_processing", preferentialProcessing},
    };
}

} // namespace orvo
