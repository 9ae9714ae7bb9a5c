/*
 * Converts the security policy between JSON and the struct. fromMap checks for an object, unwraps
 * it and reads each field through flag or number with that field's own fallback, so a policy with
 * missing keys still loads. toMap writes every field at the top level, including those that came
 * from a fallback, so the written form no longer shows which keys were absent. The text forms add
 * parsing and dumping.
 */
#include "domain/settings/security_settings_bean.h"

#include <limits>

namespace orvo {
namespace {

// The last argument is the value for a missing key, chosen by the caller for each field.
bool flag(const Json& map, const char* key, bool absent) {
    return json::optionalBool(map, key).value_or(absent);
}

// A count, time or length of the policy: a negative value or one past int's
// range is malformed and reads as an absent key, never narrowed.
int number(const Json& map, const char* key, int absent) {
    // Absence is tested first because a missing key is normal here, while json::require is for
    // keys that must exist.
    if (!json::has(map, key)) {
        return absent;
    }
    const Json& raw = json::require(map, key);
    // Unsigned numbers get their own branch because one above the signed 64-bit range would turn
    // negative in a qint64 and be misjudged. As an example, 3000000000 is above int's maximum of
    // 2147483647 and gives the fallback.
    if (raw.is_number_unsigned()) {
        const quint64 value = raw.get<quint64>();
        return value > quint64(std::numeric_limits<int>::max()) ? absent : static_cast<int>(value);
    }
    const qint64 value = json::requireInt(map, key); // another type fails the read
    // Zero is a valid value and is kept; only negative or too large numbers fall back. With a
    // fallback of 3, -1 reads as 3 and 0 stays 0.
    return value < 0 || value > std::numeric_limits<int>::max() ? absent : static_cast<int>(value);
}

} // namespace

SecuritySettingsBean SecuritySettingsBean::fromMap(const Json& map) {
    // The object check runs before the unwrapping, so an array or a bare value is refused under
    // this type's name. Further reads must use m, not map, or the fields of a wrapped policy would
    // not be found.
    const Json& m = json::resource(json::requireObjectValue(map, "SecuritySettingsBean"));
    SecuritySettingsBean s;
    s.mobileEnforcePin = flag(m, "mobile_enforce_pin", false);
    s.mobileRememberPassword = flag(m, "mobile_remember_password", false);
    s.mobileMaxInactivityTime = number(m, "mobile_max_inactivity_time", 5);
    s.mobileLockOutTime = number(m, "mobile_lock_out_time", 5);
    s.mobileExpirePinAfter = number(m, "mobile_expire_pin_after", 0);
    s.mobileMaxLoginFailures = number(m, "mobile_max_login_failures", 3);
    s.mobileDenyPreviousPinCount = number(m, "mobile_deny_previous_pin_count", 3);
    // The fallback also covers malformed numbers: -4 or 5000000000 reads as a length of 4.
    s.mobilePinLength = number(m, "mobile_pin_length", 4);
    s.desktopMaxInactivityTime = number(m, "desktop_max_inactivity_time", 5);
    s.desktopMaxLoginFailures = number(m, "desktop_max_login_failures", 3);
    s.desktopLockOutTime = number(m, "desktop_lock_out_time", 5);
    s.desktopLockOutIndefinite = flag(m, "desktop_lock_out_indefinite", false);
    s.desktopRememberPassword = flag(m, "desktop_remember_password", false);
    s.desktopRememberUsername = flag(m, "desktop_remember_username", false);
    s.desktopMinimizeAfterLogin = flag(m, "desktop_minimize_after_login", false);
    s.personalContacts = flag(m, "personal_contacts", false);
    // The fallbacks are part of the policy's meaning: changing one changes the result for each
    // stored or received policy that lacks the key.
    s.messageRetention = number(m, "message_retention", 7);
    s.blockScreenshots = flag(m, "block_screenshots", false);
    s.minPasswordCharacters = number(m, "min_password_characters", 8);
    s.minUpcaseLetters = number(m, "min_upcase_letters", 0);
    s.minNumbers = number(m, "min_numbers", 0);
    s.minSpecialChars = number(m, "min_special_chars", 0);
    // This flag and the next fall back to true, unlike the other flags, so a policy that omits
    // them reads as blocking.
    s.blockCameraRoll = flag(m, "block_camera_roll", true);
    s.blockCallerid = flag(m, "block_callerid", true);
    s.uploadSenderNameOrderLastFirst = flag(m, "upload_sender_name_order_last_first", false);
    return s;
}

// The keys must match those in fromMap letter for letter: a misspelt one would not fail the next
// read but quietly give the fallback. Numbers are written unchecked, so a field set to -1 in code
// is written as -1 and read back as its fallback.
Json SecuritySettingsBean::toMap() const {
    Json m = Json::object();
    m["mobile_enforce_pin"] = mobileEnforcePin;
    m["mobile_remember_password"] = mobileRememberPassword;
    m["mobile_max_inactivity_time"] = mobileMaxInactivityTime;
    m["mobile_lock_out_time"] = mobileLockOutTime;
    m["mobile_expire_pin_after"] = mobileExpirePinAfter;
    m["mobile_max_login_failures"] = mobileMaxLoginFailures;
    m["mobile_deny_previous_pin_count"] = mobileDenyPreviousPinCount;
    m["mobile_pin_length"] = mobilePinLength;
    m["desktop_max_inactivity_time"] = desktopMaxInactivityTime;
    m["desktop_max_login_failures"] = desktopMaxLoginFailures;
    m["desktop_lock_out_time"] = desktopLockOutTime;
    m["desktop_lock_out_indefinite"] = desktopLockOutIndefinite;
    m["desktop_remember_password"] = desktopRememberPassword;
    m["desktop_remember_username"] = desktopRememberUsername;
    m["desktop_minimize_after_login"] = desktopMinimizeAfterLogin;
    m["personal_contacts"] = personalContacts;
    m["message_retention"] = messageRetention;
    m["block_screenshots"] = blockScreenshots;
    m["min_password_characters"] = minPasswordCharacters;
    m["min_upcase_letters"] = minUpcaseLetters;
    m["min_numbers"] = minNumbers;
    m["min_special_chars"] = minSpecialChars;
    m["block_camera_roll"] = blockCameraRoll;
    m["block_callerid"] = blockCallerid;
    m["upload_sender_name_order_last_first"] = uploadSenderNameOrderLastFirst;
    return m;
}

std::optional<SecuritySettingsBean> SecuritySettingsBean::fromJson(const std::optional<QString>& text) {
    if (!text) {
        // Without a text there is no record, which differs from a record filled with fallbacks;
        // callers can tell the two apart.
        return std::nullopt;
    }
    return fromMap(json::parse(*text));
}

QString SecuritySettingsBean::toJson() const {
    return json::dump(toMap());
}

} // namespace orvo
