#pragma once

#include "ui/status/catch_up_feed.h"

namespace orvo::test {

// The chat engine as the app bar sees it: state set by the test; pauseSip and
// resumeSip are counted and report the resulting status like the engine would.
class FakeCatchUpFeed : public CatchUpFeed {
public:
    bool engine = false;
    KitConnectionStatus connection = KitConnectionStatus::disconnected;
    CatchUpProgressView catchUp;
    int pauses = 0;
    int resumes = 0;

    bool hasEngine() const override { return engine; }
    KitConnectionStatus status() const override { return connection; }
    CatchUpProgressView progress() const override { return engine ? catchUp : CatchUpProgressView{}; }
    void pauseSip() override {
        ++pauses;
        set(KitConnectionStatus::disconnected);
    }
    void resumeSip() override {
        ++resumes;
        set(KitConnectionStatus::connecting);
    }
    void set(KitConnectionStatus status) {
        connection = status;
        Q_EMIT changed();
    }
    void set(CatchUpProgressView p) {
        catchUp = p;
        Q_EMIT changed();
    }
};

} // namespace orvo::test
