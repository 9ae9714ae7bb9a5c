// Where a request to talk to a contact ends, against a real encrypted user database:
// the existing conversations, the group's or on-call group's details, or the subject
// dialog, with the away-forwarding question on the way for individuals.
#include "features/chat_list/create_conversation_mixin.h"

#include "features/app_services/app_routes.h"
#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/choose_conversation_modal.h"
#include "features/startup/app_config_cubit.h"
#include "foundation/i18n/translations.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"

#include "app/window_input.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "features/app_services/navigator_utils.h"
#include "features/chat_list/chat_fixtures.h"
#include "support/database_test_support.h"
#include "support/texts.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/kit_buttons.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The same id opens the databases, is the session user of the conversation list and is the user
// the context answers. A contact that forwards to kUser therefore forwards to the user themselves.
constexpr std::int64_t kUser = 1001;

// The defaults, online and without forwarding, keep the away question out of tests that are not
// about it. The fixed last name is relied on by the expected title "Ann Lee" and the initials
// "YL".
IndividualEntity individual(std::int64_t id, const char* first,
                            std::optional<PresenceStatus> presence = PresenceStatus::online,
                            std::optional<std::int64_t> forwarding = std::nullopt) {
    IndividualEntity entity;
    entity.orvoId = id;
    entity.contactType = OrvoContactType::user;
    entity.firstName = QString::fromLatin1(first);
    entity.lastName = QStringLiteral("Lee");
    entity.presenceStatus = presence;
    entity.forwardingOrvoId = forwarding;
    return entity;
}

// The user is a member in every case, so only the two rights decide between the group's details, a
// broadcast, a group chat or a choice of the two.
OrganizationGroupEntity organisation(std::int64_t id, bool broadcast, bool groupMessage) {
    OrganizationGroupEntity group;
    group.orvoId = id;
    group.contactType = OrvoContactType::organizationGroup;
    group.name = QStringLiteral("Ward 4");
    group.canBroadcast = broadcast;
    group.canGroupMessage = groupMessage;
    group.isMember = true;
    group.membersCount = 3;
    return group;
}

// The user belongs to the group and may write to it, so a detour to its details cannot come from a
// missing right. The broadcast right is left to the test that needs it.
OnCallGroupEntity onCall(std::int64_t id) {
    OnCallGroupEntity group;
    group.orvoId = id;
    group.contactType = OrvoContactType::onCallGroup;
    group.name = QStringLiteral("Nights");
    group.canGroupMessage = true;
    group.members = {kUser, 2002};
    return group;
}

// Runs the mixin against a real navigator window but replaces its ends with recorders. A details
// or chooser route lands in opened, a started conversation in started, and the subject dialog is
// really shown on the navigator. A test starts a flow, waits for a dialog or for the run to be
// done, and then reads those records.
class CreateConversationTest : public ::testing::Test {
protected:
    // SetUp and TearDown both walk this list, so a route added here is bound and unbound together.
    static constexpr const RouteHandleBase* kOpened[] = {&routes::kChooseChatModal, &routes::kGroupDetails,
                                                         &routes::kOnCallGroupDetails};

    void SetUp() override {
        // The routes the mixin may open: recorded, each shown as an empty page.
        for (const RouteHandleBase* route : kOpened) {
            // The last argument names the fixture as owner of the binding; TearDown passes the
            // same pointer to unbind it.
            NavigatorUtils::bindSettings(
                *route,
                [this](const RouteSettings& settings) {
                    // Kept before the page is built, so a test can check both the route's name and
                    // its arguments.
                    opened.push_back(settings);
                    NamedRoute route;
                    route.content = new QWidget();
                    return route;
                },
                this);
        }
        NavigatorUtils::setConversationOpener(
            ConversationOpener{
                [] { return QString(); },
                [this](const ConversationEntity& conversation, const ConversationNavigation& options) {
                    // Both vectors grow in the same call, so startedAsNew[i] belongs to
                    // started[i].
                    started.push_back(conversation);
                    startedAsNew.push_back(options.isNew);
                }},
            this);
    }
    // The list's cubit is closed while the databases and the configuration it uses still exist.
    // The bindings are held outside the fixture and capture it, so they have to go before it is
    // destroyed.
    void TearDown() override {
        test::await(chats->close());
        for (const RouteHandleBase* route : kOpened) {
            NavigatorUtils::unbind(*route, this);
        }
        NavigatorUtils::clearConversationOpener(this);
    }

