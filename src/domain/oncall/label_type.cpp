/*
 * Names on-call labels by using the enumerator as an index, so both lists must share one order.
 */
#include "domain/oncall/label_type.h"

#include <array>

namespace orvo {

QString toName(LabelType type) {
    static constexpr std::array<const char*, 6> kNames{"primary",    "backup",  "dayShift",
                                                       "nightShift", "fullDay", "overnight"};
    return QString::fromLatin1(kNames.at(static_cast<std::size_t>(type)));
}

} // namespace orvo
