// Messages to an organisation group in the running client (real start-up, composition root and
// window against the stand-in over TLS), pressed where a person presses: Alice opens the group
// from the Contacts tab, starts its conversation and sends; the message is encrypted with the
// group's key, ends sent, and another member's engine reads it.
#include "app/app_scope.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/keys_repository.h"
#include "engine/chat_manager.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_list_screen.h"
#include "features/contacts/contacts_search_list.h"
#include "features/contacts/details/group_details.h"
#include "features/contacts/details/member_details.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "support/app_window_fixture.h"
#include "support/contacts_tab_driving.h"
#include "support/engine_peer_process.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/interaction.h"

#include <QApplication>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The run's world (tools/localservice/world.json) has Alice, Bob, Carol and Dan in Cardiology.
constexpr std::int64_t kCardiology = 900002;

// Both tests share this fixture: the base class supplies the window and the recorded log, and the
// helpers here open the group's details and condense the log for failure messages.
class GroupMessagingEndToEnd : public test::AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        // Recording starts before any window does, so logTail() can also report what happened
        // during start-up and sign-in.
        recordLog();
    }

    // Needs a started window with a signed-in user, since it works on the home of the window's
    // scope. Callers check the result for null before using it.
    GroupDetails* openDetails() {
        return test::openGroupDetailsOnContactsTab(scopeOf(*m_window)->home(), kCardiology);
    }

    // Leaves out debug and inactivity records, then cuts each remaining one to the 200 characters
    // after its first "-> "; a record without that arrow becomes an empty line. The last 4000
    // characters are kept, so the newest records survive: with full lines, about the last twenty.
    std::string logTail() const {
        QStringList kept;
        for (const QString& record : m_log) {
            if (!record.contains(QStringLiteral("Inactivity")) &&
                !record.startsWith(QStringLiteral("DEBUG"))) {
                kept << record.section(QStringLiteral("-> "), 1).left(200);
            }
        }
        return kept.join(QLatin1Char('\n')).right(4000).toStdString();
    }
};

// Takes one fresh dump per call, so callers poll it. Text and sender must match in the same
// message; a missing field falls back to "" or 0 and matches no real text or user id, and a dump
// without messages gives false.
bool receivedBy(test::EnginePeerProcess& peer, const std::string& text, std::int64_t sender) {
    for (const Json& message : peer.dump().value("messages", Json::array())) {
        if (message.value("text", "") == text && message.value("sender", qint64{0}) == sender) {
            return true;
        }
    }
    return false;
}

// The user is one of the group's members: her own row is listed among them, as "You".
TEST_F(GroupMessagingEndToEnd, AGroupsDetailsListTheUserAmongItsMembersAsYou) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true, .world = true});
    // Comes before startWindow, so the certificate, fingerprint and port are in place when the
    // client first connects.
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    startWindow(service, Holders::client, QSize(1200, 800));
    ASSERT_TRUE(signIn(test::alice()));

    GroupDetails* details = openDetails();
    ASSERT_NE(details, nullptr) << m_window->navigator().routeNames().join(QLatin1Char(' ')).toStdString();
    MemberDetails* own = nullptr;
    // Rows fill in after the details open, so the list and the user's row are looked up again at
    // each poll. The comparison covers order as well as ids, and waiting for loaded() keeps the
    // title check below from reading a row that is still empty.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            own = details->list()->memberRow(test::alice().id);
            // The first three of four by first name: Alice, Bob, Carol.
            return details->list()->listedMembers() == std::vector<std::int64_t>{1001, 1002, 1004} &&
                   own != nullptr && own->loaded();
        },
        30s))
        << "listed " << details->list()->listedMembers().size() << "\n"
        << logTail();
    EXPECT_EQ(own->title()->text(), uiText(QStringLiteral("cta.you")));
    EXPECT_FALSE(own->tappable());
}

