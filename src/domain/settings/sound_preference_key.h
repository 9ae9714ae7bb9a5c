#pragma once

#include <QString>

namespace orvo {

// Which sound setting a preference is for, looked up by its text value.
enum class SoundPreferenceKey {
    incomingMessagesNormal,    // "incoming_messages.normal"
    incomingMessagesUrgent,    // "incoming_messages.urgent"
    incomingMessagesAsap,      // "incoming_messages.asap"
    incomingMessagesFyi,       // "incoming_messages.fyi"
    careChannelMessagesNormal, // "care_channel_messages.normal"
    careChannelMessagesUrgent, // "care_channel_messages.urgent"
    careChannelMessagesAsap,   // "care_channel_messages.asap"
    careChannelMessagesFyi,    // "care_channel_messages.fyi"
    otherSendMessage,          // "other.send_message"
    otherAcknowledged,         // "other.acknowledged"
};

QString toValue(SoundPreferenceKey key);
QString toName(SoundPreferenceKey key);
// StateError "No element" for a text that is not one of the values.
SoundPreferenceKey soundPreferenceKeyFromValue(const QString& text);

// A sound's volume, looked up by its text value; its index is its position (0 to 3).
enum class SoundPreferenceVolumeLevel { mute, low, medium, high };

QString toValue(SoundPreferenceVolumeLevel level);
QString toName(SoundPreferenceVolumeLevel level);
// StateError "No element" for a text that is not one of the values.
SoundPreferenceVolumeLevel soundPreferenceVolumeLevelFromValue(const QString& text);
// The playback volume: high 1.0, medium 0.45, low 0.05, mute 0.
double volumeValue(SoundPreferenceVolumeLevel level);

} // namespace orvo
