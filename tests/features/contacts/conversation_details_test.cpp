// The details of an open conversation against alice's real encrypted user database, her
// chat engine and the stand-in over TLS: the settings flags and their failure, deleting,
// the EMR alerts, the subject, the one-to-one and group members and turning a one-to-one
// conversation into a group, pressed through the window.
#include "features/contacts/details/conversation_details.h"
#include "features/contacts/details/conversation_group_create.h"
#include "features/contacts/details/conversation_group_modify_members.h"
#include "features/contacts/details/conversation_members_edit_cubit.h"
#include "features/contacts/details/details_settings_section.h"
#include "features/contacts/details/group_details.h"
#include "features/contacts/details/member_details.h"
#include "features/contacts/details/recent_call_list_item.h"
#include "features/contacts/individual_details.h"

#include "app/window_input.h"
#include "database/repositories/app_users_repository.h"
#include "engine/contacts/contact_resolver.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/app_services/navigator_utils.h"
#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/chats_provider.h"
#include "features/contacts/contacts_cubit.h"
#include "features/contacts/contacts_fixture.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_search_list.h"
#include "features/contacts/contacts_selection_cubit.h"
#include "features/contacts/detail_rows.h"
#include "features/conversation/conversation_fixture.h"
#include "support/texts.h"
#include "ui/input/orvo_text_field.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/form_controls.h"

#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace orvo {
namespace {

using test::await;
using namespace std::chrono_literals;

// Runs the conversation details against a stored user, a chat engine and a test server, pressing
// controls where they are drawn. A test stores a conversation, loads its room and opens the
// details as a route; the result is filled when they close, while the context's callbacks write
// into the fixture's fields. Server answers and room updates arrive asynchronously and may rebuild
// the list, so tests poll for a state and look widgets up again. The TextDamping tests at the end
// reuse the fixture to compare drawn font sizes with the designed ones.
constexpr std::int64_t kAliceId = 1001;
constexpr std::int64_t kBob = 1002;
constexpr std::int64_t kRita = 1003;

class ConversationDetailsTest : public test::ConversationTest {
protected:
    // The base fixture and the engine come first, then the stored user and Rita, and last the two
    // cubits that the details work with.
    void SetUp() override {
        test::ConversationTest::SetUp();
        startEngine();
        // Paired with forget() in TearDown, because the window belongs to the fixture and goes
        // away with the test.
        InAppModalProvider::remember(*window.navigator);
        // The group test below passes this password on when it creates its messaging group.
        user.password = QStringLiteral("alice-Password-1");
        user.lastName = QStringLiteral("Adams");
        await(AppUsersRepository::upsertAppUser(user));
        await(ContactsRepository::upsertIndividual(test::person(kRita, QStringLiteral("Rita"))));
        contacts = std::make_unique<ContactsCubit>(appConfig);
        // The notification, badge and reminder hooks do nothing here. The session user is copied
        // from the fixture's user at each call, so a later change to that field is seen.
        ChatsCubitDependencies dependencies;
        dependencies.sessionUser = [this] { return std::optional(user); };
        dependencies.informWithNotification = [](const IndividualEntity&, const ConversationEntity&,
                                                 const ChatMessageEntity&) {};
        dependencies.setAppBadge = [](std::int64_t) {};
        dependencies.updateUnreadMessagesReminder = [](std::int64_t, bool) {};
        chats = std::make_unique<ChatsCubit>(appConfig, std::move(dependencies));
    }

    // Works from the outside in: routes and their screens, then chats and contacts, then the base
    // fixture. Both closes are awaited, so the cubits have finished while the base fixture is
    // still there.
    void TearDown() override {
        window.navigator->popUntilIsFirst();
        test::drainEvents();
        // The closed routes' screens go now, before the rooms they render: a room's last
        // state may still be on its way to them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        await(chats->close());
        await(contacts->close());
        test::drainEvents();
        InAppModalProvider::forget(*window.navigator);
        test::ConversationTest::TearDown();
    }

    // A stored conversation the stand-in knows, so its flags can be changed there.
    ConversationEntity conversation(const QString& uuid, std::int64_t contact, OrvoContactType kind,
                                    ConversationStatus status = ConversationStatus::active,
                                    std::optional<QString> subject = std::nullopt) {
        ConversationEntity c = ConversationEntity::initial();
        c.uuid = uuid;
        c.subject = subject;
        c.contactOrvoId = contact;
        c.contactType = kind;
        c.status = status;
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/configure"),
                         Json{{"conversations", Json::array({uuid.toStdString()})}});
        return await(ChatRepository::insertConversation(c));
    }

    // Builds a fresh context for one opening. Its callbacks capture the fixture and only record
    // what was asked for: a search leaves its members and conversation uuid, a start adds to the
    // counter and an opened individual leaves an id.
    ConversationDetailsContext context() {
        ConversationDetailsContext made{
            MemberPickerContext{ContactsViewContext{appConfig, *contacts, userSettings, selection},
                                *window.navigator, *chats, [this] { return std::optional(user); }},
            provider,
            {},
            [this](const ContactEntity&) { ++started; },
            {},
            [this](const ContactEntity&, std::vector<std::int64_t> members, const ConversationEntity& in) {
                searched = members;
                searchedIn = in.uuid;
            }};
        // The session user is supplied twice, as an entity above and as an id here. Both must name
        // the same person, since the group test expects the row of kAliceId to read as the user's
        // own.
        made.members.sessionUserOrvoId = [] { return std::optional<std::int64_t>(kAliceId); };
        made.members.displayOrder = [] { return ContactsNameOrder::firstNameLastName; };
        made.members.openIndividual = [this](std::int64_t id) { opened = id; };
        return made;
    }

