#pragma once

#include "domain/json/json.h"
#include "domain/settings/pin_settings.h"
#include "domain/values/optional.h"
#include "foundation/time/clock.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace orvo {

// The signed-in user's local security state on this device. Stored only as
// JSON text in secure storage; never logged, never sent.
struct LocalSecurityBean {
    bool isBiometricsEnabled = false;
    bool isEnforcedPinUpdate = false;
    bool isFirstRun = false;
    bool isPasswordReset = false;
    bool isSecured = false; // the system reports a device lock
    PinSettings pinSettings;
    std::optional<QDateTime> pinLoginLockedUntil;      // UTC
    std::optional<QDateTime> passwordLoginLockedUntil; // UTC
    // Beside each lockout's end: its end on the boot clock, so that a clock set forward
    // or a restart does not end it early. Written only while a lockout is set, so
    // records without one keep their former form; records written before they existed
    // load with the wall-clock end alone.
    std::optional<HeldDeadline> pinLoginLockHold;
    std::optional<HeldDeadline> passwordLoginLockHold;
    bool uploadToPellary = false;
    bool mediaRetention = true;
    bool rememberPassword = false;
    // Wrong unlock PINs since the last right one or the last lockout's end; kept here
    // so a restart does not reset it.
    int failedPinAttempts = 0;

    bool operator==(const LocalSecurityBean&) const = default;

    static LocalSecurityBean fromMap(const Json& map);
    // The keys in order; absent lockout times are written as null.
    Json toMap() const;
    // An absent text gives no record; a text that is not a JSON map fails.
    static std::optional<LocalSecurityBean> fromJson(const std::optional<QString>& text);
    QString toJson() const;

    // An empty Optional clears a lockout (and its hold); no argument keeps it.
    LocalSecurityBean
    copyWith(std::optional<bool> isPasswordReset = std::nullopt,
             std::optional<bool> rememberPassword = std::nullopt,
             std::optional<Optional<QDateTime>> pinLoginLockedUntil = std::nullopt,
             std::optional<Optional<QDateTime>> passwordLoginLockedUntil = std::nullopt) const;
};

} // namespace orvo
