#pragma once

// A private bus (never the machine's) with python3-dbusmock's logind template on it, and
// logind's PrepareForSleep signal sent from it. Both processes end with the object.

#include "support/test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace orvo::test {

class LogindOnPrivateBus {
public:
    // Whether python3-dbusmock's logind template is installed here.
    static bool available() {
        return QFile::exists(QStringLiteral("/usr/lib/python3/dist-packages/dbusmock/templates/logind.py"));
    }

    // `systemBus`: the template registers as it does on the system bus (a client reads the bus
    // from DBUS_SYSTEM_BUS_ADDRESS), else as on the session bus. See ready().
    explicit LogindOnPrivateBus(bool systemBus)
        : m_name(QStringLiteral("logind-") + QUuid::createUuid().toString(QUuid::WithoutBraces)) {
        m_daemon.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForReadyRead(30000)) {
            ADD_FAILURE() << "dbus-daemon did not start";
            return;
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(systemBus ? QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS")
                             : QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   m_address);
        m_mock.setProcessEnvironment(env);
        // Debian's python has the module; a python of its own on PATH may not.
        m_mock.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                      systemBus ? QStringLiteral("--system") : QStringLiteral("--session"),
                      QStringLiteral("--template"), QStringLiteral("logind")});
        m_bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(m_address, m_name));
        // The mock is a Python process: on a loaded machine it may take seconds to register.
        m_ready = m_bus->isConnected() &&
                  waitUntil(
                      [&] {
                          return m_bus->interface()
                              ->isServiceRegistered(QStringLiteral("org.freedesktop.login1"))
                              .value();
                      },
                      std::chrono::seconds(30));
        if (!m_ready) {
            ADD_FAILURE() << "logind's mock did not appear on the private bus";
        }
    }

    ~LogindOnPrivateBus() {
        m_bus.reset();
        QDBusConnection::disconnectFromBus(m_name);
        for (QProcess* p : {&m_mock, &m_daemon}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                p->waitForFinished(3000);
            }
        }
    }

    bool ready() const { return m_ready; }
    const QString& address() const { return m_address; }
    QDBusConnection& bus() { return *m_bus; }

    // logind's PrepareForSleep(start): true as the machine goes to sleep, false as it wakes.
    void prepareForSleep(bool start) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
        call << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep")
             << QStringLiteral("b")
             << QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(start))});
        const QDBusMessage reply = m_bus->call(call);
        EXPECT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

private:
    QString m_name;
    QProcess m_daemon;
    QProcess m_mock;
    QString m_address;
    std::unique_ptr<QDBusConnection> m_bus;
    bool m_ready = false;
};

} // namespace orvo::test
