#pragma once

// Reading a received envelope's fields, shared by the engine's receive paths.

#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_entity.h"
#include "domain/json/json.h"
#include "foundation/errors/argument_error.h"
#include "messaging/sip/sip_headers.h"
#include "messaging/sip/sip_util.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvo::received {

inline std::optional<QString> textOf(const Json& data, const char* key) {
    if (!data.is_object() || !data.contains(key) || !data[key].is_string()) {
        return std::nullopt;
    }
    return QString::fromStdString(data[key].get<std::string>());
}

inline QString requiredText(const Json& data, const char* key) {
    const std::optional<QString> text = textOf(data, key);
    if (!text) {
        throw JsonReadError(QString::fromLatin1(key), QStringLiteral("a text is required"));
    }
    return *text;
}

// A header time: its digits as seconds (or milliseconds) since the epoch, in UTC as the
// store reads times back (a local time would look up the zone at each comparison).
inline std::optional<QDateTime> headerTime(const SipHeaders& headers, const QString& name,
                                           bool seconds = true) {
    try {
        return SipUtil::parseTimestampHeader(headers, name, seconds);
    } catch (const ArgumentError&) {
        return std::nullopt;
    }
}

inline std::optional<qint64> idOf(const QString& text) {
    bool ok = false;
    const qint64 id = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

// The conversation showing `last` as its last message, or hidden by the retention
// (since `now`) when no message is left to show.
inline ConversationEntity withLastMessage(ConversationEntity conversation,
                                          const std::optional<ChatMessageEntity>& last,
                                          const QDateTime& now) {
    if (!last) {
        conversation.lastUpdatedAt = now;
        conversation.deletedAt = now;
        conversation.isHiddenByRetention = true;
        return conversation;
    }
    conversation.lastMessageToDisplayId = last->id.value_or(0);
    conversation.lastUpdatedAt = last->serverReceivedAt.value_or(last->deviceReceivedAt);
    conversation.isHiddenByRetention = false;
    return conversation;
}

} // namespace orvo::received
