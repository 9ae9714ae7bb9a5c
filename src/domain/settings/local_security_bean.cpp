/*
 * Loads, saves and copies the device's security record. A lockout consists of a wall-clock end and
 * an optional hold, and fromMap, toMap and copyWith each drop a hold whose end is not set. A
 * missing or malformed hold is tolerated, whereas a missing required key or a negative attempt
 * count fails the whole read. The text forms wrap the map forms.
 */
#include "domain/settings/local_security_bean.h"

#include <algorithm>

namespace orvo {
namespace {

std::optional<QDateTime> optionalTime(const Json& map, const char* key) {
    const std::optional<qint64> ms = json::optionalInt(map, key);
    if (!ms) {
        return std::nullopt;
    }
    // The stored number is an instant in milliseconds since the epoch, so the UTC choice fixes how
    // it is shown and not which moment it is.
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

Json timeValue(const std::optional<QDateTime>& time) {
    // A missing time is written as null, so its key stays in the record; putHold, by contrast,
    // adds no key for a missing hold.
    return time ? Json(time->toMSecsSinceEpoch()) : Json(nullptr);
}

// A hold that is not a well-formed map is left out: the wall-clock end still applies.
std::optional<HeldDeadline> optionalHold(const Json& map, const char* key) {
    const auto it = map.find(key);
    if (it == map.end() || !it->is_object()) {
        return std::nullopt;
    }
    const Json& hold = *it;
    const auto boot = hold.find("boot_id");
    const auto end = hold.find("boot_end_ms");
    const auto left = hold.find("left_ms");
    // Presence and type of all three parts are checked before any get, which would throw on a
    // wrong type. One bad part drops the whole hold, since the three belong together, and the rest
    // of the record still loads.
    if (boot == hold.end() || !boot->is_string() || end == hold.end() || !end->is_number_integer() ||
        left == hold.end() || !left->is_number_integer()) {
        return std::nullopt;
    }
    // A negative remainder is raised to 0, so -500 loads as 0; the boot id and boot end are taken
    // as stored.
    return HeldDeadline{QString::fromStdString(boot->get<std::string>()), end->get<qint64>(),
                        std::max<qint64>(0, left->get<qint64>())};
}

void putHold(Json& map, const char* key, const std::optional<HeldDeadline>& hold) {
    if (hold) {
        map[key] = Json{{"boot_id", hold->bootId.toStdString()},
                        {"boot_end_ms", hold->bootEndMs},
                        {"left_ms", hold->leftMs}};
    }
}

} // namespace

LocalSecurityBean LocalSecurityBean::fromMap(const Json& map) {
    LocalSecurityBean b;
    b.isBiometricsEnabled = json::requireBool(map, "is_biometrics_enabled");
    b.isEnforcedPinUpdate = json::requireBool(map, "is_enforced_pin_update");
    b.isFirstRun = json::requireBool(map, "is_first_run");
    // The fields read with value_or may be missing from a stored record without failing it; those
    // read with a require call may not.
    b.isPasswordReset = json::optionalBool(map, "is_password_reset").value_or(false);
    b.isSecured = json::requireBool(map, "is_secured");
    b.pinSettings = PinSettings::fromMap(json::requireObject(map, "pin_settings"));
    b.pinLoginLockedUntil = optionalTime(map, "pin_login_locked_until");
    b.passwordLoginLockedUntil = optionalTime(map, "password_login_locked_until");
    // The end must be read before this test. A hold stored without its end is ignored, so a loaded
    // record does not carry one alone.
    if (b.pinLoginLockedUntil) {
        b.pinLoginLockHold = optionalHold(map, "pin_login_lock_hold");
    }
    if (b.passwordLoginLockedUntil) {
        b.passwordLoginLockHold = optionalHold(map, "password_login_lock_hold");
    }
    b.uploadToPellary = json::optionalBool(map, "upload_to_pellary").value_or(false);
    // Absent means true here, unlike the other optional flags, and matches the default in the
    // struct.
    b.mediaRetention = json::optionalBool(map, "media_retention").value_or(true);
    b.rememberPassword = json::optionalBool(map, "remember_password").value_or(false);
    b.failedPinAttempts = json::optionalInt32(map, "failed_pin_attempts").value_or(0);
    // A count of 0 passes, but -1 fails the read of the whole record instead of being reset to 0,
    // which would hand back fresh attempts.
    if (b.failedPinAttempts < 0) {
        throw JsonReadError(QStringLiteral("failed_pin_attempts"), QStringLiteral("negative"));
    }
    return b;
}

Json LocalSecurityBean::toMap() const {
    Json m = Json::object();
    m["is_biometrics_enabled"] = isBiometricsEnabled;
    m["is_enforced_pin_update"] = isEnforcedPinUpdate;
    m["is_first_run"] = isFirstRun;
    m["is_password_reset"] = isPasswordReset;
    m["is_secured"] = isSecured;
    m["pin_settings"] = pinSettings.toMap();
    m["pin_login_locked_until"] = timeValue(pinLoginLockedUntil);
    m["password_login_locked_until"] = timeValue(passwordLoginLockedUntil);
    m["upload_to_pellary"] = uploadToPellary;
    m["media_retention"] = mediaRetention;
    m["remember_password"] = rememberPassword;
    m["failed_pin_attempts"] = failedPinAttempts;
    // The fields are public, so a hold may remain after its end was cleared directly; the test
    // keeps such a leftover out of the stored record.
    putHold(m, "pin_login_lock_hold", pinLoginLockedUntil ? pinLoginLockHold : std::nullopt);
    putHold(m, "password_login_lock_hold", passwordLoginLockedUntil ? passwordLoginLockHold : std::nullopt);
    return m;
}

std::optional<LocalSecurityBean> LocalSecurityBean::fromJson(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    // The object check comes before fromMap, so a text such as "[]" is refused as a whole and not
    // at the first missing key.
    return fromMap(json::requireObjectValue(json::parse(*text), "LocalSecurityBean"));
}

QString LocalSecurityBean::toJson() const {
    return json::dump(toMap());
}

LocalSecurityBean
LocalSecurityBean::copyWith(std::optional<bool> newIsPasswordReset, std::optional<bool> newRememberPassword,
                            std::optional<Optional<QDateTime>> newPinLoginLockedUntil,
                            std::optional<Optional<QDateTime>> newPasswordLoginLockedUntil) const {
    LocalSecurityBean copy = *this;
    // Passing false sets the flag to false; only a left-out argument keeps the current value.
    copy.isPasswordReset = newIsPasswordReset.value_or(isPasswordReset);
    copy.rememberPassword = newRememberPassword.value_or(rememberPassword);
    // The outer optional tells whether an argument was given, the inner one whether it holds a
    // time. Holds have no argument: a copy given a new end still carries this record's hold until
    // the caller assigns another.
    copy.pinLoginLockedUntil = Optional<QDateTime>::apply(newPinLoginLockedUntil, pinLoginLockedUntil);
    copy.passwordLoginLockedUntil =
        Optional<QDateTime>::apply(newPasswordLoginLockedUntil, passwordLoginLockedUntil);
    // The test looks at the copy after the new ends are applied; testing this record's own end
    // would miss a lockout that was just cleared.
    if (!copy.pinLoginLockedUntil) {
        copy.pinLoginLockHold.reset();
    }
    if (!copy.passwordLoginLockedUntil) {
        copy.passwordLoginLockHold.reset();
    }
    return copy;
}

} // namespace orvo
