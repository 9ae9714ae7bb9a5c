/*
 * Checks the converters that turn C++ values into column values and back. Enumerations become
 * integers, times become milliseconds since the epoch, and records and lists become JSON text. A
 * nullable converter encodes to an SqlValue and decodes from an optional, so SQL NULL and a stored
 * value stay apart. Bad input is told apart by exception type: ArgumentError for an index out of
 * range, JsonReadError for text of the wrong shape, and StateError for an unknown sound key. The
 * tests share no state and use no database.
 */
#include "database/converters/column_converters.h"
#include "database/converters/enum_converters.h"
#include "database/converters/record_converters.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Three values, so the valid indices are 0 to 2. The 3 given to both converters is this count and
// must change with the enumeration.
enum class Sample { first, second, third };
using SampleConverter = IndexEnumConverter<Sample, 3>;
using NullableSampleConverter = NullableIndexEnumConverter<Sample, 3>;

TEST(ColumnConvertersTest, EnumerationsAreStoredByIndexAndUnknownIndicesFail) {
    EXPECT_EQ(SampleConverter::encode(Sample::third), 2);
    EXPECT_EQ(SampleConverter::decode(2), Sample::third);
    // 3 equals the count, so it is the first index past the end. The column integer is signed, so
    // the lower bound needs its own check with -1.
    EXPECT_THROW(SampleConverter::decode(3), ArgumentError);
    EXPECT_THROW(SampleConverter::decode(-1), ArgumentError);
    EXPECT_TRUE(NullableSampleConverter::encode(std::nullopt).isNull());
    EXPECT_EQ(NullableSampleConverter::decode(std::nullopt), std::nullopt) << "NULL reads back as absent";
    EXPECT_EQ(NullableSampleConverter::decode(1), std::optional<Sample>(Sample::second));
}

TEST(ColumnConvertersTest, TimesAreUtcMilliseconds) {
    // The zone is one hour ahead of UTC, so storing wall-clock time would give a number 3,600,000
    // larger. The trailing 123 also shows any rounding to whole seconds.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(1700000000123, QTimeZone(3600));
    const std::int64_t stored = DateTimeConverter::encode(local);
    EXPECT_EQ(stored, 1700000000123);
    const QDateTime back = DateTimeConverter::decode(stored);
    // QDateTime compares instants and ignores the zone, so this passes although the two differ in
    // offset. The next check is what pins the result to UTC.
    EXPECT_EQ(back, local) << "the same instant";
    EXPECT_EQ(back.timeSpec(), Qt::UTC);
    // The epoch itself is a real time and is stored as 0; only an absent time becomes NULL.
    EXPECT_EQ(DateTimeConverter::encode(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)), 0);
    EXPECT_TRUE(NullableDateTimeConverter::encode(std::nullopt).isNull());
    EXPECT_EQ(NullableDateTimeConverter::decode(std::nullopt), std::nullopt);
}

TEST(ColumnConvertersTest, JsonColumnsRoundTripAndRefuseOtherShapes) {
    EXPECT_EQ(ListIntConverter::encode({}), QStringLiteral("[]"));
    // The second number is 2^53 + 1, which a double cannot hold: an id passing through floating
    // point would come back as 9007199254740992.
    EXPECT_EQ(ListIntConverter::encode({1, 9007199254740993}), QStringLiteral("[1,9007199254740993]"));
    EXPECT_EQ(ListIntConverter::decode(QStringLiteral("[3,4]")), (std::vector<std::int64_t>{3, 4}));
    EXPECT_THROW(ListIntConverter::decode(QStringLiteral("{\"a\":1}")), JsonReadError);
    // One element of the wrong type fails the whole list; it is not skipped.
    EXPECT_THROW(ListIntConverter::decode(QStringLiteral("[1,\"x\"]")), JsonReadError);

    // The key z stands before a, so a map that sorts its keys would produce a different text.
    const QString text = QStringLiteral("{\"z\":1,\"a\":{\"b\":[true,null]}}");
    EXPECT_EQ(MapStringDynamicConverter::encode(MapStringDynamicConverter::decode(text)), text)
        << "key order kept";
    // Valid JSON that is not an object and text that is not JSON raise the same exception type, so
    // a caller handles one case.
    EXPECT_THROW(MapStringDynamicConverter::decode(QStringLiteral("[1]")), JsonReadError);
    EXPECT_THROW(MapStringDynamicConverter::decode(QStringLiteral("not json")), JsonReadError);
}

// Each enumeration converter accepts exactly the declared values: the last one is
// written as count - 1 and the next index fails. Pins the counts to the enumerations.
template <typename Converter, typename E> void expectLastIndex(E last, std::int64_t index, const char* name) {
    // The checks below run for many converters from the same lines; the trace puts the converter's
    // name into a failure.
    SCOPED_TRACE(name);
    EXPECT_EQ(Converter::encode(last), index);
    EXPECT_EQ(Converter::decode(index), last);
    EXPECT_THROW(Converter::decode(index + 1), ArgumentError);
}

