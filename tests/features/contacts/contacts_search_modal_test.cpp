// The contact picker over a synced directory in a real encrypted database: what each of
// its filters lists, the pick and the cancel as results, the refusal of a contact that
// cannot receive messages in a messaging pick, and screenshots light and dark. Input goes
// through the window at the control's position.
#include "features/contacts/contacts_search_modal.h"

#include "features/contacts/contacts_fixture.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_search_controller.h"
#include "features/contacts/contacts_search_toolbar.h"
#include "features/contacts/detail_rows.h"

#include "app/window_input.h"
#include "database/repositories/contacts_repository.h"
#include "features/app_services/navigator_utils.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "support/test_routes.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace orvo {
namespace {

using test::kFirstSeeded;

// Drives the contact picker through a real window, from opening its route to reading the outcome.
// The fixture seeds and syncs a directory, stores one messaging group and registers the picker's
// route; open() then starts a pick in a detached coroutine and returns a shared Pick that the
// coroutine fills once the picker has closed. In between, a test sets a filter, types a term or
// presses a row. The list loads and debounces asynchronously, so rows have to settle through
// waitForRows() before they are read or pressed.
constexpr std::int64_t kMessagingGroup = 950001;

// The generic lambda is compiled for each alternative of the variant, so a new contact kind needs
// an orvoId of the same type as the others or this stops compiling.
std::int64_t idOf(const ContactEntity& contact) {
    return std::visit([](const auto& c) { return c.orvoId; }, contact);
}

// A pick running while the test presses: done once the picker has closed.
struct Pick {
    bool done = false;
    // Empty while the pick runs and also after a cancel, so it tells something only once done is
    // true.
    std::optional<ContactEntity> contact;
};

class ContactsSearchModalTest : public test::ContactsCubitTest {
protected:
    // The messaging group is written after signInAndSync, on top of the synced directory. The
    // route is registered last but before a test can call open(), which reaches the picker through
    // the navigator.
    void SetUp() override {
        test::ContactsCubitTest::SetUp();
        seed(6);
        signInAndSync(true);
        MessagingGroupEntity group;
        group.orvoId = kMessagingGroup;
        group.contactType = OrvoContactType::messagingGroup;
        group.name = QStringLiteral("Ward round");
        group.members = {test::kAliceId, kFirstSeeded};
        // Stored separately from the list, so it is kept equal to the two ids in members by hand.
        group.membersCount = 2;
        group.isMember = true;
        test::await(ContactsRepository::upsertMessagingGroup(group));
        ContactsSearchModal::registerRoute(
            boundRoutes, ContactsViewContext{appConfig, *contacts, settings, selection}, *window.navigator);
    }
    // Closes whatever a test left open, which also ends a pick still waiting for its answer. The
    // order runs against SetUp: first the screens and their pending events, then the route
    // binding, which was given the base fixture's cubits, then the base fixture itself.
    void TearDown() override {
        while (window.navigator->depth() > 1) {
            window.navigator->maybePop();
        }
        test::drainEvents();
        boundRoutes.reset();
        test::ContactsCubitTest::TearDown();
    }

