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
    QString pin; // empty when none
    int daysSinceSetup = 0;
    QStringList pastPins;
    QStringList otherUsersPins;
    QDateTime pinSetDate; // read back as a local time

    bool operator==(const PinSettings&) const = default;

    // Every key is required.
    static PinSettings fromMap(const Json& map);
    Json toMap() const;
};

} // namespace orvo
