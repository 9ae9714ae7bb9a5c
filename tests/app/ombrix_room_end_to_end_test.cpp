// The agent workspace's room in the running client (real start-up, composition root and
// window, signed in against the stand-in over TLS): a bot's FAQ in view is asked for once and
// opens its sheet, a file attachment with a file address opens nothing, and a quick message
// created from the room's quick-message list reaches the service and the list.
#include "api/networking/server_hosts.h"
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "features/chat_list/chats_provider.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_list_screen.h"
#include "features/contacts/contacts_search_list.h"
#include "features/contacts/individual_details.h"
#include "features/conversation/conversation_quick_messages_edit.h"
#include "features/ombrix/ombrix_chats_list.h"
#include "features/ombrix/ombrix_chats_switcher.h"
#include "features/ombrix/ombrix_room.h"
#include "features/ombrix/patients/ombrix_new_chat_screen.h"
#include "features/ombrix/patients/ombrix_start_conversation_screen.h"
#include "features/ombrix/patients/patients_search_result.h"
#include "features/ombrix/room/ombrix_chat_room.h"
#include "features/ombrix/room/ombrix_conversation_provider.h"
#include "features/ombrix/room/ombrix_faq_sheet.h"
#include "features/ombrix/room/ombrix_quick_messages_list.h"
#include "features/shell/home.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/log/app_log.h"
#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/frames/screen_frames.h"
#include "ui/frames/search_bars.h"
#include "ui/input/orvo_text_field.h"
#include "ui/sheets/action_sheet.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/placeholders.h"

#include <QDir>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The stand-in's record of the calls to one path of the service.
Json callsTo(test::LocalService& service, const char* path) {
    // An array from the start, so a path that was never called gives an empty list: its size is 0
    // and a loop over it does nothing.
    Json calls = Json::array();
    for (const Json& request : service.requests()) {
        // The whole path must match, so a call to a longer path below this one is not counted. The
        // query is a separate field of the record, which callers test for themselves.
        if (request["path"] == path) {
            calls.push_back(request);
        }
    }
    return calls;
}

// Adds two things to the window fixture: the removal of the host override that each test installs,
// and a typed look at the topmost route. The service is a local of each test body, so it is
// already destroyed when TearDown runs.
class OmbrixRoomEndToEndTest : public test::AppWindowTest {
protected:
    // The base goes first, so the window fixture is taken down while the test's hosts are still in
    // force. Clearing the override afterwards keeps a later test in the same process from starting
    // with the address of a service that no longer exists. GoogleTest also calls this after a
    // failed ASSERT, so the tests need no clean-up of their own.
    void TearDown() override {
        AppWindowTest::TearDown();
        ServerHosts::setForTesting(std::nullopt);
    }
    // Gives null when there is no route, when the route has no content and when the content is of
    // another type, so a wait can call it on each poll until the expected screen arrives. Right
    // after the add button is pressed, for instance, the quick-message list may still be on top
    // and top<ConversationQuickMessagesEdit>() is null. Only the content itself is tested, not the
    // widgets inside it.
    template <typename T> T* top() {
        const Route* route = m_window->navigator().top();
        return route && route->content() ? dynamic_cast<T*>(route->content()) : nullptr;
    }
};

