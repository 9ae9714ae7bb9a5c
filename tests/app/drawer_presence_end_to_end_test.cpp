// The drawer's presence controls in the running client (real start-up, composition root and
// window against the stand-in over TLS): the switch sets do not disturb on the server, a refused
// change puts it back without a message, and a presence set on another device moves it without a
// request of its own.
#include "app/app_scope.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "support/app_window_fixture.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/navigation/navigator.h"

#include <QAbstractButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class DrawerPresenceEndToEnd : public test::AppWindowTest {};

TEST_F(DrawerPresenceEndToEnd, TheSwitchSetsThePresenceAndFollowsAnotherDevice) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true, .world = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    startWindow(service, Holders::client, QSize(1200, 800));
    const test::EngineAccount alice = test::alice();
    ASSERT_TRUE(signIn(alice));
    AppScope* scope = scopeOf(*m_window);
    ASSERT_TRUE(test::waitUntil([&] { return scope->home() != nullptr; }, 20s));
    Home* home = scope->home();
    AuthBloc* bloc = scope->authBloc();
    ASSERT_NE(bloc, nullptr);
    // The rail builds its destinations again once the configuration brings the on-call tab.
    ASSERT_TRUE(
        test::waitUntil([&] { return home->rail()->button(AppMenuPrimary::onCall) != nullptr; }, 20s));
    ASSERT_TRUE(test::waitPressable(home->rail()->button(AppMenuPrimary::more)));
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(home->isDrawerOpen());
    QAbstractButton* dnd = home->drawer()->dndSwitch();
    const auto presence = [&]() -> std::optional<PresenceStatus> {
        const std::optional<AppUserEntity>& user = bloc->state().sessionUser;
        return user ? std::optional(user->presenceStatus) : std::nullopt;
    };
    const auto asked = [&] { return service.requestsTo(QStringLiteral("/set_presence_status")); };
    const std::size_t askedBefore = asked().size();

    ASSERT_TRUE(test::waitPressable(dnd));
    test::clickAt(dnd);
    ASSERT_TRUE(test::waitUntil([&] { return presence() == PresenceStatus::dnd && dnd->isEnabled(); }, 10s));
    ASSERT_EQ(asked().size(), askedBefore + 1);
    EXPECT_EQ(asked().back()["body"]["presence_status"], "dnd");
    EXPECT_TRUE(dnd->isChecked());

    const QStringList routes = m_window->navigator().routeNames();
    service.configure(Json{{"fail_status", {{"/set_presence_status", 500}}}});
    ASSERT_TRUE(test::waitPressable(dnd));
    test::clickAt(dnd);
    ASSERT_TRUE(test::waitUntil([&] { return asked().size() == askedBefore + 2 && dnd->isEnabled(); }, 10s));
    EXPECT_TRUE(dnd->isChecked()) << "a refused change leaves the switch at the presence in force";
    EXPECT_EQ(presence(), PresenceStatus::dnd);
    EXPECT_EQ(m_window->navigator().routeNames(), routes) << "a refused change shows no message";
    service.configure(Json{{"fail_status", Json::object()}});

    // The other device's change reaches this one over its SIP registration.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (const Json& registration : service.sipRegistrations()) {
                if (registration.value("user_id", std::int64_t(0)) == alice.id) {
                    return true;
                }
            }
            return false;
        },
        20s));
    const Json online{
        {"presence_status", "online"}, {"presence_message", nullptr}, {"forwarding_orvo_id", nullptr}};
    service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
        Json{{"user_id", alice.id},
             {"notifications", Json::array({Json{{"subject", "presence"},
                                                 {"data", {{"orvo_id", alice.id}, {"payload", online}}}}})}});
    ASSERT_TRUE(test::waitUntil([&] { return !dnd->isChecked(); }, 20s))
        << "the switch did not follow the presence set on another device";
    EXPECT_EQ(presence(), PresenceStatus::online);
    test::drainEvents();
    EXPECT_EQ(asked().size(), askedBefore + 2) << "following another device sends no request";
    EXPECT_TRUE(home->isDrawerOpen());
}

} // namespace
} // namespace orvo