TEST(ColumnConvertersTest, EveryEnumerationConverterCoversItsDeclaredValues) {
    // The last value at index 13 means a count of 14, so decoding 14 must throw. A value inserted
    // earlier shifts the last index, and a raised count makes index + 1 valid; either one fails
    // here until the row is updated.
    expectLastIndex<ChatMessageStatusConverter>(ChatMessageStatus::notAContact, 13, "ChatMessageStatus");
    expectLastIndex<MessageStatusConverter>(MessageStatus::deletedByRetention, 23, "MessageStatus");
    expectLastIndex<ChatMessagePriorityConverter>(ChatMessagePriority::urgent, 4, "ChatMessagePriority");
    expectLastIndex<ChatMessageTypeConverter>(ChatMessageType::event, 2, "ChatMessageType");
    expectLastIndex<MediaFileTypeConverter>(MediaFileType::video, 5, "MediaFileType");
    expectLastIndex<MediaFileStatusConverter>(MediaFileStatus::uploadedToFax, 5, "MediaFileStatus");
    expectLastIndex<MediaFileUploadShareTypeConverter>(MediaFileUploadShareType::fax, 2, "ShareType");
    expectLastIndex<MediaFileUploadStatusConverter>(MediaFileUploadStatus::localFileNotFound, 11,
                                                    "UploadStatus");
    expectLastIndex<ConversationStatusConverter>(ConversationStatus::deleted, 2, "ConversationStatus");
    expectLastIndex<ConversationTypeConverter>(ConversationType::sentBroadcast, 2, "ConversationType");
    expectLastIndex<OrvoContactTypeConverter>(OrvoContactType::roleGroup, 5, "OrvoContactType");
    expectLastIndex<ContactActivityStatusConverter>(ContactActivityStatus::failed, 3,
                                                    "ContactActivityStatus");
    expectLastIndex<PresenceStatusConverter>(PresenceStatus::offline, 3, "PresenceStatus");
    expectLastIndex<InvitationStatusConverter>(InvitationStatus::disabled, 6, "InvitationStatus");
    expectLastIndex<CallStatusConverter>(CallStatus::missed, 7, "CallStatus");
    expectLastIndex<SipMethodConverter>(SipMethod::logout, 3, "SipMethod");
    // A value in the middle is pinned too, because the last-index check does not notice two
    // earlier values changing places.
    EXPECT_EQ(SipMethodConverter::encode(SipMethod::notify), 2);

    EXPECT_TRUE(NullableChatMessagePayloadTypeConverter::encode(std::nullopt).isNull());
    EXPECT_EQ(NullableChatMessagePayloadTypeConverter::decode(std::nullopt), std::nullopt)
        << "NULL is absent, not the value none";
    EXPECT_EQ(NullableChatMessagePayloadTypeConverter::decode(6),
              std::optional(ChatMessagePayloadType::unprocessedMessage));
    EXPECT_THROW(NullableChatMessagePayloadTypeConverter::decode(7), ArgumentError);
    // Nullable converters take a count of their own, so their upper bounds are checked apart from
    // the plain ones. For example, MediaFileType ends at 5 above and 6 is refused here.
    EXPECT_THROW(NullableAckStatusConverter::decode(3), ArgumentError);
    EXPECT_THROW(NullableMediaFileTypeConverter::decode(6), ArgumentError);
    EXPECT_THROW(NullablePresenceStatusConverter::decode(4), ArgumentError);
    EXPECT_THROW(NullableCallTypeConverter::decode(3), ArgumentError);
    EXPECT_THROW(NullableChatMessageTypeConverter::decode(3), ArgumentError);
    EXPECT_EQ(NullableCallTypeConverter::decode(2), std::optional(CallType::orvoAssisted));
}

