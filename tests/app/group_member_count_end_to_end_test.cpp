// The open conversation's app bar counts the members of an organisation group in the running
// client (real start-up, composition root and window against the stand-in over TLS): Alice
// opens Cardiology from the Contacts tab and starts its conversation; a colleague then joins
// the group on the server, the change notification brings the new contact in, and the bar's
// member count follows without the conversation being reopened.
#include "app/app_scope.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_list_screen.h"
#include "features/contacts/contacts_search_list.h"
#include "features/contacts/details/group_details.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/conversation_app_bar.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "foundation/i18n/translations.h"
#include "support/app_window_fixture.h"
#include "support/contacts_tab_driving.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/navigation/navigator.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The run's world (tools/localservice/world.json) has Alice, Bob, Carol and Dan in Cardiology.
constexpr std::int64_t kMemberCountGroup = 900002;
// Used both for the contact created on the server and for the change notification, so the two must
// agree. It must not belong to a current member of the group, or the member count could not grow
// by one.
constexpr std::int64_t kJoiningColleague = 1099;

class GroupMemberCountEndToEnd : public test::AppWindowTest {
protected:
    // Needs a started window and a signed-in user, since it goes through the window's scope to the
    // home. The result can be null, so the test checks it before use.
    GroupDetails* openGroupDetails() {
        return test::openGroupDetailsOnContactsTab(scopeOf(*m_window)->home(), kMemberCountGroup);
    }
};

TEST_F(GroupMemberCountEndToEnd, TheBarCountsAColleagueWhoJoinsTheOpenGroup) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true, .world = true});
    // Takes the certificate, fingerprint and port from the running service, so the service comes
    // first and the window, which connects to it, comes after.
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    startWindow(service, Holders::client, QSize(1200, 800));
    ASSERT_TRUE(signIn(test::alice()));

    GroupDetails* details = openGroupDetails();
    ASSERT_NE(details, nullptr) << m_window->navigator().routeNames().join(QLatin1Char(' ')).toStdString();
    // Being visible is not enough for a click: the button must also be the widget found at its own
    // position, not covered by another. The button is fetched anew on each poll.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            QWidget* chat = details->chatButton();
            return details->isVisible() && chat->isVisible() && test::widgetUnder(chat) == chat;
        },
        30s));
    test::clickAt(details->chatButton());
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = m_window->navigator().top();
        return top != nullptr && top->nameOrEmpty() == QStringLiteral("ConversationSubjectDialog");
    }));
    // The wait above has established that the top route exists and is the subject dialog, so its
    // content can be searched by object name.
    QWidget* subject =
        m_window->navigator().top()->content()->findChild<QWidget*>(QStringLiteral("subjectField"));
    ASSERT_NE(subject, nullptr);
    test::clickAt(subject);
    // The keys go to whichever widget the click gave focus to, which need not be the field found
    // by name; without a focused widget there would be nowhere to send them.
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Rounds"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    ConversationProvider* provider = nullptr;
    // The provider is looked up again on each poll, and the pointer kept is the one that met every
    // condition: visible, on this group, with at least two member contacts loaded.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            provider = m_window->findChild<ConversationProvider*>();
            return provider != nullptr && provider->isVisible() &&
                   provider->room().state().conversation.contactOrvoId == kMemberCountGroup &&
                   provider->room().state().memberContacts.size() >= 2;
        },
        30s));
    // Fetched once and read again after the join, so both checks look at the same label of the
    // same open bar.
    QLabel* count = provider->screen()->appBar()->subtitle();
    const auto members = [](std::size_t n) {
        return Translations::instance()->plural(QStringLiteral("label.members_qty"), std::int64_t(n));
    };
    // The baseline comes from the room rather than a fixed number: if it holds 3 contacts here,
    // the later waits want exactly 4.
    const std::size_t before = provider->room().state().memberContacts.size();
    ASSERT_TRUE(test::waitUntil([&] { return count->text() == members(before); }, 10s))
        << count->text().toStdString();

    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/individual"),
                    Json{{"orvo_id", kJoiningColleague},
                         {"first_name", "Fay"},
                         {"last_name", "Fisher"},
                         {"profession", "Nurse"},
                         {"groups", Json::array({kMemberCountGroup})}});
    // Sent after the contact is stored, so the colleague already exists on the server when the
    // client hears of the change.
    service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
        Json{{"user_id", test::alice().id},
             {"notifications",
              Json::array({Json{{"subject", "user"},
                                {"data", {{"orvo_id", kJoiningColleague}, {"operation", "create"}}}}})}});
    ASSERT_TRUE(
        test::waitUntil([&] { return provider->room().state().memberContacts.size() == before + 1; }, 30s))
        << "the colleague's contact arrived";
    // The room's state is checked before the label, which tells a contact that never arrived from
    // a bar that did not follow. A failure here does not end the test, so the picture below is
    // still saved.
    EXPECT_TRUE(test::waitUntil([&] { return count->text() == members(before + 1); }, 10s))
        << count->text().toStdString();

    // Saving an image does not create missing folders, so the directory is made first.
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    provider->screen()->appBar()->grab().save(
        QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
            .filePath(QStringLiteral("group_member_joined_app_bar.png")));
}

} // namespace
} // namespace orvo
