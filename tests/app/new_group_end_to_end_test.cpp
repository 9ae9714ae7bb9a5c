// The real start-up, composition root and window against the stand-in over HTTPS: Alice
// presses the chat tab's new-chat action, picks two colleagues in the member picker,
// names the group and sends the first message; one messaging group is created on the
// server with her in it once, and its conversation shows in the chat list and is open.
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/service/database_service.h"
#include "domain/device/device_info_service.h"
#include "engine/chat_manager.h"
#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/chats_provider.h"
#include "features/chat_list/chats_screen.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_search_list.h"
#include "features/contacts/details/conversation_details.h"
#include "features/contacts/details/conversation_group_modify_members.h"
#include "features/contacts/details/conversation_members_edit_cubit.h"
#include "features/contacts/details/member_details.h"
#include "features/contacts/details/new_chat_views.h"
#include "features/contacts/details/selected_members.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "features/conversation/widgets/conversation_app_bar.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/log/app_log.h"
#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "ui/input/clipboard_service.h"
#include "ui/input/orvo_text_field.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/interaction.h"

#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <set>

namespace orvo {
namespace {

class NewGroupEndToEnd : public test::AppWindowTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, then log recording starts, ahead of any window, so
        // `m_log` also covers start-up and sign-in.
        AppWindowTest::SetUp();
        recordLog();
    }
    void TearDown() override {
        // The brightness belongs to a shared theme instance. Without this reset, the test that
        // runs dark would leave the next one dark as well.
        AppTheme::instance().setBrightness(Brightness::light);
        AppWindowTest::TearDown();
    }

    // Returns without waiting for initialization. Callers wait for the success state before they
    // touch the scope's objects.
    AppWindow& start(const test::LocalService& service) {
        startWindow(service, Holders::client, QSize(1100, 760));
        return *m_window;
    }

