// Two whole clients on a virtual display with a window manager (run through
// with_window_manager.sh by the orvo_usable_window_x11 test), used only through the
// display server as a person uses them: xdotool points, clicks and types at the
// places where the clients say their controls are drawn.
#include "app/client_driver_process.h"
#include "domain/json/json.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// One client on the display: where its controls are, what it shows, and xdotool's
// input at those places.
class ClientOnDisplay {
public:
    explicit ClientOnDisplay(const test::LocalService& service)
        : m_driver(service, {.platform = QStringLiteral("xcb")}) {}

    test::DriverProcess& driver() { return m_driver; }

    Json look() {
        m_driver.send(QStringLiteral("look"));
        return m_driver.next("look", 10s);
    }
    // Polls what the client shows until `done` holds; the last look either way.
    Json lookUntil(const std::function<bool(const Json&)>& done, std::chrono::seconds timeout = 20s) {
        Json last;
        test::waitUntil(
            [&] {
                last = look();
                return last.is_object() && last.value("event", "") == "look" && done(last);
            },
            timeout);
        return last;
    }
    // The centre of a control on the screen, once the client draws it.
    std::optional<QPoint> where(const QString& control, std::chrono::seconds timeout = 20s) {
        std::optional<QPoint> at;
        test::waitUntil(
            [&] {
                m_driver.send(QStringLiteral("where ") + control);
                const Json answer = m_driver.next("where", 10s);
                if (answer.is_object() && answer.value("found", false)) {
                    at = QPoint(answer.value("x", 0), answer.value("y", 0));
                }
                return at.has_value();
            },
            timeout);
        return at;
    }

    // Brings the client's window to the front with the keyboard focus, as a click on
    // its task would.
    bool activate() {
        if (m_window.isEmpty()) {
            m_driver.send(QStringLiteral("window"));
            const Json answer = m_driver.next("window", 10s);
            if (!answer.is_object() || !answer.contains("id")) {
                return false;
            }
            m_window = QString::number(answer.value("id", qint64{0}));
        }
        return xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window});
    }
    bool click(const QString& control) {
        const std::optional<QPoint> at = where(control);
        if (!at) {
            ADD_FAILURE() << "the client never drew " << control.toStdString();
            return false;
        }
        return activate() &&
               xdotool({QStringLiteral("mousemove"), QString::number(at->x()), QString::number(at->y()),
                        QStringLiteral("click"), QStringLiteral("1")});
    }
    bool hover(const QString& control) {
        const std::optional<QPoint> at = where(control);
        return at && activate() &&
               xdotool({QStringLiteral("mousemove"), QString::number(at->x()), QString::number(at->y())});
    }
    // The window as it is now, at the large and the smallest window size, light and dark.
    void screenshots(const QString& name) {
        for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
            m_driver.send(QStringLiteral("shot %1 %2 %3").arg(name).arg(size.width()).arg(size.height()));
            const Json shot = m_driver.next("shot", 30s);
            EXPECT_EQ(shot.value("event", ""), "shot") << shot.dump();
        }
    }
    bool key(const QString& name) { return activate() && xdotool({QStringLiteral("key"), name}); }
    bool typeInto(const QString& control, const QString& text) {
        return click(control) &&
               xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}) &&
               xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    }

    // Types the account into the sign-in screens and waits for the connected main window.
    // With `screenshots` the password screen and the main window are shot on the way.
    bool signIn(const test::EngineAccount& account, bool shots = false) {
        if (!typeInto(QStringLiteral("identifier"), account.identifier)) {
            return false;
        }
        if (shots && where(QStringLiteral("password"))) {
            screenshots(QStringLiteral("window_password"));
        }
        if (!typeInto(QStringLiteral("password"), account.password)) {
            return false;
        }
        const Json shown = lookUntil([](const Json& l) { return l.value("cloud", "") == "connected"; }, 60s);
        EXPECT_EQ(shown.value("cloud", ""), "connected") << shown.dump();
        if (shots) {
            screenshots(QStringLiteral("window_home"));
        }
        return shown.value("cloud", "") == "connected";
    }

