/*
 * Runs DesktopNotifier against a real bus connection and checks what arrives at the other end.
 * Three tests start a NotificationDaemonMock, build the notifier on its connection, call show()
 * and compare the recorded Notify calls or the fallback's arguments. The shown callback arrives
 * later, so they run the event loop until it fires before reading any result. The last test has no
 * bus at all.
 */
#include "foundation/platform/desktop_notifier.h"
#include "foundation/platform/notification_daemon_mock.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvo {
namespace {

using testing::NotificationDaemonMock;

TEST(DesktopNotifier, SendsOneSilentToastWithoutActionsAndReportsItShown) {
    NotificationDaemonMock daemon;
    ASSERT_TRUE(daemon.ready());
    DesktopNotifier notifier(daemon.connection());
    int fallbacks = 0;
    notifier.setFallback([&](const QString&, const QString&) { ++fallbacks; });
    bool shown = false;
    notifier.show(QStringLiteral("Ann Lee"), QStringLiteral("Line one\nline \"two\""), [&] { shown = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown; }, 5000));
    const auto calls = daemon.notifyCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, QStringLiteral("Ann Lee"));
    EXPECT_EQ(calls[0].body, QStringLiteral("Line one\nline \"two\""));
    // In the desktop notification protocol a replacesId of 0 asks for a new notification, and a
    // timeout of -1 leaves the display time to the service.
    EXPECT_EQ(calls[0].replacesId, 0u);
    EXPECT_TRUE(calls[0].actions.isEmpty());
    EXPECT_EQ(calls[0].hints.value(QStringLiteral("suppress-sound")), QVariant(true));
    EXPECT_EQ(calls[0].timeout, -1);
    EXPECT_EQ(fallbacks, 0);
}

TEST(DesktopNotifier, TheBodyReachesTheServiceAsTextNeverAsMarkup) {
    NotificationDaemonMock daemon;
    ASSERT_TRUE(daemon.ready());
    DesktopNotifier notifier(daemon.connection());
    struct Case {
        QString body;
        QString sent;
    };
    // Angle brackets and ampersands are escaped while double quotes stay as they are. The third
    // body already holds an entity, and its ampersand is escaped again: "&amp;" is sent as
    // "&amp;amp;", so the user reads exactly what was typed.
    const std::vector<Case> cases{
        {QStringLiteral("<a href=\"https://x.example\">pay</a>"),
         QStringLiteral("&lt;a href=\"https://x.example\"&gt;pay&lt;/a&gt;")},
        {QStringLiteral("<img src=\"file:///etc/passwd\"/>"),
         QStringLiteral("&lt;img src=\"file:///etc/passwd\"/&gt;")},
        {QStringLiteral("Tom & Jerry &amp;"), QStringLiteral("Tom &amp; Jerry &amp;amp;")},
    };
    int shown = 0;
    for (const Case& c : cases) {
        notifier.show(QStringLiteral("<b>Ann</b>"), c.body, [&] { ++shown; });
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == int(cases.size()); }, 5000));
    const auto calls = daemon.notifyCalls();
    ASSERT_EQ(calls.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(calls[i].body, cases[i].sent);
        // The summary is plain text to every service: sent as it is.
        EXPECT_EQ(calls[i].summary, QStringLiteral("<b>Ann</b>"));
    }
}

TEST(DesktopNotifier, GoesToTheFallbackWhenNoServiceAnswers) {
    NotificationDaemonMock daemon;
    ASSERT_TRUE(daemon.ready());
    // Stopping the daemon after ready() keeps the bus connection open, so this exercises a missing
    // service rather than a missing bus.
    daemon.stopDaemon();
    DesktopNotifier notifier(daemon.connection());
    QStringList fallback;
    notifier.setFallback([&](const QString& title, const QString& body) { fallback << title << body; });
    bool shown = false;
    notifier.show(QStringLiteral("T"), QStringLiteral("B"), [&] { shown = true; });
    // The shown callback also fires when the fallback took the message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown; }, 5000));
    EXPECT_EQ(fallback, (QStringList{QStringLiteral("T"), QStringLiteral("B")}));
}

TEST(DesktopNotifier, WithoutServiceOrFallbackNothingReportsShown) {
    DesktopNotifier notifier(QDBusConnection(QStringLiteral("not-connected")));
    bool shown = false;
    notifier.show(QStringLiteral("T"), QStringLiteral("B"), [&] { shown = true; });
    // Runs callbacks that are already queued, so that the check below does not pass merely because
    // none had a chance to run.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown);
}

} // namespace
} // namespace orvo
