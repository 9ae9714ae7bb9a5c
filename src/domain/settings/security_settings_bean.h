#pragma once

#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// The organisation's security policy as the server sends it; the same map is
// stored as JSON text. Times are whole minutes, the retention whole days.
// A default-constructed record is the built-in policy (the initial policy, and
// the one used when none can be obtained); `fromMap` has its own defaults for
// absent keys.
struct SecuritySettingsBean {
    bool mobileEnforcePin = false;
    bool mobileRememberPassword = false;
    int mobileMaxInactivityTime = 5;
    int mobileLockOutTime = 5;
    int mobileExpirePinAfter = 2;
    int mobileMaxLoginFailures = 5;
    int mobileDenyPreviousPinCount = 1;
    int mobilePinLength = 4;
    int desktopMaxInactivityTime = 5;
    int desktopMaxLoginFailures = 5;
    int desktopLockOutTime = 5;
    bool desktopLockOutIndefinite = false;
    bool desktopRememberPassword = true;
    bool desktopRememberUsername = true;
    bool desktopMinimizeAfterLogin = false;
    bool personalContacts = false;
    int messageRetention = 60;
    bool blockScreenshots = false;
    int minPasswordCharacters = 6;
    int minUpcaseLetters = 1;
    int minNumbers = 1;
    int minSpecialChars = 0;
    bool blockCameraRoll = false;
    bool blockCallerid = false;
    bool uploadSenderNameOrderLastFirst = false;

    bool operator==(const SecuritySettingsBean&) const = default;

    // Reads a flat map or a JSON:API resource; a value of the wrong type fails.
    static SecuritySettingsBean fromMap(const Json& map);
    // All 25 keys in their fixed order.
    Json toMap() const;
    // An absent text gives no record; a text that is not a JSON map fails.
    static std::optional<SecuritySettingsBean> fromJson(const std::optional<QString>& text);
    QString toJson() const;
};

} // namespace orvo