// Runs in three stages: the conversation is opened and the message sent through the window, its
// stored status and the key request are checked, and a second engine given the group's key pair
// must then report the same text from Alice.
TEST_F(GroupMessagingEndToEnd, AMessageToAnOrganisationGroupIsSentAndAnotherMemberReadsIt) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true, .world = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    startWindow(service, Holders::client, QSize(1200, 800));
    ASSERT_TRUE(signIn(test::alice()));

    GroupDetails* details = openDetails();
    ASSERT_NE(details, nullptr) << m_window->navigator().routeNames().join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Being visible is not enough, because clicks go to a screen position: the button must
            // also be the topmost widget there, or something covering it would take the press.
            QWidget* chat = details->chatButton();
            return details->isVisible() && chat->isVisible() && test::widgetUnder(chat) == chat;
        },
        30s))
        << "the group may be written to";
    test::clickAt(details->chatButton());
    // A new conversation asks for its subject first.
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = m_window->navigator().top();
        return top != nullptr && top->nameOrEmpty() == QStringLiteral("ConversationSubjectDialog");
    }));
    QWidget* subject =
        m_window->navigator().top()->content()->findChild<QWidget*>(QStringLiteral("subjectField"));
    ASSERT_NE(subject, nullptr);
    test::clickAt(subject);
    // The keys go to whichever widget took the focus from the click, which may be a child of the
    // field found by name. Without a focused widget there would be nothing to type into.
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Echo"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    ConversationProvider* provider = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The room must already hold the group's id and show its composer, so that the text
            // cannot be typed into another conversation or before the bar is drawn.
            provider = m_window->findChild<ConversationProvider*>();
            return provider != nullptr && provider->isVisible() &&
                   provider->room().state().conversation.contactOrvoId == kCardiology &&
                   provider->screen()->bottomBar()->isVisible();
        },
        30s))
        << logTail();
    // hasCurrent() is asked first, so isConnected() is only reached once a manager exists.
    ASSERT_TRUE(test::waitUntil([] { return ChatManager::hasCurrent() && ChatManager::isConnected(); }, 30s))
        << logTail();
    const QString text = QStringLiteral("Echo for bed 12 is booked at noon");
    ConversationBottomBar* bar = provider->screen()->bottomBar();
    test::clickAt(bar->textBar()->field());
    QTest::keyClicks(bar->textBar()->field(), text);
    // The button becomes enabled some time after the typing, and a click on a disabled button
    // would send nothing.
    ASSERT_TRUE(test::waitUntil([&] { return bar->textBar()->sendButton()->isEnabled(); }));
    test::clickAt(bar->textBar()->sendButton());

    const QString conversation = provider->room().state().conversation.uuid;
    // Settled: neither waiting nor on its way any more.
    std::optional<ChatMessageEntity> sent;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The stored messages are read again at each poll, and the match is replaced by its
            // newest copy. A message that settles as failed also ends the wait, so the check below
            // reports its status instead of a timeout.
            for (const ChatMessageEntity& message :
                 test::await(ChatRepository::getAllMessagesByConversationUuid(conversation))) {
                if (message.text == text) {
                    sent = message;
                }
            }
            return sent && sent->status != ChatMessageStatus::pending &&
                   sent->status != ChatMessageStatus::sending;
        },
        30s))
        << logTail();
    // Three statuses pass because the message may have moved on from sent to delivered or read
    // before a poll sees it.
    EXPECT_TRUE(sent->status == ChatMessageStatus::sent || sent->status == ChatMessageStatus::delivered ||
                sent->status == ChatMessageStatus::read)
        << toName(sent->status).toStdString() << "\n"
        << logTail();
    const Json asked = service.requestsTo(QStringLiteral("/get_key"));
    // One matching request is enough, as the client may ask for other keys too. Id and kind must
    // stand in the same request: 900002 together with "group".
    EXPECT_TRUE(std::any_of(asked.begin(), asked.end(),
                            [](const Json& request) {
                                return request["body"].value("orvo_id", qint64{0}) == kCardiology &&
                                       request["body"].value("contact_type", "") == "group";
                            }))
        << "the group's key was asked for by its kind: " << asked.dump();

    // Bob's engine holds the group's pair as the service hands it to members; the message
    // waited for him at the service and reaches him with his catch-up.
    const std::optional<ContactKeyPairEntity> groupKey =
        test::await(KeysRepository::findContactKeyPair(kCardiology));
    // The pair and each of its halves are optional, and both halves are dereferenced below.
    ASSERT_TRUE(groupKey && groupKey->privateKey && groupKey->publicKey);
    // Declared before the peer and so destroyed after it: the key files exist for as long as the
    // peer's process object does.
    QTemporaryDir keys;
    const QString publicPath = keys.filePath(QStringLiteral("group.pub"));
    const QString privatePath = keys.filePath(QStringLiteral("group.key"));
    for (const auto& [path, pem] :
         {std::pair{publicPath, *groupKey->publicKey}, {privatePath, *groupKey->privateKey}}) {
        // The file closes at the end of each pass, which flushes its contents before the peer is
        // started with the paths.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(pem.toLatin1());
    }
    test::EnginePeerProcess bob(service, QStringLiteral("bob"),
                                {QStringLiteral("--group"), QString::number(kCardiology),
                                 QStringLiteral("--group-public"), publicPath,
                                 QStringLiteral("--group-private"), privatePath});
    ASSERT_TRUE(bob.ready());
    EXPECT_TRUE(test::waitUntil([&] { return receivedBy(bob, text.toStdString(), test::alice().id); }, 30s))
        << bob.dump().dump();
}

} // namespace
} // namespace orvo