    // Opens the details of a loaded room over the window.
    template <typename Screen> Screen* open(ChatRoomCubit& room) {
        // Held in the fixture because the result arrives only when the details close, long after
        // this helper has returned. Another call replaces it, so it describes the details opened
        // last.
        result = test::start(openConversationDetails(room, context()));
        Screen* shown = nullptr;
        // The cast picks out the screen the test asked for. If the room opens details of another
        // type, the wait times out, the expectation fails and null is returned, which is why
        // callers assert on the pointer.
        EXPECT_TRUE(test::waitUntil([&] {
            const Route* top = window.navigator->top();
            shown = top != nullptr ? qobject_cast<Screen*>(top->content()) : nullptr;
            return shown != nullptr;
        }));
        test::drainEvents();
        return shown;
    }

    // Waits for the contact as well as the room, so the details open with someone to show rather
    // than fill in later.
    ChatRoomCubit& loaded(const ConversationEntity& c) {
        ChatRoomCubit& room = loadRoom(c);
        EXPECT_TRUE(test::waitUntil([&] { return room.state().contact.has_value(); }));
        return room;
    }

    // Scrolls the control into the list's view, then presses it where it is drawn. The
    // control is looked up again after each wait: a late update of the room (its contact
    // refreshed from the server) rebuilds the list and deletes the rows shown before it.
    static void press(ConversationDetails* details, const std::function<QWidget*()>& control) {
        // Bounds the retries, so a list that never settles fails the test instead of hanging it.
        for (int attempt = 0; attempt < 5; ++attempt) {
            // The pointer turns null if the drain below deletes the widget. Comparing it with a
            // second lookup also catches a widget that still exists but has already been replaced
            // in the list.
            QPointer<QWidget> shown = control();
            ASSERT_NE(shown, nullptr);
            details->list()->ensureWidgetVisible(shown, 0, 0);
            test::drainEvents();
            if (shown != nullptr && shown == control()) {
                test::clickAt(shown);
                test::drainEvents();
                return;
            }
        }
        ADD_FAILURE() << "the list kept being rebuilt under the press";
    }

    // Null both when there is no top route and when the top route shows another type of screen, so
    // it can be polled while screens change.
    template <typename Screen> Screen* topScreen() const {
        const Route* top = window.navigator->top();
        return top != nullptr ? qobject_cast<Screen*>(top->content()) : nullptr;
    }

    // isVisibleTo asks whether a row is hidden relative to the section. Rows scrolled out of view
    // therefore still count, and rows folded away by the section's toggle do not.
    static int visibleRows(DetailsSettingsSection* section) {
        int shown = 0;
        for (DetailsSettingsSectionItem* row : section->rows()) {
            shown += row->isVisibleTo(section) ? 1 : 0;
        }
        return shown;
    }

    // Looks through the whole route list, since a toast is a route of its own and need not be the
    // top one.
    bool toastShown() const {
        for (const RoutePtr& route : window.navigator->routes()) {
            if (route->kind == RouteKind::toast) {
                return true;
            }
        }
        return false;
    }

    // Gives an empty string when there is no alert or the alert has no title, so a comparison
    // fails with a readable message instead of dereferencing null.
    QString topAlertTitle() const {
        AlertDialog* alert = test::topAlert(*window.navigator);
        return alert != nullptr && alert->titleLabel() != nullptr ? alert->titleLabel()->text() : QString();
    }

    // Reads the database afresh at each call, which lets a test wait for a write to land. Callers
    // that dereference the result directly rely on the uuid having been stored before.
    std::optional<ConversationEntity> stored(const QString& uuid) {
        return await(ChatRepository::getConversationByUuid(uuid));
    }

    // Grabs only the given widget, in both brightnesses, and returns the shared theme to light for
    // whatever runs next.
    void screenshot(QWidget* shown, const QString& name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(brightness);
            test::drainEvents();
            shown->grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                    .filePath(name + (brightness == Brightness::dark ? QStringLiteral("_dark.png")
                                                                     : QStringLiteral("_light.png"))));
        }
        AppTheme::instance().setBrightness(Brightness::light);
        test::drainEvents();
    }

    MessagingGroupEntity group(std::int64_t id, std::vector<std::int64_t> members, bool isMember) {
        MessagingGroupEntity g;
        g.orvoId = id;
        g.contactType = OrvoContactType::messagingGroup;
        g.name = QStringLiteral("Night team");
        g.members = std::move(members);
        // Counted from g.members because the parameter has been moved from by now; {kBob, kRita}
        // gives 2.
        g.membersCount = static_cast<std::int64_t>(g.members.size());
        g.isMember = isMember;
        return await(ContactsRepository::upsertMessagingGroup(g));
    }

    test::NavigatorWindow window{QSize(1100, 1000)};
    test::TestAppConfig appConfig;
    ContactsSelectionCubit selection;
    ChatsProvider provider;
    std::unique_ptr<ContactsCubit> contacts;
    std::unique_ptr<ChatsCubit> chats;
    // done turns true when the details close. The optional inside value is empty if they closed
    // without a choice, and otherwise holds the choice, such as print.
    std::shared_ptr<test::Started<std::optional<ConversationDetailsResult>>> result;
    int started = 0;
    std::optional<std::int64_t> opened;
    std::optional<std::vector<std::int64_t>> searched;
    QString searchedIn;
};

