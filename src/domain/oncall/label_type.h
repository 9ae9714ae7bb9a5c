#pragma once

#include <QString>

namespace orvo {

// Labels of the on-call calendar.
enum class LabelType { primary, backup, dayShift, nightShift, fullDay, overnight };

QString toName(LabelType type);

} // namespace orvo
