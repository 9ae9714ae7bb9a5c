/*
 * Pins how device, token and upgrade records turn JSON maps into typed values and, where they have
 * a writer, back into text. The enumeration test fixes stored indices, wire texts and fallbacks,
 * and the record tests rely on those same fallbacks when a status text is unknown. deviceResource
 * and sampleDeviceInfo build a fresh sample per call, so a test can erase or overwrite a key
 * without affecting another read. A missing or mistyped required value is expected as
 * JsonReadError, while an unknown enumeration text quietly becomes a default.
 */
#include "domain/device/app_upgrade_policy.h"
#include "domain/device/auth_token.h"
#include "domain/device/device.h"
#include "domain/device/device_info.h"
#include "domain/device/twilio_token.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(DeviceEnumerations, IndicesWireTextsAndUnknownTexts) {
    struct LockRow {
        DeviceLockState value;
        int index;
        const char* wire;
    };
    for (const LockRow& row : std::initializer_list<LockRow>{{DeviceLockState::locked, 0, "locked"},
                                                             {DeviceLockState::unlocked, 1, "unlocked"},
                                                             {DeviceLockState::locking, 2, "locking"},
                                                             {DeviceLockState::unlocking, 3, "unlocking"}}) {
        // The cast pins the number behind each enumerator, so reordering the enumeration fails
        // here even while its texts still match.
        EXPECT_EQ(static_cast<int>(row.value), row.index);
        EXPECT_EQ(toWire(row.value), QLatin1String(row.wire));
        EXPECT_EQ(toName(row.value), QLatin1String(row.wire));
        EXPECT_EQ(deviceLockStateFromWire(QLatin1String(row.wire)), row.value);
    }
    // Matching is exact, so a different case or a leading space makes a text unknown. Unknown
    // texts become unlocking instead of raising an error, and "wiping" is unknown here because it
    // belongs to DeviceWipeState.
    for (const char* unknown : {"", "LOCKED", "Locked", "wiping", " locked"}) {
        EXPECT_EQ(deviceLockStateFromWire(QLatin1String(unknown)), DeviceLockState::unlocking) << unknown;
    }

    EXPECT_EQ(static_cast<int>(DeviceWipeState::none), 0);
    EXPECT_EQ(static_cast<int>(DeviceWipeState::wiping), 1);
    EXPECT_EQ(toWire(DeviceWipeState::wiping), QStringLiteral("wiping"));
    EXPECT_EQ(toName(DeviceWipeState::none), QStringLiteral("none"));
    EXPECT_EQ(deviceWipeStateFromWire(QStringLiteral("wiping")), DeviceWipeState::wiping);
    // The text "none" gives the same result as an unknown one, so near misses such as "wiped" read
    // as no wipe.
    for (const char* other : {"none", "", "WIPING", "wiped"}) {
        EXPECT_EQ(deviceWipeStateFromWire(QLatin1String(other)), DeviceWipeState::none) << other;
    }

    struct StatusRow {
        AppSupportStatus value;
        int index;
        const char* name;
        const char* wire;
        bool canUse;
    };
    // Names and wire texts differ on purpose: ok is written as an empty text, and forceUpgrade as
    // "FORCE_UPGRADE". Swapping toName and toWire would fail in each row. Only ok and upgrade
    // leave the app usable.
    for (const StatusRow& row : std::initializer_list<StatusRow>{
             {AppSupportStatus::ok, 0, "ok", "", true},
             {AppSupportStatus::upgrade, 1, "upgrade", "UPGRADE", true},
             {AppSupportStatus::forceUpgrade, 2, "forceUpgrade", "FORCE_UPGRADE", false},
             {AppSupportStatus::reinstall, 3, "reinstall", "REINSTALL", false},
             {AppSupportStatus::unsupported, 4, "unsupported", "UNSUPPORTED", false}}) {
        EXPECT_EQ(static_cast<int>(row.value), row.index);
        EXPECT_EQ(toName(row.value), QLatin1String(row.name));
        EXPECT_EQ(toWire(row.value), QLatin1String(row.wire));
        EXPECT_EQ(appSupportStatusFromWire(QLatin1String(row.wire)), row.value);
        EXPECT_EQ(canUseApp(row.value), row.canUse);
    }
    // An enumerator name is not a wire text. Lower-case "upgrade" therefore reads as ok, not as
    // upgrade, and "Unsupported" reads as ok too, a status for which canUseApp is true.
    for (const char* other : {"upgrade", "OK", "force_upgrade", "Unsupported", "anything"}) {
        EXPECT_EQ(appSupportStatusFromWire(QLatin1String(other)), AppSupportStatus::ok) << other;
    }
}

