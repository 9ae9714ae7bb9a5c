/*
 * Starts the bus, connects to it, and starts the daemon on it, each step needing the one before. A
 * failed step records a test failure and leaves ready() false, so tests check ready() before going
 * on. Code under test talks to the daemon through connection(), and notifyCalls() asks the daemon
 * over that same connection for what it has logged. stopDaemon() removes only the service, for
 * tests of its absence.
 */
#pragma once

// A private session bus with python-dbusmock's notification daemon on it, and the
// Notify calls the daemon received. Both processes end with the fixture.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QUuid>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvo::testing {

// One logged call, with its fields in the order of the Notify method's arguments; notifyCalls()
// fills them by position.
struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
};

class NotificationDaemonMock {
public:
    NotificationDaemonMock() {
        m_bus.setProgram(QStringLiteral("dbus-daemon"));
        // Without forking, the bus stays our direct child and can be killed through its QProcess.
        // It prints its address to standard output, where the first line is read below.
        m_bus.setArguments(
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        m_bus.start();
        if (!m_bus.waitForStarted(5000) || !m_bus.waitForReadyRead(5000)) {
            ADD_FAILURE() << "dbus-daemon did not start";
            return;
        }
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        // Qt keeps connections in a process-wide list by name, so a unique name stops a second
        // fixture from getting the first one's connection to a bus that is gone.
        m_name = QStringLiteral("notification-mock-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        QDBusConnection connection = QDBusConnection::connectToBus(m_address, m_name);
        if (!connection.isConnected()) {
            ADD_FAILURE() << "cannot connect to the private bus";
            return;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Changes the daemon's environment only; the test process keeps its own session bus
        // address.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_daemon.setProcessEnvironment(environment);
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Debian's python has the module; a python of its own on PATH may not.
        m_daemon.setProgram(QStringLiteral("/usr/bin/python3"));
        m_daemon.setArguments({QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                               QStringLiteral("notification_daemon")});
        m_daemon.start();
        // A running process is not enough, as python needs time to load the module and claim the
        // service name. Polling keeps the event loop going, and gives up after 15 seconds.
        const bool up = QTest::qWaitFor(
            [&] {
                return m_daemon.state() == QProcess::Running &&
                       connection.interface()
                           ->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
                           .value();
            },
            15000);
        if (!up) {
            ADD_FAILURE() << "the notification daemon mock did not appear on the bus";
        }
        m_ready = up;
    }

    ~NotificationDaemonMock() {
        // Closes our connection first, then kills the daemon and lastly the bus it depends on.
        QDBusConnection::disconnectFromBus(m_name);
        for (QProcess* process : {&m_daemon, &m_bus}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
    NotificationDaemonMock(const NotificationDaemonMock&) = delete;
    NotificationDaemonMock& operator=(const NotificationDaemonMock&) = delete;

    bool ready() const { return m_ready; }
    QString address() const { return m_address; }
    // Looks the connection up by name, so it is usable only if the constructor got as far as
    // connecting.
    QDBusConnection connection() const { return QDBusConnection(m_name); }

    // Stops the daemon: the bus stays, the notification service is gone.
    void stopDaemon() {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
        // The bus drops the service name only once it notices that the daemon's connection has
        // closed, which can be slightly after the process ends.
        const bool gone = QTest::qWaitFor(
            [&] {
                return !connection()
                            .interface()
                            ->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
                            .value();
            },
            5000);
        if (!gone) {
            ADD_FAILURE() << "the notification daemon mock is still on the bus";
        }
    }

    // The Notify calls received so far, in order.
    std::vector<NotifyCall> notifyCalls() const {
        // The mock keeps its log on the same object as the service, but under its own control
        // interface.
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
        get << QStringLiteral("Notify");
        const QDBusMessage reply = connection().call(get, QDBus::Block, 5000);
        std::vector<NotifyCall> calls;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            ADD_FAILURE() << "GetMethodCalls failed: " << reply.errorMessage().toStdString();
            return calls;
        }
        // The const matters: it selects the overloads of beginStructure() and endStructure() that
        // read, where a non-const object would pick the writing ones.
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            list.beginStructure();
            qulonglong time = 0;
            QVariantList arguments;
            // An entry is a timestamp followed by the argument list; the timestamp is read only to
            // get past it.
            list >> time >> arguments;
            list.endStructure();
            // The structure is already closed here, so skipping a malformed entry leaves the
            // reader at the start of the next one.
            if (arguments.size() != 8) {
                ADD_FAILURE() << "a Notify call with " << arguments.size() << " arguments";
                continue;
            }
            NotifyCall call;
            call.appName = arguments[0].toString();
            call.replacesId = arguments[1].toUInt();
            call.icon = arguments[2].toString();
            call.summary = arguments[3].toString();
            call.body = arguments[4].toString();
            // Containers nested in a variant can arrive still packed as a QDBusArgument, which a
            // plain conversion would not unpack.
            call.actions = qdbus_cast<QStringList>(arguments[5]);
            call.hints = qdbus_cast<QVariantMap>(arguments[6]);
            call.timeout = arguments[7].toInt();
            calls.push_back(call);
        }
        list.endArray();
        return calls;
    }

    // Waits until `count` calls arrived (a call is asynchronous), then a little longer
    // is not needed: the caller compares the exact list.
    bool waitForCalls(std::size_t count, int timeoutMs = 5000) const {
        // Each poll is a blocking request to the daemon. More calls than asked for also end the
        // wait.
        return QTest::qWaitFor([&] { return notifyCalls().size() >= count; }, timeoutMs);
    }

private:
    QProcess m_bus;
    QProcess m_daemon;
    QString m_address;
    QString m_name;
    bool m_ready = false;
};

} // namespace orvo::testing
