// A contact's recent calls in the running client (real start-up, composition root and window
// against the stand-in's call history), pressed where a person presses: the contact's details
// on the Contacts tab list the calls with them, three until "view all".
#include "app/app_scope.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "database/repositories/contacts_repository.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_list_screen.h"
#include "features/contacts/contacts_search_list.h"
#include "features/contacts/details/recent_call_list_item.h"
#include "features/contacts/individual_details.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "foundation/i18n/translations.h"
#include "support/app_window_fixture.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"

#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// One call of the history between Alice (1001) and `other`; the other participant comes
// first, so their creation time is the call's start.
Json call(const char* id, const char* type, const char* createdAt, bool aliceInitiated,
          const char* aliceStatus, const char* otherStatus, std::int64_t other = 1002) {
    // The two initiator flags are opposites, so exactly one side starts the call. Both
    // participants share one creation time, which leaves no doubt about the start whichever of
    // them is read.
    const Json participants = Json::array({Json{{"orvo_id", other},
                                                {"initiator", !aliceInitiated},
                                                {"status", otherStatus},
                                                {"full_name", "Bob"},
                                                {"created_at", createdAt}},
                                           Json{{"orvo_id", 1001},
                                                {"initiator", aliceInitiated},
                                                {"status", aliceStatus},
                                                {"full_name", "Alice"},
                                                {"created_at", createdAt}}});
    return Json{{"id", id},
                {"type", "rtc_session"},
                {"attributes",
                 {{"type", type},
                  {"status", "closed"},
                  {"initiated_at", createdAt},
                  {"participants", participants}}}};
}

// Adds two helpers to the window fixture: one saves pictures of the window, the other walks from
// the Contacts tab to a person's loaded details. Both work on m_window, so startWindow and signIn
// have to come first.
class ContactRecentCallsTest : public test::AppWindowTest {
protected:
    void SetUp() override { AppWindowTest::SetUp(); }
    void TearDown() override { AppWindowTest::TearDown(); }
    // Pending events are handled before the grab so that outstanding layout and paint work is in
    // the picture. A failed save is recorded without stopping the test.
    void shot(const QString& name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        test::drainEvents();
        EXPECT_TRUE(m_window->grab().toImage().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(name + QStringLiteral(".png"))));
    }
    // Presses the contact's row on the Contacts tab and waits for their loaded details.
    IndividualDetails* openDetails(std::int64_t orvoId) {
        Home* home = scopeOf(*m_window)->home();
        test::clickAt(home->rail()->button(AppMenuPrimary::contacts));
        QListView* view = nullptr;
        QModelIndex contactRow;
        // View and row are reset on each poll, because a QModelIndex is not meant to be kept while
        // the model may still be changing. The view stays null until the contacts list is visible,
        // and the loop is then skipped.
        EXPECT_TRUE(test::waitUntil(
            [&] {
                ContactsList* contacts = home->findChild<ContactsList*>();
                view = contacts != nullptr && contacts->isVisible() ? contacts->list()->listView() : nullptr;
                contactRow = QModelIndex();
                for (int row = 0; view != nullptr && row < view->model()->rowCount(); ++row) {
                    const QModelIndex index = view->model()->index(row, 0);
                    // Header rows share the model with the contacts, so they are ruled out before
                    // the id is compared.
                    if (!index.data(ContactsListModel::HeaderRole).toBool() &&
                        index.data(ContactsListModel::OrvoIdRole).toLongLong() == orvoId) {
                        contactRow = index;
                    }
                }
                return contactRow.isValid();
            },
            30s));
        // The failed expectation above does not leave the function, and a fatal assertion cannot
        // be used in one that returns a value. Null hands the decision to the caller, which
        // asserts on it.
        if (!contactRow.isValid()) {
            return nullptr;
        }
        // A row outside the viewport has no point that can be pressed, so it is scrolled into view
        // before its rectangle is read.
        view->scrollTo(contactRow);
        test::drainEvents();
        test::clickAt(view->viewport(), view->visualRect(contactRow).center());
        IndividualDetails* details = nullptr;
        // Matching the id guards against details still showing another person. The pointer is
        // assigned before the conditions are tested, so after a timeout it may be non-null though
        // not ready; the expectation has then already failed the test.
        EXPECT_TRUE(test::waitUntil(
            [&] {
                details = home->findChild<IndividualDetails*>();
                return details != nullptr && details->isVisible() &&
                       details->cubit().state().contact.orvoId == orvoId &&
                       details->cubit().state().status == StateStatus::success;
            },
            20s));
        return details;
    }
};

