/*
 * Opens database files with or without a key, and first converts a plain file when a key is given.
 * openDatabase decides by the key and by the file's first bytes, migrateToSqlCipher writes an
 * encrypted copy beside the original and renames it over the original, and only then is the path
 * opened with the key. Nothing is kept between calls; the state is in the files.
 */
#include "database/opening/encrypted_database_factory.h"

#include "foundation/env/app_env.h"
#include "foundation/log/app_log.h"

#include <QDir>
#include <QFile>

#include <filesystem>
#include <stdexcept>

namespace orvo {
namespace {

bool usesKey(const QString& key) {
    return !key.isEmpty() && key != QLatin1String(EncryptedDatabaseFactory::kPlainKey);
}

void removeIfExists(const QString& path) {
    if (QFile::exists(path) && !QFile::remove(path)) {
        throw std::runtime_error("Unable to delete " + path.toStdString());
    }
}

} // namespace

QString EncryptedDatabaseFactory::getDatabasePath(const QString& fileName) {
    return QDir(AppEnv::supportDir()).filePath(fileName);
}

// The header text is 15 characters long, and in a SQLite file a zero byte completes the 16. An
// encrypted file does not show this text, so it answers false. A read error is logged and also
// answers false, in which case openDatabase goes on without converting.
bool EncryptedDatabaseFactory::isPlainDatabase(const QString& path) {
    try {
        QFile file(path);
        if (!file.exists() || file.size() < 16) {
            return false;
        }
        if (!file.open(QIODevice::ReadOnly)) {
            throw std::runtime_error(file.errorString().toStdString());
        }
        const QByteArray header = file.read(16);
        if (header.size() < 16 || !header.startsWith("SQLite format 3")) {
            return false;
        }
        AppLog::info(QStringLiteral("Database is plain"));
        return true;
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("Error while checking if database is plain: ") +
                      QString::fromUtf8(error.what()));
        return false;
    }
}

Task<std::shared_ptr<SqliteDatabase>> EncryptedDatabaseFactory::openDatabase(QString path, QString key,
                                                                             SqliteOpenOptions options) {
    // An in-memory database has no file to convert, and a key passed with it is ignored.
    if (path == QLatin1String(":memory:")) {
        co_return co_await SqliteDatabase::open(path, {}, std::move(options));
    }
    // Alternate data streams, where older releases could leave a database, exist only
    // on NTFS; there is nothing to recover from on this platform.
    if (usesKey(key) && isPlainDatabase(path)) {
        co_await migrateToSqlCipher(path, key);
    }
    co_return co_await SqliteDatabase::open(path, usesKey(key) ? key : QString(), std::move(options));
}

Task<> EncryptedDatabaseFactory::migrateToSqlCipher(QString path, QString key) {
    const QString encryptedPath = path + QStringLiteral(".enc");
    removeIfExists(encryptedPath); // left by an earlier failed attempt
    std::shared_ptr<SqliteDatabase> plain;
    std::exception_ptr failure;
    try {
        plain = co_await SqliteDatabase::open(path);
        AppLog::info(QStringLiteral("Encrypting database ") + path);
        SqlRows options = co_await plain->rawQuery(QStringLiteral("PRAGMA compile_options;"));
        QStringList names;
        for (const SqlRow& row : options) {
            names << row.text(QStringLiteral("compile_options"));
        }
        AppLog::info(QStringLiteral("SQLite compile options: ") + names.join(QStringLiteral(", ")));
        // Read before the export because the new file starts at version 0. A plain file at version
        // 12 gives an encrypted one at 12, so the later open sees the right schema version.
        const int version = co_await plain->userVersion();
        // Path and key are bound, never spliced into the SQL.
        co_await plain->execute(QStringLiteral("ATTACH DATABASE ?1 AS encrypted KEY ?2"),
                                {encryptedPath, key});
        co_await plain->execute(QStringLiteral("SELECT sqlcipher_export('encrypted')"));
        // sqlcipher_export does not copy the version.
        co_await plain->execute(QStringLiteral("PRAGMA encrypted.user_version = %1;").arg(version));
        co_await plain->execute(QStringLiteral("DETACH DATABASE encrypted;"));
        // The connection is closed before its companion files are removed and the main file is
        // replaced beneath it.
        co_await plain->close();
        AppLog::info(QStringLiteral("Database encrypted successfully."));
        // The plain file's journal companions must not be applied to the encrypted file.
        removeIfExists(path + QStringLiteral("-wal"));
        removeIfExists(path + QStringLiteral("-shm"));
        // Up to this point the plain database is still at its path. The copy lies in the same
        // folder, so the rename stays within one file system and replaces the old file.
        std::filesystem::rename(path.toStdString() + ".enc", path.toStdString());
        AppLog::info(QStringLiteral("Encrypted database renamed to ") + path);
    } catch (...) {
        failure = std::current_exception();
    }
    // The cleanup is outside the handler because co_await is not allowed in a catch block. The
    // pointer is null when the first open itself failed.
    if (failure) {
        if (plain) {
            co_await plain->close();
        }
        // A failed cleanup is only logged, so the caller gets the error that stopped the
        // conversion.
        try {
            removeIfExists(encryptedPath);
        } catch (const std::exception& error) {
            AppLog::error(QStringLiteral("Unable to delete the partly encrypted copy of ") + path, error);
        }
        std::rethrow_exception(failure);
    }
}

} // namespace orvo
