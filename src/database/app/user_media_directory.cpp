#include "database/app/user_media_directory.h"

#include "foundation/env/app_env.h"
#include "foundation/errors/argument_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace orvo {

QString UserMediaDirectory::path(std::int64_t orvoId) {
    return QDir(AppEnv::supportDir()).filePath(QString::number(orvoId));
}

Task<> UserMediaDirectory::remove(std::int64_t orvoId) {
    const QString folder = path(orvoId);
    // A large media folder takes a while: the interface thread only awaits it.
    const bool removed = co_await QtConcurrent::run([folder] {
        const QFileInfo info(folder);
        if (!info.exists() && !info.isSymLink()) {
            return true;
        }
        if (info.isSymLink() || !info.isDir()) {
            return QFile::remove(folder);
        }
        return QDir(folder).removeRecursively();
    });
    if (!removed) {
        throw StateError(QStringLiteral("Unable to delete the media folder ") + folder);
    }
}

} // namespace orvo