    // "<name>_light.png" or "<name>_dark.png" in the brightness the screens were built in:
    // screens take their colours when built, as in the client.
    void screenshot(const char* name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        // Pending layout and paint events are handled first, so the picture shows the state the
        // test has just reached.
        test::drainEvents();
        const QString file =
            QString::fromLatin1(name) +
            (currentTheme().isDark() ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"));
        ASSERT_TRUE(
            m_window->grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
    }

    // Starts the window, signs Alice in through it, waits for the colleagues the member picker
    // lists (1003 and 1004) and opens the new chat from the chat list's button.
    void openNewChatAsAlice(const test::LocalService& service, NewChatContent*& content) {
        auto& window = start(service);
        ASSERT_TRUE(test::waitUntil(
            [&] { return window.cubit().state().kind == AppInitializationState::Kind::success; },
            std::chrono::seconds(20)));
        // The bloc is read from the scope once initialization has succeeded. Typing waits for the
        // unauthorized state, when the client has settled on having no signed-in user.
        AuthBloc* bloc = scopeOf(window)->authBloc();
        ASSERT_NE(bloc, nullptr);
        ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }));
        ASSERT_TRUE(test::typeSignIn(window, test::alice()));
        ASSERT_TRUE(
            test::waitUntil([&] { return scopeOf(window)->home() != nullptr; }, std::chrono::seconds(20)));
        // The first sign-in's sync stores the colleagues the picker lists.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return test::await(ContactsRepository::getIndividual(1003)).has_value() &&
                       test::await(ContactsRepository::getIndividual(1004)).has_value();
            },
            std::chrono::seconds(30)));
        ChatsScreen* chats = nullptr;
        // The search is repeated on each poll because the chat list appears some time after
        // sign-in. Being found is not enough, since the button can be pressed just when the screen
        // is visible.
        ASSERT_TRUE(test::waitUntil([&] {
            chats = window.findChild<ChatsScreen*>();
            return chats != nullptr && chats->isVisible();
        }));
        test::clickAt(chats->newChatButton());
        // `content` is the caller's own pointer and is first set here. If an earlier assertion
        // fails it keeps the caller's null, which is why calls are wrapped in
        // `ASSERT_NO_FATAL_FAILURE`.
        ASSERT_TRUE(test::waitUntil([&] {
            content = window.findChild<NewChatContent*>();
            return content != nullptr && content->isVisible() && content->promptRow()->isVisible();
        }));
    }

    // Signs Alice in, picks 1003 and 1004 in the new chat's member picker, names the group
    // "Ward team" and sends its first message; `group` is the group's listed conversation.
    // With `pressAgain` she presses the send key once more while the group is being made.
    void createWardTeam(const test::LocalService& service, bool screenshots, ConversationView* group,
                        bool pressAgain = false) {
        NewChatContent* content = nullptr;
        ASSERT_NO_FATAL_FAILURE(openNewChatAsAlice(service, content));
        auto& window = *m_window;
        const test::EngineAccount alice = test::alice();
        EXPECT_FALSE(content->editButton()->isVisible());
        test::clickAt(content->promptRow());

        ConversationGroupModifyMembers* picker = nullptr;
        Navigator* navigator = &window.navigator();
        // The picker is taken from the top route's content instead of searched for in the window,
        // so this also proves that it is the route in front. Any other content casts to null and
        // the wait goes on.
        ASSERT_TRUE(test::waitUntil([&] {
            const Route* top = navigator->top();
            picker = top != nullptr ? qobject_cast<ConversationGroupModifyMembers*>(top->content()) : nullptr;
            return picker != nullptr;
        }));
        EXPECT_EQ(picker->intent(), ModifyMembersIntent::onlyMembersSelect);
        EXPECT_FALSE(picker->commitButton()->isEnabled()) << "nothing chosen yet";
        // Each pick is confirmed in the cubit before the next press, which fixes the order: 1003,
        // then 1004. The newest goes first, so the selection reads 1004, 1003, the same order the
        // creation request is later expected to carry.
        pressContact(*picker, 1003);
        ASSERT_TRUE(test::waitUntil([&] { return picker->cubit().state().selectedContacts.size() == 1; }));
        pressContact(*picker, 1004);
        ASSERT_TRUE(test::waitUntil([&] { return picker->cubit().state().selectedContacts.size() == 2; }));
        EXPECT_EQ(picker->cubit().state().selectedContacts.front().orvoId, 1004)
            << "the newest pick goes first";
        ASSERT_TRUE(test::waitUntil([&] { return picker->commitButton()->isEnabled(); }));
        // The strip's height has to arrive at its target before the test goes on. A positive
        // target rules out the empty strip, whose heights could match at zero.
        ASSERT_TRUE(test::waitUntil([&] {
            return picker->strip()->targetHeight() > 0 &&
                   picker->strip()->maximumHeight() == picker->strip()->targetHeight();
        }));
        EXPECT_EQ(picker->strip()->chips().size(), 2u);
        if (screenshots) {
            screenshot("new_group_member_picker");
        }
        test::clickAt(picker->commitButton());

        // The commit hands the selection back to the new chat: two chips appear, and the name
        // block shows now that there is a group to name.
        ASSERT_TRUE(test::waitUntil(
            [&] { return content->chips().size() == 2 && content->nameBlock()->isVisible(); }));
        EXPECT_TRUE(content->editButton()->isVisible());
        test::clickAt(content->nameInput());
        QTest::keyClicks(content->nameInput(), QStringLiteral("Ward team"));
        test::clickAt(content->subjectInput());
        // The spaces around the words are deliberate. The copy below must return them exactly as
        // typed, while the new chat's state must hold the trimmed "Night shift".
        QTest::keyClicks(content->subjectInput(), QStringLiteral("  Night shift  "));
        // A copy of what was typed goes through the application clipboard.
        ClipboardService::cleanCopiedValue();
        // The keys go to the window's handle and so reach whichever field has the focus, here the
        // subject just typed in. The clipboard was emptied before, so an earlier value cannot pass
        // for this copy.
        QTest::keyClick(window.windowHandle(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window.windowHandle(), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(ClipboardService::fetchStoredValue().value_or(AppClipboardData{}).text.toStdString(),
                  "  Night shift  ");
        if (screenshots) {
            screenshot("new_group_new_chat");
        }

        auto* provider = window.findChild<ConversationProvider*>();
        ASSERT_NE(provider, nullptr);
        EXPECT_EQ(provider->newChat().state().name, std::optional(QStringLiteral("Ward team")));
        EXPECT_EQ(provider->newChat().state().subject, std::optional(QStringLiteral("Night shift")));
        // The first message needs the signed-in session's engine.
        ASSERT_TRUE(test::waitUntil([] { return ChatManager::hasCurrent() && ChatManager::isConnected(); },
                                    std::chrono::seconds(30)))
            << logTail();
        ConversationBottomBar* bar = provider->screen()->bottomBar();
        test::clickAt(bar->textBar()->field());
        QTest::keyClicks(bar->textBar()->field(), QStringLiteral("Hello team"));
        // The send button is enabled some time after the typing, so the wait keeps the press from
        // landing on a disabled button.
        ASSERT_TRUE(test::waitUntil([&] { return bar->textBar()->sendButton()->isEnabled(); }));
        test::clickAt(bar->textBar()->sendButton());
        // The second press waits until the input cubit reports that it is processing. That places
        // it inside the first send, not before it has begun, and it uses the keyboard where the
        // first used the button.
        if (pressAgain) {
            ASSERT_TRUE(test::waitUntil([&] { return provider->input().state().inputProcessing; }));
            QTest::keyClick(bar->textBar()->field(), Qt::Key_Return, Qt::ShiftModifier);
        }

        // A messaging group in the chat list marks the end of creation. The list is read from the
        // cubit's state, so the wait does not depend on which rows are drawn.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                for (const ConversationView& view : scopeOf(window)->chats()->state().conversationViews) {
                    if (view.contactType == OrvoContactType::messagingGroup) {
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(20)))
            << logTail();
        // The view is copied into the caller's `group`, which stays usable when the list's state
        // changes later. With several messaging groups the last would win, so the helper relies on
        // the service having just this one.
        for (const ConversationView& view : scopeOf(*m_window)->chats()->state().conversationViews) {
            if (view.contactType == OrvoContactType::messagingGroup) {
                *group = view;
            }
        }
        // The provider is looked up again on each poll instead of reusing the pointer from before
        // the send. The wait ends when the room holds the new group's contact and the new-chat
        // content has given way to the conversation.
        ASSERT_TRUE(test::waitUntil([&] {
            auto* shown = m_window->findChild<ConversationProvider*>();
            return shown != nullptr &&
                   shown->room().state().conversation.contactOrvoId == group->contactOrvoId &&
                   !shown->screen()->newChatContent()->isVisible();
        }));
    }

    // Presses the picker's row of a contact, once the search has listed it.
    static void pressContact(ConversationGroupModifyMembers& picker, std::int64_t orvoId) {
        // `rowOf` is negative until the contact is listed. A timeout here ends just this helper,
        // so callers follow each press with a wait on the selection's size, which then fails in
        // its turn.
        ContactsListModel* model = picker.searchList()->model();
        ASSERT_TRUE(test::waitUntil([&] { return model->rowOf(orvoId) >= 0; }, std::chrono::seconds(20)))
            << "contact " << orvoId << " is listed";
        QListView* list = picker.searchList()->listView();
        const QModelIndex index = model->index(model->rowOf(orvoId), 0);
        // The row is scrolled into view and the events drained before its rectangle is read,
        // because the press needs the row's final place within the viewport.
        list->scrollTo(index);
        test::drainEvents();
        test::clickAt(list->viewport(), list->visualRect(index).center());
    }

    // The log's messages without the lock's countdown, for a failure's explanation.
    std::string logTail() const {
        QStringList kept;
        for (const QString& record : m_log) {
            if (!record.contains(QStringLiteral("Inactivity")) &&
                !record.startsWith(QStringLiteral("DEBUG"))) {
                // Keeps what follows the first "-> ": "INFO -> a -> b" becomes "a -> b", and a
                // record without the arrow becomes an empty line. Each message is cut to 200
                // characters and the whole to its last 6000, so the newest entries survive.
                kept << record.section(QStringLiteral("-> "), 1).left(200);
            }
        }
        return kept.join(QLatin1Char('\n')).right(6000).toStdString();
    }
};