TEST_F(ConversationDetailsTest, AnArchivedConversationShowsSixRowsInertSwitchesAndItsFavouriteRowStillStars) {
    // Archiving changes what the two favourite controls allow: the header star is disabled, while
    // the row in the settings section still works. The test checks both, so neither should be
    // derived from the other.
    const ConversationEntity c = conversation(QStringLiteral("c-arch"), kBob, OrvoContactType::user);
    ChatRoomCubit& room = loaded(c);
    // Archived on the server too, so a refresh from it keeps the status.
    await(room.archiveConversation(true));
    ASSERT_TRUE(
        test::waitUntil([&] { return room.state().conversation.status == ConversationStatus::archived; }));
    auto* details = open<ConversationSpcDetails>(room);
    ASSERT_NE(details, nullptr);
    DetailsSettingsSection* section = details->settings();
    EXPECT_EQ(visibleRows(section), 6) << "the section opens expanded";
    EXPECT_TRUE(section->archiveSwitch()->isChecked());
    EXPECT_FALSE(details->starButton()->isEnabled()) << "the header star is off while archived";
    EXPECT_EQ(details->membersHeader()->editButton(), nullptr) << "no group from an archived conversation";
    EXPECT_EQ(test::widgetUnder(section->favoriteSwitch()), section->rows()[0])
        << "the switch takes no input: a press reaches its row";

    // The press is aimed at the switch, but the row beneath receives it, because the switch takes
    // no mouse input.
    press(details, [&] { return details->settings()->favoriteSwitch(); });
    ASSERT_TRUE(test::waitUntil([&] { return stored(c.uuid)->isStarred; }))
        << "the favourite row still stars an archived conversation";
    EXPECT_TRUE(details->settings()->favoriteSwitch()->isChecked());

    press(details, [&] { return details->settings()->toggle(); });
    // Collapsing takes the section from six visible rows to three.
    ASSERT_TRUE(test::waitUntil([&] { return visibleRows(details->settings()) == 3; }));
    EXPECT_EQ(details->settings()->toggle()->text(), test::text(QStringLiteral("label.viewAll")));
}

TEST_F(ConversationDetailsTest, AStarChangeAnsweredWith503ToastsPutsTheSwitchBackAndIsNotSentAgain) {
    const ConversationEntity c = conversation(QStringLiteral("c-star"), kBob, OrvoContactType::user);
    ChatRoomCubit& room = loaded(c);
    auto* details = open<ConversationSpcDetails>(room);
    ASSERT_NE(details, nullptr);
    // Configured only after the details are open, so that opening them cannot use up the failure.
    // The sequence holds a single 503, which is why the mute change at the end of the test goes
    // through.
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/configure"),
                     Json{{"fail_sequence", {{"PUT /conversations", {503}}}}});
    // Makes the count of PUT requests below start from the press.
    service->resetRequests();
    // The star shows at once; the 503 may already have put it back by the time the press
    // returns, so what it showed is recorded rather than read afterwards.
    std::vector<bool> shown;
    // The callback writes into shown by reference; shown is declared first and so outlives the
    // listener.
    auto listener = details->starredNotifier().listen([&](bool starred) { shown.push_back(starred); });
    press(details, [&] { return details->starButton(); });
    ASSERT_TRUE(test::waitUntil([&] { return toastShown(); }));
    // Waits separately for the switch, because the toast and the restored value need not appear in
    // the same step.
    ASSERT_TRUE(test::waitUntil([&] { return !details->settings()->favoriteSwitch()->isChecked(); }));
    EXPECT_FALSE(details->starredNotifier().value());
    ASSERT_FALSE(shown.empty());
    EXPECT_TRUE(shown.front()) << "the press starred it before the answer came";
    test::drainEvents();
    // The engine's own refresh of the conversations (a GET) may come at any time.
    const Json sent = service->requestsTo(QStringLiteral("/conversations"));
    // Putting the old value back changes the same notifier as a press does. A count of 2 would
    // mean that the rollback had been taken for a new change and sent to the server.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](const Json& r) { return r["method"] == "PUT"; }), 1)
        << "the stored value put back is not sent again: " << sent.dump();
    EXPECT_FALSE(stored(c.uuid)->isStarred);

    // The next change goes through.
    press(details, [&] { return details->settings()->muteSwitch(); });
    ASSERT_TRUE(test::waitUntil([&] { return stored(c.uuid)->isMuted; }));
}

TEST_F(ConversationDetailsTest, DeleteCancelledChangesNothingAFailureKeepsTheDetailsSuccessClosesThem) {
    const ConversationEntity c = conversation(QStringLiteral("c-del"), kBob, OrvoContactType::user);
    // Marks the conversation as the open one, so the test can see that a failed deletion leaves it
    // open and a successful one clears it.
    provider.openConversation(c);
    ChatRoomCubit& room = loaded(c);
    auto* details = open<ConversationSpcDetails>(room);
    ASSERT_NE(details, nullptr);
    // Finds the delete row by position: 3 is the upload, 4 the print and 5 the delete, so
    // reordering the section breaks these tests. It is a lambda so that press() can look the row
    // up again after a rebuild.
    const auto deleteRow = [&] { return details->settings()->rows()[5]; };

    press(details, deleteRow);
    ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(*window.navigator) != nullptr; }));
    test::clickAt(test::topAlertButton(*window.navigator, QStringLiteral("cta.cancel")));
    test::drainEvents();
    EXPECT_EQ(window.navigator->top()->content(), details);
    EXPECT_EQ(stored(c.uuid)->status, ConversationStatus::active);

    // One failure only: the deletion just below is refused, and the third attempt at the end of
    // the test reaches a server that accepts it.
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/configure"),
                     Json{{"fail_sequence", {{"DELETE /conversations", {500}}}}});
    press(details, deleteRow);
    ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(*window.navigator) != nullptr; }));
    test::clickAt(test::topAlertButton(*window.navigator, QStringLiteral("cta.yes")));
    ASSERT_TRUE(test::waitUntil([&] { return toastShown(); }));
    ASSERT_TRUE(
        test::waitUntil([&] { return window.navigator->top()->content() == details || toastShown(); }));
    test::drainEvents();
    // The toast may lie above the details, so they are searched for among all the routes and not
    // just at the top.
    bool detailsShown = false;
    for (const RoutePtr& route : window.navigator->routes()) {
        EXPECT_NE(route->nameOrEmpty(), kProcessingDialogRoute.name()) << "the progress dialog is gone";
        detailsShown = detailsShown || route->content() == details;
    }
    EXPECT_TRUE(detailsShown) << "a failed deletion keeps the details";
    EXPECT_EQ(stored(c.uuid)->status, ConversationStatus::active);
    EXPECT_TRUE(provider.opened().has_value());

    QPointer<ConversationSpcDetails> guard(details);
    press(details, deleteRow);
    ASSERT_TRUE(
        test::waitUntil([&] { return test::topAlertButton(*window.navigator, QStringLiteral("cta.yes")); }));
    test::clickAt(test::topAlertButton(*window.navigator, QStringLiteral("cta.yes")));
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_FALSE(result->value->has_value()) << "closed without a choice";
    EXPECT_FALSE(provider.opened().has_value()) << "no conversation is opened any more";
    // A deleted conversation keeps its row, with the status changed, so stored() still finds it.
    EXPECT_EQ(stored(c.uuid)->status, ConversationStatus::deleted);
    EXPECT_EQ(window.navigator->depth(), 1);
}

