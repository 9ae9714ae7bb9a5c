/*
 * Turns a feature into its text by using the enumerator's position as an index, so the table must
 * follow the enumeration's order.
 */
#include "domain/ui/optional_feature_value.h"

#include <array>

namespace orvo {

QString toName(OptionalFeatureValue feature) {
    static constexpr std::array<const char*, 9> kNames{
        "visitPath",  "onCallScheduling", "fillAndSign", "barcodeScanning",        "videoCalls",
        "ombrixChat", "emrIntegration",   "voiceCalls",  "pellaryMessagesArchive",
    };
    return QString::fromLatin1(kNames.at(static_cast<std::size_t>(feature)));
}

} // namespace orvo
