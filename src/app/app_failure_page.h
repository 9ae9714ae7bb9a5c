#pragma once

#include <functional>

namespace orvo {

class AppScope;
class Navigator;

// Has `navigator` show the view-failure screen in place of any route whose view fails
// to build, over the holders of the composition root that `scope` answers (none while
// the start-up runs: its own failure screen covers that time).
void installAppFailurePage(Navigator& navigator, std::function<AppScope*()> scope);

} // namespace orvo
