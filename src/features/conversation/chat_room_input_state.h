/*
 * Holds the composer's content as one value that is replaced, not edited. A change is described by
 * a Changes object naming only the fields to alter, and copyWith builds the next state from it,
 * taking the rest from the present one. The exception for an oversized message is defined here
 * too, so that callers can tell it from other failures.
 */
#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/media_file_entity.h"
#include "domain/chat/chat_message_priority.h"
#include "domain/chat/respond_to_contact.h"
#include "domain/ui/interface_enums.h"
#include "domain/values/optional.h"
#include "domain/values/state_status.h"
#include "foundation/errors/exception.h"

#include <optional>

namespace orvo {

// What goes into the next outgoing message of one conversation, and the composer's
// own switches.
struct ChatRoomInputState {
    // Doubles as the lock of sendMessage: while it is request, another send is refused or waits.
    StateStatus status = StateStatus::success;
    std::optional<ChatMessageEntity> quotedMessage;
    std::optional<RespondToContact> respondToContact;
    // May be a temporary attachment without a stored row (no id).
    std::optional<MediaFileEntity> shareMediaFile;
    ChatMessagePriority priority = ChatMessagePriority::normal;
    bool acknowledge = false;
    ChatRoomInputMode mode = ChatRoomInputMode::normal;
    bool emojiVisible = false;
    bool inputProcessing = false;
    bool clearButtonVisible = false;

    // Compares field by field. A new field joins the comparison by itself, but has to be added to
    // Changes and copyWith by hand.
    bool operator==(const ChatRoomInputState&) const = default;

    // The nullable fields are wrapped twice, to tell "leave it" from "clear it". Leaving out
    // quotedMessage keeps the quote; passing an empty Optional removes it. For the plain fields,
    // absent simply means unchanged.
    struct Changes {
        std::optional<StateStatus> status;
        std::optional<Optional<ChatMessageEntity>> quotedMessage;
        std::optional<Optional<RespondToContact>> respondToContact;
        std::optional<Optional<MediaFileEntity>> shareMediaFile;
        std::optional<ChatMessagePriority> priority;
        std::optional<bool> acknowledge;
        std::optional<ChatRoomInputMode> mode;
        std::optional<bool> emojiVisible;
        std::optional<bool> inputProcessing;
        std::optional<bool> clearButtonVisible;
    };
    ChatRoomInputState copyWith(const Changes& changes) const {
        ChatRoomInputState copy = *this;
        copy.status = changes.status.value_or(status);
        copy.quotedMessage = Optional<ChatMessageEntity>::apply(changes.quotedMessage, quotedMessage);
        copy.respondToContact = Optional<RespondToContact>::apply(changes.respondToContact, respondToContact);
        copy.shareMediaFile = Optional<MediaFileEntity>::apply(changes.shareMediaFile, shareMediaFile);
        copy.priority = changes.priority.value_or(priority);
        copy.acknowledge = changes.acknowledge.value_or(acknowledge);
        copy.mode = changes.mode.value_or(mode);
        copy.emojiVisible = changes.emojiVisible.value_or(emojiVisible);
        copy.inputProcessing = changes.inputProcessing.value_or(inputProcessing);
        copy.clearButtonVisible = changes.clearButtonVisible.value_or(clearButtonVisible);
        return copy;
    }
};

// A message too large to send; the composer keeps everything.
class ChatRoomLimitExceededException : public Exception {
public:
    QString title() const { return QStringLiteral("message.conversation.message_size_limit.title"); }
    QString message() const { return QStringLiteral("message.conversation.message_size_limit.message"); }
    QString toString() const override { return QStringLiteral("ChatRoomLimitExceededException"); }
};

} // namespace orvo
