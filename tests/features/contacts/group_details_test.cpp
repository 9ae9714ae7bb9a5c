// A group's details against a real encrypted user database and the stand-in over HTTPS:
// which actions each kind and state offers, how many member rows show with the toggle,
// deleting a messaging group from the contacts pane, and a row gone from the database.
#include "features/contacts/details/group_details.h"

#include "app/window_input.h"
#include "database/repositories/contacts_repository.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/contacts/contacts_fixture.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/interaction.h"

#include "support/texts.h"
#include "ui/theme/app_theme.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::kAliceId;

// Stores the group and returns it as the database gives it back, so it needs the fixture's SetUp
// to have run. The count is taken from group.members, since the parameter has been moved from by
// then. The star is set so that the deletion test can see it being cleared.
MessagingGroupEntity messagingGroup(std::int64_t id, std::vector<std::int64_t> members, bool isMember) {
    MessagingGroupEntity group;
    group.orvoId = id;
    group.contactType = OrvoContactType::messagingGroup;
    group.name = QStringLiteral("Night team");
    group.members = std::move(members);
    group.membersCount = static_cast<std::int64_t>(group.members.size());
    group.isMember = isMember;
    group.isStarred = true;
    return test::await(ContactsRepository::upsertMessagingGroup(group));
}

// Everyone shares the last name and the profession, so a member row for "Dana" must read "Dana
// Ortiz" with "Nurse" beneath it.
IndividualEntity colleague(std::int64_t id, const char* first) {
    IndividualEntity individual;
    individual.orvoId = id;
    individual.contactType = OrvoContactType::user;
    individual.firstName = QString::fromLatin1(first);
    individual.lastName = QStringLiteral("Ortiz");
    individual.origin = QStringLiteral("orvo");
    individual.profession = QStringLiteral("Nurse");
    return test::await(ContactsRepository::upsertIndividual(individual));
}

class GroupDetailsTest : public test::ContactsCubitTest {
protected:
    void SetUp() override {
        // The base comes first because the colleagues are written to the database it opens. The
        // ids 30001 to 30005 are all named Dana Ortiz, so tests tell them apart by id; a case with
        // more than five members needs more of them here.
        ContactsCubitTest::SetUp();
        InAppModalProvider::remember(*window.navigator);
        makeContacts();
        for (std::int64_t id = 30001; id <= 30005; ++id) {
            colleague(id, "Dana");
        }
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the details are closed while contacts, selection and database
        // are still there, then the navigator is forgotten, and the base is torn down last.
        window.navigator->popUntilIsFirst();
        test::drainEvents();
        InAppModalProvider::forget(*window.navigator);
        ContactsCubitTest::TearDown();
    }

    // Opens the details as a route of their own and reports through the fixture: a search fills
    // searched, and the callback for a vanished group raises gone. The returned pointer is good
    // only until the route is popped.
    GroupDetails* show(const ContactEntity& group) {
        GroupDetails::Options options;
        options.contacts = contacts.get();
        options.selection = &selection;
        options.members.sessionUserOrvoId = [] { return std::optional<std::int64_t>(kAliceId); };
        options.members.displayOrder = [] { return ContactsNameOrder::firstNameLastName; };
        options.search = [this](const ContactEntity&, std::vector<std::int64_t> members) {
            searched = members;
        };
        auto* details = new GroupDetails(group, *window.navigator, options, [this] { ++gone; });
        window.navigator->push(RouteSettings{QString::fromLatin1(GroupDetails::kRoute), Json::object()},
                               details, RouteKind::page);
        test::drainEvents();
        return details;
    }

