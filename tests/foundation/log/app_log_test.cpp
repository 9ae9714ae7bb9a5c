#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"

#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvo {
namespace {

constexpr qint64 kMax = 5'000'000;

QList<LogFrame> frames() {
    return {{"src/a.cpp:1", "inner"}, {"src/b.cpp:2", "AppLog::info"}, {"src/c.cpp:3", "caller"}};
}

// Splits a record into its header (up to and including "-> ") and the rest.
std::pair<QString, QString> split(const QString& record) {
    const qsizetype at = record.indexOf(QStringLiteral("-> "));
    return {record.left(at + 3), record.mid(at + 3)};
}

struct FormatCase {
    const char* name;
    QString message;
    std::optional<QString> exception;
    QString stackTrace;
    QString expectedAfterArrow;
};

class AppLogFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(AppLogFormat, BodyAndMultiLineMarker) {
    const FormatCase& c = GetParam();
    const LogError error = c.exception ? LogError::fromText(*c.exception) : LogError();
    const QString record = AppLog::formatLog(c.message, error, AppLogLevel::info, c.stackTrace, frames());
    EXPECT_EQ(split(record).second, c.expectedAfterArrow);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppLogFormat,
    ::testing::Values(
        FormatCase{"single_line", "Checking first launch...", {}, {}, "Checking first launch...\n"},
        // "a\nb" is three code units; the body adds a final line break that the count omits.
        FormatCase{"two_lines", "a\nb", {}, {}, "ML:3 a\nb\n"},
        FormatCase{"empty_message_with_exception", "", QString("Boom"), {}, "ML:4 Boom\n"},
        FormatCase{"message_exception_and_stack", "Failed", QString("E"), "#0 main",
                   "ML:16 Failed\nE\n#0 main\n"},
        FormatCase{"utf16_units_counted",
                   QString::fromUtf8("\xF0\x9F\x98\x80\nx"),
                   {},
                   {},
                   QString::fromUtf8("ML:4 \xF0\x9F\x98\x80\nx\n")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppLog, HeaderIsBlankLineLevelLocalTimeAndThreeFrames) {
    const QString record = AppLog::formatLog("x", {}, AppLogLevel::warn, {},
                                             frames() + QList<LogFrame>{{"src/d.cpp:4", "outer"}});
    static const QRegularExpression shape(QStringLiteral(
        "^\\nWARN \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})? "
        "src/a\\.cpp:1 in inner\\nsrc/b\\.cpp:2 in AppLog::info\\nsrc/c\\.cpp:3 in caller\\n-> x\\n\\z"));
    EXPECT_TRUE(shape.match(record).hasMatch()) << record.toStdString();
}

// The header's time is the wall clock of the machine's zone. Qt reads the zone once per
// process, so ctest runs this once more under a zone half an hour off UTC, where an offset
// applied in whole hours, backwards or not at all shows.
TEST(AppLog, HeaderTimeIsTheLocalWallClock) {
    const QDateTime before = QDateTime::currentDateTime();
    const QString record = AppLog::formatLog("x", {}, AppLogLevel::info, {}, frames());
    const QDateTime after = QDateTime::currentDateTime();
    const QDateTime logged =
        QDateTime::fromString(record.mid(6, 23), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    ASSERT_TRUE(logged.isValid()) << record.toStdString();
    EXPECT_GE(logged, before.addMSecs(-1)) << record.toStdString();
    EXPECT_LE(logged, after) << record.toStdString();
}

TEST(AppLog, LevelNames) {
    EXPECT_EQ(headerName(AppLogLevel::fatal), "FATAL");
    EXPECT_EQ(toString(AppLogLevel::warn), "AppLogLevel.warn");
}

class AppLogFiles : public ::testing::Test {
protected:
    void TearDown() override { AppLog::resetForTesting(); }
    test::ScratchSupportDir support;
    QString logPath(int i) const {
        return support.file(QStringLiteral("logs/app_log_%1.txt").arg(i, 2, 10, QChar('0')));
    }
};

TEST_F(AppLogFiles, WritesInfoNeverDebugAndKnowsItsFolder) {
    EXPECT_EQ(AppLog::logsDir(), QString());
    AppLog::initialize();
    EXPECT_EQ(AppLog::logsDir(), support.file("logs"));
    AppLog::debug("hidden debug line");
    AppLog::info("visible info line");
    AppLog::initialize(); // second call only logs
    const QString text = test::readText(logPath(0));
    EXPECT_FALSE(text.contains("hidden debug line"));
    EXPECT_TRUE(text.startsWith("\nINFO "));
    EXPECT_TRUE(text.contains("\n-> visible info line\n"));
    EXPECT_TRUE(text.contains("-> AppLog is already initialized.\n"));
    // The caller frame names this test file.
    EXPECT_TRUE(text.contains("tests/foundation/log/app_log_test.cpp:")) << text.toStdString();
}

QByteArray readBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void appLogWriteFile(const QString& path, qint64 size, char fill) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray(size, fill));
}

TEST_F(AppLogFiles, RotatesAtTheLimitAndKeepsOlderFilesWithinIt) {
    QDir().mkpath(support.file("logs"));
    appLogWriteFile(logPath(1), kMax - 10, '1');
    appLogWriteFile(logPath(2), kMax, '2');
    AppLog::initialize();
    const QString big(100'000, QChar('a'));
    while (QFileInfo(logPath(0)).size() < kMax) {
        AppLog::info(big);
    }
    const QByteArray old00 = readBytes(logPath(0));
    const qint64 excess = old00.size() - kMax;
    ASSERT_GT(excess, 0);
    AppLog::info("first record of the new file");
    EXPECT_TRUE(test::readText(logPath(0)).contains("first record of the new file"));
    EXPECT_LT(QFileInfo(logPath(0)).size(), 1000);
    // The full file became 01, trimmed to the limit: its oldest bytes moved to
    // the end of 02 (the former 01), which dropped its own oldest bytes beyond
    // the limit; the former 02 is gone.
    const QByteArray new01 = readBytes(logPath(1));
    const QByteArray new02 = readBytes(logPath(2));
    EXPECT_EQ(new01, old00.mid(excess));
    EXPECT_EQ(new02.size(), kMax);
    EXPECT_EQ(new02.right(excess), old00.left(excess));
    EXPECT_EQ(new02.left(kMax - excess), QByteArray(kMax - excess, '1'));
    EXPECT_FALSE(QFileInfo::exists(logPath(3)));
}

TEST_F(AppLogFiles, OversizedCurrentFileRotatesAtStart) {
    QDir().mkpath(support.file("logs"));
    appLogWriteFile(logPath(0), kMax + 5, 'x');
    AppLog::initialize();
    EXPECT_EQ(QFileInfo(logPath(0)).size(), 0);
    EXPECT_EQ(QFileInfo(logPath(1)).size(), kMax);
    EXPECT_EQ(QFileInfo(logPath(2)).size(), 5);
}

// Captures what is written to standard error while it lives.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        m_saved = dup(2);
        m_file = std::tmpfile();
        dup2(fileno(m_file), 2);
    }
    ~StderrCapture() { restore(); }
    QString text() {
        restore();
        std::rewind(m_file);
        QByteArray bytes;
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, m_file)) {
            bytes.append(buffer, qsizetype(n));
        }
        return QString::fromUtf8(bytes);
    }

