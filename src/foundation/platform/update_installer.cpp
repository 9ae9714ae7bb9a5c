/*
 * Launches the configured installer program on a package as a separate process that keeps running
 * when this one exits.
 */
#include "foundation/platform/update_installer.h"

#include <QProcess>

#ifndef ORVO_UPDATE_INSTALLER
#define ORVO_UPDATE_INSTALLER ""
#endif

namespace orvo {

ProcessUpdateInstaller::ProcessUpdateInstaller(QString program, QStringList arguments)
    : m_program(std::move(program))
    , m_arguments(std::move(arguments)) {}

QStringList ProcessUpdateInstaller::buildCommand() {
    return QString::fromUtf8(ORVO_UPDATE_INSTALLER).split(QLatin1Char('|'), Qt::SkipEmptyParts);
}

bool ProcessUpdateInstaller::start(const QString& packagePath) {
    if (m_program.isEmpty()) {
        return false;
    }
    // True means only that the program was started, not that the installation succeeded.
    return QProcess::startDetached(m_program, QStringList(m_arguments) << packagePath);
}

} // namespace orvo
