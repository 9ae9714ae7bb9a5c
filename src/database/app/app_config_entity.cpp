/*
 * Merges a server answer into a copy of the kept configuration row; the original stays unchanged,
 * so the caller has to store the returned entity for the merge to last.
 */
#include "database/app/app_config_entity.h"

namespace orvo {

AppConfigEntity AppConfigEntity::copyWithConfigData(const ConfigData& data) const {
    AppConfigEntity copy = *this;
    copy.appRole = data.appRole;
    copy.appHost = data.appHost;
    // An absent value leaves the field alone: an answer that names just secondaryColor keeps the
    // stored primaryColor.
    const auto keep = [](std::optional<QString>& field, const std::optional<QString>& value) {
        if (value) {
            field = value;
        }
    };
    keep(copy.avatarLogoUrl, data.avatarLogoUrl);
    keep(copy.brandLogoUrl, data.brandLogoUrl);
    keep(copy.primaryColor, data.primaryColor);
    keep(copy.secondaryColor, data.secondaryColor);
    // The switches change as one block, so a false in the answer turns off a switch that was on.
    if (data.featuresInfo) {
        const FeaturesInfo& f = *data.featuresInfo;
        copy.emrIntegration = f.emrIntegration;
        copy.faxIntegration = f.faxIntegration;
        copy.onCallGroups = f.oncallGroups;
        copy.kiteworksIntegration = f.kiteworksIntegration;
        copy.careChannels = f.careChannels;
        copy.fillAndSign = f.fillAndSign;
        copy.visitPath = f.visitPath;
        copy.videoCalls = f.videoCalls;
        copy.barcodeScanning = f.barcodeScanning;
        copy.ombrixChat = f.ombrixChat;
        copy.pellaryMessageArchiving = f.pellaryArchive;
    }
    return copy;
}

} // namespace orvo