// Sending from the new chat before any member is chosen creates nothing: the no-members
// alert shows, the abandoned send is logged, and the text stays in the composer.
TEST_F(NewGroupEndToEnd, SendingWithoutAChosenMemberAsksForOneAndKeepsTheText) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    auto& window = start(service);
    ASSERT_TRUE(
        test::waitUntil([&] { return window.cubit().state().kind == AppInitializationState::Kind::success; },
                        std::chrono::seconds(20)));
    AuthBloc* bloc = scopeOf(window)->authBloc();
    ASSERT_NE(bloc, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }));
    ASSERT_TRUE(test::typeSignIn(window, test::alice()));
    ChatsScreen* chats = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            chats = window.findChild<ChatsScreen*>();
            return chats != nullptr && chats->isVisible();
        },
        std::chrono::seconds(20)));
    test::clickAt(chats->newChatButton());
    ConversationProvider* provider = nullptr;
    // The composer is awaited through its provider, since this test leaves the member prompt alone
    // and goes straight to typing.
    ASSERT_TRUE(test::waitUntil([&] {
        provider = window.findChild<ConversationProvider*>();
        return provider != nullptr && provider->screen()->bottomBar()->isVisible();
    }));
    ConversationBottomBar* bar = provider->screen()->bottomBar();
    test::clickAt(bar->textBar()->field());
    QTest::keyClicks(bar->textBar()->field(), QStringLiteral("Hello nobody"));
    ASSERT_TRUE(test::waitUntil([&] { return bar->textBar()->sendButton()->isEnabled(); }));
    test::clickAt(bar->textBar()->sendButton());

    // The alert is recognised by its route name. Waiting for it also guards the next check, which
    // dereferences the route and its arguments.
    ASSERT_TRUE(test::waitUntil([&] {
        const RoutePtr top = window.navigator().topRoute();
        return top && top->nameOrEmpty() == QStringLiteral("AlertModal");
    }));
    EXPECT_EQ(window.navigator().topRoute()->settings.arguments->value("title", std::string()),
              "message.conversation_creation_error.no_members.title");
    EXPECT_EQ(bar->textBar()->field()->toPlainText(), QStringLiteral("Hello nobody"));
    EXPECT_TRUE(std::any_of(m_log.begin(), m_log.end(), [](const QString& record) {
        return record.contains(QStringLiteral("Abort sending message because conversation was not created"));
    }));
    EXPECT_EQ(service.requestsTo(QStringLiteral("/contacts/create_multiparty")).size(), 0u);
}

