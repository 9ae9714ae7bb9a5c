#pragma once

#include <QString>

namespace orvo {

// The local state of a conversation. Stored by index: never reorder.
enum class ConversationStatus {
    active,
    archived,
    deleted,
};

QString toName(ConversationStatus status);
QString toString(ConversationStatus status);

// The server-side flag whose change failed (not stored).
enum class ConversationStatusChangeType {
    mute,
    star,
    archive,
    delete_, // `delete` is a keyword; the name is still "delete"
};

QString toName(ConversationStatusChangeType type);
QString toString(ConversationStatusChangeType type);

// The translation key of the error toast shown when the change failed.
QString failureMessageKey(ConversationStatusChangeType type);

} // namespace orvo
