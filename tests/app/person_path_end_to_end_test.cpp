// The running client (tests/app_driver: real start-up, composition root and window, signed in
// through its screens against the stand-in) as a person meets it: a view that cannot be built,
// also one built once an awaited answer came back, shows the failure page and the client goes
// on; the list pane keeps its dragged width over a restart of the same profile; a message that
// arrived while its conversation was hidden is read when it shows again; a call reaches a callee
// whose bus has no notification service; a message behind the call screen is announced as one
// the person cannot see.
#include "app/client_driver_process.h"
#include "domain/json/json.h"
#include "localservice/rest_session.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace orvo {
namespace person_path_test {

using namespace std::chrono_literals;

const char* const kWard = "7c1d2e3f4a5b4c6d8e9f0a1b2c3d4e5f";

Json look(test::DriverProcess& client) {
    client.send(QStringLiteral("look"));
    return client.next("look");
}

void signIn(test::DriverProcess& client, const test::EngineAccount& account) {
    client.send(QStringLiteral("sign-in ") + account.identifier + QLatin1Char(' ') + account.password);
    const Json signedIn = client.next("signed-in");
    ASSERT_EQ(signedIn.value("event", ""), "signed-in") << signedIn.dump();
}

void pressTab(test::DriverProcess& client, const char* name) {
    client.send(QStringLiteral("tab ") + QString::fromLatin1(name));
    const Json tab = client.next("tab");
    ASSERT_TRUE(tab.value("selected", false)) << name << " " << tab.dump();
}

qint64 unreadOf(test::DriverProcess& client, const std::string& uuid) {
    client.send(QStringLiteral("chats"));
    const Json chats = client.next("chats", 10s);
    for (const Json& row : chats.value("rows", Json::array())) {
        if (row.value("uuid", "") == uuid) {
            return row.value("unread", qint64{-1});
        }
    }
    return -1;
}

// Bob writes to Alice in the ward conversation through the service.
void bobWrites(test::LocalService& service, const std::string& text) {
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/sip/chat"),
                    Json{{"from", test::bob().id},
                         {"to", test::alice().id},
                         {"text", text},
                         {"conversation_uuid", kWard}});
}

test::LocalService& seeded(test::LocalService& service) {
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    return service;
}

// Alice signed in with the ward conversation open beside the list, its first message read.
void openWard(test::LocalService& service, test::DriverProcess& alice) {
    bobWrites(service, "Bed 4 is asking for you");
    signIn(alice, test::alice());
    ASSERT_TRUE(test::waitUntil([&] { return unreadOf(alice, kWard) == 1; }, 30s))
        << "the message never came";
    alice.send(QStringLiteral("open-chat ") + QString::fromLatin1(kWard));
    ASSERT_EQ(alice.next("opened").value("event", ""), "opened");
    ASSERT_TRUE(test::waitUntil([&] { return unreadOf(alice, kWard) == 0; }, 15s))
        << "the open message stayed unread";
}

TEST(PersonPathEndToEnd, AViewThatCannotBeBuiltShowsTheFailurePageAndTheClientGoesOn) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    seeded(service);
    qputenv("ORVO_DRIVER_FAILING_TAB", "files");
    test::DriverProcess alice(service, test::DriverOptions{.logInTranscript = true});
    qunsetenv("ORVO_DRIVER_FAILING_TAB");
    ASSERT_EQ(alice.next("ready").value("event", ""), "ready");
    signIn(alice, test::alice());
    const Json home = look(alice);
    EXPECT_EQ(home.value("version", ""), "Version 1.0.0 (1)")
        << "the drawer's version line, as the sign-in footer's";

    // The files tab's building throws: the failure page takes its place.
    pressTab(alice, "files");
    EXPECT_EQ(look(alice).value("tab", ""), "AppFailure");
    // The other tabs still work.
    pressTab(alice, "contacts");
    EXPECT_EQ(look(alice).value("tab", ""), "ContactsList");

    // A press whose handler builds a view that throws before anything is pushed.
    alice.send(QStringLiteral("press-failing-view"));
    const Json pressed = alice.next("pressed");
    EXPECT_EQ(pressed.value("top", ""), "AppFailure") << pressed.dump();
    // What escaped the press's handler is logged as the event loop's uncaught error.
    const bool zoned =
        std::any_of(alice.transcript().begin(), alice.transcript().end(),
                    [](const QString& line) { return line.contains(QStringLiteral("ZONED ERROR")); });
    EXPECT_TRUE(zoned) << "an exception out of an event handler is logged as \"ZONED ERROR\"";
    EXPECT_EQ(alice.quit(), 0) << alice.transcript().join(QLatin1Char('\n')).toStdString();
}

