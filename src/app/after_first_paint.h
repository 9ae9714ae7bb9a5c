#pragma once

#include <functional>

class QWidget;

namespace orvo {

// Runs `run` once, on the turn after `widget`'s first paint has reached the screen; a widget
// deleted before it painted takes the work with it unrun.
void runAfterFirstPaint(QWidget* widget, std::function<void()> run);

} // namespace orvo
