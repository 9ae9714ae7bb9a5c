/*
 * Names the kinds of call and parses them from wire text, where "call" and "voice" both mean
 * CallType::call.
 */
#include "domain/media/call_type.h"

#include "domain/values/enum_names.h"
#include "foundation/errors/argument_error.h"

namespace orvo {
namespace {

constexpr enum_names::Table<3> kCallTypeNames{"video", "call", "orvoAssisted"};

} // namespace

QString toName(CallType type) {
    return enum_names::name(kCallTypeNames, type);
}

QString toString(CallType type) {
    return enum_names::qualified("CallType", kCallTypeNames, type);
}

// Compares literals instead of searching the name table, because the two differ: the table has
// "orvoAssisted", the wire has "orvo_assisted".
CallType callTypeFrom(const QString& text) {
    if (text == QLatin1String("video")) {
        return CallType::video;
    }
    if (text == QLatin1String("call") || text == QLatin1String("voice")) {
        return CallType::call;
    }
    if (text == QLatin1String("orvo_assisted")) {
        return CallType::orvoAssisted;
    }
    throw ArgumentError(QStringLiteral("The value \"") + text +
                        QStringLiteral("\" can not be converted to CallType."));
}

} // namespace orvo