// A group without a chosen name asks the server for one named after its members; when the
// server fails to make it, the conversation closes and the unexpected-failure alert shows.
TEST_F(NewGroupEndToEnd, AGroupTheServerFailsToMakeClosesTheConversationWithTheUnexpectedAlert) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 4}});
    // Just the creation path answers with 500. Sign-in, contact sync and the engine's connection
    // work as usual, so the failure can come from this one step.
    service.configure(Json{{"fail_status", {{"/contacts/create_multiparty", 500}}}});
    NewChatContent* content = nullptr;
    ASSERT_NO_FATAL_FAILURE(openNewChatAsAlice(service, content));
    auto& window = *m_window;
    test::clickAt(content->promptRow());
    ConversationGroupModifyMembers* picker = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = window.navigator().top();
        picker = top != nullptr ? qobject_cast<ConversationGroupModifyMembers*>(top->content()) : nullptr;
        return picker != nullptr;
    }));
    pressContact(*picker, 1003);
    ASSERT_TRUE(test::waitUntil([&] { return picker->cubit().state().selectedContacts.size() == 1; }));
    pressContact(*picker, 1004);
    ASSERT_TRUE(test::waitUntil([&] { return picker->cubit().state().selectedContacts.size() == 2; }));
    ASSERT_TRUE(test::waitUntil([&] { return picker->commitButton()->isEnabled(); }));
    test::clickAt(picker->commitButton());
    ASSERT_TRUE(test::waitUntil([&] { return content->chips().size() == 2; }));

    // The engine has to be connected before the send, so that the alert awaited below comes from
    // the refused creation and not from a missing connection.
    ASSERT_TRUE(test::waitUntil([] { return ChatManager::hasCurrent() && ChatManager::isConnected(); },
                                std::chrono::seconds(30)))
        << logTail();
    auto* provider = window.findChild<ConversationProvider*>();
    ASSERT_NE(provider, nullptr);
    // Closing the conversation deletes its provider. The guarded pointer turns null then, while
    // the plain `provider` would dangle, so it is not used after the send.
    const QPointer<ConversationProvider> shown(provider);
    ConversationBottomBar* bar = provider->screen()->bottomBar();
    test::clickAt(bar->textBar()->field());
    QTest::keyClicks(bar->textBar()->field(), QStringLiteral("Hello team"));
    ASSERT_TRUE(test::waitUntil([&] { return bar->textBar()->sendButton()->isEnabled(); }));
    test::clickAt(bar->textBar()->sendButton());

    ASSERT_TRUE(test::waitUntil(
        [&] {
            const RoutePtr top = window.navigator().topRoute();
            return top && top->nameOrEmpty() == QStringLiteral("AlertModal");
        },
        std::chrono::seconds(20)))
        << logTail();
    // A reference into the alert route's own arguments, good for as long as that route lives. The
    // checks that use it come before anything could close the alert.
    const Json& alert = *window.navigator().topRoute()->settings.arguments;
    EXPECT_EQ(alert.value("title", std::string()), "message.issue.unexpected");
    EXPECT_EQ(alert.value("message", std::string()), "message.conversation_creation_error.unknown");
    EXPECT_FALSE(scopeOf(window)->chatsProvider()->opened().has_value()) << "the conversation is closed";
    // The provider may be deleted a little after the conversation counts as closed, so this is
    // awaited while the line above is checked at once.
    EXPECT_TRUE(test::waitUntil([&] { return shown.isNull(); }));
    const Json asked = service.requestsTo(QStringLiteral("/contacts/create_multiparty"));
    // Exactly one request also shows that the failed creation was not tried again by this point.
    // The check is fatal because the lines below index the first entry.
    ASSERT_EQ(asked.size(), 1u) << asked.dump();
    EXPECT_FALSE(asked[0]["body"].value("name", std::string()).empty()) << "a name made from the members";
    // The chosen members come newest pick first, 1004 then 1003, and Alice herself, 1001, is added
    // at the end.
    EXPECT_EQ(asked[0]["body"]["participants"],
              (Json::array({{{"orvo_id", 1004}}, {{"orvo_id", 1003}}, {{"orvo_id", 1001}}})));
    EXPECT_TRUE(std::any_of(m_log.begin(), m_log.end(), [](const QString& record) {
        return record.contains(QStringLiteral("Error while creating conversation"));
    }));
}

