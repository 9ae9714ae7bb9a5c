#pragma once

#include <QString>

namespace orvo {

// The features that the app configuration switches on or off.
enum class OptionalFeatureValue {
    visitPath,
    onCallScheduling,
    fillAndSign,
    barcodeScanning,
    videoCalls,
    ombrixChat,
    emrIntegration,
    voiceCalls,
    pellaryMessagesArchive,
};

QString toName(OptionalFeatureValue feature);

} // namespace orvo
