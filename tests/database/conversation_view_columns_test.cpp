// The view's two JSON columns as the list reads them: every form SQLite writes reads back
// exactly, and anything else reads as the full JSON reader has it, errors included.
#include "database/entities/conversation_view.h"
#include "domain/json/json.h"

#include <gtest/gtest.h>

#include <optional>

namespace orvo {
namespace {

struct ContactCase {
    const char* json;
    std::int64_t orvoId;
    QString firstName;
    std::optional<QString> lastName;
    std::optional<QString> email;
};

TEST(ConversationViewColumnsTest, ContactReadsEveryFormTheViewWrites) {
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    const ContactCase cases[] = {
        {R"({"orvo_id":7,"first_name":"Ann","members":null,"last_name":"Lee","avatar":null,)"
         R"("presence_status":null,"email":"a@b.c"})",
         7, QStringLiteral("Ann"), QStringLiteral("Lee"), QStringLiteral("a@b.c")},
        // Escapes, an escaped pair, a raw pair, a group's members text, spaces and a negative id.
        {R"( { "orvo_id" : -9223372036854775808 , "first_name" : "A\"n\\n\/\n\t\u00e9\ud83d\ude00x",)"
         R"( "members" : "[{\"id\":1}]" , "last_name" : null } )",
         std::numeric_limits<std::int64_t>::min(), QStringLiteral("A\"n\\n/\n\t\u00e9") + smile + u'x',
         std::nullopt, std::nullopt},
        {"{\"orvo_id\":0,\"first_name\":\"\xF0\x9F\x98\x80\",\"email\":\"\"}", 0, smile, std::nullopt,
         QString()},
        // Forms SQLite does not write still read as JSON has them: a nested value, a repeated key.
        {R"({"orvo_id":3,"members":{"a":[1,2.5,true]},"first_name":"Bo"})", 3, QStringLiteral("Bo"),
         std::nullopt, std::nullopt},
        {R"({"orvo_id":3,"first_name":"Bo","first_name":"Cy"})", 3, QStringLiteral("Cy"), std::nullopt,
         std::nullopt},
    };
    for (const ContactCase& c : cases) {
        SCOPED_TRACE(c.json);
        const ConversationViewContact contact =
            ConversationContactConverter::decode(QString::fromUtf8(c.json));
        EXPECT_EQ(contact.orvoId, c.orvoId);
        EXPECT_EQ(contact.firstName, c.firstName);
        EXPECT_EQ(contact.lastName, c.lastName);
        EXPECT_EQ(contact.email, c.email);
        EXPECT_EQ(contact.avatar, std::nullopt);
        EXPECT_EQ(contact.presenceStatus, std::nullopt);
    }
}

TEST(ConversationViewColumnsTest, LastMessageReadsItsFieldsAndKeepsTheirTypes) {
    const ConversationViewLastMessage message = ConversationLastMessageConverter::decode(QStringLiteral(
        R"({"uuid":"u-1","text":"line one\nline two","status":2,"message_type":1,"media_file_id":42,)"
        R"("media_file_type":null,"payload_type":null,"payload":"{\"k\":\"v\"}"})"));
    EXPECT_EQ(message.uuid, QStringLiteral("u-1"));
    EXPECT_EQ(message.text, QStringLiteral("line one\nline two"));
    EXPECT_EQ(message.status, static_cast<ChatMessageStatus>(2));
    EXPECT_EQ(message.type, static_cast<ChatMessageType>(1));
    EXPECT_EQ(message.mediaFileId, 42);
    EXPECT_EQ(message.mediaFileType, std::nullopt);
    EXPECT_EQ(message.payloadType, std::nullopt);
    EXPECT_EQ(message.payload, QStringLiteral(R"({"k":"v"})"));
}

TEST(ConversationViewColumnsTest, BadColumnsFailAsJsonReadErrors) {
    const char* const contacts[] = {
        R"({"first_name":"Ann"})",                               // no id
        R"({"orvo_id":7,"first_name":null})",                    // a null name
        R"({"orvo_id":"7","first_name":"Ann"})",                 // an id as text
        R"({"orvo_id":7.5,"first_name":"Ann"})",                 // a real id
        R"({"orvo_id":9223372036854775808,"first_name":"Ann"})", // past 64 bits
        R"({"orvo_id":07,"first_name":"Ann"})",                  // a leading zero
        R"({"orvo_id":7,"first_name":"Ann","email":5})",         // an email as a number
        R"({"orvo_id":7,"first_name":"\ud83d"})",                // a lone escaped surrogate
        R"({"orvo_id":7,"first_name":"Ann")",                    // cut short
        R"({"orvo_id":7,"first_name":"Ann"} x)",                 // trailing text
        "",
    };
    for (const char* text : contacts) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ConversationContactConverter::decode(QString::fromUtf8(text)), JsonReadError);
    }
    EXPECT_THROW(ConversationLastMessageConverter::decode(QStringLiteral(R"({"uuid":"u","text":"t"})")),
                 JsonReadError);
    EXPECT_THROW(ConversationLastMessageConverter::decode(
                     QStringLiteral(R"({"uuid":"u","text":"t","status":1,"media_file_id":true})")),
                 JsonReadError);
    // A raw control character inside a string is not JSON.
    EXPECT_THROW(ConversationLastMessageConverter::decode(
                     QStringLiteral("{\"uuid\":\"u\",\"text\":\"a\x01\",\"status\":1}")),
                 JsonReadError);
}

} // namespace
} // namespace orvo