// Follows one group through four places: the creation request, the chat list's view, the opened
// conversation and the log. The name and members are checked as sent to the server, the subject on
// the listed conversation, and the uuid ties the listed conversation to the opened one.
TEST_F(NewGroupEndToEnd, AGroupMadeOnTheNewChatScreenIsCreatedOnceListedAndOpened) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 4}});
    ConversationView group;
    createWardTeam(service, true, &group);
    // A fatal failure inside `createWardTeam` returns from that helper alone. Without this exit
    // the test would go on with an empty `group`.
    if (HasFatalFailure()) {
        return;
    }
    const Json created = service.requestsTo(QStringLiteral("/contacts/create_multiparty"));
    ASSERT_EQ(created.size(), 1u) << created.dump();
    EXPECT_EQ(created[0]["body"]["name"], "Ward team");
    EXPECT_EQ(created[0]["body"]["participants"],
              (Json::array({{{"orvo_id", 1004}}, {{"orvo_id", 1003}}, {{"orvo_id", 1001}}})))
        << "the user once, after the chosen members";
    EXPECT_EQ(group.subject, std::optional(QStringLiteral("Night shift")));
    const auto opened = scopeOf(*m_window)->chatsProvider()->opened();
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->conversation.uuid, group.uuid);
    screenshot("new_group_opened");
    // Alice's password was typed into the window during sign-in, and recording began before that,
    // so the search covers the whole run.
    for (const QString& record : m_log) {
        EXPECT_FALSE(record.contains(test::alice().password)) << "a password reached the log";
    }
}

