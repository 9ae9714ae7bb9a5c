#pragma once

#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace orvo::test {

// `check` asked at most once `every` (false in between), for waitUntil over a check that
// is itself costly (a round trip to the stand-in or a child process) and a state that,
// once reached, stays. Asked back to back, such questions keep a core busy for the whole
// wait and slow what they wait for.
inline std::function<bool()> spacedCheck(std::function<bool()> check, std::chrono::milliseconds every) {
    auto asked = std::make_shared<QElapsedTimer>();
    return [check = std::move(check), every, asked] {
        if (asked->isValid() && asked->elapsed() < every.count()) {
            return false;
        }
        asked->start();
        return check();
    };
}

} // namespace orvo::test