private:
    static bool xdotool(const QStringList& arguments) {
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(QStringLiteral("xdotool"), arguments);
        if (!run.waitForFinished(15000)) {
            run.kill();
            run.waitForFinished(5000);
            ADD_FAILURE() << "xdotool " << arguments.join(QLatin1Char(' ')).toStdString() << " did not end";
            return false;
        }
        EXPECT_EQ(run.exitCode(), 0) << "xdotool " << arguments.join(QLatin1Char(' ')).toStdString();
        return run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
    }

    test::DriverProcess m_driver;
    QString m_window;
};

class UsableWindowTest : public testing::Test {
protected:
    void SetUp() override {
        const QByteArray skip = qgetenv("ORVO_WINDOW_TESTS_SKIP");
        if (!skip.isEmpty()) {
            GTEST_SKIP() << "needs a display and a window manager: " << skip.toStdString();
        }
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            GTEST_SKIP() << "runs on a virtual display with a window manager (ctest orvo_usable_window_x11)";
        }
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
            GTEST_SKIP() << "no xdotool here (apt-get install xdotool)";
        }
        // The clients write their screenshots beside the other tests' ones.
        qputenv("ORVO_SCREENSHOT_DIR", ORVO_SCREENSHOT_DIR);
        // A trial position, as scripts/run gives the client: the visit path's map opens on it
        // rather than asking for a location service this machine may not have.
        qputenv("ORVO_FIXED_POSITION", "39.7817,-89.6501");
        m_service = std::make_unique<test::LocalService>(test::LocalService::Settings{.caSigned = true});
        m_service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                           Json{{"first_id", 1001}, {"individuals", 3}});
        m_first = std::make_unique<ClientOnDisplay>(*m_service);
        m_second = std::make_unique<ClientOnDisplay>(*m_service);
        for (ClientOnDisplay* client : {m_first.get(), m_second.get()}) {
            const Json ready = client->driver().next("ready");
            ASSERT_EQ(ready.value("event", ""), "ready") << ready.dump();
        }
    }
    void TearDown() override {
        // The drivers end with their input (killed when they hang) before the stand-in.
        m_first.reset();
        m_second.reset();
        m_service.reset();
    }

    std::unique_ptr<test::LocalService> m_service;
    std::unique_ptr<ClientOnDisplay> m_first;
    std::unique_ptr<ClientOnDisplay> m_second;
};

const char* const kPrivacyPolicy = "https://orvo.example/privacy-policy";

