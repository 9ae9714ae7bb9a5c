#pragma once

#include "features/visit_path/visit_path_screen_context.h"
#include "foundation/async/task.h"

#include <functional>

namespace orvo {

// What a sign-out does first while the user is clocked in (the drawer's and the settings
// menu's): asks to clock out; with a position, ends a running ad-hoc visit and clocks out,
// stored and reported, so no clock-in stays open on the signed-out account. A running
// scheduled visit is completed first on its own screen, and the sign-out waits. True when
// the sign-out may go on to its own question.
//
// `stillShown`, when given, says whether the view the sign-out started from (the drawer) is
// still open: closed while the position was looked up, nothing is clocked out and the
// sign-out ends.
Task<bool> clockOutBeforeSignOut(VisitPathScreenContext context, std::function<bool()> stillShown = {});

} // namespace orvo