// Nested form of the resource: id sits at the top and the other values under "attributes". The raw
// string needs the J delimiter because the version "1.2.0 (5)" contains a parenthesis followed by
// a quote, which would end a plain raw string early.
Json deviceResource() {
    return json::parse(std::string_view(R"J({"id":"17","type":"device","attributes":{
        "device_uuid":"2f1c","display_name":"Front desk","app_version":"1.2.0 (5)","os_version":"10.0",
        "application_type":"desktop","last_login_ts":1700000000123,"status":"locked","lock_allowed":true}})J"));
}

TEST(Device, ReadsTheResourceAndItsAttributes) {
    const Device device = Device::fromMap(deviceResource());
    EXPECT_EQ(device.id, QStringLiteral("17"));
    EXPECT_EQ(device.deviceUuid, QStringLiteral("2f1c"));
    EXPECT_EQ(device.displayName, QStringLiteral("Front desk"));
    EXPECT_EQ(device.appVersion, QStringLiteral("1.2.0 (5)"));
    EXPECT_EQ(device.osVersion, QStringLiteral("10.0"));
    EXPECT_EQ(device.applicationType, QStringLiteral("desktop"));
    EXPECT_EQ(device.lastLoginTs, 1700000000123);
    EXPECT_EQ(device.status, DeviceLockState::locked);
    EXPECT_TRUE(device.lockAllowed);

    Json minimal = deviceResource();
    minimal.erase("id");
    // These keys are optional, as is id: the read still succeeds without them, and the values
    // checked below come back as nullopt.
    for (const char* key : {"os_version", "application_type", "last_login_ts"}) {
        minimal["attributes"].erase(key);
    }
    // An unknown status does not fail the read but takes the enumeration's fallback, unlocking. A
    // missing status is different and throws, as the next test shows.
    minimal["attributes"]["status"] = "frozen";
    const Device bare = Device::fromMap(minimal);
    EXPECT_EQ(bare.id, std::nullopt);
    EXPECT_EQ(bare.osVersion, std::nullopt);
    EXPECT_EQ(bare.lastLoginTs, std::nullopt);
    EXPECT_EQ(bare.status, DeviceLockState::unlocking);

    // A flat map (no "attributes") is read the same way.
    Json flat = deviceResource()["attributes"];
    // The attributes carry no id of their own, so it is added beside them. Comparing with the
    // nested reading then checks all compared fields at once.
    flat["id"] = "17";
    EXPECT_EQ(Device::fromMap(flat), device);
}

TEST(Device, FailsOnAMissingOrMistypedRequiredValue) {
    for (const char* key : {"device_uuid", "display_name", "app_version", "status", "lock_allowed"}) {
        // Starting from a full resource each time leaves one key missing per read, so a throw can
        // be blamed on that key alone.
        Json map = deviceResource();
        map["attributes"].erase(key);
        EXPECT_THROW(Device::fromMap(map), JsonReadError) << key;
    }
    Json mistyped = deviceResource();
    mistyped["attributes"]["lock_allowed"] = "yes";
    EXPECT_THROW(Device::fromMap(mistyped), JsonReadError);
    mistyped = deviceResource();
    // Optional means the key may be absent, not that its type is free: a last_login_ts that is
    // present must be a number.
    mistyped["attributes"]["last_login_ts"] = "yesterday";
    EXPECT_THROW(Device::fromMap(mistyped), JsonReadError);
}