    // Returned by value, so a test can replace a single field, such as the view or the name order,
    // without affecting other calls. It points into the fixture and must not outlive it.
    CreateConversationContext context() {
        return CreateConversationContext{chats.get(), window.navigator,
                                         [] { return ContactsNameOrder::firstNameLastName; },
                                         [] { return std::optional<std::int64_t>(kUser); }, &view};
    }
    // The drain only gets the flow going. The caller still has to wait, for run->done when the
    // flow ends by itself or for a dialog when it stops at a question.
    std::shared_ptr<test::Started<bool>> ask(ContactEntity contact, CreateChatOptions options = {}) {
        auto run = test::startVoid(CreateConversationMixin::onCreateChatWithContact(
            context(), std::move(contact), std::move(options)));
        test::drainEvents();
        return run;
    }
    // Looks at the top route only, so a subject dialog covered by another route counts as not
    // shown.
    bool subjectDialogShown() const {
        return window.navigator->top()->settings.name == QStringLiteral("ConversationSubjectDialog");
    }
    Json topArguments() const { return window.navigator->top()->settings.arguments.value_or(Json()); }
    // Gives an empty text when the top page has no such button, so a wrong page fails a comparison
    // and does not crash the test.
    QString startButtonText() const {
        auto* start = window.navigator->top()->content()->findChild<PrimaryColoredButton*>();
        return start != nullptr ? start->text() : QString();
    }

    // Notifications, the badge and the unread reminder are replaced by functions that do nothing,
    // so a stored message has no effect outside the test. It is static because it runs from a
    // member initializer, while the fixture is still being built.
    static std::unique_ptr<ChatsCubit> chatList(AppConfigCubit& config) {
        ChatsCubitDependencies dependencies;
        dependencies.sessionUser = [] {
            AppUserEntity user;
            user.orvoId = kUser;
            return std::optional(user);
        };
        dependencies.informWithNotification = [](const IndividualEntity&, const ConversationEntity&,
                                                 const ChatMessageEntity&) {};
        dependencies.setAppBadge = [](std::int64_t) {};
        dependencies.updateUnreadMessagesReminder = [](std::int64_t, bool) {};
        return std::make_unique<ChatsCubit>(config, std::move(dependencies));
    }

    // The order of these members matters: the conversation list is built from config and works on
    // the databases, so it comes after both and is destroyed before them.
    test::ScratchDatabases databases{kUser};
    AppConfigCubit config;
    // The conversation list's holder, which the conversation start asks.
    std::unique_ptr<ChatsCubit> chats = chatList(config);
    test::NavigatorWindow window;
    // Stands for the screen that asked. A flow checks whether it is still alive before it shows
    // anything, which the closed-view test uses by passing an object of its own.
    QObject view;
    std::vector<RouteSettings> opened;
    std::vector<ConversationEntity> started;
    std::vector<bool> startedAsNew;
};

TEST_F(CreateConversationTest, ExistingConversationsComeFirstEvenForAGroupTheUserCannotWriteTo) {
    MessagingGroupEntity left;
    left.orvoId = 950001;
    left.contactType = OrvoContactType::messagingGroup;
    left.name = QStringLiteral("Old round");
    // Being no member is what would block a new conversation. It must not hide the conversation
    // that already exists.
    left.isMember = false;
    test::await(ContactsRepository::upsertMessagingGroup(left));
    ConversationEntity conversation = ConversationEntity::initial();
    conversation.contactOrvoId = left.orvoId;
    conversation.contactType = OrvoContactType::messagingGroup;
    // The returned entity is kept because its uuid is needed for the message and for the expected
    // route arguments.
    conversation = test::await(ChatRepository::insertConversation(conversation));
    // The conversation lists once it shows a message.
    test::showLast(test::await(ChatRepository::insertChatMessage(
        test::chatMessage(QStringLiteral("m-1"), conversation.uuid, 2002, QDateTime::currentDateTimeUtc()))));

    MediaFileEntity file;
    // Only the id goes into the route arguments, as the number 77, not the file itself.
    file.id = 77;
    auto run = ask(left, CreateChatOptions{.checkExistingConversations = true,
                                           .isFromOnCallDetails = true,
                                           .mediaFileToSend = file});
    ASSERT_TRUE(test::waitUntil([&] { return run->done; }));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].name, routes::kChooseChatModal.name());
    // Compares the whole object, so an extra or a missing key fails as well.
    EXPECT_EQ(*opened[0].arguments, (Json{{"contact", left.orvoId},
                                          {"conversations", {conversation.uuid.toStdString()}},
                                          {"isFromOnCallDetails", true},
                                          {"mediaFile", 77}}));

    // Without the look-up the same group goes to its details instead.
    opened.clear();
    // Default options leave checkExistingConversations off. The stored conversation is then
    // ignored, and the missing membership leads to the group's details.
    run = ask(left);
    ASSERT_TRUE(test::waitUntil([&] { return run->done; }));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].name, routes::kGroupDetails.name());
    EXPECT_EQ(GroupDetailsArgs::fromJson(*opened[0].arguments), GroupDetailsArgs{.orvoId = left.orvoId});
}

