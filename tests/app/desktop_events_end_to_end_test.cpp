// The running client (real start-up, composition root and window, signed in through its
// screens) follows logind's sleep and wake on its system bus, here a private bus with
// python3-dbusmock's logind on it: the inactivity lock is paused before the chat engine
// stops its session, and resumed before the engine starts it again. SIGTERM quits it as
// the window's Quit does.
#include "app/client_driver_process.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class DesktopEventsEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        if (!QFile::exists(QStringLiteral("/usr/lib/python3/dist-packages/dbusmock/templates/logind.py"))) {
            GTEST_SKIP() << "python3-dbusmock is not installed";
        }
        m_daemon.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(m_daemon.waitForReadyRead(30000));
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        ASSERT_FALSE(m_address.isEmpty());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
        m_logind.setProcessEnvironment(env);
        m_logind.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                        QStringLiteral("--template"), QStringLiteral("logind")});
        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_address, QStringLiteral("e2e-logind")));
        ASSERT_TRUE(bus->isConnected());
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return bus->interface()
                    ->isServiceRegistered(QStringLiteral("org.freedesktop.login1"))
                    .value();
            },
            30s));
    }
    void TearDown() override {
        bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("e2e-logind"));
        for (QProcess* p : {&m_logind, &m_daemon}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                p->waitForFinished(3000);
            }
        }
    }
    void prepareForSleep(bool start) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
        call << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep")
             << QStringLiteral("b")
             << QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(start))});
        const QDBusMessage reply = bus->call(call);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }

    std::unique_ptr<QDBusConnection> bus;
    QString m_address;

private:
    QProcess m_daemon;
    QProcess m_logind;
};

// The position of the first transcript line holding `text` at or after `from`; -1 when none.
qsizetype lineWith(const QStringList& lines, const QString& text, qsizetype from = 0) {
    for (qsizetype i = from; i < lines.size(); ++i) {
        if (lines[i].contains(text)) {
            return i;
        }
    }
    return -1;
}

TEST_F(DesktopEventsEndToEnd, SleepAndWakeFromLogindReachTheLockFirstThenTheEngine) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    test::DriverProcess alice(service, test::DriverOptions{.logInTranscript = true});
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    const Json ready = alice.next("ready");
    ASSERT_EQ(ready.value("event", ""), "ready") << alice.transcript().join('\n').toStdString();
    alice.send(QStringLiteral("sign-in ") + test::alice().identifier + QLatin1Char(' ') +
               test::alice().password);
    ASSERT_EQ(alice.next("signed-in").value("event", ""), "signed-in");
    // Signed in with the lock running and the session up.
    const auto seen = [&](const QString& text, qsizetype from) {
        return test::waitUntil(
            [&] {
                alice.send(QStringLiteral("state ") + QString::number(test::alice().id));
                alice.next("state", 10s);
                return lineWith(alice.transcript(), text, from) >= 0;
            },
            30s);
    };
    ASSERT_TRUE(seen(QStringLiteral("Activate inactivity timer"), 0));
    ASSERT_TRUE(seen(QStringLiteral("SIP connection state changed: connecting ~> connected"), 0));
    const qsizetype before = alice.transcript().size();

    prepareForSleep(true);
    ASSERT_TRUE(seen(QStringLiteral("Stopping SIP because computer state changed to \"sleep\""), before))
        << alice.transcript().mid(before).join('\n').toStdString();
    const QStringList& lines = alice.transcript();
    const qsizetype sleep = lineWith(lines, QStringLiteral("Desktop state changed to sleep"), before);
    const qsizetype pause = lineWith(lines, QStringLiteral("Pause inactivity timer"), before);
    const qsizetype stop = lineWith(lines, QStringLiteral("Stopping SIP because computer state"), before);
    ASSERT_GE(sleep, 0);
    EXPECT_LT(sleep, pause);
    EXPECT_LT(pause, stop) << "the lock is paused before the engine hears of the sleep";

    const qsizetype asleep = alice.transcript().size();
    prepareForSleep(false);
    ASSERT_TRUE(seen(QStringLiteral("SIP connection state changed: connecting ~> connected"), asleep))
        << alice.transcript().mid(asleep).join('\n').toStdString();
    const qsizetype woke = lineWith(lines, QStringLiteral("Desktop state changed to woke_up"), asleep);
    const qsizetype resume = lineWith(lines, QStringLiteral("Resume inactivity timer"), asleep);
    const qsizetype restart =
        lineWith(lines, QStringLiteral("Restarting SIP because computer state"), asleep);
    ASSERT_GE(woke, 0);
    EXPECT_LT(woke, resume);
    EXPECT_LT(resume, restart) << "the lock is resumed before the engine hears of the wake";
    EXPECT_GE(lineWith(lines, QStringLiteral("App is paused for"), asleep), 0);

    // SIGTERM ends the run as Quit does: the session is put away and the process ends with 0.
    const qint64 pid = ready.value("pid", qint64(0));
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGTERM), 0);
    alice.next("never-sent", 30s);
    EXPECT_GE(lineWith(alice.transcript(), QStringLiteral("Desktop state changed to terminate_app"), asleep),
              0);
    EXPECT_GE(lineWith(alice.transcript(), QStringLiteral("Closed app database"), asleep), 0)
        << alice.transcript().mid(asleep).join('\n').toStdString();
    EXPECT_EQ(alice.transcript().last(), QStringLiteral("exited with 0"));
}

} // namespace
} // namespace orvo
