/*
 * Passes the service client's log calls on to AppLog, handing over the arguments unchanged.
 */
#include "vcclient/ombrix_logger.h"

namespace orvo::vc {

void OmbrixLogger::info(const QString& message, const LogError& exception, const QString& stackTrace) {
    // Sharing the error level means that filtering the log by level cannot separate these lines
    // from real errors.
    AppLog::error(message, exception, stackTrace);
}

void OmbrixLogger::warn(const QString& message, const LogError& exception, const QString& stackTrace) {
    AppLog::warn(message, exception, stackTrace);
}

void OmbrixLogger::error(const QString& message, const LogError& exception, const QString& stackTrace) {
    AppLog::error(message, exception, stackTrace);
}

void OmbrixLogger::fatal(const QString& message) {
    AppLog::fatal(message);
}

} // namespace orvo::vc