// One contact and where its request should end. The last two fields describe the dialog's
// arguments and are read only when route is empty.
struct RouteCase {
    const char* name;
    ContactEntity contact;
    bool fromOnCallDetails;
    const char* route; // empty: the subject dialog
    bool checkType;
    bool isBroadcast;
};

class CreateConversationRouteTest : public CreateConversationTest,
                                    public ::testing::WithParamInterface<RouteCase> {};

TEST_P(CreateConversationRouteTest, EachKindEndsWhereItsRightsSay) {
    const RouteCase& c = GetParam();
    auto run = ask(c.contact, CreateChatOptions{.isFromOnCallDetails = c.fromOnCallDetails});
    // A route name means that the flow ends there, so it can be awaited to its end. The dialog
    // cases stay open at the subject question and are checked while it shows.
    if (*c.route != '\0') {
        ASSERT_TRUE(test::waitUntil([&] { return run->done; }));
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].name, QString::fromLatin1(c.route));
        return;
    }
    ASSERT_TRUE(test::waitUntil([&] { return subjectDialogShown(); }));
    EXPECT_TRUE(opened.empty());
    // The fallback is the opposite of the expected value, so a missing key fails too: with true
    // expected, an absent checkType reads as false.
    EXPECT_EQ(topArguments().value("checkType", !c.checkType), c.checkType);
    EXPECT_EQ(topArguments().value("isBroadcast", !c.isBroadcast), c.isBroadcast);
    // When both kinds are allowed, isBroadcast is still false at this point, so the button says
    // chat; the kind is asked for after the subject.
    EXPECT_EQ(startButtonText(), c.isBroadcast ? test::text(QStringLiteral("cta.start_broadcast"))
                                               : test::text(QStringLiteral("cta.start_chat")));
}

// Unlike the group the user has left in the first test, membership alone is enough here to reach
// the subject dialog.
MessagingGroupEntity memberGroup() {
    MessagingGroupEntity group;
    group.orvoId = 950002;
    group.contactType = OrvoContactType::messagingGroup;
    group.name = QStringLiteral("Round");
    group.isMember = true;
    return group;
}