// Both clients signed in, their windows on one display: the first shows the sign-in
// frame's privacy link, the cloud's tooltip and pause, the drawer's ways in and out and
// every entry of it; the second logs out, first with /logout failing.
TEST_F(UsableWindowTest, TwoClientsAnswerWhereTheirControlsAreDrawn) {
    ClientOnDisplay& alice = *m_first;
    ClientOnDisplay& bob = *m_second;
    alice.screenshots(QStringLiteral("window_identifier"));
    ASSERT_TRUE(alice.click(QStringLiteral("privacy")));
    Json shown = alice.lookUntil([](const Json& l) { return !l["browser"].empty(); });
    EXPECT_EQ(shown["browser"], Json::array({kPrivacyPolicy})) << shown.dump();

    ASSERT_TRUE(bob.signIn(test::bob()));
    ASSERT_TRUE(alice.signIn(test::alice(), true));
    ASSERT_TRUE(alice.hover(QStringLiteral("cloud")));
    shown = alice.lookUntil([](const Json& l) { return !l.value("tooltip", "").empty(); });
    EXPECT_EQ(shown.value("tooltip", ""), "Connected") << shown.dump();
    ASSERT_TRUE(alice.click(QStringLiteral("cloud")));
    shown = alice.lookUntil([](const Json& l) { return l.value("cloud", "") == "disconnected"; });
    EXPECT_EQ(shown.value("cloud", ""), "disconnected") << "the press paused the connection";
    EXPECT_EQ(shown.value("cloud_color", ""), "#ed4b44");

    const auto drawerIs = [&](bool open) {
        const Json l = alice.lookUntil([&](const Json& s) { return s.value("drawer", !open) == open; }, 10s);
        return l.value("drawer", !open) == open;
    };
    // In by the rail's More, out by Escape; in by the avatar, out by a press beside it.
    ASSERT_TRUE(alice.click(QStringLiteral("rail:more")));
    ASSERT_TRUE(drawerIs(true));
    alice.screenshots(QStringLiteral("window_drawer"));
    ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
    EXPECT_TRUE(drawerIs(false)) << "Escape closes the drawer";
    ASSERT_TRUE(alice.click(QStringLiteral("avatar")));
    ASSERT_TRUE(drawerIs(true));
    ASSERT_TRUE(alice.click(QStringLiteral("beside-drawer")));
    EXPECT_TRUE(drawerIs(false)) << "a press beside the drawer closes it";

    // Each entry closes the drawer and opens its screen where one exists; the privacy
    // policy goes to the browser.
    const Json entries = alice.look()["entries"];
    ASSERT_TRUE(entries.contains("archived")) << entries.dump();
    for (const auto& [entry, screen] : entries.items()) {
        if (entry == "logout") {
            continue;
        }
        SCOPED_TRACE(entry);
        ASSERT_TRUE(alice.click(QStringLiteral("rail:more")));
        ASSERT_TRUE(drawerIs(true));
        ASSERT_TRUE(alice.click(QStringLiteral("drawer:") + QString::fromStdString(entry)));
        EXPECT_TRUE(drawerIs(false));
        if (entry == "privacyPolicy") {
            shown = alice.lookUntil([](const Json& l) { return l["browser"].size() == 2; });
            EXPECT_EQ(shown["browser"], Json::array({kPrivacyPolicy, kPrivacyPolicy}));
        } else if (screen.value("registered", false)) {
            const std::string route = screen.value("route", "");
            shown = alice.lookUntil([&](const Json& l) { return l.value("top", "") == route; });
            EXPECT_EQ(shown.value("top", ""), route);
            ASSERT_TRUE(alice.key(QStringLiteral("Escape")));
            shown = alice.lookUntil([](const Json& l) { return l.value("depth", 0) == 1; });
            EXPECT_EQ(shown.value("depth", 0), 1) << "Escape leaves " << route;
        } else {
            EXPECT_EQ(alice.look().value("depth", 0), 1) << "an entry without a screen opens nothing";
        }
    }

    // Log out with /logout failing shows the error card until OK; then Log out shows
    // the card while it runs and ends at the sign-in screen. Slow enough that the running sign-out's card is
    // seen.
    m_service->configure(Json{{"fail_status", {{"/logout", 500}}}, {"delay_ms", {{"/logout", 1500}}}});
    bool shoot = true;
    const auto logOut = [&] {
        // A failed sign-out leaves the drawer open (the entry does not close it): More then
        // lies under the drawer, and a press there would land on an entry.
        if (!bob.look().value("drawer", false)) {
            EXPECT_TRUE(bob.click(QStringLiteral("rail:more")));
        }
        EXPECT_TRUE(bob.click(QStringLiteral("drawer:logout")));
        const Json asked = bob.lookUntil([](const Json& l) { return !l.value("dialog", "").empty(); });
        EXPECT_EQ(asked.value("dialog", ""), "Sign out") << asked.dump();
        if (std::exchange(shoot, false)) {
            bob.screenshots(QStringLiteral("window_dialog"));
        }
        EXPECT_TRUE(bob.click(QStringLiteral("dialog:1"))); // yes
        const Json running = bob.lookUntil([](const Json& l) { return l.value("logout", "") == "progress"; });
        EXPECT_EQ(running.value("logout_text", ""), "message.logging_out") << running.dump();
    };
    logOut();
    shown = bob.lookUntil([](const Json& l) { return l.value("logout", "") == "error"; });
    EXPECT_EQ(shown.value("logout_title", ""), "message.logout_error.title") << shown.dump();
    bob.screenshots(QStringLiteral("window_logout_error"));
    ASSERT_TRUE(bob.click(QStringLiteral("logout-ok")));
    shown = bob.lookUntil([](const Json& l) { return l.value("logout", "") == "none"; });
    EXPECT_EQ(shown.value("logout", ""), "none");
    EXPECT_TRUE(shown.value("home", false)) << "a failed sign-out leaves the user signed in";
    EXPECT_TRUE(shown.value("drawer", false)) << "and the drawer open behind the card";

    m_service->configure(Json{{"fail_status", Json::object()}});
    logOut();
    shown = bob.lookUntil([](const Json& l) { return l.value("sign_in_screen", false); }, 30s);
    EXPECT_TRUE(shown.value("sign_in_screen", false)) << shown.dump();
    EXPECT_EQ(shown.value("logout", ""), "none");
    EXPECT_FALSE(shown.value("home", true));
    EXPECT_EQ(alice.driver().quit(), 0);
    EXPECT_EQ(bob.driver().quit(), 0);
}

