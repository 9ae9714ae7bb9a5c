#pragma once

#include "features/visit_path/visit_path_screen_context.h"
#include "foundation/async/task.h"

namespace orvo {

// What a sign-out does first while the user is clocked in (the drawer's and the settings
// menu's): asks to clock out; with a position, ends a running ad-hoc visit and clocks out,
// stored and reported, so no clock-in stays open on the signed-out account. A running
// scheduled visit is completed first on its own screen, and the sign-out waits. True when
// the sign-out may go on to its own question.
Task<bool> clockOutBeforeSignOut(VisitPathScreenContext context);

} // namespace orvo