TEST_F(ConversationDetailsTest, TheUploadRowAlertsWhileTheEmrIsOffOrNoCloudStoreIsActiveAndPrintCloses) {
    const ConversationEntity c = conversation(QStringLiteral("c-emr"), kBob, OrvoContactType::user);
    ChatRoomCubit& room = loaded(c);
    auto* details = open<ConversationSpcDetails>(room);
    ASSERT_NE(details, nullptr);
    // The configuration has the integration off at this point, so the first of two checks answers.
    // Once the flag is on, the same row gets as far as the second check and its different title.
    press(details, [&] { return details->settings()->rows()[3]; });
    ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(*window.navigator) != nullptr; }));
    EXPECT_EQ(topAlertTitle(), test::text(QStringLiteral("message.conversation.upload_emr_disabled.title")));
    test::clickAt(test::topAlert(*window.navigator)->buttons().front());
    ASSERT_TRUE(test::waitUntil([&] { return window.navigator->top()->content() == details; }));

    // Starts from a copy of the current state so that only the integration flag changes; value_or
    // covers a state that has no configuration yet.
    AppConfigState on = appConfig.state();
    AppConfigEntity config = on.appConfig.value_or(AppConfigEntity{});
    config.emrIntegration = true;
    on.appConfig = config;
    appConfig.emit(on);
    press(details, [&] { return details->settings()->rows()[3]; });
    ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(*window.navigator) != nullptr; }));
    EXPECT_EQ(topAlertTitle(),
              test::text(QStringLiteral("message.conversation.upload_pellary_disabled.title")));
    test::clickAt(test::topAlert(*window.navigator)->buttons().front());
    ASSERT_TRUE(test::waitUntil([&] { return window.navigator->top()->content() == details; }));
    EXPECT_FALSE(result->done) << "the details stay open";

    // Unlike the upload row, this one closes the details and hands the choice back to whoever
    // opened them.
    press(details, [&] { return details->settings()->rows()[4]; });
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_EQ(*result->value, std::optional(ConversationDetailsResult::print));
}

TEST_F(ConversationDetailsTest, ALongSubjectShowsTwoLinesTenAfterATapAndTwoAgainAfterAnother) {
    QString subject;
    // Sixty repeats of 35 characters make about 2100, enough to be cut even at ten lines. That is
    // why the subject is still expected to be elided after the first tap.
    for (int i = 0; i < 60; ++i) {
        subject += QStringLiteral("Handover notes for the night shift ");
    }
    const ConversationEntity c = conversation(QStringLiteral("c-subj"), kBob, OrvoContactType::user,
                                              ConversationStatus::active, subject.trimmed());
    ChatRoomCubit& room = loaded(c);
    auto* details = open<ConversationSpcDetails>(room);
    ASSERT_NE(details, nullptr);
    ASSERT_NE(details->subject(), nullptr);
    EXPECT_EQ(details->subject()->shownLines(), 2);
    EXPECT_TRUE(details->subject()->elided());
    press(details, [&] { return details->subject(); });
    EXPECT_EQ(details->subject()->shownLines(), 10);
    EXPECT_TRUE(details->subject()->elided());
    press(details, [&] { return details->subject(); });
    EXPECT_EQ(details->subject()->shownLines(), 2);
    screenshot(details, QStringLiteral("conversation_details_one_to_one"));
}

TEST_F(ConversationDetailsTest, ADirectContactOffersNoGroupAnOrvoOneOpensTheGroupPickerWithTheOtherMember) {
    IndividualEntity direct = test::person(30001, QStringLiteral("Dora"));
    direct.origin = QStringLiteral("direct");
    await(ContactsRepository::upsertIndividual(direct));
    const ConversationEntity withDirect =
        conversation(QStringLiteral("c-direct"), 30001, OrvoContactType::user);
    ChatRoomCubit& directRoom = loaded(withDirect);
    auto* directDetails = open<ConversationSpcDetails>(directRoom);
    ASSERT_NE(directDetails, nullptr);
    EXPECT_FALSE(directDetails->canShowCallButtons());
    EXPECT_EQ(directDetails->membersHeader()->editButton(), nullptr);
    EXPECT_TRUE(directDetails->subject() == nullptr) << "no subject: the list starts with the members";
    // The first details are closed before the second conversation is opened, because open() looks
    // at the top route and reuses the single result field.
    window.navigator->popUntilIsFirst();
    test::drainEvents();

    const ConversationEntity c = conversation(QStringLiteral("c-spc"), kBob, OrvoContactType::user);
    ChatRoomCubit& room = loaded(c);
    auto* details = open<ConversationSpcDetails>(room);
    ASSERT_NE(details, nullptr);
    ASSERT_NE(details->membersHeader()->editButton(), nullptr);
    EXPECT_EQ(details->membersHeader()->editButton()->text(), test::text(QStringLiteral("cta.create_group")));
    press(details, [&] { return details->searchButton(); });
    EXPECT_EQ(searchedIn, c.uuid) << "the search stays in this conversation";
    press(details, [&] { return details->membersHeader()->editButton(); });
    ConversationGroupModifyMembers* picker = nullptr;
    // Waits for success and not just for the screen, because the preselected contacts are read
    // from the picker's state below.
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = window.navigator->top();
        picker = top ? qobject_cast<ConversationGroupModifyMembers*>(top->content()) : nullptr;
        return picker != nullptr && picker->cubit().state().status == StateStatusProcess::success;
    }));
    EXPECT_EQ(window.navigator->top()->nameOrEmpty(), QStringLiteral("ConversationGroupCreateGroupFromSPC"));
    EXPECT_TRUE(result->done) << "the details close: the picker page would lie under them";
    EXPECT_EQ(picker->intent(), ModifyMembersIntent::spcCreate);
    // The picker starts with the counterpart alone; the user is not listed among the selected
    // contacts.
    ASSERT_EQ(picker->cubit().state().selectedContacts.size(), 1u);
    EXPECT_EQ(picker->cubit().state().selectedContacts.front().orvoId, kBob);
}

