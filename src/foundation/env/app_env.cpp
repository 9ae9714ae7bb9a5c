/*
 * Answers where the application keeps its data and whether it runs under unit tests.
 */
#include "foundation/env/app_env.h"

#include <QStandardPaths>

namespace orvo {
namespace {
QString& supportDirOverride() {
    static QString path;
    return path;
}
} // namespace

bool AppEnv::isInUnitTest() {
    // Only presence counts, so a variable set to an empty value also marks a test.
    return qEnvironmentVariableIsSet(kUnitTestVariable);
}

QString AppEnv::supportDir() {
    // Setting an empty path brings the platform's folder back.
    if (!supportDirOverride().isEmpty()) {
        return supportDirOverride();
    }
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

void AppEnv::setSupportDirForTesting(const QString& path) {
    supportDirOverride() = path;
}

} // namespace orvo
