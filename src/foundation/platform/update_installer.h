#pragma once

#include <QString>
#include <QStringList>

namespace orvo {

// Hands a verified update package to the system's installer.
class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;
    // Starts the installer for the package; false when it could not be started.
    virtual bool start(const QString& packagePath) = 0;
};

// Starts a configured program detached, with its arguments and the package's
// path as the last argument (an argument list: never through a shell).
class ProcessUpdateInstaller : public UpdateInstaller {
public:
    ProcessUpdateInstaller(QString program, QStringList arguments);
    // The build's installer command ("program;arg;..."); empty when none is configured.
    static QStringList buildCommand();
    bool start(const QString& packagePath) override;
    bool isConfigured() const { return !m_program.isEmpty(); }

private:
    QString m_program;
    QStringList m_arguments;
};

} // namespace orvo
