/*
 * Runs the messaging client against an HTTP peer inside the test process and checks both what the
 * peer received and what the caller got back. The fixture's handler plays the service: a
 * generation counter decides which bearer token it accepts, and flags set by a test make it
 * refuse, hold or answer requests. One table drives a parameterized test of the endpoints' verb,
 * path, query and body. Further tests cover URL building, odd replies, disposal, token renewal and
 * what reaches the log. Most client tests sign in first, because the handler answers 401 to other
 * calls without the current token.
 */
#include "support/test_support.h"
#include "vcclient/agent_chats.h"
#include "vcclient/local_http_peer.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <functional>

namespace orvo::vc {
namespace {

using test::LocalHttpPeer;
using test::PeerReply;
using test::PeerRequest;
namespace pbr = ::orvo_protobuf::apps::vc::request;

using test::await;

// Shared by sign-in and renewal, so both hand over a pair in the same form. The wsToken stays
// fixed whatever the generation, which lets the log test search for that one text.
QByteArray sessionReply(const QString& access, const QString& refresh) {
    return QStringLiteral(
               R"({"data":{"authSession":{"accessToken":"%1","refreshToken":"%2","wsToken":"ws-secret-1",)"
               R"("user":{"id":"17","chatUserId":7}},"peerProps":{"wsUrl":"wss://h/socket"}}})")
        .arg(access, refresh)
        .toUtf8();
}

// The version and bundle values come back in the device header test, so change them in both
// places.
VcDeviceInfo device() {
    return VcDeviceInfo{QStringLiteral("org.orvo.desktop"),
                        QStringLiteral("3.4.5"),
                        QStringLiteral("dev-uuid"),
                        QStringLiteral("desk"),
                        QStringLiteral("linux"),
                        QStringLiteral("12")};
}

// A service that signs in with one password, hands out numbered token pairs on
// renewal and accepts only the latest access token.
class VcClient : public ::testing::Test {
protected:
    // Plain HTTP has to be allowed because the peer has no TLS. The handler captures this, so the
    // fixture must outlive the requests it serves.
    void SetUp() override {
        VcTransport::setPlainHttpAllowedForTesting(true);
        chats = AgentChats::build(device(), peer.baseUrl(), std::make_shared<OmbrixLogger>());
        peer.setHandler([this](const PeerRequest& request) { return serve(request); });
    }
    // The client goes first, while its peer is still there. The switch is static and would
    // otherwise stay on for the tests that follow in the same process.
    void TearDown() override {
        chats.reset();
        VcTransport::setPlainHttpAllowedForTesting(false);
    }

    // Answers in a fixed order: sign-in and renewal come before the hold and token checks, so a
    // test can hold or refuse ordinary calls and still let the client obtain tokens. Returning no
    // value leaves the request open until the test calls respond on the peer.
    virtual std::optional<PeerReply> serve(const PeerRequest& request) {
        if (request.path == QLatin1String("/api/apps/vc/sign_in")) {
            if (!request.body.contains("\"secret\":\"pw-secret-1\"")) {
                return PeerReply{401, R"({"error":"Invalid credentials"})"};
            }
            // Signing in does not advance the counter, so a repeated sign-in hands out the same
            // pair, for example acc-1 and ref-1 twice.
            return PeerReply{200, sessionReply(QStringLiteral("acc-%1").arg(generation),
                                               QStringLiteral("ref-%1").arg(generation))};
        }
        if (request.path == QLatin1String("/api/apps/vc/renew")) {
            // Refused before the counter moves, so a failed renewal leaves the accepted token as
            // it was.
            if (refuseRenewal) {
                return PeerReply{401, R"({"error":"refresh token expired"})"};
            }
            // The increment comes before the reply is built, so the pair handed out is the one the
            // token check will accept next.
            ++generation;
            return PeerReply{200, sessionReply(QStringLiteral("acc-%1").arg(generation),
                                               QStringLiteral("ref-%1").arg(generation))};
        }
        // Used as a switch: a value above zero holds every ordinary call, and the number itself is
        // not counted down.
        if (holdUntil > 0) {
            return std::nullopt;
        }
        // A missing header fails this comparison too, so a caller that has not signed in gets the
        // same 401 as one with an old token.
        if (request.header(QStringLiteral("authorization")) !=
                QStringLiteral("Bearer acc-%1").arg(generation) ||
            alwaysUnauthorized) {
            return PeerReply{401, R"({"error":"token expired"})"};
        }
        return PeerReply{200, replyBody};
    }

    // Waits for the reply, so the client holds its tokens when this returns. It relies on the
    // secret matching the one that serve looks for.
    void signIn() {
        await(chats->virtualConversationsApi().signIn(
            BaseAuthApi::signInRequest(QStringLiteral("ann@orvo.test"), QStringLiteral("pw-secret-1"))));
    }
    // The service retires the current access token.
    void expireToken() { ++generation; }

    // Peer and log capture are declared before the client, so they are destroyed after it even if
    // TearDown did not reset it.
    LocalHttpPeer peer;
    test::LogCapture logs;
    std::unique_ptr<AgentChats> chats;
    // Number of the token pair the service accepts now. Both expireToken and a granted renewal
    // raise it, so one expiry followed by one renewal goes from 1 to 3 and the client never sees
    // acc-2.
    int generation = 1;
    bool refuseRenewal = false;
    bool alwaysUnauthorized = false;
    int holdUntil = 0;
    // Body of every authorized ordinary call. Tests replace it between calls to try other replies.
    QByteArray replyBody = R"({"data":{"id":42,"status":"OPEN"}})";
};

// A bare host gets the https scheme, and a path after the host is kept in front of api/ without
// doubling its trailing slash.
TEST(ApiUri, RootAndResolvedUrls) {
    EXPECT_EQ(ApiUri::build(QStringLiteral("h")).root().toString(), QStringLiteral("https://h/api/"));
    EXPECT_EQ(ApiUri::build(QStringLiteral("https://h")).root().toString(), QStringLiteral("https://h/api/"));
    EXPECT_EQ(ApiUri::build(QStringLiteral("https://h/x/")).root().toString(),
              QStringLiteral("https://h/x/api/"));
    const ApiUri uri = ApiUri::build(QStringLiteral("https://h"));
    // The path already starts with /api, and the result must not contain it twice although the
    // root ends in /api/.
    EXPECT_EQ(uri.resolve(QStringLiteral("/api/apps/gs"), QStringLiteral("quick_messages")),
              QStringLiteral("https://h/api/apps/gs/quick_messages"));
    // A query written into the path has to survive as a query: its question mark must not be
    // escaped.
    EXPECT_EQ(uri.resolve(QStringLiteral("/api/apps/vc"), QStringLiteral("quick_messages?chat_widget_id=5")),
              QStringLiteral("https://h/api/apps/vc/quick_messages?chat_widget_id=5"));
}

// A list repeats its key with [] for each element, and a nested object puts the inner key in
// brackets. The pairs keep the order of the JSON text. In "a b&c" the space becomes + and the
// ampersand %26, since a bare & would start a new pair.
TEST(ApiUri, QueryOfListsNestedMessagesAndSpaces) {
    const Json object =
        Json::parse(R"({"page":2,"typeFilter":["BOT","USER"],"data":{"a":true},"q":"a b&c"})");
    EXPECT_EQ(encodeQuery(queryPairs(object)),
              QStringLiteral("page=2&typeFilter%5B%5D=BOT&typeFilter%5B%5D=USER&data%5Ba%5D=true&q=a+b%26c"));
    // No fields give no pairs, so a request without parameters has an empty query.
    EXPECT_TRUE(queryPairs(Json::object()).isEmpty());
}

// ---- Every endpoint: verb, path, query and body as they reach the service ----

struct Endpoint {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits only.
    const char* name;
    // Runs in the test body after sign-in. The lambdas in the table capture nothing, so their
    // coroutines depend on no closure that might be gone when they resume.
    std::function<QCoro::Task<>(AgentChats&)> call;
    const char* method;
    const char* path;
    // Compared as sent, still percent-encoded and without the leading question mark.
    const char* query;
    // Compared as text, not as parsed JSON, so key order and the absence of spaces matter.
    const char* body; // JSON text, or "" for none
};

pbr::chat_widget::UpdatePreferences::Data smsPreference() {
    pbr::chat_widget::UpdatePreferences::Data data;
    auto* entity = data.add_saved_sms_subject();
    entity->set_locale("en-US");
    entity->set_value("Hi");
    return data;
}

// The content is raw bytes here and goes out as base64: "hello" appears in the expected body as
// aGVsbG8=.
pb::FileUpload upload() {
    pb::FileUpload file;
    file.set_original_filename("a.txt");
    file.set_content_type("text/plain");
    file.set_content("hello");
    return file;
}

// The flag is set to false on purpose: a field set explicitly must appear in the body even when it
// holds its default value.
pbr::patient::Create patientCreate() {
    pbr::patient::Create request;
    request.set_chat_widget_id(3);
    request.mutable_data()->set_first_name("Ann");
    request.mutable_data()->set_is_private(false);
    return request;
}

// Each row gives the call, then the verb, path, query and body the peer must see. A new endpoint
// needs only a row here. Keys built from messages come out in camel case, while a query written by
// hand into a path keeps its own spelling, such as chat_widget_id.
const Endpoint kEndpoints[] = {
    {"ChatWidgets",
     [](AgentChats& c) -> QCoro::Task<> {
         co_await c.virtualConversationsApi().getChatWidgetsList(
             VirtualConversationsApi::chatWidgetsRequest());
     },
     "GET", "/api/apps/vc/chat_widgets", "perPage=1000", ""},
    {"ChatWidgetById",
     [](AgentChats& c) -> QCoro::Task<> { co_await c.virtualConversationsApi().getChatWidgetById(3); }, "GET",
     "/api/apps/vc/chat_widgets/3", "", ""},
    {"Preferences",
     [](AgentChats& c) -> QCoro::Task<> {
         co_await c.virtualConversationsApi().getChatWidgetAgentPreferences(3);
     },
     "GET", "/api/apps/vc/chat_widgets/preferences", "chatWidgetId=3", ""},
    {"UpdatePreferences",
     [](AgentChats& c) -> QCoro::Task<> {
         // The message made in this expression lives until the whole co_await has finished, so the
         // call may refer to it across suspensions.
         co_await c.virtualConversationsApi().updateChatWidgetAgentPreferences(3, smsPreference());
     },
     "PUT", "/api/apps/vc/chat_widgets/preferences", "",
     R"({"chatWidgetId":3,"data":{"savedSmsSubject":[{"locale":"en-US","value":"Hi"}]}})"},
    {"TranslationServices",
     [](AgentChats& c) -> QCoro::Task<> { co_await c.chatWidgetsApi().getTranslationServicesIndex(4); },
     "GET", "/api/apps/vc/chat_widgets/translation_services", "chat_widget_id=4", ""},
    {"Conversations",
     [](AgentChats& c) -> QCoro::Task<> {
         co_await c.virtualConversationsApi().getConversationsList(
             VirtualConversationsApi::conversationsRequest(QStringLiteral("5"), QStringLiteral("me"),
                                                           QStringLiteral("open"), 1, 20));
     },
     "GET", "/api/apps/vc/conversations", "chatWidgetId=5&page=1&perPage=20&tab=me&subTab=open", ""},
    {"WaitingConversations",
     [](AgentChats& c) -> QCoro::Task<> {
         // Values left out as nullopt vanish from the query altogether, unlike empty strings,
         // which other rows show being sent.
         co_await c.virtualConversationsApi().getConversationsList(
             VirtualConversationsApi::conversationsRequest(
                 std::nullopt, QStringLiteral("all"), QStringLiteral("waiting"), std::nullopt, std::nullopt));
     },
     "GET", "/api/apps/vc/conversations", "tab=all&subTab=waiting", ""},
    {"Conversation",
     [](AgentChats& c) -> QCoro::Task<> { co_await c.virtualConversationsApi().getConversation(42); }, "GET",
     "/api/apps/vc/conversations/42", "conversationId=42", ""},
    {"CreateConversation",
     [](AgentChats& c) -> QCoro::Task<> {
         // With both channels chosen, inviteSource names both. The second flag is the private one,
         // sent as false rather than dropped. The greeting serves as both the e-mail body and the
         // SMS text, while the e-mail subject is fixed.
         co_await c.virtualConversationsApi().createConversation(5, true, false, true,
                                                                 QStringLiteral("Hello there"), 77);
     },
     "POST", "/api/apps/vc/conversations", "",
     R"({"data":{"chatWidgetId":5,"patientId":77,"isPrivate":false,"inviteSource":["INVITE_VIA_EMAIL","INVITE_VIA_SMS"],)"
     R"("emailInvite":{"savedEmailSubject":{"locale":"en-US","value":"Secure Conversation Request"},)"
     R"("savedEmailBody":{"locale":"en-US","value":"Hello there"}},)"
     R"("smsInvite":{"savedSmsSubject":{"locale":"en-US","value":"Hello there"}}}})"},
    {"CreateConversationWithoutChannels",
     [](AgentChats& c) -> QCoro::Task<> {
         // With no channel chosen the empty inviteSource list is omitted, yet both invite texts
         // are still sent.
         co_await c.virtualConversationsApi().createConversation(5, false, true, false, QStringLiteral("Hi"),
                                                                 77);
     },
     "POST", "/api/apps/vc/conversations", "",
     R"({"data":{"chatWidgetId":5,"patientId":77,"isPrivate":true,)"
     R"("emailInvite":{"savedEmailSubject":{"locale":"en-US","value":"Secure Conversation Request"},)"
     R"("savedEmailBody":{"locale":"en-US","value":"Hi"}},)"
     R"("smsInvite":{"savedSmsSubject":{"locale":"en-US","value":"Hi"}}}})"},
    {"StatusUnassigned",
     [](AgentChats& c) -> QCoro::Task<> {
         co_await c.virtualConversationsApi().updateConversationStatus(5, pb::chat::UNASSIGNED);
     },
     "PUT", "/api/apps/vc/conversations/5", "", R"({"conversationId":5,"data":{"status":"UNASSIGNED"}})"},
    {"Assignee",
     [](AgentChats& c) -> QCoro::Task<> {
         co_await c.virtualConversationsApi().updateConversationAssignee(5, 8);
     },
     "PUT", "/api/apps/vc/conversations/5", "", R"({"conversationId":5,"data":{"assigneeChatUserId":8}})"},
    {"Takeover",
     [](AgentChats& c) -> QCoro::Task<> { co_await c.virtualConversationsApi().takeoverConversation(5, 9); },
     "PUT", "/api/apps/vc/conversations/5", "", R"({"conversationId":5,"data":{"assigneeChatUserId":9}})"},
    {"Messages",
     [](AgentChats& c) -> QCoro::Task<> {
         co_await c.virtualConversationsApi().getMessagesList(
             VirtualConversationsApi::messagesRequest(5, 3, 2));
     },
     "GET", "/api/apps/vc/messages", "conversationId=5&chatWidgetId=3&page=2&perPage=20", ""},
    {"CreateMessageWithFile",
     [](AgentChats& c) -> QCoro::Task<> {
         // An ordinary message carries alert but neither notifyApi nor epochTime, which the two
         // call notices below do send. The file travels in the same JSON body, beside data.
         co_await c.virtualConversationsApi().createMessage(
             VirtualConversationsApi::messageData(5, QStringLiteral("2026-01-02T03:04:05"), pb::chat::TEXT,
                                                  QStringLiteral("hi")),
             upload());
     },
     "POST", "/api/apps/vc/messages", "",
     R"({"data":{"conversationId":5,"text":"hi","messageType":"TEXT","createdAt":"2026-01-02T03:04:05","alert":true},)"
     R"("files":[{"originalFilename":"a.txt","contentType":"text/plain","content":"aGVsbG8="}]})"},
    {"VideoRequest",
     [](AgentChats& c) -> QCoro::Task<> {
         // Both times name the same instant: 1767323045 seconds since 1970 is 2026-01-02T03:04:05
         // UTC.
         co_await c.virtualConversationsApi().sendVideoRequestToPatient(
             5, QStringLiteral("2026-01-02T03:04:05Z"), 1767323045, QStringLiteral("room-1"),
             QStringLiteral("Join"));
     },
     "POST", "/api/apps/vc/messages", "",
     R"({"data":{"conversationId":5,"text":"Join","messageType":"VIDEO_CHAT_REQUEST","epochTime":1767323045,)"
     R"("createdAt":"2026-01-02T03:04:05Z","notifyApi":true,"alert":true,"payload":{"rtcSession":{"roomId":"room-1"}}}})"},
    {"CallEnded",
     [](AgentChats& c) -> QCoro::Task<> {
         co_await c.virtualConversationsApi().notifyPatientAboutCallEnd(
             5, QStringLiteral("2026-01-02T03:04:05Z"), 1767323045, QStringLiteral("Ended"));
     },
     "POST", "/api/apps/vc/messages", "",
     R"({"data":{"conversationId":5,"text":"Ended","messageType":"NOTIFICATION","epochTime":1767323045,)"
     R"("createdAt":"2026-01-02T03:04:05Z","notifyApi":true,"alert":true}})"},
    {"Patients",
     [](AgentChats& c) -> QCoro::Task<> {
         // An empty search text and a false onlyMy are still written out, because they were set.
         co_await c.virtualConversationsApi().getPatientsList(
             VirtualConversationsApi::patientsRequest(3, false, 1, QString()));
     },
     "GET", "/api/apps/vc/patients", "chatWidgetId=3&page=1&perPage=20&search=&onlyMy=false", ""},
    {"CreatePatient",
     [](AgentChats& c) -> QCoro::Task<> {
         co_await c.virtualConversationsApi().createPatient(patientCreate());
     },
     "POST", "/api/apps/vc/patients", "",
     R"({"chatWidgetId":3,"data":{"firstName":"Ann","isPrivate":false}})"},
    {"ChatUsersBotsAndAgents",
     [](AgentChats& c) -> QCoro::Task<> {
         // Each flag adds one typeFilter entry, BOT before USER, and the space in the name filter
         // goes out as a plus sign.
         co_await c.virtualConversationsApi().getChatUsersList(3, true, true, QStringLiteral("an n"), 2);
     },
     "GET", "/api/apps/vc/chat_users",
     "chatWidgetId=3&page=2&perPage=20&typeFilter%5B%5D=BOT&typeFilter%5B%5D=USER&nameFilter=an+n", ""},
    {"ChatUsersNeither",
     [](AgentChats& c) -> QCoro::Task<> {
         // With both flags false no typeFilter is sent at all, so the query itself names no type.
         co_await c.virtualConversationsApi().getChatUsersList(3, false, false, QString(), 1);
     },
     "GET", "/api/apps/vc/chat_users", "chatWidgetId=3&page=1&perPage=20&nameFilter=", ""},
    {"QuickForms",
     [](AgentChats& c) -> QCoro::Task<> {
         co_await c.virtualConversationsApi().getQuickForms(VirtualConversationsApi::quickFormsRequest(3));
     },
     "GET", "/api/apps/vc/quick_forms", "chatWidgetId=3&perPage=1000", ""},
    {"QuickMessages",
     [](AgentChats& c) -> QCoro::Task<> { co_await c.virtualConversationsApi().getQuickMessages(7); }, "GET",
     "/api/apps/vc/quick_messages", "chat_widget_id=7", ""},
    {"CreateQuickMessage",
     [](AgentChats& c) -> QCoro::Task<> {
         co_await c.groupSettingsApi().createQuickMessage(QStringLiteral("Thanks"));
     },
     "POST", "/api/apps/gs/quick_messages", "", R"({"data":{"message":"Thanks"}})"},
    {"RemoveQuickMessages",
     [](AgentChats& c) -> QCoro::Task<> {
         // The ids go in the body of the DELETE, not in its path or query.
         co_await c.groupSettingsApi().removeQuickMessage({3, 4});
     },
     "DELETE", "/api/apps/gs/quick_messages", "", R"({"quickMessageIds":[3,4]})"},
    {"Faq",
     [](AgentChats& c) -> QCoro::Task<> {
         co_await c.virtualConversationsApi().getFaq(QStringLiteral("u-1"));
     },
     "GET", "/api/apps/vc/faqs", "faqUuid=u-1", ""},
    {"Booking",
     [](AgentChats& c) -> QCoro::Task<> { co_await c.virtualConversationsApi().getBookingById(11); }, "GET",
     "/api/apps/vc/bookings", "bookingId=11", ""},
    {"InitiateVideoCall",
     [](AgentChats& c) -> QCoro::Task<> {
         co_await c.virtualConversationsApi().initiateVideoCall(5, QStringLiteral("2026-01-02T03:04:05Z"));
     },
     "POST", "/api/apps/vc/twilio/initiate_video_call", "",
     R"({"data":{"conversationId":5,"requestedAt":"2026-01-02T03:04:05Z"}})"},
    {"InviteByPhone",
     [](AgentChats& c) -> QCoro::Task<> {
         // Shares its path with the e-mail invitation. Which of mobileNumber or email is present
         // tells the two apart, and an empty message is sent in both.
         co_await c.virtualConversationsApi().inviteToVideoCallByMobileNumber(
             QStringLiteral("id-1"), QStringLiteral("+15550100"), QStringLiteral("room-1"));
     },
     "POST", "/api/apps/vc/twilio/invite_to_video_call", "",
     R"({"data":{"identity":"id-1","roomId":"room-1","message":"","mobileNumber":"+15550100"}})"},
    {"InviteByEmail",
     [](AgentChats& c) -> QCoro::Task<> {
         co_await c.virtualConversationsApi().inviteToVideoCallByEmail(
             QStringLiteral("a@b.c"), QStringLiteral("id-1"), QStringLiteral("room-1"));
     },
     "POST", "/api/apps/vc/twilio/invite_to_video_call", "",
     R"({"data":{"identity":"id-1","roomId":"room-1","message":"","email":"a@b.c"}})"},
    {"OutgoingVoiceCall",
     [](AgentChats& c) -> QCoro::Task<> {
         co_await c.virtualConversationsApi().initiateOutgoingVoiceCall(5);
     },
     "POST", "/api/apps/vc/twilio/initiate_outgoing_voice_call", "", R"({"data":{"conversationId":5}})"},
};

// Every row gets a fixture of its own, so generation starts at 1 each time and no row sees
// another's requests.
class VcEndpoint : public VcClient, public ::testing::WithParamInterface<Endpoint> {};

TEST_P(VcEndpoint, ReachesTheServiceWithItsVerbPathAndMessage) {
    const Endpoint& endpoint = GetParam();
    signIn();
    // An empty object is the least that serves every row: some calls reject an empty body, but a
    // message without fields parses.
    replyBody = "{}";
    await(endpoint.call(*chats));
    // The sign-in was recorded first, so the last entry belongs to the endpoint under test.
    const PeerRequest& request = peer.requests().back();
    EXPECT_EQ(request.method, QString::fromLatin1(endpoint.method));
    EXPECT_EQ(request.path, QString::fromLatin1(endpoint.path));
    EXPECT_EQ(request.query, QString::fromLatin1(endpoint.query));
    // Tests the first character, so "" means that the request must carry no body.
    if (*endpoint.body) {
        EXPECT_EQ(request.body.toStdString(), endpoint.body);
        EXPECT_TRUE(
            request.header(QStringLiteral("content-type")).startsWith(QStringLiteral("application/json")));
    } else {
        EXPECT_TRUE(request.body.isEmpty());
    }
    EXPECT_EQ(request.header(QStringLiteral("authorization")), QStringLiteral("Bearer acc-1"));
}

// Names each case after its row, for example
// Operations/VcEndpoint.ReachesTheServiceWithItsVerbPathAndMessage/Faq, so one endpoint can be
// picked with a filter.
INSTANTIATE_TEST_SUITE_P(Operations, VcEndpoint, ::testing::ValuesIn(kEndpoints),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Transport ----

TEST_F(VcClient, DeviceHeadersGoInLowerCase) {
    EXPECT_THROW(await(chats->virtualConversationsApi().getChatWidgetById(1)), HttpError); // not signed in
    const PeerRequest& request = peer.requests().back();
    // Looks at the names as the peer received them, since a lookup by header name might hide a
    // difference in case.
    for (const char* name : {"deviceos", "deviceosversion", "deviceid", "deviceappversion", "bundleid"}) {
        EXPECT_TRUE(request.headerNames.contains(QString::fromLatin1(name))) << name;
    }
    EXPECT_EQ(request.header(QStringLiteral("deviceappversion")), QStringLiteral("3.4.5"));
    EXPECT_EQ(request.header(QStringLiteral("bundleid")), QStringLiteral("org.orvo.desktop"));
}

// Steps through replies that carry status 200 but differ in shape. What counts as an error depends
// on the call: an empty body is a missing conversation for one and a format error for another.
TEST_F(VcClient, EmptyAndUnknownReplies) {
    signIn();
    replyBody = "";
    EXPECT_FALSE(await(chats->virtualConversationsApi().getConversation(42)).has_value());
    EXPECT_THROW(await(chats->virtualConversationsApi().getChatWidgetById(1)), ProtoFormatError);
    // Unknown fields are skipped both inside data and at the top level, so the service can add
    // fields without breaking this client.
    replyBody = R"({"data":{"id":42,"brandNewField":{"x":1}},"meta2":[]})";
    const auto item = await(chats->virtualConversationsApi().getConversation(42));
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->data().id(), 42U);
    // A known field of the wrong type is an error, not something to skip.
    replyBody = R"({"data":{"id":"forty-two"}})";
    EXPECT_THROW(await(chats->virtualConversationsApi().getConversation(42)), ProtoFormatError);
    replyBody = R"({"whatever":1})";
    await(chats->groupSettingsApi().removeQuickMessage({1}));
    // Valid JSON, but a message must be an object at the top.
    replyBody = R"([1,2])";
    EXPECT_THROW(await(chats->virtualConversationsApi().getChatWidgetById(1)), ProtoFormatError);
}

// The bodies are plain text, HTML and broken JSON, so this fails if the client starts parsing the
// reply to a delete.
TEST_F(VcClient, ADeleteSucceedsWhateverBodyTheServiceSends) {
    signIn();
    for (const QByteArray& body : {QByteArray("Deleted"), QByteArray("<html>ok</html>"), QByteArray("[1,")}) {
        replyBody = body;
        EXPECT_NO_THROW(await(chats->groupSettingsApi().removeQuickMessage({3, 4}))) << body.toStdString();
    }
    EXPECT_EQ(peer.requests().back().method, QStringLiteral("DELETE"));
}

TEST_F(VcClient, ReplyOverTheSizeLimitIsCutOff) {
    signIn();
    // The text value alone is as long as the limit, so the JSON around it takes the reply over.
    replyBody =
        "{\"data\":{\"id\":1,\"reasonOfVisit\":\"" + QByteArray(VcTransport::kMaxReplyBytes, 'x') + "\"}}";
    EXPECT_THROW(await(chats->virtualConversationsApi().getConversation(1)), HttpError);
    // A small reply must work straight after, which shows that the cut-off did not leave the
    // client unusable.
    replyBody = R"({"data":{"id":1}})";
    EXPECT_TRUE(await(chats->virtualConversationsApi().getConversation(1)).has_value());
}

// The reference taken before dispose is used after it: the getter throws StateError, while a call
// through the old reference fails as a request with HttpError. The API objects therefore have to
// stay alive until the client itself is destroyed.
TEST_F(VcClient, ApiObjectsAreCachedAndRefusedAfterDispose) {
    EXPECT_EQ(&chats->virtualConversationsApi(), &chats->virtualConversationsApi());
    VirtualConversationsApi& api = chats->virtualConversationsApi();
    chats->dispose();
    try {
        chats->virtualConversationsApi();
        FAIL() << "expected the getter to fail";
    } catch (const StateError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Could not get/create api instance after dispose."));
    }
    EXPECT_THROW(await(api.getChatWidgetById(1)), HttpError);
}

TEST_F(VcClient, PlainHttpIsRefusedOutsideTests) {
    // The client was built while plain HTTP was still allowed, so the refusal has to come when the
    // request is made, before anything reaches the peer.
    VcTransport::setPlainHttpAllowedForTesting(false);
    EXPECT_THROW(await(chats->virtualConversationsApi().getChatWidgetById(1)), StateError);
    EXPECT_TRUE(peer.requests().isEmpty());
}

// ---- Sign-in and renewal ----

TEST_F(VcClient, SignInSetsTheBearerOfLaterRequests) {
    signIn();
    // The request helper fills in the provider itself; the caller gives only identifier and
    // secret.
    EXPECT_EQ(peer.requests().front().body.toStdString(),
              R"({"provider":"CREDENTIALS","identifier":"ann@orvo.test","secret":"pw-secret-1"})");
    const auto item = await(chats->virtualConversationsApi().getConversation(42));
    EXPECT_EQ(item->data().status(), pb::chat::OPEN);
    EXPECT_EQ(peer.requests().back().header(QStringLiteral("authorization")), QStringLiteral("Bearer acc-1"));
}

TEST_F(VcClient, ExpiredTokenRenewsOnceAndRepeatsOnce) {
    signIn();
    signIn(); // a second sign-in must not add a second renewal
    // The service now accepts acc-2 while the client still holds acc-1. The renewal moves the
    // counter on to 3, hence acc-3 in the repeated request.
    expireToken();
    const auto item = await(chats->virtualConversationsApi().getConversation(42));
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->data().id(), 42U);
    EXPECT_EQ(peer.count(QStringLiteral("POST"), QStringLiteral("/api/apps/vc/renew")), 1);
    EXPECT_EQ(peer.count(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/conversations/42")), 2);
    // The order is two sign-ins, the refused GET, the renewal and the repeated GET, so the renewal
    // is second from the end.
    const PeerRequest& renew = peer.requests().at(peer.requests().size() - 2);
    EXPECT_EQ(renew.body.toStdString(), R"({"accessToken":"acc-1","refreshToken":"ref-1"})");
    EXPECT_EQ(peer.requests().back().header(QStringLiteral("authorization")), QStringLiteral("Bearer acc-3"));
    // The new pair is kept for what follows.
    await(chats->virtualConversationsApi().getConversation(42));
    EXPECT_EQ(peer.count(QStringLiteral("POST"), QStringLiteral("/api/apps/vc/renew")), 1);
}

// Two requests refused with the same old token must wait for one renewal and then each be repeated
// once. A second renewal would send an outdated pair.
TEST_F(VcClient, TwoCallersAtOnceShareOneRenewal) {
    signIn();
    holdUntil = 2;
    auto first = chats->virtualConversationsApi().getConversation(1);
    auto second = chats->virtualConversationsApi().getConversation(2);
    // Both GETs must be at the peer before either is answered. Otherwise the second might start
    // after the renewal and never meet a 401.
    ASSERT_TRUE(test::waitUntil([&] { return peer.heldCount() == 2; }));
    // Holding ends before the answers go out, because the repeated GETs pass through serve again
    // and would hang.
    holdUntil = 0;
    expireToken();
    // With the sign-in at index 0, the held requests are 1 and 2. The position is saved now
    // because the list grows once the renewal arrives.
    const int firstIndex = int(peer.requests().size()) - 2;
    peer.respond(firstIndex, PeerReply{401, R"({"error":"token expired"})"});
    peer.respond(firstIndex + 1, PeerReply{401, R"({"error":"token expired"})"});
    EXPECT_TRUE(await(std::move(first)).has_value());
    EXPECT_TRUE(await(std::move(second)).has_value());
    EXPECT_EQ(peer.count(QStringLiteral("POST"), QStringLiteral("/api/apps/vc/renew")), 1);
    EXPECT_EQ(peer.count(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/conversations/1")), 2);
    EXPECT_EQ(peer.count(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/conversations/2")), 2);
}

// The renewal itself succeeds and yields acc-2, but the repeat is refused as well. That second 401
// must end the call, or the client would loop between renewing and repeating.
TEST_F(VcClient, RepeatAnswering401ReachesTheCallerWithoutASecondRenewal) {
    signIn();
    alwaysUnauthorized = true;
    try {
        await(chats->virtualConversationsApi().getConversation(42));
        FAIL() << "expected the 401";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.statusCode(), 401);
    }
    EXPECT_EQ(peer.count(QStringLiteral("POST"), QStringLiteral("/api/apps/vc/renew")), 1);
    EXPECT_EQ(peer.count(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/conversations/42")), 2);
}

// Without a new token there is nothing to repeat with, so the GET is sent once and the caller sees
// a 401. The old pair stays in the transport.
TEST_F(VcClient, RefusedRenewalKeepsThePairAndLogsTheFailure) {
    signIn();
    refuseRenewal = true;
    expireToken();
    try {
        await(chats->virtualConversationsApi().getConversation(42));
        FAIL() << "expected the 401";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.statusCode(), 401);
    }
    // Two requests were answered with 401, the GET and the renewal, yet a single warning is
    // expected.
    EXPECT_EQ(logs.count(QStringLiteral("Request failed:"), AppLogLevel::warn), 1);
    EXPECT_EQ(chats->transport().authToken()->accessToken, QStringLiteral("acc-1"));
    EXPECT_EQ(peer.count(QStringLiteral("GET"), QStringLiteral("/api/apps/vc/conversations/42")), 1);
}

// With no pair held there is nothing to renew, so the 401 goes straight to the caller. No request
// line is logged and no token is stored.
TEST_F(VcClient, WrongSecretOnTheFirstSignInIsNeitherRenewedNorLogged) {
    try {
        await(chats->virtualConversationsApi().signIn(
            BaseAuthApi::signInRequest(QStringLiteral("ann@orvo.test"), QStringLiteral("wrong"))));
        FAIL() << "expected the refusal";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.statusCode(), 401);
    }
    EXPECT_EQ(peer.count(QStringLiteral("POST"), QStringLiteral("/api/apps/vc/renew")), 0);
    EXPECT_FALSE(logs.contains(QStringLiteral("REQUEST ")));
    EXPECT_FALSE(chats->transport().authToken().has_value());
}

// Drives secrets through request bodies, reply bodies and nested lists, then searches the joined
// log for each of them. A new kind of secret in a message belongs in this list too.
TEST_F(VcClient, LogsCarryNoSecretAndCutLongBodies) {
    signIn();
    signIn(); // logged now: the identifier shows, the secret does not
    replyBody =
        R"({"data":[{"id":1,"items":[{"field":{"webhookSecret":"hook-secret-1","webhookUrl":"u"}}]}]})";
    await(chats->virtualConversationsApi().getQuickForms(VirtualConversationsApi::quickFormsRequest(3)));
    replyBody = R"({"data":{"token":"video-token-1","roomName":"r"}})";
    await(chats->virtualConversationsApi().initiateVideoCall(5, QStringLiteral("2026-01-02T03:04:05Z")));
    // One repeated letter makes a leak easy to find: a run of ten would show up even if the log
    // had cut the text short.
    const QString longText(3000, QLatin1Char('x'));
    replyBody = "{}";
    await(chats->groupSettingsApi().createQuickMessage(longText));
    await(chats->virtualConversationsApi().getQuickMessages(7));

    const QString all = logs.records().join(QLatin1Char('\n'));
    // A query an endpoint writes into its path is part of the line too.
    EXPECT_TRUE(all.contains(QStringLiteral("REQUEST GET ") + peer.baseUrl() +
                             QStringLiteral("/api/apps/vc/quick_messages?chat_widget_id=7")));
    for (const char* secret :
         {"pw-secret-1", "acc-1", "ref-1", "ws-secret-1", "hook-secret-1", "video-token-1"}) {
        EXPECT_FALSE(all.contains(QString::fromLatin1(secret))) << secret;
    }
    // The client's info lines are written at error level.
    EXPECT_GE(logs.count(QStringLiteral("REQUEST POST "), AppLogLevel::error), 1);
    // Bodies show their keys and each text's length only: no address, no message text.
    EXPECT_TRUE(all.contains(QStringLiteral("\"identifier\":\"<13 chars>\",\"secret\":\"<SECRET>\"")));
    // The address has 13 characters, which is why the line checked above shows it as <13 chars>.
    EXPECT_FALSE(all.contains(QStringLiteral("ann@orvo.test")));
    EXPECT_TRUE(all.contains(QStringLiteral("{\"data\":{\"message\":\"<3000 chars>\"}}")));
    EXPECT_FALSE(all.contains(QStringLiteral("xxxxxxxxxx")));
}

// A reply far larger than asked for is logged by its size: parsed, shaped and written out
// whole only to be cut, it would hold the interface thread. A patient search's words are
// logged by their length.
TEST_F(VcClient, AHugeReplyIsLoggedByItsSizeAndASearchByItsLength) {
    signIn();
    signIn();
    // Builds 2000 conversations, 162900 bytes in all. The comma goes in front of every item but
    // the first, so the JSON stays valid and the call succeeds.
    QByteArray rooms = R"({"data":[)";
    for (int i = 0; i < 2000; ++i) {
        rooms += (i > 0 ? "," : "") + QByteArray(R"({"id":)") + QByteArray::number(i) +
                 R"(,"status":"OPEN","patient":{"id":7,"firstName":"Pat","lastName":"Doe"}})";
    }
    rooms += "]}";
    replyBody = rooms;
    await(chats->virtualConversationsApi().getConversationsList(VirtualConversationsApi::conversationsRequest(
        std::nullopt, QStringLiteral("me"), QStringLiteral("open"), 1, 20)));
    replyBody = R"({"data":[]})";
    await(chats->virtualConversationsApi().getPatientsList(
        VirtualConversationsApi::patientsRequest(1, false, 2, QStringLiteral("Pat Doe"))));

    const QString all = logs.records().join(QLatin1Char('\n'));
    // The size comes from the body just built, so the rows can change without touching this check.
    EXPECT_TRUE(all.contains(QStringLiteral(" Response Data: <%1 bytes>").arg(rooms.size())))
        << all.toStdString();
    // The rooms hold Pat and Doe in separate fields, so the two words side by side could only come
    // from the search.
    EXPECT_FALSE(all.contains(QStringLiteral("Pat Doe")));
    EXPECT_FALSE(all.contains(QStringLiteral("Pat%20Doe")));
}

} // namespace
} // namespace orvo::vc