// The on-call group appears twice with the same contact; only the origin differs. From elsewhere
// it leads to its details, from those details straight to the subject, as it would otherwise lead
// back to the screen the user came from. The case names become part of the test names, so they
// must be unique and consist of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CreateConversationRouteTest,
    ::testing::Values(RouteCase{"NoRightsOrganisation", organisation(940001, false, false), false,
                                "GroupDetails", false, false},
                      RouteCase{"OnCallElsewhere", onCall(920001), false, "OnCallGroupDetails", false, false},
                      RouteCase{"OnCallFromItsDetails", onCall(920001), true, "", false, false},
                      RouteCase{"BroadcastOnly", organisation(940002, true, false), false, "", false, true},
                      RouteCase{"BothAllowed", organisation(940003, true, true), false, "", true, false},
                      RouteCase{"MemberGroup", memberGroup(), false, "", false, false},
                      RouteCase{"Individual", individual(2002, "Ann"), false, "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CreateConversationTest, TheSubjectDialogStartsANewConversationWithTheContactAndRunsOnResult) {
    int results = 0;
    auto run = ask(individual(2002, "Ann"), CreateChatOptions{.onResult = [&] { ++results; }});
    ASSERT_TRUE(test::waitUntil([&] { return subjectDialogShown(); }));
    // Pressed with no subject typed: the subject is optional for starting.
    test::clickAt(window.navigator->top()->content()->findChild<PrimaryColoredButton*>());
    // Waits for both, since the end of the flow and the call of the opener are separate events.
    ASSERT_TRUE(test::waitUntil([&] { return run->done && !started.empty(); }));
    EXPECT_EQ(started[0].contactOrvoId, 2002);
    EXPECT_EQ(started[0].contactType, OrvoContactType::user);
    EXPECT_EQ(started[0].type, ConversationType::chat);
    EXPECT_EQ(started[0].status, ConversationStatus::active);
    EXPECT_EQ(started[0].lastMessageToDisplayId, 0);
    EXPECT_EQ(started[0].uuid.size(), 32) << "a SIP call id";
    EXPECT_FALSE(started[0].id.has_value()) << "not stored before its first message";
    EXPECT_TRUE(startedAsNew[0]);
    EXPECT_EQ(results, 1);

    // Cancelling only closes: nothing is started and onResult does not run.
    run = ask(individual(2002, "Ann"), CreateChatOptions{.onResult = [&] { ++results; }});
    // The first dialog has closed by now, so this sees the second one.
    ASSERT_TRUE(test::waitUntil([&] { return subjectDialogShown(); }));
    test::clickAt(
        window.navigator->top()->content()->findChild<QPushButton*>(QStringLiteral("subjectCancel")));
    ASSERT_TRUE(test::waitUntil([&] { return run->done; }));
    // Still the one conversation and the one result of the first round; both counters run through
    // the whole test.
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(results, 1);
}

// A person in the subject dialog shows its picture: the thumbnail, else the picture itself;
// without one, no address is asked for.
TEST_F(CreateConversationTest, TheSubjectDialogShowsAPersonsPicture) {
    // Each pair holds the stored picture and the address the dialog should ask for. With ann.png
    // and ann-small.png it is the small one, with ann.png alone it is that.
    const std::pair<std::optional<Avatar>, std::optional<QString>> cases[] = {
        {Avatar{QStringLiteral("https://pictures.example/ann.png"),
                QStringLiteral("https://pictures.example/ann-small.png")},
         QStringLiteral("https://pictures.example/ann-small.png")},
        {Avatar{QStringLiteral("https://pictures.example/ann.png"), std::nullopt},
         QStringLiteral("https://pictures.example/ann.png")},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [picture, shown] : cases) {
        IndividualEntity ann = individual(2002, "Ann");
        ann.avatar = picture;
        auto run = ask(ann);
        ASSERT_TRUE(test::waitUntil([&] { return subjectDialogShown(); }));
        auto* avatar =
            window.navigator->top()->content()->findChild<AppLabeledAvatar*>(QStringLiteral("subjectAvatar"));
        ASSERT_TRUE(avatar);
        EXPECT_EQ(avatar->imageAddress(), shown);
        // Closes this round's dialog and waits for the end; otherwise the next round would find
        // the old dialog still on top and check the wrong avatar.
        test::clickAt(
            window.navigator->top()->content()->findChild<QPushButton*>(QStringLiteral("subjectCancel")));
        ASSERT_TRUE(test::waitUntil([&] { return run->done; }));
    }
}

// The group details' broadcast asks for the broadcast's subject at once, for a group that
// also allows group messages (no kind question) and for an on-call group (not sent to its own
// details), and starts a new broadcast to the group.
TEST_F(CreateConversationTest, TheBroadcastAsksItsSubjectAtOnceAndStartsABroadcastToTheGroup) {
    // The on-call helper leaves this right out, so it is added for the broadcast.
    OnCallGroupEntity nights = onCall(3003);
    nights.canBroadcast = true;
    const std::vector<ContactEntity> groups{organisation(3001, true, true), nights};
    for (const ContactEntity& group : groups) {
        // The contact is a variant and the two groups are different types in it, so the id is read
        // through a visitor.
        const std::int64_t id = std::visit([](const auto& g) { return g.orvoId; }, group);
        SCOPED_TRACE(id);
        // started is cleared for each group because its first entry is checked below. opened is
        // not, as it has to stay empty over both rounds.
        started.clear();
        auto run = test::startVoid(CreateConversationMixin::startBroadcast(context(), group));
        ASSERT_TRUE(test::waitUntil([&] { return subjectDialogShown(); }));
        EXPECT_TRUE(opened.empty()) << "no details screen";
        EXPECT_EQ(topArguments()["isBroadcast"], true);
        // The organisation group has both rights, which sets checkType to true in the ordinary
        // flow (the BothAllowed route case). Here the kind is already decided.
        EXPECT_EQ(topArguments()["checkType"], false);
        EXPECT_EQ(startButtonText(), uiText(QStringLiteral("cta.start_broadcast")));
        test::clickAt(window.navigator->top()->content()->findChild<PrimaryColoredButton*>());
        ASSERT_TRUE(test::waitUntil([&] { return run->done && !started.empty(); }));
        // A kind question would keep the flow waiting; it has ended, and no dialog is left on top.
        EXPECT_FALSE(subjectDialogShown()) << "no chat type question";
        EXPECT_EQ(started[0].contactOrvoId, id);
        EXPECT_EQ(started[0].type, ConversationType::sentBroadcast);
        EXPECT_TRUE(startedAsNew[0]);
    }
}

// The kind expected in the answer is empty when the contact's rights leave nothing to distinguish,
// and set for a broadcast or after an explicit choice.
struct SubjectCase {
    const char* name;
    ContactEntity contact;
    const char* typeAnswer; // the chat type question's button, empty when it is not asked
    std::optional<ConversationType> type;
};

class AskSubjectTest : public CreateConversationTest, public ::testing::WithParamInterface<SubjectCase> {};

// The forward screen's subject question answers the subject and the kind the contact's rights
// give, and opens nothing itself.
TEST_P(AskSubjectTest, TheAnswerCarriesTheKindTheContactsRightsGive) {
    const SubjectCase& c = GetParam();
    // Started with start and not startVoid, because this flow returns a value that is checked at
    // the end.
    auto run = test::start(CreateConversationMixin::askSubject(context(), c.contact));
    ASSERT_TRUE(test::waitUntil([&] { return subjectDialogShown(); }));
    // The fallback is true, so a missing argument fails the check. False makes the dialog hand
    // back its answer and not go on to create a conversation.
    EXPECT_EQ(topArguments().value("continueCreationFlow", true), false);
    QWidget* page = window.navigator->top()->content();
    // The click gives the field the keyboard focus. The keys are then sent to whatever widget
    // holds it, which may be a child of the field.
    test::clickAt(page->findChild<OrvoTextField*>());
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Handover"));
    test::clickAt(page->findChild<PrimaryColoredButton*>());
    // Only the contacts with both rights get the question. It is an alert above the page, and its
    // button is found by the translation key in the case.
    if (*c.typeAnswer != '\0') {
        ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(*window.navigator) != nullptr; }));
        test::clickAt(test::topAlertButton(*window.navigator, QString::fromLatin1(c.typeAnswer)));
    }
    ASSERT_TRUE(test::waitUntil([&] { return run->done; }));
    // The first value is the result of the finished flow, the second the answer in it, which is
    // optional too.
    EXPECT_EQ(run->value->value(), (SubjectModel{QStringLiteral("Handover"), c.type}));
    EXPECT_TRUE(started.empty()) << "the caller starts the conversation";
    EXPECT_TRUE(opened.empty());
}