private:
    void restore() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            dup2(m_saved, 2);
            close(m_saved);
            m_saved = -1;
        }
    }
    int m_saved = -1;
    std::FILE* m_file = nullptr;
};

TEST_F(AppLogFiles, FullDiskPausesOutputWithOneReportAndResumesWhenWritable) {
    FakeClock clock;
    QDir().mkpath(support.file("logs"));
    // Writes to /dev/full fail with "no space left", as on a full disk.
    ASSERT_TRUE(QFile::link("/dev/full", logPath(0)));
    AppLogFile file;
    file.initFileLogs({"logs", "app_log", "txt", kMax, 3}, support.path());
    StderrCapture err;
    EXPECT_NO_THROW(file.logFile("\nINFO lost one\n"));
    EXPECT_NO_THROW(file.logFile("\nINFO lost two\n"));
    EXPECT_TRUE(file.isPaused());
    file.logFile("\nINFO still paused: retried at most once a second\n");
    // The disk stays full through a retry: the file opens, the write fails.
    clock.advance(std::chrono::seconds(2));
    file.logFile("\nINFO retried while still full\n");
    EXPECT_TRUE(file.isPaused());
    QFile::remove(logPath(0));
    clock.advance(std::chrono::seconds(2));
    file.logFile("\nINFO written again\n");
    EXPECT_FALSE(file.isPaused());
    const QString reported = err.text();
    EXPECT_EQ(reported.count("Log file output paused"), 1) << reported.toStdString();
    EXPECT_EQ(reported.count("Log file output resumed"), 1) << reported.toStdString();
    EXPECT_LT(reported.indexOf("paused"), reported.indexOf("resumed"));
    EXPECT_TRUE(reported.contains("No space left on device (ENOSPC)")) << reported.toStdString();
    EXPECT_EQ(test::readText(logPath(0)), "\nINFO written again\n");
}

