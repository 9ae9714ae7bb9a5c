// The service client's transport under the agent workspace in the running client (real start-up,
// composition root and window, signed in against the stand-in over TLS): a patient's message
// that arrives while the opened room's channel is still joining is marked delivered once the
// join is accepted, and a quick message removed while the service answers with a body that is
// not JSON is removed, the list asked for again.
#include "api/networking/server_hosts.h"
#include "app/app_scope.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "features/ombrix/ombrix_chats_list.h"
#include "features/ombrix/ombrix_chats_switcher.h"
#include "features/ombrix/ombrix_manager.h"
#include "features/ombrix/room/ombrix_chat_room.h"
#include "features/ombrix/room/ombrix_conversation_provider.h"
#include "features/ombrix/room/ombrix_quick_messages_list.h"
#include "features/shell/home.h"
#include "support/app_window_fixture.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/sheets/action_sheet.h"

#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Matches path and method exactly and keeps the order in which the service reports the requests.
// The tests here never reset that record, so counts run from the start of the test and a later
// step has to be compared with an earlier count.
Json callsTo(test::LocalService& service, const char* method, const char* path) {
    Json calls = Json::array();
    for (const Json& request : service.requests()) {
        if (request["path"] == path && request["method"] == method) {
            calls.push_back(request);
        }
    }
    return calls;
}

class OmbrixServiceTransportEndToEndTest : public test::AppWindowTest {
protected:
    // The base tear-down runs while the host override is still in place. Clearing the override
    // afterwards keeps this test's host from reaching whichever test runs next in the same
    // process.
    void TearDown() override {
        AppWindowTest::TearDown();
        ServerHosts::setForTesting(std::nullopt);
    }

    // Signs Alice in, presses the patients segment and opens conversation 11 from the inbox.
    OmbrixChatRoom* openRoom(test::LocalService& service, const std::function<void()>& beforeOpening = {}) {
        test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
        service.configure(Json{{"features_info", {{"ombrix_chat", true}}}});
        // Starts from a copy of the current hosts so that only the development host changes. The
        // override, like the trusted certificate and the feature flag, is set before the window
        // starts.
        ServerHosts hosts = ServerHosts::current();
        hosts.developmentHost = service.host();
        ServerHosts::setForTesting(hosts);
        startWindow(service, Holders::client, QSize(1200, 760));
        if (!AppWindowTest::signIn(test::alice())) {
            return nullptr;
        }
        // Looks the switcher up afresh on each call and gives null while it is absent or hidden.
        // The uses below that dereference it directly rely on the wait just before them having
        // succeeded.
        const auto switcher = [&]() -> OmbrixChatsSwitcher* {
            Home* home = scopeOf(*m_window)->home();
            auto* found = home != nullptr ? dynamic_cast<OmbrixChatsSwitcher*>(home->findChild<QWidget*>(
                                                QStringLiteral("OmbrixChatsSwitcher")))
                                          : nullptr;
            return found != nullptr && found->isVisible() ? found : nullptr;
        };
        if (!test::waitUntil([&] { return switcher() != nullptr && switcher()->isWorkspaceEnabled(); },
                             20s)) {
            return nullptr;
        }
        test::clickAt(switcher()->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
        // A negative row means conversation 11 is not in the inbox yet, and pressing before it is
        // listed would have no row to aim at.
        if (!test::waitUntil(
                [&] {
                    return switcher()->inbox() != nullptr && switcher()->inbox()->model()->rowOf(11) >= 0;
                },
                20s)) {
            return nullptr;
        }
        OmbrixChatsList* inbox = switcher()->inbox();
        // The hook runs with the inbox filled but the room not yet opened, the last point at which
        // a test can change how the service answers the room's own requests.
        if (beforeOpening) {
            beforeOpening();
        }
        // The row is asked for again here because the hook may have let events run since the wait,
        // and the conversation may have moved in the list.
        test::clickAt(
            inbox->listView()->viewport(),
            inbox->listView()->visualRect(inbox->model()->index(inbox->model()->rowOf(11))).center());
        OmbrixChatRoom* room = nullptr;
        // The wait's result is not used: the room keeps what the last poll assigned, so it is null
        // when no conversation provider was open by then.
        test::waitUntil(
            [&] {
                auto* provider = dynamic_cast<OmbrixConversationProvider*>(switcher()->openedRoom());
                room = provider != nullptr ? provider->screen() : nullptr;
                return room != nullptr && room->isVisible();
            },
            20s);
        return room;
    }
    // Gives null when there is no route, when the route has no content, or when the content is of
    // another type, so it can be polled while a page is still opening.
    template <typename T> T* top() {
        const Route* route = m_window->navigator().top();
        return route && route->content() ? dynamic_cast<T*>(route->content()) : nullptr;
    }
};

TEST_F(OmbrixServiceTransportEndToEndTest,
       AMessageArrivingWhileTheRoomJoinsIsMarkedDeliveredOnceItHasJoined) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    // Null until the socket exists and has a connection, so the waits below can poll from before
    // the workspace is connected.
    const auto channel = [](const char* topic) {
        vc::OmbrixSocket* socket = OmbrixManager::socketForTesting();
        return socket && socket->connection() ? socket->findChannel(QString::fromLatin1(topic)) : nullptr;
    };
    // The user channel is joined at once; the room's channel, opened next, answers late.
    ASSERT_NE(openRoom(service,
                       [&] {
                           // The user channel has to finish joining before the delay is set, or
                           // its own join could be held back too.
                           test::waitUntil(
                               [&] {
                                   auto user = channel("ChatUserChannel:2001");
                                   return user && user->state() == vc::PhoenixChannel::State::joined;
                               },
                               10s);
                           service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/configure"),
                                           Json{{"join_delay_ms", 1500}});
                       }),
              nullptr);
    // Seeing the joining state first proves that the join is still unanswered; the 1500 ms delay
    // is what leaves time to catch it and send the message.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return channel("ConversationChannel:11") != nullptr &&
                   channel("ConversationChannel:11")->state() == vc::PhoenixChannel::State::joining;
        },
        10s));
    const Json sent = service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/vc/message"),
        Json{{"conversation_id", 11}, {"sender_chat_user_id", 3001}, {"text", "Are you there?"}});
    // The id the service gave the new message ties the later mark to this very message; without a
    // number there would be nothing to match.
    const Json messageId = sent["data"]["id"];
    ASSERT_TRUE(messageId.is_number_integer());
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const Json state = service.control(QStringLiteral("GET"), QStringLiteral("/__test/vc/state"));
            // Topic, event and id must all agree, so a mark for another message, or one pushed on
            // the user channel, does not count.
            for (const Json& push : state["socket"]["pushes"]) {
                if (push["topic"] == "ConversationChannel:11" && push["event"] == "mark_delivered" &&
                    push["payload"]["message_id"] == messageId) {
                    return true;
                }
            }
            return false;
        },
        10s));
}