// The two BothAllowed cases share one contact and differ only in the button pressed. Group chat
// answers chat explicitly, while GroupMessagesOnly, where nothing is asked, leaves the kind empty.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AskSubjectTest,
    ::testing::Values(SubjectCase{"Individual", individual(2002, "Ann"), "", std::nullopt},
                      SubjectCase{"MemberGroup", memberGroup(), "", std::nullopt},
                      SubjectCase{"GroupMessagesOnly", organisation(940004, false, true), "", std::nullopt},
                      SubjectCase{"BroadcastOnly", organisation(940002, true, false), "",
                                  ConversationType::sentBroadcast},
                      SubjectCase{"BothAllowedBroadcast", organisation(940003, true, true), "cta.broadcast",
                                  ConversationType::sentBroadcast},
                      SubjectCase{"BothAllowedGroupChat", organisation(940003, true, true), "cta.group_chat",
                                  ConversationType::chat}),
    [](const auto& info) { return std::string(info.param.name); });

// asks is true only when the presence is away and the target is both stored and someone other than
// the user.
struct AwayCase {
    const char* name;
    std::optional<PresenceStatus> presence;
    std::optional<std::int64_t> forwarding;
    bool asks;
};

class AwayForwardingTest : public CreateConversationTest, public ::testing::WithParamInterface<AwayCase> {};

TEST_P(AwayForwardingTest, OnlyAnAwayIndividualForwardingToAKnownOtherPersonIsAskedAbout) {
    // Makes 3003 the one known target. 4004 is not stored, so forwarding to it finds nobody to
    // offer.
    test::await(ContactsRepository::upsertIndividual(individual(3003, "Bea")));
    const AwayCase& c = GetParam();
    auto answer = test::start(CreateConversationMixin::checkContactAwayForwarding(
        context(), individual(2002, "Ann", c.presence, c.forwarding)));
    if (!c.asks) {
        ASSERT_TRUE(test::waitUntil([&] { return answer->done; }));
        // The answer is a contact variant; without a question it holds the person who was asked
        // for, not the forwarding target.
        EXPECT_EQ(std::get<IndividualEntity>(*answer->value).orvoId, 2002);
        return;
    }
    // Checks only that the question appears and whom it names. What its two buttons answer is
    // tested separately below.
    ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(*window.navigator) != nullptr; }));
    EXPECT_EQ(test::topAlert(*window.navigator)->titleLabel()->text(),
              test::text(QStringLiteral("message.conversation.user_away.title"),
                         {{QStringLiteral("value"), QStringLiteral("Ann Lee")}}));
}