// The file may grow only to a given size: writes past it fail part-way, as
// on a disk that fills up in the middle of a record.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        set(bytes);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    void set(rlim_t bytes) {
        rlimit limit = m_saved;
        limit.rlim_cur = std::min(bytes, m_saved.rlim_max);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    void lift() { ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &m_saved), 0); }

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = SIG_DFL;
};

TEST_F(AppLogFiles, WriteFailingPartWayLeavesTheFileAtARecordBoundary) {
    FakeClock clock;
    AppLogFile file;
    file.initFileLogs({"logs", "app_log", "txt", kMax, 3}, support.path());
    // Larger than what standard error gets while the limit holds.
    const QByteArray first = "\nINFO " + QByteArray(2000, 'f') + "\n";
    file.logFile(QString::fromLatin1(first));
    const QByteArray record = "\nINFO " + QByteArray(200, 'x') + "\n";
    StderrCapture err;
    {
        FileSizeLimit limit(rlim_t(first.size() + 50));
        file.logFile(QString::fromLatin1(record)); // 50 bytes land, the rest fails
        EXPECT_TRUE(file.isPaused());
        EXPECT_EQ(readBytes(logPath(0)), first);
        clock.advance(std::chrono::seconds(2));
        file.logFile(QString::fromLatin1(record)); // still full
        EXPECT_TRUE(file.isPaused());
        EXPECT_EQ(readBytes(logPath(0)), first);
        limit.lift();
        clock.advance(std::chrono::seconds(2));
        file.logFile("\nINFO after\n");
        EXPECT_FALSE(file.isPaused());
    }
    EXPECT_EQ(readBytes(logPath(0)), first + "\nINFO after\n");
    const QString reported = err.text();
    EXPECT_EQ(reported.count("Log file output paused"), 1) << reported.toStdString();
    EXPECT_EQ(reported.count("Log file output resumed"), 1) << reported.toStdString();
    EXPECT_TRUE(reported.contains("(EFBIG)")) << reported.toStdString();
}

