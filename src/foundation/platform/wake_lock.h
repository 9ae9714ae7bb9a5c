#pragma once

#include <QDBusConnection>
#include <QString>

#include <QSet>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// Keeps the screen awake during a call.
class WakeLock {
public:
    virtual ~WakeLock() = default;
    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual bool isEnabled() const = 0;
};

// org.freedesktop.ScreenSaver Inhibit/UnInhibit on a bus (the session bus in the
// application). Without a bus or the service, nothing is inhibited and the calls
// go on. A disable that comes before the inhibit's reply releases it on arrival.
class ScreenSaverWakeLock : public WakeLock {
public:
    explicit ScreenSaverWakeLock(QDBusConnection bus = QDBusConnection::sessionBus(),
                                 QString applicationName = QStringLiteral("Orvo"));
    ~ScreenSaverWakeLock() override;

    void enable() override;
    void disable() override;
    bool isEnabled() const override { return m_state->wanted; }

    struct State {
        bool wanted = false;
        bool requesting = false;
        std::optional<std::uint32_t> cookie;
    };

private:
    void release();
    QDBusConnection m_bus;
    QString m_applicationName;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// One wake lock shared by several holders (the calls): each takes and releases its own hold, a
// repeated take or release by one holder counts once, and the lock is released with the last
// hold, so one call's end never lets the screen sleep under another call.
class WakeLockHolds {
public:
    explicit WakeLockHolds(WakeLock& lock)
        : m_lock(lock) {}

    void set(const QString& holder, bool on);
    // The holder's switch, for a call's host services; it must not outlive this object.
    std::function<void(bool on)> holder(QString name);
    bool isHeld() const { return !m_holders.isEmpty(); }

private:
    WakeLock& m_lock;
    QSet<QString> m_holders;
};

} // namespace orvo