// Each of the other cases breaks one condition of the first: the target is the user, unknown or
// missing, or the presence is online, busy or offline.
INSTANTIATE_TEST_SUITE_P(
    Presence, AwayForwardingTest,
    ::testing::Values(AwayCase{"AwayToSomeoneKnown", PresenceStatus::away, 3003, true},
                      AwayCase{"AwayToTheUser", PresenceStatus::away, kUser, false},
                      AwayCase{"AwayToSomeoneUnknown", PresenceStatus::away, 4004, false},
                      AwayCase{"AwayWithoutForwarding", PresenceStatus::away, std::nullopt, false},
                      AwayCase{"OnlineForwarding", PresenceStatus::online, 3003, false},
                      AwayCase{"BusyForwarding", PresenceStatus::dnd, 3003, false},
                      AwayCase{"OfflineForwarding", PresenceStatus::offline, 3003, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CreateConversationTest, TheAwayQuestionAnswersTheTargetOrKeepsTheAwayPerson) {
    test::await(ContactsRepository::upsertIndividual(individual(3003, "Bea")));
    // Yes answers the target, 3003; no keeps 2002. Each round starts a question of its own, as the
    // press ends the previous one.
    for (const bool confirm : {true, false}) {
        SCOPED_TRACE(confirm);
        auto answer = test::start(CreateConversationMixin::checkContactAwayForwarding(
            context(), individual(2002, "Ann", PresenceStatus::away, 3003)));
        ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(*window.navigator) != nullptr; }));
        QPushButton* chosen = test::topAlertButton(*window.navigator, confirm ? QStringLiteral("cta.yes")
                                                                              : QStringLiteral("cta.no"));
        ASSERT_NE(chosen, nullptr);
        // The press closes the dialog: nothing of it is read afterwards.
        test::clickAt(chosen);
        ASSERT_TRUE(test::waitUntil([&] { return answer->done; }));
        EXPECT_EQ(std::get<IndividualEntity>(*answer->value).orvoId, confirm ? 3003 : 2002);
    }
}

TEST_F(CreateConversationTest, AViewClosedDuringTheQuestionEndsWithoutADialog) {
    test::await(ContactsRepository::upsertIndividual(individual(3003, "Bea")));
    // Created by hand so that the test decides when it dies. It takes the place of the fixture's
    // view, which lives until the end.
    auto* shortLived = new QObject();
    CreateConversationContext gone = context();
    gone.view = shortLived;
    // Not started through ask(), which drains events: the look-up could then answer before the
    // view is deleted.
    auto run = test::startVoid(CreateConversationMixin::onCreateChatWithContact(
        gone, individual(2002, "Ann", PresenceStatus::away, 3003)));
    delete shortLived; // before the look-up of the forward target answers
    // The flow must still come to its end, not wait for a view that is gone. The drain after it
    // gives a late dialog the chance to appear before the checks.
    ASSERT_TRUE(test::waitUntil([&] { return run->done; }));
    test::drainEvents();
    EXPECT_EQ(test::topAlert(*window.navigator), nullptr);
    EXPECT_FALSE(subjectDialogShown());
    EXPECT_TRUE(started.empty());
}

