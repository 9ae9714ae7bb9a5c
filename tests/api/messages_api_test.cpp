#include "api/apis/messages_api.h"
#include "api/http/http_error.h"
#include "api/support/api_environment.h"
#include "domain/exceptions/typed_exceptions.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

class MessagesApiTest : public test::NetworkingTest {
protected:
    void SetUp() override {
        NetworkingTest::SetUp();
        Networking::setInstance(networkingFor(*service, test::signInTokens(*service)));
        service->configure(Json{{"conversations", {"c-1", "c-2"}}});
        service->resetRequests();
    }

    // The body of the only request to `path`.
    Json onlyBody(const QString& path) {
        const Json requests = service->requestsTo(path);
        EXPECT_EQ(requests.size(), 1u) << path.toStdString();
        return requests.empty() ? Json() : requests.back()["body"];
    }
};

ConversationStatusesUpdate update(std::optional<bool> muted, std::optional<bool> starred,
                                  std::optional<bool> archived) {
    ConversationStatusesUpdate change;
    change.uuid = QStringLiteral("c-1");
    change.muted = muted;
    change.starred = starred;
    change.archived = archived;
    change.deleted = true; // never sent
    change.lastDeleteTimestamp = QDateTime::fromMSecsSinceEpoch(5);
    return change;
}

TEST_F(MessagesApiTest, ConversationFlagsSendOnlyTheFlagsThatAreSetAndDeleteSendsTheUuid) {
    const struct {
        const char* name;
        ConversationStatusesUpdate change;
        Json expected;
    } cases[] = {
        {"starred alone", update(std::nullopt, true, std::nullopt), Json{{"uuid", "c-1"}, {"starred", true}}},
        {"all three", update(false, true, true),
         Json{{"uuid", "c-1"}, {"muted", false}, {"starred", true}, {"archived", true}}},
        {"none", update(std::nullopt, std::nullopt, std::nullopt), Json{{"uuid", "c-1"}}},
    };
    for (const auto& c : cases) {
        service->resetRequests();
        test::await(MessagesAPI::updateConversationStatuses(c.change));
        const Json request = service->requestsTo(QStringLiteral("/conversations")).at(0);
        EXPECT_EQ(request["method"], "PUT") << c.name;
        EXPECT_EQ(request["body"].dump(), c.expected.dump()) << c.name; // keys in this order
    }

    test::await(MessagesAPI::deleteConversation(QStringLiteral("c-2")));
    const Json removal = service->requestsTo(QStringLiteral("/conversations")).back();
    EXPECT_EQ(removal["method"], "DELETE");
    EXPECT_EQ(removal["body"].dump(), Json({{"uuid", "c-2"}}).dump());

    const ConversationStatusesResponse statuses = test::await(MessagesAPI::getConversationsStatuses());
    ASSERT_EQ(statuses.data.size(), 2);
    EXPECT_EQ(statuses.data[0].uuid, QStringLiteral("c-1"));
    EXPECT_EQ(statuses.data[0].archived, true);
    EXPECT_EQ(statuses.data[0].deleted, false);
    EXPECT_EQ(statuses.data[1].deleted, true);
    EXPECT_TRUE(statuses.data[1].lastDeleteTimestamp.has_value());

    // The server's refusal reaches the caller unchanged.
    for (auto call : {+[] { test::await(MessagesAPI::deleteConversation(QStringLiteral("unknown"))); },
                      +[] {
                          ConversationStatusesUpdate change = update(true, std::nullopt, std::nullopt);
                          change.uuid = QStringLiteral("unknown");
                          test::await(MessagesAPI::updateConversationStatuses(change));
                      }}) {
        try {
            call();
            ADD_FAILURE() << "an unknown conversation is refused";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.statusCode(), 404);
        }
    }
}