// The three parts share one room and one seeded conversation, 11. Each of the first two ends by
// waiting for the navigator to return to the depth noted before it, because a route still on top
// would take the next part's press.
TEST_F(OmbrixRoomEndToEndTest, TheRoomsFaqFileAndNewQuickMessageWorkInTheRunningClient) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    // The trust, the feature flag, the hosts and the seed are all in place before startWindow, so
    // the client meets them from its first request on.
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.configure(Json{{"features_info", {{"ombrix_chat", true}}}});
    // A copy of the current hosts with only the development one replaced, so the others keep their
    // values. TearDown removes the override.
    ServerHosts hosts = ServerHosts::current();
    hosts.developmentHost = service.host();
    ServerHosts::setForTesting(hosts);
    const Json pat{
        {"id", 701}, {"chatUserId", 3001}, {"type", "PATIENT"}, {"firstName", "Pat"}, {"lastName", "Doe"}};
    const Json bot{
        {"id", 900}, {"chatUserId", 2900}, {"type", "BOT"}, {"firstName", "Triage"}, {"lastName", "Bot"}};
    // The conversation and the widget are fixed, so the messages differ only in id, sender, text
    // and time. The 11 here must agree with the key the seed files the messages under and with the
    // inbox row the test opens.
    const auto entry = [](int id, const Json& sender, const char* text, const char* at) {
        return Json{{"id", id},     {"conversationId", 11}, {"chatWidgetId", 1}, {"messageType", "TEXT"},
                    {"text", text}, {"createdAt", at},      {"sender", sender}};
    };
    // The FAQ message has an empty text: it only carries the uuid "faq-fasting". The question and
    // answer are under the same uuid in the seed's "faqs" and come by a call of their own, which
    // is the call counted below.
    Json faqEntry = entry(9002, bot, "", "2026-01-05T09:03:00.000Z");
    faqEntry["payload"] = Json{{"botPayload", {{"faq", {{"uuid", "faq-fasting"}}}}}};
    Json fileEntry = entry(9001, pat, "my file", "2026-01-05T09:02:00.000Z");
    // The content type is an ordinary PDF, so the name and the address are the only unusual things
    // about this attachment.
    fileEntry["attachments"] = Json::array({Json{{"id", 77},
                                                 {"contentType", "application/pdf"},
                                                 {"fileName", "../../x.pdf"},
                                                 {"url", "file:///etc/hosts"}}});
    // Messages are filed by conversation, and the id is written as the string "11" because JSON
    // object keys are strings. The times run 09:01, 09:02 and 09:03 for messages 9000, 9001 and
    // 9002.
    service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/vc/seed"),
        Json{{"messages",
              {{"11", Json::array({entry(9000, pat, "Do I need to fast?", "2026-01-05T09:01:00.000Z"),
                                   fileEntry, faqEntry})}}},
             {"faqs",
              Json::array({Json{
                  {"uuid", "faq-fasting"},
                  {"question", Json::array({Json{{"locale", "en"}, {"value", "Fasting"}}})},
                  {"answer", Json::array({Json{{"locale", "en"}, {"value", "<p>Eight hours.</p>"}}})}}})}});

    startWindow(service, Holders::client, QSize(1200, 760));
    const test::EngineAccount alice = test::alice();
    ASSERT_TRUE(AppWindowTest::signIn(alice));
    // Looks the widget up afresh on each call and gives null until Home exists and the switcher is
    // visible. It is searched for by object name as a plain QWidget and then narrowed with
    // dynamic_cast, which does not depend on the class having its own Q_OBJECT. Code after the
    // wait below uses the result without a check, so it must run while the chat tab is showing.
    const auto switcher = [&]() -> OmbrixChatsSwitcher* {
        Home* home = scopeOf(*m_window)->home();
        auto* found = home != nullptr ? dynamic_cast<OmbrixChatsSwitcher*>(
                                            home->findChild<QWidget*>(QStringLiteral("OmbrixChatsSwitcher")))
                                      : nullptr;
        return found != nullptr && found->isVisible() ? found : nullptr;
    };
    // The null test comes first, so isWorkspaceEnabled() is not called before the switcher exists.
    // The long limit covers start-up work that is still going on after the sign-in.
    ASSERT_TRUE(
        test::waitUntil([&] { return switcher() != nullptr && switcher()->isWorkspaceEnabled(); }, 20s));
    test::clickAt(switcher()->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
    // The inbox may not exist until its segment is pressed, so it is tested for null before its
    // model is asked. rowOf gives a negative number for a conversation that is not listed.
    ASSERT_TRUE(test::waitUntil(
        [&] { return switcher()->inbox() != nullptr && switcher()->inbox()->model()->rowOf(11) >= 0; }, 20s));
    OmbrixChatsList* inbox = switcher()->inbox();
    // visualRect is in the viewport's coordinates, so the press goes to the viewport and not to
    // the list view. The row is found by conversation id, which leaves the test independent of the
    // inbox's order.
    test::clickAt(inbox->listView()->viewport(),
                  inbox->listView()->visualRect(inbox->model()->index(inbox->model()->rowOf(11))).center());
    OmbrixChatRoom* room = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The provider is read again on each poll, as the pane may hold nothing or something
            // else at first. Waiting for message 9002 means the room has loaded the FAQ message,
            // not merely appeared, before anything is pressed in it.
            auto* provider = dynamic_cast<OmbrixConversationProvider*>(switcher()->openedRoom());
            room = provider != nullptr ? provider->screen() : nullptr;
            return room != nullptr && room->messagesModel()->rowOfMessage(9002) >= 0 && room->isVisible();
        },
        20s));
    // Exactly one call is wanted: if two had been made by the first look, this would run into its
    // limit. A second call coming later would get past here, so the number is checked again once
    // the sheet has been closed.
    ASSERT_TRUE(test::waitUntil([&] { return callsTo(service, "/api/apps/vc/faqs").size() == 1U; }, 10s));

    // The FAQ, pressed where it is drawn, opens its sheet once loaded.
    QListView* list = room->messageList();
    // Asks the delegate where it draws the message's first part, so the press lands on the FAQ or
    // the file and not just somewhere in the row. It is worked out at each use because the row's
    // place can change as the list is laid out again. A message with no parts gives an empty
    // rectangle.
    const auto partOf = [&](quint32 id) {
        const QModelIndex index = room->messagesModel()->index(room->messagesModel()->rowOfMessage(id));
        const auto parts = OmbrixMessageDelegate::partsOf(list->visualRect(index), index);
        return parts.empty() ? QRect() : parts.front().rect;
    };
    Navigator& navigator = m_window->navigator();
    // The depth with only the room showing. The rest of the test compares against it to tell
    // whether something has opened or closed.
    const int depth = navigator.depth();
    OmbrixFaqSheet* sheet = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // A press made before the FAQ has loaded may open nothing, so it is repeated on each
            // poll. Once a route has been pushed the depth differs and the pressing stops, which
            // keeps a further press from landing on the sheet or opening a second one.
            if (navigator.depth() == depth) {
                test::clickAt(list->viewport(), partOf(9002).center());
            }
            // The sheet is a widget inside the route's content and not the content itself, so
            // top<OmbrixFaqSheet>() would not find it and it is searched for by object name.
            sheet = navigator.top() && navigator.top()->content()
                        ? dynamic_cast<OmbrixFaqSheet*>(navigator.top()->content()->findChild<QWidget*>(
                              QStringLiteral("OmbrixFaqSheet")))
                        : nullptr;
            return sheet != nullptr;
        },
        10s));
    EXPECT_EQ(sheet->findChild<QPushButton*>(QStringLiteral("faqVideo")), nullptr)
        << "the FAQ names no video";
    navigator.maybePop();
    // The pop is not taken to be finished when maybePop returns. The file message may only be
    // pressed once the room is uncovered.
    ASSERT_TRUE(test::waitUntil([&] { return navigator.depth() == depth; }));
    // Neither the presses nor the opening of the sheet asked for the FAQ again: the sheet shows
    // what was loaded when the message came into view.
    EXPECT_EQ(callsTo(service, "/api/apps/vc/faqs").size(), 1U);

    // A file address behind a "../../x.pdf" name: its alert, no preview.
    test::clickAt(list->viewport(), partOf(9001).center());
    // One more than the starting depth: the press pushed a single route, and its name on the next
    // line shows it to be the alert.
    ASSERT_TRUE(test::waitUntil([&] { return navigator.depth() == depth + 1; }));
    EXPECT_EQ(navigator.top()->nameOrEmpty(), QStringLiteral("AlertModal"));
    navigator.maybePop();
    ASSERT_TRUE(test::waitUntil([&] { return navigator.depth() == depth; }));

    // A quick message created from the room's list.
    test::clickAt(room->quickMessagesButton());
    // Kept for the rest of the test, since the list stays under the editor and is compared with
    // the top route again after saving.
    OmbrixQuickMessagesList* quick = nullptr;
    // The assignment inside the condition stores the pointer that ended the wait, so the screen
    // need not be looked up a second time.
    ASSERT_TRUE(test::waitUntil([&] { return (quick = top<OmbrixQuickMessagesList>()) != nullptr; }));
    test::clickAt(quick->addButton());
    ConversationQuickMessagesEdit* editor = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (editor = top<ConversationQuickMessagesEdit>()) != nullptr; }));
    test::clickAt(editor->field());
    QTest::keyClicks(editor->field(), QStringLiteral("Please arrive 15 minutes early"));
    test::clickAt(editor->doneButton());
    // From here the waits follow the message step by step: the service receives it, the editor
    // closes, the list shows it. The limit that runs out tells which step failed.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (const Json& request : callsTo(service, "/api/apps/gs/quick_messages")) {
                // The path alone does not tell a creation from a reading of the list, so the
                // method is checked too.
                if (request["method"] == "POST") {
                    return true;
                }
            }
            return false;
        },
        10s));
    // Compares the pointer and not just the type: saving must uncover the same list that opened
    // the editor, not put a new one on top. That also keeps the pointer usable in the loop below.
    ASSERT_TRUE(test::waitUntil([&] { return top<OmbrixQuickMessagesList>() == quick; }, 10s));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Every row is searched, so the test does not depend on where the list places a new
            // message.
            for (int row = 0; row < quick->list()->model()->rowCount(); ++row) {
                if (quick->list()->model()->index(row, 0).data().toString() ==
                    QStringLiteral("Please arrive 15 minutes early")) {
                    return true;
                }
            }
            return false;
        },
        10s));
}

