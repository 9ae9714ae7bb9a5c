// The running client (real start-up, composition root and window, signed in through its
// screens) follows logind's sleep and wake on its system bus, here a private bus with
// python3-dbusmock's logind on it: the inactivity lock is paused before the chat engine
// stops its session, and resumed before the engine starts it again. SIGTERM quits it as
// the window's Quit does.
#include "app/client_driver_process.h"
#include "support/local_service.h"
#include "support/logind_on_private_bus.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class DesktopEventsEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        if (!test::LogindOnPrivateBus::available()) {
            GTEST_SKIP() << "python3-dbusmock is not installed";
        }
        logind = std::make_unique<test::LogindOnPrivateBus>(true);
        ASSERT_TRUE(logind->ready());
    }
    void TearDown() override { logind.reset(); }

    std::unique_ptr<test::LogindOnPrivateBus> logind;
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
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", logind->address().toUtf8());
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

    logind->prepareForSleep(true);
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
    logind->prepareForSleep(false);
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
