#pragma once

#include <QList>
#include <QString>

namespace orvo {

// The kind of a visit; tracker samples outside a visit carry none. Sent by name.
enum class VisitType { none, scheduled, emergency, afterHours };

QString toName(VisitType type);
// The values the visit-type menu offers, in its order.
QList<VisitType> visitTypeMenuValues();
// "label.visit_path.type." followed by the value's name.
QString labelKey(VisitType type);

// The visit-path state of the user sent with each tracker sample, by name.
enum class UserState { none, startedVisit };

QString toName(UserState state);

} // namespace orvo
