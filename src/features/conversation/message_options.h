#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/chat_message_status_log_entity.h"
#include "database/entities/individual_entity.h"
#include "domain/settings/contacts_name_order.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// The actions on one message, in the order the options grid offers them.
enum class ChatMessageOption {
    copy,
    copySelection,
    quote,
    forward,
    quickMessage,
    star,
    recall,
    print,
    delete_
};

// The value name: "copy", "copySelection", ... "delete" (the last part of its label key).
QString toName(ChatMessageOption option);
// "cta.conversation.message_options." and the name; "...unstar" for star on a starred message.
QString optionLabelKey(ChatMessageOption option, bool starred);
// The application glyph of the option's icon (copy and copySelection share one).
char16_t optionGlyph(ChatMessageOption option);
// Only delete is drawn in red.
bool isDestructiveOption(ChatMessageOption option);

// What the options of a message offer, in order: copy (copySelection with a selection)
// when the text is not empty and the message is not recalled, or recalled and the user's
// own; quote, forward, quickMessage (with text), star, recall (own), print when not
// recalled; delete always.
std::vector<ChatMessageOption> offeredMessageOptions(const ChatMessageEntity& message, bool isSent,
                                                     bool hasSelection);
// Three columns, four on a small phone; one per option when there are fewer than three.
int optionGridColumns(std::size_t options, bool smallPhone);

// The status-log rows to show, newest first: no none, pending, push notification,
// another device, server text, logged-out or too-big rows; ordered by whole seconds and
// then by status precedence, then reversed.
std::vector<ChatMessageStatusLogEntity> prepareStatusLog(std::vector<ChatMessageStatusLogEntity> rows);

// The name a row shows: only rows of the user's own messages, the conversation contact
// whose id is the row's user, formatted in `order`.
std::optional<QString> statusLogName(const ChatMessageStatusLogEntity& row, bool isSent,
                                     const std::vector<IndividualEntity>& contacts, ContactsNameOrder order);
// Whether a row of an own message without a known name asks for its user's contact.
bool statusLogNeedsLookup(const ChatMessageStatusLogEntity& row, bool isSent,
                          const std::optional<QString>& knownName);

// The translated text of a row with the name it shows (or none).
QString statusLogText(const ChatMessageStatusLogEntity& row, const std::optional<QString>& name);
// The row's icon: an application glyph.
char16_t statusLogGlyph(MessageStatus status);
// Whether the row's icon takes the primary colour (else the hint colour).
bool statusLogIsPrimary(MessageStatus status);

// The route arguments' "statuses": each row as its local time, a blank and its status name.
std::vector<QString> statusLogRouteEntries(const std::vector<ChatMessageStatusLogEntity>& rows);

} // namespace orvo
