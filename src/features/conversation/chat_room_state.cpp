/*
 * Derives the send status of an open conversation and builds changed copies of its state. The
 * status is recomputed on every call from the conversation row, the counterpart and the user, so
 * it cannot go stale. Its checks run in priority order and the first match wins; for a group
 * counterpart the decision passes to a helper that weighs the conversation type against the
 * group's own permissions. Copies start from the full current state and take over just the fields
 * a change set carries.
 */
#include "features/conversation/chat_room_state.h"

namespace orvo {

namespace {

bool isUsable(ContactActivityStatus status) {
    return status != ContactActivityStatus::deleted && status != ContactActivityStatus::failed;
}

// Whether the user may broadcast to, or write in, the group of a conversation of `type`.
bool isGroupBlocked(const ContactEntity& contact, ConversationType type) {
    // A received broadcast is never reported as blocked, whatever the group's permissions, so this
    // test has to come before the ones that read them.
    if (type == ConversationType::receivedBroadcast) {
        return false;
    }
    if (type == ConversationType::sentBroadcast) {
        if (const auto* org = std::get_if<OrganizationGroupEntity>(&contact)) {
            return !(org->canBroadcast && isUsable(org->activityStatus));
        }
        if (const auto* onCall = std::get_if<OnCallGroupEntity>(&contact)) {
            // An on-call group needs listed members as well as the permission; with an empty list
            // a broadcast is blocked even when canBroadcast is true.
            return !(onCall->canBroadcast && !onCall->members.empty() && isUsable(onCall->activityStatus));
        }
        // Other kinds of contact, such as a messaging group, cannot be the target of a sent
        // broadcast.
        return true;
    }
    if (const auto* org = std::get_if<OrganizationGroupEntity>(&contact)) {
        // These conditions must hold together: a group with membersCount 5 whose isMember is false
        // is still blocked.
        return !(org->canGroupMessage && org->membersCount >= 1 && org->isMember &&
                 isUsable(org->activityStatus));
    }
    if (const auto* onCall = std::get_if<OnCallGroupEntity>(&contact)) {
        return !(onCall->canGroupMessage && !onCall->members.empty() && isUsable(onCall->activityStatus));
    }
    if (const auto* messaging = std::get_if<MessagingGroupEntity>(&contact)) {
        return !messaging->isMember;
    }
    return true;
}

} // namespace

QString toName(ChatRoomStatus status) {
    switch (status) {
    case ChatRoomStatus::initial:
        return QStringLiteral("initial");
    case ChatRoomStatus::archived:
        return QStringLiteral("archived");
    case ChatRoomStatus::notMember:
        return QStringLiteral("notMember");
    case ChatRoomStatus::cantSendMessage:
        return QStringLiteral("cantSendMessage");
    case ChatRoomStatus::participantDeleted:
        return QStringLiteral("participantDeleted");
    case ChatRoomStatus::selfConversation:
        return QStringLiteral("selfConversation");
    case ChatRoomStatus::normal:
        break;
    }
    // Shared by normal and by a value outside the enum, so the function returns a name on every
    // path.
    return QStringLiteral("normal");
}

ChatRoomStatus ChatRoomState::conversationStatus() const {
    // Archived outranks the rest: an archived conversation with a group the user has left reports
    // archived, not notMember.
    if (conversation.status == ConversationStatus::archived) {
        return ChatRoomStatus::archived;
    }
    // An id of -1 marks a conversation whose counterpart is not set yet, so the contact is not
    // consulted.
    if (conversation.contactOrvoId == -1) {
        return ChatRoomStatus::initial;
    }
    if (contact) {
        // Tested before the general group check, which would report the same missing membership as
        // cantSendMessage.
        if (const auto* messaging = std::get_if<MessagingGroupEntity>(&*contact);
            messaging && !messaging->isMember) {
            return ChatRoomStatus::notMember;
        }
        // A group is settled here, so the comparison with the user's own id below is reached just
        // for an individual or when no contact is loaded.
        if (!std::holds_alternative<IndividualEntity>(*contact)) {
            return isGroupBlocked(*contact, conversation.type) ? ChatRoomStatus::cantSendMessage
                                                               : ChatRoomStatus::normal;
        }
        const auto& individual = std::get<IndividualEntity>(*contact);
        // An individual without an origin counts as deleted, whatever the activity status says.
        if (individual.activityStatus == ContactActivityStatus::deleted || !individual.origin) {
            return ChatRoomStatus::participantDeleted;
        }
    }
    if (conversation.contactOrvoId == user.orvoId) {
        return ChatRoomStatus::selfConversation;
    }
    return ChatRoomStatus::normal;
}

// The user is not part of the change set, so a copy keeps the one it started from.
ChatRoomState ChatRoomState::copyWith(Changes changes) const {
    ChatRoomState copy = *this;
    if (changes.status) {
        copy.status = *changes.status;
    }
    if (changes.statusDescriptor) {
        // Two layers: the outer optional says whether to change the field, the inner value may be
        // empty and then clears it.
        copy.statusDescriptor = changes.statusDescriptor->value();
    }
    if (changes.isDataRequested) {
        copy.isDataRequested = *changes.isDataRequested;
    }
    if (changes.conversation) {
        copy.conversation = std::move(*changes.conversation);
    }
    if (changes.messages) {
        copy.messages = std::move(*changes.messages);
    }
    if (changes.memberContacts) {
        copy.memberContacts = std::move(*changes.memberContacts);
    }
    if (changes.allRelatedContacts) {
        copy.allRelatedContacts = std::move(*changes.allRelatedContacts);
    }
    if (changes.isNew) {
        copy.isNew = *changes.isNew;
    }
    if (changes.contact) {
        // A plain change, so a contact once set can be replaced through here but not removed.
        copy.contact = std::move(*changes.contact);
    }
    if (changes.pagesLoaded) {
        copy.pagesLoaded = *changes.pagesLoaded;
    }
    if (changes.unreadAmount) {
        copy.unreadAmount = *changes.unreadAmount;
    }
    if (changes.unprocessedAmount) {
        copy.unprocessedAmount = *changes.unprocessedAmount;
    }
    if (changes.scrollToMessage) {
        copy.scrollToMessage = changes.scrollToMessage->value();
    }
    if (changes.displayNameOrder) {
        copy.displayNameOrder = *changes.displayNameOrder;
    }
    if (changes.messageReadingBlocker) {
        copy.messageReadingBlocker = *changes.messageReadingBlocker;
    }
    return copy;
}

// Scans from the front, where the newest messages are, and returns the first match; an empty list
// gives -1.
int indexOfMessage(const ChatMessageList& messages, const QString& uuid) {
    int i = 0;
    for (const ChatMessageItem& item : messages) {
        if (messageOf(item).uuid == uuid) {
            return i;
        }
        ++i;
    }
    return -1;
}

} // namespace orvo
