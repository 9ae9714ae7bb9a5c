#pragma once

#include "foundation/async/task.h"

#include <QtGlobal>

namespace orvo {

// Whether the user is clocked in to the visit path: the visit path keeps a mark in the
// user's secure-store entry while a clock-in runs. The lock screens only read it, for
// the user they lock (never the signed-in user implied). A mark that cannot be read
// counts as none.
Task<bool> isClockedInToVisit(qint64 orvoId);

} // namespace orvo
