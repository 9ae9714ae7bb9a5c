#pragma once

#include "foundation/log/app_log.h"

#include <QString>

namespace orvo::vc {

// The logging interface the service client writes through, one method per level.
class Logger {
public:
    virtual ~Logger() = default;
    virtual void info(const QString& message, const LogError& exception = {},
                      const QString& stackTrace = {}) = 0;
    virtual void warn(const QString& message, const LogError& exception = {},
                      const QString& stackTrace = {}) = 0;
    virtual void error(const QString& message, const LogError& exception = {},
                       const QString& stackTrace = {}) = 0;
    virtual void fatal(const QString& message) = 0;
};

// The application's logger for the client: every line goes to AppLog. Info lines
// are written at error level so request traces stay visible in release logs.
class OmbrixLogger : public Logger {
public:
    void info(const QString& message, const LogError& exception = {},
              const QString& stackTrace = {}) override;
    void warn(const QString& message, const LogError& exception = {},
              const QString& stackTrace = {}) override;
    void error(const QString& message, const LogError& exception = {},
               const QString& stackTrace = {}) override;
    void fatal(const QString& message) override;
};

} // namespace orvo::vc
