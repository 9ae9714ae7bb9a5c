#pragma once

#include "database/app/app_user_entity.h"
#include "database/entities/contact_entity.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/individual_entity.h"
#include "database/repositories/chat_repository.h"
#include "domain/settings/contacts_name_order.h"
#include "domain/values/optional.h"
#include "domain/values/small_values.h"
#include "domain/values/state_status.h"
#include "features/conversation/chat_message_list.h"
#include "foundation/utils/shared_list.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// Whether and why messages cannot be sent in the open conversation.
enum class ChatRoomStatus {
    initial,
    archived,
    notMember,
    cantSendMessage,
    participantDeleted,
    selfConversation,
    normal
};
QString toName(ChatRoomStatus status);

// The open conversation: its row, counterpart and members, the loaded window of
// messages (newest first), live counts and the reasons not to send read receipts.
struct ChatRoomState {
    static constexpr int kPageSize = 100;

    StateStatus status = StateStatus::initial;
    std::optional<StateStatusDescriptor> statusDescriptor;
    bool isDataRequested = false;
    AppUserEntity user;
    ConversationEntity conversation;
    ChatMessageList messages;
    // Shared: a large group's members travel with every state the room emits.
    SharedList<IndividualEntity> memberContacts;
    SharedList<IndividualEntity> allRelatedContacts;
    bool isNew = false;
    std::optional<ContactEntity> contact;
    int pagesLoaded = 0;
    std::int64_t unreadAmount = 0;
    std::int64_t unprocessedAmount = 0;
    std::optional<ChatMessageEntity> scrollToMessage;
    ContactsNameOrder displayNameOrder = ContactsNameOrder::lastNameFirstName;
    OperationBlocker messageReadingBlocker;

    // The status is derived from the fields above, so equal fields mean equal status.
    bool operator==(const ChatRoomState&) const = default;

    ChatRoomStatus conversationStatus() const;
    bool canReadMessages() const { return messageReadingBlocker.allows(); }

    // Plain changes replace a field when given; `Optional` ones may clear it.
    struct Changes {
        std::optional<StateStatus> status;
        std::optional<Optional<StateStatusDescriptor>> statusDescriptor;
        std::optional<bool> isDataRequested;
        std::optional<ConversationEntity> conversation;
        std::optional<ChatMessageList> messages;
        std::optional<SharedList<IndividualEntity>> memberContacts;
        std::optional<SharedList<IndividualEntity>> allRelatedContacts;
        std::optional<bool> isNew;
        std::optional<ContactEntity> contact;
        std::optional<int> pagesLoaded;
        std::optional<std::int64_t> unreadAmount;
        std::optional<std::int64_t> unprocessedAmount;
        std::optional<Optional<ChatMessageEntity>> scrollToMessage;
        std::optional<ContactsNameOrder> displayNameOrder;
        std::optional<OperationBlocker> messageReadingBlocker;
    };
    ChatRoomState copyWith(Changes changes) const;
};

// The position of the message `uuid` in `messages`, or -1.
int indexOfMessage(const ChatMessageList& messages, const QString& uuid);

} // namespace orvo
