/*
 * Checks the contacts list query against a scratch user database. The fixture stores a small cast
 * of people and one messaging group, and its helper turns a query into the ids that a live stream
 * delivers, so most tests compare plain id lists in order. They cover filters, search, ordering
 * and limits on hand-picked rows, a watching stream during a sync, and a grid of queries held
 * against one plain SQL statement over the view. The last tests look at finding, deleting and
 * streaming a single contact, and at the search pattern on its own.
 */
#include "database/repositories/contacts_repository.h"
#include "database/service/database_service.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Id of the user whose list is built. The query must leave this row out, so "Me Myself" appears in
// no expected list.
constexpr std::int64_t kContactsViewMe = 1;

IndividualEntity contactsViewPerson(std::int64_t id, const QString& first, const QString& last,
                                    const QString& origin = "org",
                                    ContactActivityStatus status = ContactActivityStatus::active,
                                    bool starred = false) {
    IndividualEntity individual;
    individual.orvoId = id;
    individual.contactType = OrvoContactType::user;
    individual.firstName = first;
    individual.lastName = last;
    // An empty origin leaves the field unset, which is the state the "origin IS NULL" conditions
    // look for; an empty text would be a different value.
    if (!origin.isEmpty()) {
        individual.origin = origin;
    }
    individual.service = false;
    individual.activityStatus = status;
    individual.isStarred = starred;
    individual.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC);
    return individual;
}

// list() falls back to these kinds when a query names none, so a case that says nothing about
// kinds sees people and groups together.
const std::vector<OrvoContactType> kAllKinds{OrvoContactType::user, OrvoContactType::organizationGroup,
                                             OrvoContactType::messagingGroup, OrvoContactType::onCallGroup,
                                             OrvoContactType::roleGroup};

class ContactsViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Rows differ in what the filters look at: 10 is the only starred one, 12 is a direct
        // contact, 13 has no origin, 14 is still syncing but must be listed, 15 and 16 must stay
        // hidden for their status, and 17 carries a literal percent sign. 10 and 11 have swapped
        // names, so a search has to try both name orders.
        test::await(DatabaseService::userDatabase()->individualsDao().upsertAll({
            contactsViewPerson(kContactsViewMe, "Me", "Myself"),
            contactsViewPerson(10, "Ann", "Lee", "org", ContactActivityStatus::active, true),
            contactsViewPerson(11, "Lee", "Ann"),
            contactsViewPerson(12, "Joann", "Leeds", "direct"),
            contactsViewPerson(13, "Zed", "Adams", ""),
            contactsViewPerson(14, "Amy", "Zed", "org", ContactActivityStatus::syncing),
            contactsViewPerson(15, "Gone", "Ann", "org", ContactActivityStatus::deleted),
            contactsViewPerson(16, "Failed", "Ann", "org", ContactActivityStatus::failed),
            contactsViewPerson(17, "Per%cent", "Sign"),
        }));
        // The group sets no origin, so hiding messaging contacts must drop it along with person
        // 13. Its name sorts right after "Ann Lee", because a space comes before an apostrophe.
        MessagingGroupEntity group;
        group.orvoId = 30;
        group.name = QStringLiteral("Ann's chat");
        group.contactType = OrvoContactType::messagingGroup;
        group.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
        test::await(ContactsRepository::upsertMessagingGroup(group));
    }

    // Runs the query as the fixture's user and returns the ids in list order. The user id is
    // overwritten and an empty kind list is replaced, so a query without kinds can't be examined
    // through this helper. If no result arrives in time, the expectation fails and an empty list
    // comes back.
    std::vector<std::int64_t> list(ContactsRepository::ContactsViewQuery query) {
        query.userOrvoId = kContactsViewMe;
        if (query.contactTypes.empty()) {
            query.contactTypes = kAllKinds;
        }
        // Declared before the stream and the subscription so that it is destroyed after them; the
        // callback writes to it by reference.
        std::optional<std::vector<ContactView>> rows;
        LiveQuery<std::vector<ContactView>> live = ContactsRepository::streamContactsViews(query);
        Subscription subscription = live.listen([&](const std::vector<ContactView>& value) { rows = value; });
        EXPECT_TRUE(test::waitUntil([&] { return rows.has_value(); }));
        std::vector<std::int64_t> ids;
        for (const ContactView& row : rows.value_or(std::vector<ContactView>{})) {
            ids.push_back(row.orvoId);
        }
        return ids;
    }

    // As a member it is constructed before SetUp runs, which already writes through
    // DatabaseService, and it is destroyed after the test body has ended.
    test::ScratchDatabases m_databases{kContactsViewMe};
};

