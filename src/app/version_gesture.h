#pragma once

#include <functional>

namespace orvo {

class Navigator;

// The hidden five-tap gesture of the sign-in and lock frames: opens the version
// dialog. Nothing leaves the device from here: an error report needs a signed-in,
// unlocked account.
std::function<void()> versionGesture(Navigator& navigator);

} // namespace orvo