// The chooser of a contact's conversations: the caller's list first, then by subject as
// the user types (a blank search lists only those with a subject); a row opens its
// conversation and "cta.new" starts a new one.
TEST_F(CreateConversationTest, TheChooserListsSearchesOpensAndStartsANewConversation) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    test::storeConversation(QStringLiteral("c-rounds"), 2002, now.addSecs(-60));
    test::storeConversation(QStringLiteral("c-none"), 2002, now.addSecs(-30));
    test::await(ChatRepository::updateConversation(QStringLiteral("c-none"), [](const ConversationEntity& c) {
        // An Optional that is given but empty clears the subject; leaving the field out would keep
        // the stored one.
        return c.copyWith({.subject = Optional<QString>()});
    }));
    // Sent by the user, so its row has to begin with "You: ", and newer than the conversation's
    // first message, which it replaces as the line shown.
    ChatMessageEntity own =
        test::chatMessage(QStringLiteral("c-rounds-own"), QStringLiteral("c-rounds"), kUser, now);
    own.text = QStringLiteral("On my way");
    own.status = ChatMessageStatus::read;
    test::showLast(test::await(ChatRepository::insertChatMessage(own)));

    // c-none is passed first, and the rows are expected in just this order.
    auto* modal = new ChooseConversationModal(
        *chats, context(),
        {.contactOrvoId = 2002, .conversationUuids = {QStringLiteral("c-none"), QStringLiteral("c-rounds")}});
    window.navigator->push(routes::kChooseChatModal.settings({}), modal, RouteKind::modalPage);
    // Reads through the modal variable, so it follows the picker that variable points to at the
    // time of the call.
    const auto rows = [&] {
        QStringList texts;
        for (int row = 0; row < modal->list()->model()->rowCount(); ++row) {
            // The row's last-message line keeps its words together.
            texts << modal->list()->model()->index(row, 0).data().toString().replace(QChar(0x00A0), u' ');
        }
        return texts;
    };
    ASSERT_TRUE(test::waitUntil([&] { return modal->cubit().state().loaded; }));
    test::drainEvents();
    // Each row is the subject line, a line break and the last message. c-none still shows the text
    // of its stored message.
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("No subject\ntext"),
                                   QStringLiteral("Subject: Subject c-rounds\nYou: On my way")}));

    test::clickAt(modal->searchToolbar()->field());
    // Typing a letter and removing it leaves the field blank but makes it a search, which the
    // untouched field is not. The keys go to the window, so the click above has to focus the field
    // first.
    QTest::keyClick(modal->searchToolbar()->field()->window()->windowHandle(), Qt::Key_X);
    QTest::keyClick(modal->searchToolbar()->field()->window()->windowHandle(), Qt::Key_Backspace);
    // The list shrinks from two rows to one when the conversation without a subject drops out. The
    // longer limit leaves time for the search to run.
    ASSERT_TRUE(test::waitUntil([&] { return rows().size() == 1; }, std::chrono::seconds(5)));
    EXPECT_TRUE(rows().front().startsWith(QStringLiteral("Subject: Subject c-rounds")))
        << "blank after typing: subjects only";

    // Measured after the search: row 0 was c-none before it and is c-rounds now.
    const QRect first = modal->list()->visualRect(modal->list()->model()->index(0, 0));
    test::clickAt(modal->list()->viewport(), first.center());
    ASSERT_TRUE(test::waitUntil([&] { return !started.empty(); }));
    EXPECT_EQ(started[0].uuid, QStringLiteral("c-rounds"));
    // An existing conversation is opened, so it is not marked as new.
    EXPECT_FALSE(startedAsNew[0]);

    // Its close control closes the picker, never the window.
    window.navigator->push(
        routes::kChooseChatModal.settings({}),
        modal = new ChooseConversationModal(
            *chats, context(), {.contactOrvoId = 2002, .conversationUuids = {QStringLiteral("c-rounds")}}),
        RouteKind::modalPage);
    // Taken after the push, so closing the picker brings the depth to one less, and closing more
    // than the picker would miss that value.
    const int depth = window.navigator->depth();
    test::drainEvents();
    test::clickAt(modal->closeButton());
    EXPECT_TRUE(test::waitUntil([&] { return window.navigator->depth() == depth - 1; }));
    EXPECT_TRUE(window.window.isVisible()) << "the window stays open";

    window.navigator->push(
        routes::kChooseChatModal.settings({}),
        modal = new ChooseConversationModal(
            *chats, context(), {.contactOrvoId = 2002, .conversationUuids = {QStringLiteral("c-rounds")}}),
        RouteKind::modalPage);
    ASSERT_TRUE(test::waitUntil([&] { return modal->cubit().state().loaded; }));
    // Must lead straight to the subject dialog, although the contact has a conversation that could
    // be offered again.
    test::clickAt(modal->newButton());
    EXPECT_TRUE(test::waitUntil([&] { return subjectDialogShown(); }))
        << "a new conversation, never the list again";
    EXPECT_TRUE(opened.empty());
}

