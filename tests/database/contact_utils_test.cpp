/*
 * Checks how contact records are turned into visible text and how service accounts are told apart
 * from people and groups. Small builders make a person or a group with the fields a case needs,
 * and table-driven tests compare each input with an exact expected result. The expected texts pin
 * a chain of fallbacks, from names to the e-mail address and last to the numeric id. The tests
 * open no database and share no state, so they can run in any order.
 */
#include "database/entities/contact_utils.h"
#include "foundation/i18n/translations.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// An optional argument that is left out stays nullopt, which the tests tell apart from a QString()
// that is present but empty. Pass {} to skip one in the middle, as the e-mail cases do for the
// last name.
IndividualEntity individual(std::int64_t id, const QString& first, std::optional<QString> last = {},
                            std::optional<QString> email = {}, std::optional<QString> displayName = {}) {
    IndividualEntity person;
    person.orvoId = id;
    person.contactType = OrvoContactType::user;
    person.firstName = first;
    person.lastName = std::move(last);
    person.email = std::move(email);
    person.displayName = std::move(displayName);
    return person;
}

// The result falls back from the names to the e-mail and then to the id in decimal, sign included.
// Empty strings count as missing here, so an empty e-mail also ends at "42".
TEST(ContactUtilsTest, assembleContactName) {
    struct Case {
        std::optional<QString> first;
        std::int64_t id;
        // Members left out of the designated initializer keep their defaults, so {} stands for no
        // last name, no e-mail, no prefix and first name first.
        ContactNameParts parts;
        QString expected;
    };
    const QString ann = QStringLiteral("Ann");
    const QString lee = QStringLiteral("Lee");
    const QString mail = QStringLiteral("ann@example.org");
    const QString card = QStringLiteral("CARD");
    // A missing part leaves no separator behind: one name alone gets no comma, and an empty prefix
    // adds no dot. In the spaced case the outcome matches joining first and trimming the ends
    // afterwards: "  Ann " and "Lee  " give "Ann  Lee", with both inner spaces kept.
    const Case cases[] = {
        {std::nullopt, 42, {}, QStringLiteral("42")},
        {QString(), 42, {.lastName = QString(), .email = QString()}, QStringLiteral("42")},
        {ann, 42, {.lastName = lee}, QStringLiteral("Ann Lee")},
        {ann, 42, {.lastName = lee, .isReverse = true}, QStringLiteral("Lee, Ann")},
        {ann, 42, {.lastName = lee, .acronymPrefix = card}, QStringLiteral("CARD · Ann Lee")},
        {ann,
         42,
         {.lastName = lee, .acronymPrefix = card, .isReverse = true},
         QStringLiteral("CARD · Lee, Ann")},
        {ann, 42, {.lastName = lee, .acronymPrefix = QString()}, QStringLiteral("Ann Lee")},
        {ann, 42, {}, ann},
        {ann, 42, {.isReverse = true}, ann},
        {QString(), 42, {.lastName = lee}, lee},
        {QString(), 42, {.lastName = lee, .isReverse = true}, lee},
        {std::nullopt, 42, {.email = mail}, mail},
        {std::nullopt, 42, {.email = mail, .isReverse = true}, mail},
        {std::nullopt, 42, {.email = mail, .acronymPrefix = card}, QStringLiteral("CARD · ann@example.org")},
        {QStringLiteral("  Ann "), 42, {.lastName = QStringLiteral("Lee  ")}, QStringLiteral("Ann  Lee")},
        {std::nullopt, -7, {}, QStringLiteral("-7")},
    };
    for (const Case& c : cases) {
        // EXPECT lets the remaining rows run after a failure. value_or is needed because a nullopt
        // first name has no text to print.
        EXPECT_EQ(ContactUtils::assembleContactName(c.first, c.id, c.parts), c.expected)
            << c.first.value_or(QStringLiteral("<none>")).toStdString() << " -> " << c.expected.toStdString();
    }
}