TEST_F(ConversationDetailsTest,
       AGroupOfFiveShowsThreeMembersUntilViewAllItsUserReadsYouAndArchivingEndsTheEdit) {
    // Five people from id 1001 give 1001 to 1005 on the server, which are exactly the ids put into
    // the group below.
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                     Json{{"first_id", 1001}, {"individuals", 5}});
    await(ContactsRepository::upsertIndividual(test::person(1004, QStringLiteral("Dana"))));
    await(ContactsRepository::upsertIndividual(test::person(1005, QStringLiteral("Pat"))));
    // Created through the resolver rather than the fixture's group() helper, which only stores a
    // row through the repository.
    const MessagingGroupEntity made = await(ContactResolver::createMessagingGroup(
        QStringLiteral("Night team"), std::vector<qint64>{kBob, kRita, 1004, 1005, kAliceId}, user.password));
    const ConversationEntity c =
        conversation(QStringLiteral("c-group"), made.orvoId, OrvoContactType::messagingGroup);
    ChatRoomCubit& room = loaded(c);
    // The details list what the room has resolved, so all five member contacts have to be there
    // before the shortened list of three means anything.
    ASSERT_TRUE(test::waitUntil([&] { return room.state().memberContacts.size() == 5; }));
    auto* details = open<ConversationMpcDetails>(room);
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->list()->listedMembers().size(), 3u);
    ASSERT_NE(details->membersHeader()->toggle(), nullptr);
    EXPECT_EQ(details->membersHeader()->toggle()->text(), test::text(QStringLiteral("label.viewAll")));
    EXPECT_FALSE(details->broadcastButton()->isVisible()) << "never for a messaging group";
    EXPECT_TRUE(details->startButton()->isVisible());
    ASSERT_NE(details->membersHeader()->editButton(), nullptr);
    EXPECT_EQ(details->membersHeader()->editButton()->text(), test::text(QStringLiteral("cta.edit_people")));

    press(details, [&] { return details->membersHeader()->toggle(); });
    ASSERT_TRUE(test::waitUntil([&] { return details->list()->listedMembers().size() == 5u; }));
    EXPECT_EQ(details->membersHeader()->toggle()->text(), test::text(QStringLiteral("label.view_less")));
    MemberDetails* own = nullptr;
    MemberDetails* outside = nullptr;
    // Both rows are fetched again on each poll, since expanding the list or a late room update
    // replaces them. The names are read only after loaded(), when the rows have their contact.
    ASSERT_TRUE(test::waitUntil([&] {
        own = details->list()->memberRow(kAliceId);
        outside = details->list()->memberRow(1005);
        return own != nullptr && outside != nullptr && own->loaded() && outside->loaded();
    }));
    EXPECT_EQ(own->title()->text(), test::text(QStringLiteral("cta.you")));
    EXPECT_FALSE(own->tappable());
    EXPECT_TRUE(outside->tappable());
    press(details, [&] { return details->searchButton(); });
    ASSERT_TRUE(searched.has_value());
    EXPECT_EQ(std::count(searched->begin(), searched->end(), kAliceId), 0)
        << "the search leaves the user out";
    // Five members less the user leaves four.
    EXPECT_EQ(searched->size(), 4u);
    screenshot(details, QStringLiteral("conversation_details_group"));

    press(details, [&] { return details->settings()->archiveSwitch(); });
    ASSERT_TRUE(test::waitUntil([&] { return details->membersHeader()->editButton() == nullptr; }))
        << "archiving removes the edit at once";
    // Waited for separately from the missing edit button: the screen may react before the new
    // status has reached the database.
    ASSERT_TRUE(test::waitUntil([&] { return stored(c.uuid)->status == ConversationStatus::archived; }));
    EXPECT_FALSE(details->starButton()->isEnabled());
}

// A group's name is cut only where the bar ends: it was cut at the label's provisional width,
// before the bar was laid out, and stayed cut ("Alice, Carol, ...") beside free room.
TEST_F(ConversationDetailsTest, TheNameTakesTheBarsWidthBeforeItIsCut) {
    // group() stores its usual name first; the second upsert under the same id replaces it with
    // one long enough to be cut in a narrow label.
    MessagingGroupEntity g = group(950103, {kBob, kRita}, true);
    g.name = QStringLiteral("Cardiology ward nurses, night shift");
    await(ContactsRepository::upsertMessagingGroup(g));
    const ConversationEntity c =
        conversation(QStringLiteral("c-long-name"), 950103, OrvoContactType::messagingGroup);
    ChatRoomCubit& room = loaded(c);
    auto* details = open<ConversationMpcDetails>(room);
    ASSERT_NE(details, nullptr);
    auto* name = details->findChild<QLabel*>(QStringLiteral("detailsName"));
    ASSERT_NE(name, nullptr);
    // The tooltip carries the full name even when the label is cut, so it tells that the renamed
    // group has arrived without depending on the width under test.
    ASSERT_TRUE(test::waitUntil([&] { return name->toolTip() == g.name; }));
    test::drainEvents();
    // The label may join its words with no-break spaces, which are turned into plain ones before
    // comparing. Equality then means that nothing was elided.
    EXPECT_EQ(name->text().replace(QChar(0x00A0), QLatin1Char(' ')), g.name) << name->width();
    EXPECT_GE(name->width(), name->fontMetrics().horizontalAdvance(g.name));
}