// Each chooser row's last message is the line the conversation list shows of it: an event's
// sentence (never its raw data), the recalled text, a shared place's glyph, "You: " before the user's
// own; the header
// shows an individual's picture and profession.
TEST_F(CreateConversationTest, TheChoosersRowsShowTheLastMessageAsTheConversationListDoes) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Stores a conversation from a minute ago and makes a newer message of the user its last one,
    // so the tested type, status and text decide the row.
    const auto last = [&](const QString& uuid, ChatMessageType type, ChatMessageStatus status,
                          const QString& text) {
        test::storeConversation(uuid, 2002, now.addSecs(-60));
        ChatMessageEntity m = test::chatMessage(uuid + QStringLiteral("-last"), uuid, kUser, now);
        m.type = type;
        m.status = status;
        m.text = text;
        test::showLast(test::await(ChatRepository::insertChatMessage(m)));
    };
    // Raw event data as stored: a sentence built from it has no braces, which is what the check
    // for '{' below relies on.
    last(QStringLiteral("c-event"), ChatMessageType::event, ChatMessageStatus::read,
         QStringLiteral(R"({"originatorOrvoId": "1001", "added": ["2002"]})"));
    last(QStringLiteral("c-recalled"), ChatMessageType::regular, ChatMessageStatus::recalled,
         QStringLiteral("gone"));
    {
        // Written out because it differs from the helper: it comes from the contact, its text is
        // empty and its content is in the payload, so the row has only the location to show.
        test::storeConversation(QStringLiteral("c-place"), 2002, now.addSecs(-60));
        ChatMessageEntity place =
            test::chatMessage(QStringLiteral("c-place-last"), QStringLiteral("c-place"), 2002, now);
        place.status = ChatMessageStatus::read;
        place.text.clear();
        place.payloadType = ChatMessagePayloadType::location;
        place.payload = QStringLiteral(R"({"latitude": 39.78, "longitude": -89.65})");
        test::showLast(test::await(ChatRepository::insertChatMessage(place)));
    }
    IndividualEntity contact = test::person(2002, QStringLiteral("P2002"));
    contact.profession = QStringLiteral("Physician");
    // No thumbnail is given, so the header has to fall back to the picture itself.
    contact.avatar = Avatar{QStringLiteral("https://pictures.test/p2002.png"), std::nullopt};
    test::await(ContactsRepository::upsertIndividual(contact));
    auto* modal = new ChooseConversationModal(
        *chats, context(),
        {.contactOrvoId = 2002,
         .conversationUuids = {QStringLiteral("c-event"), QStringLiteral("c-recalled"),
                               QStringLiteral("c-place")}});
    window.navigator->push(routes::kChooseChatModal.settings({}), modal, RouteKind::modalPage);
    ASSERT_TRUE(test::waitUntil([&] { return modal->cubit().state().loaded; }));
    const auto& lines = modal->cubit().state().lastMessages;
    const QString you = Translations::instance()->tr(QStringLiteral("cta.you_double_colon"));
    // Checked before at(), which throws for a missing key.
    ASSERT_EQ(lines.count(QStringLiteral("c-event")), 1u);
    EXPECT_TRUE(lines.at(QStringLiteral("c-event")).text.startsWith(you));
    EXPECT_FALSE(lines.at(QStringLiteral("c-event")).text.contains(QLatin1Char('{')));
    // The prefix alone would also pass the two checks above; a longer text means that something
    // follows it.
    EXPECT_GT(lines.at(QStringLiteral("c-event")).text.size(), you.size()) << "the sentence";
    // The recalled message's own text, "gone", must not show up; the label stands in its place
    // after the prefix.
    EXPECT_EQ(lines.at(QStringLiteral("c-recalled")).text,
              you + Translations::instance()->tr(QStringLiteral("label.recalled")));
    ASSERT_EQ(lines.count(QStringLiteral("c-place")), 1u);
    EXPECT_TRUE(lines.at(QStringLiteral("c-place")).glyph.has_value()) << "a shared place shows its glyph";
    // The counterpart of the place: an event is shown in words, without a glyph.
    EXPECT_FALSE(lines.at(QStringLiteral("c-event")).glyph.has_value());
    // The header: an individual's picture and profession under the name.
    test::drainEvents();
    EXPECT_EQ(modal->avatar()->imageAddress(),
              std::optional<QString>(QStringLiteral("https://pictures.test/p2002.png")));
    // isHidden looks at the label's own state, so the check does not depend on whether its parents
    // are on screen.
    EXPECT_FALSE(modal->professionLabel()->isHidden());
    EXPECT_EQ(modal->professionLabel()->text(), QStringLiteral("Physician"));
}

// The header writes the name in the user's order; the avatar's initials come from the formatted
// name, first name first.
TEST_F(CreateConversationTest, TheChoosersAvatarTakesItsInitialsFromTheFormattedName) {
    test::storeConversation(QStringLiteral("c-one"), 2002, QDateTime::currentDateTimeUtc().addSecs(-60));
    test::await(ContactsRepository::upsertIndividual(individual(2002, "Yusuf")));
    // Only this copy gets the reversed order; the helper's contexts keep the first name first.
    CreateConversationContext lastFirst = context();
    lastFirst.displayOrder = [] { return ContactsNameOrder::lastNameFirstName; };
    auto* modal = new ChooseConversationModal(
        *chats, lastFirst, {.contactOrvoId = 2002, .conversationUuids = {QStringLiteral("c-one")}});
    window.navigator->push(routes::kChooseChatModal.settings({}), modal, RouteKind::modalPage);
    ASSERT_TRUE(test::waitUntil([&] { return modal->cubit().state().loaded; }));
    test::drainEvents();
    // Yusuf Lee gives YL. Initials taken from the name as the header writes it, last name first,
    // would be LY.
    EXPECT_EQ(modal->avatar()->initials(), QStringLiteral("YL"));
}

} // namespace
} // namespace orvo