TEST(Device, EqualityCoversEveryFieldAndCopyChangesOnlyTheLockState) {
    const Device device = Device::fromMap(deviceResource());
    const Device locking = device.copyWith(DeviceLockState::locking);
    EXPECT_EQ(locking.status, DeviceLockState::locking);
    EXPECT_NE(locking, device);
    // Going from locked to locking and back gives an equal device, which shows that copyWith
    // carried the other fields along unchanged.
    EXPECT_EQ(locking.copyWith(DeviceLockState::locked), device);
    EXPECT_EQ(device.copyWith(), device);

    Device other = device;
    other.lastLoginTs = 1;
    EXPECT_NE(other, device);
    // Undoes the timestamp change first. Otherwise the devices would already differ and the id
    // check below would prove nothing.
    other = device;
    other.id.reset();
    EXPECT_NE(other, device);
}

// Leaves model, brand and isPhysicalDevice at their defaults, which the JSON test below expects to
// be written as null, an empty text and true.
DeviceInfo sampleDeviceInfo() {
    DeviceInfo info;
    info.deviceId = QStringLiteral("0b9b1f5e-3c55-4f8e-9a3e-7c2d1e6f4a10");
    info.deviceName = QStringLiteral("FRONT%20DESK");
    info.deviceOs = QStringLiteral("windows");
    info.deviceOsVersion = QStringLiteral("10.0.19045");
    info.deviceAppVersion = QStringLiteral("1.0.0 (1)");
    info.bundleId = QStringLiteral("com.vuzozevu.vivadodu");
    info.appVersion = QStringLiteral("1.0.0");
    info.appBuild = QStringLiteral("1");
    return info;
}

TEST(DeviceInfoRecord, WritesTheKeysInOrderWithAnEmptyBrand) {
    const DeviceInfo info = sampleDeviceInfo();
    // Compares the whole text, so key order counts as well as content. One piece uses the J
    // delimiter because "1.0.0 (1)" holds a parenthesis followed by a quote.
    EXPECT_EQ(
        info.toJson(),
        QStringLiteral(R"({"deviceId":"0b9b1f5e-3c55-4f8e-9a3e-7c2d1e6f4a10","deviceName":"FRONT%20DESK",)"
                       R"("model":null,"deviceOs":"windows","deviceOsVersion":"10.0.19045",)"
                       R"J("deviceAppVersion":"1.0.0 (1)","bundleId":"com.vuzozevu.vivadodu",)J"
                       R"("appVersion":"1.0.0","appBuild":"1","isPhysicalDevice":true,"brand":""})"));
    const DeviceInfo back = DeviceInfo::fromJson(info.toJson());
    EXPECT_EQ(back, info);
    EXPECT_EQ(back.brand, QString());
    EXPECT_EQ(back.model, std::nullopt);

    // Gives the defaulted fields other values. With the defaults, a field lost in toMap or fromMap
    // would come back looking right and go unnoticed.
    DeviceInfo full = info;
    full.model = QStringLiteral("X1");
    full.brand = QStringLiteral("Maker");
    full.isPhysicalDevice = false;
    EXPECT_EQ(DeviceInfo::fromMap(full.toMap()), full);
}

TEST(DeviceInfoRecord, ReadsWithoutOptionalKeysAndFailsOnBadInput) {
    Json map = sampleDeviceInfo().toMap();
    map.erase("model");
    map.erase("brand");
    // Absent model and brand read the same as the null and empty text that toMap wrote for them.
    EXPECT_EQ(DeviceInfo::fromMap(map), sampleDeviceInfo());

    for (const char* key : {"deviceId", "deviceName", "deviceOs", "deviceOsVersion", "deviceAppVersion",
                            "bundleId", "appVersion", "appBuild", "isPhysicalDevice"}) {
        Json missing = sampleDeviceInfo().toMap();
        missing.erase(key);
        EXPECT_THROW(DeviceInfo::fromMap(missing), JsonReadError) << key;
    }
    // Valid JSON that is not an object, such as a list or 42, fails with the same error type as
    // broken or empty text, so a caller needs to catch only JsonReadError.
    for (const char* text : {"[]", "\"device\"", "42", "{", ""}) {
        EXPECT_THROW(DeviceInfo::fromJson(QString::fromLatin1(text)), JsonReadError) << text;
    }
}