// The two ways the workspace reads the service, in the running client: a listed message with
// a type and a key the client does not know is shown as text, while a pushed message with a
// key it does not know is dropped whole and the next one, well formed, reaches the room and
// the inbox.
TEST_F(OmbrixRoomEndToEndTest, RepliesAreReadLenientlyAndPushesStrictly) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.configure(Json{{"features_info", {{"ombrix_chat", true}}}});
    ServerHosts hosts = ServerHosts::current();
    hosts.developmentHost = service.host();
    ServerHosts::setForTesting(hosts);
    const Json pat{
        {"id", 701}, {"chatUserId", 3001}, {"type", "PATIENT"}, {"firstName", "Pat"}, {"lastName", "Doe"}};
    // Every entry has the same sender and the same time, so the messages are told apart by id and
    // text alone. The push near the end must therefore become the inbox preview although its time
    // is no later than that of the listed message.
    const auto entry = [&](int id, const char* type, const char* text) {
        return Json{{"id", id},          {"conversationId", 11},
                    {"chatWidgetId", 1}, {"messageType", type},
                    {"text", text},      {"createdAt", "2026-01-05T09:01:00.000Z"},
                    {"sender", pat}};
    };
    // Two departures in one message: a type outside the usual ones and a key whose value is itself
    // an object. Neither may keep the message from being listed or change its text.
    Json listed = entry(9000, "HOLOGRAM", "Listed with a new type");
    listed["brandNewKey"] = Json{{"a", 1}};
    // Seeded before the client starts, so this message arrives in the reply to a listing and not
    // as a push.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/seed"),
                    Json{{"messages", {{"11", Json::array({listed})}}}});

    startWindow(service, Holders::client, QSize(1200, 760));
    ASSERT_TRUE(AppWindowTest::signIn(test::alice()));
    const auto switcher = [&]() -> OmbrixChatsSwitcher* {
        Home* home = scopeOf(*m_window)->home();
        auto* found = home != nullptr ? dynamic_cast<OmbrixChatsSwitcher*>(
                                            home->findChild<QWidget*>(QStringLiteral("OmbrixChatsSwitcher")))
                                      : nullptr;
        return found != nullptr && found->isVisible() ? found : nullptr;
    };
    ASSERT_TRUE(
        test::waitUntil([&] { return switcher() != nullptr && switcher()->isWorkspaceEnabled(); }, 20s));
    test::clickAt(switcher()->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
    ASSERT_TRUE(test::waitUntil(
        [&] { return switcher()->inbox() != nullptr && switcher()->inbox()->model()->rowOf(11) >= 0; }, 20s));
    OmbrixChatsList* inbox = switcher()->inbox();
    test::clickAt(inbox->listView()->viewport(),
                  inbox->listView()->visualRect(inbox->model()->index(inbox->model()->rowOf(11))).center());
    OmbrixChatRoom* room = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            auto* provider = dynamic_cast<OmbrixConversationProvider*>(switcher()->openedRoom());
            room = provider != nullptr ? provider->screen() : nullptr;
            // The room being visible is not enough: message 9000 must have a row, because the next
            // lines read that row without checking it.
            return room != nullptr && room->isVisible() && room->messagesModel()->rowOfMessage(9000) >= 0;
        },
        20s));
    const QModelIndex shown = room->messagesModel()->index(room->messagesModel()->rowOfMessage(9000));
    EXPECT_EQ(shown.data().toString(), QStringLiteral("Listed with a new type"));

    // A push reaches only a joined channel: wait for the client's join, as a push from the
    // service would only come after it.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The state is fetched anew on each poll. The value falls back to 0 while the channel
            // has no entry, so the wait goes on until one member is counted on the same topic the
            // pushes below are sent to.
            const Json state = service.control(QStringLiteral("GET"), QStringLiteral("/__test/vc/state"));
            return state["socket"]["members"].value("ChatUserChannel:2001", 0) == 1;
        },
        20s))
        << "the client never joined its user channel";
    // Apart from the added key this message has the same form as the next: type TEXT, same
    // conversation, same sender. Its absence from the room can then only be put down to the key.
    Json unknown = entry(9100, "TEXT", "Pushed with a new key");
    unknown["brandNewKey"] = 1;
    // The order matters: the message with the unknown key goes first, so that the arrival of 9101
    // shows that 9100 has already been dealt with. It also shows that a refused push does not stop
    // the ones after it.
    for (const Json& message : {unknown, entry(9101, "TEXT", "Pushed as the client knows it")}) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/push"),
                        Json{{"topic", "ChatUserChannel:2001"},
                             {"event", "new_message"},
                             {"payload", {{"newMessage", {{"data", message}}}}}});
    }
    // Pushes arrive in order: once the second is in the room, the first has been refused.
    ASSERT_TRUE(test::waitUntil([&] { return room->messagesModel()->rowOfMessage(9101) >= 0; }, 10s));
    EXPECT_LT(room->messagesModel()->rowOfMessage(9100), 0);
    // The inbox has its own model, so it is waited for separately from the room. The row is looked
    // up on each poll, because a new message may move the conversation within the list.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const QModelIndex row = inbox->model()->index(inbox->model()->rowOf(11));
            return row.data(OmbrixConversationsModel::PreviewRole).toString() ==
                   QStringLiteral("Pushed as the client knows it");
        },
        10s));
}