TEST(PersonPathEndToEnd, AViewBuiltOnceAnAnswerCameBackThatCannotBeBuiltShowsTheFailurePage) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    seeded(service);
    service.configure(Json{{"features_info", {{"video_calls", true}}}});
    // The ringing screen is built once the call holder has prepared the call.
    qputenv("ORVO_DRIVER_FAILING_VIEW", "OutgoingCall");
    test::DriverProcess alice(service);
    qunsetenv("ORVO_DRIVER_FAILING_VIEW");
    ASSERT_EQ(alice.next("ready").value("event", ""), "ready");
    openWard(service, alice);

    alice.send(QStringLiteral("video-call"));
    const Json calling = alice.next("calling");
    EXPECT_EQ(calling.value("top", ""), "OutgoingCall") << calling.dump();
    EXPECT_EQ(calling.value("content", ""), "AppFailure") << calling.dump();

    // The client goes on: the failure page's report button answers its press.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            alice.send(QStringLiteral("where failure:report"));
            return alice.next("where").value("found", false);
        },
        15s))
        << "the failure page never offered its report";
    alice.send(QStringLiteral("press failure:report"));
    const Json pressed = alice.next("pressed");
    EXPECT_EQ(pressed.value("class", ""), "orvo::ActionSheet") << pressed.dump();
    EXPECT_EQ(alice.quit(), 0) << alice.transcript().join(QLatin1Char('\n')).toStdString();
}

// The offscreen platform with one display of the given size, its description kept in `folder`.
test::DriverOptions onADisplayOf(const QTemporaryDir& folder, int width, int height) {
    QFile screens(folder.filePath(QStringLiteral("screens.json")));
    EXPECT_TRUE(screens.open(QIODevice::WriteOnly));
    screens.write(QStringLiteral(R"({"screens": [{"name": "one", "x": 0, "y": 0, "width": %1, "height": %2,
                    "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                      .arg(width)
                      .arg(height)
                      .toUtf8());
    screens.close();
    return test::DriverOptions{.platform = QStringLiteral("offscreen:configfile=") + screens.fileName()};
}

TEST(PersonPathEndToEnd, TheDraggedListWidthComesBackAfterARestart) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    seeded(service);
    QTemporaryDir profile;
    ASSERT_TRUE(profile.isValid());
    qputenv("ORVO_DRIVER_PROFILE", profile.path().toUtf8());
    // A display that holds the driver's window: a window stored larger than its display opens
    // fitted to it, and the list's width then goes no further than the fitted window allows.
    QTemporaryDir display;
    ASSERT_TRUE(display.isValid());
    const test::DriverOptions wide = onADisplayOf(display, 1920, 1200);
    double dragged = 0;
    {
        test::DriverProcess first(service, wide);
        ASSERT_EQ(first.next("ready").value("event", ""), "ready");
        signIn(first, test::alice());
        // Dragged once the user's stored settings are in, as a person does after a glance.
        double before = 0;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                first.send(QStringLiteral("split"));
                const Json split = first.next("split", 10s);
                before = split.value("width", 0.0);
                return split.value("loaded", false);
            },
            20s));
        first.send(QStringLiteral("drag-split 150"));
        dragged = first.next("split").value("width", 0.0);
        ASSERT_GT(dragged, before + 100) << "the drag moved the divider";
        EXPECT_EQ(first.quit(), 0);
    }
    test::DriverProcess second(service, wide);
    const Json ready = second.next("ready");
    qunsetenv("ORVO_DRIVER_PROFILE");
    ASSERT_EQ(ready.value("event", ""), "ready") << ready.dump();
    if (!ready.value("signed_in", false)) {
        signIn(second, test::alice());
    }
    // The stored settings arrive after the tab is built; the pane follows them.
    double width = 0;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            second.send(QStringLiteral("split"));
            width = second.next("split", 10s).value("width", 0.0);
            return width == dragged;
        },
        10s))
        << width << " against " << dragged;
    EXPECT_EQ(second.quit(), 0);
}

