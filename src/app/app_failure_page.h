#pragma once

#include <functional>

class QWidget;

namespace orvo {

class AppRoot;
class AppScope;
class Navigator;
struct ViewFailure;

// Has `navigator` show the view-failure screen in place of any route whose view fails
// to build, over the composition root that `root` answers (none while the start-up
// runs: its own failure screen covers that time).
void installAppFailurePage(Navigator& navigator, std::function<AppRoot*()> root);

// The view-failure screen over the holders of `scope`.
QWidget* appFailurePage(AppScope& scope, const ViewFailure& failure, Navigator& navigator);

} // namespace orvo
