// The agent's conversation room against the stand-in over TLS with the real client: paging,
// socket events, sends with their shown entries, status, assignee and take-over, the
// composer's unsent text, quick messages and the assignee search.
#include "api/networking/networking.h"
#include "api/networking/server_hosts.h"
#include "database/store/user_store_manager.h"
#include "domain/sounds/sound_manager.h"
#include "features/ombrix/ombrix_auth_cubit.h"
#include "features/ombrix/ombrix_manager.h"
#include "features/ombrix/room/agents_search_cubit.h"
#include "features/ombrix/room/ombrix_chat_room_cubit.h"
#include "features/ombrix/room/ombrix_chat_room_input_cubit.h"
#include "features/ombrix/room/ombrix_quick_messages_cubit.h"
#include "support/bounded_await.h"
#include "support/database_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "vcclient/message_limits.h"
#include "vcclient/proto_json.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace orvo {
namespace {

namespace pb = ::orvo_protobuf;

// The topics "ConversationChannel:41" and the path "/api/apps/vc/conversations/41" are written out
// as literals further down, so this number can't change without them.
constexpr int kRoom = 41;

// The platform's sound output: what was played.
class RecordingSoundPlayer : public ShortSoundPlayer {
public:
    // SoundManager takes ownership of the player, so a test can't ask the player what it played.
    // The list is shared instead: the fixture keeps its own pointer to it and reads the count
    // there.
    explicit RecordingSoundPlayer(std::shared_ptr<QStringList> played)
        : m_played(std::move(played)) {}
    void stop() override {}
    void setAudioContext(bool) override {}
    void play(const QString& resourcePath, double) override { m_played->append(resourcePath); }

private:
    std::shared_ptr<QStringList> m_played;
};

// A person carries two ids that must not be mixed up. The chat user id names socket topics,
// message senders and the assignee in requests, while the plain id is what the room status is
// compared with. For Alice these are 2001 and 501.
Json roomPerson(int id, int chatUserId, const char* type, const char* first, const char* last) {
    return Json{
        {"id", id}, {"chatUserId", chatUserId}, {"type", type}, {"firstName", first}, {"lastName", last}};
}

// Conversation 41 of widget 1: the patient (participant 701, chat user 3001) first, then
// alice (user 501, chat user 2001), who is the assignee unless told otherwise.
Json roomConversation(const char* status = "OPEN",
                      Json assignee = roomPerson(501, 2001, "USER", "Alice", "A")) {
    // The assignee varies but the participants are fixed, so a conversation held by the bot still
    // lists just the patient and Alice. Tests that need other participants or another id change
    // the returned Json.
    return Json{{"id", kRoom},
                {"status", status},
                {"assignee", assignee},
                {"participants", Json::array({roomPerson(701, 3001, "PATIENT", "Pat", "Doe"),
                                              roomPerson(501, 2001, "USER", "Alice", "A")})},
                {"chatWidgetId", 1},
                {"userId", 501},
                {"patient", {{"id", 701}, {"firstName", "Pat"}, {"lastName", "Doe"}}}};
}

// The minute is padded to two digits to keep the timestamp valid: minute 5 gives 09:05:00.000Z. It
// must stay within 0 to 59, and it decides the message's place in the list, since the order goes
// by creation time and not by id.
Json patientMessage(int id, int minute, const char* text = "hello") {
    return Json{
        {"id", id},
        {"conversationId", kRoom},
        {"chatWidgetId", 1},
        {"messageType", "TEXT"},
        {"text", text},
        {"createdAt",
         QStringLiteral("2026-01-05T09:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0')).toStdString()},
        {"sender", roomPerson(701, 3001, "PATIENT", "Pat", "Doe")}};
}

VcRoomConversation toConversation(const Json& json) {
    return vc::ProtoJson::read<VcRoomConversation>(json, vc::UnknownFields::skip);
}

// The usual order in a test is seed, signIn, open: the first page is fetched while opening, so
// what it should contain has to be there before. Tests of the quick messages and the assignee
// search stop after signIn, as those cubits need just the authorization.
class RoomTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The event bus and the manager are static and outlive a test, so both are cleared before
        // anything of this test can subscribe or connect.
        AuthorizationEventsBlocMixin::resetBusForTesting();
        OmbrixManager::resetForTesting();
        vc::PhoenixSocket::Options options;
        // Short times let the tests of dropped connections finish quickly. A test that needs other
        // values sets them again before signIn, which is when the socket is opened.
        options.heartbeatInterval = std::chrono::milliseconds(300);
        options.timeout = std::chrono::milliseconds(1500);
        // The attempt number is ignored, so every retry comes after the same 20 ms instead of
        // backing off.
        options.reconnectDelay = [](int) { return std::chrono::milliseconds(20); };
        OmbrixManager::setSocketOptionsForTesting(options);
        ServerHosts hosts = ServerHosts::current();
        hosts.developmentHost = service.host();
        ServerHosts::setForTesting(hosts);
        Networking::acceptCertificate(service.fingerprint(), QStringLiteral("127.0.0.1"), service.port());
        SoundManager::setPlayer(std::make_unique<RecordingSoundPlayer>(played));
        // The pointer is kept so that a test can read the raw stored keys, not just what the
        // cubits give back.
        secrets = test::useInMemorySecrets();
        // This is a third id, that of the local user, apart from Alice's 501 and 2001. It turns up
        // as the prefix of the key under which the composer's text is stored.
        UserStoreManager::setSignedInUserId(1001);
        // Created last, once the host, the accepted certificate and the secret storage it will
        // work with are in place.
        auth = std::make_unique<OmbrixAuthCubit>();
    }
    // Everything is taken down against the order of creation: the composer refers to the room and
    // the room to the authorization, so each is closed while what it refers to still lives. The
    // global settings go back after that, so no closing step runs against the real host or
    // storage.
    void TearDown() override {
        if (input) {
            test::await(input->close());
        }
        // A test may already have closed the room itself and left the pointer set, so close runs a
        // second time here and has to bear it. A null pointer means the test never opened a room
        // or dropped it.
        if (room) {
            test::await(room->close());
        }
        test::await(auth->close());
        // Events still queued by the closing run now, while the objects they may refer to exist.
        // Destroying the cubits first would leave such events with dangling targets.
        test::drainEvents();
        input.reset();
        room.reset();
        auth.reset();
        OmbrixManager::resetForTesting();
        AuthorizationEventsBlocMixin::resetBusForTesting();
        ServerHosts::setForTesting(std::nullopt);
        Networking::forgetAcceptedCertificatesForTesting();
        test::forgetInMemorySecrets();
        // The new recorder writes to a list nobody reads, so a sound played after this test can't
        // reach the test's own count.
        SoundManager::setPlayer(std::make_unique<RecordingSoundPlayer>(std::make_shared<QStringList>()));
    }
    Json control(const QString& method, const QString& path, const Json& body = Json::object()) {
        return service.control(method, QStringLiteral("/__test/vc/") + path, body);
    }
    // Messages are filed under room 41 whatever id the conversation has. The entries of extra are
    // written last at the top level, so they add keys such as "chat_users" and would replace
    // "conversations" or "messages" if they used those names.
    void seed(Json conversation, Json messages = Json::array(), Json extra = Json::object()) {
        Json body{{"conversations", Json::array({conversation})},
                  {"messages", {{std::to_string(kRoom), messages}}}};
        for (const auto& [key, value] : extra.items()) {
            body[key] = value;
        }
        control(QStringLiteral("POST"), QStringLiteral("seed"), body);
    }
    // The path must match exactly and is compared without its query, which sits in a field of its
    // own. The order of arrival is kept, so tests can index into the result, and no match gives an
    // empty array rather than null.
    Json requests(const QString& method, const QString& path) {
        Json out = Json::array();
        for (const Json& request : service.requests()) {
            if (request["path"] == path.toStdString() && request["method"] == method.toStdString()) {
                out.push_back(request);
            }
        }
        return out;
    }
    void signIn() {
        auth->initialize(QStringLiteral("alice@orvo.test"));
        test::awaitWithin(
            auth->authorize(QStringLiteral("alice@orvo.test"), QStringLiteral("alice-Password-1")),
            std::chrono::seconds(10), "the sign-in");
        ASSERT_TRUE(auth->isAuthorized());
        // A channel nobody has joined has no entry in the map, so a missing key is read as 0 and
        // the wait goes on.
        ASSERT_TRUE(test::waitUntil([&] {
            return control(QStringLiteral("GET"), QStringLiteral("state"))["socket"]["members"].value(
                       "ChatUserChannel:2001", 0) == 1;
        }));
    }
    // Opens the room for the seeded conversation and waits for its first page and its channel.
    void open(const Json& conversation) {
        // The room calls back into the fixture to prepare files, so it must not outlive the
        // fixture; TearDown sees to that.
        room = std::make_unique<OmbrixChatRoomCubit>(
            toConversation(conversation), ContactsNameOrder::firstNameLastName, *auth,
            SoundPreferencesEntity::initial(),
            [this](MediaFileEntity file) { return prepare(std::move(file)); });
        // The first page and the channel are waited for separately, since the join may be answered
        // after the page. Marks go over the conversation's channel and would be lost before the
        // join. The wait names channel 41, so this helper doesn't suit a conversation with another
        // id.
        test::await(room->load());
        ASSERT_EQ(room->state().status, StateStatus::success);
        ASSERT_TRUE(test::waitUntil([&] {
            return control(QStringLiteral("GET"), QStringLiteral("state"))["socket"]["members"].value(
                       "ConversationChannel:41", 0) == 1;
        }));
    }
    // The media store's preparation: the plain copy must exist.
    QCoro::Task<MediaFileEntity> prepare(MediaFileEntity file) {
        // The count rises before the check, so refused files are counted too. As this is a
        // coroutine, the error doesn't leave the call itself but reaches whoever awaits the task.
        ++prepared;
        if (!file.decryptedFilePath || !QFile::exists(*file.decryptedFilePath)) {
            throw StateError(QStringLiteral("No plain copy"));
        }
        co_return file;
    }
    // Sends one raw frame and stores nothing, so a room that isn't connected never sees it. The
    // "message" control, by contrast, also adds the message to the stored conversation, where a
    // later page load finds it.
    void push(const QString& topic, const QString& event, const Json& payload) {
        control(QStringLiteral("POST"), QStringLiteral("push"),
                Json{{"topic", topic.toStdString()}, {"event", event.toStdString()}, {"payload", payload}});
    }
    // The ids come in the shown order, newest first. An entry still waiting for its reply appears
    // as 0.
    std::vector<quint32> ids() const {
        std::vector<quint32> out;
        for (const auto& entry : room->state().messages) {
            out.push_back(entry.message.id());
        }
        return out;
    }

    // Declared first and therefore destroyed last, so the server is still there while the members
    // below go away.
    test::LocalService service;
    test::LogCapture logs;
    std::shared_ptr<InMemorySecureStorage> secrets;
    std::unique_ptr<OmbrixAuthCubit> auth;
    std::unique_ptr<OmbrixChatRoomCubit> room;
    std::unique_ptr<OmbrixChatRoomInputCubit> input;
    int prepared = 0;
    // Made with the fixture object, before SetUp hands it to the recorder, so it is never null.
    std::shared_ptr<QStringList> played = std::make_shared<QStringList>();
};

TEST_F(RoomTest, FortyFiveMessagesLoadInPagesOfTwentyTwentyFiveThenNothing) {
    Json messages = Json::array();
    // Ids and minutes rise together, from 1000 at 09:00 to 1044 at 09:44, so the newest message is
    // also the one with the highest id.
    for (int i = 0; i < 45; ++i) {
        messages.push_back(patientMessage(1000 + i, i));
    }
    seed(roomConversation(), messages);
    signIn();
    open(roomConversation());
    EXPECT_EQ(room->state().messages.size(), 20U);
    EXPECT_EQ(room->state().messages.front().message.id(), 1044U); // newest first
    test::await(room->loadMessages());
    EXPECT_EQ(room->state().messages.size(), 40U);
    test::await(room->loadMessages());
    EXPECT_EQ(room->state().messages.size(), 45U);
    // With 20 messages to a page, 45 make pages of 20, 20 and 5, hence three in all. Being on page
    // 3 of 3 is what stops the next call from asking the server.
    EXPECT_EQ(room->state().pagination.page, 3);
    EXPECT_EQ(room->state().pagination.maxPages, 3);
    EXPECT_EQ(room->state().pagination.itemsAmount, 45);
    EXPECT_FALSE(room->state().pagination.isLoadingMore);
    // Clears the three page requests made so far, so that the check below speaks for the fourth
    // call alone.
    service.resetRequests();
    test::await(room->loadMessages());
    EXPECT_TRUE(requests(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/messages")).empty());
}

TEST_F(RoomTest, AFailedPageRestoresTheCursorSoTheNextScrollAsksForItAgain) {
    Json messages = Json::array();
    // Twenty-five messages leave five for a second page, which gives the failing request something
    // to fetch.
    for (int i = 0; i < 25; ++i) {
        messages.push_back(patientMessage(1000 + i, i));
    }
    seed(roomConversation(), messages);
    signIn();
    open(roomConversation());
    // The key has no method in front, so it fails any request to this path. Other tests write
    // "POST " or "PUT " before the path to fail just their own request and leave page loads
    // working.
    control(QStringLiteral("POST"), QStringLiteral("configure"),
            Json{{"fail_status", {{"/api/apps/vc/messages", 500}}}});
    // Unlike a failed send, a failed page isn't thrown to the caller: the await returns normally
    // and the state is what shows the outcome. The page number must fall back from 2 to 1, or the
    // next scroll would ask for page 3 and the five messages would be skipped.
    test::await(room->loadMessages());
    EXPECT_EQ(room->state().pagination.page, 1);
    EXPECT_EQ(room->state().messages.size(), 20U);
    control(QStringLiteral("POST"), QStringLiteral("configure"), Json{{"fail_status", Json::object()}});
    test::await(room->loadMessages());
    EXPECT_EQ(room->state().messages.size(), 25U);
    const Json pages = requests(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/messages"));
    // The three requests are the page from opening the room, the failed second page and its
    // repetition. Both later ones must ask for page 2.
    ASSERT_EQ(pages.size(), 3U) << pages.dump();
    EXPECT_EQ(pages[1]["query"]["page"], "2");
    EXPECT_EQ(pages[2]["query"]["page"], "2");
}

// A flood costs a state per turn, and each push copies only the page it lands in: the
// states before and after share every other page.
TEST_F(RoomTest, PushesOfOneTurnMakeOneStateAndAPushCopiesOnlyItsPage) {
    seed(roomConversation());
    signIn();
    open(roomConversation());
    int states = 0;
    Subscription counting = room->stream().listen([&](const OmbrixChatRoomState&) { ++states; });
    // Message `id` at `minute` (and `seconds`) past a fixed start.
    const auto message = [](quint32 id, qint64 minute, const std::string& text = "hello",
                            qint64 seconds = 0) {
        pb::ampq::chat::NewMessage event;
        VcMessage* data = event.mutable_data();
        data->set_id(id);
        data->set_conversation_id(kRoom);
        data->set_message_type(pb::chat::TEXT);
        data->set_text(text);
        data->set_created_at(
            QDateTime::fromMSecsSinceEpoch(1767600000000LL + minute * 60000 + seconds * 1000, Qt::UTC)
                .toString(Qt::ISODateWithMs)
                .toStdString());
        return event;
    };
    // The calls follow each other without returning to the event loop, so all thousand fall into
    // one turn. The wait below is what lets the loop run and the single state come out.
    for (quint32 i = 0; i < 1000; ++i) {
        room->onNewMessage(message(5000 + i, i));
    }
    ASSERT_TRUE(test::waitUntil([&] { return room->state().messages.size() == 1000; }));
    test::drainEvents();
    EXPECT_EQ(states, 1);
    EXPECT_EQ(room->state().messages.front().message.id(), 5999U);
    EXPECT_EQ(room->state().messages.back().message.id(), 5000U);

    struct Case {
        const char* name;
        quint32 id;
        qint64 minute; // below 1000: an older message that lands inside the list
        qint64 seconds;
        std::size_t at; // where it lands, newest first
    };
    // The cases build on each other. Minute m starts at index 999 - m, and the newest message
    // moves all others down by one. Minute 500 then sits at 500, and the message 30 seconds later
    // takes that place. The oldest joins 1002 entries and so gets index 1002. Minute 700 is at 300
    // by then, so its twin in time lands at 301.
    for (const Case& c :
         {Case{"newest", 7000, 2000, 0, 0}, Case{"older, in the middle", 7001, 500, 30, 500},
          Case{"oldest", 7002, -5, 0, 1002}, Case{"same time as one held: after it", 7003, 700, 0, 301}}) {
        SCOPED_TRACE(c.name);
        // A copy, not a reference: it keeps the earlier pages alive. Pages are compared by address
        // below, and a freed page's address could be given to a new one and pass for shared.
        const OmbrixRoomMessages before = room->state().messages;
        room->onNewMessage(message(c.id, c.minute, "hello", c.seconds));
        ASSERT_TRUE(test::waitUntil([&] { return room->state().messages.size() == before.size() + 1; }));
        const OmbrixRoomMessages& after = room->state().messages;
        EXPECT_EQ(after[c.at].message.id(), c.id);
        // A page of the new list whose address wasn't in the old one counts as copied, with all
        // its entries. The limit is two pages' worth of entries however long the list is, so a
        // push that copied all thousand would be noticed.
        std::set<const void*> shared;
        for (const auto& page : before.pages()) {
            shared.insert(page.get());
        }
        std::size_t copied = 0;
        for (const auto& page : after.pages()) {
            copied += shared.count(page.get()) == 0 ? page->size() : 0;
        }
        EXPECT_LE(copied, 2 * kOmbrixRoomPage);
    }
    // A push of a held message replaces it in place, keeping the list's order.
    room->onNewMessage(message(5500, 500, "edited"));
    // Id 5500 was first sent for minute 500 and comes again with the same time, so its place
    // doesn't change. The size of 1004 is the first thousand and the four cases, with nothing
    // added by the edit.
    ASSERT_TRUE(test::waitUntil([&] { return room->state().findById(5500)->message.text() == "edited"; }));
    EXPECT_EQ(room->state().messages.size(), 1004U);
    const OmbrixRoomMessages& list = room->state().messages;
    // Neighbours may compare equal, as the two messages of minute 700 do, so the check is at most
    // 0 and not below it. Writing i + 1 on the left avoids an unsigned wrap on an empty list.
    for (std::size_t i = 0; i + 1 < list.size(); ++i) {
        ASSERT_LE(ombrixMessagesSort(list[i].message, list[i + 1].message), 0) << i;
    }
}

// A message far longer than any typed one is cut at a whole character with a mark, and the
// log names its sizes, never its text.
TEST_F(RoomTest, AnOverlongMessageIsCutAtAWholeCharacterAndLoggedWithoutItsText) {
    // A megabyte frame under load can hold the heartbeat's reply past the fixture's short
    // interval; the dropped connection would then lose the push, which the stand-in keeps
    // nowhere. This test is about the text, so it keeps the shipped interval.
    OmbrixManager::setSocketOptionsForTesting(vc::PhoenixSocket::Options{});
    seed(roomConversation());
    signIn();
    open(roomConversation());
    struct Case {
        const char* name;
        std::string text;
        bool cut;
    };
    const std::string euro = "\xE2\x82\xAC"; // three bytes
    // The text is four bytes short of the cap, then has four signs of three bytes, so it is eight
    // bytes over. The second sign covers the bytes on both sides of the cap. Taking three bytes
    // off for the mark puts the cut one byte into the first sign, so a cut by bytes would split a
    // character either way.
    std::string straddling(vc::kMaxMessageTextBytes - 4, 'a');
    for (int i = 0; i < 4; ++i) {
        straddling += euro;
    }
    // The first case pins the limit as inclusive: a text of exactly the cap stays whole and gets
    // no mark.
    const std::vector<Case> cases{
        {"at the cap", std::string(vc::kMaxMessageTextBytes, 'b'), false},
        {"a megabyte of text", std::string(1024 * 1024, 's') + "SECRET-TAIL", true},
        {"a character across the cap", straddling, true},
    };
    quint32 id = 8000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The id rises here and is the one looked up below, so each case waits for its own
        // message.
        Json message = patientMessage(int(++id), 40);
        message["text"] = c.text;
        push(QStringLiteral("ChatUserChannel:2001"), QStringLiteral("new_message"),
             Json{{"recipientIds", {2001}}, {"chime", false}, {"newMessage", {{"data", message}}}});
        // A megabyte has to pass through TLS, the Json reader and the log, hence far more time
        // than the usual wait.
        ASSERT_TRUE(
            test::waitUntil([&] { return room->state().findById(id) != nullptr; }, std::chrono::seconds(20)));
        const std::string& shown = room->state().findById(id)->message.text();
        EXPECT_LE(shown.size(), vc::kMaxMessageTextBytes);
        EXPECT_EQ(shown.size() != c.text.size(), c.cut);
        if (c.cut) {
            // These are the three bytes of the ellipsis in UTF-8. The size check above includes
            // them, so the mark must fit within the cap and not come on top of it.
            EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6");
            // Whole characters only: the text still reads as UTF-8.
            EXPECT_EQ(QString::fromStdString(shown).toStdString(), shown);
        }
    }
    const QString log = logs.records().join(QLatin1Char('\n'));
    EXPECT_TRUE(log.contains(QStringLiteral("A message's text was cut to the limit")));
    EXPECT_FALSE(log.contains(QStringLiteral("SECRET-TAIL")));
    // The tail would show a log of the whole text, while a run of sixteen letters also shows one
    // that logged just a part of it.
    EXPECT_FALSE(log.contains(QStringLiteral("ssssssssssssssss")));
}

TEST_F(RoomTest, SocketEventsReplaceKnownMessagesAndMarkOnlyOthersReads) {
    seed(roomConversation(), Json::array({patientMessage(1001, 1), patientMessage(1002, 2)}));
    signIn();
    open(roomConversation());
    // An echo with a known id replaces in place; a new one joins, newest first.
    Json echo = patientMessage(1001, 1, "edited");
    push(QStringLiteral("ChatUserChannel:2001"), QStringLiteral("new_message"),
         Json{{"recipientIds", {2001}}, {"chime", false}, {"newMessage", {{"data", echo}}}});
    control(QStringLiteral("POST"), QStringLiteral("message"),
            Json{{"conversation_id", kRoom},
                 {"sender_chat_user_id", 2001},
                 {"text", "later"},
                 {"created_at", "2026-01-05T09:30:00.000Z"}});
    // Three and not four: the echo of 1001 must not add an entry. The two frames are separate, so
    // the edited text gets a wait of its own.
    ASSERT_TRUE(test::waitUntil([&] { return room->state().messages.size() == 3; }));
    ASSERT_TRUE(test::waitUntil([&] { return room->state().findById(1001)->message.text() == "edited"; }));
    EXPECT_EQ(ids()[1], 1002U);
    EXPECT_EQ(ids()[2], 1001U);

    // Marks of the agent's own user change nothing; another user's read sets both times;
    // a later delivered mark for it is ignored.
    const auto mark = [&](const char* event, int userId, int messageId) {
        Json payload{
            {"user_id", userId}, {"message_id", messageId}, {"delivered_time", "2026-01-05T10:00:00.000Z"}};
        if (QLatin1String(event) == QLatin1String("mark_read")) {
            payload["read_time"] = "2026-01-05T10:01:00.000Z";
        }
        push(QStringLiteral("ConversationChannel:41"), QString::fromLatin1(event), payload);
    };
    // The agent is tried under both ids, 2001 and 501, and neither may mark message 1002. The
    // patient's mark comes last and goes to another message, so once it shows, the two before it
    // have been handled.
    mark("mark_read", 2001, 1002);
    mark("mark_read", 501, 1002);
    mark("mark_read", 3001, 1001);
    ASSERT_TRUE(test::waitUntil(
        [&] { return !room->state().findById(1001)->message.actual_status().read_time().empty(); }));
    test::drainEvents();
    EXPECT_FALSE(room->state().findById(1002)->message.has_actual_status());
    const auto& status = room->state().findById(1001)->message.actual_status();
    EXPECT_EQ(status.chat_user_id(), 3001U);
    EXPECT_FALSE(status.delivered_time().empty());
    // Copied as a string, since the reference above points into a state that the following events
    // replace.
    const std::string read = status.read_time();
    mark("mark_delivered", 3001, 1001);
    // Frames arrive in order: once a later message is in, the mark was handled.
    control(QStringLiteral("POST"), QStringLiteral("message"),
            Json{{"conversation_id", kRoom}, {"sender_chat_user_id", 3001}, {"text", "after"}});
    ASSERT_TRUE(test::waitUntil([&] { return room->state().messages.size() == 4; }));
    EXPECT_EQ(room->state().findById(1001)->message.actual_status().read_time(), read);
    // A read mark right behind its message finds it, though the message is still held for
    // the room's next state.
    push(QStringLiteral("ChatUserChannel:2001"), QStringLiteral("new_message"),
         Json{{"recipientIds", {2001}},
              {"chime", false},
              {"newMessage", {{"data", patientMessage(1003, 3)}}}});
    mark("mark_read", 3001, 1003);
    ASSERT_TRUE(test::waitUntil([&] {
        // The message itself may not be in the state yet, so null is a normal answer during this
        // wait.
        const OmbrixRoomMessage* held = room->state().findById(1003);
        return held != nullptr && !held->message.actual_status().read_time().empty();
    }));
    // No message text reaches the log.
    for (const QString& record : logs.records()) {
        EXPECT_FALSE(record.contains(QLatin1String("edited")) || record.contains(QLatin1String("later")))
            << record.toStdString();
    }
}

TEST_F(RoomTest, AfterAReconnectionTheFirstPageBringsWhatWasMissed) {
    seed(roomConversation(), Json::array({patientMessage(1001, 1)}));
    signIn();
    open(roomConversation());
    // Dropping the sockets alone wouldn't do: with a retry every 20 ms the client would be back
    // before the message below is stored. Refusing new sockets holds the gap open until the test
    // ends it.
    control(QStringLiteral("POST"), QStringLiteral("configure"),
            Json{{"accept_sockets", false}, {"drop_sockets", true}});
    ASSERT_TRUE(test::waitUntil(
        [&] { return control(QStringLiteral("GET"), QStringLiteral("state"))["socket"]["open"] == 0; }));
    // No socket is open, so no frame can carry this message. It can reach the room just by a fresh
    // load of the first page after the reconnection.
    control(QStringLiteral("POST"), QStringLiteral("message"),
            Json{{"conversation_id", kRoom}, {"sender_chat_user_id", 3001}, {"text", "while down"}});
    control(QStringLiteral("POST"), QStringLiteral("configure"), Json{{"accept_sockets", true}});
    ASSERT_TRUE(
        test::waitUntil([&] { return room->state().messages.size() == 2; }, std::chrono::seconds(10)));
    // The reloaded page contains 1001 as well, which the room already holds. It has to be merged
    // into the list, not shown twice.
    EXPECT_EQ(room->state().messages[1].message.id(), 1001U);
    // The channel is joined again: live events arrive once more.
    control(QStringLiteral("POST"), QStringLiteral("message"),
            Json{{"conversation_id", kRoom}, {"sender_chat_user_id", 3001}, {"text", "live"}});
    ASSERT_TRUE(test::waitUntil([&] { return room->state().messages.size() == 3; }));
}

TEST_F(RoomTest, MarkReadPushesOnceAndNotForAMessageAlreadyRead) {
    Json read = patientMessage(1002, 2);
    // The status belongs to chat user 2001, so it says that the agent has read the message, not
    // that the patient has.
    read["actualStatus"] = Json{{"chatMessageId", 1002},
                                {"chatUserId", 2001},
                                {"deliveredTime", "2026-01-05T10:00:00.000Z"},
                                {"readTime", "2026-01-05T10:00:00.000Z"}};
    seed(roomConversation(), Json::array({patientMessage(1001, 1), read}));
    signIn();
    open(roomConversation());
    room->markRead(1002);
    room->markRead(1001);
    // The suppressed mark would have gone first: once the second is in, the count is final.
    const auto reads = [&] {
        Json out = Json::array();
        const Json state = control(QStringLiteral("GET"), QStringLiteral("state"));
        for (const Json& entry : state["socket"]["pushes"]) {
            if (entry["event"] == "mark_read") {
                out.push_back(entry["payload"]["message_id"]);
            }
        }
        return out;
    };
    ASSERT_TRUE(test::waitUntil([&] { return !reads().empty(); }));
    EXPECT_EQ(reads(), Json::array({1001}));
}

TEST_F(RoomTest, ASentTextShowsAsSendingUntilItsReplyAndAFailedOneStaysMarked) {
    seed(roomConversation());
    signIn();
    open(roomConversation());
    // The delay keeps the request on its way long enough for the test to look at the entry before
    // the reply.
    control(QStringLiteral("POST"), QStringLiteral("configure"),
            Json{{"delay_ms", {{"/api/apps/vc/messages", 400}}}});
    // The task isn't awaited yet, but it runs up to its first wait when called, so the entry and
    // the sending flag must already be in the state on the next line.
    auto first = room->sendMessage(std::nullopt, {}, QStringLiteral("first"));
    ASSERT_EQ(room->state().messages.size(), 1U);
    EXPECT_EQ(room->state().messages[0].message.id(), 0U);
    EXPECT_TRUE(room->state().isSendingMessage);
    test::await(std::move(first));
    // Still one entry: the reply takes the place of the waiting one, which had id 0, instead of
    // joining it.
    ASSERT_EQ(room->state().messages.size(), 1U);
    EXPECT_NE(room->state().messages[0].message.id(), 0U);
    EXPECT_FALSE(room->state().isSendingMessage);
    EXPECT_EQ(played->size(), 1); // the send sound, once the reply is in

    control(QStringLiteral("POST"), QStringLiteral("configure"),
            Json{{"delay_ms", Json::object()}, {"fail_status", {{"POST /api/apps/vc/messages", 500}}}});
    // The failure both reaches the caller and leaves an entry in the list. The text stays there,
    // so nothing the agent wrote is lost.
    EXPECT_ANY_THROW(test::await(room->sendMessage(std::nullopt, {}, QStringLiteral("second"))));
    ASSERT_EQ(room->state().messages.size(), 2U);
    // Taken as a copy, because the following sends replace the list. Its local key is what
    // retrySend needs, as an entry without a server id can't be found by id.
    const OmbrixRoomMessage failed = room->state().messages[0];
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(failed.message.text(), "second");
    EXPECT_FALSE(room->state().isSendingMessage);

    // A later success keeps the failed entry; a retry then replaces it by its own reply.
    control(QStringLiteral("POST"), QStringLiteral("configure"), Json{{"fail_status", Json::object()}});
    test::await(room->sendMessage(std::nullopt, {}, QStringLiteral("third")));
    ASSERT_TRUE(test::waitUntil([&] { return room->state().messages.size() == 3; }));
    EXPECT_EQ(std::count_if(room->state().messages.begin(), room->state().messages.end(),
                            [](const OmbrixRoomMessage& entry) { return entry.failed; }),
              1);
    test::await(room->retrySend(failed.localKey));
    // First, second and third, each with a server id. A retry that added a new entry and left the
    // failed one would make four.
    ASSERT_EQ(room->state().messages.size(), 3U);
    for (const auto& entry : room->state().messages) {
        EXPECT_NE(entry.message.id(), 0U);
        EXPECT_FALSE(entry.isPending());
    }
}

TEST_F(RoomTest, TheRoomsOwnCopyOfAFileGoesWithItsSendAndAStoredFileStays) {
    seed(roomConversation());
    signIn();
    open(roomConversation());
    QTemporaryDir dir;
    // Writes both the plain and the encrypted file to disk, so that their removal can be observed.
    // The id decides who owns them: without one they are the room's own copy, with one they belong
    // to a stored file.
    const auto file = [&](const QString& name, std::optional<std::int64_t> id) {
        const QString path = dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly) && out.write("voice") == 5);
        MediaFileEntity media;
        media.id = id;
        media.fileName = name;
        media.mime = QStringLiteral("audio/mp4");
        media.size = 5;
        media.decryptedFilePath = path;
        media.encryptedFilePath = path + QStringLiteral(".enc");
        QFile encrypted(*media.encryptedFilePath);
        EXPECT_TRUE(encrypted.open(QIODevice::WriteOnly) && encrypted.write("x") == 1);
        return media;
    };
    // True if either file is left, so a false result proves that both are gone. Where the files
    // must stay, the test asks for both with its own condition instead.
    const auto exists = [](const MediaFileEntity& media) {
        return QFile::exists(*media.decryptedFilePath) || QFile::exists(*media.encryptedFilePath);
    };

    // A failed send keeps the copy for its retry; giving the entry up removes it.
    control(QStringLiteral("POST"), QStringLiteral("configure"),
            Json{{"fail_status", {{"POST /api/apps/vc/messages", 500}}}});
    const MediaFileEntity copy = file(QStringLiteral("a.m4a"), std::nullopt);
    EXPECT_ANY_THROW(test::await(room->sendMessage(copy)));
    ASSERT_TRUE(room->state().messages[0].failed);
    EXPECT_TRUE(QFile::exists(*copy.decryptedFilePath) && QFile::exists(*copy.encryptedFilePath));
    room->removeFailed(room->state().messages[0].localKey);
    EXPECT_FALSE(exists(copy));

    // A stored file (it has a row) is the Files page's: neither a failure nor a send touches it.
    const MediaFileEntity stored = file(QStringLiteral("b.m4a"), 7);
    EXPECT_ANY_THROW(test::await(room->sendMessage(stored)));
    room->removeFailed(room->state().messages[0].localKey);
    control(QStringLiteral("POST"), QStringLiteral("configure"), Json{{"fail_status", Json::object()}});
    test::await(room->sendMessage(stored));
    EXPECT_TRUE(QFile::exists(*stored.decryptedFilePath) && QFile::exists(*stored.encryptedFilePath));

    // Refused before it is shown (too large), no entry can send it again: the copy goes.
    MediaFileEntity tooLarge = file(QStringLiteral("e.m4a"), std::nullopt);
    // The file on disk still has five bytes. Just the size given in the entity is over the limit,
    // and that is the value the send goes by.
    tooLarge.size = OmbrixChatRoomCubit::kMaxFileBytes + 1;
    EXPECT_ANY_THROW(test::await(room->sendMessage(tooLarge)));
    EXPECT_FALSE(exists(tooLarge));

    // Sent, the room's copy goes; one still waiting to be sent again goes with the room.
    const MediaFileEntity sent = file(QStringLiteral("c.m4a"), std::nullopt);
    test::await(room->sendMessage(sent));
    EXPECT_FALSE(exists(sent));
    // Fails the send again so that an entry with a file is left waiting. Nobody will retry it once
    // the room is closed, so closing is the last chance to remove the copy.
    control(QStringLiteral("POST"), QStringLiteral("configure"),
            Json{{"fail_status", {{"POST /api/apps/vc/messages", 500}}}});
    const MediaFileEntity waiting = file(QStringLiteral("d.m4a"), std::nullopt);
    EXPECT_ANY_THROW(test::await(room->sendMessage(waiting)));
    EXPECT_TRUE(exists(waiting));
    test::await(room->close());
    EXPECT_FALSE(exists(waiting));
}

TEST_F(RoomTest, AWriterWhoIsNoParticipantFailsBeforeAnythingIsShown) {
    Json conversation = roomConversation();
    // Alice remains the assignee here, so it is her absence from the participants that stops the
    // send. The entry needs a sender from that list, hence the failure comes before anything is
    // shown.
    conversation["participants"] = Json::array({roomPerson(701, 3001, "PATIENT", "Pat", "Doe")});
    seed(conversation);
    signIn();
    open(conversation);
    EXPECT_ANY_THROW(test::await(room->sendMessage(std::nullopt, {}, QStringLiteral("x"))));
    EXPECT_TRUE(room->state().messages.empty());
    EXPECT_FALSE(room->state().isSendingMessage);
}

TEST_F(RoomTest, APickedPdfGoesOutAsThePlainFilesContent) {
    seed(roomConversation());
    signIn();
    open(roomConversation());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    {
        // The inner block ends the painter and then the writer, which completes the PDF on disk.
        // Hashing it while they live could read an unfinished file.
        QPdfWriter writer(path);
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("Lab results"));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray md5 = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
    MediaFileEntity media;
    media.fileName = QStringLiteral("report.pdf");
    media.mime = QStringLiteral("application/pdf");
    media.size = file.size();
    media.decryptedFilePath = path;
    // No file is ever written at this path. The send succeeds all the same, which shows that the
    // content is taken from the plain copy.
    media.encryptedFilePath = dir.filePath(QStringLiteral("encrypted.bin"));
    test::await(room->sendMessage(media));
    EXPECT_EQ(prepared, 1);
    ASSERT_EQ(room->state().messages.size(), 1U);
    const auto& sent = room->state().messages[0].message;
    ASSERT_EQ(sent.attachments_size(), 1);
    EXPECT_EQ(sent.attachments(0).inline_(), md5.toStdString());
    EXPECT_EQ(sent.attachments(0).content_type(), "application/pdf");

    // Without a plain copy, or over the size limit, nothing is posted.
    service.resetRequests();
    media.decryptedFilePath = dir.filePath(QStringLiteral("gone.pdf"));
    EXPECT_ANY_THROW(test::await(room->sendMessage(media)));
    // The valid path is put back first, so that the size is the one remaining reason for a
    // refusal.
    media.decryptedFilePath = path;
    media.size = OmbrixChatRoomCubit::kMaxFileBytes + 1;
    EXPECT_ANY_THROW(test::await(room->sendMessage(media)));
    EXPECT_TRUE(requests(QStringLiteral("POST"), QStringLiteral("/api/apps/vc/messages")).empty());
}

TEST_F(RoomTest, AFailedStatusChangeRestoresOnlyTheStatusAndKeepsPushedMessages) {
    seed(roomConversation(), Json::array({patientMessage(1001, 1)}));
    signIn();
    open(roomConversation());
    // The failure comes 600 ms late, which leaves time to see the new status and to receive a
    // message before it is taken back.
    control(QStringLiteral("POST"), QStringLiteral("configure"),
            Json{{"fail_status", {{"PUT /api/apps/vc/conversations/41", 500}}},
                 {"delay_ms", {{"/api/apps/vc/conversations/41", 600}}}});
    auto change = room->changeStatus(pb::chat::CLOSE);
    EXPECT_EQ(room->state().conversation.status(), pb::chat::CLOSE); // optimistic
    control(QStringLiteral("POST"), QStringLiteral("message"),
            Json{{"conversation_id", kRoom}, {"sender_chat_user_id", 3001}, {"text", "meanwhile"}});
    EXPECT_ANY_THROW(test::await(std::move(change)));
    EXPECT_EQ(room->state().conversation.status(), pb::chat::OPEN);
    // Had the failure put back the whole earlier state, the message that came in between would
    // have vanished and the count would be 1.
    ASSERT_TRUE(test::waitUntil([&] { return room->state().messages.size() == 2; }));
    EXPECT_EQ(logs.count(QStringLiteral("Conversation status update error."), AppLogLevel::warn), 1);
}

TEST_F(RoomTest, StatusAndAssigneeRequestsAndTheTakeOver) {
    Json bots = Json::array(
        {Json{{"id", 4001}, {"fullName", "Helper Bot"}, {"type", "BOT"}, {"participantId", 801}}});
    // Person 801 with chat user id 4001 is the bot seeded above, so the room opens as held by the
    // bot.
    Json held = roomConversation("ASSIGNED_TO_BOT", roomPerson(801, 4001, "BOT", "Helper", "Bot"));
    seed(held, Json::array(), Json{{"chat_users", bots}});
    signIn();
    open(held);
    EXPECT_EQ(room->state().chatRoomStatus(QStringLiteral("501")), OmbrixChatRoomStatus::assignedToBot);
    service.resetRequests();
    // The current assignee again sends nothing.
    test::await(room->changeAssignee(4001));
    EXPECT_TRUE(requests(QStringLiteral("PUT"), QStringLiteral("/api/apps/vc/conversations/41")).empty());
    // One request both names Alice's chat user id as the assignee and ends the bot's hold: the
    // status moves to OPEN without a second PUT.
    test::await(room->takeoverConversation());
    const Json puts = requests(QStringLiteral("PUT"), QStringLiteral("/api/apps/vc/conversations/41"));
    ASSERT_EQ(puts.size(), 1U);
    EXPECT_EQ(puts[0]["body"]["data"]["assigneeChatUserId"], 2001);
    EXPECT_EQ(room->state().conversation.status(), pb::chat::OPEN);
    EXPECT_EQ(room->state().chatRoomStatus(QStringLiteral("501")), OmbrixChatRoomStatus::normal);
    test::await(room->changeStatus(pb::chat::OPEN)); // the current status: no request
    test::await(room->changeStatus(pb::chat::ESCALATED));
    // Two in all, the take-over and the change to ESCALATED. A request for the status the room
    // already has would make it three.
    EXPECT_EQ(requests(QStringLiteral("PUT"), QStringLiteral("/api/apps/vc/conversations/41")).size(), 2U);
    EXPECT_EQ(room->state().conversation.status(), pb::chat::ESCALATED);
}

TEST_F(RoomTest, TheUnsentTextSurvivesReopeningAndEachRoomKeepsItsOwn) {
    seed(roomConversation());
    signIn();
    // The composer requires a way to create a media file. Nothing is attached or recorded in this
    // test, so an empty entity is enough.
    const auto create = [](QString, MediaFileType) -> QCoro::Task<MediaFileEntity> {
        co_return MediaFileEntity{};
    };
    open(roomConversation());
    input = std::make_unique<OmbrixChatRoomInputCubit>(*room, create);
    test::await(input->load());
    EXPECT_EQ(input->text(), QString());
    // The text isn't saved by hand. Closing the composer and loading a new one for the same room
    // is the whole path under test.
    input->setText(QStringLiteral("half a thought"));
    test::await(input->close());
    input.reset();
    test::await(room->close());
    room.reset();

    // Room 42 is built by hand and never loaded, since the open helper waits for the channel of
    // room 41. The composer gets by with the conversation it was created with.
    Json other = roomConversation();
    other["id"] = 42;
    room = std::make_unique<OmbrixChatRoomCubit>(
        toConversation(other), ContactsNameOrder::firstNameLastName, *auth, SoundPreferencesEntity::initial(),
        [this](MediaFileEntity file) { return prepare(std::move(file)); });
    input = std::make_unique<OmbrixChatRoomInputCubit>(*room, create);
    test::await(input->load());
    EXPECT_EQ(input->text(), QString());
    test::await(input->close());
    input.reset();
    test::await(room->close());
    room.reset();

    open(roomConversation());
    input = std::make_unique<OmbrixChatRoomInputCubit>(*room, create);
    test::await(input->load());
    EXPECT_EQ(input->text(), QStringLiteral("half a thought"));

    // A room that closes after the sign-out (its screen goes once the sign-in screen is up)
    // keeps the text for the agent who wrote it, never in an entry of no user.
    input->setText(QStringLiteral("left at sign-out"));
    UserStoreManager::setSignedInUserId(std::nullopt);
    test::await(input->close());
    input.reset();
    // Looks at the raw keys, as loading through the composer would show just the current user's
    // entry. That the text was kept at all is checked after signing in again.
    const auto stored = test::await(secrets->readAll());
    for (const auto& [key, value] : stored) {
        if (key.contains(QStringLiteral("unsent_message"))) {
            EXPECT_TRUE(key.contains(QStringLiteral("1001_unsent_message"))) << key.toStdString();
        }
    }
    UserStoreManager::setSignedInUserId(1001);
    input = std::make_unique<OmbrixChatRoomInputCubit>(*room, create);
    test::await(input->load());
    EXPECT_EQ(input->text(), QStringLiteral("left at sign-out"));
}

TEST_F(RoomTest, TheComposerSendsClearsAndDiscardsTheSendKeysLineBreak) {
    seed(roomConversation());
    signIn();
    open(roomConversation());
    const auto create = [](QString, MediaFileType) -> QCoro::Task<MediaFileEntity> {
        co_return MediaFileEntity{};
    };
    input = std::make_unique<OmbrixChatRoomInputCubit>(*room, create);
    input->setText(QStringLiteral("   \n "));
    // The text is trimmed before it is judged, so spaces and line breaks alone count as empty.
    input->sendMessage(); // white space only, nothing attached: nothing happens
    EXPECT_TRUE(room->state().messages.empty());
    input->setText(QStringLiteral("  a reply \n"));
    input->sendMessage();
    // The entry and the empty input are there as soon as the call returns, before any reply. The
    // shown text has lost the white space at both ends.
    ASSERT_EQ(room->state().messages.size(), 1U);
    EXPECT_EQ(room->state().messages[0].message.text(), "a reply");
    EXPECT_EQ(input->text(), QString());
    input->setText(QStringLiteral("\n")); // the send key's line break, just after
    EXPECT_EQ(input->text(), QString());
    // Once the discard time is over, the input keeps what is typed.
    ASSERT_TRUE(test::waitUntil([&] {
        input->setText(QStringLiteral("next"));
        return input->text() == QStringLiteral("next");
    }));
    // The quick message goes on a line of its own after text that is already there, and gets no
    // line break when the input is empty.
    input->addQuickMessage(QStringLiteral("Thanks"));
    EXPECT_EQ(input->text(), QStringLiteral("next\nThanks"));
    input->setText(QString());
    input->addQuickMessage(QStringLiteral("Thanks"));
    EXPECT_EQ(input->text(), QStringLiteral("Thanks"));
    // The composer's send returns nothing to await, so the server id is the sign that the request
    // is over before the fixture closes the room.
    ASSERT_TRUE(test::waitUntil([&] { return room->state().messages[0].message.id() != 0; }));
}

TEST_F(RoomTest, QuickMessagesSearchIgnoresCaseAndResetAtSignOut) {
    control(
        QStringLiteral("POST"), QStringLiteral("seed"),
        Json{{"quick_messages", Json::array({Json{{"id", 1}, {"message", "Please book a follow-up visit"}},
                                             Json{{"id", 2}, {"message", "Your results are normal"}}})}});
    signIn();
    OmbrixQuickMessagesCubit quick(*auth);
    test::await(quick.getGroupQuickMessages(QStringLiteral("1")));
    EXPECT_EQ(quick.state().searchResults.size(), 2U);
    // The stored text has "follow-up" in small letters, so a search that minded case would find
    // nothing.
    quick.search(QStringLiteral("FOLLOW-UP"));
    ASSERT_EQ(quick.state().searchResults.size(), 1U);
    EXPECT_EQ(quick.state().searchResults[0].id(), 1);
    quick.search(QStringLiteral("nothing like it"));
    EXPECT_TRUE(quick.state().searchResults.empty());
    quick.cleanSearch();
    EXPECT_EQ(quick.state().searchResults.size(), 2U);
    // The new message isn't taken to be in the list when the call ends, so the test waits for the
    // third entry.
    test::await(quick.createQuickMessage(QStringLiteral("On my way")));
    ASSERT_TRUE(test::waitUntil([&] { return quick.state().quickMessages.size() == 3; }));
    AuthorizationEventsBlocMixin::emitSignOut();
    ASSERT_TRUE(test::waitUntil([&] { return quick.state().quickMessages.empty(); }));
    test::await(quick.close());
}

// Quick messages of the widget chosen last stay, whichever reply comes last; a load still on
// its way at sign-out leaves the next agent nothing.
TEST_F(RoomTest, AQuickMessagesLoadOvertakenByALaterOneOrASignOutLandsNowhere) {
    control(QStringLiteral("POST"), QStringLiteral("seed"),
            Json{{"quick_messages",
                  Json::array({Json{{"id", 1}, {"message", "Clinic one"}, {"chatWidgetId", 1}},
                               Json{{"id", 2}, {"message", "Clinic two"}, {"chatWidgetId", 2}}})}});
    // The key includes the query, so just the request for widget 1 is slow. The request for widget
    // 2, sent second, is answered first.
    control(QStringLiteral("POST"), QStringLiteral("configure"),
            Json{{"delay_ms", {{"/api/apps/vc/quick_messages?chat_widget_id=1", 600}}}});
    signIn();
    OmbrixQuickMessagesCubit quick(*auth);
    auto slow = quick.getGroupQuickMessages(QStringLiteral("1"));
    test::await(quick.getGroupQuickMessages(QStringLiteral("2")));
    // The overtaken load ends without an error, though its reply has come. The wait makes sure it
    // has had its chance to overwrite the list.
    test::await(std::move(slow));
    ASSERT_EQ(quick.state().quickMessages.size(), 1U);
    EXPECT_EQ(quick.state().quickMessages[0].id(), 2);
    EXPECT_EQ(quick.state().searchResults.size(), 1U);
    EXPECT_EQ(quick.chatWidgetId(), QStringLiteral("2"));

    // The 600 ms delay still applies, so the sign-out is certain to come before the reply. An
    // error and a normal end are both accepted here, as what counts is that the lists stay empty.
    auto late = quick.getGroupQuickMessages(QStringLiteral("1"));
    AuthorizationEventsBlocMixin::emitSignOut();
    try {
        test::await(std::move(late));
    } catch (const std::exception&) {
        // The request may end with the client closed at sign-out.
    }
    EXPECT_TRUE(quick.state().quickMessages.empty());
    EXPECT_TRUE(quick.state().searchResults.empty());
    test::await(quick.close());
}

struct SwitchCase {
    // Also becomes the last part of the test's name, so it may hold letters and digits without
    // spaces and must differ from case to case.
    const char* name;
    // Plain function pointers, to which lambdas without captures convert. The returned value isn't
    // looked at.
    std::vector<bool (*)(AgentsSearchCubit&)> steps;
    std::vector<std::string> typeFilter;
};

class AgentsSearchTest : public RoomTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(AgentsSearchTest, TheSwitchesSetTheTypeFilter) {
    seed(
        roomConversation(), Json::array(),
        Json{{"chat_users", Json::array({Json{{"id", 4001}, {"fullName", "Helper Bot"}, {"type", "BOT"}}})}});
    signIn();
    AgentsSearchCubit search(*auth, 1);
    search.search();
    // The steps run straight after the first search, within its debounce time, so each restarts
    // the wait and a single request carries the final switches.
    for (auto step : GetParam().steps) {
        step(search);
    }
    ASSERT_TRUE(test::waitUntil([&] { return search.state().status == StateStatus::success; }));
    const Json lists = requests(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/chat_users"));
    ASSERT_EQ(lists.size(), 1U); // the debounce leaves one search
    EXPECT_EQ(lists[0]["query"]["chatWidgetId"], "1");
    EXPECT_EQ(lists[0]["query"]["perPage"], "20");
    // The stand-in filters by every type sent: the kinds found are the filter.
    std::set<std::string> kinds;
    for (const auto& user : search.state().searchResult) {
        kinds.insert(::orvo_protobuf::UserType_Name(user.type()));
    }
    EXPECT_EQ(kinds, std::set<std::string>(GetParam().typeFilter.begin(), GetParam().typeFilter.end()));
    // The two switches can't both be off, as that would be a search for nobody.
    EXPECT_TRUE(search.state().enableAgents || search.state().enableBots);
    test::await(search.close());
}
// The last case shows the rule for the switches: with bots already off, turning agents off brings
// the bots back, so the filter ends as BOT and not as empty.
INSTANTIATE_TEST_SUITE_P(Switches, AgentsSearchTest,
                         ::testing::Values(SwitchCase{"both", {}, {"BOT", "USER"}},
                                           SwitchCase{"botsOff",
                                                      {[](AgentsSearchCubit& s) {
                                                          s.changeBotsSwitcher(false);
                                                          return true;
                                                      }},
                                                      {"USER"}},
                                           SwitchCase{"agentsOff",
                                                      {[](AgentsSearchCubit& s) {
                                                          s.changeAgentsSwitcher(false);
                                                          return true;
                                                      }},
                                                      {"BOT"}},
                                           SwitchCase{"botsThenAgentsOff",
                                                      {[](AgentsSearchCubit& s) {
                                                           s.changeBotsSwitcher(false);
                                                           return true;
                                                       },
                                                       [](AgentsSearchCubit& s) {
                                                           s.changeAgentsSwitcher(false);
                                                           return true;
                                                       }},
                                                      {"BOT"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A slow reply of an earlier search, or of a further page of it, stays out of the list of the
// text searched now.
TEST_F(RoomTest, ASlowChatUserSearchOfAnEarlierTextStaysOutOfTheList) {
    seed(
        roomConversation(), Json::array(),
        Json{{"chat_users", Json::array({Json{{"id", 4001}, {"fullName", "Helper Bot"}, {"type", "BOT"}},
                                         Json{{"id", 2002}, {"fullName", "Bob Baker"}, {"type", "USER"}}})}});
    signIn();
    AgentsSearchCubit search(*auth, 1);
    control(QStringLiteral("POST"), QStringLiteral("configure"),
            Json{{"delay_ms", {{"/api/apps/vc/chat_users", 800}}}});
    search.search(QStringLiteral("e"));
    ASSERT_TRUE(test::waitUntil([&] {
        return requests(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/chat_users")).size() == 1;
    }));
    control(QStringLiteral("POST"), QStringLiteral("configure"), Json{{"delay_ms", Json::object()}});
    search.search(QStringLiteral("bob"));
    ASSERT_TRUE(test::waitUntil([&] {
        return search.state().status == StateStatus::success &&
               search.state().search == QStringLiteral("bob");
    }));
    // The first reply (everyone with an "e") comes after the second (Bob only) and changes nothing.
    const auto answered = [&] {
        int count = 0;
        for (const QString& record : logs.records()) {
            count +=
                record.contains(QStringLiteral("RESPONSE ")) && record.contains(QStringLiteral("chat_users"));
        }
        return count;
    };
    ASSERT_TRUE(test::waitUntil([&] { return answered() == 2; }, std::chrono::seconds(10)));
    // The record may be written before the reply has been passed on, so the queued events are run
    // before the list is judged.
    test::drainEvents();
    // An empty list would pass the loop below without checking anything.
    ASSERT_FALSE(search.state().searchResult.empty());
    for (const VcChatUser& user : search.state().searchResult) {
        EXPECT_TRUE(
            QString::fromStdString(user.full_name()).contains(QStringLiteral("bob"), Qt::CaseInsensitive))
            << user.full_name();
    }
    EXPECT_EQ(search.state().status, StateStatus::success);
    test::await(search.close());
}

// The order is a strict weak one, so a sanitizer build sees no fault, whatever the mix.
TEST(OmbrixMessagesOrder, TimelessEntriesComeFirstInTheirOrderAndTheRestNewestFirst) {
    const auto message = [](quint32 id, const char* createdAt) {
        OmbrixRoomMessage entry;
        entry.message.set_id(id);
        entry.message.set_created_at(createdAt);
        return entry;
    };
    std::vector<OmbrixRoomMessage> list;
    // Every third entry, from 0 to 198, has no time, which makes 67. The others alternate between
    // two spellings of one instant.
    for (quint32 i = 0; i < 200; ++i) {
        list.push_back(
            i % 3 == 0 ? message(i, "")
                       : message(i, i % 3 == 1 ? "2026-01-05T09:00:00.000Z" : "2026-01-05T10:00:00+01:00"));
    }
    // A text that can't be read as a time is treated like a missing one. It was added after the 67
    // empty ones and sorts behind them, so the first entry with a time stands at index 68.
    list.push_back(message(900, "not a time"));
    list.push_back(message(901, "2026-01-05T11:00:00.000Z"));
    sortNewestFirst(list);
    EXPECT_EQ(list[0].message.id(), 0U);
    EXPECT_EQ(list[1].message.id(), 3U);
    std::size_t firstTimed = 0;
    while (list[firstTimed].message.created_at().empty() || list[firstTimed].message.id() == 900) {
        ++firstTimed;
    }
    EXPECT_EQ(firstTimed, 68U);
    EXPECT_EQ(list[firstTimed].message.id(), 901U);
    // 09:00Z and 10:00+01:00 are the same instant: equal, kept in their order.
    EXPECT_EQ(list[firstTimed + 1].message.id(), 1U);
    EXPECT_EQ(list[firstTimed + 2].message.id(), 2U);

    struct Pair {
        const char* a;
        const char* b;
        int expected;
    };
    // A negative result puts the first message ahead. A missing time comes before any time, in
    // either argument order, and of two times the later one comes first.
    for (const Pair& pair :
         {Pair{"", "", 0}, Pair{"", "2026-01-05T09:00:00Z", -1}, Pair{"2026-01-05T09:00:00Z", "", 1},
          Pair{"2026-01-05T10:00:00Z", "2026-01-05T09:00:00Z", -1},
          Pair{"2026-01-05T09:00:00Z", "2026-01-05T10:00:00Z", 1}}) {
        EXPECT_EQ(ombrixMessagesSort(message(1, pair.a).message, message(2, pair.b).message), pair.expected)
            << pair.a << " / " << pair.b;
    }
}

TEST(OmbrixMessagesList, DuplicatesKeepTheFirstCopyAndPendingEntriesStay) {
    // The last two entries both have id 0, as waiting messages do, and must not count as copies of
    // each other. Just the second entry with id 7 goes, which leaves three.
    std::vector<OmbrixRoomMessage> list(4);
    list[0].message.set_id(7);
    list[0].message.set_text("kept");
    list[1].message.set_id(7);
    list[1].message.set_text("dropped");
    list[2].localKey = 1;
    list[3].localKey = 2;
    const auto out = messagesWithoutDuplicates(list);
    ASSERT_EQ(out.size(), 3U);
    EXPECT_EQ(out[0].message.text(), "kept");
}

TEST(OmbrixMessageText, TokensOfParticipantsBecomeNames) {
    VcRoomConversation conversation;
    auto* p = conversation.add_participants();
    p->set_chat_user_id(12);
    p->set_first_name("Ann");
    p->set_last_name("Lee");
    struct Case {
        const char* text;
        const char* expected;
        bool participants;
    };
    // Each occurrence of a token is replaced, not just the first. An id that no participant has,
    // and braces without a number, stay as they were written.
    for (const Case& c :
         {Case{"{{12}} and {{12}}", "Ann Lee and Ann Lee", true}, Case{"{{13}} waits", "{{13}} waits", true},
          Case{"{{12}}", "{{12}}", false}, Case{"plain {{x}}", "plain {{x}}", true}}) {
        VcMessage message;
        message.set_text(c.text);
        EXPECT_EQ(prepareOmbrixMessage(message, c.participants ? conversation : VcRoomConversation{}),
                  QString::fromLatin1(c.expected));
    }
}

struct StatusCase {
    const char* status;
    // Zero stands for no assignee: the field is then left unset rather than set to 0.
    int assigneeId;
    OmbrixChatRoomStatus expected;
};
class RoomStatusTest : public ::testing::TestWithParam<StatusCase> {};
TEST_P(RoomStatusTest, TheRoomStatusForTheSignedInAgent) {
    OmbrixChatRoomState state;
    pb::chat::ConversationStatus status;
    // The parser returns false for a name the enum doesn't have, so a misspelt case stops here
    // instead of testing some other status.
    ASSERT_TRUE(pb::chat::ConversationStatus_Parse(GetParam().status, &status));
    state.conversation.set_status(status);
    if (GetParam().assigneeId) {
        state.conversation.mutable_assignee()->set_id(quint32(GetParam().assigneeId));
    }
    EXPECT_EQ(state.chatRoomStatus(QStringLiteral("501")), GetParam().expected);
}
// The first two cases belong to agent 501 and still give closed and assignedToBot, so the status
// is decided before the assignee. After that a conversation with nobody assigned counts as another
// agent's, the same as one held by 502.
INSTANTIATE_TEST_SUITE_P(
    Statuses, RoomStatusTest,
    ::testing::Values(StatusCase{"CLOSE", 501, OmbrixChatRoomStatus::closed},
                      StatusCase{"ASSIGNED_TO_BOT", 501, OmbrixChatRoomStatus::assignedToBot},
                      StatusCase{"OPEN", 501, OmbrixChatRoomStatus::normal},
                      StatusCase{"OPEN", 502, OmbrixChatRoomStatus::anotherAssignee},
                      StatusCase{"ESCALATED", 0, OmbrixChatRoomStatus::anotherAssignee}));

} // namespace
} // namespace orvo
