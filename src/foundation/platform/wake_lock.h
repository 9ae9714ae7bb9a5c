#pragma once

#include <QDBusConnection>
#include <QString>

#include <cstdint>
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

} // namespace orvo