// A valid display name wins, then the names joined by ", " with the first name in front, then the
// e-mail, then the id. The comma form "Ann, Lee" is not the reversed form "Lee, Ann" that
// assembleContactName gives.
TEST(ContactUtilsTest, displayContactNameAndTitle) {
    struct Case {
        IndividualEntity person;
        QString display;
        QString title;
    };
    const Case cases[] = {
        {individual(42, QStringLiteral("Ann"), QStringLiteral("Lee")), QStringLiteral("Ann, Lee"),
         QStringLiteral("Ann, Lee")},
        {individual(42, QStringLiteral("Ann")), QStringLiteral("Ann"), QStringLiteral("Ann")},
        {individual(42, QString(), QStringLiteral("Lee")), QStringLiteral("Lee"), QStringLiteral("Lee")},
        {individual(42, QStringLiteral("Ann"), QStringLiteral("Lee"), {}, QStringLiteral("Dr. Ann Lee")),
         QStringLiteral("Dr. Ann Lee"), QStringLiteral("Dr. Ann Lee")},
        // An empty display name is not valid.
        {individual(42, QStringLiteral("Ann"), QStringLiteral("Lee"), {}, QString()),
         QStringLiteral("Ann, Lee"), QStringLiteral("Ann, Lee")},
        {individual(42, QString(), QString(), QStringLiteral("ann@example.org")),
         QStringLiteral("ann@example.org"), QStringLiteral("ann@example.org")},
        // A present but empty e-mail is still taken.
        {individual(42, QString(), {}, QString()), QString(), QString()},
        {individual(42, QString()), QStringLiteral("42"), QStringLiteral("42")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContactUtils::displayContactName(c.person), c.display) << c.display.toStdString();
        EXPECT_EQ(ContactUtils::getTitle(c.person), c.title) << c.title.toStdString();
    }
    EXPECT_FALSE(ContactUtils::isValidDisplayName(individual(1, QString())));
    EXPECT_TRUE(ContactUtils::isValidDisplayName(individual(1, QString(), {}, {}, QStringLiteral("x"))));
    // One entry that is present and not empty is enough for true. An empty list, a nullopt and an
    // empty string all count as no name.
    EXPECT_FALSE(ContactUtils::checkNames({}));
    EXPECT_FALSE(ContactUtils::checkNames({std::nullopt, QString()}));
    EXPECT_TRUE(ContactUtils::checkNames({std::nullopt, QStringLiteral("a")}));
}

TEST(ContactUtilsTest, individualNamesFollowTheNameOrderAndIgnoreTheDisplayName) {
    // The display name is set so that a formatName which used it would fail both comparisons
    // below.
    const IndividualEntity both =
        individual(42, QStringLiteral("Ann"), QStringLiteral("Lee"), {}, QStringLiteral("Dr. Lee"));
    EXPECT_EQ(both.formatName(ContactsNameOrder::firstNameLastName), QStringLiteral("Ann Lee"));
    EXPECT_EQ(both.formatName(ContactsNameOrder::lastNameFirstName), QStringLiteral("Lee, Ann"));
    // Without names or an e-mail both orders end at the id, with no stray comma in the reversed
    // one.
    const IndividualEntity nameless = individual(42, QString());
    EXPECT_EQ(nameless.formatName(ContactsNameOrder::firstNameLastName), QStringLiteral("42"));
    EXPECT_EQ(nameless.formatName(ContactsNameOrder::lastNameFirstName), QStringLiteral("42"));
}

// Members and non-members are separate arguments because the label counts their sum: 1 and 1 give
// "2 members", 0 and 1 give "1 member". The role flag sets roleType and contactType together so
// that the two agree.
OrganizationGroupEntity orgGroup(std::int64_t members, std::int64_t nonMembers, bool role, bool withParent) {
    OrganizationGroupEntity group;
    group.orvoId = 600;
    group.name = QStringLiteral("Ward 5");
    group.roleType = role;
    group.contactType = role ? OrvoContactType::roleGroup : OrvoContactType::organizationGroup;
    group.membersCount = members;
    group.non_members_count = nonMembers;
    if (withParent) {
        group.parentGroup = ParentGroup{1, std::nullopt, QStringLiteral("Hospital")};
    }
    return group;
}

