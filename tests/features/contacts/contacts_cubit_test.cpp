// The contacts directory holders over a real encrypted user database and the stand-in's
// directory (HTTPS): the full sync's progress, stopping it, the group actions, the on-call
// refresh and the paged, live contact searches.
#include "features/contacts/contacts_fixture.h"
#include "foundation/errors/argument_error.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::ContactsCubitTest;
using test::kAliceId;
using test::kFirstGroup;
using test::kFirstOnCall;
using test::kFirstSeeded;

// A first sign-in forces the sync: the group stages, then one event per page of 2,000,
// then the end; every event is a new state, so the toolbar sees each one.
TEST_F(ContactsCubitTest, AFirstSignInSyncsEveryPageAndEndsComplete) {
    seed(5000);
    signInAndSync(true);
    EXPECT_EQ(rounded(steps), (std::vector<double>{0, 20, 40, 60, 73.33, 86.67, 100, 100, 100}));
    for (std::size_t i = 0; i + 2 < steps.size(); ++i) {
        EXPECT_FALSE(steps[i].complete) << i;
    }
    EXPECT_EQ(contacts->state().status, StateStatus::success);
    EXPECT_EQ(contacts->state().userOrvoId, kAliceId);
    EXPECT_TRUE(contacts->state().syncProgress.complete);
    // Forced: the user-group re-fetch beside the sync is skipped, so each group list is read once.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/profile/groups")).size(), 1u);
}

// A page that keeps failing ends the run, and the directory still counts as synced for the lists.
TEST_F(ContactsCubitTest, AFailingPageStillEndsTheSyncComplete) {
    seed(5000);
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/fail_page"),
                    Json{{"page", 2}, {"status", 500}});
    test::LogCapture log;
    signInAndSync(true);
    EXPECT_EQ(rounded(steps), (std::vector<double>{0, 20, 40, 60, 73.33, 100}));
    EXPECT_TRUE(contacts->state().syncProgress.complete);
    const QStringList errors = log.records().filter(QStringLiteral("Error in sync contacts stream."));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.front().contains(QStringLiteral("#1 ")))
        << "with its stack: " << errors.front().toStdString();
}

// Stopping shows progress 0, complete; the stopped run reports nothing more.
TEST_F(ContactsCubitTest, AStoppedSyncReportsNothingMore) {
    seed(5000);
    makeContacts();
    AuthorizationEventsBlocMixin::emitSignIn(kAliceId, true);
    ASSERT_TRUE(test::waitUntil([&] { return !steps.empty(); }));
    contacts->stopSyncContacts();
    const std::size_t seen = steps.size();
    EXPECT_EQ(contacts->state().syncProgress,
              (ContactsSyncProgress{0, true, ContactsSyncProgressContactsType::contacts}));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(steps.size(), seen);
    EXPECT_DOUBLE_EQ(contacts->state().syncProgress.progress, 0);

    // Started again forced, it runs from the organisation groups to the end.
    steps.clear();
    contacts->syncContacts();
    waitForSyncEnd();
    EXPECT_EQ(steps.front().contactType, ContactsSyncProgressContactsType::organizationGroups);
}

TEST_F(ContactsCubitTest, SyncingBeforeAnyLoadFails) {
    makeContacts();
    EXPECT_THROW(contacts->syncContacts(), ArgumentError);
}

// Joining sends the id in the join list; the stored group takes the join flag and the
// server's answer on group messaging. A refused change answers false and stores nothing.
TEST_F(ContactsCubitTest, JoiningAGroupStoresTheServersAnswerAndARefusalStoresNothing) {
    seed(10);
    signInAndSync(true);
    const std::int64_t group = kFirstGroup;
    const std::int64_t refused = kFirstGroup + 1;
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/refuse_membership"),
                    Json{{"orvo_ids", {refused}}});
    service.resetRequests();

    EXPECT_TRUE(test::await(contacts->changeGroupMembership(group, true)));
    const Json puts = service.requestsTo(QStringLiteral("/group_memberships"));
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"]["data"]["groups_orvo_ids_to_join"], Json::array({group})) << puts.dump();
    EXPECT_EQ(puts[0]["body"]["data"]["groups_orvo_ids_to_leave"], Json::array()) << puts.dump();
    const auto joined = test::await(ContactsRepository::findOrgGroup(group));
    ASSERT_TRUE(joined.has_value());
    EXPECT_TRUE(joined->isMember);
    EXPECT_TRUE(joined->canGroupMessage);

    const auto before = test::await(ContactsRepository::findOrgGroup(refused));
    EXPECT_FALSE(test::await(contacts->changeGroupMembership(refused, true)));
    EXPECT_EQ(test::await(ContactsRepository::findOrgGroup(refused)), before);

    // Leaving turns both back, again from the server's answer.
    EXPECT_TRUE(test::await(contacts->changeGroupMembership(group, false)));
    const auto left = test::await(ContactsRepository::findOrgGroup(group));
    EXPECT_FALSE(left->isMember);
    EXPECT_FALSE(left->canGroupMessage);
}

