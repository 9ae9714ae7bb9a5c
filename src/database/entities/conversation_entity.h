/*
 * Holds one conversation as a plain value that can be compared, copied with changes and mapped to
 * and from a database row. Nullable columns are std::optional members; the rest have a default or
 * start empty. A record doesn't touch the database itself: it only takes a row in and hands column
 * values out.
 */
#pragma once

#include "database/sqlite/sql_value.h"
#include "domain/chat/conversation_status.h"
#include "domain/chat/conversation_type.h"
#include "domain/contacts/orvo_contact_type.h"
#include "domain/values/optional.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// One row of `conversations`.
struct ConversationEntity {
    // None until the record has a row id, as in the result of initial.
    std::optional<std::int64_t> id;
    QString uuid;
    std::optional<QString> subject;
    std::int64_t contactOrvoId = -1;
    OrvoContactType contactType = OrvoContactType::unknown;
    std::optional<QString> redirectOrvoId;
    ConversationStatus status = ConversationStatus::active;
    ConversationType type = ConversationType::chat;
    QDateTime lastUpdatedAt;
    std::optional<std::int64_t> lastMessageToDisplayId;
    bool isMuted = false;
    bool isStarred = false;
    std::optional<QDateTime> deletedAt;
    bool isHiddenByRetention = false;

    // Compares every field, the row id and the update time included, so two records that differ
    // only in lastUpdatedAt are unequal.
    bool operator==(const ConversationEntity&) const = default;

    // A new conversation: a fresh 32-hex-digit uuid, no counterpart (-1), last
    // message 0, updated now.
    static ConversationEntity initial();

    // An empty member means "leave as it is". The nullable fields wrap an Optional in the
    // std::optional, so that setting a field to none can be told from not changing it.
    // lastMessageToDisplayId has a single layer and so can only be replaced by another id.
    struct Changes {
        std::optional<std::int64_t> contactOrvoId;
        std::optional<OrvoContactType> contactType;
        std::optional<Optional<QDateTime>> deletedAt;
        std::optional<Optional<std::int64_t>> id;
        std::optional<bool> isHiddenByRetention;
        std::optional<bool> isMuted;
        std::optional<bool> isStarred;
        std::optional<std::int64_t> lastMessageToDisplayId;
        std::optional<QDateTime> lastUpdatedAt;
        std::optional<Optional<QString>> redirectOrvoId;
        std::optional<ConversationStatus> status;
        std::optional<Optional<QString>> subject;
        std::optional<ConversationType> type;
    };
    // The uuid is always kept.
    ConversationEntity copyWith(const Changes& changes) const;

    QDateTime lastUpdatedAtLocal() const { return lastUpdatedAt.toLocalTime(); }

    static ConversationEntity fromDbMap(const SqlRow& row);
    ColumnValues toDbMap() const;
    QString toString() const;
};

} // namespace orvo
