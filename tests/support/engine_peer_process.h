#pragma once

// A second signed-in chat engine (tests/engine_peer) in its own process, for tests that
// need a real peer at the other end of the stand-in. Commands go to its stdin; its JSON
// lines are collected as they arrive while the test's event loop runs, so an engine in
// the test's own process keeps working meanwhile.
#include "domain/json/json.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <vector>

#ifndef ORVO_ENGINE_PEER
#error "ORVO_ENGINE_PEER names the engine peer binary"
#endif

namespace orvo::test {

class EnginePeerProcess {
public:
    EnginePeerProcess(const LocalService& service, const QString& account, QStringList extra = {}) {
        QStringList arguments{QStringLiteral("--base-url"),    service.baseUrl(),
                              QStringLiteral("--port"),        QString::number(service.port()),
                              QStringLiteral("--sips-port"),   QString::number(service.sipsPort()),
                              QStringLiteral("--ca"),          service.caCertificatePath(),
                              QStringLiteral("--fingerprint"), service.fingerprint(),
                              QStringLiteral("--account"),     account};
        arguments += extra;
        // The peer's stderr goes straight to the test's own, which leaves stdout as a separate
        // channel for the JSON lines.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the peer run where there is no display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            // One signal may bring several lines or only part of one; an unfinished line stays
            // buffered until its newline arrives.
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                // With exceptions turned off, text that is not JSON gives a discarded value and is
                // skipped, instead of throwing out of the signal handler.
                const Json parsed = Json::parse(line.toStdString(), nullptr, false);
                if (!parsed.is_discarded()) {
                    m_lines.push_back(parsed);
                }
            }
        });
        m_process.start(QStringLiteral(ORVO_ENGINE_PEER), arguments);
        m_ready = waitUntil([this] { return count("ready") == 1; }, std::chrono::seconds(30));
    }
    // Asks the peer to quit and kills it only if it is still running after 5 seconds. Since the
    // waiting happens in the body, lines that arrive late still find m_lines alive.
    ~EnginePeerProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(2000);
            }
        }
    }
    EnginePeerProcess(const EnginePeerProcess&) = delete;
    EnginePeerProcess& operator=(const EnginePeerProcess&) = delete;

    bool ready() const { return m_ready; }
    int count(const char* event) const {
        return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(),
                                              [&](const Json& line) { return line["event"] == event; }));
    }
    std::vector<Json> events(const char* event) const {
        std::vector<Json> found;
        std::copy_if(m_lines.begin(), m_lines.end(), std::back_inserter(found),
                     [&](const Json& line) { return line["event"] == event; });
        return found;
    }
    void send(const QString& command) { m_process.write(command.toUtf8() + '\n'); }
    // The first `event` line after the `already`-th (or a "failed" one); null on time-out.
    Json waitFor(const char* event, int already, std::chrono::milliseconds timeout) {
        Json found;
        waitUntil(
            [&] {
                // `already` doubles as the index of the wanted line: with 2, the wait ends once
                // three such lines exist and yields seen[2], even if more have come since.
                const std::vector<Json> seen = events(event);
                if (static_cast<int>(seen.size()) > already) {
                    found = seen[static_cast<std::size_t>(already)];
                    return true;
                }
                // A "failed" line from before this call ends the wait too, so the caller has to
                // look at the "event" field of the result. The wanted line is checked first and
                // wins when both are there.
                if (count("failed") > 0) {
                    found = events("failed").back();
                    return true;
                }
                return false;
            },
            timeout);
        return found;
    }
    Json dump() { return ask("dump", std::chrono::seconds(10)); }
    // Every received attachment prepared for use (downloaded and decrypted).
    Json media() { return ask("media", std::chrono::seconds(120)); }

private:
    // Relies on the peer answering a command with an event of the same name.
    Json ask(const char* command, std::chrono::milliseconds timeout) {
        // Counted before the command is written, so an older answer does not end the wait: with
        // one "dump" already listed, a second must arrive. On a time-out the expectation fails but
        // the test goes on, with the latest earlier answer or null.
        const int before = count(command);
        m_process.write(QByteArray(command) + '\n');
        EXPECT_TRUE(waitUntil([&] { return count(command) > before; }, timeout)) << command;
        const std::vector<Json> answers = events(command);
        return answers.empty() ? Json() : answers.back();
    }

    QProcess m_process;
    std::vector<Json> m_lines;
    bool m_ready = false;
};

} // namespace orvo::test
