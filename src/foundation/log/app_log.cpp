#include "foundation/log/app_log.h"
#include "foundation/log/app_log_watch.h"

#include "foundation/env/app_env.h"
#include "foundation/errors/error_text.h"
#include "foundation/time/clock.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvo {
namespace {

struct Instance {
    bool fileLogging = false;
    bool crashlyticsLogging = false;
    bool crashlyticsReady = false; // nothing makes the crash-report hook ready on the desktop
    AppLogFile file;
};

// Guards the instance, the sinks and the file: workers (database, crypto) may log too.
std::recursive_mutex& logMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Records made but not yet handed to the sinks and the file, in the order they were made.
// Its lock is held only to add or take records, never across a write.
struct PendingRecords {
    std::mutex mutex;
    std::vector<std::pair<AppLogLevel, QString>> records;
};

PendingRecords& pendingRecords() {
    static PendingRecords pending;
    return pending;
}

std::unique_ptr<Instance>& published() {
    static std::unique_ptr<Instance> instance;
    return instance;
}

// Outside the test environment there is no instance before `initialize`;
// in tests a bare one (no file output) is made on first use.
Instance* current() {
    auto& instance = published();
    if (!instance && AppEnv::isInUnitTest()) {
        instance = std::make_unique<Instance>();
    }
    return instance.get();
}

thread_local bool t_inLog = false;
AppLog::RecordSink g_sink;
AppLog::RecordSink g_watch;
QtMessageHandler g_previousHandler = nullptr;

QString shortPath(const char* file) {
    QString path = QString::fromUtf8(file);
    for (const char* root : {"src/", "tests/", "tools/", "bench/"}) {
        const qsizetype at = path.lastIndexOf(QLatin1String(root));
        if (at >= 0 && (at == 0 || path.at(at - 1) == QLatin1Char('/'))) {
            return path.mid(at);
        }
    }
    return path;
}

struct FrameKey {
    const char* file;
    const char* function;
    std::uint_least32_t line;
    bool operator==(const FrameKey&) const = default;
};

struct FrameKeyHash {
    std::size_t operator()(const FrameKey& key) const {
        return std::hash<const void*>()(key.file) ^ (std::hash<const void*>()(key.function) << 1) ^
               (std::size_t(key.line) << 2);
    }
};

LogFrame frameOf(const std::source_location& location) {
    // A location's texts are static, so each is converted once per thread; the table is
    // bounded by the places that log.
    thread_local std::unordered_map<FrameKey, LogFrame, FrameKeyHash> t_frames;
    const FrameKey key{location.file_name(), location.function_name(), location.line()};
    if (const auto found = t_frames.find(key); found != t_frames.end()) {
        return found->second;
    }
    if (t_frames.size() >= 4096) {
        t_frames.clear();
    }
    LogFrame frame{shortPath(location.file_name()) + QLatin1Char(':') + QString::number(location.line()),
                   QString::fromUtf8(location.function_name())};
    t_frames.emplace(key, frame);
    return frame;
}

QString localTimestamp() {
    const auto now = std::chrono::system_clock::now();
    const qint64 micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const qint64 millis = micros / 1000;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis + localOffsetMs(millis), Qt::UTC);
    const QDate date = local.date();
    const QTime time = local.time();
    char text[40];
    int length =
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", date.year(), date.month(),
                      date.day(), time.hour(), time.minute(), time.second(), time.msec());
    const int extraMicros = static_cast<int>(micros % 1000);
    if (extraMicros != 0 && length > 0 && length + 3 < int(sizeof text)) {
        length += std::snprintf(text + length, sizeof text - std::size_t(length), "%03d", extraMicros);
    }
    return QString::fromLatin1(text, length);
}

void frameworkMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (g_previousHandler) {
        g_previousHandler(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
    if ((type == QtCriticalMsg || type == QtFatalMsg) && !t_inLog) {
        AppLog::warn(QStringLiteral("Framework error reported by Qt"), LogError::fromText(message));
    }
}

// Hands one record to the sinks and the file. Called with logMutex() held.
void deliver(AppLogLevel level, const QString& record) {
    Instance* instance = current();
    if (!instance) {
        return;
    }
    try {
        if (g_sink) {
            g_sink(level, record);
        }
        if (g_watch) {
            g_watch(level, record);
        }
        // A paused file still gets the record so that it can retry its folder.
        if (level >= AppLogLevel::info && instance->fileLogging && !instance->file.logsDirPath().isEmpty()) {
            instance->file.logFile(record);
        }
        // The crash-report hook forwards nothing: it is never ready on the desktop.
    } catch (...) {
        std::fputs("AppLog: a record could not be written\n", stderr);
    }
}

// Hands on every pending record, in order. Called with logMutex() held.
void deliverPending() {
    for (;;) {
        std::vector<std::pair<AppLogLevel, QString>> batch;
        {
            std::lock_guard lock(pendingRecords().mutex);
            batch.swap(pendingRecords().records);
        }
        if (batch.empty()) {
            return;
        }
        for (const auto& [level, record] : batch) {
            deliver(level, record);
        }
    }
}

bool hasPending() {
    std::lock_guard lock(pendingRecords().mutex);
    return !pendingRecords().records.empty();
}

// Delivers the pending records unless another thread holds the log, which then delivers them
// before it lets go: a thread that logs never waits for another one's write.
void deliverPendingUnlessBusy() {
    while (logMutex().try_lock()) {
        deliverPending();
        logMutex().unlock();
        // A record added after the last look and before the unlock found the log taken.
        if (!hasPending()) {
            return;
        }
    }
}

// logMutex() for the calls that read or change the instance: what was pending is delivered
// first, and what came meanwhile before it is let go.
class LogLock {
public:
    LogLock() {
        logMutex().lock();
        deliverPending();
    }
    ~LogLock() {
        deliverPending();
        logMutex().unlock();
        if (hasPending()) {
            deliverPendingUnlessBusy();
        }
    }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;
};

} // namespace

LogError::LogError(std::exception_ptr error) {
    if (error) {
        m_text = errorText(error);
    }
}

LogError::LogError(const std::exception& error)
    : m_text(errorText(error)) {}

LogError LogError::fromText(const QString& text) {
    LogError result;
    result.m_text = text;
    return result;
}

QString headerName(AppLogLevel level) {
    switch (level) {
    case AppLogLevel::debug:
        return QStringLiteral("DEBUG");
    case AppLogLevel::info:
        return QStringLiteral("INFO");
    case AppLogLevel::warn:
        return QStringLiteral("WARN");
    case AppLogLevel::error:
        return QStringLiteral("ERROR");
    case AppLogLevel::fatal:
        return QStringLiteral("FATAL");
    }
    return {};
}

QString toString(AppLogLevel level) {
    return QStringLiteral("AppLogLevel.") + headerName(level).toLower();
}

QString AppLog::formatLog(const QString& message, const LogError& exception, AppLogLevel level,
                          const QString& stackTrace, const QList<LogFrame>& frames) {
    // Built in one buffer: a record is made for every line logged, on the thread that logs.
    const QString name = headerName(level);
    const QString stamp = localTimestamp();
    const qsizetype shown = std::min<qsizetype>(frames.size(), 3);
    const QString exceptionText = exception.isPresent() ? exception.text() : QString();
    qsizetype bodySize = 0;
    if (!message.isEmpty()) {
        bodySize += message.size() + 1;
    }
    if (exception.isPresent()) {
        bodySize += exceptionText.size() + 1;
    }
    if (!stackTrace.isEmpty()) {
        bodySize += stackTrace.size() + 1;
    }
    const bool multiLine =
        message.contains(QLatin1Char('\n')) || exception.isPresent() || !stackTrace.isEmpty();
    const QString lineCount = multiLine ? QString::number(bodySize - 1) : QString();

    qsizetype size = 1 + name.size() + 1 + stamp.size() + 1 + 4 + bodySize;
    for (qsizetype i = 0; i < shown; ++i) {
        size += frames[i].location.size() + 4 + frames[i].function.size() + 1;
    }
    if (multiLine) {
        size += 3 + lineCount.size() + 1;
    }
    QString record;
    record.reserve(size);
    record += QLatin1Char('\n');
    record += name;
    record += QLatin1Char(' ');
    record += stamp;
    record += QLatin1Char(' ');
    for (qsizetype i = 0; i < shown; ++i) {
        if (i > 0) {
            record += QLatin1Char('\n');
        }
        record += frames[i].location;
        record += QLatin1String(" in ");
        record += frames[i].function;
    }
    record += QLatin1String("\n-> ");
    if (multiLine) {
        record += QLatin1String("ML:");
        record += lineCount;
        record += QLatin1Char(' ');
    }
    if (!message.isEmpty()) {
        record += message;
        record += QLatin1Char('\n');
    }
    if (exception.isPresent()) {
        record += exceptionText;
        record += QLatin1Char('\n');
    }
    if (!stackTrace.isEmpty()) {
        record += stackTrace;
        record += QLatin1Char('\n');
    }
    return record;
}