// The directory's two tabs, reached from the rail: the contacts tab lists the stand-in's
// directory; the on-call tab lists the active on-call groups and asks the server for
// their changes each time it is chosen.
TEST_F(UsableWindowTest, TheRailOpensTheContactsAndOnCallTabs) {
    m_service->configure(Json{{"features_info", {{"oncall_groups", true}}}});
    m_service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                       Json{{"orvo_id", 920801},
                            {"kind", "oncall"},
                            {"name", "Cardiology nights"},
                            {"members", {test::alice().id, 1001}}});
    ClientOnDisplay& alice = *m_first;
    ASSERT_TRUE(alice.signIn(test::alice()));

    ASSERT_TRUE(alice.click(QStringLiteral("rail:contacts")));
    Json shown = alice.lookUntil(
        [](const Json& l) { return l.value("tab", "") == "ContactsList" && l.value("tab_rows", 0) >= 3; },
        30s);
    EXPECT_EQ(shown.value("tab", ""), "ContactsList") << shown.dump();
    EXPECT_GE(shown.value("tab_rows", 0), 3) << "the seeded directory is listed";
    alice.screenshots(QStringLiteral("window_contacts_tab"));

    // A contact's details beside the list, and a conversation started from them opens on
    // the chat tab.
    ASSERT_TRUE(alice.click(QStringLiteral("contact:1002")));
    shown = alice.lookUntil([](const Json& l) { return l.value("details", qint64{0}) == 1002; });
    EXPECT_EQ(shown.value("details", qint64{0}), 1002) << shown.dump();
    alice.screenshots(QStringLiteral("window_contact_details"));
    ASSERT_TRUE(alice.click(QStringLiteral("details-start")));
    ASSERT_TRUE(alice.click(QStringLiteral("subject-start")));
    shown = alice.lookUntil(
        [](const Json& l) { return l.value("tab", "") == "ChatsScreen" && l.value("conversation", false); },
        20s);
    EXPECT_EQ(shown.value("tab", ""), "ChatsScreen") << shown.dump();
    EXPECT_TRUE(shown.value("conversation", false)) << "the new conversation is open beside the list";
    ASSERT_TRUE(alice.click(QStringLiteral("rail:contacts")));

    m_service->resetRequests();
    ASSERT_TRUE(alice.click(QStringLiteral("rail:onCall")));
    shown = alice.lookUntil(
        [](const Json& l) { return l.value("tab", "") == "OnCallGroups" && l.value("tab_rows", 0) == 1; },
        30s);
    EXPECT_EQ(shown.value("tab", ""), "OnCallGroups") << shown.dump();
    EXPECT_EQ(shown.value("tab_rows", 0), 1) << "the one active on-call group";
    EXPECT_TRUE(test::waitUntil([&] {
        return m_service->requestsTo(QStringLiteral("/oncall/updates")).size() == 1;
    })) << "choosing the tab refreshes the groups once";
    alice.screenshots(QStringLiteral("window_on_call_tab"));

    // Back to chat and to on-call again: a second refresh.
    ASSERT_TRUE(alice.click(QStringLiteral("rail:chat")));
    alice.lookUntil([](const Json& l) { return l.value("tab", "") == "ChatsScreen"; });
    ASSERT_TRUE(alice.click(QStringLiteral("rail:onCall")));
    EXPECT_TRUE(test::waitUntil(
        [&] { return m_service->requestsTo(QStringLiteral("/oncall/updates")).size() == 2; }));
    EXPECT_EQ(alice.driver().quit(), 0);
}

} // namespace
} // namespace orvo