// G needs a members vector of ids, which on-call and messaging groups have. Organisation groups
// hold whole persons there, so they have their own builder.
template <typename G> G memberGroup(std::vector<std::int64_t> members) {
    G group;
    group.orvoId = 500;
    group.name = QStringLiteral("Night team");
    group.members = std::move(members);
    group.membersCount = 99; // the member list decides, not the stored count
    return group;
}

// The kind is chosen with the role first: a role with a parent still reads "Role", while a parent
// turns a plain group into "Subgroup". The singular is for exactly 1, so an empty chat reads "0
// members".
TEST(ContactUtilsTest, groupTypeAndMembersStringForEachKindAndCount) {
    const Translations en = Translations::bundled();
    struct Case {
        GroupEntity group;
        QString expected;
    };
    const Case cases[] = {
        {orgGroup(1, 0, true, false), QStringLiteral("Role · 1 member")},
        {orgGroup(1, 1, true, true), QStringLiteral("Role · 2 members")},
        {orgGroup(0, 1, false, false), QStringLiteral("Group · 1 member")},
        {orgGroup(2, 0, false, false), QStringLiteral("Group · 2 members")},
        {orgGroup(1, 0, false, true), QStringLiteral("Subgroup · 1 member")},
        {orgGroup(1, 1, false, true), QStringLiteral("Subgroup · 2 members")},
        {memberGroup<OnCallGroupEntity>({7}), QStringLiteral("On-call group · 1 member")},
        {memberGroup<OnCallGroupEntity>({7, 8}), QStringLiteral("On-call group · 2 members")},
        {memberGroup<MessagingGroupEntity>({7}), QStringLiteral("Group chat · 1 member")},
        {memberGroup<MessagingGroupEntity>({7, 8}), QStringLiteral("Group chat · 2 members")},
        {memberGroup<MessagingGroupEntity>({}), QStringLiteral("Group chat · 0 members")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContactUtils::groupTypeAndMembersString(en, c.group), c.expected)
            << c.expected.toStdString();
    }
}

TEST(ContactUtilsTest, isServiceOrHardcodedContact) {
    const QString serviceMail = ContactUtils::virtualConversationServiceEmail();
    // The test stops here on an empty address, because toUpper() would leave it unchanged and the
    // upper-case row would no longer prove anything.
    ASSERT_FALSE(serviceMail.isEmpty());
    IndividualEntity flagged = individual(1, QStringLiteral("Bot"));
    flagged.service = true;
    IndividualEntity notFlagged = individual(2, QStringLiteral("Ann"), {}, QStringLiteral("ann@example.org"));
    notFlagged.service = false;
    // The flag is explicitly false here, so the true result has to come from the address alone.
    IndividualEntity serviceAccount = individual(3, QStringLiteral("VC"), {}, serviceMail);
    serviceAccount.service = false;
    IndividualEntity upperCase = individual(4, QStringLiteral("VC"), {}, serviceMail.toUpper());
    struct Case {
        ContactEntity contact;
        bool expected;
    };
    const Case cases[] = {
        {flagged, true},
        {notFlagged, false},
        {individual(5, QStringLiteral("Nobody")), false}, // service flag and e-mail absent
        {serviceAccount, true},
        {upperCase, false}, // the address must be equal, as written
        {memberGroup<MessagingGroupEntity>({1}), false},
        {memberGroup<OnCallGroupEntity>({1}), false},
        {orgGroup(1, 0, false, false), false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ContactUtils::isServiceOrHardcodedContact(cases[i].contact), cases[i].expected)
            << "case " << i;
    }
}

} // namespace
} // namespace orvo
