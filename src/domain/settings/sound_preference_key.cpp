/*
 * Translates sound keys and volume levels to and from their stored texts, and levels to playback
 * volumes. The tables are positional: an enumerator's index selects its entry, so a new or moved
 * enumerator needs the same change in each table for its type.
 */
#include "domain/settings/sound_preference_key.h"

#include "domain/values/convertible_enum.h"

namespace orvo {
namespace {

constexpr ConvertibleEnumTable<SoundPreferenceKey, 10> kKeys{{
    "incoming_messages.normal",
    "incoming_messages.urgent",
    "incoming_messages.asap",
    "incoming_messages.fyi",
    "care_channel_messages.normal",
    "care_channel_messages.urgent",
    "care_channel_messages.asap",
    "care_channel_messages.fyi",
    "other.send_message",
    "other.acknowledged",
}};

// Enumerator names, kept apart from the dotted texts above: index 8 is "otherSendMessage" here and
// "other.send_message" there.
constexpr std::array<const char*, 10> kKeyNames{
    "incomingMessagesNormal",  "incomingMessagesUrgent",    "incomingMessagesAsap",
    "incomingMessagesFyi",     "careChannelMessagesNormal", "careChannelMessagesUrgent",
    "careChannelMessagesAsap", "careChannelMessagesFyi",    "otherSendMessage",
    "otherAcknowledged",
};

constexpr ConvertibleEnumTable<SoundPreferenceVolumeLevel, 4> kLevels{{"mute", "low", "medium", "high"}};
// Parallel to kLevels, so medium, index 2, gives 0.45. SoundManager::volumeOf holds the same
// numbers in its own switch; change both together.
constexpr std::array<double, 4> kVolumes{0.0, 0.05, 0.45, 1.0};

} // namespace

QString toValue(SoundPreferenceKey key) {
    return kKeys.valueOf(key);
}

QString toName(SoundPreferenceKey key) {
    return QString::fromLatin1(kKeyNames.at(static_cast<std::size_t>(key)));
}

SoundPreferenceKey soundPreferenceKeyFromValue(const QString& text) {
    return kKeys.fromValue(text);
}

QString toValue(SoundPreferenceVolumeLevel level) {
    return kLevels.valueOf(level);
}

// A level's name equals its stored text, so one table serves both.
QString toName(SoundPreferenceVolumeLevel level) {
    return kLevels.valueOf(level);
}

SoundPreferenceVolumeLevel soundPreferenceVolumeLevelFromValue(const QString& text) {
    return kLevels.fromValue(text);
}

double volumeValue(SoundPreferenceVolumeLevel level) {
    return kVolumes.at(static_cast<std::size_t>(level));
}

} // namespace orvo
