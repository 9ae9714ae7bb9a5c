/*
 * Runs the desktop wake lock, the incoming call notice and the permission services, the first two
 * against D-Bus services mocked on a private bus. The fixture starts a bus daemon, reads its
 * address, starts the mock on that bus and connects the test to it, in that order, as each step
 * needs the one before. A test then drives the class under test through this connection and
 * compares the calls the mock wrote to its log. The cases without a bus hand over an unconnected
 * QDBusConnection instead, and the permission cases need no bus.
 */
#include "foundation/errors/argument_error.h"
#include "foundation/platform/incoming_call_notice.h"
#include "foundation/platform/permission_service.h"
#include "foundation/platform/wake_lock.h"

#include "support/bounded_await.h"
#include "support/child_process.h"
#include "support/test_support.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// A private bus (never the machine's) with one python3-dbusmock service on it,
// whose calls are read back from its log.
class MockBus : public testing::Test {
protected:
    // The skip and the assertions here return from this method alone, so a SetUp with more to do
    // must check for them before it uses the bus.
    void startMock(const QString& service, const QStringList& arguments) {
        if (!QFile::exists(QStringLiteral("/usr/lib/python3/dist-packages/dbusmock/__main__.py"))) {
            GTEST_SKIP() << "python3-dbusmock is not installed";
        }
        test::endWithTest(m_daemon);
        // With --nofork the daemon stays the very process started here, so TearDown can end it. It
        // prints its address on standard output, which is the line read below.
        m_daemon.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(m_daemon.waitForReadyRead(30000));
        const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The mock is told --session and finds its bus through this variable. It is set in the
        // child's environment only, so the test process keeps its own session bus.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        test::endWithTest(m_mock);
        m_mock.setProcessEnvironment(env);
        m_mock.start(
            QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("-l"), logPath()} +
                arguments);
        // Qt keeps connections by name for the whole process, and connecting again under a name in
        // use returns the old connection. TearDown must therefore drop this name before the next
        // test starts a daemon at another address.
        bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("mock-calls")));
        ASSERT_TRUE(bus->isConnected());
        // The mock is a Python process: on a loaded machine it may take seconds to register.
        ASSERT_TRUE(
            test::waitUntil([&] { return bus->interface()->isServiceRegistered(service).value(); }, 30s));
    }

    // GoogleTest calls this after a skipped or failed SetUp too, when the bus may still be null
    // and a process not started. The mock is ended before the daemon it is connected to.
    void TearDown() override {
        bus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("mock-calls"));
        for (QProcess* process : {&m_mock, &m_daemon}) {
            test::killGroup(*process);
            process->waitForFinished(2000);
        }
    }

    QString logPath() const { return m_dir.filePath(QStringLiteral("calls.log")); }
    // Reads the whole log afresh, so the result holds the calls since the mock started, in order.
    // A line such as "12.5 UnInhibit 42" comes back as "UnInhibit 42".
    QStringList calls() const {
        QStringList lines;
        for (const QString& line : test::readText(logPath()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString call = line.section(QLatin1Char(' '), 1); // without the time stamp
            if (!call.startsWith(QLatin1String("emit "))) {         // the mock's own signals
                lines << call;
            }
        }
        return lines;
    }

    std::unique_ptr<QDBusConnection> bus;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_mock;
};

class WakeLockTest : public MockBus {
protected:
    void SetUp() override {
        startMock(QStringLiteral("org.freedesktop.ScreenSaver"),
                  {QStringLiteral("--session"), QStringLiteral("org.freedesktop.ScreenSaver"),
                   QStringLiteral("/org/freedesktop/ScreenSaver"),
                   QStringLiteral("org.freedesktop.ScreenSaver")});
        // After a skip the bus was never made, and addMethod would go through a null pointer.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        // Takes two strings and returns an unsigned integer. The fixed 42 is the cookie the tests
        // look for in the release.
        addMethod(QStringLiteral("Inhibit"), QStringLiteral("ss"), QStringLiteral("u"),
                  QStringLiteral("ret = 42"));
        addMethod(QStringLiteral("UnInhibit"), QStringLiteral("u"), QString(), QString());
    }

    void addMethod(const QString& name, const QString& in, const QString& out, const QString& code) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"));
        call << QString() << name << in << out << code;
        // A blocking call: the mock has answered before the test body starts, so the lock cannot
        // call a method that is not there yet.
        const QDBusMessage reply = bus->call(call);
        ASSERT_NE(reply.type(), QDBusMessage::ErrorMessage) << reply.errorMessage().toStdString();
    }
};

TEST_F(WakeLockTest, InhibitsWhileEnabledAndReleasesItsOwnCookie) {
    ScreenSaverWakeLock lock(*bus, QStringLiteral("Orvo"));
    lock.enable();
    lock.enable(); // a second enable asks nothing more
    // The lock does not wait for the mock, so the log is polled. One entry after two enables shows
    // that the second sent nothing up to then; the count of two after the disable confirms it.
    ASSERT_TRUE(test::waitUntil([&] { return calls().size() == 1; }, 5s));
    EXPECT_EQ(calls().front(), QStringLiteral("Inhibit \"Orvo\" \"A call is in progress\""));
    EXPECT_TRUE(lock.isEnabled());
    lock.disable();
    ASSERT_TRUE(test::waitUntil([&] { return calls().size() == 2; }, 5s));
    EXPECT_EQ(calls().back(), QStringLiteral("UnInhibit 42"));
    EXPECT_FALSE(lock.isEnabled());
}

