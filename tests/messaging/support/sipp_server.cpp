/*
 * Runs sipp as a child process and reports it as started only when its port is seen listening.
 * start() makes up to three attempts through startOnce(), which stops an earlier process, settles
 * the port, writes the user lines and launches sipp in a temporary folder. The logs in that folder
 * feed messageLog() and diagnostics(), and the output of failed attempts is kept for the failure
 * message.
 */
#include "messaging/support/sipp_server.h"

#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

namespace orvo::test {
namespace {

// Whether a TCP socket listens on 127.0.0.1:`port` (read from /proc, so that
// probing does not open a connection the scenario would see).
bool isListening(quint16 port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    // Without this table the answer is no, and startOnce() then waits until its limit runs out.
    if (!table.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    const QByteArray any = "00000000:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Fields 1 and 3 are the local address and the state, where 0A means listening. The size
        // check passes over the empty last line.
        if (fields.size() > 3 && (fields[1] == local || fields[1] == any) && fields[3] == "0A") {
            return true;
        }
    }
    return false;
}

} // namespace

SippServer::SippServer() {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

SippServer::~SippServer() {
    kill();
}

bool SippServer::isInstalled() {
    return !QStandardPaths::findExecutable(QStringLiteral("sipp")).isEmpty();
}

QString SippServer::scenarioDir() {
    // Candidates are tried in order: the environment variable, the source path known at compile
    // time, then a path relative to the test program. The first that contains a known scenario
    // file wins; an empty result means none did.
    QStringList candidates;
    const QString root = qEnvironmentVariable("ORVO_TEST_SOURCE_DIR");
    if (!root.isEmpty()) {
        candidates << root + QStringLiteral("/tests/messaging/sipp");
    }
    candidates << QFileInfo(QStringLiteral(__FILE__)).absolutePath() + QStringLiteral("/../sipp");
    candidates << QCoreApplication::applicationDirPath() + QStringLiteral("/../../tests/messaging/sipp");
    for (const QString& candidate : candidates) {
        if (QFileInfo::exists(candidate + QStringLiteral("/register_then_silent.xml"))) {
            return QDir(candidate).absolutePath();
        }
    }
    return {};
}

// The probe socket closes on return, so the port is free but not reserved. Another process may
// take it before sipp does.
quint16 SippServer::freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool SippServer::start(const QString& scenario, quint16 port, const QStringList& users) {
    m_earlier.clear();
    // A port picked free can be taken by another test before sipp binds it, and a port given
    // again can still be held by the process just killed: sipp then exits at once, and
    // another attempt (on another free port when none was given) starts it.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (startOnce(scenario, port, users)) {
            return true;
        }
        // Collected before the next attempt, because reading the process output consumes it.
        m_earlier +=
            QStringLiteral("--- attempt %1 on port %2 ---\n").arg(attempt).arg(m_port) + currentDiagnostics();
        QThread::msleep(200);
    }
    return false;
}

bool SippServer::startOnce(const QString& scenario, quint16 port, const QStringList& users) {
    // One QProcess runs one program at a time, so the old one has to end first.
    kill();
    m_port = port ? port : freePort();
    // "-m 1" makes sipp exit after one call, so isRunning() turns false when a scenario completes.
    // The 120 s timeout ends a sipp that a stuck test leaves waiting.
    QStringList arguments{QStringLiteral("-sf"),
                          scenarioDir() + QLatin1Char('/') + scenario,
                          QStringLiteral("-t"),
                          QStringLiteral("t1"),
                          QStringLiteral("-i"),
                          QStringLiteral("127.0.0.1"),
                          QStringLiteral("-p"),
                          QString::number(m_port),
                          QStringLiteral("-m"),
                          QStringLiteral("1"),
                          QStringLiteral("-nostdin"),
                          QStringLiteral("-timeout"),
                          QStringLiteral("120"),
                          QStringLiteral("-trace_err"),
                          QStringLiteral("-error_file"),
                          m_dir.filePath(QStringLiteral("errors.log")),
                          QStringLiteral("-trace_msg"),
                          QStringLiteral("-message_file"),
                          m_dir.filePath(QStringLiteral("messages.log"))};
    if (!users.isEmpty()) {
        QFile injection(m_dir.filePath(QStringLiteral("users.csv")));
        if (!injection.open(QIODevice::WriteOnly)) {
            return false;
        }
        // SEQUENTIAL tells sipp to use the lines in order. Each line gets a closing semicolon, so
        // "user;secret" is written as "user;secret;".
        injection.write("SEQUENTIAL\n" + users.join(QStringLiteral(";\n")).toUtf8() + ";\n");
        // Closing writes the buffered text to disk before sipp opens the file.
        injection.close();
        arguments << QStringLiteral("-inf") << injection.fileName();
    }
    m_process.setWorkingDirectory(m_dir.path());
    m_process.start(QStringLiteral("sipp"), arguments);
    if (!m_process.waitForStarted(5000)) {
        return false;
    }
    // An early exit ends the wait at once. The second isRunning() is needed because the listener
    // found may belong to another process that holds the port.
    return waitUntil([&] { return isListening(m_port) || !isRunning(); }, std::chrono::seconds(10)) &&
           isRunning();
}

QString SippServer::messageLog() const {
    QFile log(m_dir.filePath(QStringLiteral("messages.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

void SippServer::kill() {
    if (isRunning()) {
        m_process.kill();
        // Waits for the exit so that the process object can be started again.
        m_process.waitForFinished(5000);
    }
}

QString SippServer::currentDiagnostics() {
    // Returns only output not read before, while errors.log is read from its beginning each time.
    QString text = QString::fromLocal8Bit(m_process.readAll());
    QFile errors(m_dir.filePath(QStringLiteral("errors.log")));
    if (errors.open(QIODevice::ReadOnly)) {
        text += QStringLiteral("\n--- errors.log ---\n") + QString::fromLocal8Bit(errors.readAll());
    }
    return text;
}

QString SippServer::diagnostics() {
    return m_earlier + currentDiagnostics();
}

} // namespace orvo::test
