#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class QSocketNotifier;

namespace orvo {

// The host's power and end-of-session notifications as texts ("sleep",
// "woke_up", "terminate_app"), the form the desktop-event parser reads.
class PowerEventSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void notification(const QString& text);
};

// logind's Manager.PrepareForSleep(true/false) on a bus (the system bus in the
// application) becomes "sleep" and "woke_up". Without logind nothing arrives.
class LogindPowerEventSource : public PowerEventSource {
    Q_OBJECT
public:
    explicit LogindPowerEventSource(QDBusConnection bus = QDBusConnection::systemBus(),
                                    QObject* parent = nullptr);
    // Whether the signal subscription was accepted by the bus.
    bool isListening() const { return m_listening; }

private Q_SLOTS:
    void onPrepareForSleep(bool start);

private:
    QDBusConnection m_bus;
    bool m_listening = false;
};

// The desktop portal's low-memory warnings (MemoryMonitor.LowMemoryWarning) on a bus (the
// session bus in the application). The application frees nothing on them: each is logged.
// Without the portal nothing arrives.
class MemoryPressureSource : public QObject {
    Q_OBJECT
public:
    explicit MemoryPressureSource(QDBusConnection bus = QDBusConnection::sessionBus(),
                                  QObject* parent = nullptr);
    // Whether the signal subscription was accepted by the bus.
    bool isListening() const { return m_listening; }

private Q_SLOTS:
    void onLowMemoryWarning(uchar level);

private:
    QDBusConnection m_bus;
    bool m_listening = false;
};

// SIGTERM, the session's end and QCoreApplication::aboutToQuit become
// "terminate_app", once per process.
class TerminationEventSource : public PowerEventSource {
    Q_OBJECT
public:
    explicit TerminationEventSource(QObject* parent = nullptr);
    ~TerminationEventSource() override;

private:
    void fire();
    QSocketNotifier* m_notifier = nullptr;
    bool m_fired = false;
};

} // namespace orvo
