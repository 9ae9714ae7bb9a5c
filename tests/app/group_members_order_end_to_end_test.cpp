// A group's members in the running client (real start-up, composition root and window against
// the stand-in's directory), pressed where a person presses: the group's details on the Contacts
// tab list its members by name whatever the case of their first letters, and their broadcast
// asks for the broadcast's subject at once.
#include "app/app_scope.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_list_screen.h"
#include "features/contacts/contacts_search_list.h"
#include "features/contacts/details/group_details.h"
#include "features/contacts/details/member_details.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "support/app_window_fixture.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QListView>
#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kWard = 900002;

class GroupMembersOrderTest : public test::AppWindowTest {
protected:
    // Presses the contact's row on the Contacts tab once the list shows it.
    void pressContact(std::int64_t orvoId) {
        Home* home = scopeOf(*m_window)->home();
        test::clickAt(home->rail()->button(AppMenuPrimary::contacts));
        QListView* view = nullptr;
        QModelIndex contactRow;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                ContactsList* contacts = home->findChild<ContactsList*>();
                view = contacts != nullptr && contacts->isVisible() ? contacts->list()->listView() : nullptr;
                contactRow = QModelIndex();
                for (int row = 0; view != nullptr && row < view->model()->rowCount(); ++row) {
                    const QModelIndex index = view->model()->index(row, 0);
                    if (!index.data(ContactsListModel::HeaderRole).toBool() &&
                        index.data(ContactsListModel::OrvoIdRole).toLongLong() == orvoId) {
                        contactRow = index;
                    }
                }
                return contactRow.isValid();
            },
            30s));
        view->scrollTo(contactRow);
        test::drainEvents();
        test::clickAt(view->viewport(), view->visualRect(contactRow).center());
    }
};

TEST_F(GroupMembersOrderTest, AGroupsDetailsListItsMembersByNameWithoutRegardToCase) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 2}});
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                    Json{{"orvo_id", kWard}, {"kind", "group"}, {"name", "Ward"}, {"joined", true}});
    // Stored in this order; a name written in lower case is still a name among the others.
    const struct {
        std::int64_t id;
        const char* first;
        const char* last;
    } members[] = {
        {2001, "Zoe", "Young"}, {2002, "adam", "Ash"}, {2003, "Bob", "Brown"}, {2004, "carl", "Cole"}};
    for (const auto& member : members) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/individual"),
                        Json{{"orvo_id", member.id},
                             {"first_name", member.first},
                             {"last_name", member.last},
                             {"groups", Json::array({kWard})}});
    }
    startWindow(service, Holders::client, QSize(1200, 800));
    ASSERT_TRUE(signIn(test::alice()));

    // The list may still be taking the sync's rows when it is pressed: a press that lands
    // while the rows move is pressed again, as a person would.
    for (int attempt = 0; attempt < 3 && scopeOf(*m_window)->home()->findChild<GroupDetails*>() == nullptr;
         ++attempt) {
        pressContact(kWard);
        test::waitUntil([&] { return scopeOf(*m_window)->home()->findChild<GroupDetails*>() != nullptr; },
                        10s);
    }
    GroupDetails* details = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            details = scopeOf(*m_window)->home()->findChild<GroupDetails*>();
            return details != nullptr && details->isVisible() && details->list()->listedMembers().size() == 3;
        },
        30s))
        << "details " << (details != nullptr) << ", shown " << (details != nullptr && details->isVisible())
        << ", members " << (details != nullptr ? details->list()->listedMembers().size() : 0) << ", routes "
        << m_window->navigator().routeNames().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(details->list()->listedMembers(), (std::vector<std::int64_t>{2002, 2003, 2004}))
        << "the first three by first name: adam, Bob, carl";
    // The list lays its entries out after it is given them: the toggle is pressed once it is
    // shown where a press reaches it.
    QPushButton* toggle = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        toggle = details->membersHeader()->toggle();
        return toggle != nullptr && toggle->isVisible() && test::widgetUnder(toggle) == toggle;
    }));
    test::clickAt(toggle);
    EXPECT_TRUE(test::waitUntil([&] {
        return details->list()->listedMembers() == std::vector<std::int64_t>{2002, 2003, 2004, 2001};
    })) << "Zoe last";
}

// A group that allows both group messages and broadcasts: its broadcast button asks for the
// broadcast's subject, not which kind of conversation to start.
TEST_F(GroupMembersOrderTest, AGroupsBroadcastAsksTheBroadcastsSubjectAtOnce) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 2}});
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                    Json{{"orvo_id", kWard},
                         {"kind", "group"},
                         {"name", "Ward"},
                         {"joined", true},
                         {"can_broadcast", true}});
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/individual"),
                    Json{{"orvo_id", 2001},
                         {"first_name", "Zoe"},
                         {"last_name", "Young"},
                         {"groups", Json::array({kWard})}});
    startWindow(service, Holders::client, QSize(1200, 800));
    ASSERT_TRUE(signIn(test::alice()));

    // The list may still be taking the sync's rows when it is pressed: a press that lands
    // while the rows move is pressed again, as a person would.
    for (int attempt = 0; attempt < 3 && scopeOf(*m_window)->home()->findChild<GroupDetails*>() == nullptr;
         ++attempt) {
        pressContact(kWard);
        test::waitUntil([&] { return scopeOf(*m_window)->home()->findChild<GroupDetails*>() != nullptr; },
                        10s);
    }
    GroupDetails* details = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            details = scopeOf(*m_window)->home()->findChild<GroupDetails*>();
            return details != nullptr && details->isVisible() && details->broadcastButton()->isVisible() &&
                   details->chatButton()->isVisible() &&
                   test::widgetUnder(details->broadcastButton()) == details->broadcastButton();
        },
        30s));
    test::clickAt(details->broadcastButton());
    const auto top = [&] { return m_window->navigator().top(); };
    ASSERT_TRUE(test::waitUntil([&] {
        return top() != nullptr && top()->settings.name == QStringLiteral("ConversationSubjectDialog");
    })) << (top() != nullptr ? top()->nameOrEmpty().toStdString() : std::string());
    const Json arguments = top()->settings.arguments.value_or(Json());
    EXPECT_EQ(arguments.value("isBroadcast", false), true);
    EXPECT_EQ(arguments.value("checkType", true), false) << "no kind to choose";
}

} // namespace
} // namespace orvo
