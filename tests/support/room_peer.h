#pragma once

// The aiortc room participant (room_peer.py) as a child process of one test: its
// JSON-line events are collected, commands go to its standard input, and it is
// killed with the test.

#include "support/child_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace orvo::test {

// Runs the event loop until `done` holds or `timeout` passes (benchmarks link no test
// support, so this header brings its own).
inline bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class RoomPeer {
public:
    using Json = nlohmann::ordered_json;

    RoomPeer(const QString& relayUrl, const QString& token, const QStringList& extra = {}) {
        endWithTest(m_process);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readEvents(); });
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        QStringList{QStringLiteral(ORVO_ROOM_PEER_SCRIPT), QStringLiteral("--relay"),
                                    relayUrl, QStringLiteral("--token"), token} +
                            extra);
        m_process.waitForStarted(5000);
    }
    ~RoomPeer() {
        killGroup(m_process);
        m_process.waitForFinished(2000);
    }
    RoomPeer(const RoomPeer&) = delete;
    RoomPeer& operator=(const RoomPeer&) = delete;

    void command(const Json& command) {
        m_process.write(QByteArray::fromStdString(command.dump() + "\n"));
        m_process.waitForBytesWritten(1000);
    }

    // The first event named `name` that `matches` accepts, waiting up to `timeout`;
    // null when none came.
    Json waitFor(const std::string& name, const std::function<bool(const Json&)>& matches = {},
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        Json found;
        spinUntil(
            [&] {
                for (const Json& event : m_events) {
                    if (event.value("event", "") == name && (!matches || matches(event))) {
                        found = event;
                        return true;
                    }
                }
                return false;
            },
            timeout);
        return found;
    }
    const std::vector<Json>& events() const { return m_events; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }

private:
    void readEvents() {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            const Json event = Json::parse(line.toStdString(), nullptr, false);
            if (event.is_object()) {
                m_events.push_back(event);
            }
        }
    }

    QProcess m_process;
    std::vector<Json> m_events;
};

} // namespace orvo::test
