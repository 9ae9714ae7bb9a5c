// The running client (real start-up, composition root and window, signed in through its
// screens) on the contacts tab gets one silent desktop toast on its own session bus when
// Bob's message arrives through the stand-in, and an incoming-call notice that closes
// again when Bob, who placed the staff video call, leaves it.
#include "app/client_driver_process.h"
#include "domain/json/json.h"
#include "localservice/rest_session.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace orvo {
namespace {

Json notifications(test::DriverProcess& client) {
    client.send(QStringLiteral("notifications"));
    return client.next("notifications");
}

Json notifyCalls(test::DriverProcess& client) {
    return notifications(client).value("calls", Json::array());
}

TEST(NotificationsEndToEnd, AMessageWhileOnTheContactsTabGivesExactlyOneToast) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    // Only Alice's driver has a notification service on its session bus.
    qputenv("ORVO_DRIVER_NOTIFICATION_DAEMON", "1");
    test::DriverProcess alice(service);
    qunsetenv("ORVO_DRIVER_NOTIFICATION_DAEMON");
    test::DriverProcess bob(service);
    for (test::DriverProcess* client : {&alice, &bob}) {
        const Json ready = client->next("ready");
        ASSERT_EQ(ready.value("event", ""), "ready") << ready.dump();
    }
    alice.send(QStringLiteral("sign-in ") + test::alice().identifier + QLatin1Char(' ') +
               test::alice().password);
    bob.send(QStringLiteral("sign-in ") + test::bob().identifier + QLatin1Char(' ') + test::bob().password);
    ASSERT_EQ(alice.next("signed-in").value("event", ""), "signed-in");
    ASSERT_EQ(bob.next("signed-in").value("event", ""), "signed-in");
    alice.send(QStringLiteral("tab contacts"));
    const Json tab = alice.next("tab");
    ASSERT_TRUE(tab.value("selected", false)) << tab.dump();
    EXPECT_TRUE(notifyCalls(alice).empty());

    const std::string text = "Bed 7 needs a review before noon";
    bob.send(QStringLiteral("send %1 ").arg(test::alice().id) + QString::fromStdString(text));
    ASSERT_EQ(bob.next("sent").value("event", ""), "sent");
    Json calls;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            calls = notifyCalls(alice);
            return !calls.empty();
        },
        std::chrono::seconds(30)))
        << "no toast";
    // The message is in Alice's store by now: a second toast would have been asked with it.
    Json dump;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            alice.send(QStringLiteral("dump"));
            dump = alice.next("dump", std::chrono::seconds(10));
            return dump.value("messages", Json::array()).size() == 1;
        },
        std::chrono::seconds(10)))
        << dump.dump();
    calls = notifyCalls(alice);
    ASSERT_EQ(calls.size(), 1u) << calls.dump();
    EXPECT_EQ(calls[0].value("body", ""), text);
    EXPECT_FALSE(calls[0].value("summary", "").empty());
    EXPECT_EQ(calls[0].value("actions", -1), 0);
    EXPECT_TRUE(calls[0].value("suppress_sound", false));
    EXPECT_EQ(alice.quit(), 0);
    EXPECT_EQ(bob.quit(), 0);
}

