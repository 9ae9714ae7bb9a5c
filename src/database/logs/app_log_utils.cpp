/*
 * Builds the ZIP of an error report from the log files and, on request, a copy of a user's
 * database. The report is made in one private temporary folder and the database copy in another,
 * so the copy can be deleted as soon as the archive is written. Leftovers in the logs folder are
 * cleared on the way. Zipping and the deletion of the copy run on a worker thread, while the
 * coroutine waits for them. The finished archive is handed out together with its folder, whose
 * lifetime it shares.
 */
#include "database/logs/app_log_utils.h"

#include "database/service/database_service.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/byte_size.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <zip.h>

#include <cstdio>
#include <stdexcept>

namespace orvo {

namespace {

// QTemporaryDir replaces the XXXXXX with random characters, so reports made at the same time get
// separate folders.
QString newPrivateFolderTemplate() {
    return QDir::tempPath() + QStringLiteral("/orvo-report-XXXXXX");
}

std::unique_ptr<QTemporaryDir> makePrivateFolder() {
    // The folder belongs to the returned pointer: destroying the QTemporaryDir removes it with all
    // its contents.
    auto dir = std::make_unique<QTemporaryDir>(newPrivateFolderTemplate());
    if (!dir->isValid()) {
        throw std::runtime_error("Cannot create a private temporary folder");
    }
    return dir;
}

// Doubles the quotes inside the name and puts quotes around it, so that SQL reads it as one
// identifier: a"b becomes "a""b". The name is taken by value because `replace` changes it in
// place.
QString quoteIdentifier(QString name) {
    return QLatin1Char('"') + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// Adds one file, opened now so that a file deleted afterwards still goes in whole
// and one already gone is skipped.
void addFile(zip_t* archive, const QString& path, const QString& name) {
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file) {
        return;
    }
    // Start 0 and length -1 mean the whole file. Once the source exists it owns the FILE handle,
    // so only the failure branch may close it here.
    zip_source_t* source = zip_source_filep(archive, file, 0, -1);
    if (!source) {
        std::fclose(file);
        return;
    }
    const zip_int64_t index =
        zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    // The archive takes over the source only when the add succeeds. After a failure it is still
    // ours, and freeing it closes the file as well.
    if (index < 0) {
        zip_source_free(source);
        return;
    }
    // libzip's own default deflates slower than `zip` for a few percent less: take zip's level.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
}

void addFolder(zip_t* archive, const QString& path, const QString& prefix) {
    zip_dir_add(archive, prefix.toUtf8().constData(), ZIP_FL_ENC_UTF_8);
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo& entry : entries) {
        const QString name = prefix + QLatin1Char('/') + entry.fileName();
        // `isDir` and `isFile` follow links, so links are dropped first. Otherwise the recursion
        // could leave the folder or run in a circle.
        if (entry.isSymLink()) {
            continue;
        }
        if (entry.isDir()) {
            addFolder(archive, entry.filePath(), name);
        } else if (entry.isFile()) {
            addFile(archive, entry.filePath(), name);
        }
    }
}

// Runs on a worker thread with only the paths; answers an error text, empty on success.
QString zipArchive(const QString& zipPath, const QStringList& files, const QString& databaseCopy) {
    int error = 0;
    // ZIP_EXCL makes the open fail when the file already exists, so entries are not added to an
    // archive made by something else.
    zip_t* archive = zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive) {
        // A failed open leaves no archive to ask for the message, so the bare code is wrapped in
        // an error object. The text is copied before that object is released.
        zip_error_t zipError;
        zip_error_init_with_code(&zipError, error);
        const QString text = QString::fromUtf8(zip_error_strerror(&zipError));
        zip_error_fini(&zipError);
        return text;
    }
    for (const QString& path : files) {
        const QFileInfo info(path);
        if (info.isDir()) {
            addFolder(archive, path, info.fileName());
        } else if (info.isFile()) {
            addFile(archive, path, path == databaseCopy ? QStringLiteral("open_user.db") : info.fileName());
        }
    }
    // libzip reads and compresses the added files only here, so read errors and a full disk show
    // up at this point. A failed close leaves the archive allocated: its message is copied first,
    // then `zip_discard` frees it.
    if (zip_close(archive) < 0) {
        const QString text = QString::fromUtf8(zip_strerror(archive));
        zip_discard(archive);
        return text;
    }
    return {};
}

} // namespace

ErrorReportArchive::ErrorReportArchive(std::unique_ptr<QTemporaryDir> folder, QString path)
    : m_folder(std::move(folder))
    , m_path(std::move(path)) {}