// On a display shorter than the window's usual minimum (a small laptop screen, or a large desktop
// scale), the sign-in window and the main window fit: their minimum is the display's room.
TEST(PersonPathEndToEnd, OnAShortDisplayTheWindowsMinimumIsTheDisplaysRoom) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    QTemporaryDir display;
    ASSERT_TRUE(display.isValid());
    test::DriverProcess client(service, onADisplayOf(display, 1000, 480));
    ASSERT_EQ(client.next("ready").value("event", ""), "ready");
    const auto fits = [&](const char* what) {
        SCOPED_TRACE(what);
        const Json seen = look(client);
        const Json room = seen.value("screen_room", Json::array());
        const Json minimum = seen.value("window_minimum", Json::array());
        const Json frame = seen.value("window_frame", Json::array());
        ASSERT_EQ(room.size(), 2u) << seen.dump();
        EXPECT_EQ(room[1].get<int>(), 480);
        EXPECT_LE(minimum[1].get<int>(), room[1].get<int>()) << seen.dump();
        EXPECT_LE(minimum[0].get<int>(), room[0].get<int>()) << seen.dump();
        EXPECT_LE(frame[1].get<int>(), room[1].get<int>()) << seen.dump();
    };
    fits("the sign-in window");
    signIn(client, test::alice());
    fits("the main window");
    EXPECT_EQ(client.quit(), 0);
}

TEST(PersonPathEndToEnd, AMessageThatArrivedWhileItsConversationWasHiddenIsReadWhenItShowsAgain) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    seeded(service);
    service.configure(Json{{"features_info", {{"video_calls", true}}}});
    test::DriverProcess alice(service);
    ASSERT_EQ(alice.next("ready").value("event", ""), "ready");
    openWard(service, alice);

    pressTab(alice, "contacts");
    bobWrites(service, "Bed 4 again, urgent now");
    ASSERT_TRUE(test::waitUntil([&] { return unreadOf(alice, kWard) == 1; }, 30s))
        << "unread while the conversation is hidden";
    pressTab(alice, "chat");
    EXPECT_TRUE(test::waitUntil([&] { return unreadOf(alice, kWard) == 0; }, 10s))
        << "the message it now shows stayed unread";

    // Behind the call screen, which covers the whole home.
    alice.send(QStringLiteral("video-call"));
    ASSERT_EQ(alice.next("calling").value("top", ""), "OutgoingCall");
    bobWrites(service, "Bed 4 while you were calling");
    ASSERT_TRUE(test::waitUntil([&] { return unreadOf(alice, kWard) == 1; }, 30s))
        << "unread behind the call screen";
    alice.send(QStringLiteral("end-call"));
    const Json ended = alice.next("ended");
    ASSERT_EQ(ended.value("event", ""), "ended") << ended.dump();
    ASSERT_NE(ended.value("top", ""), "OutgoingCall") << ended.dump();
    EXPECT_TRUE(test::waitUntil([&] { return unreadOf(alice, kWard) == 0; }, 10s))
        << "the message shown after the call stayed unread";
    EXPECT_EQ(alice.quit(), 0);
}