TEST_F(WakeLockTest, ADisableBeforeTheReplyStillReleasesTheInhibit) {
    ScreenSaverWakeLock lock(*bus, QStringLiteral("Orvo"));
    lock.enable();
    lock.disable(); // the inhibit is still on its way
    ASSERT_TRUE(test::waitUntil([&] { return calls().size() == 2; }, 5s));
    // The cookie is known only from the reply to the inhibit, so seeing 42 here proves the release
    // was held back until that reply came.
    EXPECT_EQ(calls().back(), QStringLiteral("UnInhibit 42"));
}

TEST(WakeLockWithoutBus, DoesNothingAndKeepsGoing) {
    // No connection was made under this name, so Qt gives a disconnected one. The lock still has
    // to follow enable and disable in its own state.
    ScreenSaverWakeLock lock(QDBusConnection(QStringLiteral("no-bus")), QStringLiteral("Orvo"));
    lock.enable();
    EXPECT_TRUE(lock.isEnabled());
    lock.disable();
    EXPECT_FALSE(lock.isEnabled());
}

class IncomingCallNoticeTest : public MockBus {
protected:
    void SetUp() override {
        startMock(QStringLiteral("org.freedesktop.Notifications"),
                  {QStringLiteral("--session"), QStringLiteral("--template"),
                   QStringLiteral("notification_daemon")});
    }
};

// Two notices and two endAll calls must leave four log entries: two Notify, then two
// CloseNotification. A fifth would mean the second endAll closed a notice again.
TEST_F(IncomingCallNoticeTest, ShowsCriticalCallNoticesAndEndAllClosesEachOnce) {
    DesktopIncomingCallNotice notice(*bus);
    IncomingCallParams params;
    params.callerName = QStringLiteral("Bob Baker");
    params.appName = QStringLiteral("VivaDODU");
    params.handle = QStringLiteral("bob@orvo.test");
    test::awaitWithin(notice.showIncomingCall(params), 5s, "show");
    params.callerName = QStringLiteral("Carol Chen");
    test::awaitWithin(notice.showIncomingCall(params), 5s, "show");
    test::awaitWithin(notice.endAll(), 5s, "end all");
    test::awaitWithin(notice.endAll(), 5s, "end all again");
    const QStringList log = calls();
    ASSERT_EQ(log.size(), 4) << log.join(QLatin1Char('\n')).toStdString();
    // The 0 after the application name is the id of a notice to replace, so each call gets a
    // notice of its own.
    EXPECT_TRUE(
        log[0].startsWith(QStringLiteral("Notify \"VivaDODU\" 0 \"\" \"Bob Baker\" \"bob@orvo.test\"")));
    EXPECT_TRUE(log[0].contains(QStringLiteral("call.incoming")));
    // The last argument of Notify is its expiry in milliseconds, here 30 seconds.
    EXPECT_TRUE(log[0].endsWith(QStringLiteral(" 30000")));
    EXPECT_TRUE(log[1].contains(QStringLiteral("\"Carol Chen\"")));
    // The mock numbers its notices from 1, so the ids also show that they are closed in the order
    // they were shown.
    EXPECT_EQ(log[2], QStringLiteral("CloseNotification 1"));
    EXPECT_EQ(log[3], QStringLiteral("CloseNotification 2"));
}

TEST(IncomingCallNoticeWithoutBus, ShowingFailsAndEndingDoesNothing) {
    DesktopIncomingCallNotice notice(QDBusConnection(QStringLiteral("no-bus")));
    // The error comes out of the awaited task. Ending afterwards must succeed, since no notice was
    // ever shown.
    EXPECT_THROW(test::awaitWithin(notice.showIncomingCall({}), 1s, "show"), StateError);
    test::awaitWithin(notice.endAll(), 1s, "end all");
}

TEST(PermissionServices, TheDesktopGrantsAndTheFakeDeniesWhatItIsTold) {
    DesktopPermissionService desktop;
    EXPECT_EQ(test::awaitWithin(desktop.request(Permission::camera), 1s, "request"),
              PermissionStatus::granted);
    FakePermissionService fake;
    fake.statuses[Permission::microphone] = PermissionStatus::permanentlyDenied;
    EXPECT_EQ(test::awaitWithin(fake.request(Permission::microphone), 1s, "request"),
              PermissionStatus::permanentlyDenied);
    // The fake was told nothing about the camera, so this checks its default answer.
    EXPECT_EQ(test::awaitWithin(fake.status(Permission::camera), 1s, "status"), PermissionStatus::granted);
    EXPECT_EQ(fake.requests[Permission::microphone], 1);
}

} // namespace
} // namespace orvo
