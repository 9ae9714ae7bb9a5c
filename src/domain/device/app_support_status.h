#pragma once

#include <QString>

namespace orvo {

// The server's verdict on the running application version.
enum class AppSupportStatus { ok, upgrade, forceUpgrade, reinstall, unsupported };

// The status text of an upgrade policy; ok has none (the empty text).
QString toWire(AppSupportStatus status);
QString toName(AppSupportStatus status);
// Exact, case-sensitive match; every other text is ok.
AppSupportStatus appSupportStatusFromWire(const QString& text);
// The application may still be used.
bool canUseApp(AppSupportStatus status);

} // namespace orvo