// The moves and the destructor are defined here because the header only declares QTemporaryDir,
// and deleting it through the pointer needs the full type. Assigning over a report removes the
// folder it held before.
ErrorReportArchive::ErrorReportArchive(ErrorReportArchive&&) noexcept = default;
ErrorReportArchive& ErrorReportArchive::operator=(ErrorReportArchive&&) noexcept = default;
ErrorReportArchive::~ErrorReportArchive() = default;

QString ErrorReportArchive::folder() const {
    // The pointer is null once the report has been moved from.
    return m_folder ? m_folder->path() : QString();
}

bool AppLogUtils::isLogFileName(const QString& name) {
    // The "." before "txt" matches any character, as the log writer's pattern does.
    static const QRegularExpression pattern(QStringLiteral("\\A(sip_raw|app_log)_[0-9]{2}.txt\\z"));
    // The anchors make the whole name count: "app_log_07.txt" matches, "app_log_7.txt" and
    // "app_log_07.txt.bak" do not.
    return pattern.match(name).hasMatch();
}

// Looks only at the start or end of the name, so it is also true for a real log such as
// "app_log_07.txt". Callers that delete must ask `isLogFileName` first.
bool AppLogUtils::isLogLeftoverName(const QString& name) {
    return name.startsWith(QLatin1String("app_log_")) || name.startsWith(QLatin1String("sip_raw_")) ||
           name.endsWith(QLatin1String("_error_report.zip"));
}

bool AppLogUtils::deleteFileIfExists(const QString& path) {
    if (!QFileInfo::exists(path)) {
        return false;
    }
    QFile::remove(path);
    return true;
}

QString AppLogUtils::humanReadableSize(std::int64_t bytes) {
    return formatByteSize(bytes);
}

// Tries a plain copy with the key columns emptied, and falls back to a copy of the database file
// as it is on disk. False means that both ways failed; the report is then made without a database.
Task<bool> AppLogUtils::exportDatabase(UserDatabase& database, QString target) {
    auto connection = database.database();
    try {
        deleteFileIfExists(target);
        co_await DatabaseService::exportDatabase(connection, target);
        // The copy leaves the device: empty every private-key column, with the freed
        // pages overwritten and the file rebuilt so no key text survives in it.
        co_await connection->execute(QStringLiteral("ATTACH DATABASE ?1 AS reportDB KEY ''"), {target});
        // A catch block cannot contain co_await, so the error is kept here and thrown again after
        // the DETACH. That way the report database is detached after a failed scrub too.
        std::exception_ptr failure;
        try {
            co_await connection->execute(QStringLiteral("PRAGMA reportDB.secure_delete = ON"));
            // Finds the columns by name in every table, so a new key column is covered if its name
            // has "private" followed later by "key". "private_key" and "privateKey" match,
            // "public_key" does not.
            const SqlRows columns = co_await connection->rawQuery(
                QStringLiteral("SELECT m.name AS t, p.name AS c FROM reportDB.sqlite_master AS m, "
                               "pragma_table_info(m.name, 'reportDB') AS p "
                               "WHERE m.type = 'table' AND lower(p.name) LIKE '%private%key%'"));
            for (const SqlRow& row : columns) {
                // Both names go into one `arg` call, which replaces the two markers together; a
                // "%2" inside a table name would not be filled in by mistake.
                co_await connection->execute(QStringLiteral("UPDATE reportDB.%1 SET %2 = NULL")
                                                 .arg(quoteIdentifier(row.text(QStringLiteral("t"))),
                                                      quoteIdentifier(row.text(QStringLiteral("c")))));
            }
            co_await connection->execute(QStringLiteral("VACUUM reportDB"));
        } catch (...) {
            failure = std::current_exception();
        }
        co_await connection->execute(QStringLiteral("DETACH DATABASE reportDB"));
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return true;
    } catch (...) {
        AppLog::warn(QStringLiteral("Export of the user database failed, archiving the encrypted file"),
                     std::current_exception());
    }
    // Never a partly scrubbed plain copy: the encrypted file goes in its place.
    try {
        deleteFileIfExists(target);
        QString source = connection->path();
        // Cuts off whatever follows the ".db" of the file name. For "/data/user.db:x" the match is
        // at 10 and the first 13 characters stay, "/data/user.db". A path without ".db:" is used
        // whole.
        const int at = source.indexOf(QStringLiteral(".db:"));
        if (at >= 0) {
            source = source.left(at + 3);
        }
        // `QFile::copy` refuses to overwrite, which is why the target, perhaps left by the failed
        // export, is deleted first.
        if (!QFile::copy(source, target)) {
            throw std::runtime_error("Cannot copy the database file");
        }
        co_return true;
    } catch (...) {
        deleteFileIfExists(target);
        AppLog::fatal(QStringLiteral("Failure to export App database."), std::current_exception());
        co_return false;
    }
}

