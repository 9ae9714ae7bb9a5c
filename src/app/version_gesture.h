#pragma once

#include <functional>

class QWidget;

namespace orvo {

class AuthBloc;
class Navigator;

// The hidden five-tap gesture of the sign-in and lock frames: opens the version
// dialog, whose "Send report" asks which of the accounts kept on this device the
// report is for, then opens the report for it (its password typed there). The report's
// success toast shows only while the frame the gesture came from is still shown.
std::function<void(QWidget& frame)> versionGesture(Navigator& navigator, AuthBloc* auth);

// The hidden five-tap gesture of the start-up loader: asks which of the accounts kept
// on this device a report is for and opens the report for it.
std::function<void()> reportGesture(Navigator& navigator, AuthBloc* auth);

} // namespace orvo
