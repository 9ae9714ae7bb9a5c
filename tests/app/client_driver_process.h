#pragma once

// One whole client process (tests/app_driver) driven through its JSON lines.

#include "domain/json/json.h"
#include "support/child_process.h"
#include "support/local_service.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>

namespace orvo::test {

// One whole client process (tests/app_driver) with its own scratch home and its
// own keyring on a private session bus.
struct DriverOptions {
    // On a virtual display of its own with a window manager (Xvfb and openbox), where
    // focus and activation behave as on a desktop; offscreen otherwise.
    bool ownDisplay = false;
    // "xcb" puts the window on the test's own display (DISPLAY); ignored with ownDisplay.
    QString platform = QStringLiteral("offscreen");
    // The client's log records come in with its lines, so transcript() holds them too.
    bool logInTranscript = false;
};

class DriverProcess {
public:
    using Options = DriverOptions;
    explicit DriverProcess(const LocalService& service, Options options = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"),
                   options.ownDisplay ? QStringLiteral("offscreen") : options.platform);
        if (options.logInTranscript) {
            env.insert(QStringLiteral("ORVO_DRIVER_LOG"), QStringLiteral("1"));
        }
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(options.logInTranscript ? QProcess::MergedChannels
                                                                : QProcess::ForwardedErrorChannel);
        // It ends with the test, in a process group of its own: a hung driver goes with its
        // display and window manager; the wrapper's children see their input end and quit.
        endWithTest(m_process);
        QStringList arguments{QStringLiteral(ORVO_WITH_SECRET_SERVICE),
                              QStringLiteral(ORVO_CLIENT_DRIVER),
                              QStringLiteral("--host"),
                              service.host(),
                              QStringLiteral("--ca"),
                              service.caCertificatePath()};
        if (options.ownDisplay) {
            arguments =
                QStringList{QStringLiteral(ORVO_WITH_WINDOW_MANAGER), QStringLiteral("sh")} + arguments;
        }
        m_process.start(QStringLiteral("sh"), arguments);
    }
    ~DriverProcess() {
        // A driver whose input ends quits by itself; one that hangs is killed.
        m_process.closeWriteChannel();
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(15000)) {
            killGroup(m_process);
            m_process.waitForFinished(5000);
        }
    }

    void send(const QString& command) {
        m_process.write(command.toUtf8() + '\n');
        m_process.waitForBytesWritten(1000);
    }
    // The next line with the given event (or "failed"); null on time-out.
    Json next(const std::string& event, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < std::chrono::milliseconds(timeout).count()) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                m_transcript.append(QString::fromUtf8(line));
                const Json parsed = Json::parse(line.toStdString(), nullptr, false);
                if (parsed.is_discarded() || !parsed.is_object()) {
                    continue;
                }
                if (parsed.value("event", "") == event || parsed.value("event", "") == "failed") {
                    return parsed;
                }
            }
            if (m_process.state() == QProcess::NotRunning) {
                m_transcript.append(QStringLiteral("exited with %1").arg(m_process.exitCode()));
                return nullptr;
            }
            m_process.waitForReadyRead(100);
        }
        return nullptr;
    }
    // Quits through the window's Quit; the exit code, or -1 when it did not end.
    int quit() {
        send(QStringLiteral("quit"));
        if (!m_process.waitForFinished(30000)) {
            return -1;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    // Every line read so far, for a failure to show.
    const QStringList& transcript() const { return m_transcript; }

private:
    QProcess m_process;
    QStringList m_transcript;
};

} // namespace orvo::test
