/*
 * Makes an empty file in a private temporary folder and hands both paths to the caller, who has to
 * call `dispose` because nothing here removes them after a successful return.
 */
#include "foundation/platform/temp_file_result.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <stdexcept>

namespace orvo {

void TempFileResult::dispose() const {
    if (!file.isEmpty() && QFile::exists(file)) {
        QFile::remove(file);
    }
    if (!folder.isEmpty() && QDir(folder).exists()) {
        QDir(folder).removeRecursively();
    }
}

TempFileResult createTempFileWithExtension(const QString& extension) {
    // QTemporaryDir creates the folder with mode 0700 under a unique name.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/orvo-XXXXXX"));
    if (!dir.isValid()) {
        throw std::runtime_error("Cannot create a temporary folder");
    }
    // From here the folder outlives `dir`, so a failure below has to remove it through `dispose`.
    dir.setAutoRemove(false);
    TempFileResult result{dir.path(), dir.path() + QStringLiteral("/file.") + extension};
    QFile f(result.file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        result.dispose();
        throw std::runtime_error("Cannot create a temporary file");
    }
    return result;
}

} // namespace orvo