    // Light and dark: "<file>_light.png" and "<file>_dark.png".
    void screenshot(GroupDetails* details, const char* file) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        // The events are drained after each switch so that the widgets repaint in the new
        // brightness before the grab. Light is restored at the end because the theme is shared
        // with the tests that follow.
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(brightness);
            test::drainEvents();
            details->grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                    .filePath(QString::fromLatin1(file) + (brightness == Brightness::dark
                                                               ? QStringLiteral("_dark.png")
                                                               : QStringLiteral("_light.png"))));
        }
        AppTheme::instance().setBrightness(Brightness::light);
        test::drainEvents();
    }

    test::NavigatorWindow window;
    ContactsSelectionCubit selection;
    // Empty until a search is started, which keeps "no search" apart from a search over an empty
    // list of members.
    std::optional<std::vector<std::int64_t>> searched;
    int gone = 0;
};

struct MembersCase {
    const char* name;
    int members;
    int shownCollapsed;
    bool toggle;
};

class GroupDetailsMembersTest : public GroupDetailsTest, public ::testing::WithParamInterface<MembersCase> {};

TEST_P(GroupDetailsMembersTest, ThreeRowsShowCollapsedAndTheToggleOnlyAboveThree) {
    const MembersCase& c = GetParam();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < c.members; ++i) {
        // Member ids start at the first colleague stored in SetUp, so four members are 30001 to
        // 30004 and each row has a contact to load.
        ids.push_back(30001 + i);
    }
    GroupDetails* details = show(messagingGroup(950001, ids, true));
    EXPECT_EQ(details->list()->listedMembers().size(), static_cast<std::size_t>(c.shownCollapsed));
    // One divider fewer than rows: with four members, three rows show with two dividers, and after
    // the toggle is pressed all four rows are listed.
    EXPECT_EQ(details->list()->separatorCount(), c.shownCollapsed - 1) << "dividers between member rows only";
    ASSERT_EQ(details->membersHeader()->toggle() != nullptr, c.toggle);
    if (c.toggle) {
        EXPECT_EQ(details->membersHeader()->toggle()->text(), test::text(QStringLiteral("label.viewAll")));
        test::clickAt(details->membersHeader()->toggle());
        ASSERT_TRUE(test::waitUntil(
            [&] { return details->list()->listedMembers().size() == static_cast<std::size_t>(c.members); }));
        EXPECT_EQ(details->membersHeader()->toggle()->text(), test::text(QStringLiteral("label.view_less")));
    }
}

// The sizes sit below, at and just above the limit of three, so a limit off by one in either
// direction fails a case.
INSTANTIATE_TEST_SUITE_P(Sizes, GroupDetailsMembersTest,
                         ::testing::Values(MembersCase{"Two", 2, 2, false}, MembersCase{"Three", 3, 3, false},
                                           MembersCase{"Four", 4, 3, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The kind line is drawn in the theme's translucent hint colour, light and dark: its most
// covered pixels are the hint laid over the bar's background, never the hint made solid.
TEST_F(GroupDetailsTest, TheKindLineIsDrawnInTheTranslucentHintColour) {
    GroupDetails* details = show(messagingGroup(950207, {kAliceId, 30001}, true));
    auto* kind = details->findChild<QLabel*>(QStringLiteral("groupKind"));
    ASSERT_NE(kind, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return kind->isVisible() && !kind->text().isEmpty(); }));
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        // The picture is taken from the details and cut to the label's place, so it includes the
        // bar behind the text; the label grabbed alone would lack it. The corner pixel stands for
        // that background and must therefore stay free of text.
        const QImage shot = details->grab(QRect(kind->mapTo(details, QPoint(0, 0)), kind->size())).toImage();
        const QColor background = shot.pixelColor(0, 0);
        const QColor hint = currentTheme().hintColor;
        // With an opaque hint the blended and the solid colour would be the same, and the
        // comparison below could not tell them apart.
        ASSERT_LT(hint.alpha(), 255);
        // Lays one channel of the hint over the background in whole numbers, with 127 added for
        // rounding. A hint of 0 with alpha 128 over 255 gives (0 + 255 × 127 + 127) / 255 = 127.
        const auto over = [&](int top, int below) {
            return (top * hint.alpha() + below * (255 - hint.alpha()) + 127) / 255;
        };
        // The greatest change the red channel may show. In the example above it is 128, while
        // solid text would reach 255. The checks then accept 96 to 134: the upper bound rejects
        // solid text, the lower one a label that drew nothing or too faintly.
        const int full = std::abs(over(hint.red(), background.red()) - background.red());
        // The pixel that differs most from the background.
        int farthest = 0;
        // The edges of letters are only partly covered and lie closer to the background, so the
        // whole picture is searched for the strongest pixel.
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                farthest = std::max(farthest, std::abs(shot.pixelColor(x, y).red() - background.red()));
            }
        }
        EXPECT_LE(farthest, full + 6) << (brightness == Brightness::dark ? "dark" : "light");
        EXPECT_GE(farthest, full * 3 / 4) << "the text is drawn";
    }
    AppTheme::instance().setBrightness(Brightness::light);
    test::drainEvents();
}