TEST_F(ContactsViewTest, FiltersSearchesAndOrder) {
    using Q = ContactsRepository::ContactsViewQuery;
    struct Case {
        const char* what;
        Q query;
        std::vector<std::int64_t> expected;
    };
    const QString nbsp = QString(QChar(0x00A0));
    // The expected ids follow the joined name. By first name that is Amy Zed, Ann Lee, Ann's chat,
    // Joann Leeds, Lee Ann, Per%cent Sign, Zed Adams, hence 14, 10, 30, 12, 11, 17, 13. Searching
    // "ann lee" also finds 12, as the words may sit inside longer names, and 11 through its
    // last-name-first form.
    const std::vector<Case> cases{
        {"own, deleted and failed rows hidden, first-name order", Q{}, {14, 10, 30, 12, 11, 17, 13}},
        {"last-name-first order",
         Q{.nameOrder = ContactsNameOrder::lastNameFirstName},
         {13, 11, 30, 10, 12, 17, 14}},
        {"starred only", Q{.starredOnly = true}, {10}},
        {"hide messaging contacts drops groups and rows without origin",
         Q{.hideMessagingContacts = true},
         {14, 10, 12, 11, 17}},
        {"hide non-members drops direct contacts", Q{.hideNonOrvoContacts = true}, {14, 10, 30, 11, 17, 13}},
        {"runs of white space", Q{.search = QStringLiteral("  ann   lee ")}, {10, 12, 11}},
        {"a no-break space counts as white space",
         Q{.search = QStringLiteral("ann") + nbsp + QStringLiteral("lee")},
         {10, 12, 11}},
        {"a literal percent sign", Q{.search = QStringLiteral("%")}, {17}},
        {"a literal underscore matches nothing here", Q{.search = QStringLiteral("_")}, {}},
        {"one kind", Q{.contactTypes = {OrvoContactType::messagingGroup}}, {30}},
        {"the limit", Q{.limit = 2}, {14, 10}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list(c.query), c.expected) << c.what;
    }
}