// A tapped row or the away screen's forwarding person: an id of another kind yields none.
TEST_F(ContactsCubitTest, FindingAContactYieldsTheIndividualOrNoneForAGroupsId) {
    seed(10);
    signInAndSync(true);
    const std::optional<IndividualEntity> person = test::await(contacts->findContact(kFirstSeeded));
    ASSERT_TRUE(person.has_value());
    EXPECT_EQ(person->orvoId, kFirstSeeded);
    EXPECT_EQ(test::await(contacts->findContact(kFirstOnCall)), std::nullopt);
}

// The refresh sends each stored on-call group with its last update in whole seconds;
// unknown ids are marked deleted, updated groups stored; an empty answer changes nothing.
TEST_F(ContactsCubitTest, RefreshingOnCallGroupsMarksUnknownOnesDeletedAndStoresUpdatedOnes) {
    seed(10);
    signInAndSync(true);
    test::await(contacts->refreshOnCallGroups());
    const auto unchanged = test::await(ContactsRepository::getAllActiveOnCallGroups());
    ASSERT_EQ(unchanged.size(), 2u);

    // The first group gone from the directory, the second renamed 1.5 s after its known update.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/remove"),
                    Json{{"orvo_ids", {kFirstOnCall}}});
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                    Json{{"orvo_id", kFirstOnCall + 1},
                         {"kind", "oncall"},
                         {"name", "Night cover"},
                         {"updated_ms", 1700000001500}});
    service.resetRequests();
    test::await(contacts->refreshOnCallGroups());
    const Json posts = service.requestsTo(QStringLiteral("/oncall/updates"));
    ASSERT_EQ(posts.size(), 1u);
    const Json known = posts[0]["body"]["known_oncall_groups"];
    ASSERT_EQ(known.size(), 2u) << known.dump();
    for (const Json& entry : known) {
        EXPECT_EQ(entry["last_updated_epoch"], 1700000000) << entry.dump();
    }
    const auto active = test::await(ContactsRepository::getAllActiveOnCallGroups());
    ASSERT_EQ(active.size(), 1u);
    EXPECT_EQ(active[0].orvoId, kFirstOnCall + 1);
    EXPECT_EQ(active[0].name, QStringLiteral("Night cover"));
}

TEST_F(ContactsCubitTest, DeletingAMessagingGroupThatIsNotStoredFailsAfterTheServerCall) {
    seed(3);
    makeContacts();
    EXPECT_THROW(test::await(contacts->deleteMessagingGroup(950123)), Exception);
    EXPECT_EQ(service.requestsTo(QStringLiteral("/multiparties/950123")).size(), 1u);
}

// Only groups are starred here: an individual only logs the warning, with the stack of the
// call, and nothing is stored.
TEST_F(ContactsCubitTest, StarringAnIndividualLogsTheWarningWithItsStackAndStoresNothing) {
    seed(3);
    makeContacts();
    IndividualEntity person;
    person.orvoId = 920801;
    test::LogCapture log;
    test::await(contacts->updateContactStarred(ContactsCubit::StarrableGroup(person), true));
    const QStringList warnings =
        log.records().filter(QStringLiteral("Unknown type of contact unable to toggle isStarred OrvoID: "
                                            "920801 \"IndividualEntity\""));
    ASSERT_EQ(warnings.size(), 1) << log.records().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(warnings.front().contains(QStringLiteral("#1 orvo::ContactsCubit::updateContactStarred")))
        << warnings.front().toStdString();
    EXPECT_FALSE(test::await(ContactsRepository::getIndividual(920801)).has_value());
}

// ---- searches

class ContactsSearchTest : public ContactsCubitTest {
protected:
    void makeSearch() {
        search = std::make_unique<ContactsSearchCubit>(appConfig, *contacts, settings);
        states = search->listen([this](const ContactsSearchState& s) {
            if (!s.isDataRequested && s.status == StateStatus::success) {
                ++results;
            }
        });
    }
    // Runs a search and waits for its result.
    void run(ContactsSearchFilter filter, QString term = {}) {
        search->search(filter, false, false, false, std::move(term), true);
        waitForResult();
    }
    void waitForResult() {
        ASSERT_TRUE(test::waitUntil([&] {
            return search->state().status == StateStatus::success && !search->state().isDataRequested &&
                   !search->hasPendingDebounce(DebounceKey::named("ContactsSearchCubit.page")) &&
                   !search->hasPendingDebounce(DebounceKey::named("ContactsSearchCubit.search"));
        }));
        test::drainEvents();
    }
    std::vector<std::int64_t> ids() const {
        std::vector<std::int64_t> list;
        for (const ContactView& row : search->state().contacts) {
            list.push_back(row.orvoId);
        }
        return list;
    }
    bool lists(std::int64_t id) const {
        const auto list = ids();
        return std::find(list.begin(), list.end(), id) != list.end();
    }

