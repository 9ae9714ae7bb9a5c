/*
 * Limits access to the owner, through the process umask for what is created later and through
 * explicit modes for existing paths, where false reports that the change failed.
 */
#include "foundation/platform/private_files.h"

#include <QFile>

#include <sys/stat.h>

namespace orvo {

void PrivateFiles::restrictNewFiles() {
    ::umask(S_IRWXG | S_IRWXO);
}

bool PrivateFiles::restrictFile(const QString& path) {
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool PrivateFiles::restrictFolder(const QString& path) {
    return QFile::setPermissions(path,
                                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace orvo