TEST_F(ContactsViewTest, PagingRaisesTheLimitAndRowsStayWhileSyncing) {
    std::vector<IndividualEntity> many;
    for (int i = 0; i < 250; ++i) {
        many.push_back(
            contactsViewPerson(1000 + i, QStringLiteral("P%1").arg(i, 3, 10, QLatin1Char('0')), "X"));
    }
    // With the seven visible fixture rows the list now has 257 entries, more than either limit
    // below, so the sizes show the limit and not the end of the data.
    test::await(DatabaseService::userDatabase()->individualsDao().upsertAll(many));
    EXPECT_EQ(list({.limit = 100}).size(), 100u);
    EXPECT_EQ(list({.limit = 200}).size(), 200u);

    // A watching list sees every page write once and never loses the syncing rows.
    ContactsRepository::ContactsViewQuery query{
        .userOrvoId = kContactsViewMe, .contactTypes = kAllKinds, .limit = 1000};
    std::vector<std::size_t> sizes;
    LiveQuery<std::vector<ContactView>> live = ContactsRepository::streamContactsViews(query);
    Subscription subscription =
        live.listen([&](const std::vector<ContactView>& rows) { sizes.push_back(rows.size()); });
    // The first result has to arrive before any write: its size, 257, is the baseline that the
    // later checks compare with.
    ASSERT_TRUE(test::waitUntil([&] { return sizes.size() == 1; }));
    std::vector<std::int64_t> ids;
    for (const IndividualEntity& individual : many) {
        ids.push_back(individual.orvoId);
    }
    // From here the calls follow a sync: mark the 250 rows, store two pages of 100 as active
    // again, then delete what is still marked. The order matters, as a page stored after the last
    // step would come too late to keep its rows.
    test::await(ContactsRepository::markContactsWithStatus(ids));
    test::await(DatabaseService::userDatabase()->individualsDao().upsertAll(
        std::vector<IndividualEntity>(many.begin(), many.begin() + 100)));
    test::await(DatabaseService::userDatabase()->individualsDao().upsertAll(
        std::vector<IndividualEntity>(many.begin() + 100, many.begin() + 200)));
    test::await(ContactsRepository::markSyncingContactsAsDeleted());
    // 50 marked people were in no page, and fixture row 14 was syncing from the start, so 51 rows
    // go and 257 becomes 206. The size check keeps a lone first result from counting as settled.
    const bool settled =
        test::waitUntil([&] { return sizes.size() >= 2 && sizes.back() == sizes.front() - 51; });
    ASSERT_TRUE(settled) << ::testing::PrintToString(sizes);
    // Lets late results arrive, so that the checks below see them too.
    test::drainEvents();
    // The 50 rows no page carried and the fixture's syncing row go only at the last mark.
    const auto firstDrop = std::find(sizes.begin(), sizes.end(), sizes.back());
    // Splits the sizes at the first one equal to the final size. Only 257 may stand before it and
    // only 206 from there on; a value such as 157 would mean that rows vanished between the pages.
    EXPECT_TRUE(std::all_of(sizes.begin(), firstDrop, [&](std::size_t size) {
        return size == sizes.front();
    })) << ::testing::PrintToString(sizes);
    EXPECT_TRUE(std::all_of(firstDrop, sizes.end(), [&](std::size_t size) { return size == sizes.back(); }));
    EXPECT_LE(sizes.size(), 5u); // at most one run per write, plus the first
}

