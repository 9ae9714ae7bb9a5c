/*
 * Reads the app's configuration and feature switches from JSON maps and writes them as JSON. The
 * switches are driven by one table that pairs each JSON key with a member of FeaturesInfo, and
 * reading and writing both loop over it. ConfigData handles its own fields one by one and hands
 * the nested feature map to FeaturesInfo.
 */
#include "domain/config/config_data.h"

namespace orvo {
namespace {

struct Switch {
    const char* key;
    // A pointer to member: it names a field without an object, and the loops apply it to a
    // particular FeaturesInfo with .* or ->*.
    bool FeaturesInfo::*field;
};

// A new switch needs one row here to be both read and written; a field without a row is skipped by
// both loops.
constexpr Switch kSwitches[] = {
    {"emr_integration", &FeaturesInfo::emrIntegration},
    {"fax_integration", &FeaturesInfo::faxIntegration},
    {"oncall_groups", &FeaturesInfo::oncallGroups},
    {"kiteworks_integration", &FeaturesInfo::kiteworksIntegration},
    {"care_channels", &FeaturesInfo::careChannels},
    {"fill_and_sign", &FeaturesInfo::fillAndSign},
    {"visit_path", &FeaturesInfo::visitPath},
    {"video_calls", &FeaturesInfo::videoCalls},
    {"barcode_scanning", &FeaturesInfo::barcodeScanning},
    {"ombrix_chat", &FeaturesInfo::ombrixChat},
    {"pellary_archive", &FeaturesInfo::pellaryArchive},
};

} // namespace

FeaturesInfo FeaturesInfo::fromMap(const Json& map) {
    FeaturesInfo info;
    for (const auto& [key, field] : kSwitches) {
        // An absent switch reads as off.
        info.*field = json::optionalBool(map, key).value_or(false);
    }
    return info;
}

Json FeaturesInfo::toMap() const {
    Json map = Json::object();
    for (const auto& [key, field] : kSwitches) {
        map[key] = this->*field;
    }
    return map;
}

QString FeaturesInfo::toJson() const {
    return json::dump(toMap());
}

ConfigData ConfigData::fromMap(const Json& map) {
    ConfigData config;
    // The role is the one mandatory entry; the other texts may be absent.
    config.appRole = json::requireString(map, "app_role");
    config.appHost = json::optionalString(map, "app_host");
    config.avatarLogoUrl = json::optionalString(map, "avatar_logo_url");
    config.brandLogoUrl = json::optionalString(map, "brand_logo_url");
    config.primaryColor = json::optionalString(map, "primary_color");
    config.secondaryColor = json::optionalString(map, "secondary_color");
    // Without a feature map featuresInfo stays unset, which differs from a present but empty map,
    // where every switch is off.
    if (const Json* features = json::optionalObject(map, "features_info")) {
        config.featuresInfo = FeaturesInfo::fromMap(*features);
    }
    return config;
}

Json ConfigData::toMap() const {
    Json map{{"app_role", appRole.toStdString()},
             {"avatar_logo_url", json::str(avatarLogoUrl)},
             {"brand_logo_url", json::str(brandLogoUrl)},
             {"primary_color", json::str(primaryColor)},
             {"secondary_color", json::str(secondaryColor)}};
    // An unset host leaves its key out, whereas the keys in the initializer above are written in
    // every case.
    if (appHost) {
        map["app_host"] = appHost->toStdString();
    }
    if (featuresInfo) {
        map["featuresInfo"] = featuresInfo->toMap();
    }
    return map;
}

QString ConfigData::toJson() const {
    return json::dump(toMap());
}

} // namespace orvo
