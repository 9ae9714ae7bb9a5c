// The member picker and the group-info screen against a real encrypted user database and
// the stand-in over HTTPS: the selection's order and the commit's rule, the similar
// conversations, the name filter and the length limits, and creating a group once with the
// user among its participants exactly once, also when the first commit failed after it.
#include "features/app_services/app_routes.h"
#include "features/contacts/details/conversation_group_create.h"
#include "features/contacts/details/conversation_group_modify_members.h"
#include "features/contacts/details/conversation_members_edit_cubit.h"
#include "features/contacts/details/selected_members.h"

#include "app/window_input.h"
#include "database/repositories/app_users_repository.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/app_services/navigator_utils.h"
#include "features/chat_list/chats_cubit.h"
#include "features/contacts/contacts_fixture.h"
#include "foundation/async/detached.h"
#include "ui/input/orvo_text_field.h"
#include "ui/ui_test_support.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::kAliceId;

// Goes through upsertIndividual, so calling it again for an id that is already stored is harmless
// and simply hands the entity back. The first name carries the id, 30001 giving "Dana30001", and
// the test of the default group name relies on that text.
IndividualEntity memberPickerColleague(std::int64_t id) {
    IndividualEntity individual;
    individual.orvoId = id;
    individual.contactType = OrvoContactType::user;
    individual.firstName = QStringLiteral("Dana%1").arg(id);
    individual.lastName = QStringLiteral("Ortiz");
    individual.origin = QStringLiteral("orvo");
    return test::await(ContactsRepository::upsertIndividual(individual));
}

// Gives each test a navigator window, a stored session user and three stored colleagues, 30001 to
// 30003. The helpers push real screens onto the navigator, and the tests then drive them through
// their cubits or by clicks.
class MemberPickerTest : public test::ContactsCubitTest {
protected:
    // The base set-up runs first because the upserts below need its database. The ChatsCubit comes
    // last, as its dependencies read the user filled in here.
    void SetUp() override {
        ContactsCubitTest::SetUp();
        InAppModalProvider::remember(*window.navigator);
        makeContacts();
        user.orvoId = kAliceId;
        user.firstName = QStringLiteral("Alice");
        user.password = QStringLiteral("alice-Password-1");
        test::await(AppUsersRepository::upsertAppUser(user));
        for (std::int64_t id = 30001; id <= 30003; ++id) {
            memberPickerColleague(id);
        }
        // Only the session user is real here; notifications, the badge and the reminder do
        // nothing. The sessionUser callback reads the fixture's field each time it is called, so
        // it must not outlive the fixture.
        ChatsCubitDependencies dependencies;
        dependencies.sessionUser = [this] { return std::optional(user); };
        dependencies.informWithNotification = [](const IndividualEntity&, const ConversationEntity&,
                                                 const ChatMessageEntity&) {};
        dependencies.setAppBadge = [](std::int64_t) {};
        dependencies.updateUnreadMessagesReminder = [](std::int64_t, bool) {};
        chats = std::make_unique<ChatsCubit>(appConfig, std::move(dependencies));
    }
    // Takes things down in the reverse order of use: the pages go first, and the events are
    // drained, before the ChatsCubit they were given is closed. The base comes last.
    void TearDown() override {
        window.navigator->popUntilIsFirst();
        test::drainEvents();
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so chats may still be null
        // here.
        if (chats) {
            test::await(chats->close());
        }
        InAppModalProvider::forget(*window.navigator);
        ContactsCubitTest::TearDown();
    }
    // The callback captures the fixture, so a context and whatever keeps it are usable only while
    // the test is running.
    MemberPickerContext context() {
        return MemberPickerContext{ContactsViewContext{appConfig, *contacts, settings, selection},
                                   *window.navigator, *chats, [this] { return std::optional(user); }};
    }
    // Returns once the cubit reports success. That does not promise that the given ids are already
    // among the selected contacts, so callers wait for the selection's size themselves.
    ConversationGroupModifyMembers* picker(ModifyMembersIntent intent,
                                           std::optional<std::vector<std::int64_t>> ids) {
        auto* shown =
            new ConversationGroupModifyMembers(context(), intent, std::move(ids), std::nullopt, nullptr);
        window.navigator->push(
            RouteSettings{QStringLiteral("ConversationGroupModifyMembers"), Json::object()}, shown,
            RouteKind::page);
        // An ASSERT cannot be used in a function that returns a value. A timeout is therefore
        // recorded as a failure, but the caller still gets the pointer and goes on.
        EXPECT_TRUE(
            test::waitUntil([&] { return shown->cubit().state().status == StateStatusProcess::success; }));
        test::drainEvents();
        return shown;
    }
    // Each id must already be stored as an individual, because the lookup's result is dereferenced
    // at once. The order of the ids is the order of the members, and it shows later in the
    // request's participants and in the default name.
    ConversationGroupCreate* groupInfo(std::vector<std::int64_t> ids) {
        std::vector<IndividualEntity> members;
        for (std::int64_t id : ids) {
            members.push_back(*test::await(ContactsRepository::getIndividual(id)));
        }
        auto* shown = new ConversationGroupCreate(context(), members, true, nullptr);
        window.navigator->push(
            RouteSettings{QString::fromLatin1(ConversationGroupCreate::kRoute), Json::object()}, shown,
            RouteKind::page);
        test::drainEvents();
        return shown;
    }