    Subscription states;
    int results = 0;
};

// 250 individuals: a page is 100 rows, the next page 200; a page that was not full has no next.
TEST_F(ContactsSearchTest, AnErrorReportedToTheHolderIsLoggedUnderItsNameThenPassedOn) {
    makeContacts();
    makeSearch();
    test::LogCapture log;
    search->addError(std::make_exception_ptr(StateError(QStringLiteral("query failed"))),
                     QStringLiteral("#0 here"));
    EXPECT_EQ(log.count(QStringLiteral("SearchContactsCubit error."), AppLogLevel::error), 1);
    EXPECT_EQ(log.count(QStringLiteral("Error occurred in ContactsSearchCubit."), AppLogLevel::error), 1);
}

TEST_F(ContactsSearchTest, PagesGrowByAHundredOnlyAfterAFullPage) {
    seed(250);
    signInAndSync(true);
    makeSearch();
    run(ContactsSearchFilter::individuals);
    EXPECT_EQ(search->state().contacts.size(), 100u);
    EXPECT_EQ(search->state().pagesLoaded, 1);
    search->loadNextPage();
    waitForResult();
    EXPECT_EQ(search->state().contacts.size(), 200u);
    search->loadNextPage();
    waitForResult();
    EXPECT_EQ(search->state().contacts.size(), 250u);
    EXPECT_EQ(search->state().pagesLoaded, 3);
    search->loadNextPage(); // 250 of 300: the last page was not full
    EXPECT_FALSE(search->hasPendingDebounce(DebounceKey::named("ContactsSearchCubit.page")));
    EXPECT_EQ(search->state().pagesLoaded, 3);
    search->resetLoadedPages();
    waitForResult();
    EXPECT_EQ(search->state().contacts.size(), 100u);
    // The user is never listed.
    search->search(ContactsSearchFilter::allContacts, false, false, false, QString());
    waitForResult();
    EXPECT_FALSE(lists(kAliceId));
}

// The sign-in reaches a new search a turn after it is made; a search that ran before
// then lists once the user is known instead of staying empty.
TEST_F(ContactsSearchTest, ASearchThatRanBeforeTheSignInReachedItListsOnceItDoes) {
    seed(3);
    makeContacts();
    makeSearch();
    search->search(ContactsSearchFilter::individuals, false, false, false, QString(), true);
    ASSERT_TRUE(test::waitUntil(
        [&] { return !search->hasPendingDebounce(DebounceKey::named("ContactsSearchCubit.search")); }));
    test::drainEvents();
    EXPECT_EQ(search->state().status, StateStatus::request) << "nothing to list without a user";
    AuthorizationEventsBlocMixin::emitSignIn(kAliceId, true);
    waitForSyncEnd();
    // The page runs at once and again when the sync completes: the last run lists all three.
    ASSERT_TRUE(test::waitUntil([&] { return search->state().contacts.size() == 3u; }));
    EXPECT_EQ(search->state().pagesLoaded, 1);
}

// Runs of blanks match anything between the words; the user is left out even when starred.
TEST_F(ContactsSearchTest, BlanksBetweenWordsMatchAnythingAndTheUserIsNeverListed) {
    seed(3);
    signInAndSync(true);
    IndividualEntity john = *test::await(ContactsRepository::getIndividual(kFirstSeeded));
    john.firstName = QStringLiteral("John");
    john.lastName = QStringLiteral("Smith");
    test::await(ContactsRepository::upsertIndividual(john));
    sql("UPDATE individuals SET is_starred = 1");
    makeSearch();
    run(ContactsSearchFilter::individuals, QStringLiteral("jo  sm"));
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{kFirstSeeded}));
    search->search(ContactsSearchFilter::individuals, false, false, true, QString());
    waitForResult();
    EXPECT_FALSE(lists(kAliceId));
    EXPECT_EQ(search->state().contacts.size(), 3u);
}

