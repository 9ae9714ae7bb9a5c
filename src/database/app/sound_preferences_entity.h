#pragma once

#include "database/sqlite/sql_value.h"
#include "domain/settings/sound_preference.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// A user's ten notification sounds: one row of sound_settings, each preference as
// the JSON text of its map in its own column.
struct SoundPreferencesEntity {
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> orvoId;
    SoundPreference incomingMessageNormal;
    SoundPreference incomingMessageUrgent;
    SoundPreference incomingMessageAsap;
    SoundPreference incomingMessageFyi;
    SoundPreference careChannelMessageNormal;
    SoundPreference careChannelMessageUrgent;
    SoundPreference careChannelMessageAsap;
    SoundPreference careChannelMessageFyi;
    SoundPreference sendMessage;
    SoundPreference acknowledged;

    bool operator==(const SoundPreferencesEntity&) const = default;

    // No id or user; every preference its key's default.
    static SoundPreferencesEntity initial();

    // Absent arguments keep their field; `id` and `orvoId` may be set to nothing.
    SoundPreferencesEntity copyWith(std::optional<std::optional<std::int64_t>> id = std::nullopt,
                                    std::optional<std::optional<std::int64_t>> orvoId = std::nullopt,
                                    std::optional<SoundPreference> incomingMessageNormal = std::nullopt,
                                    std::optional<SoundPreference> incomingMessageUrgent = std::nullopt,
                                    std::optional<SoundPreference> incomingMessageAsap = std::nullopt,
                                    std::optional<SoundPreference> incomingMessageFyi = std::nullopt,
                                    std::optional<SoundPreference> careChannelMessageNormal = std::nullopt,
                                    std::optional<SoundPreference> careChannelMessageUrgent = std::nullopt,
                                    std::optional<SoundPreference> careChannelMessageAsap = std::nullopt,
                                    std::optional<SoundPreference> careChannelMessageFyi = std::nullopt,
                                    std::optional<SoundPreference> sendMessage = std::nullopt,
                                    std::optional<SoundPreference> acknowledged = std::nullopt) const;

    // A copy with the field of the preference's key replaced by it.
    SoundPreferencesEntity updateWith(const SoundPreference& preference) const;

    // The row: "id", "orvo_id" and the ten preference columns as JSON texts.
    ColumnValues toDbMap() const;
    // Fails when a preference column is missing, not a JSON object, or holds an
    // unknown key or volume.
    static SoundPreferencesEntity fromDbMap(const SqlRow& row);

    // What the push-notification layer is told: "normal", "fyi", "asap" and
    // "urgent" of the incoming preferences, each with "sound", "volume" (a real),
    // "remind" and "vibration".
    QString toNSEJson() const;
};

} // namespace orvo
