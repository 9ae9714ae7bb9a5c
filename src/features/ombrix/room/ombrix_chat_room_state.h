#pragma once

#include "database/app/sound_preferences_entity.h"
#include "domain/settings/contacts_name_order.h"
#include "domain/values/pagination.h"
#include "domain/values/state_status.h"
#include "features/conversation/shared_pages.h"
#include "vcclient/proto/apps/vc.pb.h"
#include "vcclient/proto/chat.pb.h"

#include <QString>

#include <optional>
#include <vector>

namespace orvo {

using VcMessage = ::orvo_protobuf::chat::Message;
using VcRoomConversation = ::orvo_protobuf::apps::vc::Conversation;

// Whether the agent may reply in a room.
enum class OmbrixChatRoomStatus { normal, closed, assignedToBot, anotherAssignee };

// One row of a room: the service's message, or an entry shown before the service has it
// (id 0). Each shown entry has its own local key, so only its own reply replaces it; a
// send that failed keeps its entry, marked, for a retry or a removal.
struct OmbrixRoomMessage {
    VcMessage message;
    quint64 localKey = 0;
    bool failed = false;

    bool isPending() const { return localKey != 0; }
    bool operator==(const OmbrixRoomMessage& other) const {
        // The cheap fields first: rows that moved differ there without a serialization.
        return localKey == other.localKey && failed == other.failed && message.id() == other.message.id() &&
               message.SerializeAsString() == other.message.SerializeAsString();
    }
};

// The rows of a room in shared pages: a push copies the one page it lands in, and copies
// of the state (each emission, each listener) share every other page.
using OmbrixRoomMessages = SharedPages<OmbrixRoomMessage>;

struct OmbrixChatRoomState {
    StateStatus status = StateStatus::initial;
    VcRoomConversation conversation;
    SoundPreferencesEntity soundPreferences;
    ContactsNameOrder displayNameOrder = ContactsNameOrder::lastNameFirstName;
    OmbrixRoomMessages messages; // newest first
    Pagination pagination;
    bool isSendingMessage = false;

    // The room's answer to "may this user reply" for the user id given as text.
    OmbrixChatRoomStatus chatRoomStatus(const QString& currentUserId) const;
    const OmbrixRoomMessage* findById(quint32 id) const;

    bool operator==(const OmbrixChatRoomState& other) const {
        return status == other.status &&
               conversation.SerializeAsString() == other.conversation.SerializeAsString() &&
               soundPreferences == other.soundPreferences && displayNameOrder == other.displayNameOrder &&
               messages == other.messages && pagination == other.pagination &&
               isSendingMessage == other.isSendingMessage;
    }
};

// The list operations of a room.
//
// Newest first by `createdAt` as instants (a time without a zone is local time). Entries
// without a readable time come first, in the order they had: the order is a strict weak
// one, so sorting can never misbehave on them.
int ombrixMessagesSort(const VcMessage& a, const VcMessage& b);
void sortNewestFirst(std::vector<OmbrixRoomMessage>& messages);
// The list cut into pages of `kOmbrixRoomPage` entries.
inline constexpr std::size_t kOmbrixRoomPage = 64;
OmbrixRoomMessages pagedMessages(std::vector<OmbrixRoomMessage> messages);
// The place of the service message with `id`, or of the entry with `localKey`.
std::optional<std::size_t> indexOfMessage(const OmbrixRoomMessages& messages, quint32 id);
std::optional<std::size_t> indexOfLocalKey(const OmbrixRoomMessages& messages, quint64 localKey);
// The list with one entry put in before `position` (at most the size), or taken out: only
// the page it touches is copied.
OmbrixRoomMessages insertedAt(const OmbrixRoomMessages& messages, std::size_t position,
                              OmbrixRoomMessage entry);
OmbrixRoomMessages removedAt(const OmbrixRoomMessages& messages, std::size_t position);
// The entry with the message's id replaced by it, or the message added, at the place a
// stable sort newest first gives it in a sorted list.
OmbrixRoomMessages addOrReplaceMessage(const OmbrixRoomMessages& messages, const VcMessage& message);
// The first entry of every service id kept (an entry already listed wins over a later copy);
// entries the service does not have yet are all kept.
std::vector<OmbrixRoomMessage> messagesWithoutDuplicates(const std::vector<OmbrixRoomMessage>& messages);

// Message kinds the room shows.
bool isOmbrixEventMessage(const VcMessage& message);
bool isOmbrixTextMessage(const VcMessage& message);
// The text with "{{<chat user id>}}" tokens of participants replaced by their names.
QString prepareOmbrixMessage(const VcMessage& message, const VcRoomConversation& conversation);
// First and last name joined; `unknownName` when both are empty.
QString ombrixParticipantName(const ::orvo_protobuf::chat::Participant& participant,
                              const QString& unknownName);

// The text of a service's localized list in the application's language.
QString ombrixLocalized(const google::protobuf::RepeatedPtrField<::orvo_protobuf::LocalizedEntity>& entries);

} // namespace orvo
