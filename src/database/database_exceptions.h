#pragma once

#include "foundation/errors/exception.h"

#include <QString>

namespace orvo {

// A user-database repository was called while no user database is open.
class UserDatabaseClosedException : public Exception {
public:
    QString toString() const override {
        return QStringLiteral(
            "UserDatabaseClosedException: UserDatabase should be opened before accessing it. Use "
            "DatabaseService.openUserDatabase(orvoId, secret) to open user database instance.");
    }
};

// An app-database repository was called while the app database is not open.
class AppDatabaseClosedException : public Exception {
public:
    QString toString() const override {
        return QStringLiteral(
            "AppDatabaseClosedException: AppDatabase should be initialized before accessing it. "
            "Use DatabaseService.initialize() to initialize AppDatabase instance.");
    }
};

// A stream operation needed the user query adapter while no user database is open.
class QueryAdapterUnavailableError : public Exception {
public:
    QString toString() const override {
        return QStringLiteral("UserDatabase should be opened before accessing to its QueryAdapter.");
    }
};

// A database file was written by a newer release (its version is above the schema's).
// Opening fails instead of stamping the version down, so nothing is lost silently.
class DatabaseVersionException : public Exception {
public:
    DatabaseVersionException(QString databaseName, int fileVersion, int schemaVersion)
        : m_databaseName(std::move(databaseName))
        , m_fileVersion(fileVersion)
        , m_schemaVersion(schemaVersion) {}
    int fileVersion() const { return m_fileVersion; }
    int schemaVersion() const { return m_schemaVersion; }
    QString toString() const override {
        return QStringLiteral(
                   "DatabaseVersionException: %1 file has version %2, newer than the supported version %3")
            .arg(m_databaseName)
            .arg(m_fileVersion)
            .arg(m_schemaVersion);
    }

private:
    QString m_databaseName;
    int m_fileVersion;
    int m_schemaVersion;
};

} // namespace orvo
