/*
 * Builds, copies and maps the record of one conversation. A record starts either from initial,
 * with no id yet, or from fromDbMap, which reads each column by name and decodes enums and times
 * through converters. copyWith derives a changed record and leaves the source untouched, and
 * toDbMap turns a record back into named column values. fromDbMap and toDbMap have to agree on
 * column names and encodings, since a record passes through both on its way out of and back into
 * the table.
 */
#include "database/entities/conversation_entity.h"

#include "database/converters/column_converters.h"
#include "database/converters/enum_converters.h"

#include <QUuid>

namespace orvo {

// The id stays none here. Contact type, status, type and the flags keep the defaults of the
// struct.
ConversationEntity ConversationEntity::initial() {
    ConversationEntity conversation;
    conversation.uuid = QUuid::createUuid().toString(QUuid::Id128);
    // This stores an empty string, not none: the optional is engaged afterwards, so toString
    // prints nothing for the subject, where a none subject prints "null".
    conversation.subject = QString();
    conversation.lastUpdatedAt = QDateTime::currentDateTime();
    conversation.lastMessageToDisplayId = 0;
    return conversation;
}

// Starts from a full copy, so the uuid, which Changes doesn't offer, carries over. A plain field
// takes value_or with the current value, while fields that may be none go through Optional::apply.
ConversationEntity ConversationEntity::copyWith(const Changes& changes) const {
    ConversationEntity copy = *this;
    copy.contactOrvoId = changes.contactOrvoId.value_or(contactOrvoId);
    copy.contactType = changes.contactType.value_or(contactType);
    copy.deletedAt = Optional<QDateTime>::apply(changes.deletedAt, deletedAt);
    copy.id = Optional<std::int64_t>::apply(changes.id, id);
    copy.isHiddenByRetention = changes.isHiddenByRetention.value_or(isHiddenByRetention);
    copy.isMuted = changes.isMuted.value_or(isMuted);
    copy.isStarred = changes.isStarred.value_or(isStarred);
    // Only a given id replaces the old one. An empty change means "keep", so this method can't
    // reset the last message to none.
    if (changes.lastMessageToDisplayId) {
        copy.lastMessageToDisplayId = changes.lastMessageToDisplayId;
    }
    copy.lastUpdatedAt = changes.lastUpdatedAt.value_or(lastUpdatedAt);
    copy.redirectOrvoId = Optional<QString>::apply(changes.redirectOrvoId, redirectOrvoId);
    copy.status = changes.status.value_or(status);
    copy.subject = Optional<QString>::apply(changes.subject, subject);
    copy.type = changes.type.value_or(type);
    return copy;
}

// Columns read with the optional getters may be none in the record; the others are mandatory
// fields. Integers for enums and times pass through the converters before they are stored.
ConversationEntity ConversationEntity::fromDbMap(const SqlRow& row) {
    ConversationEntity conversation;
    conversation.id = row.optionalInteger("id");
    conversation.uuid = row.text("uuid");
    conversation.subject = row.optionalText("subject");
    conversation.contactOrvoId = row.integer("contact_orvo_id");
    conversation.contactType = OrvoContactTypeConverter::decode(row.integer("contact_type"));
    conversation.redirectOrvoId = row.optionalText("redirect_orvo_id");
    conversation.status = ConversationStatusConverter::decode(row.integer("status"));
    conversation.type = ConversationTypeConverter::decode(row.integer("type"));
    conversation.lastUpdatedAt = DateTimeConverter::decode(row.integer("last_updated_at"));
    conversation.lastMessageToDisplayId = row.optionalInteger("last_message_to_display_id");
    conversation.isMuted = row.boolean("is_muted");
    conversation.isStarred = row.boolean("is_starred");
    conversation.deletedAt = NullableDateTimeConverter::decode(row.optionalInteger("deleted_timestamp"));
    conversation.isHiddenByRetention = row.boolean("is_hidden_by_retention");
    return conversation;
}

// The enums are written as their plain integer values by a cast, so those values are part of the
// stored format and reordering the enumerators would change the meaning of existing rows.
ColumnValues ConversationEntity::toDbMap() const {
    return {
        {"id", id},
        {"uuid", uuid},
        {"subject", subject},
        {"contact_orvo_id", static_cast<long long>(contactOrvoId)},
        {"contact_type", static_cast<long long>(contactType)},
        {"redirect_orvo_id", redirectOrvoId},
        {"status", static_cast<long long>(status)},
        {"type", static_cast<long long>(type)},
        {"last_updated_at", static_cast<long long>(DateTimeConverter::encode(lastUpdatedAt))},
        {"last_message_to_display_id", lastMessageToDisplayId},
        {"is_muted", isMuted},
        {"is_starred", isStarred},
        {"deleted_timestamp", NullableDateTimeConverter::encode(deletedAt)},
        {"is_hidden_by_retention", isHiddenByRetention},
    };
}

QString ConversationEntity::toString() const {
    // Each arg call fills the lowest-numbered markers still open, so the calls must follow the
    // marker order: id, uuid and subject take %1 to %3, the contact id %4, the two enum names %5
    // and %6.
    return QStringLiteral(
               "ConversationEntity(id: %1, uuid: %2, subject: %3, contactOrvoId: %4, contactType: %5, "
               "conversationType: %6)")
        .arg(id ? QString::number(*id) : QStringLiteral("null"), uuid,
             subject.value_or(QStringLiteral("null")))
        .arg(contactOrvoId)
        .arg(orvo::toString(contactType), orvo::toString(type));
}

} // namespace orvo
