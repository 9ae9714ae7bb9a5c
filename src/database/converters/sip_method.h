#pragma once

#include <QString>

namespace orvo {

// The SIP request kinds kept with queued catch-up packets. Stored by index: never
// reorder. `register_` is "register" (a reserved word in C++).
enum class SipMethod { register_, message, notify, logout };

// "register", "message", "notify", "logout".
QString toName(SipMethod method);

} // namespace orvo