TEST_F(AppLogFiles, LogCallsNeverThrowBeforeOrAfterFailures) {
    // Outside any initialisation, in a catch block: harmless and writes nothing.
    try {
        throw std::runtime_error("before init");
    } catch (const std::exception& e) {
        EXPECT_NO_THROW(AppLog::error("while handling", e));
    }
    EXPECT_FALSE(QFileInfo::exists(support.file("logs")));
    AppLog::initialize();
    try {
        throw std::runtime_error("after init");
    } catch (const std::exception& e) {
        EXPECT_NO_THROW(AppLog::error("while handling", e));
    }
    const QString text = test::readText(logPath(0));
    EXPECT_TRUE(text.contains("\nERROR ")) << text.toStdString();
    EXPECT_TRUE(text.contains("while handling\nafter init\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("after init")) << text.toStdString();
    EXPECT_FALSE(text.contains("before init")) << text.toStdString();
}

// A worker whose record is being written (its sink held here) holds the log: a record made
// meanwhile on another thread is not waited for but handed on by the worker before it lets go,
// after its own record, and it reaches the file.
TEST_F(AppLogFiles, ALogCallNeverWaitsForAnotherThreadsWriteAndItsRecordFollowsThatOne) {
    AppLog::initialize();
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    QStringList delivered;
    AppLog::setRecordSinkForTesting([&](AppLogLevel, const QString& record) {
        std::unique_lock lock(mutex);
        delivered << record.section(QStringLiteral("-> "), -1).trimmed();
        if (record.contains(QStringLiteral("-> held"))) {
            entered = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(3), [&] { return released; });
        }
    });
    std::thread worker([] { AppLog::info(QStringLiteral("held")); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return entered; }));
    }
    QElapsedTimer clock;
    clock.start();
    AppLog::info(QStringLiteral("meanwhile"));
    const qint64 waitedMs = clock.elapsed();
    // An error is on file when its call returns: it waits for the write before it, so its
    // record has reached the sink by then.
    std::atomic<bool> errorCalled = false;
    std::atomic<bool> errorReturned = false;
    bool deliveredOnReturn = false;
    std::thread failing([&] {
        errorCalled = true;
        AppLog::error(QStringLiteral("failed"));
        std::lock_guard lock(mutex);
        deliveredOnReturn = delivered.contains(QStringLiteral("failed"));
        errorReturned = true;
    });
    while (!errorCalled) {
        std::this_thread::yield();
    }
    {
        std::lock_guard lock(mutex);
        EXPECT_LT(waitedMs, 1000);
        EXPECT_FALSE(errorReturned) << "the error returned while the write before it was held";
        released = true;
    }
    changed.notify_all();
    worker.join();
    failing.join();
    EXPECT_TRUE(deliveredOnReturn) << "the error returned before its record was written";
    AppLog::flushLogsFile();
    AppLog::setRecordSinkForTesting({});
    EXPECT_EQ(delivered,
              (QStringList{QStringLiteral("held"), QStringLiteral("meanwhile"), QStringLiteral("failed")}));
    const QString text = test::readText(logPath(0));
    EXPECT_LT(text.indexOf(QStringLiteral("-> held\n")), text.indexOf(QStringLiteral("-> meanwhile\n")));
    EXPECT_GE(text.indexOf(QStringLiteral("-> held\n")), 0) << text.toStdString();
}

// Threads logging at once: each record reaches the file once, each thread's in its order.
TEST_F(AppLogFiles, RecordsOfThreadsLoggingAtOnceReachTheFileOnceEachInTheirOrder) {
    AppLog::initialize();
    constexpr int kThreads = 4;
    constexpr int kRecords = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRecords; ++i) {
                AppLog::info(QStringLiteral("thread %1 record %2").arg(t).arg(i));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    AppLog::flushLogsFile();
    const QString text = test::readText(logPath(0));
    for (int t = 0; t < kThreads; ++t) {
        qsizetype last = -1;
        for (int i = 0; i < kRecords; ++i) {
            const QString line = QStringLiteral("-> thread %1 record %2\n").arg(t).arg(i);
            const qsizetype at = text.indexOf(line);
            ASSERT_GT(at, last) << line.toStdString();
            ASSERT_EQ(text.indexOf(line, at + 1), -1) << line.toStdString();
            last = at;
        }
    }
}

} // namespace
} // namespace orvo