// The inbox's own controls in the running client, each pressed where it is drawn: the waiting
// room and the invitations open their screens (a conversation chosen there opens beside the
// inbox), the chat widget bar's sheet changes the widget, the empty tab offers to start a
// conversation, the refresh asks again and a tab change empties the room pane.
TEST_F(OmbrixRoomEndToEndTest, TheInboxsWaitingRoomInvitationsWidgetBarAndRefreshWork) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.configure(Json{{"features_info", {{"ombrix_chat", true}}}});
    ServerHosts hosts = ServerHosts::current();
    hosts.developmentHost = service.host();
    ServerHosts::setForTesting(hosts);
    startWindow(service, Holders::client, QSize(1200, 760));
    ASSERT_TRUE(AppWindowTest::signIn(test::alice()));
    const auto switcher = [&]() -> OmbrixChatsSwitcher* {
        Home* home = scopeOf(*m_window)->home();
        auto* found = home != nullptr ? dynamic_cast<OmbrixChatsSwitcher*>(
                                            home->findChild<QWidget*>(QStringLiteral("OmbrixChatsSwitcher")))
                                      : nullptr;
        return found != nullptr && found->isVisible() ? found : nullptr;
    };
    // Saves the window in both themes: "ombrix_inbox_bars" becomes ombrix_inbox_bars_light.png and
    // ombrix_inbox_bars_dark.png. Only the saving is checked; the pictures are not compared with
    // anything.
    const auto shot = [&](const QString& name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            // The theme change has to reach the widgets before the grab, or the picture could
            // still show the previous colours.
            test::drainEvents();
            const QString file =
                name + (b == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png"));
            EXPECT_TRUE(m_window->window()->grab().toImage().save(
                QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        // The theme belongs to one shared instance, so it is put back to light for the steps that
        // follow.
        AppTheme::instance().setBrightness(Brightness::light);
        test::drainEvents();
    };
    ASSERT_TRUE(
        test::waitUntil([&] { return switcher() != nullptr && switcher()->isWorkspaceEnabled(); }, 20s));
    test::clickAt(switcher()->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
    ASSERT_TRUE(test::waitUntil(
        [&] { return switcher()->inbox() != nullptr && switcher()->inbox()->model()->rowOf(11) >= 0; }, 20s));
    OmbrixChatsList* inbox = switcher()->inbox();
    // The seeded widget 1 holds one open, one bot-held and no invited conversation.
    EXPECT_EQ(inbox->chatWidgetButton()->text(), QStringLiteral("Primary Care"));
    // The 1 stands for the bot-held conversation, which is the row with id 12 in the waiting room
    // below. A count of zero hides the badge instead of showing a 0, as the invitations' badge
    // shows.
    EXPECT_TRUE(inbox->waitingBadge()->isVisible());
    EXPECT_EQ(inbox->waitingBadge()->text(), QStringLiteral("1"));
    EXPECT_FALSE(inbox->invitedBadge()->isVisible());
    // The widget found at the button's place is the button itself, so nothing lies over it and the
    // press below reaches it.
    EXPECT_EQ(test::widgetUnder(inbox->waitingButton()), inbox->waitingButton());
    shot(QStringLiteral("ombrix_inbox_bars"));

    // The waiting room: its conversation, pressed, opens beside the inbox and closes the screen.
    Navigator& navigator = m_window->navigator();
    const int depth = navigator.depth();
    test::clickAt(inbox->waitingButton());
    // The waiting room and the invitations are the same class, so top<OmbrixRoom>() cannot tell
    // them apart. Each must be closed, with the depth back at its start, before the other is
    // opened.
    OmbrixRoom* waiting = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (waiting = top<OmbrixRoom>()) != nullptr; }, 10s));
    EXPECT_EQ(navigator.top()->nameOrEmpty(), QStringLiteral("OmbrixRoom"));
    // Its back button names the tab it returns to.
    ASSERT_NE(waiting->backLabel(), nullptr);
    EXPECT_EQ(waiting->backLabel()->text(), QStringLiteral("Assigned"));
    EXPECT_TRUE(waiting->backLabel()->isVisible());
    // A label at least as wide as its size hint has room for its whole text, so "Assigned" is not
    // cut short.
    EXPECT_GE(waiting->backLabel()->width(), waiting->backLabel()->sizeHint().width());
    // The row must be in the model and the list on show before visualRect can give a place to
    // press.
    ASSERT_TRUE(test::waitUntil(
        [&] { return waiting->model()->rowOf(12) >= 0 && waiting->listView()->isVisible(); }));
    shot(QStringLiteral("ombrix_waiting_room"));
    test::clickAt(
        waiting->listView()->viewport(),
        waiting->listView()->visualRect(waiting->model()->index(waiting->model()->rowOf(12))).center());
    // Choosing the conversation closes the screen by itself, with no press on its back button. The
    // pointer to the waiting room is not used after this.
    ASSERT_TRUE(test::waitUntil([&] { return navigator.depth() == depth; }, 10s));
    // Waits for the room's state to reach success, so the conversation has been loaded in the pane
    // and not merely put there. It also makes the later check for an empty pane meaningful, as
    // there is now something to clear.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            auto* provider = dynamic_cast<OmbrixConversationProvider*>(switcher()->openedRoom());
            return provider != nullptr && provider->room().state().status == StateStatus::success;
        },
        20s));

    // The invitations: none, so the empty placeholder; its back button closes it.
    test::clickAt(inbox->invitedButton());
    OmbrixRoom* invited = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (invited = top<OmbrixRoom>()) != nullptr; }, 10s));
    // The placeholder is waited for, as the screen can be on top before its list is known to be
    // empty.
    ASSERT_TRUE(test::waitUntil([&] { return invited->placeholder()->isVisible(); }));
    EXPECT_EQ(invited->placeholder()->titleLabel()->text(), QStringLiteral("No invitations"));
    auto* scaffold = invited->findChild<ScreenScaffold*>();
    ASSERT_NE(scaffold, nullptr);
    // Both pointers are asserted before use, so a missing back button fails here and does not
    // crash the test run.
    ASSERT_NE(scaffold->leadingControl(), nullptr);
    test::clickAt(scaffold->leadingControl());
    ASSERT_TRUE(test::waitUntil([&] { return navigator.depth() == depth; }, 10s));

    // A tab change empties the room pane.
    test::clickAt(inbox->tabButton(OmbrixConversationsTab::all));
    ASSERT_TRUE(test::waitUntil([&] { return switcher()->openedRoom() == nullptr; }));

    // The refresh asks for the tab's first page again.
    const auto pagesOfAll = [&] {
        // Counts only requests for the open conversations of the "all" tab. The inbox asks the
        // same path for other tabs and for the invitations, and those would spoil the sum. A
        // request without one of the two parameters reads as "" and adds 0.
        int pages = 0;
        for (const Json& request : callsTo(service, "/api/apps/vc/conversations")) {
            pages +=
                request["query"].value("tab", "") == "all" && request["query"].value("subTab", "") == "open"
                    ? 1
                    : 0;
        }
        return pages;
    };
    // The tab change makes one request of its own. It must be recorded, and its rows shown, before
    // the refresh is pressed; otherwise it could be taken for the refresh's request. The count
    // then goes from 1 to 2.
    ASSERT_TRUE(test::waitUntil([&] { return pagesOfAll() == 1 && inbox->model()->rowOf(11) >= 0; }, 10s));
    test::clickAt(inbox->refreshButton());
    ASSERT_TRUE(test::waitUntil([&] { return pagesOfAll() == 2; }, 10s));

    // The widget bar's sheet: the other widget, which has no conversations.
    test::clickAt(inbox->chatWidgetButton());
    ActionSheet* sheet = nullptr;
    // The cast gives null for any other content, so the wait goes on until the top route is an
    // action sheet.
    ASSERT_TRUE(test::waitUntil(
        [&] { return navigator.top() && (sheet = qobject_cast<ActionSheet*>(navigator.top()->content())); },
        10s));
    EXPECT_EQ(navigator.top()->nameOrEmpty(), OmbrixChatsList::kChatWidgetsSheetRoute.name());
    // Asserted and not merely expected, because the lines below read row 1, which exists only if
    // there are at least two.
    ASSERT_EQ(sheet->rows().size(), 2);
    EXPECT_EQ(sheet->rows()[1]->text(), QStringLiteral("Urgent Care"));
    test::clickAt(sheet->rows()[1]);
    ASSERT_TRUE(test::waitUntil([&] { return navigator.depth() == depth; }, 10s));
    // Both are needed: the button's text shows that the widget was changed, and the placeholder
    // that the new widget's list has come back empty.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return inbox->chatWidgetButton()->text() == QStringLiteral("Urgent Care") &&
                   inbox->emptyPlaceholder()->isVisible();
        },
        10s));
    shot(QStringLiteral("ombrix_inbox_empty"));
    // Its action opens the start of a conversation.
    auto* start = qobject_cast<QAbstractButton*>(inbox->emptyPlaceholder()->action());
    // The action is only known as a general widget here, so the cast checks that it is a button
    // before it is pressed.
    ASSERT_NE(start, nullptr);
    test::clickAt(start);
    ASSERT_TRUE(test::waitUntil([&] { return navigator.depth() == depth + 1; }, 10s));
    EXPECT_EQ(navigator.top()->nameOrEmpty(), QStringLiteral("OmbrixNewChatScreen"));
}

