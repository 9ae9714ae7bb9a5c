/*
 * Converts sound preferences between their record, their JSON map and their JSON text, and
 * supplies the default for each key. Reading goes from text through the parser into fromMap, and
 * writing goes from toMap into the dump, so both directions must keep the same five key names. The
 * sound key and the volume level are stored as their text values, which the enum conversions
 * translate both ways.
 */
#include "domain/settings/sound_preference.h"

#include "foundation/errors/argument_error.h"

namespace orvo {

SoundPreference SoundPreference::fromSoundAndVolumeLevel(SoundPreferenceKey key, QString soundName,
                                                         SoundPreferenceVolumeLevel volume, bool vibration,
                                                         int remind) {
    return {key, std::move(soundName), volume, vibration, remind};
}

// Incoming and care channel messages share their defaults for each of the four priorities. The fyi
// default is mute but still names a sound, so raising its level is enough to make it audible.
SoundPreference SoundPreference::initial(SoundPreferenceKey key) {
    using K = SoundPreferenceKey;
    using V = SoundPreferenceVolumeLevel;
    const QString ruvidevir = QStringLiteral("ruvidevir");
    const QString urgent = QStringLiteral("urgent");
    switch (key) {
    case K::incomingMessagesNormal:
    case K::careChannelMessagesNormal:
        return {key, ruvidevir, V::medium, false, 5};
    case K::incomingMessagesUrgent:
    case K::careChannelMessagesUrgent:
        return {key, urgent, V::medium, true, 1};
    case K::incomingMessagesAsap:
    case K::careChannelMessagesAsap:
        return {key, ruvidevir, V::medium, true, 1};
    case K::incomingMessagesFyi:
    case K::careChannelMessagesFyi:
        return {key, ruvidevir, V::mute, false, 5};
    case K::otherSendMessage:
        return {key, QStringLiteral("send"), V::medium, false, 1};
    case K::otherAcknowledged:
        return {key, QStringLiteral("acknowledge"), V::medium, false, 1};
    }
    // Each enumerator returns above, so only a value cast from outside the enumeration gets here.
    throw StateError(QStringLiteral("SoundPreference initial case not found"));
}

SoundPreference SoundPreference::fromMap(const Json& map) {
    SoundPreference p;
    // A read that throws leaves before p is returned, so callers never receive a partly filled
    // preference.
    p.key = soundPreferenceKeyFromValue(json::requireString(map, "key"));
    p.soundName = json::requireString(map, "sound_name");
    p.volume = soundPreferenceVolumeLevelFromValue(json::requireString(map, "volume"));
    p.vibration = json::requireBool(map, "vibration");
    p.remind = json::requireInt32(map, "remind");
    return p;
}

Json SoundPreference::toMap() const {
    Json m = Json::object();
    m["key"] = json::str(toValue(key));
    m["sound_name"] = json::str(soundName);
    m["volume"] = json::str(toValue(volume));
    m["vibration"] = vibration;
    m["remind"] = remind;
    return m;
}

SoundPreference SoundPreference::fromJson(const QString& text) {
    return fromMap(json::parse(text));
}

QString SoundPreference::toJson() const {
    return json::dump(toMap());
}

QString SoundPreference::toString() const {
    // The multi-argument arg replaces the markers in one pass, so a sound name that itself
    // contains %1 is not expanded again.
    return QStringLiteral("SoundPreference(key: %1, soundName: %2, volume: %3, vibration: %4, remind: %5)")
        .arg(toValue(key), soundName, toValue(volume),
             vibration ? QStringLiteral("true") : QStringLiteral("false"), QString::number(remind));
}

} // namespace orvo
