#pragma once

#include "database/entities/chat_message_with_attachment.h"
#include "database/entities/individual_entity.h"
#include "database/entities/media_file_entity.h"
#include "domain/chat/chat_message_payload_type.h"
#include "domain/chat/message_payload.h"

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// A payload text longer than this is not read. Sent messages stay under the engine's
// 32,000-byte limit, so anything far beyond it is malformed or hostile.
inline constexpr qsizetype kMaxQuotePayloadChars = 64 * 1024;
inline constexpr qsizetype kMaxLocationPayloadChars = 8 * 1024;

// Which view a bubble gives a message's payload.
enum class PayloadView { none, location, quote, voice };

// Location whatever the detail flag; quotes and voice only with it (voice only with its
// file); other kinds show nothing.
PayloadView payloadViewFor(std::optional<ChatMessagePayloadType> type, const std::optional<QString>& payload,
                           bool detail, std::optional<std::int64_t> mediaFileId);

// The uuid a quote payload names; nothing for a text that is too long, not JSON, not a
// map, or without a non-empty string "uuid".
std::optional<QString> quotedMessageUuid(const std::optional<QString>& payload);

// The shared place; nothing for a payload that cannot be read as one.
std::optional<LocationMessagePayload> sharedLocation(const std::optional<QString>& payload);

// The address the desktop hands to its map application.
QUrl systemMapUrl(const LocationMessagePayload& location);

// What the quote frame shows of the quoted message as it is stored now.
struct QuotePresentation {
    enum class Leading { none, locationIcon, audioIcon, fileThumbnail };
    // The quoted message's uuid, where a press on the quote scrolls to.
    QString uuid;
    // Recalled since it was quoted: italic, and a press does nothing.
    bool recalled = false;
    Leading leading = Leading::none;
    QString sender;
    QString body; // empty: no second line
    bool italic = false;
    // The file whose thumbnail leads the row.
    std::optional<MediaFileEntity> file;
    bool operator==(const QuotePresentation&) const = default;
};

// Who wrote a quoted message: "You", the name it came with, else (one-to-one messages carry
// none) its sender's name as a contact of the conversation, else "Unrecognised".
QString quotedSenderName(const ChatMessageEntity& quoted, std::int64_t userId,
                         const std::vector<IndividualEntity>& contacts, ContactsNameOrder order);
QuotePresentation presentQuote(const ChatMessageItem& quoted, std::int64_t userId,
                               const std::vector<IndividualEntity>& contacts = {},
                               ContactsNameOrder order = ContactsNameOrder::lastNameFirstName);

} // namespace orvo