// The list runs each part of the view ordered and limited on its own; it must give the
// rows of the plain statement over the whole view, for every kind, flag and limit.
TEST_F(ContactsViewTest, GivesTheRowsOfTheWholeViewStatement) {
    std::vector<IndividualEntity> people;
    // Even indexes get upper-case first names, so "AN0", "bn1", "CN2" come out in that order only
    // when case is ignored. Last names count down from L39 to L0, which gives the other name order
    // a different sequence. The index in each name keeps sort texts distinct, so a limit always
    // cuts at a defined row.
    for (int i = 0; i < 40; ++i) {
        const QString first = QStringLiteral("%1n%2").arg(QChar(static_cast<char16_t>(u'a' + i % 26))).arg(i);
        people.push_back(contactsViewPerson(
            100 + i, i % 2 ? first : first.toUpper(), QStringLiteral("L%1").arg(39 - i),
            i % 5 == 0 ? "" : (i % 7 == 0 ? "direct" : "org"),
            i % 9 == 0 ? ContactActivityStatus::deleted : ContactActivityStatus::active, i % 3 == 0));
    }
    // The plain statement has no condition on this flag, so the list has to treat the row just as
    // the view does.
    people[4].service = true;
    test::await(DatabaseService::userDatabase()->individualsDao().upsertAll(people));
    std::vector<OrganizationGroupEntity> groups;
    for (int i = 0; i < 8; ++i) {
        OrganizationGroupEntity group;
        group.orvoId = 200 + i;
        // Initials b, e, h and so on up to w fall between those of the people, so a limited list
        // has to merge kinds and can't simply append one after another.
        group.name = QStringLiteral("%1 group %2").arg(QChar(static_cast<char16_t>(u'b' + i * 3))).arg(i);
        group.roleType = i % 2 == 0;
        group.contactType = group.roleType ? OrvoContactType::roleGroup : OrvoContactType::organizationGroup;
        group.isStarred = i % 3 == 0;
        group.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(5, Qt::UTC);
        groups.push_back(group);
    }
    test::await(ContactsRepository::upsertOrganizationGroupList(groups));
    for (int i = 0; i < 4; ++i) {
        OnCallGroupEntity onCall;
        onCall.orvoId = 300 + i;
        onCall.name = QStringLiteral("%1 on call").arg(QChar(static_cast<char16_t>(u'c' + i * 5)));
        onCall.contactType = OrvoContactType::onCallGroup;
        // The last on-call group, 303, must be hidden for its status like a failed person.
        onCall.activityStatus = i == 3 ? ContactActivityStatus::failed : ContactActivityStatus::active;
        onCall.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(7, Qt::UTC);
        test::await(ContactsRepository::upsertOnCallGroup(onCall));
    }

    // The reference for the list. Placeholders ?1 to ?9 are fixed and %1 takes those of the kinds.
    // With ?4 at 0 the star condition accepts both values, with 1 only starred rows. Rows without
    // an origin pass the ?5 condition and are dropped by ?6 alone. TRIM removes the space that an
    // empty last name would leave.
    const QString whole = QStringLiteral(
        "SELECT contacts_view.*, (CASE WHEN ?7 THEN TRIM(last_name || ' ' || first_name) ELSE "
        "TRIM(first_name || ' ' || last_name) END) AS searchOrder FROM contacts_view "
        "WHERE orvo_id != ?1 AND contact_activity_status NOT IN (?8,?9) AND contact_type IN (%1) "
        "AND (first_name || ' ' || last_name LIKE '%' || ?2 || '%' ESCAPE '\\' "
        "OR last_name || ' ' || first_name LIKE '%' || ?2 || '%' ESCAPE '\\') "
        "AND (is_starred = 1 OR is_starred = ?4) AND NOT (?6 AND origin IS NULL) "
        "AND (origin IS NULL OR (CASE WHEN ?5 THEN origin != 'direct' ELSE true END)) "
        "ORDER BY searchOrder COLLATE NOCASE LIMIT ?3");
    const auto expected = [&](const ContactsRepository::ContactsViewQuery& query) {
        // The position in this list is the placeholder number, so the order must match the
        // statement: the limit is third, the name order seventh.
        SqlArgs args{static_cast<long long>(kContactsViewMe),
                     ContactsRepository::contactsSearchPattern(query.search),
                     query.limit,
                     query.starredOnly ? 1 : 0,
                     query.hideNonOrvoContacts ? 1 : 0,
                     query.hideMessagingContacts ? 1 : 0,
                     query.nameOrder == ContactsNameOrder::lastNameFirstName ? 1 : 0,
                     static_cast<long long>(ContactActivityStatus::deleted),
                     static_cast<long long>(ContactActivityStatus::failed)};
        QStringList kinds;
        for (OrvoContactType kind : query.contactTypes) {
            // Added first and named afterwards, so the new size is its own number: nine values
            // precede the kinds, and the first one becomes ?10.
            args.emplace_back(static_cast<long long>(kind));
            kinds << QStringLiteral("?%1").arg(args.size());
        }
        std::vector<std::int64_t> ids;
        for (const ContactView& row : test::await(DatabaseService::userQueryAdapter()->queryList<ContactView>(
                 whole.arg(kinds.join(QLatin1Char(','))), &ContactView::fromDbMap, std::move(args)))) {
            ids.push_back(row.orvoId);
        }
        return ids;
    };

    // Counts the queries with a non-empty reference. Two empty lists are equal as well, so without
    // this the grid's 960 comparisons could pass while proving little.
    int compared = 0;
    for (ContactsNameOrder order :
         {ContactsNameOrder::firstNameLastName, ContactsNameOrder::lastNameFirstName}) {
        for (int limit : {1, 3, 12, 30, 1000}) {
            // Each bit switches one filter: 1 hides messaging contacts, 2 hides direct contacts, 4
            // keeps starred rows only. So 5 is the first and the last together.
            for (int flags = 0; flags < 8; ++flags) {
                for (const char* search : {"", "n1", "group", "b"}) {
                    for (const std::vector<OrvoContactType>& kinds :
                         {kAllKinds, std::vector<OrvoContactType>{OrvoContactType::user},
                          std::vector<OrvoContactType>{OrvoContactType::roleGroup,
                                                       OrvoContactType::onCallGroup}}) {
                        const ContactsRepository::ContactsViewQuery query{
                            .userOrvoId = kContactsViewMe,
                            .contactTypes = kinds,
                            .hideMessagingContacts = (flags & 1) != 0,
                            .hideNonOrvoContacts = (flags & 2) != 0,
                            .limit = limit,
                            .starredOnly = (flags & 4) != 0,
                            .search = QString::fromLatin1(search),
                            .nameOrder = order};
                        const std::vector<std::int64_t> want = expected(query);
                        compared += want.empty() ? 0 : 1;
                        ASSERT_EQ(list(query), want)
                            << "order " << static_cast<int>(order) << ", limit " << limit << ", flags "
                            << flags << ", search '" << search << "', kinds " << kinds.size();
                    }
                }
            }
        }
    }
    EXPECT_GT(compared, 400); // most combinations list something
}

