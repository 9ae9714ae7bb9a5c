#pragma once

#include <QString>

namespace orvo {

// Ordered by severity; records below `info` are never written.
enum class AppLogLevel { debug, info, warn, error, fatal };

// "DEBUG", "INFO", ... as in a record's header.
QString headerName(AppLogLevel level);
// "AppLogLevel.info" and so on.
QString toString(AppLogLevel level);

} // namespace orvo