// An invitation sent from the inbox's new-conversation button: the service announces the
// conversation it made, so the invitations count shows it without a refresh, and its row in
// the invitations list reads the patient's e-mail address.
TEST_F(OmbrixRoomEndToEndTest, AnInvitationSentFromTheInboxShowsInTheInvitationsWithoutARefresh) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.configure(Json{{"features_info", {{"ombrix_chat", true}}}});
    ServerHosts hosts = ServerHosts::current();
    hosts.developmentHost = service.host();
    ServerHosts::setForTesting(hosts);
    startWindow(service, Holders::client, QSize(1200, 760));
    ASSERT_TRUE(AppWindowTest::signIn(test::alice()));
    const auto switcher = [&]() -> OmbrixChatsSwitcher* {
        Home* home = scopeOf(*m_window)->home();
        auto* found = home != nullptr ? dynamic_cast<OmbrixChatsSwitcher*>(
                                            home->findChild<QWidget*>(QStringLiteral("OmbrixChatsSwitcher")))
                                      : nullptr;
        return found != nullptr && found->isVisible() ? found : nullptr;
    };
    ASSERT_TRUE(
        test::waitUntil([&] { return switcher() != nullptr && switcher()->isWorkspaceEnabled(); }, 20s));
    test::clickAt(switcher()->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
    ASSERT_TRUE(test::waitUntil(
        [&] { return switcher()->inbox() != nullptr && switcher()->inbox()->model()->rowOf(11) >= 0; }, 20s));
    OmbrixChatsList* inbox = switcher()->inbox();
    // The starting point for the badge: nothing is invited yet, so the 1 seen later can only come
    // from the invitation sent here.
    EXPECT_FALSE(inbox->invitedBadge()->isVisible());
    // Counts how often the list of invitations was asked for. The number is compared before and
    // after sending, which is how the test tells an announcement from a reload.
    const auto invitedLists = [&] {
        int lists = 0;
        for (const Json& request : callsTo(service, "/api/apps/vc/conversations")) {
            lists += request["query"].value("subTab", "") == "invited" ? 1 : 0;
        }
        return lists;
    };
    // The inbox asks for the invitations once on its own. That request must be recorded before
    // anything is sent, or it could arrive later and look like a reload.
    ASSERT_TRUE(test::waitUntil([&] { return invitedLists() == 1; }, 10s));

    Navigator& navigator = m_window->navigator();
    const int depth = navigator.depth();
    ASSERT_TRUE(inbox->newChatButton()->isVisible());
    test::clickAt(inbox->newChatButton());
    OmbrixNewChatScreen* search = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (search = top<OmbrixNewChatScreen>()) != nullptr; }, 10s));
    // With EMR integration on (as every feature is in the stand-in's world) nothing is searched
    // until the agent types.
    test::clickAt(search->searchToolbar()->field());
    for (const QChar c : QStringLiteral("sam")) {
        // The keys go to the window and not to the field, so they reach the field only if the
        // press before them gave it the focus, as with a real keyboard.
        QTest::keyClick(m_window->window()->windowHandle(), c.toLatin1());
    }
    PatientsSearchResult* results = search->results();
    // -1 means not found yet. The search is polled because results come in after the typing, and
    // the row kept is the one whose text contains "Sam".
    int sam = -1;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (int row = 0; row < results->model()->rowCount(); ++row) {
                if (results->model()->index(row, 0).data().toString().contains(QStringLiteral("Sam"))) {
                    sam = row;
                }
            }
            return sam >= 0;
        },
        10s));
    QListView* list = results->listView();
    // The delegate names the part of the row that selects the patient, and the press goes to the
    // middle of that part and not of the whole row.
    test::clickAt(list->viewport(),
                  PatientRowDelegate::selectRect(list->visualRect(list->model()->index(sam, 0))).center());
    OmbrixStartConversationScreen* start = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            start = top<OmbrixStartConversationScreen>();
            // Success alone is not enough: the invitation is sent for a chat widget, so the send
            // button is pressed only once one has been selected.
            return start != nullptr && start->cubit().state().status == StateStatus::success &&
                   start->cubit().state().selectedWidget.has_value();
        },
        10s));
    test::clickAt(start->sendButton());
    // Back at the depth from before the search: sending leaves neither the start screen nor the
    // patient search over the inbox.
    ASSERT_TRUE(test::waitUntil([&] { return navigator.depth() == depth; }, 10s));

    ASSERT_TRUE(test::waitUntil(
        [&] {
            return inbox->invitedBadge()->isVisible() && inbox->invitedBadge()->text() == QStringLiteral("1");
        },
        10s));
    EXPECT_EQ(invitedLists(), 1) << "the count came from the service's announcement, not a reload";

    test::clickAt(inbox->invitedButton());
    OmbrixRoom* invited = nullptr;
    // The row count belongs in the wait, since the screen can be on top before its list is filled
    // and row 0 is read right after.
    ASSERT_TRUE(test::waitUntil(
        [&] { return (invited = top<OmbrixRoom>()) != nullptr && invited->model()->rowCount() == 1; }, 10s));
    EXPECT_EQ(invited->model()->index(0).data().toString(), QStringLiteral("Sam Roe"));
    EXPECT_EQ(invited->model()->index(0).data(OmbrixConversationsModel::PreviewRole).toString(),
              QStringLiteral("sam.roe@example.test"));
}