    // Members are destroyed in reverse order, so chats goes before the user its callbacks read,
    // and the window goes last.
    test::NavigatorWindow window;
    ContactsSelectionCubit selection;
    AppUserEntity user;
    std::unique_ptr<ChatsCubit> chats;
};

// Opened with {30001, 30002}, removing one person and adding them back changes the order but not
// the set, so there is nothing to commit. Adding 30003 makes the set differ, and the commit
// becomes enabled.
TEST_F(MemberPickerTest, ANewPickGoesFirstAndTheSameSetInAnotherOrderKeepsTheCommitDisabled) {
    ConversationGroupModifyMembers* shown =
        picker(ModifyMembersIntent::groupAdd, std::vector<std::int64_t>{30001, 30002});
    ASSERT_TRUE(test::waitUntil([&] { return shown->cubit().state().selectedContacts.size() == 2; }));
    EXPECT_FALSE(shown->commitButton()->isEnabled()) << "as it was opened";
    auto& cubit = shown->cubit();
    // A copy rather than a reference, because removeContact changes the very list this element is
    // read from.
    const IndividualEntity first = cubit.state().selectedContacts[0];
    cubit.removeContact(first);
    cubit.addContact(first);
    test::drainEvents();
    EXPECT_EQ(cubit.state().selectedContacts.front().orvoId, first.orvoId) << "the newest pick first";
    EXPECT_FALSE(shown->commitButton()->isEnabled()) << "only the set of ids counts";
    // SetUp has stored 30003 already; the helper is called here only to get the entity.
    cubit.addContact(memberPickerColleague(30003));
    test::drainEvents();
    EXPECT_EQ(cubit.state().selectedContacts.front().orvoId, 30003);
    EXPECT_TRUE(shown->commitButton()->isEnabled());
}

// From the contacts tab the picker is an overlay: its Done brings the group info up above it,
// where a person sees it and can press it, not under the picker.
// The new conversation's member picker is a modal of the kit's width: a press beside it closes
// it without a result, so the chosen members stay as they were.
TEST_F(MemberPickerTest, APressBesideTheNewConversationsPickerClosesItWithoutAResult) {
    // Started without being awaited, since the route finishes only when the picker closes and the
    // test has to press first. The last argument is true for the modal form; the overlay test
    // below passes false.
    auto run = test::start(ConversationGroupModifyMembers::routeCreateGroup(context(), {30001}, true));
    ConversationGroupModifyMembers* shown = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // While the route is still opening, the top may be missing or hold another screen. The
        // cast then gives null and the wait goes on.
        const Route* top = window.navigator->top();
        shown = top != nullptr ? qobject_cast<ConversationGroupModifyMembers*>(top->content()) : nullptr;
        return shown != nullptr && shown->cubit().state().selectedContacts.size() == 1;
    }));
    test::drainEvents();
    QWidget* frame = shown->parentWidget();
    const QPoint beside(4, 4);
    // QTest hands the click straight to the widget it is given, whatever lies above it. Without
    // this check, a picker covering the corner would go unnoticed and the press would not really
    // be beside it. Both geometry() and the point are in the frame's coordinates.
    ASSERT_FALSE(shown->geometry().contains(beside)) << "the picker fills the window";
    QTest::mouseClick(frame, Qt::LeftButton, {}, beside);
    ASSERT_TRUE(test::waitUntil([&] { return run->done; }));
    // An absent result means that nothing was chosen, which differs from a confirmed empty list:
    // that one is a present value holding no members.
    EXPECT_FALSE(run->value->has_value());
}

