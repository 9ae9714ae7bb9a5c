/*
 * Turns a message's stored payload into what its bubble or a quote frame shows. A bubble's view is
 * picked from the payload type, and the quote and location payloads are read separately, with an
 * empty optional standing for text that cannot be used. presentQuote builds a quote frame's whole
 * content from the quoted message, taking the sender from quotedSenderName and choosing the icon,
 * thumbnail and body by recall state, payload and file. The functions share no state, so they can
 * be called in any order.
 */
#include "features/conversation/widgets/chat_message_payload.h"

#include "domain/json/json.h"
#include "ui/widgets/interaction.h"

namespace orvo {

PayloadView payloadViewFor(std::optional<ChatMessagePayloadType> type, const std::optional<QString>& payload,
                           bool detail, std::optional<std::int64_t> mediaFileId) {
    // A type without payload text shows nothing, not even for a location.
    if (!type || !payload) {
        return PayloadView::none;
    }
    if (*type == ChatMessagePayloadType::location) {
        return PayloadView::location;
    }
    if (!detail) {
        return PayloadView::none;
    }
    switch (*type) {
    case ChatMessagePayloadType::quotedMessage:
        return PayloadView::quote;
    case ChatMessagePayloadType::audio:
        return mediaFileId ? PayloadView::voice : PayloadView::none;
    default:
        return PayloadView::none;
    }
}

std::optional<QString> quotedMessageUuid(const std::optional<QString>& payload) {
    // The length is checked before parsing, so an oversized text never reaches the parser.
    if (!payload || payload->size() > kMaxQuotePayloadChars) {
        return std::nullopt;
    }
    const Json map = json::parseOrDiscarded(*payload);
    if (map.is_discarded() || !map.is_object()) {
        return std::nullopt;
    }
    const auto found = map.find("uuid");
    if (found == map.end() || !found->is_string()) {
        return std::nullopt;
    }
    QString uuid = json::toQString(*found);
    if (uuid.isEmpty()) {
        return std::nullopt;
    }
    return uuid;
}

std::optional<LocationMessagePayload> sharedLocation(const std::optional<QString>& payload) {
    if (!payload || payload->size() > kMaxLocationPayloadChars) {
        return std::nullopt;
    }
    // Only JsonReadError counts as an unreadable payload; other exceptions pass on to the caller.
    try {
        return LocationMessagePayload::fromJson(*payload);
    } catch (const JsonReadError&) {
        return std::nullopt;
    }
}

QUrl systemMapUrl(const LocationMessagePayload& location) {
    // Latitude comes first in a geo URI: lat 48.5 and lng 16.25 give geo:48.5,16.25.
    return QUrl(QStringLiteral("geo:") + shortestDoubleText(location.lat) + QLatin1Char(',') +
                shortestDoubleText(location.lng));
}

QString quotedSenderName(const ChatMessageEntity& quoted, std::int64_t userId,
                         const std::vector<IndividualEntity>& contacts, ContactsNameOrder order) {
    if (quoted.senderOrvoId == userId) {
        return uiText(QStringLiteral("cta.you"));
    }
    if (quoted.senderName && !quoted.senderName->isEmpty()) {
        return *quoted.senderName;
    }
    for (const IndividualEntity& contact : contacts) {
        if (contact.orvoId == quoted.senderOrvoId) {
            const QString name = contact.formatName(order);
            // A contact with a blank name does not end the search, so a later entry with the same
            // id can still supply one.
            if (!name.trimmed().isEmpty()) {
                return name;
            }
        }
    }
    return uiText(QStringLiteral("label.unrecognised"));
}

QuotePresentation presentQuote(const ChatMessageItem& quoted, std::int64_t userId,
                               const std::vector<IndividualEntity>& contacts, ContactsNameOrder order) {
    const ChatMessageEntity& m = messageOf(quoted);
    const bool recalled = m.status == ChatMessageStatus::recalled;
    const bool voice = m.payloadType == ChatMessagePayloadType::audio;
    // Null when the item is a plain message without a file.
    const auto* withFile = std::get_if<ChatMessageWithAttachment>(&quoted);
    QuotePresentation p;
    p.uuid = m.uuid;
    p.recalled = recalled;
    p.italic = recalled;
    // A voice message without payload text gets no icon, and the !voice test below also keeps its
    // file from appearing as a thumbnail.
    if (!recalled && m.payload && (m.payloadType == ChatMessagePayloadType::location || voice)) {
        p.leading = voice ? QuotePresentation::Leading::audioIcon : QuotePresentation::Leading::locationIcon;
    } else if (!recalled && withFile && !voice) {
        p.leading = QuotePresentation::Leading::fileThumbnail;
        p.file = withFile->mediaFile;
    }
    p.sender = quotedSenderName(m, userId, contacts, order);
    if (!m.text.isEmpty()) {
        // A recalled message may still have its text stored; the label replaces it so the quote
        // doesn't reveal it.
        p.body = recalled ? uiText(QStringLiteral("label.message_recalled")) : m.text;
    } else if (recalled) {
        p.body = uiText(QStringLiteral("label.message_recalled"));
    } else if (withFile && !voice) {
        p.body = withFile->mediaFile.fileName;
    } else {
        // A missing type is treated as unknown; an empty wire name leaves the body empty, which
        // drops the second line.
        const QString wire = toWire(m.payloadType.value_or(ChatMessagePayloadType::unknown));
        if (!wire.isEmpty()) {
            // Text keys:
            // label.messages.payload_type.{contact,location,quoted_message,audio_message,unprocessed_message}
            p.body = uiText(QStringLiteral("label.messages.payload_type.") + wire);
        }
    }
    // One line each: line breaks would only be cut away.
    p.body.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return p;
}

} // namespace orvo
