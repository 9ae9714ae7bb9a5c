/*
 * Moves the installation's identity between a DeviceInfo, a JSON map and JSON text. The text
 * functions add only parsing and dumping, so key names and required values are settled in fromMap
 * and toMap. Those two must change together, or a stored record can no longer be read back.
 */
#include "domain/device/device_info.h"

namespace orvo {

DeviceInfo DeviceInfo::fromMap(const Json& map) {
    DeviceInfo info;
    info.deviceId = json::requireString(map, "deviceId");
    info.deviceName = json::requireString(map, "deviceName");
    info.model = json::optionalString(map, "model");
    info.deviceOs = json::requireString(map, "deviceOs");
    info.deviceOsVersion = json::requireString(map, "deviceOsVersion");
    info.deviceAppVersion = json::requireString(map, "deviceAppVersion");
    info.bundleId = json::requireString(map, "bundleId");
    info.appVersion = json::requireString(map, "appVersion");
    info.appBuild = json::requireString(map, "appBuild");
    info.isPhysicalDevice = json::requireBool(map, "isPhysicalDevice");
    // An absent brand becomes the empty text, so a map read without this key has it once written
    // back.
    info.brand = json::optionalString(map, "brand").value_or(QString());
    return info;
}

Json DeviceInfo::toMap() const {
    Json map = Json::object();
    map["deviceId"] = json::str(deviceId);
    map["deviceName"] = json::str(deviceName);
    map["model"] = json::str(model);
    map["deviceOs"] = json::str(deviceOs);
    map["deviceOsVersion"] = json::str(deviceOsVersion);
    map["deviceAppVersion"] = json::str(deviceAppVersion);
    map["bundleId"] = json::str(bundleId);
    map["appVersion"] = json::str(appVersion);
    map["appBuild"] = json::str(appBuild);
    map["isPhysicalDevice"] = isPhysicalDevice;
    map["brand"] = json::str(brand);
    return map;
}

DeviceInfo DeviceInfo::fromJson(const QString& text) {
    // The object check runs before fromMap, so a text such as [1] is refused as a whole.
    return fromMap(json::requireObjectValue(json::parse(text), "DeviceInfo"));
}

QString DeviceInfo::toJson() const {
    return json::dump(toMap());
}

} // namespace orvo