// The details leave a shaded barrier around them in any window, and a press on it closes them.
TEST_F(ConversationDetailsTest, APressBesideTheDetailsClosesThem) {
    group(950104, {kBob, kRita}, true);
    const ConversationEntity c =
        conversation(QStringLiteral("c-close"), 950104, OrvoContactType::messagingGroup);
    ChatRoomCubit& room = loaded(c);
    auto* details = open<ConversationMpcDetails>(room);
    ASSERT_NE(details, nullptr);
    // The frame is the parent of the details, so the point and the details' geometry share one
    // coordinate system. The ASSERT makes sure that (4, 4) lies outside the details before it is
    // pressed.
    QWidget* frame = window.navigator->top()->content()->parentWidget();
    const QPoint beside(4, 4);
    ASSERT_FALSE(window.navigator->top()->content()->geometry().contains(beside)) << "the details fill it";
    QTest::mouseClick(frame, Qt::LeftButton, {}, beside);
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_FALSE(result->value->has_value());
}

TEST_F(ConversationDetailsTest, AGroupTheUserLeftOffersNoEditAndNoStart) {
    // The last argument stores the group as left, and alice is missing from its members too.
    group(950102, {kBob, kRita}, false);
    const ConversationEntity c =
        conversation(QStringLiteral("c-left"), 950102, OrvoContactType::messagingGroup);
    ChatRoomCubit& room = loaded(c);
    auto* details = open<ConversationMpcDetails>(room);
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->membersHeader()->editButton(), nullptr);
    EXPECT_FALSE(details->startButton()->isVisible());
}

TEST_F(ConversationDetailsTest, TurningTheOneToOneConversationIntoAGroupCreatesItOnceAndPointsTheRowToIt) {
    const ConversationEntity c = conversation(QStringLiteral("c-convert"), kBob, OrvoContactType::user);
    ChatRoomCubit& room = loaded(c);
    auto* details = open<ConversationSpcDetails>(room);
    ASSERT_NE(details, nullptr);
    press(details, [&] { return details->membersHeader()->editButton(); });
    ConversationGroupModifyMembers* picker = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        picker = topScreen<ConversationGroupModifyMembers>();
        return picker != nullptr && picker->cubit().state().status == StateStatusProcess::success;
    }));
    // Adds Rita through the picker's cubit instead of pressing a row; the commit button becomes
    // enabled once the selection has changed.
    picker->cubit().addContact(*await(ContactsRepository::getIndividual(kRita)));
    ASSERT_TRUE(test::waitUntil([&] { return picker->commitButton()->isEnabled(); }));
    screenshot(picker, QStringLiteral("group_member_picker"));
    test::clickAt(picker->commitButton());
    ASSERT_TRUE(test::waitUntil([&] {
        return test::topAlertButton(*window.navigator, QStringLiteral("cta.modify_existing"));
    })) << window.navigator->routeNames().join(QLatin1Char(',')).toStdString();
    test::clickAt(test::topAlertButton(*window.navigator, QStringLiteral("cta.modify_existing")));
    ConversationGroupCreate* info = nullptr;
    // The assignment inside the condition is intended: it keeps the screen found by the successful
    // poll for use below.
    ASSERT_TRUE(test::waitUntil([&] { return (info = topScreen<ConversationGroupCreate>()) != nullptr; }));
    test::clickAt(info->subjectField());
    QTest::keyClicks(info->subjectField(), QStringLiteral("Night handover"));
    test::drainEvents();
    screenshot(info, QStringLiteral("group_create_info"));
    // Clears the log before committing, so the single create request expected below belongs to
    // this conversion.
    service->resetRequests();
    // The member change is slow: the screens close while it is on its way.
    service->configure(Json{{"delay_ms", {{"/multiparties", 800}}}});
    test::clickAt(info->commitButton());
    // Allows more time than the default wait, as the group has to be created on the server before
    // the stored conversation can point to it.
    ASSERT_TRUE(
        test::waitUntil([&] { return stored(c.uuid)->contactType == OrvoContactType::messagingGroup; }, 20s));
    // Closes the screens while the delayed member change is still under way. The deferred deletes
    // are sent explicitly so that the screens are really destroyed and not merely taken off the
    // navigator.
    window.navigator->popUntilIsFirst();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const Json created = service->requestsTo(QStringLiteral("/contacts/create_multiparty"));
    ASSERT_EQ(created.size(), 1u);
    const std::optional<ConversationEntity> row = stored(c.uuid);
    EXPECT_EQ(row->subject, std::optional(QStringLiteral("Night handover")));
    // Looked up through the contact id now stored in the conversation, which also proves that the
    // row points to a group that exists locally.
    const auto made = await(ContactsRepository::findMessagingGroup(row->contactOrvoId));
    ASSERT_TRUE(made.has_value());
    EXPECT_NE(std::find(made->members.begin(), made->members.end(), kRita), made->members.end())
        << "the added member is in the group";
    // The member change is answered after its screen has gone: the change's coroutine
    // resumes without it.
    EXPECT_TRUE(
        test::waitUntil([&] { return !service->requestsTo(QStringLiteral("/multiparties")).empty(); }));
    // The predicate never holds, so this simply keeps events running for 1200 ms. That is longer
    // than the 800 ms delay, so the answer arrives while the fixture is alive and the screen is
    // gone.
    test::waitUntil([] { return false; }, 1200ms);
    test::drainEvents();
}

