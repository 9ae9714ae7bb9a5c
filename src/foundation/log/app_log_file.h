#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <limits>
#include <memory>

namespace orvo {

struct AppLogFileConfig {
    QString folderName; // under the application support folder
    QString baseName;   // "app_log", "sip_raw"
    QString extension;  // "txt"
    qint64 maxFileSize = 5'000'000;
    int maxFiles = 3;

    bool operator==(const AppLogFileConfig&) const = default;
};

// Rotating log files: <base>_00.<ext> is current, higher indices are older.
// Shared by the application log and the raw SIP log. Not thread-safe by itself;
// its owner serialises calls.
class AppLogFile {
public:
    AppLogFile() = default;
    ~AppLogFile();
    AppLogFile(const AppLogFile&) = delete;
    AppLogFile& operator=(const AppLogFile&) = delete;

    // Creates the folder under `supportDir`, opens file 00 for appending and
    // rotates it at once when it is already over the limit. Throws
    // std::runtime_error when the folder or the file cannot be made.
    void initFileLogs(const AppLogFileConfig& config, const QString& supportDir);

    // Appends one formatted record and flushes it. Never throws: a failed write
    // is reported once on standard error and output pauses until the folder is
    // writable again (retried at most once a second).
    void logFile(const QString& record);

    // Closes the current file and opens file 00 afresh (made again when it was
    // deleted): the old file is no longer reachable through this process.
    void reopen();

    // Swap check, then flush of the current file.
    void flushLogs();

    bool isOpen() const { return m_file != nullptr; }
    bool isPaused() const { return m_paused; }
    QString logsDirPath() const { return m_dir; }
    QString filePath(int index) const;
    const AppLogFileConfig& config() const { return m_config; }

private:
    bool openCurrent();
    void checkSwapFiles();
    void shrinkLogFiles();
    void pause(const QString& reason);
    bool tryResume();

    AppLogFileConfig m_config;
    QString m_dir;
    std::unique_ptr<QFile> m_file;
    qint64 m_size = 0;
    bool m_swapping = false;
    QByteArray m_swapBuffer;
    bool m_paused = false;
    bool m_cutRecord = false; // a failed write left a partial record behind
    qint64 m_lastRetryMs = std::numeric_limits<qint64>::min() / 2;
};

} // namespace orvo
