#pragma once

#include "foundation/log/app_log_file.h"
#include "foundation/log/app_log_level.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>

namespace orvo {

// What a log call carries as its exception: a caught error, or a text already
// formatted by the caller. Absent by default.
class LogError {
public:
    LogError() = default;
    LogError(std::exception_ptr error);    // NOLINT(google-explicit-constructor)
    LogError(const std::exception& error); // NOLINT(google-explicit-constructor)
    static LogError fromText(const QString& text);

    bool isPresent() const { return m_text.has_value(); }
    const QString& text() const { return *m_text; }

private:
    std::optional<QString> m_text;
};

// One caller frame of a record: where the call was made.
struct LogFrame {
    QString location; // "src/foo/bar.cpp:42"
    QString function;
};

// Process-wide application log. Every call is synchronous, never throws and is
// safe inside a catch block; records below `info` are formatted and dropped.
class AppLog {
public:
    using Location = std::source_location;

    static void debug(const QString& message, Location caller = Location::current());
    static void info(const QString& message, Location caller = Location::current());
    static void warn(const QString& message, const LogError& exception = {}, const QString& stackTrace = {},
                     Location caller = Location::current());
    static void error(const QString& message, const LogError& exception = {}, const QString& stackTrace = {},
                      Location caller = Location::current());
    static void fatal(const QString& message, const LogError& exception = {}, const QString& stackTrace = {},
                      Location caller = Location::current());

    // Opens logs/app_log_00.txt in the support folder and publishes the instance.
    // Throws when the folder or file cannot be made (nothing is published then).
    // A second call logs "AppLog is already initialized." and changes nothing.
    static void initialize();
    static bool isInitialized();

    // The logs folder's path, or an empty text before it is open.
    static QString logsDir();
    static void flushLogsFile();
    // Closes the log file and opens it afresh, after its files were deleted.
    static void reopenLogsFile();
    // Copies the native layer's pending log text into the log; there is none on
    // the desktop, so this only checks.
    static void storeNativeLogs();
    // Writes pending native log text as one info record between the two markers.
    static void saveNativeLogs(const QString& nativeText);

    // The record for one call: blank line, header, optional "ML:" marker, body.
    static QString formatLog(const QString& message, const LogError& exception, AppLogLevel level,
                             const QString& stackTrace, const QList<LogFrame>& frames);

    // Drops the published instance (tests only).
    static void resetForTesting();
    // Tests only: every formatted record (also dropped debug ones) also goes to `sink`.
    using RecordSink = std::function<void(AppLogLevel, const QString& record)>;
    static void setRecordSinkForTesting(RecordSink sink);

private:
    static void log(AppLogLevel level, const QString& message, const LogError& exception,
                    const QString& stackTrace, const LogFrame& staticFrame, Location caller);
};

} // namespace orvo
