// Two whole clients, each on a virtual display of its own with a window manager, against
// one stand-in over HTTPS and SIP over TLS: Alice opens Bob's conversation from her chat
// tab and types to him; Bob's open conversation shows it, and Alice's status line follows
// the message until Bob's window is activated and he has read it.
#include "app/client_driver_process.h"
#include "domain/json/json.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace orvo {
namespace {

const char* const kConversation = "1e9230f7-115e-40c9-ba36-52b6fd398b8f";

// The chat tab's row of the conversation, or an empty object.
Json rowOf(const Json& chats, const std::string& uuid) {
    if (chats.is_object()) {
        for (const Json& row : chats.value("rows", Json::array())) {
            if (row.value("uuid", "") == uuid) {
                return row;
            }
        }
    }
    return Json::object();
}

// Runs xdotool on a driver's display: "windowactivate" as the window manager does for a
// click, "windowminimize" as the title bar's button does.
bool xdotool(const std::string& display, const char* action, qulonglong window) {
    QProcess xdotool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromStdString(display));
    xdotool.setProcessEnvironment(env);
    xdotool.start(QStringLiteral("xdotool"), {QString::fromLatin1(action), QString::number(window)});
    const bool done = xdotool.waitForFinished(10000) && xdotool.exitStatus() == QProcess::NormalExit &&
                      xdotool.exitCode() == 0;
    if (!done) {
        ADD_FAILURE() << "xdotool " << action << ": " << xdotool.readAllStandardError().toStdString();
    }
    return done;
}

// The driver's next line of that event; a time-out reads as an event that names it.
Json next(test::DriverProcess& driver, const std::string& event,
          std::chrono::seconds timeout = std::chrono::seconds(30)) {
    Json line = driver.next(event, timeout);
    if (!line.is_object()) {
        return Json{{"event", "no " + event + " line after: " +
                                  driver.transcript()
                                      .mid(std::max<qsizetype>(0, driver.transcript().size() - 6))
                                      .join(QLatin1Char('|'))
                                      .toStdString()}};
    }
    if (line.value("event", "") == "failed") {
        return Json{{"event", "failed: " + line.value("reason", "")}};
    }
    return line;
}

std::string screenshot(const char* name) {
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    return QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QString::fromLatin1(name)).toStdString();
}