TEST_F(MessagesApiTest, RequestsCarryTheirBodiesAsTheServerExpectsThem) {
    // The stand-in answers these routes 404; what matters here is what was sent.
    auto sendIgnoringReply = [](auto task) {
        try {
            test::await(std::move(task));
        } catch (const HttpError&) {
        }
    };
    sendIgnoringReply(MessagesAPI::getSecureMessages(CancelToken(), 0));
    sendIgnoringReply(MessagesAPI::getSecureMessages(CancelToken(), 17));
    sendIgnoringReply(MessagesAPI::getSecureMessageStatuses(CancelToken(), 0));
    sendIgnoringReply(MessagesAPI::getSecureMessageStatuses(CancelToken(), 17));
    const Json pages = service->requestsTo(QStringLiteral("/reverse_secure_messages"));
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0]["body"], (Json{{"per_page", 200}}));
    EXPECT_EQ(pages[1]["body"], (Json{{"per_page", 200}, {"catchup_msg_marker", 17}}));
    const Json statusPages = service->requestsTo(QStringLiteral("/reverse_secure_message_statuses"));
    ASSERT_EQ(statusPages.size(), 2u);
    EXPECT_EQ(statusPages[0]["body"], (Json{{"per_page", 200}}));
    EXPECT_EQ(statusPages[1]["body"], (Json{{"per_page", 200}, {"catchup_status_marker", 17}}));

    const QDateTime readAt = QDateTime::fromMSecsSinceEpoch(1765780000123);
    sendIgnoringReply(MessagesAPI::markAllRead(readAt));
    const Json marker = onlyBody(QStringLiteral("/messages/mark_all_read"));
    EXPECT_EQ(marker, (Json{{"read_time_marker", 1765780000123LL}})) << "milliseconds, not seconds";

    sendIgnoringReply(MessagesAPI::deleteQuickMessage(QStringLiteral("q1")));
    const Json removal = service->requestsTo(QStringLiteral("/quick_messages/q1")).at(0);
    EXPECT_EQ(removal["method"], "DELETE");
    EXPECT_EQ(removal["body"], "") << "no body";
    sendIgnoringReply(MessagesAPI::deleteQuickMessage(QStringLiteral("../conversations?x")));
    EXPECT_TRUE(service->requestsTo(QStringLiteral("/conversations")).empty())
        << "a uuid stays inside its path segment";

    sendIgnoringReply(MessagesAPI::addQuickMessage({QStringLiteral("On my way"), QStringLiteral("main")}));
    EXPECT_EQ(onlyBody(QStringLiteral("/quick_messages/")).dump(),
              Json({{"message", "On my way"}, {"category", "main"}}).dump());

    MessageToNonOrvoUserRequest message;
    message.body = QStringLiteral("Please call back");
    message.subject = QString();
    message.mobile = QStringLiteral("+15550100");
    sendIgnoringReply(MessagesAPI::sendMessageToNonOrvoUser(message));
    EXPECT_EQ(
        onlyBody(QStringLiteral("/send_message_to_non_orvo_user")).dump(),
        R"({"first_name":null,"middle_name":null,"last_name":null,"body":"Please call back","subject":"",)"
        R"("version":null,"call_id":null,"conversation_uuid":null,"email":null,"mobile":"+15550100",)"
        R"("attachment":null})");
}

