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
#include <QTimer>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <string>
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
    // The Node process, for benches that watch its resources.
    qint64 processId() const { return m_process.processId(); }
    int count(const char* name) const {
        int n = 0;
        for (const Json& event : m_events) {
            n += event.value("event", "") == name ? 1 : 0;
        }
        return n;
    }
    // Runs the event loop until `done` holds or `timeout` passes. It sleeps in the loop
    // rather than in a blocking read, so the caller's own sockets are served the moment
    // their frames arrive (the benchmarks time those); the timer wakes it to check the clock.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        QElapsedTimer clock;
        clock.start();
        QTimer wake;
        wake.start(10);
        while (!done()) {
            if (clock.elapsed() >= timeout.count()) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        return true;
    }
    // The arrival stamps (CLOCK_MONOTONIC ns) of the pushes named `name`, by the number
    // `idOf` reads from each payload.
    std::map<qint64, qint64> arrivals(const char* name,
                                      const std::function<qint64(const Json&)>& idOf) const {
        std::map<qint64, qint64> out;
        for (const Json& event : m_events) {
            if (event.value("event", "") == "message" && event.value("name", "") == name) {
                out.emplace(idOf(event["payload"]), std::stoll(event.value("at_ns", "0")));
            }
        }
        return out;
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