TEST_F(ContactRecentCallsTest, AContactsDetailsListTheCallsWithThemThreeUntilViewAll) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    // Contacts and calls are both seeded before the window starts, so the history is complete by
    // the time Alice signs in.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    // Newest first, as the history lists them; one call with someone else.
    service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/calls/seed"),
        Json{{"user", 1001},
             {"data",
              Json::array({call("c-1", "video", "2026-12-03T15:30:00Z", false, "noanswer", "left"),
                           call("c-2", "call", "2026-12-03T09:10:00Z", false, "joined", "left"),
                           call("c-other", "video", "2026-12-02T10:00:00Z", true, "left", "left", 1003),
                           call("c-3", "video", "2026-12-01T11:00:00Z", true, "left", "left"),
                           call("c-4", "video", "2026-11-28T08:00:00Z", true, "left", "declined")})}});
    startWindow(service, Holders::client, QSize(1200, 800));
    ASSERT_TRUE(signIn(test::alice()));
    // The row for 1002 is looked for next, so the contact must have reached the repository first.
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::await(ContactsRepository::getIndividual(1002)).has_value(); }, 30s));

    IndividualDetails* details = openDetails(1002);
    ASSERT_NE(details, nullptr);
    ASSERT_TRUE(test::waitUntil(
        [&] { return details->recentCalls() != nullptr && details->recentCalls()->isVisible(); }));
    // findChildren returns hidden rows too, so four are found while three are visible. Of the five
    // seeded calls, c-other is with 1003 and drops out. The loop below pairs rows with ids by
    // position, so their order matters as well.
    auto rows = details->recentCalls()->findChildren<RecentCallListItem*>();
    ASSERT_EQ(rows.size(), 4) << "only the calls with this contact";
    const QStringList ids = {QStringLiteral("c-1"), QStringLiteral("c-2"), QStringLiteral("c-3"),
                             QStringLiteral("c-4")};
    // The wording depends on who started the call and how it ended. Alice did not start c-1 or
    // c-2: "noanswer" on her side makes the first missed, "joined" makes the second incoming. She
    // started c-3 and c-4: the other side "left" the third, which is outgoing, and "declined" the
    // fourth.
    const QStringList statuses = {QStringLiteral("cta.missed"), QStringLiteral("cta.incoming"),
                                  QStringLiteral("cta.outgoing"), QStringLiteral("cta.declined")};
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(ids[i].toStdString());
        EXPECT_EQ(rows[i]->call().id, ids[i]);
        EXPECT_EQ(rows[i]->info()->statusLabel()->text(), Translations::instance()->tr(statuses[i]));
        // c-1 and c-2 are both from 3 December, so the second of them, index 1, has no heading.
        // c-3 is from 1 December and c-4 from 28 November, so each opens a new day.
        EXPECT_EQ(rows[i]->heading() != nullptr, i != 1) << "one heading for the two calls of one day";
        // Indexes 0 to 2 are visible and index 3 waits for "view all".
        EXPECT_EQ(rows[i]->isVisible(), i < 3);
    }
    EXPECT_EQ(details->recentCalls()->findChild<QLabel*>(QStringLiteral("sectionTitle"))->text(),
              QStringLiteral("Recent calls"));
    shot(QStringLiteral("contact_recent_calls_light"));

    // A press on a call opens nothing; "view all" shows the fourth.
    const Route* before = m_window->navigator().top();
    test::clickAt(rows[0]->info());
    test::drainEvents();
    // The same route object on top means the press pushed nothing. Events are drained first so
    // that a queued navigation would have taken place by now.
    EXPECT_EQ(m_window->navigator().top(), before);
    auto* viewAll = details->recentCalls()->findChild<QPushButton*>(QStringLiteral("viewAll"));
    ASSERT_NE(viewAll, nullptr);
    // The button can lie below the visible part of the details, where a press would miss it.
    if (auto* scroll = details->findChild<QScrollArea*>()) {
        scroll->ensureWidgetVisible(viewAll);
    }
    test::drainEvents();
    test::clickAt(viewAll);
    ASSERT_TRUE(test::waitUntil([&] {
        // Details and rows are searched for again from the home, so the check does not depend on
        // the earlier pointers outliving the press.
        IndividualDetails* shown = scopeOf(*m_window)->home()->findChild<IndividualDetails*>();
        if (shown == nullptr || shown->recentCalls() == nullptr) {
            return false;
        }
        const auto all = shown->recentCalls()->findChildren<RecentCallListItem*>();
        // The count is needed beside all_of, which is true for an empty list.
        return all.size() == 4 &&
               std::all_of(all.begin(), all.end(), [](QWidget* row) { return row->isVisible(); });
    }));
    AppTheme::instance().setBrightness(Brightness::dark);
    shot(QStringLiteral("contact_recent_calls_dark"));
    // The theme is one shared instance, so light is put back for whatever runs later in the same
    // process. A failed picture does not skip this line, since shot uses non-fatal checks.
    AppTheme::instance().setBrightness(Brightness::light);
}

} // namespace
} // namespace orvo
