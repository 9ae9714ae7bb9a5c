#pragma once

#include "foundation/async/task.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QTemporaryDir;

namespace orvo {

class UserDatabase;

// The ZIP of one error report. It lives in a private temporary folder (mode 0700)
// that is removed, with the archive, when this object goes away: send or save the
// file while holding it.
class ErrorReportArchive {
public:
    explicit ErrorReportArchive(std::unique_ptr<QTemporaryDir> folder, QString path);
    ErrorReportArchive(ErrorReportArchive&&) noexcept;
    ErrorReportArchive& operator=(ErrorReportArchive&&) noexcept;
    ~ErrorReportArchive();

    // "<private folder>/<uuid>_error_report.zip".
    const QString& path() const { return m_path; }
    QString folder() const;

private:
    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_path;
};

class AppLogUtils {
public:
    // Flushes the log, deletes the files of the logs folder that the logs leave behind
    // (`isLogLeftoverName`; nothing else, no folder), and zips the log files
    // ("app_log_NN.txt", "sip_raw_NN.txt") with, when
    // `includeDatabase`, a copy of that user's database as "open_user.db" whose
    // private-key columns are emptied. `includeDatabase` without a user id throws
    // std::invalid_argument, and an unset or missing logs folder throws
    // std::runtime_error (logged), before anything is touched. Other failures are passed on;
    // every temporary file is gone in every outcome.
    static Task<ErrorReportArchive> createErrorReport(bool includeDatabase,
                                                      std::optional<std::int64_t> userDatabaseOrvoId = {});

    // True when the name is one of the log files an archive holds.
    static bool isLogFileName(const QString& name);
    // True for a file of the logs' own names that is not a log file: a backup or
    // misnumbered log ("app_log_…", "sip_raw_…") or an earlier report ("…_error_report.zip").
    static bool isLogLeftoverName(const QString& name);
    // Deletes the file when it exists; answers whether it existed.
    static bool deleteFileIfExists(const QString& path);
    // "512 B", "1.5 kB", "2.0 MB".
    static QString humanReadableSize(std::int64_t bytes);

private:
    static Task<bool> exportDatabase(UserDatabase& database, QString target);
};

} // namespace orvo
