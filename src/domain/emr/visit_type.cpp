/*
 * Names visit types and user states and builds the visit types' label keys. The name table is
 * indexed by the enumerator's position, and labelKey reuses those names, so renaming one also
 * changes its text key.
 */
#include "domain/emr/visit_type.h"

#include <array>

namespace orvo {

QString toName(VisitType type) {
    static constexpr std::array<const char*, 4> kNames{"none", "scheduled", "emergency", "afterHours"};
    return QString::fromLatin1(kNames.at(static_cast<std::size_t>(type)));
}

QList<VisitType> visitTypeMenuValues() {
    return {VisitType::scheduled, VisitType::emergency, VisitType::afterHours};
}

QString labelKey(VisitType type) {
    // Text keys: label.visit_path.type.{none,scheduled,emergency,afterHours}
    return QStringLiteral("label.visit_path.type.") + toName(type);
}

QString toName(UserState state) {
    // Every state other than none prints as "startedVisit", so a new enumerator needs its own case
    // here.
    return state == UserState::none ? QStringLiteral("none") : QStringLiteral("startedVisit");
}

} // namespace orvo
