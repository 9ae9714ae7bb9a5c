/*
 * Gives tests an in-memory secure storage that logs its calls and can pause or refuse them.
 * Overridden calls pass through enter(), which records them, counts them as running and may wait
 * at a gate, and end with leave(). The test sets the flags, opens gates oldest first and reads the
 * log and counters afterwards.
 */
#pragma once

#include "foundation/platform/in_memory_secure_storage.h"
#include "foundation/async/completion.h"

#include <QStringList>

#include <deque>

namespace orvo::test {

// In-memory storage that records every call, and optionally holds each call
// at a gate until the test opens it.
class RecordingStorage : public InMemorySecureStorage {
public:
    Task<bool> containsKey(QString key) override {
        co_await enter(QStringLiteral("contains ") + key);
        auto result = co_await InMemorySecureStorage::containsKey(key);
        leave();
        co_return result;
    }
    Task<std::optional<QString>> read(QString key) override {
        co_await enter(QStringLiteral("read ") + key);
        auto result = co_await InMemorySecureStorage::read(key);
        leave();
        co_return result;
    }
    Task<> write(QString key, QString value) override {
        co_await enter(QStringLiteral("write ") + key);
        // Refused after being recorded but before the map changes; leave() keeps the running count
        // balanced.
        if (failWrites) {
            leave();
            throw SecureStorageError(QStringLiteral("write refused"));
        }
        co_await InMemorySecureStorage::write(key, value);
        leave();
    }
    Task<> remove(QString key) override {
        co_await enter(QStringLiteral("delete ") + key);
        co_await InMemorySecureStorage::remove(key);
        leave();
    }
    Task<std::map<QString, QString>> readAll() override {
        co_await enter(QStringLiteral("read all"));
        auto result = co_await InMemorySecureStorage::readAll();
        leave();
        co_return result;
    }

    // Seeds an entry directly, without a recorded call.
    void seed(const QString& key, const QString& value) {
        // The qualified call bypasses the override, so seeding works even while gated is set.
        QCoro::waitFor(InMemorySecureStorage::write(key, value));
    }

    // Opens the oldest held call's gate.
    void openNext() {
        if (!gates.empty()) {
            // Taken off the queue before completing, because the resumed call may lead to a new
            // gate being added.
            auto gate = gates.front();
            gates.pop_front();
            gate.complete();
        }
    }

    QStringList calls;
    // Read on entry: switching it off does not release calls already held.
    bool gated = false;
    bool failWrites = false;
    int running = 0;
    int mostRunning = 0;
    std::deque<Completion<>> gates;

private:
    QCoro::Task<> enter(QString call) {
        calls.append(call);
        // Held calls count as running, so overlaps show here.
        mostRunning = std::max(mostRunning, ++running);
        if (gated) {
            Completion<> gate;
            gates.push_back(gate);
            co_await gate;
        }
    }
    void leave() { --running; }
};

} // namespace orvo::test
