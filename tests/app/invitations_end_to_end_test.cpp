// The invitations of the running client (real start-up, composition root and window,
// the real AuthBloc signed in against the stand-in): the app bar's badge shows the
// pending total the sign-in load brought, its button opens the invitations dialog, and
// an invitation accepted from the received list reaches the server.
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/service/database_service.h"
#include "domain/device/device_info_service.h"
#include "features/contacts/contacts_list_screen.h"
#include "features/contacts/invitations_screens.h"
#include "features/shell/app_home.h"
#include "features/shell/home.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/log/app_log.h"
#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/status/app_bar_status.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/popups.h"

#include <QDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class InvitationsEndToEndTest : public test::AppWindowTest {};

Json invitation(qint64 id, qint64 invitedAt, const char* state, bool sent, const char* token) {
    return Json{{"orvo_id", id},
                {"invited_at", invitedAt},
                {"first_name", "Pat"},
                {"last_name", "Doe" + std::to_string(id)},
                {"connection_state", state},
                {"confirmation_token", token},
                {"invitation_sent", sent}};
}

TEST_F(InvitationsEndToEndTest, TheBadgeShowsThePendingTotalAndTheDialogAcceptsAnInvitation) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/invitations"),
                    Json{{"data", Json::array({invitation(5001, 1700000300, "pending", false, "r1"),
                                               invitation(5002, 1700000200, "pending", true, "s2"),
                                               invitation(5003, 1700000100, "accepted", false, "r3")})}});
    startWindow(service);
    const test::EngineAccount alice = test::alice();
    ASSERT_TRUE(signIn(alice));
    Home* home = scopeOf(*m_window)->home();

    // The sign-in load's pending ones: one received, one sent.
    CountIconButton* badge = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (AppBarAppStatus* status : home->findChildren<AppBarAppStatus*>()) {
                if (status->isVisible() && status->invitationsButton() != nullptr) {
                    badge = status->invitationsButton();
                }
            }
            return badge != nullptr && badge->count() == 2;
        },
        20s));

    test::clickAt(badge);
    InvitationsList* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = topContent<InvitationsList>()) != nullptr; }, 10s));
    test::drainEvents();
    EXPECT_EQ(dialog->receivedCount()->text(), QStringLiteral("1"));
    EXPECT_EQ(dialog->sentCount()->text(), QStringLiteral("1"));
    // Reset before the list opens: waiting on the stand-in runs the event loop, and a late
    // reload of the invitations may rebuild the list's rows meanwhile.
    service.resetRequests();
    test::clickAt(dialog->receivedRow());
    InvitationsUsersList* received = nullptr;
    ASSERT_TRUE(
        test::waitUntil([&] { return (received = topContent<InvitationsUsersList>()) != nullptr; }, 10s));
    test::drainEvents();
    ASSERT_EQ(received->items().size(), 2u);
    auto* accept = received->items()[0]->findChild<PrimaryButton*>(QStringLiteral("cta.accept"));
    ASSERT_NE(accept, nullptr);
    test::clickAt(accept);
    ASSERT_TRUE(test::waitUntil(
        [&] { return !service.requestsTo(QStringLiteral("/invitations/actions")).empty(); }, 10s));
    const Json sent = service.requestsTo(QStringLiteral("/invitations/actions"));
    EXPECT_EQ(sent[0]["body"]["status"], "accept");
    EXPECT_EQ(sent[0]["body"]["orvo_id"], 5001);
}

// Over the contacts list a pill counts the pending invitations (received and sent, as the app
// bar's badge does) and pressing it opens the same invitations dialog.
TEST_F(InvitationsEndToEndTest, ThePillOverTheContactsListCountsThePendingAndOpensTheDialog) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/invitations"),
                    Json{{"data", Json::array({invitation(5001, 1700000300, "pending", false, "r1"),
                                               invitation(5002, 1700000200, "pending", true, "s2"),
                                               invitation(5003, 1700000100, "declined", false, "r3")})}});
    startWindow(service);
    ASSERT_TRUE(signIn(test::alice()));
    Home* home = scopeOf(*m_window)->home();
    test::clickAt(home->rail()->button(AppMenuPrimary::contacts));
    InvitationsPopup* popup = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            auto* contacts = home->findChild<ContactsList*>();
            popup = contacts != nullptr && contacts->isVisible() ? contacts->invitationsPopup() : nullptr;
            // Settled once the pill has slid down to the list's top edge.
            return popup != nullptr && popup->isPopupShown() && popup->count() == 2 &&
                   popup->pill()->y() == 0;
        },
        20s));
    EXPECT_EQ(popup->pill()->text(), uiPlural(QStringLiteral("label.received_and_sent_invitations"), 2));
    // The contacts tab with its pill, light and dark, for a person to look at.
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        // A reload of the invitations may slide the pill out and in again meanwhile.
        ASSERT_TRUE(test::waitUntil([&] { return popup->pill()->y() == 0; }, 5s));
        EXPECT_TRUE(m_window->grab().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                .filePath(brightness == Brightness::dark
                              ? QStringLiteral("contacts_invitations_pill_dark.png")
                              : QStringLiteral("contacts_invitations_pill_light.png"))));
    }
    AppTheme::instance().setBrightness(Brightness::light);
    // Pressed where it is drawn once it has settled (a theme switch lays the tab out again).
    ASSERT_TRUE(test::waitUntil([&] { return popup->pill()->y() == 0; }, 5s));
    test::clickAt(popup->pill(), popup->pill()->pillRect().center().toPoint());
    InvitationsList* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = topContent<InvitationsList>()) != nullptr; }, 10s));
    test::drainEvents();
    EXPECT_EQ(dialog->receivedCount()->text(), QStringLiteral("1"));
    EXPECT_EQ(dialog->sentCount()->text(), QStringLiteral("1"));
}

} // namespace
} // namespace orvo
