#pragma once

// The official Phoenix JavaScript client (phoenix_peer.js under Node, with the npm packages
// that scripts/setup keeps in its test-only folder) as a child process of one test or bench:
// its JSON-line events are collected; closing its input makes it leave.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <vector>

namespace orvo::test {

class PhoenixPeerProcess {
public:
    using Json = nlohmann::ordered_json;

    // scripts/setup's folder for the pinned packages: $ORVO_CACHE_DIR, else
    // $XDG_CACHE_HOME/orvo, else ~/.cache/orvo; then phoenix-1.8.16/node_modules.
    static QString nodeModules() {
        QString cache = qEnvironmentVariable("ORVO_CACHE_DIR");
        if (cache.isEmpty()) {
            const QString xdg =
                qEnvironmentVariable("XDG_CACHE_HOME", QDir::homePath() + QStringLiteral("/.cache"));
            cache = xdg + QStringLiteral("/orvo");
        }
        return cache + QStringLiteral("/phoenix-1.8.16/node_modules");
    }
    static bool installed() { return QFile::exists(nodeModules() + QStringLiteral("/phoenix/package.json")); }

    PhoenixPeerProcess(const QString& script, const QString& socketUrl, const QString& token,
                       const QString& topic, const QString& caFile) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), nodeModules());
        env.insert(QStringLiteral("NODE_EXTRA_CA_CERTS"), caFile);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { read(); });
        m_process.start(QStringLiteral("node"), {script, socketUrl, token, topic});
        m_process.waitForStarted(5000);
    }
    ~PhoenixPeerProcess() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(2000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    PhoenixPeerProcess(const PhoenixPeerProcess&) = delete;
    PhoenixPeerProcess& operator=(const PhoenixPeerProcess&) = delete;

    const std::vector<Json>& events() const { return m_events; }
    int count(const char* name) const {
        int n = 0;
        for (const Json& event : m_events) {
            n += event.value("event", "") == name ? 1 : 0;
        }
        return n;
    }
    // Spins the event loop until `done` holds or `timeout` passes.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() >= timeout.count()) {
                return false;
            }
            m_process.waitForReadyRead(5);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

private:
    void read() {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            const Json event = Json::parse(line.constBegin(), line.constEnd(), nullptr, false);
            if (event.is_object()) {
                m_events.push_back(event);
            }
        }
    }

    QProcess m_process;
    std::vector<Json> m_events;
};

} // namespace orvo::test
