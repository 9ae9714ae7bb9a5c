#pragma once

#include "domain/chat/chat_message_payload_type.h"
#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// A structured payload a message carries beside its text: its kind and the JSON
// text stored in the message's `payload` and sent on the wire.
class MessagePayload {
public:
    virtual ~MessagePayload() = default;
    virtual ChatMessagePayloadType messagePayloadType() const = 0;
    virtual QString toPayloadJson() const = 0;

    // The base holds no state; this lets the records compare by their own fields.
    bool operator==(const MessagePayload&) const { return true; }
};

// A shared location; the coordinates travel as decimal texts.
struct LocationMessagePayload final : MessagePayload {
    std::optional<QString> description;
    double lat = 0;
    double lng = 0;

    LocationMessagePayload() = default;
    LocationMessagePayload(double latitude, double longitude, std::optional<QString> text = std::nullopt)
        : description(std::move(text))
        , lat(latitude)
        , lng(longitude) {}

    bool operator==(const LocationMessagePayload& other) const {
        return lat == other.lat && lng == other.lng && description == other.description;
    }

    ChatMessagePayloadType messagePayloadType() const override { return ChatMessagePayloadType::location; }
    QString toPayloadJson() const override;

    // "lat" and "lng" must be strings holding numbers; "description" is optional.
    // Throws JsonReadError otherwise.
    static LocationMessagePayload fromMap(const Json& map);
    static LocationMessagePayload fromJson(const QString& text);
    Json toMap() const;
};

// A voice message: the sound travels as the attachment, the payload is JSON null.
struct AudioMessagePayload final : MessagePayload {
    bool operator==(const AudioMessagePayload&) const { return true; }
    ChatMessagePayloadType messagePayloadType() const override { return ChatMessagePayloadType::audio; }
    QString toPayloadJson() const override { return QStringLiteral("null"); }

    static const AudioMessagePayload& instance();
};

// The shortest decimal text that reads back as the same double; a whole number
// keeps ".0" ("12.0").
QString shortestDoubleText(double value);

} // namespace orvo