Task<ErrorReportArchive> AppLogUtils::createErrorReport(bool includeDatabase,
                                                        std::optional<std::int64_t> userDatabaseOrvoId) {
    if (includeDatabase && !userDatabaseOrvoId) {
        throw std::invalid_argument("userDatabaseOrvoId is required to include the database");
    }
    // Without an initialised logs folder the clean-up below would list (and delete in)
    // the working folder: refuse before anything is touched.
    const QString logsDir = AppLog::logsDir();
    if (logsDir.isEmpty() || !QFileInfo(logsDir).isDir()) {
        AppLog::error(QStringLiteral("Cannot create an error report: the logs folder is not initialised"));
        throw std::runtime_error("The logs folder is not initialised");
    }
    auto archiveFolder = makePrivateFolder();
    const QString zipPath = archiveFolder->filePath(QUuid::createUuid().toString(QUuid::WithoutBraces) +
                                                    QStringLiteral("_error_report.zip"));
    AppLog::info(QStringLiteral("Creating error report \"") + zipPath + QStringLiteral("\"..."));

    // The plain database copy lives in its own private folder, removed on every way out.
    auto sensitiveFolder = makePrivateFolder();
    QStringList sensitiveFiles;
    QString databaseCopy;
    if (includeDatabase) {
        AppLog::info(QStringLiteral("Dumping user database orvoId: ") + QString::number(*userDatabaseOrvoId));
        const QString target = sensitiveFolder->filePath(QStringLiteral("open_user.db"));
        bool exported = false;
        // The callback writes to `exported` by reference. That works because this coroutine, which
        // holds the variable, stays suspended until the call has finished.
        co_await DatabaseService::temporaryOpenUserDatabase(
            *userDatabaseOrvoId,
            [&](UserDatabase& database) -> Task<> { exported = co_await exportDatabase(database, target); });
        if (exported) {
            AppLog::info(QStringLiteral("Adding user database to archiving list"));
            sensitiveFiles << target;
            databaseCopy = target;
        }
    }

    AppLog::info(QStringLiteral("Flushing log files..."));
    AppLog::flushLogsFile();

    QStringList files = sensitiveFiles;
    const QDir logs(logsDir);
    // Listed after the flush, so that the sizes and contents seen below include the lines written
    // out by it.
    const QFileInfoList entries =
        logs.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (!entries.isEmpty()) {
        AppLog::info(QStringLiteral("List log files to be included in the archive..."));
        for (const QFileInfo& entry : entries) {
            // `isFile` is also true for a link to a file, hence the separate test: links are
            // neither archived nor deleted.
            const bool plainFile = entry.isFile() && !entry.isSymLink();
            // This test must stay ahead of the leftover test, which accepts real log names too and
            // would have them deleted.
            if (plainFile && isLogFileName(entry.fileName())) {
                AppLog::info(QStringLiteral("Adding log file: ") + entry.fileName());
                files << entry.filePath();
                continue;
            }
            if (!plainFile || !isLogLeftoverName(entry.fileName())) {
                // Only what the logs themselves leave is theirs to delete.
                AppLog::info(QStringLiteral("Not a log file, leaving it: ") + entry.fileName());
                continue;
            }
            AppLog::info(QStringLiteral("Not a log file, deleting: ") + entry.filePath());
            // A leftover that cannot be deleted ends the whole report. Both private folders are
            // then removed as their pointers go out of scope.
            if (!QFile::remove(entry.filePath())) {
                throw std::runtime_error("Cannot delete a stray entry of the logs folder");
            }
        }
    }
    AppLog::info(QStringLiteral("List of files to be archived:"));
    for (const QString& path : files) {
        AppLog::info(QStringLiteral("- ") + path + QStringLiteral(" (") +
                     humanReadableSize(QFileInfo(path).size()) + QStringLiteral(")"));
    }

    // The lambda copies its paths and shares nothing with this coroutine. Errors come back as text
    // and are thrown only here.
    const QString error = co_await runOnWorker(
        [zipPath, files, databaseCopy] { return zipArchive(zipPath, files, databaseCopy); });
    if (!error.isEmpty()) {
        throw std::runtime_error(("Cannot write the error report archive: " + error).toStdString());
    }
    AppLog::info(QStringLiteral("Archiving done! Zip file size: ") +
                 humanReadableSize(QFileInfo(zipPath).size()));
    if (!sensitiveFiles.isEmpty()) {
        AppLog::info(QStringLiteral("Deleting sensitive temp files..."));
        // The plain database copy is as large as the database: deleting it stalls the interface.
        co_await runOnWorker([folder = std::move(sensitiveFolder)]() mutable { folder.reset(); });
        AppLog::info(QStringLiteral("Sensitive temp files deleted!"));
    }
    co_return ErrorReportArchive(std::move(archiveFolder), zipPath);
}

} // namespace orvo