// A host whose microphone cannot be opened: the ringing screen says so in a notice floating
// over it, and the end button beneath the notice still ends the call.
TEST(PersonPathEndToEnd, ACallWithoutAMicrophoneSaysSoAndEndsFromUnderTheNotice) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    seeded(service);
    service.configure(Json{{"features_info", {{"video_calls", true}}}});
    qputenv("ORVO_DRIVER_AUDIO_SOURCE", "filesrc location=/nonexistent/microphone");
    test::DriverProcess alice(service);
    qunsetenv("ORVO_DRIVER_AUDIO_SOURCE");
    ASSERT_EQ(alice.next("ready").value("event", ""), "ready");
    openWard(service, alice);

    alice.send(QStringLiteral("video-call"));
    ASSERT_EQ(alice.next("calling").value("top", ""), "OutgoingCall");
    Json shown;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            alice.send(QStringLiteral("look"));
            shown = alice.next("look");
            for (const Json& toast : shown.value("toasts", Json::array())) {
                if (toast.get<std::string>().find("No microphone") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        15s))
        << shown.dump();
    alice.send(QStringLiteral("end-call"));
    const Json ended = alice.next("ended");
    ASSERT_EQ(ended.value("event", ""), "ended") << ended.dump();
    EXPECT_NE(ended.value("top", ""), "OutgoingCall") << ended.dump();
    EXPECT_EQ(alice.quit(), 0);
}

TEST(PersonPathEndToEnd, AMessageBehindTheCallScreenIsAnnouncedAsOneThePersonCannotSee) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    seeded(service);
    service.configure(Json{{"features_info", {{"video_calls", true}}}});
    qputenv("ORVO_DRIVER_NOTIFICATION_DAEMON", "1");
    test::DriverProcess alice(service);
    qunsetenv("ORVO_DRIVER_NOTIFICATION_DAEMON");
    ASSERT_EQ(alice.next("ready").value("event", ""), "ready");
    openWard(service, alice);
    const auto toasts = [&] {
        alice.send(QStringLiteral("notifications"));
        return alice.next("notifications").value("calls", Json::array());
    };
    const std::size_t before = toasts().size();

    alice.send(QStringLiteral("video-call"));
    const Json calling = alice.next("calling");
    ASSERT_EQ(calling.value("top", ""), "OutgoingCall") << calling.dump();
    const std::string text = "Bed 4 while you call";
    bobWrites(service, text);
    Json shown;
    EXPECT_TRUE(test::waitUntil(
        [&] {
            shown = toasts();
            return shown.size() > before && shown.back().value("body", "") == text;
        },
        20s))
        << "the conversation behind the call screen counted as seen: " << shown.dump();
    EXPECT_EQ(alice.quit(), 0);
}

TEST(PersonPathEndToEnd, ACallReachesACalleeWithoutANotificationService) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    seeded(service);
    // No notification service on Alice's bus.
    test::DriverProcess alice(service);
    ASSERT_EQ(alice.next("ready").value("event", ""), "ready");
    signIn(alice, test::alice());
    std::string caller;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            alice.send(QStringLiteral("contact %1").arg(test::bob().id));
            caller = alice.next("contact").value("name", "");
            return !caller.empty();
        },
        30s))
        << "Bob never reached Alice's directory";
    test::RestSession bob(service, test::bob().identifier, test::bob().password);
    const HttpResponse initiated = bob.call(QStringLiteral("POST"), QStringLiteral("/rtc_session/initiate"),
                                            Json{{"callees", Json::array({test::alice().id})}});
    ASSERT_EQ(initiated.statusCode, 200);
    const std::string session = initiated.json()->value("session_id", "");
    const auto ringing = [&] {
        for (const Json& toast : look(alice).value("toasts", Json::array())) {
            if (toast.get<std::string>().find(caller) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(test::waitUntil(ringing, 30s)) << "the call never showed on the callee's side";

    ASSERT_EQ(
        bob.call(QStringLiteral("POST"), QStringLiteral("/rtc_session/leave"), Json{{"session_id", session}})
            .statusCode,
        200);
    EXPECT_TRUE(test::waitUntil([&] { return !ringing(); }, 30s))
        << "the notice stayed after the caller left";
    EXPECT_EQ(alice.quit(), 0);
}

} // namespace person_path_test
} // namespace orvo
