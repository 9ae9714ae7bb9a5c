/*
 * Reads and writes the PIN part of the local security record. The PIN text and both lists pass
 * through unchanged: no hashing or comparing happens here. Reading is strict, so one bad entry
 * fails the whole record.
 */
#include "domain/settings/pin_settings.h"

namespace orvo {
namespace {

QStringList requireStringList(const Json& map, const char* key) {
    QStringList list;
    for (const Json& item : json::requireArray(map, key)) {
        if (!item.is_string()) {
            // A single wrong item fails the read instead of being skipped, so a list never loads
            // shorter than it was stored. Order is kept, which pastPins relies on.
            throw JsonReadError(QString::fromLatin1(key), QStringLiteral("expected a list of strings"));
        }
        list.append(json::toQString(item));
    }
    return list;
}

Json stringList(const QStringList& list) {
    Json array = Json::array();
    for (const QString& item : list) {
        array.push_back(json::str(item));
    }
    return array;
}

} // namespace

PinSettings PinSettings::fromMap(const Json& map) {
    PinSettings s;
    s.pinEnabled = json::requireBool(map, "pinEnabled");
    s.pin = json::requireString(map, "pin");
    s.daysSinceSetup = json::requireInt32(map, "daysSinceSetup");
    s.pastPins = requireStringList(map, "pastPins");
    s.otherUsersPins = requireStringList(map, "otherUsersPins");
    // The stored value is an instant, so a change of time zone can alter the local date read back
    // but not the moment.
    s.pinSetDate = QDateTime::fromMSecsSinceEpoch(json::requireInt(map, "pinSetDate"), Qt::LocalTime);
    s.pinLength = json::optionalInt32(map, "pinLength").value_or(0);
    // Both bounds are allowed: 0, the value for an absent key, and 64 pass, while -1 and 65 throw.
    if (s.pinLength < 0 || s.pinLength > 64) {
        throw JsonReadError(QStringLiteral("pinLength"), QStringLiteral("out of range"));
    }
    return s;
}

Json PinSettings::toMap() const {
    Json m = Json::object();
    m["pinEnabled"] = pinEnabled;
    m["pin"] = json::str(pin);
    m["daysSinceSetup"] = daysSinceSetup;
    m["pastPins"] = stringList(pastPins);
    m["otherUsersPins"] = stringList(otherUsersPins);
    m["pinSetDate"] = pinSetDate.toMSecsSinceEpoch();
    m["pinLength"] = pinLength;
    return m;
}

} // namespace orvo
