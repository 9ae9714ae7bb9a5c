/*
 * Maps a user's notification sounds to and from a database row, makes changed copies and writes
 * the JSON for the push-notification layer. One constant table ties each column name to its field
 * and its preference key; defaults, copying, updating, storing and loading all loop over it, so
 * the same pairing holds everywhere. Only the push JSON names its fields directly.
 */
#include "database/app/sound_preferences_entity.h"

#include "database/converters/record_converters.h"

namespace orvo {
namespace {

using Field = SoundPreference SoundPreferencesEntity::*;

// `field` is a pointer to member: it names a field of the entity without an object, and
// `entity.*column.field` applies it to a particular one.
struct Column {
    const char* name;
    Field field;
    SoundPreferenceKey key;
};

// The ten preference columns in table order, with the key each one holds.
constexpr Column kColumns[] = {
    {"incoming_message_normal", &SoundPreferencesEntity::incomingMessageNormal,
     SoundPreferenceKey::incomingMessagesNormal},
    {"incoming_message_urgent", &SoundPreferencesEntity::incomingMessageUrgent,
     SoundPreferenceKey::incomingMessagesUrgent},
    {"incoming_message_asap", &SoundPreferencesEntity::incomingMessageAsap,
     SoundPreferenceKey::incomingMessagesAsap},
    {"incoming_message_fyi", &SoundPreferencesEntity::incomingMessageFyi,
     SoundPreferenceKey::incomingMessagesFyi},
    {"care_channel_message_normal", &SoundPreferencesEntity::careChannelMessageNormal,
     SoundPreferenceKey::careChannelMessagesNormal},
    {"care_channel_message_urgent", &SoundPreferencesEntity::careChannelMessageUrgent,
     SoundPreferenceKey::careChannelMessagesUrgent},
    {"care_channel_message_asap", &SoundPreferencesEntity::careChannelMessageAsap,
     SoundPreferenceKey::careChannelMessagesAsap},
    {"care_channel_message_fyi", &SoundPreferencesEntity::careChannelMessageFyi,
     SoundPreferenceKey::careChannelMessagesFyi},
    {"send_message", &SoundPreferencesEntity::sendMessage, SoundPreferenceKey::otherSendMessage},
    {"acknowledged", &SoundPreferencesEntity::acknowledged, SoundPreferenceKey::otherAcknowledged},
};

// The preference's key is left out, because the name under which toNSEJson files this object
// already says which preference it is.
Json nseMember(const SoundPreference& preference) {
    Json member = Json::object();
    member["sound"] = json::str(preference.soundName);
    member["volume"] = volumeValue(preference.volume);
    member["remind"] = preference.remind;
    member["vibration"] = preference.vibration;
    return member;
}

} // namespace

// Each default is requested with the key of its own column, so a field can't receive the default
// meant for another.
SoundPreferencesEntity SoundPreferencesEntity::initial() {
    SoundPreferencesEntity entity;
    for (const Column& column : kColumns) {
        entity.*column.field = SoundPreference::initial(column.key);
    }
    return entity;
}

SoundPreferencesEntity SoundPreferencesEntity::copyWith(
    std::optional<std::optional<std::int64_t>> id, std::optional<std::optional<std::int64_t>> orvoId,
    std::optional<SoundPreference> incomingMessageNormal,
    std::optional<SoundPreference> incomingMessageUrgent, std::optional<SoundPreference> incomingMessageAsap,
    std::optional<SoundPreference> incomingMessageFyi,
    std::optional<SoundPreference> careChannelMessageNormal,
    std::optional<SoundPreference> careChannelMessageUrgent,
    std::optional<SoundPreference> careChannelMessageAsap,
    std::optional<SoundPreference> careChannelMessageFyi, std::optional<SoundPreference> sendMessage,
    std::optional<SoundPreference> acknowledged) const {
    SoundPreferencesEntity copy = *this;
    // The outer optional says whether to change the id and the inner one is the new value. With a
    // stored id of 7, an absent argument keeps 7, while an argument holding an empty optional
    // clears it.
    if (id) {
        copy.id = *id;
    }
    if (orvoId) {
        copy.orvoId = *orvoId;
    }
    // The order must match kColumns, because the loop below pairs the two by index: index 4 is
    // careChannelMessageNormal in both. All entries have the same type, so a swapped pair would
    // compile and put a sound into the wrong field.
    const std::optional<SoundPreference>* replacements[] = {
        &incomingMessageNormal,  &incomingMessageUrgent,    &incomingMessageAsap,
        &incomingMessageFyi,     &careChannelMessageNormal, &careChannelMessageUrgent,
        &careChannelMessageAsap, &careChannelMessageFyi,    &sendMessage,
        &acknowledged,
    };
    // The bound comes from kColumns alone, so a column added there also needs a parameter and an
    // entry in `replacements`, or the loop would read past that array's end.
    for (std::size_t i = 0; i < std::size(kColumns); ++i) {
        if (*replacements[i]) {
            // The first star reaches the parameter through its pointer, the second takes the value
            // out of the optional, which the check above has shown to be present.
            copy.*kColumns[i].field = **replacements[i];
        }
    }
    return copy;
}

SoundPreferencesEntity SoundPreferencesEntity::updateWith(const SoundPreference& preference) const {
    SoundPreferencesEntity copy = *this;
    for (const Column& column : kColumns) {
        // The keys in kColumns are all different, so at most one field changes; a key that has no
        // column gives back an unchanged copy.
        if (column.key == preference.key) {
            copy.*column.field = preference;
        }
    }
    return copy;
}

ColumnValues SoundPreferencesEntity::toDbMap() const {
    ColumnValues row{{QStringLiteral("id"), id}, {QStringLiteral("orvo_id"), orvoId}};
    for (const Column& column : kColumns) {
        // The column names are plain ASCII, so reading them as Latin-1 changes nothing; fromDbMap
        // builds the names the same way to find the columns again.
        row.emplace_back(QString::fromLatin1(column.name),
                         SoundPreferencesConverter::encode(this->*column.field));
    }
    return row;
}

SoundPreferencesEntity SoundPreferencesEntity::fromDbMap(const SqlRow& row) {
    SoundPreferencesEntity entity;
    entity.id = row.optionalInteger(QStringLiteral("id"));
    entity.orvoId = row.optionalInteger(QStringLiteral("orvo_id"));
    for (const Column& column : kColumns) {
        // The column name decides which field receives the value, not the key inside the decoded
        // preference.
        entity.*column.field = SoundPreferencesConverter::decode(row.text(QString::fromLatin1(column.name)));
    }
    return entity;
}

QString SoundPreferencesEntity::toNSEJson() const {
    // These member names are the receiver's own and differ from the column names, which is why
    // kColumns isn't used; renaming a column leaves this output as it is.
    Json map = Json::object();
    map["normal"] = nseMember(incomingMessageNormal);
    map["fyi"] = nseMember(incomingMessageFyi);
    map["asap"] = nseMember(incomingMessageAsap);
    map["urgent"] = nseMember(incomingMessageUrgent);
    return json::dump(map);
}

} // namespace orvo