TEST(ChatTabEndToEnd, AliceWritesToBobFromHerChatTabAndSeesItDeliveredThenRead) {
    if (qEnvironmentVariableIsSet("ORVO_WINDOW_TESTS_SKIP") ||
        QStandardPaths::findExecutable("Xvfb").isEmpty() ||
        QStandardPaths::findExecutable("openbox").isEmpty() ||
        QStandardPaths::findExecutable("xdotool").isEmpty()) {
        GTEST_SKIP() << "needs Xvfb, openbox and xdotool";
    }
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    const test::EngineAccount alice = test::alice();
    const test::EngineAccount bob = test::bob();
    // Both find the conversation unread when they sign in: one message each way.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/sip/chat"),
                    Json{{"from", bob.id},
                         {"to", alice.id},
                         {"text", "Are you on the ward today?"},
                         {"conversation_uuid", kConversation}});
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/sip/chat"),
                    Json{{"from", alice.id},
                         {"to", bob.id},
                         {"text", "Morning Bob"},
                         {"conversation_uuid", kConversation}});

    test::DriverProcess first(service, {.ownDisplay = true});
    test::DriverProcess second(service, {.ownDisplay = true});
    for (test::DriverProcess* client : {&first, &second}) {
        const Json ready = next(*client, "ready", std::chrono::seconds(60));
        ASSERT_EQ(ready.value("event", ""), "ready") << ready.dump();
    }
    first.send(QStringLiteral("sign-in ") + alice.identifier + QLatin1Char(' ') + alice.password);
    second.send(QStringLiteral("sign-in ") + bob.identifier + QLatin1Char(' ') + bob.password);
    ASSERT_EQ(next(first, "signed-in").value("event", ""), "signed-in") << "signed-in";
    ASSERT_EQ(next(second, "signed-in").value("event", ""), "signed-in") << "signed-in";

    second.send(QStringLiteral("window"));
    const Json bobWindow = next(second, "window");
    ASSERT_EQ(bobWindow.value("platform", ""), "xcb") << bobWindow.dump();

    const std::string uuid = kConversation;
    Json chats;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            first.send(QStringLiteral("chats"));
            chats = next(first, "chats", std::chrono::seconds(10));
            return rowOf(chats, uuid).value("unread", qint64{0}) == 1;
        },
        std::chrono::seconds(30)))
        << chats.dump();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            second.send(QStringLiteral("chats"));
            return !rowOf(next(second, "chats", std::chrono::seconds(10)), uuid).empty();
        },
        std::chrono::seconds(30)));

    second.send(QStringLiteral("open-chat ") + QString::fromStdString(uuid));
    ASSERT_EQ(next(second, "opened").value("event", ""), "opened") << "opened";
    second.send(QStringLiteral("watch Hi Bob"));
    // Bob puts his window away: his conversation stays open, but nothing is read.
    ASSERT_TRUE(
        xdotool(bobWindow.value("display", ""), "windowminimize", bobWindow.value("main", qulonglong{0})));
    ASSERT_TRUE(test::waitUntil([&] {
        second.send(QStringLiteral("active"));
        return !next(second, "active").value("application", true);
    })) << "Bob's client is in the background";

    first.send(QStringLiteral("open-chat ") + QString::fromStdString(uuid));
    ASSERT_EQ(next(first, "opened").value("event", ""), "opened") << "opened";
    // Her window is active: the message she now sees is read, and the row's count clears.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            first.send(QStringLiteral("chats"));
            chats = next(first, "chats", std::chrono::seconds(10));
            return rowOf(chats, uuid).value("unread", qint64{-1}) == 0;
        },
        std::chrono::seconds(15)))
        << chats.dump();

    first.send(QStringLiteral("watch Hi Bob"));
    first.send(QStringLiteral("type Hi Bob"));
    const Json typed = next(first, "typed");
    ASSERT_EQ(typed.value("text", ""), "Hi Bob") << typed.dump();
    // Shift+Enter sends under the default setting.
    first.send(QStringLiteral("key shift+Return"));
    const Json keyed = next(first, "keyed");
    ASSERT_EQ(keyed.value("event", ""), "keyed");

    const Json shown = next(second, "shown", std::chrono::seconds(10));
    ASSERT_EQ(shown.value("event", ""), "shown") << shown.dump();
    EXPECT_FALSE(shown.value("own", true));
    // How soon Bob's conversation showed it is written down, never asserted: timings are
    // the benchmarks' business.
    testing::Test::RecordProperty("bob_shown_after_key_ms", std::to_string(shown.value("at_ms", qint64{0}) -
                                                                           keyed.value("at_ms", qint64{0})));

    // Alice's status line, in order, while Bob's window stays in the background.
    std::vector<std::string> labels;
    const auto nextLabel = [&](std::chrono::seconds timeout) {
        const Json status = next(first, "status", timeout);
        labels.push_back(status.value("label", status.dump()));
        return labels.back();
    };
    while (labels.empty() || labels.back() != "label.delivered") {
        const std::string label = nextLabel(std::chrono::seconds(15));
        ASSERT_TRUE(label == "label.pending" || label == "label.sending" ||
                    label == "label.waiting_recipient" || label == "label.delivered")
            << label;
    }
    const std::string beforeRead = labels.back();
    second.send(QStringLiteral("active"));
    EXPECT_FALSE(next(second, "active").value("application", true)) << "Bob's client is in the background";

    first.send(QStringLiteral("grab ") + QString::fromStdString(screenshot("chat_tab_alice_light.png")) +
               QStringLiteral(" light"));
    EXPECT_TRUE(next(first, "grabbed").value("saved", false));

    second.send(QStringLiteral("grab ") +
                QString::fromStdString(screenshot("chat_tab_bob_unfocused_light.png")) +
                QStringLiteral(" light"));
    EXPECT_TRUE(next(second, "grabbed").value("saved", false));

    ASSERT_TRUE(
        xdotool(bobWindow.value("display", ""), "windowactivate", bobWindow.value("main", qulonglong{0})));
    EXPECT_EQ(nextLabel(std::chrono::seconds(15)), "label.read") << "read once Bob's window is active";

    EXPECT_EQ(beforeRead, "label.delivered");

    for (const char* brightness : {"light", "dark"}) {
        const std::string suffix = std::string("_") + brightness + ".png";
        first.send(QStringLiteral("grab ") +
                   QString::fromStdString(screenshot(("chat_tab_alice_read" + suffix).c_str())) +
                   QLatin1Char(' ') + QString::fromLatin1(brightness));
        EXPECT_TRUE(next(first, "grabbed").value("saved", false));
        second.send(QStringLiteral("grab ") +
                    QString::fromStdString(screenshot(("chat_tab_bob" + suffix).c_str())) + QLatin1Char(' ') +
                    QString::fromLatin1(brightness));
        EXPECT_TRUE(next(second, "grabbed").value("saved", false));
    }

    EXPECT_EQ(first.quit(), 0);
    EXPECT_EQ(second.quit(), 0);
}

} // namespace
} // namespace orvo
