/*
 * Runs external SQLite shells on database files and sets up scratch databases whose secrets live
 * in memory. Both shell helpers go through one process runner, which turns the outcome into a
 * ToolResult. The secret helpers act on the storage passed to them, while the installed storage is
 * static state of UserStoreManager, so one set is in force at a time. A ScratchDatabases object
 * keeps the order: storage first, then the app database, then the optional user database, and
 * closing before anything is reset.
 */
#include "support/database_test_support.h"

#include "database/secrets/database_secret.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace orvo::test {
namespace {

// Blocks the calling thread for up to 30 seconds; when that wait fails, exitCode keeps its initial
// -1 and err holds a fixed text instead of the program's own output.
ToolResult run(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // With its input closed, a shell that reads stdin meets the end of it instead of waiting for
    // more statements.
    process.closeWriteChannel();
    ToolResult result;
    if (!process.waitForFinished(30000)) {
        process.kill();
        result.err = QStringLiteral("timed out");
        return result;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is mapped to -1
    // and cannot pass for 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

} // namespace

ToolResult runCipherShell(const QString& path, const QString& key, const QStringList& statements) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A key inherited from the test's own environment is dropped first; otherwise an empty `key`
    // would still open the file with that one.
    environment.remove(QStringLiteral("ORVO_DB_KEY"));
    if (!key.isEmpty()) {
        environment.insert(QStringLiteral("ORVO_DB_KEY"), key);
    }
    return run(QStringLiteral(ORVO_SQLCIPHER_SHELL), QStringList{path} + statements, environment);
}

bool haveSqlite3() {
    return !QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty();
}

ToolResult runSqlite3(const QString& path, const QStringList& statements) {
    return run(QStandardPaths::findExecutable(QStringLiteral("sqlite3")), QStringList{path} + statements,
               QProcessEnvironment::systemEnvironment());
}

void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(content);
    }
}

std::shared_ptr<InMemorySecureStorage> useInMemorySecrets() {
    auto storage = std::make_shared<InMemorySecureStorage>();
    // The reset has to come before setStorage, as it puts the defaults back and would undo the new
    // storage.
    UserStoreManager::resetForTesting();
    UserStoreManager::setStorage(storage);
    return storage;
}

void forgetInMemorySecrets() {
    UserStoreManager::resetForTesting();
}

bool hasSecret(InMemorySecureStorage& storage, const QString& name) {
    return storage.entries().count(name) > 0;
}

std::optional<QString> readSecret(InMemorySecureStorage& storage, const QString& name) {
    const auto found = storage.entries().find(name);
    if (found == storage.entries().end()) {
        return std::nullopt;
    }
    return found->second;
}

void writeSecret(InMemorySecureStorage& storage, const QString& name, const QString& value) {
    await(storage.write(name, value));
}

ScratchDatabases::ScratchDatabases(std::optional<std::int64_t> userId)
    : m_secrets(useInMemorySecrets()) {
    await(DatabaseService::ensureInitialized(true));
    if (userId) {
        await(DatabaseService::startOpeningUserDatabase(
            *userId, []() -> QCoro::Task<std::optional<bool>> { co_return false; }));
    }
}

void closeDatabases() {
    await(DatabaseService::closeUserDatabase());
    await(DatabaseService::closeAppDatabase());
}

// Members are destroyed after this body, so the scratch folder and the secrets still exist while
// the databases close.
ScratchDatabases::~ScratchDatabases() {
    closeDatabases();
    DatabaseService::resetForTesting();
    forgetInMemorySecrets();
}

} // namespace orvo::test