// Bob places the call through the service's REST side, as his window does; Alice's running
// client learns of it only from the service's change notification.
TEST(NotificationsEndToEnd, AStaffVideoCallRingsAsANoticeUntilTheCallerLeaves) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    qputenv("ORVO_DRIVER_NOTIFICATION_DAEMON", "1");
    test::DriverProcess alice(service);
    qunsetenv("ORVO_DRIVER_NOTIFICATION_DAEMON");
    ASSERT_EQ(alice.next("ready").value("event", ""), "ready");
    alice.send(QStringLiteral("sign-in ") + test::alice().identifier + QLatin1Char(' ') +
               test::alice().password);
    ASSERT_EQ(alice.next("signed-in").value("event", ""), "signed-in");
    // The notice names the caller from Alice's directory, so the call waits for her sync.
    std::string caller;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            alice.send(QStringLiteral("contact %1").arg(test::bob().id));
            caller = alice.next("contact").value("name", "");
            return !caller.empty();
        },
        std::chrono::seconds(30)))
        << "Bob never reached Alice's directory";
    test::RestSession bob(service, test::bob().identifier, test::bob().password);

    const HttpResponse initiated = bob.call(QStringLiteral("POST"), QStringLiteral("/rtc_session/initiate"),
                                            Json{{"callees", Json::array({test::alice().id})}});
    ASSERT_EQ(initiated.statusCode, 200);
    const std::string session = initiated.json()->value("session_id", "");
    ASSERT_FALSE(session.empty());
    Json shown;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            shown = notifications(alice);
            return !shown.value("calls", Json::array()).empty();
        },
        std::chrono::seconds(30)))
        << "no incoming-call notice";
    const Json calls = shown["calls"];
    ASSERT_EQ(calls.size(), 1u) << calls.dump();
    EXPECT_EQ(calls[0].value("category", ""), "call.incoming");
    // Named after the caller as Alice's directory knows him.
    EXPECT_EQ(calls[0].value("summary", ""), caller);
    EXPECT_EQ(shown.value("closed", -1), 0);

    ASSERT_EQ(
        bob.call(QStringLiteral("POST"), QStringLiteral("/rtc_session/leave"), Json{{"session_id", session}})
            .statusCode,
        200);
    ASSERT_TRUE(test::waitUntil([&] { return notifications(alice).value("closed", 0) >= 1; },
                                std::chrono::seconds(30)))
        << "the notice stayed after the caller left";
    EXPECT_EQ(notifyCalls(alice).size(), 1u);
    EXPECT_EQ(alice.quit(), 0);
}

// Nobody answers: the service ends the ringing on both sides after its ring time, as a person
// who never picks up would otherwise leave the caller "Calling" until he hangs up.
TEST(NotificationsEndToEnd, AnUnansweredStaffVideoCallStopsRingingAtTheServicesTimeOut) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    qputenv("ORVO_DRIVER_NOTIFICATION_DAEMON", "1");
    test::DriverProcess alice(service);
    qunsetenv("ORVO_DRIVER_NOTIFICATION_DAEMON");
    ASSERT_EQ(alice.next("ready").value("event", ""), "ready");
    alice.send(QStringLiteral("sign-in ") + test::alice().identifier + QLatin1Char(' ') +
               test::alice().password);
    ASSERT_EQ(alice.next("signed-in").value("event", ""), "signed-in");
    ASSERT_TRUE(test::waitUntil(
        [&] {
            alice.send(QStringLiteral("contact %1").arg(test::bob().id));
            return !alice.next("contact").value("name", "").empty();
        },
        std::chrono::seconds(30)))
        << "Bob never reached Alice's directory";
    // Long enough for the notice to show first on a loaded machine.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/rtc/configure"),
                    Json{{"ring_timeout_ms", 4000}});
    test::RestSession bob(service, test::bob().identifier, test::bob().password);
    const HttpResponse initiated = bob.call(QStringLiteral("POST"), QStringLiteral("/rtc_session/initiate"),
                                            Json{{"callees", Json::array({test::alice().id})}});
    ASSERT_EQ(initiated.statusCode, 200);
    ASSERT_TRUE(test::waitUntil([&] { return !notifyCalls(alice).empty(); }, std::chrono::seconds(30)))
        << "no incoming-call notice";

    ASSERT_TRUE(test::waitUntil([&] { return notifications(alice).value("closed", 0) >= 1; },
                                std::chrono::seconds(30)))
        << "the notice rang on after the time-out";
    const Json sessions = service.control(QStringLiteral("GET"), QStringLiteral("/__test/rtc/sessions"));
    ASSERT_EQ(sessions["sessions"].size(), 1u) << sessions.dump();
    std::map<qint64, std::string> statuses;
    for (const Json& member : sessions["sessions"][0]["members"]) {
        statuses[member["orvo_id"].get<qint64>()] = member["status"].get<std::string>();
    }
    EXPECT_EQ(statuses,
              (std::map<qint64, std::string>{{test::alice().id, "noanswer"}, {test::bob().id, "left"}}));
    // The session is over for the caller's history too.
    const Json history = *bob.call(QStringLiteral("GET"), QStringLiteral("/rtc_session/index")).json();
    EXPECT_EQ(history["data"][0]["attributes"]["status"], "closed") << history.dump();
    EXPECT_EQ(alice.quit(), 0);
}

} // namespace
} // namespace orvo