    // Returns while the pick is still running, with the picker visible and its rows settled. The
    // Pick is shared between the test and the coroutine, so it lives until both have let go of it.
    // If the picker never appears, the expectation fails and the Pick comes back anyway, so a test
    // should check modal() before using it.
    std::shared_ptr<Pick> open(std::vector<ContactsSearchFilter> filters = ContactsSearchModal::allFilters(),
                               bool onlyWithEnabledMessaging = false) {
        auto pick = std::make_shared<Pick>();
        // The lambda captures nothing and takes its data as parameters. Coroutine parameters are
        // kept in the coroutine's frame, while captures would sit in the temporary lambda object
        // and be gone after this statement, with the pick still suspended. The navigator stays a
        // reference, so the window has to outlive the pick.
        runDetached(
            [](Navigator& navigator, std::shared_ptr<Pick> into, std::vector<ContactsSearchFilter> offered,
               bool messaging) -> QCoro::Task<> {
                into->contact = co_await ContactsSearchModal::show(navigator, std::move(offered), messaging);
                // Set after the contact, so a test that has waited for done can read the result at
                // once.
                into->done = true;
            }(*window.navigator, pick, std::move(filters), onlyWithEnabledMessaging),
            QStringLiteral("The test's pick failed"));
        EXPECT_TRUE(test::waitUntil([&] { return modal() != nullptr && modal()->isVisible(); }));
        // Without a picker, waitForRows() would only run into a second timeout after the first.
        if (modal() != nullptr) {
            waitForRows();
        }
        return pick;
    }
    // Null whenever something else is on top, an alert over the picker included. The refusal test
    // uses this to tell when the alert has gone.
    ContactsSearchModal* modal() const {
        const Route* top = window.navigator->top();
        return top != nullptr ? qobject_cast<ContactsSearchModal*>(top->content()) : nullptr;
    }
    // Settled means loaded with nothing about to reload: a success status, no data request
    // outstanding and neither debounce pending. The status alone could still belong to the rows of
    // the previous term or filter. A failed ASSERT leaves only this helper, and the calling test
    // carries on.
    void waitForRows() {
        ASSERT_TRUE(test::waitUntil([&] {
            ContactsSearchModal* shown = modal();
            if (shown == nullptr) {
                return false;
            }
            ContactsSearchCubit& search = shown->list()->searchCubit();
            return search.state().status == StateStatus::success && !search.state().isDataRequested &&
                   !search.hasPendingDebounce(DebounceKey::named("ContactsSearchCubit.search")) &&
                   !search.hasPendingDebounce(DebounceKey::named("ContactsSearchCubit.page"));
        }));
        test::drainEvents();
    }
    // Keeps the contact rows and skips the model's rows of other kinds, so its size can be
    // compared with a count of contacts. It reads the model as it stands and needs an open picker.
    std::vector<ContactView> listed() const {
        std::vector<ContactView> rows;
        const ContactsListModel& model = *modal()->list()->model();
        for (int i = 0; i < model.rowCount(); ++i) {
            if (model.row(i).kind == ContactsListModel::RowKind::contact) {
                rows.push_back(model.row(i).contact);
            }
        }
        return rows;
    }
    void pressRow(std::int64_t id) {
        QListView* view = modal()->list()->listView();
        const int row = modal()->list()->model()->rowOf(id);
        ASSERT_GE(row, 0) << id;
        // visualRect is in viewport coordinates and moves with the scroll, so the row is scrolled
        // into view and the events drained before its centre is computed for the click.
        view->scrollTo(modal()->list()->model()->index(row));
        test::drainEvents();
        test::clickAt(view->viewport(), view->visualRect(modal()->list()->model()->index(row)).center());
    }
    // Saves the whole window twice, so "contacts_search_modal" gives
    // contacts_search_modal_light.png and contacts_search_modal_dark.png. The window's palette is
    // set by hand from the theme for each brightness.
    void shot(const QString& name) {
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            QPalette palette;
            palette.setColor(QPalette::Window, AppTheme::instance().current().scaffoldBackground);
            palette.setColor(QPalette::WindowText, AppTheme::instance().current().scheme.onSurface);
            window.window.setPalette(palette);
            test::drainEvents();
            QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
            const QString file =
                name + (b == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png"));
            EXPECT_TRUE(window.window.grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        // The theme instance is shared by the tests in this process; left dark, it would carry
        // over into the next one.
        AppTheme::instance().setBrightness(Brightness::light);
    }

    test::NavigatorWindow window{QSize(1200, 800)};
    ContactsSelectionCubit selection;
    test::TestRoutes boundRoutes;
};

// Each filter lists its own kinds from the stored directory; all contacts lists every kind.
TEST_F(ContactsSearchModalTest, EachOfTheSixFiltersListsItsKindsFromTheStore) {
    const std::shared_ptr<Pick> pick = open();
    ASSERT_NE(modal(), nullptr);
    // The offered filters travel as their wire names in the route's arguments. The messaging flag
    // does not appear here because it is false; the messaging test below expects it as an extra
    // key.
    EXPECT_EQ(window.navigator->top()->settings.arguments.value_or(Json()),
              (Json{{"filter",
                     {"all_contacts", "individuals", "messaging_groups", "organization_groups", "roles",
                      "oncall_groups"}}}));
    EXPECT_EQ(modal()->controller().filter(), ContactsSearchFilter::allContacts) << "the first offered";
    EXPECT_NE(modal()->findChild<QToolButton*>(QStringLiteral("ContactsFilterButton")), nullptr);
    // The focus may land on an editor inside the field rather than on the field itself, so a
    // descendant counts as well.
    EXPECT_TRUE(test::waitUntil([&] {
        QWidget* focused = window.window.focusWidget();
        QWidget* field = modal()->toolbar()->searchToolbar()->field();
        return focused != nullptr && (focused == field || field->isAncestorOf(focused));
    })) << "the field takes the focus";
    shot(QStringLiteral("contacts_search_modal"));

    std::set<OrvoContactType> everyKind;
    for (const ContactView& row : listed()) {
        everyKind.insert(row.contactType);
    }
    EXPECT_EQ(everyKind,
              (std::set<OrvoContactType>{OrvoContactType::user, OrvoContactType::messagingGroup,
                                         OrvoContactType::organizationGroup, OrvoContactType::roleGroup}))
        << "on-call groups join all contacts only with the on-call switch on";

    // Six individuals match seed(6) and the one messaging group is the "Ward round" of SetUp, so
    // changing either means changing these counts too.
    const std::vector<std::pair<ContactsSearchFilter, std::size_t>> cases{
        {ContactsSearchFilter::individuals, 6},        {ContactsSearchFilter::messagingGroups, 1},
        {ContactsSearchFilter::organizationGroups, 2}, {ContactsSearchFilter::roles, 1},
        {ContactsSearchFilter::onCallGroups, 2},
    };
    for (const auto& [filter, count] : cases) {
        modal()->controller().setFilter(filter);
        waitForRows();
        const std::vector<ContactView> rows = listed();
        EXPECT_EQ(rows.size(), count) << toWire(filter).toStdString();
        for (const ContactView& row : rows) {
            EXPECT_EQ(std::optional(row.contactType), contactTypeOf(filter)) << toWire(filter).toStdString();
        }
    }
    test::clickAt(modal()->cancelButton());
    ASSERT_TRUE(test::waitUntil([&] { return pick->done; }));
    EXPECT_FALSE(pick->contact) << "cancelled: no contact";
}

// The typed text searches; the pressed row's full stored contact is the result, of any kind.
TEST_F(ContactsSearchModalTest, ThePressedContactIsTheResultAndASingleFilterOffersNoFilterControls) {
    std::shared_ptr<Pick> pick = open();
    test::clickAt(modal()->toolbar()->searchToolbar()->field());
    // The keys go to whichever widget took the focus from the click above, since that may be an
    // editor inside the field.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ward"));
    // Waits for the term to reach the controller first. Otherwise waitForRows() could accept the
    // unfiltered list as settled before the search has begun.
    ASSERT_TRUE(
        test::waitUntil([&] { return modal()->controller().searchTerm() == QStringLiteral("ward"); }));
    waitForRows();
    ASSERT_EQ(listed().size(), 1u);
    pressRow(kMessagingGroup);
    ASSERT_TRUE(test::waitUntil([&] { return pick->done; }));
    ASSERT_TRUE(pick->contact);
    ASSERT_TRUE(std::holds_alternative<MessagingGroupEntity>(*pick->contact));
    EXPECT_EQ(std::get<MessagingGroupEntity>(*pick->contact).name, QStringLiteral("Ward round"));
    EXPECT_EQ(window.navigator->depth(), 1);

    pick = open({ContactsSearchFilter::individuals});
    EXPECT_EQ(window.navigator->top()->settings.arguments.value_or(Json()),
              (Json{{"filter", {"individuals"}}}));
    EXPECT_EQ(modal()->controller().filter(), ContactsSearchFilter::individuals);
    EXPECT_EQ(modal()->findChild<QToolButton*>(QStringLiteral("ContactsFilterButton")), nullptr);
    EXPECT_EQ(modal()->findChild<SearchContactsFilterBar*>(), nullptr);
    EXPECT_EQ(listed().size(), 6u);
    pressRow(kFirstSeeded + 2);
    ASSERT_TRUE(test::waitUntil([&] { return pick->done; }));
    ASSERT_TRUE(pick->contact);
    ASSERT_TRUE(std::holds_alternative<IndividualEntity>(*pick->contact));
    EXPECT_EQ(idOf(*pick->contact), kFirstSeeded + 2);

    // The empty list has to be rejected before a route is pushed: the exception comes out of the
    // awaited task and the depth stays at 1.
    EXPECT_THROW(test::await(ContactsSearchModal::show(*window.navigator, {})), std::invalid_argument);
    EXPECT_EQ(window.navigator->depth(), 1) << "nothing shown for an empty filter list";
}

// A picker only picks: a joined open group's row shows no leave button, and a press where the
// contacts tab would show one picks the group and changes no membership.
TEST_F(ContactsSearchModalTest, AJoinedGroupsRowInThePickerPicksWhereTheTabWouldOfferLeaving) {
    // Changed before the picker opens, so the picker loads the joined state. The literal id must
    // be that of test::kFirstGroup; the two ASSERTs on the row's membership flags below catch a
    // mismatch.
    sql("UPDATE organization_groups SET is_member = 1, open_membership = 1 WHERE orvo_id = 900000");
    const std::shared_ptr<Pick> pick = open({ContactsSearchFilter::organizationGroups});
    ContactsListModel* model = modal()->list()->model();
    const int row = model->rowOf(test::kFirstGroup);
    ASSERT_GE(row, 0);
    const ContactView group = model->row(row).contact;
    ASSERT_TRUE(group.isMember);
    ASSERT_TRUE(group.open_membership);
    QListView* view = modal()->list()->listView();
    const QRect area = view->visualRect(model->index(row));
    // A second delegate over the same model, built as for the contacts tab. It only computes where
    // that tab would put its button and paints nothing.
    const ContactRowDelegate tabRows(*model, false);
    const QRect leave = tabRows.membershipButtonRect(group, area.width());
    ASSERT_FALSE(leave.isEmpty()) << "the contacts tab offers leaving this group";
    // An unchecked cast, right only while the picker's list uses ContactRowDelegate.
    auto* pickerRows = static_cast<ContactRowDelegate*>(view->itemDelegate());
    EXPECT_TRUE(pickerRows->membershipButtonRect(group, area.width()).isEmpty());
    EXPECT_FALSE(pickerRows->groupItem(group, false, area.width())->membershipButton());

    // Drops the requests made by signing in and syncing, so a membership request found below can
    // only come after this point.
    service.resetRequests();
    // The button's rectangle is relative to its row, so it is moved by the row's corner: in a row
    // starting at y 120, a button centred at 20 is pressed at viewport y 140.
    test::clickAt(view->viewport(), leave.translated(area.topLeft()).center());
    ASSERT_TRUE(test::waitUntil([&] { return pick->done; }));
    ASSERT_TRUE(pick->contact);
    EXPECT_EQ(idOf(*pick->contact), test::kFirstGroup);
    EXPECT_EQ(test::topAlert(*window.navigator), nullptr) << "no membership question";
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/group_memberships")).empty());
}

// In a messaging pick, a person who cannot receive messages is refused and the picker stays
// for another pick; outside one, the same person is a pick like any other.
TEST_F(ContactsSearchModalTest, AContactThatCannotReceiveMessagesIsRefusedOnlyInAMessagingPick) {
    IndividualEntity direct = *test::await(ContactsRepository::getIndividual(kFirstSeeded + 1));
    direct.origin = QStringLiteral("direct");
    direct.user_status = QStringLiteral("pending");
    test::await(ContactsRepository::upsertIndividual(direct));
    // Checks the precondition on the entity itself, so a change to the messaging rule shows up
    // here and not as an alert that never comes.
    ASSERT_FALSE(direct.canSendAnyMessages());

    std::shared_ptr<Pick> pick = open({ContactsSearchFilter::individuals}, true);
    EXPECT_EQ(window.navigator->top()->settings.arguments.value_or(Json()),
              (Json{{"filter", {"individuals"}}, {"onlyWithEnabledMessaging", true}}));
    // Kept for comparison after the refusal: the same picker instance has to be on top again, not
    // a newly opened one.
    ContactsSearchModal* picker = modal();
    pressRow(kFirstSeeded + 1);
    AlertDialog* refusal = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = window.navigator->top();
        refusal = top != nullptr ? qobject_cast<AlertDialog*>(top->content()) : nullptr;
        return refusal != nullptr && refusal->isVisible();
    }));
    EXPECT_EQ(refusal->messageLabel()->text(), QStringLiteral("You cannot send messages to this contact."));
    ASSERT_EQ(refusal->buttons().size(), 1);
    EXPECT_EQ(refusal->buttons().front()->text(), QStringLiteral("OK"));
    shot(QStringLiteral("contacts_search_modal_refused"));
    test::clickAt(refusal->buttons().front());
    // While the alert is on top modal() is null, so this becomes true only when the alert has
    // closed over the original picker.
    ASSERT_TRUE(test::waitUntil([&] { return modal() == picker; }));
    EXPECT_FALSE(pick->done) << "the picker stays open";
    pressRow(kFirstSeeded + 3);
    ASSERT_TRUE(test::waitUntil([&] { return pick->done; }));
    ASSERT_TRUE(pick->contact);
    EXPECT_EQ(idOf(*pick->contact), kFirstSeeded + 3);

    pick = open({ContactsSearchFilter::individuals});
    pressRow(kFirstSeeded + 1);
    ASSERT_TRUE(test::waitUntil([&] { return pick->done; }));
    ASSERT_TRUE(pick->contact);
    EXPECT_EQ(idOf(*pick->contact), kFirstSeeded + 1);
}

} // namespace
} // namespace orvo
