#pragma once

#include <QString>

namespace orvo {

// The version line of the sign-in frame's footer and the drawer's: "label.version" with the
// version and build the device information reports, so both read the same.
QString appVersionText();

} // namespace orvo
