/*
 * Turns a decoded JSON configuration answer into typed values. ConfigData::fromMap checks that it
 * has an object, reads the strings and passes a nested features map on to FeaturesInfo::fromMap,
 * which makes the same check on its own level before reading its switches.
 */
#include "database/app/config_data.h"

namespace orvo {

FeaturesInfo FeaturesInfo::fromMap(const Json& map) {
    json::requireObjectValue(map, "features_info");
    // An absent key and an explicit false end up the same, so callers can't tell them apart
    // afterwards.
    const auto flag = [&map](std::string_view key) { return json::optionalBool(map, key).value_or(false); };
    FeaturesInfo info;
    info.emrIntegration = flag("emr_integration");
    info.faxIntegration = flag("fax_integration");
    info.onCallGroups = flag("oncall_groups");
    info.kiteworksIntegration = flag("kiteworks_integration");
    info.careChannels = flag("care_channels");
    info.fillAndSign = flag("fill_and_sign");
    info.visitPath = flag("visit_path");
    info.videoCalls = flag("video_calls");
    info.barcodeScanning = flag("barcode_scanning");
    info.ombrixChat = flag("ombrix_chat");
    info.pellaryMessageArchiving = flag("pellary_archive");
    return info;
}

ConfigData ConfigData::fromMap(const Json& map) {
    json::requireObjectValue(map, "config data");
    ConfigData data;
    data.appRole = json::requireString(map, "app_role");
    data.appHost = json::optionalString(map, "app_host");
    data.avatarLogoUrl = json::optionalString(map, "avatar_logo_url");
    data.brandLogoUrl = json::optionalString(map, "brand_logo_url");
    data.primaryColor = json::optionalString(map, "primary_color");
    data.secondaryColor = json::optionalString(map, "secondary_color");
    // Without a features map featuresInfo stays empty, which differs from a map with no keys: that
    // one gives a FeaturesInfo with every switch false.
    if (const Json* features = json::optionalObject(map, "features_info")) {
        data.featuresInfo = FeaturesInfo::fromMap(*features);
    }
    return data;
}

} // namespace orvo