TEST_F(MemberPickerTest, DoneInThePickerOverlayShowsTheGroupInfoAboveIt) {
    // The context is passed as a parameter, not captured: a coroutine keeps its parameters in its
    // own frame, whereas the captures would die with the temporary lambda at the end of this
    // statement, while the route is still open.
    runDetached(
        [](MemberPickerContext picking) -> QCoro::Task<> {
            (void)co_await ConversationGroupModifyMembers::routeCreateGroup(std::move(picking), {30001},
                                                                            false);
        }(context()),
        QStringLiteral("The test's group pick failed"));
    ConversationGroupModifyMembers* shown = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = window.navigator->top();
        shown = top != nullptr ? qobject_cast<ConversationGroupModifyMembers*>(top->content()) : nullptr;
        return shown != nullptr && shown->isVisible() &&
               shown->cubit().state().status == StateStatusProcess::success &&
               shown->cubit().state().selectedContacts.size() == 1;
    }));
    // The picker opened with 30001 alone, so a second person is added to make the set differ
    // before the commit is awaited.
    shown->cubit().addContact(*test::await(ContactsRepository::getIndividual(30002)));
    ASSERT_TRUE(test::waitUntil([&] { return shown->commitButton()->isEnabled(); }));
    test::clickAt(shown->commitButton());
    ConversationGroupCreate* info = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = window.navigator->top();
        info = top != nullptr ? qobject_cast<ConversationGroupCreate*>(top->content()) : nullptr;
        return info != nullptr && info->isVisible();
    }));
    test::drainEvents();
    // isVisible() stays true for a widget that a sibling covers, so it cannot tell which screen is
    // on top. childAt returns the innermost child drawn at the point, hence either the screen
    // itself or one of its descendants is accepted.
    QWidget* atCentre = window.window.childAt(test::windowPoint(info));
    EXPECT_TRUE(atCentre != nullptr && (atCentre == info || info->isAncestorOf(atCentre)))
        << "the group info is on top, not under the picker";
}

// In both halves the set goes from {30001} to empty, so it differs from the opening one each time.
// With groupAdd an empty selection still blocks the commit, while with onlyMembersSelect it is a
// valid answer.
TEST_F(MemberPickerTest, DeselectingEveryoneDisablesCreatingButConfirmsTheEmptyListWhenOnlyChoosing) {
    ConversationGroupModifyMembers* adding =
        picker(ModifyMembersIntent::groupAdd, std::vector<std::int64_t>{30001});
    ASSERT_TRUE(test::waitUntil([&] { return adding->cubit().state().selectedContacts.size() == 1; }));
    adding->cubit().removeContact(adding->cubit().state().selectedContacts[0]);
    test::drainEvents();
    EXPECT_FALSE(adding->commitButton()->isEnabled());

    // Pushed above the first picker, which stays in the navigator until TearDown pops it.
    ConversationGroupModifyMembers* choosing =
        picker(ModifyMembersIntent::onlyMembersSelect, std::vector<std::int64_t>{30001});
    ASSERT_TRUE(test::waitUntil([&] { return choosing->cubit().state().selectedContacts.size() == 1; }));
    choosing->cubit().removeContact(choosing->cubit().state().selectedContacts[0]);
    test::drainEvents();
    ASSERT_TRUE(choosing->commitButton()->isEnabled());
    const auto answer = std::make_shared<std::optional<std::vector<IndividualEntity>>>();
    // Closing may delete the widget or only hide it. The guarded pointer turns null on deletion,
    // so the wait can accept either outcome without touching a dead object.
    QPointer<ConversationGroupModifyMembers> guard(choosing);
    test::clickAt(choosing->commitButton());
    EXPECT_TRUE(test::waitUntil([&] { return guard.isNull() || !guard->isVisible(); }))
        << "the picker closed";
    // The confirmed value can be read only while the widget still exists. It must be a present,
    // empty list; an absent value would not compare equal.
    if (guard) {
        EXPECT_EQ(guard->confirmed(), std::optional(std::vector<IndividualEntity>{}));
    }
}