// Under the kind's icon the avatar shows the group's id: blue for a role, grey for a
// messaging group.
TEST_F(GroupDetailsTest, TheAvatarShowsTheGroupsIdUnderItsIcon) {
    OrganizationGroupEntity role;
    role.orvoId = 910077;
    role.contactType = OrvoContactType::roleGroup;
    role.roleType = true;
    role.name = QStringLiteral("Charge Nurse");
    test::await(ContactsRepository::upsertContactsRoles({role}));
    // ContactEntity takes either kind of group, so one loop can run over both. The messaging group
    // is written to the database while the vector is being built; the role was stored just above.
    struct Case {
        ContactEntity group;
        const char* key;
        const char* id;
        QColor color;
    };
    const std::vector<Case> cases{
        {role, "label.contacts.avatar_label.role_id", "910077", QColor(0x00, 0x69, 0xA6)},
        {messagingGroup(940077, {30001, 30002}, true), "label.contacts.avatar_label.group_id", "940077",
         QColor(0x6E, 0x6E, 0x6E)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        GroupDetails* details = show(c.group);
        // label() is optional, so the expected text is wrapped as well, and an avatar without a
        // label fails instead of being read. The id is put into the translated text through its
        // "value" parameter.
        EXPECT_EQ(details->avatar()->label(),
                  std::optional(uiText(QString::fromLatin1(c.key),
                                       {{QStringLiteral("value"), QString::fromLatin1(c.id)}})));
        EXPECT_EQ(details->avatar()->labelColor(), c.color);
        // Closes the first group's details before the next ones open, so each pass starts from the
        // same navigator state.
        window.navigator->popUntilIsFirst();
        test::drainEvents();
    }
}

TEST_F(GroupDetailsTest, AMemberRowLoadsItsContactAndTheUsersOwnRowReadsYouWithoutTap) {
    // The user is stored as a contact with a name too, so "you" in the own row cannot come from a
    // contact that was missing.
    colleague(kAliceId, "Alice");
    GroupDetails* details = show(messagingGroup(950002, {30001, kAliceId}, true));
    MemberDetails* other = nullptr;
    MemberDetails* own = nullptr;
    // Rows may not exist yet and load their contacts on their own, so both pointers are fetched
    // again on each poll and used only once both rows report loaded.
    ASSERT_TRUE(test::waitUntil([&] {
        other = details->list()->memberRow(30001);
        own = details->list()->memberRow(kAliceId);
        return other != nullptr && own != nullptr && other->loaded() && own->loaded();
    }));
    EXPECT_EQ(own->title()->text(), test::text(QStringLiteral("cta.you")));
    EXPECT_FALSE(own->tappable());
    EXPECT_EQ(other->title()->text(), QStringLiteral("Dana Ortiz"));
    EXPECT_EQ(other->subtitle()->text(), QStringLiteral("Nurse"));
    EXPECT_TRUE(other->tappable());
    EXPECT_TRUE(details->chatButton()->isVisible()) << "a member may write";
    EXPECT_FALSE(details->broadcastButton()->isVisible()) << "never for a messaging group";
    ASSERT_NE(details->membersHeader()->editButton(), nullptr);
    // Of the members 30001 and the user, only 30001 is handed to the search. An unset result would
    // also fail this comparison, so it proves that the press arrived.
    test::clickAt(details->searchButton());
    EXPECT_EQ(searched, (std::vector<std::int64_t>{30001})) << "the search leaves the user out";
    screenshot(details, "group_details_pane");
}

TEST_F(GroupDetailsTest, AGroupTheUserLeftOffersDeleteButNoChatAndAMemberlessOnCallGroupOnlySearch) {
    // Looked at before the second details open, since those are pushed on top and could make these
    // buttons invisible for another reason.
    GroupDetails* left = show(messagingGroup(950003, {30001, 30002}, false));
    EXPECT_TRUE(left->deleteButton()->isVisible());
    EXPECT_FALSE(left->chatButton()->isVisible());
    EXPECT_FALSE(left->startButton()->isVisible());
    EXPECT_EQ(left->membersHeader()->editButton(), nullptr);

    OnCallGroupEntity onCall;
    onCall.orvoId = 950004;
    onCall.contactType = OrvoContactType::onCallGroup;
    onCall.name = QStringLiteral("Cardiology on call");
    // Both permissions are granted on purpose: with no members, broadcast and chat must still stay
    // hidden, so the empty member list decides and not a missing right.
    onCall.canBroadcast = true;
    onCall.canGroupMessage = true;
    GroupDetails* empty = show(onCall);
    EXPECT_TRUE(empty->searchButton()->isVisible());
    EXPECT_FALSE(empty->broadcastButton()->isVisible());
    EXPECT_FALSE(empty->chatButton()->isVisible());
    EXPECT_FALSE(empty->deleteButton()->isVisible());
}

TEST_F(GroupDetailsTest, DeletingAMessagingGroupAsksDeletesOnTheServerStoresItAndClearsTheSelection) {
    const MessagingGroupEntity group = messagingGroup(950005, {30001, 30002, kAliceId}, true);
    // Selected before the press, because clearing this selection is what the test later waits for.
    selection.select(group);
    GroupDetails* details = show(group);
    // Drops what was requested up to here, so the single request counted below can only come from
    // the deletion.
    service.resetRequests();
    test::clickAt(details->deleteButton());
    ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(*window.navigator) != nullptr; }));
    QPushButton* yes = test::topAlertButton(*window.navigator, QStringLiteral("cta.yes"));
    ASSERT_NE(yes, nullptr);
    test::clickAt(yes);
    // The checks that follow do not wait, so they depend on the selection being cleared after the
    // server has answered and the group has been stored. Moving the clearing earlier would make
    // them race with the deletion.
    ASSERT_TRUE(test::waitUntil([&] { return !selection.state().value.has_value(); }));
    const Json deletes = service.requestsTo(QStringLiteral("/multiparties/950005"));
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].value("method", ""), "DELETE");
    const auto stored = test::await(ContactsRepository::findMessagingGroup(950005));
    ASSERT_TRUE(stored.has_value());
    // The group stays in the database and is marked deleted. Membership and star were both true
    // when it was stored, so the two false values are real changes.
    EXPECT_EQ(stored->activityStatus, ContactActivityStatus::deleted);
    EXPECT_FALSE(stored->isMember);
    EXPECT_FALSE(stored->isStarred);
    EXPECT_EQ(window.navigator->top()->content(), details) << "in the pane no route is closed";
}

TEST_F(GroupDetailsTest, ARowRemovedFromTheDatabaseTellsTheHost) {
    show(messagingGroup(950006, {30001}, true));
    ASSERT_EQ(gone, 0);
    test::await(ContactsRepository::deleteMessagingGroupByOrvoId(950006));
    // Any number of calls above zero is accepted, since the test asks whether the host is told,
    // not how often. The check for zero before the removal rules out a call made while opening.
    EXPECT_TRUE(test::waitUntil([&] { return gone > 0; }));
}

} // namespace
} // namespace orvo
