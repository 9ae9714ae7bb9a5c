#pragma once

#include <functional>

class QWidget;

namespace orvo {

// Runs `change` on a shown widget and blends from what the widget showed before to what it
// shows after over `durationMs`: a still picture of the old content, laid over the widget's
// old place, fades out while the widget itself fades in. A widget that is not shown (or has no
// parent to hold the picture) just changes.
void crossFade(QWidget* target, const std::function<void()>& change, int durationMs = 300);

// The first half of a cross-fade, for a widget about to be replaced by another (which fades
// itself in): a still picture of `outgoing` fades out over its place. Does nothing for a widget
// that is not shown.
void fadeOutPictureOf(QWidget* outgoing, int durationMs = 300);

} // namespace orvo