TEST_F(MemberPickerTest,
       TwoPeopleWithoutAGroupOfExactlyThemHaveNoSimilarConversationAndGroupEditLooksNothingUp) {
    // The flag switches the lookup of similar conversations on; the second cubit below passes
    // false, as group editing does.
    ConversationMembersEditCubit lookup(user, true);
    test::await(lookup.load({30001}));
    lookup.addContact(memberPickerColleague(30002));
    ASSERT_TRUE(test::waitUntil([&] { return lookup.state().similarConversations.empty(); }))
        << "two people: only groups of exactly them and the user";
    ConversationMembersEditCubit edit(user, false);
    test::await(edit.load({30001}));
    EXPECT_TRUE(edit.state().similarConversations.empty());
    // These cubits belong to no screen, so the test closes them itself, before the fixture takes
    // its own state down.
    test::await(lookup.close());
    test::await(edit.close());
}

// The name becomes part of the test's name, so it may hold only ASCII letters and digits, without
// blanks, and must be unique within the list.
struct NameCase {
    const char* name;
    QString typed;
    QString kept;
};

// The filter is a plain function of its text, so this suite does without the window and database
// fixture.
class GroupNameFilterTest : public ::testing::TestWithParam<NameCase> {};

// Whatever is not allowed is dropped and the remaining pieces are joined in order, with nothing
// put in its place: "Équipe A" becomes "quipe A", not "Equipe A", and "Ward  7" loses one of its
// two blanks.
TEST_P(GroupNameFilterTest, KeepsTheConcatenationOfTheAllowedRuns) {
    EXPECT_EQ(filterGroupName(GetParam().typed), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, GroupNameFilterTest,
    ::testing::Values(NameCase{"Plain", QStringLiteral("Ward 7"), QStringLiteral("Ward 7")},
                      NameCase{"LeadingBlank", QStringLiteral(" Ward"), QStringLiteral("Ward")},
                      NameCase{"DoubleBlank", QStringLiteral("Ward  7"), QStringLiteral("Ward 7")},
                      NameCase{"Accent", QStringLiteral("Équipe A"), QStringLiteral("quipe A")},
                      NameCase{"Symbols", QStringLiteral("A&E (night)"), QStringLiteral("A&E (night)")}),
    [](const auto& info) { return std::string(info.param.name); });

// Lengths are in UTF-16 code units, as QString counts them, and valid is the verdict expected for
// both fields together.
struct LimitCase {
    const char* name;
    int nameLength;
    int subjectLength;
    bool valid;
};

// WithParamInterface is used instead of TestWithParam because the picker fixture already derives
// from the GoogleTest base class, which must not be inherited twice.
class GroupLimitsTest : public MemberPickerTest, public ::testing::WithParamInterface<LimitCase> {};

// 120 and 150 are still accepted, 121 or 151 is not. The two failing cases leave the other field
// empty, which shows that empty text is valid and that one field over its limit is enough to
// disable the commit.
TEST_P(GroupLimitsTest, TheNameTakes120AndTheSubject150CodeUnits) {
    const LimitCase& c = GetParam();
    ConversationGroupCreate* shown = groupInfo({30001});
    shown->nameField()->setPlainText(QString(c.nameLength, QLatin1Char('a')));
    shown->subjectField()->setPlainText(QString(c.subjectLength, QLatin1Char('s')));
    test::drainEvents();
    EXPECT_EQ(shown->inputValid(), c.valid);
    EXPECT_EQ(shown->commitButton()->isEnabled(), c.valid);
    // Each error depends on its own field only: with 121 and 0 the name's error shows while the
    // subject's stays hidden. isHidden() reads the label's own flag, regardless of whether its
    // parents are on screen.
    EXPECT_EQ(shown->nameError()->isHidden(), c.nameLength <= ConversationGroupCreate::kNameLimit);
    EXPECT_EQ(shown->subjectError()->isHidden(), c.subjectLength <= ConversationGroupCreate::kSubjectLimit);
}

INSTANTIATE_TEST_SUITE_P(Limits, GroupLimitsTest,
                         ::testing::Values(LimitCase{"AtBoth", 120, 150, true},
                                           LimitCase{"NameOver", 121, 0, false},
                                           LimitCase{"SubjectOver", 0, 151, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A focused field shows its clear button, which empties it and drops its length error while
// the field keeps the focus; a press beside the fields takes the focus from them.
TEST_F(MemberPickerTest, AFocusedFieldsClearButtonEmptiesItAndAPressBesideTheFieldsTakesTheFocus) {
    ConversationGroupCreate* shown = groupInfo({30001});
    EXPECT_FALSE(shown->nameClearButton()->isVisible());
    EXPECT_FALSE(shown->subjectClearButton()->isVisible());
    test::clickAt(shown->nameField());
    ASSERT_TRUE(test::waitUntil([&] { return shown->nameField()->hasFocus(); }));
    EXPECT_TRUE(shown->nameClearButton()->isVisible());
    EXPECT_FALSE(shown->subjectClearButton()->isVisible());
    // Typed one letter past the limit: the field keeps the surplus and reports it, rather than
    // cutting the text.
    QTest::keyClicks(shown->nameField(), QString(ConversationGroupCreate::kNameLimit + 1, QLatin1Char('a')));
    ASSERT_TRUE(test::waitUntil([&] { return !shown->nameError()->isHidden(); }));
    EXPECT_FALSE(shown->commitButton()->isEnabled());

    test::clickAt(shown->nameClearButton());
    EXPECT_TRUE(shown->nameField()->toPlainText().isEmpty());
    EXPECT_TRUE(shown->nameError()->isHidden());
    // An empty name is allowed, so clearing the field is enough to make the commit available
    // again.
    EXPECT_TRUE(shown->commitButton()->isEnabled());
    // The button is shown only while its field has the focus, so taking the focus itself would
    // make it vanish under the press.
    EXPECT_TRUE(shown->nameField()->hasFocus()) << "the clear button takes no focus";

    test::clickAt(shown->subjectField());
    ASSERT_TRUE(test::waitUntil([&] { return shown->subjectField()->hasFocus(); }));
    EXPECT_FALSE(shown->nameClearButton()->isVisible());
    EXPECT_TRUE(shown->subjectClearButton()->isVisible());
    // Below the members' strip: the screen's empty foot.
    test::clickAt(shown, QPoint(shown->width() / 2, shown->height() - 8));
    ASSERT_TRUE(test::waitUntil([&] { return !shown->subjectField()->hasFocus(); }));
    // The focus must leave both fields, not merely go back from the subject to the name.
    EXPECT_FALSE(shown->nameField()->hasFocus());
    EXPECT_FALSE(shown->subjectClearButton()->isVisible());
}

// While the group is being made a progress indicator stands in place of the commit's label
// and the fields take no input; a refusal by the server shows the request-failed alert and
// gives the commit back with the input kept.
TEST_F(MemberPickerTest, WhileTheGroupIsMadeAProgressStandsForTheCommitAndARefusalGivesItBack) {
    const QString create = QStringLiteral("/contacts/create_multiparty");
    service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/configure"),
        Json{{"fail_status", {{create.toStdString(), 500}}}, {"delay_ms", {{create.toStdString(), 300}}}});
    ConversationGroupCreate* shown = groupInfo({30001, 30002});
    test::clickAt(shown->nameField());
    QTest::keyClicks(shown->nameField(), QStringLiteral("Night team"));
    ASSERT_TRUE(test::waitUntil([&] { return shown->commitButton()->isEnabled(); }));
    EXPECT_FALSE(shown->commitProgress()->isVisible());
    test::clickAt(shown->commitButton());
    ASSERT_TRUE(test::waitUntil([&] { return shown->commitProgress()->isVisible(); }));
    EXPECT_FALSE(shown->commitButton()->isVisible()) << "the progress stands in place of the label";
    EXPECT_FALSE(shown->nameField()->isEnabled());
    EXPECT_FALSE(shown->subjectField()->isEnabled());

    ASSERT_TRUE(test::waitUntil([&] {
        const RoutePtr top = window.navigator->topRoute();
        return top && top->nameOrEmpty() == QStringLiteral("AlertModal");
    }));
    // The alert's argument is the message key, not a translated text, so the check does not depend
    // on the language.
    EXPECT_EQ(window.navigator->topRoute()->settings.arguments->value("title", std::string()),
              "message.request_failed.title");
    // Nothing here dismisses the alert, so the form must recover beneath it without waiting for an
    // answer.
    ASSERT_TRUE(test::waitUntil([&] { return shown->commitButton()->isVisible(); }));
    EXPECT_TRUE(shown->commitButton()->isEnabled());
    EXPECT_FALSE(shown->commitProgress()->isVisible());
    EXPECT_TRUE(shown->nameField()->isEnabled());
    EXPECT_EQ(shown->nameField()->toPlainText(), QStringLiteral("Night team"));
    // Exactly one request: a refused creation is not repeated until the user presses again.
    EXPECT_EQ(service.requestsTo(create).size(), 1u);
}

// The emoji is a surrogate pair, two code units. 74 + 2 = 76 passes and gives no error, while 149
// + 2 = 151 exceeds 150; counted as one character it would come to 150 and pass. This is a plain
// TEST_F on a parameterized fixture, so GetParam must not be called in it.
TEST_F(GroupLimitsTest, AnEmojiCountsTwo) {
    EXPECT_FALSE(validateSubjectGroup(QString(74, QLatin1Char('s')) + QStringLiteral("😀")).has_value());
    EXPECT_TRUE(validateSubjectGroup(QString(149, QLatin1Char('s')) + QStringLiteral("😀")).has_value());
}

TEST_F(MemberPickerTest, AnEmptyNameCreatesOneGroupNamedFromItsMembersWithTheUserOnce) {
    // groupInfo looks every member up among the individuals, so the user needs an entry there too.
    // It is stored as "Dana1001", which is why the default name below shows that and not "Alice".
    memberPickerColleague(kAliceId);
    // The creation ends by opening the new group's conversation: a page stands in for it.
    bool opened = false;
    // The fixture serves as the binding's owner, and the same owner is passed to unbind below.
    NavigatorUtils::bindSettings(
        routes::kConversationScreen,
        [&opened](const RouteSettings&) {
            opened = true;
            return NamedRoute{new QLabel(QStringLiteral("conversation")), RouteKind::page, {}};
        },
        this);
    ConversationGroupCreate* shown = groupInfo({30001, kAliceId, 30002});
    // Forgets the requests made so far, so that the count below covers this creation only.
    service.resetRequests();
    QPointer<ConversationGroupCreate> guard(shown);
    // Run detached, because the test follows the creation by its last step, the opening of the
    // conversation, rather than by its return.
    runDetached(shown->createMessagingGroupChat(), QStringLiteral("Creating the group failed"));
    ASSERT_TRUE(test::waitUntil([&] { return opened; }));
    // The bound callback holds a reference to the local flag, so the binding must go before the
    // flag does.
    NavigatorUtils::unbind(routes::kConversationScreen, this);
    const Json created = service.requestsTo(QStringLiteral("/contacts/create_multiparty"));
    ASSERT_EQ(created.size(), 1u);
    // The participants keep the order of the members given, and the user stays in second place
    // instead of being added again at either end.
    EXPECT_EQ(created[0]["body"]["participants"],
              (Json::array({{{"orvo_id", 30001}}, {{"orvo_id", kAliceId}}, {{"orvo_id", 30002}}})))
        << "the user exactly once";
    // Made of the first names only, in the members' order and joined by a comma and a blank; the
    // shared last name is left out.
    EXPECT_EQ(created[0]["body"]["name"], "Dana30001, Dana1001, Dana30002");
}

// Every chip of a strip (a scroll area of chosen members) sits wholly inside what the strip
// shows: beside its scroll bars, never under one.
void expectChipsClearOfScrollBars(QScrollArea* strip, const std::vector<QWidget*>& chips, const char* where) {
    // Without this check an empty list would pass with nothing compared. The ASSERT leaves only
    // this helper, so the calling test goes on to its next step.
    ASSERT_FALSE(chips.empty()) << where;
    const QRect shown = strip->viewport()->rect();
    for (QWidget* chip : chips) {
        // Chips sit inside nested widgets, so each is mapped into the viewport's coordinates
        // before being compared with its rectangle.
        const QRect at(chip->mapTo(strip->viewport(), QPoint(0, 0)), chip->size());
        // Both screens run through these same lines, so the trace tells which of them a failure
        // belongs to.
        SCOPED_TRACE(where);
        // bottom() is the last pixel row inside a rectangle, so equality still means that the chip
        // fits.
        EXPECT_LE(at.bottom(), shown.bottom()) << "the chip's foot is under the sideways scroll bar";
        if (strip->verticalScrollBar()->isVisible()) {
            const int barLeft = strip->verticalScrollBar()->mapTo(strip->viewport(), QPoint(0, 0)).x();
            EXPECT_LT(at.right(), barLeft) << "a chip under the vertical scroll bar";
        }
    }
}

// At a small window, with more chosen members than fit across, on the picker and on the
// group's info screen.
TEST_F(MemberPickerTest, ChosenMemberChipsSitBesideTheStripsScrollBarsAtASmallWindow) {
    std::vector<std::int64_t> ids;
    // The first three are already stored by SetUp and are merely written again; 30004 to 30008 are
    // new and must exist before the screens look them up.
    for (std::int64_t id = 30001; id <= 30008; ++id) {
        memberPickerColleague(id);
        ids.push_back(id);
    }
    window.window.resize(400, 480);
    window.pages->resize(400, 480);
    ConversationGroupModifyMembers* shown = picker(ModifyMembersIntent::groupAdd, ids);
    // The strip reaches its height only gradually. Measuring before its maximum equals the target
    // would compare the chips with a strip that is still growing.
    ASSERT_TRUE(test::waitUntil([&] {
        return shown->strip()->chips().size() == ids.size() &&
               shown->strip()->maximumHeight() == shown->strip()->targetHeight();
    }));
    test::drainEvents();
    const std::vector<SelectedMember*> chosen = shown->strip()->chips();
    // A vector of SelectedMember pointers does not convert to one of QWidget pointers, so the
    // elements are copied across for the shared helper.
    std::vector<QWidget*> pickerChips(chosen.begin(), chosen.end());
    expectChipsClearOfScrollBars(shown->strip(), pickerChips, "picker");

    window.window.resize(400, 300);
    window.pages->resize(400, 300);
    ConversationGroupCreate* info = groupInfo(ids);
    test::drainEvents();
    // chip -> row -> viewport -> strip
    auto* infoStrip = qobject_cast<QScrollArea*>(
        info->memberChips().front()->parentWidget()->parentWidget()->parentWidget());
    // The strip is found by climbing a fixed number of parents. Should the nesting change, the
    // cast gives null and the test stops here instead of dereferencing it.
    ASSERT_NE(infoStrip, nullptr);
    expectChipsClearOfScrollBars(infoStrip, info->memberChips(), "group info");
}

} // namespace
} // namespace orvo