// A member change refused after the conversation became the group's: the second press goes
// on from there, and still adds only the chosen member, not the one-to-one counterpart the
// open conversation no longer shows.
TEST_F(ConversationDetailsTest, ARetriedConversionAfterARefusedMemberChangeAddsOnlyTheChosenMember) {
    const ConversationEntity c = conversation(QStringLiteral("c-convert-retry"), kBob, OrvoContactType::user);
    ChatRoomCubit& room = loaded(c);
    auto* details = open<ConversationSpcDetails>(room);
    ASSERT_NE(details, nullptr);
    press(details, [&] { return details->membersHeader()->editButton(); });
    ConversationGroupModifyMembers* picker = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        picker = topScreen<ConversationGroupModifyMembers>();
        return picker != nullptr && picker->cubit().state().status == StateStatusProcess::success;
    }));
    picker->cubit().addContact(*await(ContactsRepository::getIndividual(kRita)));
    ASSERT_TRUE(test::waitUntil([&] { return picker->commitButton()->isEnabled(); }));
    test::clickAt(picker->commitButton());
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::topAlertButton(*window.navigator, QStringLiteral("cta.modify_existing")); }));
    test::clickAt(test::topAlertButton(*window.navigator, QStringLiteral("cta.modify_existing")));
    ConversationGroupCreate* info = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (info = topScreen<ConversationGroupCreate>()) != nullptr; }));
    // The conversion ends by opening the group's conversation: a page stands in for it.
    bool opened = false;
    // Opening the conversation is the last step of the conversion, so this builder doubles as the
    // signal that it has finished. The local opened hides the fixture's field of the same name.
    NavigatorUtils::bindSettings(
        routes::kConversationScreen,
        [&opened](const RouteSettings&) {
            opened = true;
            return NamedRoute{new QLabel(QStringLiteral("conversation")), RouteKind::page, {}};
        },
        this);
    service->resetRequests();
    // Refuses the first member change only, so the second press can complete.
    service->configure(Json{{"fail_sequence", {{"/multiparties", {500}}}}});
    test::clickAt(info->commitButton());
    ASSERT_TRUE(test::waitUntil([&] {
        const RoutePtr top = window.navigator->topRoute();
        return top && top->nameOrEmpty() == QStringLiteral("AlertModal");
    }));
    // Already true when the alert shows: the conversation is pointed to the group before the
    // members are changed, so the retry starts from a half-finished conversion.
    ASSERT_EQ(stored(c.uuid)->contactType, OrvoContactType::messagingGroup);
    // The open conversation now shows the group.
    ASSERT_TRUE(test::waitUntil([&] {
        // The retry is only a real test once the room has switched, because from then on the
        // one-to-one counterpart can no longer be read from its contact.
        return room.state().contact && std::holds_alternative<MessagingGroupEntity>(*room.state().contact);
    }));
    // Takes the alert away directly, without pressing one of its buttons, to get back to the
    // screen beneath.
    window.navigator->removeRoute(window.navigator->topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return info->commitButton()->isEnabled(); }));
    test::clickAt(info->commitButton());
    ASSERT_TRUE(test::waitUntil([&] { return opened; }));
    // The bound builder refers to the local opened, so the route is unbound before that variable
    // goes out of scope.
    NavigatorUtils::unbind(routes::kConversationScreen, this);
    const Json changes = service->requestsTo(QStringLiteral("/multiparties"));
    for (const Json& change : changes) {
        // Covers the refused request and the repeated one alike: both may name Rita, id 1003, and
        // nobody else. Bob turning up here would mean that the counterpart had been worked out
        // again after the switch.
        EXPECT_EQ(change["body"]["data"]["participants_to_add"], (Json::array({{{"orvo_id", kRita}}})))
            << changes.dump();
    }
    // One request over both presses, so the retry reuses the group that the first press created.
    EXPECT_EQ(service->requestsTo(QStringLiteral("/contacts/create_multiparty")).size(), 1u);
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

// Run as TextDamping.* so that ctest also runs it with the desktop's text at twice its size
// (orvo_contacts_text_damping_large_text); at the normal size every view shows its designed size.
class TextDamping : public ConversationDetailsTest {
protected:
    struct View {
        const char* name;
        QWidget* widget;
        // In pixels at 96 dots per inch. Sizes designed in points are converted in the tables, so
        // 13 points is written 13 * 96.0 / 72.0, about 17.33.
        double designedPixels;
        std::optional<double> factor; // none: the designed size at any desktop text size
    };

    // The pixel size each view's text is drawn at, against its designed size grown by its own
    // share of the desktop's larger text.
    static void expectSizes(const std::vector<View>& views) {
        const double scale = systemTextScale();
        // Confirms that the large-text run really is one: with QT_FONT_DPI at 192 the scale must
        // be exactly 2. Otherwise the comparisons below could pass at the normal size without
        // testing the growth.
        if (qEnvironmentVariableIsSet("QT_FONT_DPI")) {
            ASSERT_DOUBLE_EQ(scale, qEnvironmentVariableIntValue("QT_FONT_DPI") / 96.0);
        }
        for (const View& view : views) {
            // Stops at the first missing widget, naming it, before its font is read.
            ASSERT_NE(view.widget, nullptr) << view.name;
            // Turns the font's point size into pixels at the widget's own resolution. A 14 pixel
            // text has 10.5 points at 96 dots per inch but 5.25 at 192, so a fixed size shows as a
            // smaller point size when the desktop's text grows.
            const double drawn = view.widget->font().pointSizeF() * view.widget->logicalDpiY() / 72.0;
            EXPECT_NEAR(drawn, view.designedPixels * accessibilityTextScale(scale, view.factor), 0.01)
                << view.name;
        }
    }
};

constexpr std::optional<double> kFixed;