void AppLog::log(AppLogLevel level, const QString& message, const LogError& exception,
                 const QString& stackTrace, const LogFrame& staticFrame, Location caller) {
    if (t_inLog) {
        return;
    }
    t_inLog = true;
    try {
        // The record is made before any lock is taken, and handed on by whichever thread holds
        // the log: a thread that logs (the interface thread among them) never waits for a
        // worker's record to be built or written.
        const LogFrame levelFrame = frameOf(std::source_location::current());
        QString record =
            formatLog(message, exception, level, stackTrace, {levelFrame, staticFrame, frameOf(caller)});
        {
            std::lock_guard lock(pendingRecords().mutex);
            pendingRecords().records.emplace_back(level, std::move(record));
        }
        if (level >= AppLogLevel::error) {
            // An error may come just before the process ends: it is on file when the call returns.
            LogLock lock;
        } else {
            deliverPendingUnlessBusy();
        }
    } catch (...) {
        std::fputs("AppLog: a record could not be written\n", stderr);
    }
    t_inLog = false;
}

#define ORVO_STATIC_FRAME(name)                                                                              \
    LogFrame {                                                                                               \
        frameOf(std::source_location::current()).location, QStringLiteral(name)                              \
    }

void AppLog::debug(const QString& message, Location caller) {
    log(AppLogLevel::debug, message, {}, {}, ORVO_STATIC_FRAME("AppLog::debug"), caller);
}
void AppLog::info(const QString& message, Location caller) {
    log(AppLogLevel::info, message, {}, {}, ORVO_STATIC_FRAME("AppLog::info"), caller);
}
void AppLog::warn(const QString& message, const LogError& exception, const QString& stackTrace,
                  Location caller) {
    log(AppLogLevel::warn, message, exception, stackTrace, ORVO_STATIC_FRAME("AppLog::warn"), caller);
}
void AppLog::error(const QString& message, const LogError& exception, const QString& stackTrace,
                   Location caller) {
    log(AppLogLevel::error, message, exception, stackTrace, ORVO_STATIC_FRAME("AppLog::error"), caller);
}
void AppLog::fatal(const QString& message, const LogError& exception, const QString& stackTrace,
                   Location caller) {
    log(AppLogLevel::fatal, message, exception, stackTrace, ORVO_STATIC_FRAME("AppLog::fatal"), caller);
}

#undef ORVO_STATIC_FRAME

void AppLog::initialize() {
    {
        LogLock lock;
        if (published() && published()->fileLogging) {
            // fall through to the log call below, outside the lock
        } else {
            auto instance = std::make_unique<Instance>();
            instance->fileLogging = true;
            instance->crashlyticsLogging = true;
            // Crash reporting is unsupported here; the sentence saying so is logged
            // before the file is open, so it never reaches the file.
            instance->file.initFileLogs(
                {QStringLiteral("logs"), QStringLiteral("app_log"), QStringLiteral("txt"), 5'000'000, 3},
                AppEnv::supportDir());
            published() = std::move(instance);
            g_previousHandler = qInstallMessageHandler(frameworkMessageHandler);
            return;
        }
    }
    info(QStringLiteral("AppLog is already initialized."));
}

bool AppLog::isInitialized() {
    LogLock lock;
    return published() && published()->fileLogging;
}

QString AppLog::logsDir() {
    LogLock lock;
    return published() ? published()->file.logsDirPath() : QString();
}

void AppLog::flushLogsFile() {
    LogLock lock;
    if (published()) {
        published()->file.flushLogs();
    }
}

void AppLog::reopenLogsFile() {
    LogLock lock;
    if (published()) {
        published()->file.reopen();
    }
}

void AppLog::storeNativeLogs() {
    // The desktop host keeps no native log text to hand over.
}

void AppLog::saveNativeLogs(const QString& nativeText) {
    if (nativeText.isEmpty()) {
        return;
    }
    LogLock lock;
    Instance* instance = current();
    if (instance && instance->fileLogging) {
        instance->file.logFile(QStringLiteral("---------------- NATIVE LOGS START ----------------\n") +
                               nativeText +
                               QStringLiteral("\n----------------- NATIVE LOGS END -----------------"));
    }
}

void AppLog::setRecordSinkForTesting(RecordSink sink) {
    LogLock lock;
    g_sink = std::move(sink);
}

void setAppLogWatchForTesting(AppLog::RecordSink watch) {
    LogLock lock;
    g_watch = std::move(watch);
}

void AppLog::resetForTesting() {
    LogLock lock;
    if (published() && published()->fileLogging) {
        qInstallMessageHandler(g_previousHandler);
        g_previousHandler = nullptr;
    }
    published().reset();
}

} // namespace orvo
