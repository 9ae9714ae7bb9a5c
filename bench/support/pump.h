#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace orvo::bench {

// Turns the event loop until `done`, or throws naming `what` once `timeout` has passed. The loop
// sleeps until an event comes, as the client's does: spinning on processEvents would take a
// whole core from the workers, the peer and the stand-in beside it. The timer only wakes it to
// look at the time limit.
inline void pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                      const std::function<std::string()>& what) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(std::chrono::milliseconds(5));
    while (!done()) {
        if (clock.elapsed() > timeout.count()) {
            throw std::runtime_error("timed out waiting for " + what());
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

inline void pumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60),
                      const char* what = "a condition") {
    pumpUntil(done, timeout, [what] { return std::string(what); });
}

} // namespace orvo::bench