// With the switch off, all contacts leave the on-call groups out and their own filter
// lists them; switching on re-queries with the same pages and adds them.
TEST_F(ContactsSearchTest, OnCallGroupsFollowTheSwitchOnlyInAllContacts) {
    seed(150);
    signInAndSync(true);
    makeSearch();
    ASSERT_FALSE(search->state().isOnCallEnabled);
    run(ContactsSearchFilter::onCallGroups);
    EXPECT_EQ(ids(), (std::vector<std::int64_t>{kFirstOnCall, kFirstOnCall + 1}));
    run(ContactsSearchFilter::allContacts);
    search->loadNextPage();
    waitForResult();
    ASSERT_EQ(search->state().pagesLoaded, 2);
    EXPECT_FALSE(lists(kFirstOnCall));

    AppConfigEntity config = appConfig.state().appConfig.value_or(AppConfigEntity{});
    config.onCallGroups = true;
    appConfig.emit(appConfig.state().copyWith(StateStatus::success, std::optional<AppConfigEntity>(config)));
    ASSERT_TRUE(test::waitUntil([&] { return lists(kFirstOnCall); }));
    EXPECT_TRUE(search->state().isOnCallEnabled);
    EXPECT_EQ(search->state().pagesLoaded, 2);
}

// A sort change re-sorts at once; a finished sync re-queries once per complete event.
TEST_F(ContactsSearchTest, ASortChangeResortsAndACompleteSyncRequeriesOncePerCompleteEvent) {
    seed(3);
    signInAndSync(true);
    IndividualEntity first = *test::await(ContactsRepository::getIndividual(kFirstSeeded));
    first.firstName = QStringLiteral("Zed");
    first.lastName = QStringLiteral("Adams");
    test::await(ContactsRepository::upsertIndividual(first));
    makeSearch();
    run(ContactsSearchFilter::individuals);
    // Last name first (the default): Adams sorts before Last1, Last2.
    EXPECT_EQ(ids().front(), kFirstSeeded);
    UserSettingsBean firstNames;
    firstNames.contactsSortOrder = ContactsNameOrder::firstNameLastName;
    settings.emit(firstNames);
    ASSERT_TRUE(test::waitUntil([&] { return ids().back() == kFirstSeeded; }));

    test::drainEvents();
    int requeries = 0;
    test::LogCapture log;
    steps.clear();
    contacts->syncContacts();
    waitForSyncEnd();
    test::drainEvents();
    requeries = log.count(QStringLiteral("Sync contacts done, reload contacts."), AppLogLevel::info);
    int completes = 0;
    for (const ContactsSyncProgress& step : steps) {
        completes += step.complete ? 1 : 0;
    }
    EXPECT_EQ(requeries, completes);
    EXPECT_EQ(completes, 2);
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

using test::ContactsCubitTest;
using test::kAliceId;
using test::kFirstSeeded;

// ---- selection and following one stored contact

class FollowedGroup : public DatabaseContactMixin<GroupEntityBase> {
public:
    int changes = 0;
    int gone = 0;

protected:
    void onContactChanged() override { ++changes; }
    void onContactNull() override { ++gone; }
};

TEST_F(ContactsCubitTest, TheSelectionIgnoresTheSameContactAndSignOutClearsIt) {
    ContactsSelectionCubit selection;
    int emitted = 0;
    Subscription counting = selection.listen([&](const ContactsSelectionState&) { ++emitted; });
    ContactEntityBase contact;
    contact.orvoId = 42;
    contact.contactType = OrvoContactType::user;
    selection.select(contact);
    selection.select(contact);
    test::drainEvents();
    EXPECT_EQ(emitted, 1);
    AuthorizationEventsBlocMixin::emitSignOut();
    ASSERT_TRUE(test::waitUntil([&] { return !selection.state().value.has_value(); }));
}

// The screen shows the given group at once, then each stored version; a removed row
// reaches the screen's hook, and a group marked deleted still is a row.
TEST_F(ContactsCubitTest, AFollowedGroupShowsEachStoredVersionAndItsRemoval) {
    MessagingGroupEntity group;
    group.orvoId = 950001;
    group.contactType = OrvoContactType::messagingGroup;
    group.name = QStringLiteral("Ward 4");
    group.isMember = true;
    group.members = {kAliceId, kFirstSeeded};
    test::await(ContactsRepository::upsertMessagingGroup(group));
    FollowedGroup screen;
    screen.subscribeToContactUpdates(group);
    EXPECT_EQ(screen.changes, 1);
    ASSERT_TRUE(test::waitUntil([&] { return screen.changes >= 2; }));

    group.name = QStringLiteral("Ward 4 nights");
    test::await(ContactsRepository::upsertMessagingGroup(group));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto* stored =
            screen.contact() ? std::get_if<MessagingGroupEntity>(&*screen.contact()) : nullptr;
        return stored && stored->name == QStringLiteral("Ward 4 nights");
    }));
    EXPECT_EQ(screen.gone, 0);
    ContactView removed;
    removed.orvoId = group.orvoId;
    removed.contactType = OrvoContactType::messagingGroup;
    test::await(ContactsRepository::deleteContact(removed));
    ASSERT_TRUE(test::waitUntil([&] { return screen.gone == 1; }));
    screen.dispose();
}

} // namespace
} // namespace orvo
