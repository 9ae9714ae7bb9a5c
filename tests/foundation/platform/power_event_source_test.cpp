/*
 * Feeds the desktop's power, memory and termination sources with real signals and checks what
 * comes out. Logind and portal signals travel over a private D-Bus, while SIGTERM is raised in the
 * test's own process. The relay turns texts from a source into DesktopEvent values on the app-wide
 * stream and calls the lockout callbacks on the way. Delivery is asynchronous, so the tests wait
 * for the expected result and then keep the event loop running a little longer to catch a surplus
 * one.
 */
#include "foundation/errors/argument_error.h"
#include "foundation/lifecycle/app_lifecycle_events.h"
#include "foundation/lifecycle/desktop_event_relay.h"
#include "foundation/platform/power_event_source.h"
#include "support/logind_on_private_bus.h"
#include "support/test_support.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace orvo {
namespace {

// A private bus (never the machine's) with python3-dbusmock's logind template on it.
class MockLogind : public testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so no body sees a null
    // bus. TearDown runs even then, and resetting an empty pointer does nothing.
    void SetUp() override {
        if (!test::LogindOnPrivateBus::available()) {
            GTEST_SKIP() << "python3-dbusmock is not installed";
        }
        m_logind = std::make_unique<test::LogindOnPrivateBus>(false);
        ASSERT_TRUE(m_logind->ready());
        bus = &m_logind->bus();
    }
    void TearDown() override { m_logind.reset(); }

    void prepareForSleep(bool start) { m_logind->prepareForSleep(start); }

    // Borrowed from m_logind, so it must not be used once TearDown has freed that object.
    QDBusConnection* bus = nullptr;

private:
    std::unique_ptr<test::LogindOnPrivateBus> m_logind;
};

TEST_F(MockLogind, PrepareForSleepPublishesSleepThenWakeAfterTheLockIsPausedAndResumed) {
    std::vector<QString> trail;
    DesktopEventRelay relay({.pauseLockout = [&] { trail.push_back(QStringLiteral("pause")); },
                             .resumeLockout = [&] { trail.push_back(QStringLiteral("resume")); },
                             .storeNativeLogs = {}});
    LogindPowerEventSource source(*bus);
    ASSERT_TRUE(source.isListening());
    relay.listenTo(source);
    Subscription sub = AppLifecycleEvents::desktopEventsStream().listen([&](DesktopEvent e) {
        trail.push_back(e == DesktopEvent::sleep ? QStringLiteral("sleep") : QStringLiteral("woke_up"));
    });

    prepareForSleep(true);
    prepareForSleep(false);
    // Four entries are due: pause, sleep, resume and woke_up. The drain after the wait gives a
    // fifth one the chance to arrive, so the exact size check also catches duplicates.
    ASSERT_TRUE(test::waitUntil([&] { return trail.size() >= 4; }));
    test::drainEvents();
    ASSERT_EQ(trail.size(), 4u);
    auto at = [&](const char* step) {
        return std::find(trail.begin(), trail.end(), QLatin1String(step)) - trail.begin();
    };
    EXPECT_LT(at("pause"), at("sleep")) << "the lock is paused before subscribers see sleep";
    EXPECT_LT(at("resume"), at("woke_up"));
    EXPECT_LT(at("sleep"), at("woke_up")) << "sleep then wake, in order";
}

// A private session bus on which one connection stands in for the desktop portal.
TEST(MemoryPressureSource, ThePortalsLowMemoryWarningIsLoggedAndAnotherSendersIsNot) {
    QProcess daemon;
    // With --nofork the daemon stays this process's child, so terminate() reaches it. Its address
    // goes to standard output, where the test reads it.
    daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                 QStringLiteral("--print-address=1")});
    ASSERT_TRUE(daemon.waitForReadyRead(5000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    {
        // Each name opens a separate connection, so the bus sees three different peers. Only the
        // first owns the portal's service name, which is what tells the two senders apart.
        QDBusConnection portal = QDBusConnection::connectToBus(address, QStringLiteral("memory-portal"));
        QDBusConnection other = QDBusConnection::connectToBus(address, QStringLiteral("memory-other"));
        QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("memory-client"));
        ASSERT_TRUE(portal.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        const auto warn = [](QDBusConnection& from) {
            QDBusMessage signal = QDBusMessage::createSignal(
                QStringLiteral("/org/freedesktop/portal/desktop"),
                QStringLiteral("org.freedesktop.portal.MemoryMonitor"), QStringLiteral("LowMemoryWarning"));
            // The level is sent as a D-Bus byte, hence uchar: a plain int would give the signal
            // another signature.
            signal << QVariant::fromValue(uchar(255));
            // A failed ASSERT_TRUE returns from the enclosing function, which is the lambda here,
            // so the test itself would go on.
            ASSERT_TRUE(from.send(signal));
        };
        test::LogCapture log;
        MemoryPressureSource source(client);
        ASSERT_TRUE(source.isListening());
        const QString line = QStringLiteral("App received a memory pressure event");

        warn(other);
        // Once the bus has answered this, it has passed the other sender's warning on: it
        // reaches the client before the portal's.
        other.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
        warn(portal);
        ASSERT_TRUE(test::waitUntil([&] { return log.count(line, AppLogLevel::info) >= 1; }));
        test::drainEvents();
        EXPECT_EQ(log.count(line, AppLogLevel::info), 1) << "only the portal's warning counts";
    }
    // Qt keeps named connections in a global registry until they are disconnected. This comes
    // after the scope above has ended, when the source and the local handles are gone, and before
    // the daemon stops.
    for (const char* name : {"memory-portal", "memory-other", "memory-client"}) {
        QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
    }
    daemon.terminate();
    daemon.waitForFinished(3000);
}

TEST(DesktopEventRelay, RejectsUnknownTextsAndTerminateTouchesNoLock) {
    int lockCalls = 0;
    // Both callbacks raise the same counter, so a zero at the end means that neither ran.
    DesktopEventRelay relay(
        {.pauseLockout = [&] { ++lockCalls; }, .resumeLockout = [&] { ++lockCalls; }, .storeNativeLogs = {}});
    std::vector<DesktopEvent> seen;
    Subscription sub =
        AppLifecycleEvents::desktopEventsStream().listen([&](DesktopEvent e) { seen.push_back(e); });

    try {
        relay.handle(QStringLiteral("Sleep"));
        FAIL() << "a capitalised Sleep must be rejected";
    } catch (const ArgumentError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Unknown event: Sleep"));
    }
    // A null text does not throw and publishes nothing: the list below holds terminateApp alone.
    relay.handle(std::nullopt);
    relay.handle(QStringLiteral("terminate_app"));
    test::drainEvents();
    EXPECT_EQ(seen, std::vector<DesktopEvent>{DesktopEvent::terminateApp});
    EXPECT_EQ(lockCalls, 0);
}

TEST(TerminationEventSource, SigtermBecomesTerminateAppOnce) {
    // The source has to exist before the first raise, because the default action of SIGTERM would
    // end the test process.
    TerminationEventSource source;
    QStringList texts;
    QObject::connect(&source, &PowerEventSource::notification, [&](const QString& t) { texts << t; });
    ::raise(SIGTERM);
    ::raise(SIGTERM);
    // Waits up to about 500 ms (50 rounds of 10 ms) for the first text. The 20 ms after it leave
    // time for a second one, which must not come.
    for (int i = 0; i < 50 && texts.isEmpty(); ++i) {
        QTest::qWait(10);
    }
    QTest::qWait(20);
    EXPECT_EQ(texts, QStringList{QStringLiteral("terminate_app")});
}

} // namespace
} // namespace orvo