// A conversation with a colleague started from the Contacts tab while the chat tab shows the
// patients: the chat tab comes back on its staff side with that conversation, not on the
// patient inbox.
TEST_F(OmbrixRoomEndToEndTest, AStaffConversationStartedFromContactsShowsOnTheStaffSide) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.configure(Json{{"features_info", {{"ombrix_chat", true}}}});
    // Three individuals counted from id 1001, so the colleague looked for below, 1002, is the
    // second of them.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    ServerHosts hosts = ServerHosts::current();
    hosts.developmentHost = service.host();
    ServerHosts::setForTesting(hosts);
    startWindow(service, Holders::client, QSize(1200, 760));
    ASSERT_TRUE(AppWindowTest::signIn(test::alice()));
    Home* home = scopeOf(*m_window)->home();
    // Unlike in the other tests, the pointer is kept instead of being looked up each time. It is
    // used again after the move to Contacts and back, so it relies on Home keeping the same
    // switcher while another tab is showing.
    OmbrixChatsSwitcher* switcher = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            switcher = dynamic_cast<OmbrixChatsSwitcher*>(
                home->findChild<QWidget*>(QStringLiteral("OmbrixChatsSwitcher")));
            return switcher != nullptr && switcher->isVisible() && switcher->isWorkspaceEnabled();
        },
        20s));
    // The patient side has to be showing first; without this the staff side at the end would prove
    // nothing.
    test::clickAt(switcher->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
    ASSERT_TRUE(
        test::waitUntil([&] { return switcher->inbox() != nullptr && switcher->inbox()->isVisible(); }));

    test::clickAt(home->rail()->button(AppMenuPrimary::contacts));
    QListView* view = nullptr;
    QModelIndex bob;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            ContactsList* contacts = home->findChild<ContactsList*>();
            view = contacts != nullptr && contacts->isVisible() ? contacts->list()->listView() : nullptr;
            // Cleared on each poll, because an index found earlier may no longer be right once the
            // list has changed. The loop does not run while the view is null, so the wait simply
            // continues until Contacts is visible.
            bob = QModelIndex();
            for (int row = 0; view != nullptr && row < view->model()->rowCount(); ++row) {
                const QModelIndex index = view->model()->index(row, 0);
                // Headings are rows of the same model, so they are passed over before the id is
                // compared.
                if (!index.data(ContactsListModel::HeaderRole).toBool() &&
                    index.data(ContactsListModel::OrvoIdRole).toLongLong() == 1002) {
                    bob = index;
                }
            }
            return bob.isValid();
        },
        30s));
    // A row outside the visible part has a rectangle outside the viewport, where a press would
    // miss it. The list is scrolled first, and the events are drained so that the rectangle is
    // read after the scroll.
    view->scrollTo(bob);
    test::drainEvents();
    test::clickAt(view->viewport(), view->visualRect(bob).center());
    IndividualDetails* details = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        details = home->findChild<IndividualDetails*>();
        return details != nullptr && details->isVisible() && details->startButton()->isVisible();
    }));
    test::clickAt(details->startButton());
    QAbstractButton* startChat = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const Route* top = m_window->navigator().top();
            // Until the subject dialog is the top route there is nothing to search, so the poll
            // ends early.
            if (top == nullptr || top->nameOrEmpty() != QStringLiteral("ConversationSubjectDialog")) {
                return false;
            }
            for (QAbstractButton* button : top->content()->findChildren<QAbstractButton*>()) {
                // The button is found by its text among the visible ones, so a hidden button with
                // the same text is not taken.
                if (button->isVisible() && button->text() == QStringLiteral("Start chat")) {
                    startChat = button;
                }
            }
            return startChat != nullptr;
        },
        20s));
    test::clickAt(startChat);

    ChatsProvider& opened = *scopeOf(*m_window)->chatsProvider();
    // First the conversation must be open and the chat tab showing again; only then are the sides
    // compared, since a check made earlier would see the state from before the return.
    ASSERT_TRUE(test::waitUntil([&] { return opened.opened().has_value(); }, 20s));
    ASSERT_TRUE(test::waitUntil([&] { return switcher->isVisible(); }, 10s));
    EXPECT_EQ(switcher->segment(), OmbrixChatsSwitcher::Segment::primary);
    EXPECT_TRUE(switcher->staffList()->isVisible());
    // The patient inbox still exists, as it was created when its segment was pressed, but it is
    // hidden. The check needs both halves: the staff list showing and the inbox not.
    EXPECT_FALSE(switcher->inbox()->isVisible());
}

} // namespace
} // namespace orvo
