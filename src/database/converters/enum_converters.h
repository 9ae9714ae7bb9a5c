#pragma once

#include "database/converters/column_converters.h"
#include "database/converters/sip_method.h"
#include "domain/chat/chat_message_ack_status.h"
#include "domain/chat/chat_message_payload_type.h"
#include "domain/chat/chat_message_priority.h"
#include "domain/chat/chat_message_status.h"
#include "domain/chat/chat_message_type.h"
#include "domain/chat/conversation_status.h"
#include "domain/chat/conversation_type.h"
#include "domain/chat/message_status.h"
#include "domain/contacts/contact_activity_status.h"
#include "domain/contacts/orvo_contact_type.h"
#include "domain/contacts/presence_status.h"
#include "domain/media/call_status.h"
#include "domain/media/call_type.h"
#include "domain/media/invitation_status.h"
#include "domain/media/media_file_status.h"
#include "domain/media/media_file_type.h"
#include "domain/media/media_file_upload_share_type.h"
#include "domain/media/media_file_upload_status.h"

namespace orvo {

// The enumeration columns, each stored by its value's index in declaration order.
// The counts must follow the enumerations: column_converters_test pins the last
// value of each.

using ChatMessageStatusConverter = IndexEnumConverter<ChatMessageStatus, 14>;
using MessageStatusConverter = IndexEnumConverter<MessageStatus, 24>;
using ChatMessagePriorityConverter = IndexEnumConverter<ChatMessagePriority, 5>;
using ChatMessageTypeConverter = IndexEnumConverter<ChatMessageType, 3>;
using NullableChatMessageTypeConverter = NullableIndexEnumConverter<ChatMessageType, 3>;
using NullableChatMessagePayloadTypeConverter = NullableIndexEnumConverter<ChatMessagePayloadType, 7>;
using NullableAckStatusConverter = NullableIndexEnumConverter<ChatMessageAckStatus, 3>;
using MediaFileTypeConverter = IndexEnumConverter<MediaFileType, 6>;
using NullableMediaFileTypeConverter = NullableIndexEnumConverter<MediaFileType, 6>;
using MediaFileStatusConverter = IndexEnumConverter<MediaFileStatus, 6>;
using MediaFileUploadShareTypeConverter = IndexEnumConverter<MediaFileUploadShareType, 3>;
using MediaFileUploadStatusConverter = IndexEnumConverter<MediaFileUploadStatus, 12>;
using ConversationStatusConverter = IndexEnumConverter<ConversationStatus, 3>;
using ConversationTypeConverter = IndexEnumConverter<ConversationType, 3>;
using OrvoContactTypeConverter = IndexEnumConverter<OrvoContactType, 6>;
using ContactActivityStatusConverter = IndexEnumConverter<ContactActivityStatus, 4>;
using PresenceStatusConverter = IndexEnumConverter<PresenceStatus, 4>;
using NullablePresenceStatusConverter = NullableIndexEnumConverter<PresenceStatus, 4>;
using InvitationStatusConverter = IndexEnumConverter<InvitationStatus, 7>;
using CallStatusConverter = IndexEnumConverter<CallStatus, 8>;
using NullableCallTypeConverter = NullableIndexEnumConverter<CallType, 3>;
using SipMethodConverter = IndexEnumConverter<SipMethod, 4>;

} // namespace orvo
