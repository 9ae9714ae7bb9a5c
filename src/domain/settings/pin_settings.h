#pragma once

#include "domain/json/json.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace orvo {

// The user's PIN. It and the PIN lists live only inside the local security
// record in secure storage and the used-PIN store: never log them.
struct PinSettings {
    bool pinEnabled = false;
    // The PIN's salted hash ("pbkdf2-sha256$..."), never the PIN; empty when none.
    // Records written before hashing hold the PIN itself until they are next read.
    QString pin;
    int daysSinceSetup = 0;
    QStringList pastPins; // hashes, oldest first
    QStringList otherUsersPins;
    QDateTime pinSetDate; // read back as a local time
    int pinLength = 0;    // digits of the current PIN; the hash does not tell them

    bool operator==(const PinSettings&) const = default;

    // Every key but "pinLength" (added later, 0 when absent) is required.
    static PinSettings fromMap(const Json& map);
    Json toMap() const;
};

} // namespace orvo