TEST_F(OmbrixServiceTransportEndToEndTest, AQuickMessageRemovalAnsweredWithABodyThatIsNotJsonSucceeds) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    OmbrixChatRoom* room = openRoom(service);
    ASSERT_NE(room, nullptr);
    test::clickAt(room->quickMessagesButton());
    OmbrixQuickMessagesList* quick = nullptr;
    // The predicate also stores the list for the steps below, and waits for at least one row
    // because row 0 is pressed next.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return (quick = top<OmbrixQuickMessagesList>()) != nullptr &&
                   quick->list()->model()->rowCount() > 0;
        },
        10s));
    // Taken after the first listing has arrived: if one GET was recorded by now, the final wait
    // needs a second.
    const size_t listed = callsTo(service, "GET", "/api/apps/vc/quick_messages").size();
    // The plain text reply is keyed to the path the DELETE uses. The listing is read from a
    // different path, so it is still answered as usual.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/configure"),
                    Json{{"raw_replies", {{"/api/apps/gs/quick_messages", "Removed"}}}});
    QListView* list = quick->list();
    // The press goes to the native window, so the centre of row 0 is first converted from viewport
    // to window coordinates.
    QTest::mouseClick(
        list->window()->windowHandle(), Qt::RightButton, {},
        test::windowPoint(list->viewport(), list->visualRect(list->model()->index(0, 0)).center()));
    Navigator& navigator = m_window->navigator();
    ActionSheet* sheet = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return (sheet =
                        navigator.top() ? qobject_cast<ActionSheet*>(navigator.top()->content()) : nullptr);
        },
        10s));
    // Taking the front of an empty list would be undefined, so the test stops here if the sheet
    // has no rows.
    ASSERT_FALSE(sheet->rows().isEmpty());
    test::clickAt(sheet->rows().front());
    // Waits for exactly one DELETE; this is also what shows that the sheet's first row was the
    // removal.
    ASSERT_TRUE(test::waitUntil(
        [&] { return callsTo(service, "DELETE", "/api/apps/gs/quick_messages").size() == 1U; }, 10s));
    // Removed: the list is asked for again.
    ASSERT_TRUE(test::waitUntil(
        [&] { return callsTo(service, "GET", "/api/apps/vc/quick_messages").size() > listed; }, 10s));
}

} // namespace
} // namespace orvo