// A second press of the send key while the server still makes the group is ignored: one
// group is made and one message goes to it.
TEST_F(NewGroupEndToEnd, ASecondSendWhileTheGroupIsBeingMadeMakesNoSecondGroup) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 4}});
    // The three-second delay holds the creation open long enough for the second press to fall
    // inside it, and stays well below the 20 seconds `createWardTeam` allows for the group to be
    // listed.
    service.configure(Json{{"delay_ms", {{"/contacts/create_multiparty", 3000}}}});
    ConversationView group;
    createWardTeam(service, false, &group, true);
    if (HasFatalFailure()) {
        return;
    }
    // The group can be listed before its first message is stored, so the message is awaited
    // separately. Counting earlier could find none and say nothing about a duplicate.
    ASSERT_TRUE(test::waitUntil(
        [&] { return !test::await(ChatRepository::getAllMessagesByConversationUuid(group.uuid)).empty(); }));
    // Whatever the second press could still have sent has had its time.
    test::drainEvents();
    const Json created = service.requestsTo(QStringLiteral("/contacts/create_multiparty"));
    EXPECT_EQ(created.size(), 1u) << created.dump();
    const std::vector<ChatMessageEntity> sent =
        test::await(ChatRepository::getAllMessagesByConversationUuid(group.uuid));
    // One creation request does not rule out a second message in the same group, so the stored
    // messages are counted too.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().text, QStringLiteral("Hello team"));
}