// The contact and group details' title lines sit in the card frame's title area, whose height
// is fixed: grown with the desktop's text they were cut at its bottom.
TEST_F(TextDamping, TheContactAndGroupDetailsTitleLinesKeepTheirDesignedSize) {
    const MessagingGroupEntity made = group(950105, {kBob, kRita}, true);
    GroupDetails::Options groupOptions;
    // The options hold plain pointers to the fixture's objects, which stay valid because the route
    // is closed again within the test.
    groupOptions.contacts = contacts.get();
    groupOptions.selection = &selection;
    auto* groupDetails = new GroupDetails(made, *window.navigator, groupOptions);
    window.navigator->push(RouteSettings{QString::fromLatin1(GroupDetails::kRoute), Json::object()},
                           groupDetails, RouteKind::page);
    test::drainEvents();
    expectSizes({
        {"group name", groupDetails->name(), 13 * 96.0 / 72.0, kFixed},
        {"group kind", groupDetails->findChild<QLabel*>(QStringLiteral("groupKind")), 14, kFixed},
    });
    window.navigator->popUntilIsFirst();
    test::drainEvents();

    IndividualEntity bob = test::person(kBob, QStringLiteral("Bob"));
    // Profession and email are filled in so that the title shows all three lines measured below.
    bob.profession = QStringLiteral("Nurse");
    bob.email = QStringLiteral("bob@orvo.test");
    IndividualDetails::Options options;
    options.userSettings = &userSettings;
    options.selection = &selection;
    auto* individual = new IndividualDetails(bob, *window.navigator, options);
    window.navigator->push(RouteSettings{QString::fromLatin1(IndividualDetails::kRoute), Json::object()},
                           individual, RouteKind::page);
    test::drainEvents();
    // Relies on findChildren returning the labels in the order name, profession, email. The count
    // is asserted first, so an added label fails there before the wrong line is measured.
    const QList<QLabel*> lines = individual->name()->parentWidget()->findChildren<QLabel*>();
    ASSERT_EQ(lines.size(), 3);
    expectSizes({
        {"name", individual->name(), 16 * 96.0 / 72.0, kFixed},
        {"profession", lines[1], 11 * 96.0 / 72.0, kFixed},
        {"email", lines[2], 11 * 96.0 / 72.0, kFixed},
    });
}

TEST_F(TextDamping, TheConversationDetailsViewsGrowByTheirOwnShareOfTheDesktopsText) {
    const ConversationEntity c = conversation(QStringLiteral("c-spc"), kBob, OrvoContactType::user);
    ChatRoomCubit& room = loaded(c);
    auto* details = open<ConversationSpcDetails>(room);
    ASSERT_NE(details, nullptr);
    MemberDetails* member = nullptr;
    // The member row may appear after the details have opened, so it is polled for before its
    // labels are measured.
    ASSERT_TRUE(test::waitUntil([&] { return (member = details->list()->memberRow(kBob)) != nullptr; }));
    ASSERT_FALSE(details->settings()->rows().empty());
    // The views differ on purpose: header and section titles stay fixed, member rows take a
    // quarter share and settings rows half. The member name is designed at 11 points, about 14.67
    // pixels.
    expectSizes({
        {"name", details->name(), 16, kFixed},
        {"profession", details->professionLine(), 14, kFixed},
        {"email", details->emailLine(), 14, kFixed},
        {"header button", details->searchButton()->label(), 14, kFixed},
        {"members title", details->membersHeader()->title(), 16, kFixed},
        {"members edit", details->membersHeader()->editButton(), 16, kFixed},
        {"member name", member->title(), 11 * 96.0 / 72.0, 0.25},
        {"member subtitle", member->subtitle(), 9 * 96.0 / 72.0, 0.25},
        {"settings row", details->settings()->rows().front()->title(), 14, 0.5},
    });
    // The pointers taken above are dead after this, and the group's details need to become the top
    // route for open() to find them.
    window.navigator->popUntilIsFirst();
    test::drainEvents();

    group(950103, {kBob, kRita, kAliceId}, true);
    ChatRoomCubit& groupRoom =
        loaded(conversation(QStringLiteral("c-mpc"), 950103, OrvoContactType::messagingGroup));
    auto* groupDetails = open<ConversationMpcDetails>(groupRoom);
    ASSERT_NE(groupDetails, nullptr);
    // Within the same header the name and the parent line follow the application's general
    // damping, while the kind line and the buttons keep their size.
    expectSizes({
        {"group name", groupDetails->name(), 16, kAppTextScaleDamping},
        {"parent group", groupDetails->parentLine(), 14, kAppTextScaleDamping},
        {"kind and member count", groupDetails->kindLine(), 14, kFixed},
        {"group header button", groupDetails->searchButton()->label(), 14, kFixed},
    });

    // These last views are built directly, without a route or a conversation. They are never
    // shown, because expectSizes() needs only their fonts.
    HeaderIconButton headerButton(MaterialIcon::search, QStringLiteral("Search"), std::nullopt, {});
    IndividualEntity caller = test::person(kBob, QStringLiteral("Bob"));
    caller.profession = QStringLiteral("Nurse");
    CallEntity call;
    CallMember participant;
    // The participant carries the same id as the caller passed to the item, so the call and the
    // contact describe one person.
    participant.orvoId = kBob;
    participant.createdAt = QStringLiteral("2026-03-02T09:30:00.000Z");
    call.participants = {participant};
    const std::vector<CallEntity> calls{call};
    // Built for the first call in the list; the day heading measured below has to exist for that
    // position.
    RecentCallListItem recent(calls, 0, caller, ContactsNameOrder::firstNameLastName);
    expectSizes({
        {"header icon button", headerButton.label(), 14, kFixed},
        {"recent call status", recent.findChild<QLabel*>(QStringLiteral("recentCallStatus")),
         11 * 96.0 / 72.0, 0.5},
        {"recent call name", recent.findChild<QLabel*>(QStringLiteral("recentCallName")), 12 * 96.0 / 72.0,
         0.5},
        {"recent call profession", recent.findChild<QLabel*>(QStringLiteral("recentCallProfession")),
         9 * 96.0 / 72.0, 0.5},
        {"recent call time", recent.findChild<QLabel*>(QStringLiteral("recentCallTime")), 10 * 96.0 / 72.0,
         0.5},
        {"recent call day", recent.findChild<QLabel*>(QStringLiteral("dayHeading")), 10 * 96.0 / 72.0, 0.5},
    });
}

} // namespace
} // namespace orvo