TEST_F(ContactsViewTest, FindAndDeleteByViewRowAndStreamOneContact) {
    // The same id as the fixture's messaging group, but another kind. An id alone does not
    // identify a contact; the id and the kind together do.
    IndividualEntity twin = contactsViewPerson(30, "Twin", "Person");
    test::await(ContactsRepository::upsertIndividual(twin));
    const std::vector<ContactView> rows = test::await(ContactsRepository::findContactsByOrvoId(30));
    ASSERT_EQ(rows.size(), 2u);
    const auto group = std::find_if(rows.begin(), rows.end(), [](const ContactView& row) {
        return row.contactType == OrvoContactType::messagingGroup;
    });
    ASSERT_NE(group, rows.end());
    EXPECT_EQ(group->formattedName(), "Ann's chat");

    ContactEntityBase key;
    key.orvoId = 30;
    key.contactType = OrvoContactType::messagingGroup;
    std::vector<std::optional<ContactEntity>> seen;
    LiveQuery<std::optional<ContactEntity>> live = ContactsRepository::streamContact(key);
    Subscription subscription =
        live.listen([&](const std::optional<ContactEntity>& value) { seen.push_back(value); });
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 1; }));
    ASSERT_TRUE(seen[0].has_value());
    EXPECT_TRUE(std::holds_alternative<MessagingGroupEntity>(*seen[0]));

    // Deleting by the view row must remove the group only: its stream reports an empty value,
    // while the person with id 30 is still found.
    test::await(ContactsRepository::deleteContact(*group));
    ASSERT_TRUE(test::waitUntil([&] { return seen.size() == 2; }));
    EXPECT_FALSE(seen[1].has_value());
    EXPECT_TRUE(test::await(ContactsRepository::getIndividual(30)).has_value());

    // For this kind the stream is expected to end by itself. No value handler is passed, since
    // only the end callback matters here.
    key.contactType = OrvoContactType::unknown;
    bool ended = false;
    LiveQuery<std::optional<ContactEntity>> none = ContactsRepository::streamContact(key);
    Subscription noneSubscription = none.listen({}, [&] { ended = true; });
    EXPECT_TRUE(test::waitUntil([&] { return ended; }));
}

TEST(ContactsSearchPatternTest, EscapesAndJoinsWhiteSpaceRuns) {
    // Each run of white space becomes one "%", at the ends too. Text without spaces gets none, so
    // a caller that wants a substring match adds the outer wildcards itself, as the plain
    // statement above does.
    EXPECT_EQ(ContactsRepository::contactsSearchPattern("  ann   lee "), "%ann%lee%");
    EXPECT_EQ(ContactsRepository::contactsSearchPattern("50%_a\\b"), "50\\%\\_a\\\\b");
}

} // namespace
} // namespace orvo