// Starts from the group of 1001, 1003 and 1004, adds 1002 and removes 1004 in one edit, and
// expects 1001, 1002 and 1003. The result is checked along its path: the two server requests, the
// open chat room, the event in the conversation and the stored group.
TEST_F(NewGroupEndToEnd,
       AMemberAddedAndOneRemovedInTheDetailsChangeTheGroupOnTheServerThenTellTheConversation) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 4}});
    // This one runs dark: its screens are built dark, as a dark desktop's client builds them.
    AppTheme::instance().setBrightness(Brightness::dark);
    ConversationView group;
    createWardTeam(service, true, &group);
    if (HasFatalFailure()) {
        return;
    }
    screenshot("new_group_opened");
    AppWindow& window = *m_window;
    Navigator& navigator = window.navigator();
    auto* provider = window.findChild<ConversationProvider*>();
    ASSERT_NE(provider, nullptr);
    // The room's contact may be absent or of another kind at first, and both give null here. Three
    // members means that the full group has loaded: Alice and the two she picked.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto& state = provider->room().state();
        const auto* stored = state.contact ? std::get_if<MessagingGroupEntity>(&*state.contact) : nullptr;
        return stored != nullptr && stored->members.size() == 3u;
    }));
    // Points into the cubit's current state, which a later reload may replace, so it is read at
    // once and not kept for the steps that follow.
    const auto* made = std::get_if<MessagingGroupEntity>(&*provider->room().state().contact);
    ASSERT_TRUE(made->isMember) << "the group's maker is a member of it";

    test::clickAt(provider->screen()->appBar()->title());
    ConversationMpcDetails* details = nullptr;
    // The details route can be on top before its members header and edit button exist, so each is
    // tested for null in turn before the button is used.
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = navigator.top();
        details = top != nullptr ? qobject_cast<ConversationMpcDetails*>(top->content()) : nullptr;
        return details != nullptr && details->membersHeader() != nullptr &&
               details->membersHeader()->editButton() != nullptr;
    })) << logTail();
    QPushButton* edit = details->membersHeader()->editButton();
    // The edit button may lie below the visible part of the list. It is scrolled into view so that
    // the press lands on it.
    details->list()->ensureWidgetVisible(edit, 0, 0);
    screenshot("group_edit_details");
    test::clickAt(edit);

    ConversationGroupModifyMembers* picker = nullptr;
    // In group edit the picker starts with the present members already selected, so the wait is
    // for three and not for an empty selection.
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = navigator.top();
        picker = top != nullptr ? qobject_cast<ConversationGroupModifyMembers*>(top->content()) : nullptr;
        return picker != nullptr && picker->cubit().state().selectedContacts.size() == 3;
    })) << "the user and the two chosen; top "
        << navigator.top()->nameOrEmpty().toStdString() << " selected "
        << (picker != nullptr ? picker->cubit().state().selectedContacts.size() : 0u) << logTail();
    EXPECT_EQ(picker->intent(), ModifyMembersIntent::groupEdit);
    // A press toggles a contact: 1002 was not selected, so the count goes from 3 to 4, and 1004
    // was, so it returns to 3. Waiting for 4 in between keeps the final 3 from being mistaken for
    // the starting one.
    pressContact(*picker, 1002);
    ASSERT_TRUE(test::waitUntil([&] { return picker->cubit().state().selectedContacts.size() == 4; }));
    pressContact(*picker, 1004);
    ASSERT_TRUE(test::waitUntil([&] { return picker->cubit().state().selectedContacts.size() == 3; }));
    ASSERT_TRUE(test::waitUntil([&] { return picker->commitButton()->isEnabled(); }));
    screenshot("group_edit_picker");
    // A successful update closes the picker and may delete it, so the wait after the alerts goes
    // through a guarded pointer that accepts either outcome.
    const QPointer<ConversationGroupModifyMembers> open(picker);
    test::clickAt(picker->commitButton());

    QPushButton* modify = nullptr;
    // Two alerts follow one another, and each button is found by its translated text. The
    // assignment inside the condition is intended: it keeps the button found by the poll that
    // succeeds.
    ASSERT_TRUE(test::waitUntil([&] {
        return (modify = test::topAlertButton(navigator, uiText(QStringLiteral("cta.modify_existing"))));
    }));
    test::clickAt(modify);
    QPushButton* update = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] { return (update = test::topAlertButton(navigator, uiText(QStringLiteral("cta.update")))); }));
    test::clickAt(update);

    ASSERT_TRUE(test::waitUntil([&] { return open.isNull() || !open->isVisible(); })) << logTail();
    const Json changes = service.requestsTo(QStringLiteral("/multiparties"));
    // An edit that both adds and removes takes two requests, the addition first. The fatal count
    // protects the two indexed checks below.
    ASSERT_EQ(changes.size(), 2u) << changes.dump();
    EXPECT_EQ(changes[0]["body"]["data"]["participants_to_add"], (Json::array({{{"orvo_id", 1002}}})));
    EXPECT_EQ(changes[1]["body"]["data"]["participants_to_remove"], (Json::array({{{"orvo_id", 1004}}})));
    // A count of exactly one for 1002 also rejects a reload that lists the new member twice, which
    // the set comparison at the end could not notice.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto& state = provider->room().state();
        const auto* stored = state.contact ? std::get_if<MessagingGroupEntity>(&*state.contact) : nullptr;
        return stored != nullptr && std::ranges::count(stored->members, 1002) == 1 &&
               std::ranges::count(stored->members, 1004) == 0;
    })) << "the chat room reloaded the group";
    // The conversation is told after both changes, in one event naming each.
    std::vector<Json> told;
    ASSERT_TRUE(test::waitUntil([&] {
        // Each poll reads all the messages again, so the list is emptied first. Otherwise one
        // event seen in two polls would be counted twice.
        told.clear();
        for (const ChatMessageEntity& message :
             test::await(ChatRepository::getAllMessagesByConversationUuid(group.uuid))) {
            // Parsing runs with exceptions off. Plain text such as "Hello team" gives a discarded
            // value that is not an object, so ordinary messages are skipped.
            const Json event = Json::parse(message.text.toStdString(), nullptr, false);
            if (event.is_object() && event.value("eventType", "") == "participants-changed") {
                told.push_back(event);
            }
        }
        return !told.empty();
    }));
    ASSERT_EQ(told.size(), 1u);
    // The event carries the ids as strings, "1002" and "1004", whereas the requests above carry
    // them as numbers.
    EXPECT_EQ(told[0]["added"], Json::array({"1002"}));
    EXPECT_EQ(told[0]["removed"], Json::array({"1004"}));
    const std::optional<MessagingGroupEntity> stored =
        test::await(ContactsRepository::findMessagingGroup(group.contactOrvoId));
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(stored->isMember) << "the editor stays a member";
    // Compared as sets because the order of the stored members is of no concern here.
    EXPECT_EQ(std::set<std::int64_t>(stored->members.begin(), stored->members.end()),
              (std::set<std::int64_t>{1001, 1002, 1003}));
}

} // namespace
} // namespace orvo