TEST(AuthTokenRecord, RequestMapReadsBackAsAResponseMap) {
    const AuthToken token{QStringLiteral("acc"), QStringLiteral("ref")};
    // Requests and responses share the snake_case keys, so the map written here can be read
    // straight back with fromResponseMap.
    const Json request = token.toRequestMap();
    EXPECT_EQ(json::dump(request), QStringLiteral(R"({"access_token":"acc","refresh_token":"ref"})"));
    EXPECT_EQ(AuthToken::fromResponseMap(request), token);

    // The extra "user" key does not disturb the read.
    const Json stored =
        json::parse(std::string_view(R"({"accessToken":"a1","refreshToken":"r1","user":{}})"));
    EXPECT_EQ(AuthToken::fromMap(stored), (AuthToken{QStringLiteral("a1"), QStringLiteral("r1")}));

    EXPECT_THROW(AuthToken::fromResponseMap(json::parse(std::string_view(R"({"access_token":"a"})"))),
                 JsonReadError);
    EXPECT_THROW(AuthToken::fromResponseMap(
                     json::parse(std::string_view(R"({"access_token":"a","refresh_token":5})"))),
                 JsonReadError);
    // The stored record uses the camelCase keys only.
    EXPECT_THROW(AuthToken::fromMap(request), JsonReadError);
}

TEST(TwilioTokenRecord, AbsentKeysReadAsEmptyTexts) {
    // No key is required here: an empty object gives the default token instead of an error.
    EXPECT_EQ(TwilioToken::fromMap(Json::object()), TwilioToken{});
    // Input keys are snake_case while toJson writes camelCase. The invitation_link text does not
    // reach the token, so its fourth field stays empty.
    const TwilioToken token = TwilioToken::fromMap(json::parse(std::string_view(
        R"({"session_id":"s1","token_id":"t1","room_name":"r1","invitation_link":"ignored"})")));
    EXPECT_EQ(token,
              (TwilioToken{QStringLiteral("s1"), QStringLiteral("t1"), QStringLiteral("r1"), QString()}));
    EXPECT_EQ(token.toJson(),
              QStringLiteral(R"({"sessionId":"s1","tokenId":"t1","roomName":"r1","invitationLink":""})"));
    // Absence is tolerated but a wrong type is not: a number for room_name still throws.
    EXPECT_THROW(TwilioToken::fromMap(json::parse(std::string_view(R"({"room_name":7})"))), JsonReadError);
}

TEST(AppUpgradePolicyRecord, MapsTheStatusTextExactly) {
    const AppUpgradePolicy policy = AppUpgradePolicy::fromMap(json::parse(std::string_view(
        R"({"status":"FORCE_UPGRADE","new_version":120,"notice":"Please update","link_to_new_version":"https://x/y"})")));
    EXPECT_EQ(policy.status, AppSupportStatus::forceUpgrade);
    EXPECT_EQ(policy.newVersion, 120);
    EXPECT_EQ(policy.notice, QStringLiteral("Please update"));
    EXPECT_EQ(policy.downloadLink, QStringLiteral("https://x/y"));
    // The printed form uses the enumerator name, forceUpgrade, not the wire text FORCE_UPGRADE.
    EXPECT_EQ(policy.toString(), QStringLiteral("AppUpgradePolicy(status: forceUpgrade, newVersion: 120, "
                                                "notice: Please update, downloadLink: https://x/y)"));

    // Lower-case "upgrade" falls back to ok, and a null new_version reads as no version. With
    // notice and link absent, the result equals a default policy.
    const AppUpgradePolicy lower = AppUpgradePolicy::fromMap(
        json::parse(std::string_view(R"({"status":"upgrade","new_version":null})")));
    EXPECT_EQ(lower, AppUpgradePolicy{});
    EXPECT_EQ(
        lower.toString(),
        QStringLiteral("AppUpgradePolicy(status: ok, newVersion: null, notice: null, downloadLink: null)"));

    // An empty map is an error, not a default policy, and a version number sent as text is not
    // converted.
    EXPECT_THROW(AppUpgradePolicy::fromMap(Json::object()), JsonReadError);
    EXPECT_THROW(
        AppUpgradePolicy::fromMap(json::parse(std::string_view(R"({"status":"OK","new_version":"2"})"))),
        JsonReadError);
}

} // namespace
} // namespace orvo