TEST(MessagesApiRecordsTest, RepliesAreReadWithTheirDefaultsAndFailOnMissingOrWrongKeys) {
    const Json sip{{"ipv4", "10.0.0.5"}, {"port", 5061}, {"transport", "TLS"}, {"url", "sip.orvo.test"}};
    const GetSipInfoResponse info = GetSipInfoResponse::fromMap(sip);
    EXPECT_FALSE(info.multiDevice);
    EXPECT_EQ(
        info.toJson(),
        QStringLiteral(
            R"({"ipv4":"10.0.0.5","multi_device":false,"port":5061,"transport":"TLS","url":"sip.orvo.test"})"));
    for (const char* key : {"ipv4", "port", "transport", "url"}) {
        Json broken = sip;
        broken.erase(key);
        EXPECT_THROW(GetSipInfoResponse::fromMap(broken), JsonReadError) << key;
    }

    const Json page{{"last_catchup_msg_marker", 9}, {"per_page", 200}, {"secure_messages", {{{"id", 1}}}}};
    const GetSecureMessagesResponse messages = GetSecureMessagesResponse::fromMap(page);
    EXPECT_EQ(messages.lastCatchupMsgMarker, 9);
    EXPECT_EQ(messages.total, 0);
    ASSERT_EQ(messages.secureMessages.size(), 1);
    EXPECT_EQ(messages.secureMessages[0], (Json{{"id", 1}}));
    for (const char* key : {"last_catchup_msg_marker", "per_page", "secure_messages"}) {
        Json broken = page;
        broken.erase(key);
        EXPECT_THROW(GetSecureMessagesResponse::fromMap(broken), JsonReadError) << key;
    }
    Json wrongMarker = page;
    wrongMarker["last_catchup_msg_marker"] = "9";
    EXPECT_THROW(GetSecureMessagesResponse::fromMap(wrongMarker), JsonReadError);
    const GetSecureMessageStatusesResponse statuses = GetSecureMessageStatusesResponse::fromMap(Json{
        {"last_catchup_status_marker", 4}, {"per_page", 200}, {"total", 7}, {"msg_statuses", Json::array()}});
    EXPECT_EQ(statuses.lastCatchupStatusMarker, 4);
    EXPECT_EQ(statuses.total, 7);

    const ConversationStatusesResponse flags = ConversationStatusesResponse::fromMap(
        Json{{"data",
              {{{"attributes",
                 {{"conversation_uuid", "c-1"}, {"muted", nullptr}, {"last_delete_timestamp", "x"}}}},
               {{"attributes",
                 {{"conversation_uuid", "c-2"}, {"deleted", true}, {"last_delete_timestamp", 1000}}}}}}});
    ASSERT_EQ(flags.data.size(), 2);
    EXPECT_EQ(flags.data[0].muted, false);
    EXPECT_FALSE(flags.data[0].lastDeleteTimestamp.has_value());
    EXPECT_EQ(flags.data[1].lastDeleteTimestamp, QDateTime::fromMSecsSinceEpoch(1000));

    EXPECT_NO_THROW(MessageToNonOrvoUserResponse::fromMap(Json{{"call_id", "m-1"}, {"receiver_orvo_id", 4}}));
    EXPECT_THROW(MessageToNonOrvoUserResponse::fromMap(Json{{"sip_uri", 5}}), JsonReadError);
    EXPECT_THROW(MessageToNonOrvoUserResponse::fromMap(Json{{"receiver_orvo_id", "4"}}), JsonReadError);

    const Json added{
        {"data", {{"attributes", {{"uuid", "q-9"}, {"message", "Hi"}, {"category", "main"}, {"id", 31}}}}}};
    EXPECT_EQ(AddQuickMessageResponse::fromMap(added), (AddQuickMessageResponse{"q-9", "Hi", "main", 31}));
    Json noId = added;
    noId["data"]["attributes"].erase("id");
    EXPECT_THROW(AddQuickMessageResponse::fromMap(noId), JsonReadError);
}

TEST(MessagesApiWithoutClientTest, EveryOperationFailsBeforeSendingAnything) {
    Networking::destroy();
    const std::vector<std::function<void()>> calls = {
        [] { test::await(MessagesAPI::getSipInfo()); },
        [] { test::await(MessagesAPI::getSecureMessages(CancelToken(), 0)); },
        [] { test::await(MessagesAPI::getConversationsStatuses()); },
        [] {
            test::await(MessagesAPI::updateConversationStatuses(update(true, std::nullopt, std::nullopt)));
        },
        [] { test::await(MessagesAPI::deleteConversation(QStringLiteral("c-1"))); },
        [] { test::await(MessagesAPI::markAllRead(QDateTime::currentDateTime())); },
        [] { test::await(MessagesAPI::deleteQuickMessage(QStringLiteral("q1"))); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "no client";
        } catch (const NetworkingException& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Networking instance not initialized."));
        }
    }
}

} // namespace
} // namespace orvo
