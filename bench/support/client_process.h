#pragma once

// What the client benchmarks share: they run inside a private session bus with an
// unlocked keyring (the client keeps its secrets only there), and they start client
// processes and read the lines those write.

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include <unistd.h>

namespace orvo::bench {

// Runs this process again inside the keyring wrapper (once; the wrapper sets a scratch
// home, so every client started from here shares one profile and one keyring).
inline void reexecInsideKeyringSession(int argc, char** argv, const char* wrapper) {
    if (std::getenv("ORVO_BENCH_KEYRING_SESSION") != nullptr) {
        return;
    }
    ::setenv("ORVO_BENCH_KEYRING_SESSION", "1", 1);
    std::vector<char*> args;
    args.push_back(const_cast<char*>("sh"));
    args.push_back(const_cast<char*>(wrapper));
    for (int i = 0; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    ::execvp("sh", args.data());
    std::perror("exec sh");
    std::exit(1);
}

// Waits for a line that contains `text`; the lines read come back in `seen`.
inline bool waitForLine(QProcess& process, const QByteArray& text, std::chrono::milliseconds timeout,
                        QByteArray* line = nullptr) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout.count()) {
        while (process.canReadLine()) {
            const QByteArray next = process.readLine();
            if (next.contains(text)) {
                if (line != nullptr) {
                    *line = next.trimmed();
                }
                return true;
            }
        }
        if (process.state() == QProcess::NotRunning) {
            return false;
        }
        process.waitForReadyRead(5);
    }
    return false;
}

// Ends a process: SIGTERM first (the client quits as its Quit does), then a kill.
inline void endProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace orvo::bench