TEST(ColumnConvertersTest, NullableRecordsAreJsonTextOrNull) {
    const Avatar avatar{QStringLiteral("https://a/1.png"), std::nullopt};
    const SqlValue stored = NullableAvatarConverter::encode(avatar);
    // An assertion that stops the test, since the next line reads the text of this value.
    ASSERT_FALSE(stored.isNull());
    EXPECT_EQ(NullableAvatarConverter::decode(stored.text()), avatar);
    EXPECT_TRUE(NullableAvatarConverter::encode(std::nullopt).isNull());
    EXPECT_EQ(NullableAvatarConverter::decode(std::nullopt), std::nullopt);
    // An avatar has two absent forms: SQL NULL and the JSON text null. Parent groups below behave
    // alike, while organization info and the Pellary account refuse the JSON null.
    EXPECT_EQ(NullableAvatarConverter::decode(QStringLiteral("null")), std::nullopt);

    const SipInfo sip{5061, QStringLiteral("tls"), QStringLiteral("sip.example")};
    EXPECT_EQ(NullableSipInfoConverter::decode(NullableSipInfoConverter::encode(sip).text()), sip);
    // An object with only its port is refused: the record is not filled up with defaults.
    EXPECT_THROW(NullableSipInfoConverter::decode(QStringLiteral("{\"port\":1}")), JsonReadError);

    const OrganizationInfo info{QStringLiteral("1 Main St"), QStringLiteral("Town"), QStringLiteral("ST"),
                                QStringLiteral("00001"), std::nullopt};
    EXPECT_EQ(
        NullableOrganizationInfoConverter::decode(NullableOrganizationInfoConverter::encode(info).text()),
        info);
    EXPECT_THROW(NullableOrganizationInfoConverter::decode(QStringLiteral("null")), JsonReadError)
        << "a text with no record fails the read";
    EXPECT_THROW(NullablePellaryAccountConverter::decode(QStringLiteral("null")), JsonReadError);
    EXPECT_EQ(NullablePellaryAccountConverter::decode(std::nullopt), std::nullopt);
    EXPECT_EQ(NullableParentGroupConverter::decode(QStringLiteral("null")), std::nullopt);
    EXPECT_EQ(NullableAddressConverter::decode(std::nullopt), std::nullopt);
}

TEST(ColumnConvertersTest, RecordListsAreJsonArraysAndNullReadsAsEmpty) {
    EXPECT_EQ(MemberNotesConverter::encode({}), QStringLiteral("[]"));
    EXPECT_TRUE(MemberNotesConverter::decode(QStringLiteral("null")).empty());
    // The second note has a null QString. Qt compares null and empty strings as equal, so the
    // round trip may return either.
    const std::vector<MemberNote> notes{{7, QStringLiteral("on leave")}, {9, QString()}};
    EXPECT_EQ(MemberNotesConverter::decode(MemberNotesConverter::encode(notes)), notes);
    // An empty object is still not a list, so it fails, whereas the JSON null above reads as no
    // notes.
    EXPECT_THROW(MemberNotesConverter::decode(QStringLiteral("{}")), JsonReadError);

    CallMember member;
    member.orvoId = 12;
    member.isInitiator = true;
    member.fullName = QStringLiteral("Ann Lee");
    member.joinedAt = QStringLiteral("2024-01-01T10:00:00Z");
    const std::vector<CallMember> members{member};
    EXPECT_EQ(CallMemberConverter::decode(CallMemberConverter::encode(members)), members);
    EXPECT_TRUE(CallMemberConverter::decode(QStringLiteral("null")).empty());

    Shift shift;
    shift.name = QStringLiteral("Nights");
    // Without a time spec these are local times, unlike the UTC values above. They lie 86,400,000
    // ms, one day, apart.
    shift.startDate = QDateTime::fromMSecsSinceEpoch(1700000000000);
    shift.endDate = QDateTime::fromMSecsSinceEpoch(1700086400000);
    shift.primaryMembers = {1, 2};
    // Overrides and schedules are set to empty lists, so the round trip covers lists that are
    // present with nothing in them.
    shift.overrides = QList<Override>{};
    shift.schedules = QList<Schedule>{};
    const std::vector<Shift> shifts{shift};
    EXPECT_EQ(ShiftsConverter::decode(ShiftsConverter::encode(shifts)), shifts);
    EXPECT_TRUE(ShiftsConverter::decode(QStringLiteral("null")).empty());
}

TEST(ColumnConvertersTest, SoundPreferenceIsItsJsonObject) {
    const SoundPreference preference = SoundPreference::initial(SoundPreferenceKey::incomingMessagesUrgent);
    const QString text = SoundPreferencesConverter::encode(preference);
    // The whole text is compared, so key order, the dotted key name and the number form of remind
    // are part of the stored format.
    EXPECT_EQ(text,
              QStringLiteral(
                  "{\"key\":\"incoming_messages.urgent\",\"sound_name\":\"urgent\",\"volume\":\"medium\","
                  "\"vibration\":true,\"remind\":1}"));
    EXPECT_EQ(SoundPreferencesConverter::decode(text), preference);
    EXPECT_THROW(SoundPreferencesConverter::decode(QStringLiteral("[1]")), JsonReadError);
    // Every member is present and well typed, and only the key is unknown. That passes the JSON
    // shape checks and fails at the key lookup, hence the different exception type.
    EXPECT_THROW(
        SoundPreferencesConverter::decode(QStringLiteral(
            "{\"key\":\"nope\",\"sound_name\":\"a\",\"volume\":\"medium\",\"vibration\":true,\"remind\":1}")),
        StateError);
}

} // namespace
} // namespace orvo
