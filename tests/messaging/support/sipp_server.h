#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace orvo::test {

// sipp (the sip-tester package) as an independent SIP server on 127.0.0.1
// over TCP, running one of the scenarios in tests/messaging/sipp.
class SippServer {
public:
    SippServer();
    ~SippServer();

    static bool isInstalled();
    // The folder of the scenario files.
    static QString scenarioDir();
    // A port nothing listens on right now.
    static quint16 freePort();

    // Starts the scenario on `port` (a free one when 0) and waits until it
    // listens. `users` lines go into an injection file ("user;secret").
    bool start(const QString& scenario, quint16 port = 0, const QStringList& users = {});
    void kill();
    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    quint16 port() const { return m_port; }
    // sipp's log of every message it received and sent.
    QString messageLog() const;
    // What sipp wrote and its error log, for failure messages.
    QString diagnostics();

private:
    bool startOnce(const QString& scenario, quint16 port, const QStringList& users);
    QString currentDiagnostics();

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_earlier; // what the failed attempts of the last start wrote
};

} // namespace orvo::test
