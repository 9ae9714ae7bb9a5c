// A contact's details opened through their route in the running client (real start-up,
// composition root and window against the stand-in), pressed where a person presses: in the
// details of a conversation with one of two seeded colleagues, a press on the member's row
// opens that colleague's details, not another's or an empty one.
#include "app/app_scope.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "features/app_services/app_routes.h"
#include "features/chat_list/chats_provider.h"
#include "features/contacts/details/conversation_details.h"
#include "features/contacts/details/member_details.h"
#include "features/contacts/individual_details.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/conversation_app_bar.h"
#include "support/app_window_fixture.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/frames/screen_frames.h"
#include "ui/navigation/navigator.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Follows one colleague's id, 1003, from a stored conversation through the conversation's details
// to that person's own details, and then back again. Each step presses a widget and polls until
// the next screen has its data, because the screens fill in after they open. The result is checked
// twice, in the arguments the route carries and in the contact the opened screen has loaded.
// Person 1002 is seeded too, so a mix-up between colleagues would show.
class ContactDetailsRouteTest : public test::AppWindowTest {};

TEST_F(ContactDetailsRouteTest, AMemberRowsPressOpensThatMembersDetails) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    // Alice (1001), First1 Last1 (1002) and First2 Last2 (1003).
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    AppWindow& window = startWindow(service, Holders::client, QSize(1100, 760));
    ASSERT_TRUE(signIn(test::alice()));
    // Waits until the last seeded person can be read from the repository, since the conversation
    // stored next is with them.
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::await(ContactsRepository::getIndividual(1003)).has_value(); }, 30s));
    const ConversationEntity stored = storeListedConversation(QStringLiteral("c-e2e-second"), 1003);
    ConversationProvider* provider = openFromTheChatList(stored.uuid);
    ASSERT_NE(provider, nullptr);
    test::clickAt(provider->screen()->appBar()->title());
    MemberDetails* member = nullptr;
    // The rows are looked up afresh on each poll, and a row counts once it is loaded and visible,
    // so the press below has a real target. Until the details are on top, the list searched is
    // empty.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto* details = topContent<ConversationSpcDetails>();
        for (MemberDetails* row :
             details != nullptr ? details->findChildren<MemberDetails*>() : QList<MemberDetails*>()) {
            if (row->orvoId() == 1003 && row->loaded() && row->isVisible()) {
                member = row;
            }
        }
        return member != nullptr;
    }));
    test::clickAt(member);

    IndividualDetails* shown = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The cast gives null while another screen is on top, which keeps the wait going.
            // Waiting for a first name as well keeps the checks below from reading a contact that
            // is still empty.
            const Route* top = window.navigator().top();
            shown = top != nullptr ? qobject_cast<IndividualDetails*>(top->content()) : nullptr;
            return shown != nullptr && shown->isVisible() &&
                   !shown->cubit().state().contact.firstName.isEmpty();
        },
        20s));
    const Route* top = window.navigator().top();
    EXPECT_EQ(top->nameOrEmpty(), routes::kIndividualDetails.name());
    ASSERT_TRUE(top->settings.arguments.has_value());
    // Decoding the arguments lets them be compared as a whole value, so a wrong id or a missing
    // modal flag fails here.
    EXPECT_EQ(IndividualDetailsArgs::fromJson(*top->settings.arguments),
              (IndividualDetailsArgs{.orvoId = 1003, .modal = true}));
    EXPECT_EQ(shown->cubit().state().contact.orvoId, 1003);
    // First2 belongs to 1003, while 1002 would give First1.
    EXPECT_EQ(shown->cubit().state().contact.firstName, QStringLiteral("First2"));

    // Opened over the window, the details close by their back control.
    ScreenScaffold* frame = shown->findChild<ScreenScaffold*>();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->leadingControl(), nullptr) << "no back control on details opened over the window";
    ASSERT_TRUE(frame->leadingControl()->isVisible());
    // QPointer turns null when the object is destroyed, so the wait below proves the details were
    // deleted, not merely hidden. The plain pointer must not be used after the press.
    const QPointer<IndividualDetails> closing(shown);
    test::clickAt(frame->leadingControl());
    EXPECT_TRUE(
        test::waitUntil([&] { return closing.isNull() && topContent<ConversationSpcDetails>() != nullptr; }));
}

} // namespace
} // namespace orvo
