#pragma once

#include <QString>

namespace orvo {

// The calling thread's stack, one frame a line ("#1 orvo::Foo::bar() (module)"), innermost
// first and without this function's own frame; at most `maxFrames` frames. Names come from
// the dynamic symbol table, so a function of an executable is named only when the
// executable exports its symbols (-rdynamic); others show as their module and address.
// Never throws; empty where the platform cannot walk the stack.
QString currentStack(int maxFrames = 32);

} // namespace orvo
