#pragma once

#include "foundation/log/app_log.h"

namespace orvo {

// Tests only: a second, process-wide receiver of every record, which
// AppLog::setRecordSinkForTesting leaves alone; the test runner's own checks use it.
void setAppLogWatchForTesting(AppLog::RecordSink watch);

} // namespace orvo
