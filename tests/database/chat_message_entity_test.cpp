/*
 * Checks how chat messages are turned into the SIP body, the quoted JSON form, the last-message
 * summary and database rows, and how the JSON and row forms are read back. Small builders produce
 * a plain message, a conversation and a media file, and each test changes what it needs on its own
 * copy. The SIP cases are a table of edits with the exact text expected afterwards, run by one
 * parameterised test. The remaining tests mostly convert an entity, read it back and compare it
 * with the original, or feed in altered maps and rows to pin which input is tolerated and which
 * throws.
 */
#include "database/entities/chat_message_entity.h"
#include "database/entities/chat_message_with_attachment.h"

#include <gtest/gtest.h>

#include <memory>

namespace orvo {
namespace {

// Building the time in UTC keeps the expected timestamps independent of the time zone of the
// machine running the tests.
QDateTime utc(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

// 2024-03-05T07:08:09.010Z
constexpr qint64 kCreated = 1709622489010;

// Sets little beyond the basics, so the optional fields stay empty. The expected strings below
// spell these values out, so a change here must be carried over to kBase and to the quotedMessage
// case.
ChatMessageEntity message() {
    ChatMessageEntity m;
    m.uuid = QStringLiteral("0123456789abcdef0123456789abcdef");
    // Must stay equal to the uuid in conversation(), since kBase expects this one value in the
    // body whichever object supplies it.
    m.conversationUuid = QStringLiteral("c0ffee00c0ffee00c0ffee00c0ffee00");
    m.createdAt = utc(kCreated);
    m.deviceReceivedAt = utc(kCreated);
    // The SIP body writes this number as the string "42", while the quoted form keeps it as the
    // bare number 42.
    m.senderOrvoId = 42;
    m.text = QStringLiteral("Bed 4 \"now\" ü");
    // Normal priority and the regular type are left out of the SIP body, which is why kBase has
    // neither key. The quoted form does write them, as "normal" and 1.
    m.priority = ChatMessagePriority::normal;
    m.type = ChatMessageType::regular;
    m.status = ChatMessageStatus::pending;
    return m;
}

ConversationEntity conversation(OrvoContactType type = OrvoContactType::user) {
    ConversationEntity c;
    c.uuid = QStringLiteral("c0ffee00c0ffee00c0ffee00c0ffee00");
    c.subject = QStringLiteral("Ward 3");
    // Ends up as the string "77" in toUserId unless the message has a responseToOrvoId.
    c.contactOrvoId = 77;
    c.contactType = type;
    c.lastUpdatedAt = utc(kCreated);
    return c;
}

// Leaves the thumbnail and both file paths unset. The attachment cases expect a null thumbnail
// because of this, and the attachment-parameter test adds the paths one at a time.
MediaFileEntity mediaFile() {
    MediaFileEntity f;
    // Same id as mediaFileId in fullMessage(), so the two describe a matching message and file in
    // the joined-row test.
    f.id = 9;
    f.mime = QStringLiteral("image/png");
    f.key = QStringLiteral("k3y");
    f.fileName = QStringLiteral("scan.png");
    f.fileExt = QStringLiteral("png");
    f.size = 2048;
    f.checksum = QStringLiteral("abc");
    f.url = QStringLiteral("https://files.example/1");
    f.encryptionMethod = 2;
    f.timestamp = utc(kCreated);
    f.mediaType = MediaFileType::image;
    return f;
}

// Body of the unmodified message without its closing brace, so a case can append further keys
// before ending the object. The key order matters because the comparison is on text. An unset
// display sender appears as the string "null", not as a JSON null, unlike a missing subject.
const QString kBase = QStringLiteral(
    R"({"text":"Bed 4 \"now\" ü","requiresAcknowledgement":false,"conversationSubject":"Ward 3",)"
    R"("messageId":"0123456789abcdef0123456789abcdef","createdAt":"2024-03-05T07:08:09.010Z","senderOrvoId":"42",)"
    R"("displaySenderOrvoId":"null","toUserId":"77","recipientType":"user",)"
    R"("conversationUuid":"c0ffee00c0ffee00c0ffee00c0ffee00")");

// One row of the table: an edit applied to fresh fixtures and the complete body expected
// afterwards.
struct SipCase {
    // Becomes part of the generated test name, so it has to be unique in the table and contain
    // characters that GoogleTest accepts in names.
    const char* name;
    // Takes references so the edit acts on the objects the test then serialises. The file arrives
    // empty, and a case that wants an attachment has to assign one.
    std::function<void(ChatMessageEntity&, ConversationEntity&, std::optional<MediaFileEntity>&)> change;
    QString expected;
};

class SipBodyTest : public ::testing::TestWithParam<SipCase> {};

// Compares dumped text rather than parsed JSON, so key order, escaping and the difference between
// a missing key and a null are all checked.
TEST_P(SipBodyTest, BodyIsByteForByte) {
    ChatMessageEntity m = message();
    ConversationEntity c = conversation();
    std::optional<MediaFileEntity> file;
    GetParam().change(m, c, file);
    EXPECT_EQ(json::dump(m.toSipMap(c, file)), GetParam().expected);
}

const QString kTail = QStringLiteral("}");
// The part of kBase before toUserId, including the trailing comma, for the case where the
// recipient fields differ. Globals in one source file are initialised from top to bottom, so kBase
// has to be defined above this.
const QString kHead = kBase.left(kBase.indexOf(QStringLiteral(R"("toUserId")")));
const QString kAfterHead = kBase.mid(kHead.size());

// Optional keys follow conversationUuid in a fixed order: priority comes before type, and
// attachments before payload and payload_type. The group cases replace the quoted word "user",
// which occurs once in kBase as the recipientType value; toUserId is not touched because the match
// includes the quotes. A payload type without a payload adds neither key, so that body equals the
// plain one.
INSTANTIATE_TEST_SUITE_P(
    Variants, SipBodyTest,
    ::testing::Values(
        SipCase{"plain", [](auto&, auto&, auto&) {}, kBase + kTail},
        SipCase{"urgentEvent",
                [](ChatMessageEntity& m, auto&, auto&) {
                    m.priority = ChatMessagePriority::urgent;
                    m.type = ChatMessageType::event;
                },
                kBase + QStringLiteral(R"(,"priority":"urgent","type":"event"})")},
        SipCase{"fyi", [](ChatMessageEntity& m, auto&, auto&) { m.priority = ChatMessagePriority::forYouInformation; },
                kBase + QStringLiteral(R"(,"priority":"fyi"})")},
        SipCase{"asap", [](ChatMessageEntity& m, auto&, auto&) { m.priority = ChatMessagePriority::asSoonAsPossible; },
                kBase + QStringLiteral(R"(,"priority":"asap"})")},
        SipCase{"unknownPriorityAndType",
                [](ChatMessageEntity& m, auto&, auto&) {
                    // Unknown values are written as empty strings and not dropped, unlike the
                    // normal and regular defaults.
                    m.priority = ChatMessagePriority::unknown;
                    m.type = ChatMessageType::unknown;
                },
                kBase + QStringLiteral(R"(,"priority":"","type":""})")},
        SipCase{"ackRequiredNoSubject",
                [](ChatMessageEntity& m, ConversationEntity& c, auto&) {
                    m.isAckRequired = true;
                    // A missing subject gives a JSON null, and the key stays in the body.
                    c.subject.reset();
                },
                QString(kBase)
                        .replace(QStringLiteral(R"("requiresAcknowledgement":false)"),
                                 QStringLiteral(R"("requiresAcknowledgement":true)"))
                        .replace(QStringLiteral(R"("Ward 3")"), QStringLiteral("null")) +
                    kTail},
        SipCase{"responseToInGroup",
                [](ChatMessageEntity& m, ConversationEntity& c, auto&) {
                    // A response target overrides the conversation: toUserId becomes "5" instead
                    // of "77", and recipientType is "user" even though the conversation is a
                    // messaging group, which would otherwise give "mp".
                    m.responseToOrvoId = 5;
                    c.contactType = OrvoContactType::messagingGroup;
                },
                kHead + QStringLiteral(R"("toUserId":"5","recipientType":"user",)") +
                    QStringLiteral(R"("conversationUuid":"c0ffee00c0ffee00c0ffee00c0ffee00"})")},
        SipCase{"messagingGroup",
                [](auto&, ConversationEntity& c, auto&) { c.contactType = OrvoContactType::messagingGroup; },
                QString(kBase).replace(QStringLiteral(R"("user")"), QStringLiteral(R"("mp")")) + kTail},
        SipCase{"organizationGroup",
                [](auto&, ConversationEntity& c, auto&) { c.contactType = OrvoContactType::organizationGroup; },
                QString(kBase).replace(QStringLiteral(R"("user")"), QStringLiteral(R"("group")")) + kTail},
        SipCase{"onCallGroup", [](auto&, ConversationEntity& c, auto&) { c.contactType = OrvoContactType::onCallGroup; },
                QString(kBase).replace(QStringLiteral(R"("user")"), QStringLiteral(R"("group")")) + kTail},
        SipCase{"roleGroup", [](auto&, ConversationEntity& c, auto&) { c.contactType = OrvoContactType::roleGroup; },
                QString(kBase).replace(QStringLiteral(R"("user")"), QStringLiteral(R"("group")")) + kTail},
        SipCase{"unknownContact", [](auto&, ConversationEntity& c, auto&) { c.contactType = OrvoContactType::unknown; },
                QString(kBase).replace(QStringLiteral(R"("user")"), QStringLiteral("null")) + kTail},
        SipCase{"receivedSender",
                [](ChatMessageEntity& m, auto&, auto&) { m.displaySenderOrvoId = QStringLiteral("1001"); },
                QString(kBase).replace(QStringLiteral(R"("displaySenderOrvoId":"null")"),
                                       QStringLiteral(R"("displaySenderOrvoId":"1001")")) +
                    kTail},
        SipCase{"attachment", [](auto&, auto&, std::optional<MediaFileEntity>& f) { f = mediaFile(); },
                kBase + QStringLiteral(R"(,"attachments":[{"fileName":"scan.png","mime":"image/png","size":2048,)"
                                       R"("thumbnail":null,"url":"https://files.example/1","key":"k3y",)"
                                       R"("encryptionMethod":2,"checksum":"abc"}]})")},
        SipCase{"attachmentWithoutUploadFields",
                [](auto&, auto&, std::optional<MediaFileEntity>& f) {
                    f = mediaFile();
                    // Clearing these fields must leave their keys in the attachment with null
                    // values, in the same positions.
                    f->url.reset();
                    f->key.reset();
                    f->checksum.reset();
                    f->encryptionMethod.reset();
                    f->thumbnail = QStringLiteral("AAAA");
                },
                kBase + QStringLiteral(R"(,"attachments":[{"fileName":"scan.png","mime":"image/png","size":2048,)"
                                       R"("thumbnail":"AAAA","url":null,"key":null,)"
                                       R"("encryptionMethod":null,"checksum":null}]})")},
        SipCase{"locationPayload",
                [](ChatMessageEntity& m, auto&, auto&) {
                    m.payloadType = ChatMessagePayloadType::location;
                    // The payload is JSON held in a string, so its quotes are escaped again in the
                    // body. Coordinates are written as strings, and -3.0 keeps its decimal part as
                    // "-3.0".
                    m.payload = LocationMessagePayload(40.5, -3.0).toPayloadJson();
                },
                kBase + QStringLiteral(R"(,"payload":"{\"lat\":\"40.5\",\"lng\":\"-3.0\",\"description\":null}",)"
                                       R"("payload_type":"location"})")},
        SipCase{"audioPayloadWithAttachment",
                [](ChatMessageEntity& m, auto&, std::optional<MediaFileEntity>& f) {
                    m.payloadType = ChatMessagePayloadType::audio;
                    // Audio carries no data of its own, so its payload is the four-character text
                    // null, which the body holds as the string "null" and not as a JSON null.
                    m.payload = AudioMessagePayload::instance().toPayloadJson();
                    f = mediaFile();
                    f->url.reset();
                },
                kBase + QStringLiteral(R"(,"attachments":[{"fileName":"scan.png","mime":"image/png","size":2048,)"
                                       R"("thumbnail":null,"url":null,"key":"k3y","encryptionMethod":2,)"
                                       R"("checksum":"abc"}],"payload":"null","payload_type":"audio_message"})")},
        SipCase{"contactPayload",
                [](ChatMessageEntity& m, auto&, auto&) {
                    m.payloadType = ChatMessagePayloadType::contact;
                    // Payload text is copied into the body as it stands; the next case uses "x",
                    // which is not valid JSON, and expects it unchanged.
                    m.payload = QStringLiteral("{}");
                },
                kBase + QStringLiteral(R"(,"payload":"{}","payload_type":"contact"})")},
        SipCase{"unprocessedPayload",
                [](ChatMessageEntity& m, auto&, auto&) {
                    m.payloadType = ChatMessagePayloadType::unprocessedMessage;
                    m.payload = QStringLiteral("x");
                },
                kBase + QStringLiteral(R"(,"payload":"x","payload_type":"unprocessed_message"})")},
        SipCase{"noneAndUnknownPayloadTypes",
                [](ChatMessageEntity& m, auto&, auto&) {
                    // An unknown payload type still sends the payload, with an empty payload_type
                    // beside it.
                    m.payloadType = ChatMessagePayloadType::unknown;
                    m.payload = QStringLiteral("x");
                },
                kBase + QStringLiteral(R"(,"payload":"x","payload_type":""})")},
        SipCase{"payloadTypeWithoutPayload",
                [](ChatMessageEntity& m, auto&, auto&) { m.payloadType = ChatMessagePayloadType::location; },
                kBase + kTail},
        SipCase{"quotedMessage",
                [](ChatMessageEntity& m, auto&, auto&) {
                    // The quoted message gets its own id, uuid and text so its values can be told
                    // apart from those of the message that carries it.
                    ChatMessageEntity quoted = message();
                    quoted.id = 3;
                    quoted.uuid = QStringLiteral("q1");
                    quoted.text = QStringLiteral("hi");
                    m.payloadType = ChatMessagePayloadType::quotedMessage;
                    // Unset fields are written as nulls here, so the expected string lists them
                    // too. The result is then escaped once more when it becomes a string inside
                    // the outer body.
                    m.payload = quoted.toPayloadJson();
                },
                kBase + QStringLiteral(
                            R"(,"payload":"{\"id\":3,\"uuid\":\"q1\",\"conversation_uuid\":\"c0ffee00c0ffee00c0ffee00c0ffee00\",)"
                            R"(\"created_at\":\"2024-03-05T07:08:09.010Z\",\"server_received_at\":null,)"
                            R"(\"device_received_at\":\"2024-03-05T07:08:09.010Z\",\"read_at\":null,\"ack_status\":null,)"
                            R"(\"sender_orvo_id\":42,\"sender_name\":null,\"display_sender_orvo_id\":null,\"text\":\"hi\",)"
                            R"(\"media_file_id\":null,\"media_file_type\":null,\"is_ack_required\":false,\"priority\":\"normal\",)"
                            R"(\"type\":1,\"response_to_orvo_id\":null,\"payload_type\":null,\"payload\":null,\"is_starred\":false,)"
                            R"(\"status\":2,\"status_text_from_server\":null,\"server_context\":null,)"
                            R"(\"total_recipient_count\":null,\"delivered_recipient_count\":null,)"
                            R"(\"acked_recipient_count\":null,\"read_recipient_count\":null,\"conversation_id\":0}",)"
                            R"("payload_type":"quoted_message"})")}),
    [](const ::testing::TestParamInfo<SipCase>& info) { return std::string(info.param.name); });

// Fills nearly every field for the round trips, so a conversion that drops one changes the
// comparison. The extra headers are left unset, because the quoted form does not carry them.
ChatMessageEntity fullMessage() {
    ChatMessageEntity m = message();
    m.id = 17;
    // Later times are one and two seconds after creation, so server-received and read times cannot
    // be swapped unnoticed. The recipient counts 4, 3, 2 and 1 serve the same purpose.
    m.serverReceivedAt = utc(kCreated + 1000);
    m.readAt = utc(kCreated + 2000);
    m.ackStatus = ChatMessageAckStatus::acked;
    m.senderName = QStringLiteral("Dr. Ames");
    m.displaySenderOrvoId = QStringLiteral("42");
    m.mediaFileId = 9;
    m.mediaFileType = MediaFileType::image;
    m.isAckRequired = true;
    m.priority = ChatMessagePriority::asSoonAsPossible;
    m.type = ChatMessageType::event;
    m.responseToOrvoId = 5;
    m.payloadType = ChatMessagePayloadType::location;
    m.payload = QStringLiteral("{}");
    m.isStarred = true;
    m.status = ChatMessageStatus::read;
    m.statusTextFromServer = QStringLiteral("200");
    m.serverContext = QStringLiteral("ctx");
    m.totalRecipientCount = 4;
    m.deliveredRecipientCount = 3;
    m.ackedRecipientCount = 2;
    m.readRecipientCount = 1;
    return m;
}

TEST(ChatMessageEntityTest, QuotedMapKeepsEveryFieldButHeadersAndReadsBackInLocalTime) {
    ChatMessageEntity m = fullMessage();
    m.extraHeaders = QMap<QString, QString>{{QStringLiteral("X-a"), QStringLiteral("b")}};
    const ChatMessageEntity back = ChatMessageEntity::fromJson(m.quoteToJson(std::nullopt));
    ChatMessageEntity expected = m;
    // Headers do not survive quoting, so they are removed from the expected copy before comparing.
    expected.extraHeaders.reset();
    EXPECT_EQ(back, expected);
    // QDateTime equality compares instants, so the comparison above passes for UTC and local times
    // alike. The time spec needs its own check.
    EXPECT_EQ(back.createdAt.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(back.readAt->timeSpec(), Qt::LocalTime);
}

TEST(ChatMessageEntityTest, QuoteWithFileEndsWithAttachmentAndPayloadJsonHasNone) {
    const Json quoted = json::parse(message().quoteToJson(mediaFile()));
    // The attachment must be the last entry, which can be tested because the JSON object keeps
    // insertion order.
    ASSERT_EQ(quoted.back(), ChatMessageEntity::mediaFileToSipMap(mediaFile()));
    EXPECT_EQ(std::prev(quoted.end()).key(), "attachment");
    EXPECT_EQ(quoted["conversation_id"], 0);
    const Json plain = json::parse(message().toPayloadJson());
    EXPECT_FALSE(plain.contains("attachment"));
    EXPECT_EQ(plain["conversation_id"], 0);
}

TEST(ChatMessageEntityTest, FromMapReadsOutOfRangeIndicesAsNoneAndRejectsBadRequiredKeys) {
    // Starts from a valid map and spoils optional entries, which must read as empty without making
    // the whole message fail.
    Json map = message().toMap();
    map["type"] = 5;
    // Still a valid index, in contrast to the 5 given for type and the 3 given for ack_status.
    map["payload_type"] = 6;
    map["ack_status"] = 3;
    map["media_file_type"] = -1;
    // Unparsable text in this optional time reads as empty, whereas the same kind of text in
    // created_at throws, as the list below shows.
    map["read_at"] = "not a time";
    const ChatMessageEntity read = ChatMessageEntity::fromMap(map);
    EXPECT_EQ(read.type, std::nullopt);
    EXPECT_EQ(read.payloadType, ChatMessagePayloadType::unprocessedMessage);
    EXPECT_EQ(read.ackStatus, std::nullopt);
    EXPECT_EQ(read.mediaFileType, std::nullopt);
    EXPECT_EQ(read.readAt, std::nullopt);

    // Covers wrong types as well as bad values: a sender id given as text, a flag given as 1, a
    // null where a value is required, an unknown priority name and a status index out of range.
    const std::vector<std::pair<const char*, Json>> broken{
        {"created_at", "yesterday"}, {"uuid", nullptr}, {"text", nullptr},
        {"sender_orvo_id", "42"},    {"is_starred", 1}, {"priority", "high"},
        {"priority", nullptr},       {"status", 14},    {"is_ack_required", nullptr}};
    for (const auto& [key, value] : broken) {
        // A fresh map per entry means exactly one key is bad each time, so a throw can be traced
        // to that key, which is printed on failure.
        Json bad = message().toMap();
        bad[key] = value;
        EXPECT_ANY_THROW(ChatMessageEntity::fromMap(bad)) << key;
    }
}

TEST(ChatMessageEntityTest, PropertiesForSoundReadStateAndDecryption) {
    ChatMessageEntity m = message();
    EXPECT_FALSE(m.isNoSound());
    m.priority = ChatMessagePriority::urgent;
    m.extraHeaders = QMap<QString, QString>{{QStringLiteral("X-conversation-muted"), QStringLiteral("yes")}};
    // A muted conversation does not silence an urgent message. The same header does silence it
    // once the priority drops to normal.
    EXPECT_FALSE(m.isNoSound());
    m.priority = ChatMessagePriority::normal;
    EXPECT_TRUE(m.isNoSound());
    m.priority = ChatMessagePriority::urgent;
    // This header silences even an urgent message, so it outranks the exception made for muted
    // conversations.
    m.extraHeaders->insert(QStringLiteral("X-nosound"), QStringLiteral("yes"));
    EXPECT_TRUE(m.isNoSound());

    m.status = ChatMessageStatus::deleted;
    // The read time is still unset at this point, so the result comes from the deleted status
    // alone.
    EXPECT_FALSE(m.isUnreadMessage());
    m.status = ChatMessageStatus::received;
    EXPECT_TRUE(m.isUnreadMessage());
    // The exact time is irrelevant; having a read time is enough to make a received message count
    // as read.
    m.readAt = utc(1);
    EXPECT_FALSE(m.isUnreadMessage());

    EXPECT_FALSE(m.isUndecipherable());
    m.payloadType = ChatMessagePayloadType::unprocessedMessage;
    EXPECT_TRUE(m.isUndecipherable());
}

// A copy has three outcomes per optional field: leaving it out keeps the old value, passing an
// empty Optional clears it, and passing a filled one replaces it.
TEST(ChatMessageEntityTest, CopyWithKeepsClearsAndReplaces) {
    const ChatMessageEntity m = fullMessage();
    EXPECT_EQ(m.copyWith({}), m);
    // The empty Optional is itself a given argument, which is what separates clearing from leaving
    // the field out.
    const ChatMessageEntity cleared = m.copyWith({.readAt = Optional<QDateTime>()});
    EXPECT_EQ(cleared.readAt, std::nullopt);
    EXPECT_EQ(cleared.serverReceivedAt, m.serverReceivedAt);
    const ChatMessageEntity replaced =
        m.copyWith({.status = ChatMessageStatus::sent, .totalRecipientCount = toOptional<std::int64_t>(9)});
    EXPECT_EQ(replaced.status, ChatMessageStatus::sent);
    EXPECT_EQ(replaced.totalRecipientCount, 9);
    // Was not named in the call, so it keeps the 3 from fullMessage() while the total changes from
    // 4 to 9.
    EXPECT_EQ(replaced.deliveredRecipientCount, 3);
}

TEST(ChatMessageEntityTest, LastMessageSummaryCopiesItsFields) {
    const ChatMessageEntity m = fullMessage();
    const ConversationViewLastMessage last = m.toConversationLastMessage();
    EXPECT_EQ(last, (ConversationViewLastMessage{m.uuid, m.text, m.status, m.type, 9, MediaFileType::image,
                                                 ChatMessagePayloadType::location, QStringLiteral("{}")}));
    // An absent type must stay absent in the summary and not fall back to a default.
    ChatMessageEntity untyped = m;
    untyped.type.reset();
    EXPECT_EQ(untyped.toConversationLastMessage().type, std::nullopt);
}

// Imitates a query result by splitting column and value pairs into a shared list of names and a
// list of values.
SqlRow rowOf(const ColumnValues& values) {
    auto columns = std::make_shared<QStringList>();
    std::vector<SqlValue> row;
    for (const auto& [column, value] : values) {
        *columns << column;
        // Names and values are appended in the same pass, so position i in one list belongs to
        // position i in the other.
        row.push_back(value);
    }
    return SqlRow(columns, row);
}

TEST(ChatMessageEntityTest, RowFormRoundTripsAndJoinedRowTakesTheFilesMediaType) {
    const ChatMessageEntity m = fullMessage();
    // Pins the number of columns written. Adding a column means updating this count, and one
    // placed before created_at also shifts the index erased at the end of this test.
    EXPECT_EQ(m.toDbMap().size(), 28u);
    EXPECT_EQ(ChatMessageEntity::fromDbMap(rowOf(m.toDbMap())), m);

    ColumnValues joined = m.toDbMap();
    MediaFileEntity file = mediaFile();
    // Differs on purpose from the image type stored on the message, so the check below shows that
    // the joined file's type wins.
    file.mediaType = MediaFileType::audio;
    for (const auto& [column, value] : file.toDbMap()) {
        // The prefix keeps the file's columns apart from message columns of the same name, such as
        // id, and matches the aliases checked in the next test.
        joined.emplace_back(QStringLiteral("file_") + column, value);
    }
    const ChatMessageWithAttachment withFile = ChatMessageWithAttachment::fromDbMap(rowOf(joined));
    EXPECT_EQ(withFile.mediaFile, file);
    EXPECT_EQ(withFile.mediaFileType, MediaFileType::audio);
    EXPECT_EQ(withFile.uuid, m.uuid);
    // Copying the joined object must keep its file, even though the change concerns a message
    // field.
    EXPECT_EQ(withFile.copyWith({.readAt = Optional<QDateTime>()}).mediaFile, file);

    ColumnValues missing = m.toDbMap();
    // Removes the fourth column by position, so this depends on the order in which toDbMap() emits
    // them. A row lacking a required column must throw and not yield a default time.
    missing.erase(missing.begin() + 3); // created_at
    EXPECT_ANY_THROW(ChatMessageEntity::fromDbMap(rowOf(missing)));
}

// The aliases must carry the same file_ prefix that the joined row is read with, or the file part
// could not be found in a query result.
TEST(ChatMessageEntityTest, MediaFileAliasedFieldsAndAttachmentParams) {
    EXPECT_TRUE(MediaFileEntity::getAliasedDbFields().startsWith(
        QStringLiteral("f.id AS file_id, f.mime AS file_mime")));
    EXPECT_TRUE(MediaFileEntity::getAliasedDbFields().endsWith(QStringLiteral(
        "f.is_attachment AS file_is_attachment, f.is_hidden_by_retention AS file_is_hidden_by_retention")));
    MediaFileEntity file = mediaFile();
    // With neither path set there is nothing to attach, so the result is empty.
    EXPECT_EQ(file.toAttachmentParams(), std::nullopt);
    file.encryptedFilePath = QStringLiteral("/e");
    EXPECT_EQ(file.toAttachmentParams()->filePath, QStringLiteral("/e"));
    // Both paths are now set, and the decrypted one must be chosen; the encrypted path serves as
    // the fallback seen just above.
    file.decryptedFilePath = QStringLiteral("/d");
    EXPECT_EQ(file.toAttachmentParams(),
              (ChatMessageAttachmentParams{QStringLiteral("/d"), QStringLiteral("scan.png"), std::nullopt}));
}

} // namespace
} // namespace orvo
