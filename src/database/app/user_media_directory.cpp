/*
 * Works out where a user's media lives and deletes either the whole folder or just the copies
 * handed to other applications. Both deletions compute the path first, remove the folder on a
 * worker thread and, once that is awaited, turn a false result into a StateError.
 */
#include "database/app/user_media_directory.h"

#include "foundation/async/run_on_worker.h"
#include "foundation/env/app_env.h"
#include "foundation/errors/argument_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace orvo {

QString UserMediaDirectory::path(std::int64_t orvoId) {
    return QDir(AppEnv::supportDir()).filePath(QString::number(orvoId));
}

namespace {

// Removes `folder` with everything inside (links removed, not followed).
bool removeFolder(const QString& folder) {
    const QFileInfo info(folder);
    // exists() follows links, so a link whose target is gone looks missing; the second test
    // catches it and lets it be removed. A folder that really is missing counts as success, so
    // deleting twice is no error.
    if (!info.exists() && !info.isSymLink()) {
        return true;
    }
    // The link test comes first because isDir() also follows links, and a link to a folder must
    // lose only the link, not the folder's content.
    if (info.isSymLink() || !info.isDir()) {
        return QFile::remove(folder);
    }
    return QDir(folder).removeRecursively();
}

} // namespace

QString UserMediaDirectory::handOverPath(std::int64_t orvoId) {
    return handOverPathIn(path(orvoId));
}

QString UserMediaDirectory::handOverPathIn(const QString& userDirectoryPath) {
    return userDirectoryPath + QStringLiteral("/media_files/decrypted/handed_over");
}

Task<> UserMediaDirectory::clearHandOverCopies(std::int64_t orvoId) {
    const QString folder = handOverPath(orvoId);
    // The path is captured by value, so the worker has its own copy.
    const bool removed = co_await runOnWorker([folder] { return removeFolder(folder); });
    if (!removed) {
        throw StateError(QStringLiteral("Unable to delete the copies handed to other applications"));
    }
}

Task<> UserMediaDirectory::remove(std::int64_t orvoId) {
    const QString folder = path(orvoId);
    // A large media folder takes a while: the interface thread only awaits it.
    const bool removed = co_await runOnWorker([folder] { return removeFolder(folder); });
    if (!removed) {
        throw StateError(QStringLiteral("Unable to delete the media folder ") + folder);
    }
}

} // namespace orvo
