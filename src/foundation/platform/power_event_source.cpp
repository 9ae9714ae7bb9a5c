/*
 * Turns D-Bus signals, SIGTERM and Qt's shutdown signals into notification texts, or into a log
 * line for low memory. The D-Bus classes subscribe in their constructors and react in their slots.
 * For SIGTERM, the signal handler writes a byte into a process-wide socket pair, and a notifier on
 * the other end calls fire() from the event loop.
 */
#include "foundation/platform/power_event_source.h"

#include "foundation/log/app_log.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace orvo {

namespace {

// The signal handler may only write to a descriptor; the notifier reads it on the event loop.
int g_termPipe[2] = {-1, -1};

// Runs in signal context, where just async-signal-safe calls such as write() are allowed. The
// byte's value means nothing; its arrival wakes the notifier.
void onSigterm(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_termPipe[0], &byte, 1);
}

} // namespace

LogindPowerEventSource::LogindPowerEventSource(QDBusConnection bus, QObject* parent)
    : PowerEventSource(parent)
    , m_bus(std::move(bus)) {
    m_listening =
        m_bus.isConnected() &&
        m_bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                      QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                      this, SLOT(onPrepareForSleep(bool)));
    if (!m_listening) {
        AppLog::warn(QStringLiteral("Power notifications are unavailable: no logind on the bus"));
    }
}

void LogindPowerEventSource::onPrepareForSleep(bool start) {
    // logind sends true before the machine sleeps and false after it resumes.
    Q_EMIT notification(start ? QStringLiteral("sleep") : QStringLiteral("woke_up"));
}

MemoryPressureSource::MemoryPressureSource(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus)) {
    // A D-Bus byte arrives in Qt as uchar, so the slot's parameter type has to stay uchar for the
    // signal to reach it.
    m_listening = m_bus.isConnected() &&
                  m_bus.connect(QStringLiteral("org.freedesktop.portal.Desktop"),
                                QStringLiteral("/org/freedesktop/portal/desktop"),
                                QStringLiteral("org.freedesktop.portal.MemoryMonitor"),
                                QStringLiteral("LowMemoryWarning"), this, SLOT(onLowMemoryWarning(uchar)));
}

void MemoryPressureSource::onLowMemoryWarning(uchar) {
    AppLog::info(QStringLiteral("App received a memory pressure event"));
}

TerminationEventSource::TerminationEventSource(QObject* parent)
    : PowerEventSource(parent) {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, &TerminationEventSource::fire);
    }
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(gui, &QGuiApplication::commitDataRequest, this, &TerminationEventSource::fire);
    }
    // The descriptors are shared by the process, so a second instance made while the first holds
    // them skips this block and gets just the Qt signals. The handler is installed last, when
    // there is a descriptor to write to.
    if (g_termPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_termPipe) == 0) {
        m_notifier = new QSocketNotifier(g_termPipe[1], QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] {
            char byte = 0;
            [[maybe_unused]] const ssize_t got = ::read(g_termPipe[1], &byte, 1);
            fire();
        });
        struct sigaction action {};
        action.sa_handler = onSigterm;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
    }
}

TerminationEventSource::~TerminationEventSource() {
    // Undone by the instance that set it up. The default action returns before the descriptors
    // close, and -1 lets a later instance set up again.
    if (m_notifier != nullptr) {
        ::signal(SIGTERM, SIG_DFL);
        ::close(g_termPipe[0]);
        ::close(g_termPipe[1]);
        g_termPipe[0] = g_termPipe[1] = -1;
    }
}

void TerminationEventSource::fire() {
    // One shutdown can come in through several sources, such as SIGTERM and then aboutToQuit. The
    // flag is set before the emit, so a nested call does nothing.
    if (!m_fired) {
        m_fired = true;
        Q_EMIT notification(QStringLiteral("terminate_app"));
    }
}

} // namespace orvo
