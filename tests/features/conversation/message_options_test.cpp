// What the options menu offers for a message, and which status-log rows it shows, in
// which order and with which text.
#include "features/conversation/message_options.h"
#include "foundation/i18n/translations.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using O = ChatMessageOption;

// Builds a message from just the three things the offer cases vary: text, status and whether a
// media file is attached. The rest stays at the entity's defaults, so a case that needs another
// property must set it itself.
ChatMessageEntity message(QString text, ChatMessageStatus status = ChatMessageStatus::received,
                          bool attachment = false) {
    ChatMessageEntity m;
    m.uuid = QStringLiteral("m");
    m.text = std::move(text);
    m.status = status;
    if (attachment) {
        // No media file is stored under this id. Setting it is all that turns the message into an
        // attachment, which lets a case with an empty text still expect quote, forward, star and
        // print.
        m.mediaFileId = 7;
    }
    return m;
}

// One row of the offer table. The expected options are compared as a vector, so their order in the
// menu is checked as well as which ones appear.
struct OfferCase {
    // Becomes the end of the test's name unchanged, so it must be unique and hold only letters,
    // digits and underscores, as GoogleTest demands.
    const char* name;
    ChatMessageEntity message;
    bool isSent;
    // With a selection, copySelection stands where copy would be; the two are not expected
    // together.
    bool hasSelection;
    std::vector<ChatMessageOption> expected;
};

class OfferedOptions : public testing::TestWithParam<OfferCase> {};

TEST_P(OfferedOptions, FollowTheMessage) {
    EXPECT_EQ(offeredMessageOptions(GetParam().message, GetParam().isSent, GetParam().hasSelection),
              GetParam().expected);
}

// Each case isolates one rule. An attachment without text loses copy and quickMessage, as there is
// no text to take. Recall is expected only for the user's own sent message. A recalled message of
// someone else leaves only delete, while the user's own recalled text can still be copied, whole
// or by selection. A new option has to be added at its menu position in each list it belongs to,
// or the vector comparison fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfferedOptions,
    testing::Values(
        OfferCase{"receivedAttachmentWithoutText",
                  message(QString(), ChatMessageStatus::received, true),
                  false,
                  false,
                  {O::quote, O::forward, O::star, O::print, O::delete_}},
        OfferCase{"recalledOfAnother",
                  message(QStringLiteral("gone"), ChatMessageStatus::recalled),
                  false,
                  false,
                  {O::delete_}},
        OfferCase{"recalledOwnWithText",
                  message(QStringLiteral("mine"), ChatMessageStatus::recalled),
                  true,
                  false,
                  {O::copy, O::delete_}},
        OfferCase{"recalledOwnWithSelection",
                  message(QStringLiteral("mine"), ChatMessageStatus::recalled),
                  true,
                  true,
                  {O::copySelection, O::delete_}},
        OfferCase{"ownText",
                  message(QStringLiteral("hello"), ChatMessageStatus::sent),
                  true,
                  false,
                  {O::copy, O::quote, O::forward, O::quickMessage, O::star, O::recall, O::print, O::delete_}},
        OfferCase{"receivedTextWithSelection",
                  message(QStringLiteral("hello"), ChatMessageStatus::received),
                  false,
                  true,
                  {O::copySelection, O::quote, O::forward, O::quickMessage, O::star, O::print, O::delete_}}),
    [](const testing::TestParamInfo<OfferCase>& info) { return std::string(info.param.name); });

// The flag stands for a small phone. Eight options in three columns make rows of 3, 3 and 2; in
// four columns they make two full rows.
TEST(MessageOptionsGrid, EightOptionsTakeThreeColumnsAndFourOnASmallPhoneFewerThanThreeOnePerOption) {
    EXPECT_EQ(optionGridColumns(8, false), 3);
    EXPECT_EQ(optionGridColumns(8, true), 4);
    EXPECT_EQ(optionGridColumns(3, false), 3);
    // The option count limits the columns even on a small phone: two options take two columns, not
    // four, so no cell stays empty.
    EXPECT_EQ(optionGridColumns(2, true), 2);
    EXPECT_EQ(optionGridColumns(1, false), 1);
}

TEST(MessageOptionLabels, AreTheNameAfterTheCommonPrefixAndUnstarForAStarredMessage) {
    EXPECT_EQ(optionLabelKey(O::copySelection, false),
              QStringLiteral("cta.conversation.message_options.copySelection"));
    // The enumerator carries a trailing underscore because delete is a C++ keyword; the
    // translation key must not have it.
    EXPECT_EQ(optionLabelKey(O::delete_, false), QStringLiteral("cta.conversation.message_options.delete"));
    // The second argument says whether the message is already starred. The option stays the same
    // and only its label turns into the opposite action.
    EXPECT_EQ(optionLabelKey(O::star, true), QStringLiteral("cta.conversation.message_options.unstar"));
    EXPECT_EQ(optionLabelKey(O::star, false), QStringLiteral("cta.conversation.message_options.star"));
    // Both copy entries share one glyph although their label keys differ, so only the label tells
    // them apart.
    EXPECT_EQ(optionGlyph(O::copy), optionGlyph(O::copySelection));
    for (const O option : {O::copy, O::quote, O::forward, O::quickMessage, O::star, O::recall, O::print}) {
        EXPECT_FALSE(isDestructiveOption(option)) << toName(option).toStdString();
    }
    EXPECT_TRUE(isDestructiveOption(O::delete_));
}

// Builds a status-log row at a given number of milliseconds since the epoch. The default user 1002
// is the id given to Bob in the name test; passing std::nullopt makes a row that belongs to no
// known user.
ChatMessageStatusLogEntity logRow(MessageStatus status, qint64 ms, std::optional<std::int64_t> user = 1002,
                                  std::optional<QString> text = std::nullopt) {
    ChatMessageStatusLogEntity row;
    row.messageId = 1;
    row.messageStatus = status;
    row.timestamp = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    row.orvoId = user;
    row.text = std::move(text);
    return row;
}

// Reduces the rows to their statuses, so that a test can compare which rows remain and in which
// order in a single expectation.
std::vector<MessageStatus> statuses(const std::vector<ChatMessageStatusLogEntity>& rows) {
    std::vector<MessageStatus> out;
    for (const auto& row : rows) {
        out.push_back(row.messageStatus);
    }
    return out;
}

class StatusLogTest : public testing::Test {
protected:
    // Expected texts are looked up by key instead of being written out, so a changed wording in
    // the translations does not break these tests.
    static QString tr(const QString& key) { return Translations::instance()->tr(key); }
};

TEST_F(StatusLogTest, RowsOfOneSecondFollowThePrecedenceAndShowNewestFirst) {
    // Delivered stored before sent, both within the same second, after the creation.
    const std::vector<ChatMessageStatusLogEntity> rows = prepareStatusLog(
        {logRow(MessageStatus::delivered, 1'750'000'010'100), logRow(MessageStatus::sent, 1'750'000'010'900),
         logRow(MessageStatus::created, 1'750'000'009'000), logRow(MessageStatus::read, 1'750'000'030'000)});
    // Delivered (10.100 s) and sent (10.900 s) fall into the same second. Sorted by milliseconds,
    // newest first, sent would come above delivered; the expected order is the reverse, so within
    // one second the precedence of the statuses decides. Created, a second earlier, and read,
    // twenty seconds later, are placed by time alone.
    EXPECT_EQ(statuses(rows), (std::vector<MessageStatus>{MessageStatus::read, MessageStatus::delivered,
                                                          MessageStatus::sent, MessageStatus::created}));
}

TEST_F(StatusLogTest, HiddenStatusesNeverAppearAndALogOfOnlyThemIsEmpty) {
    EXPECT_TRUE(prepareStatusLog({logRow(MessageStatus::pending, 1), logRow(MessageStatus::textFromServer, 2),
                                  logRow(MessageStatus::none, 3), logRow(MessageStatus::userLoggedOut, 4),
                                  logRow(MessageStatus::messageTooBig, 5),
                                  logRow(MessageStatus::receivedByAnotherDevice, 6),
                                  logRow(MessageStatus::pushNotificationSentByServer, 7)})
                    .empty());
    // Hiding works row by row: the pending row goes, and the synced one beside it stays.
    EXPECT_EQ(statuses(prepareStatusLog(
                  {logRow(MessageStatus::pending, 1'000), logRow(MessageStatus::synced, 9'000)})),
              std::vector<MessageStatus>{MessageStatus::synced});
}

TEST_F(StatusLogTest, NamesComeFromTheConversationContactsOnlyForOwnMessages) {
    IndividualEntity bob;
    bob.orvoId = 1002;
    bob.firstName = QStringLiteral("Bob");
    bob.lastName = QStringLiteral("Tester");
    const ChatMessageStatusLogEntity read = logRow(MessageStatus::read, 1'000);
    // The second argument marks the message as the user's own. Bob is found by matching the row's
    // orvoId with his, and the chosen name order puts the last name first.
    EXPECT_EQ(statusLogName(read, true, {bob}, ContactsNameOrder::lastNameFirstName),
              std::optional<QString>(QStringLiteral("Tester, Bob")));
    // The user's own read receipt of a received message: no name even for a known contact.
    EXPECT_EQ(statusLogName(read, false, {bob}, ContactsNameOrder::lastNameFirstName), std::nullopt);
    EXPECT_EQ(statusLogText(read, std::nullopt), tr(QStringLiteral("label.read")));
    // The missing name alone does not call for a lookup: this message is not the user's own, so
    // none would be shown.
    EXPECT_FALSE(statusLogNeedsLookup(read, false, std::nullopt));
    // An own message's row of a recipient outside the contacts: the plain text, then a lookup.
    const ChatMessageStatusLogEntity stranger = logRow(MessageStatus::delivered, 1'000, 4242);
    EXPECT_EQ(statusLogName(stranger, true, {bob}, ContactsNameOrder::lastNameFirstName), std::nullopt);
    // A lookup needs all three: an own message, a user id on the row and no name found yet. Id
    // 4242 matches no contact in the list, which leaves the name open.
    EXPECT_TRUE(statusLogNeedsLookup(stranger, true, std::nullopt));
    // Without a user id there is nobody to look up, even for an own message.
    EXPECT_FALSE(
        statusLogNeedsLookup(logRow(MessageStatus::delivered, 1'000, std::nullopt), true, std::nullopt));
}

struct TextCase {
    MessageStatus status;
    std::optional<QString> name;
    std::optional<QString> rowText;
    // Either a translation key or one of two markers: "text" expects the row's own text, "empty"
    // expects no text at all.
    const char* key;
    // When true, name must be set, because the test dereferences it to fill the placeholder. It
    // can be false although a name is given, as for sent, whose label ignores the name.
    bool withName;
    bool primary;
};

// StatusLogTest already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class StatusLogTexts : public StatusLogTest, public testing::WithParamInterface<TextCase> {};

TEST_P(StatusLogTexts, ReadAsTheTableSays) {
    const TextCase& c = GetParam();
    const ChatMessageStatusLogEntity row = logRow(c.status, 1'000, 1002, c.rowText);
    QString expected;
    if (QString::fromLatin1(c.key) == QStringLiteral("text")) {
        // With both values the name follows the text: "On a break" and "Bob" give "On a break -
        // Bob". Without a name the text stands alone.
        expected = c.rowText.value_or(QString()) +
                   (c.name && c.rowText ? QStringLiteral(" - ") + *c.name : QString());
    } else if (QString::fromLatin1(c.key) != QStringLiteral("empty")) {
        expected = c.withName ? Translations::instance()->tr(QString::fromLatin1(c.key),
                                                             {{QStringLiteral("name"), *c.name}})
                              : tr(QString::fromLatin1(c.key));
    }
    EXPECT_EQ(statusLogText(row, c.name), expected);
    EXPECT_EQ(statusLogIsPrimary(c.status), c.primary);
    // If a key had no translation and came back as itself, both sides of the comparison above
    // would be equal. The prefix check catches that.
    EXPECT_FALSE(statusLogText(row, c.name).startsWith(QStringLiteral("label."))) << "a missing translation";
}

// No name generator is given, so the cases are numbered from 0 by position, and inserting one in
// the middle renumbers those after it. The three recipientStatus rows show that a name without a
// row text yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusLogTexts,
    testing::Values(
        TextCase{MessageStatus::created, std::nullopt, std::nullopt, "label.created", false, false},
        TextCase{MessageStatus::received, std::nullopt, std::nullopt, "label.received", false, true},
        TextCase{MessageStatus::sent, QStringLiteral("Bob"), std::nullopt, "label.sent", false, false},
        TextCase{MessageStatus::delivered, std::nullopt, std::nullopt, "label.delivered", false, true},
        TextCase{MessageStatus::delivered, QStringLiteral("Bob"), std::nullopt, "label.delivered_to_name",
                 true, true},
        TextCase{MessageStatus::read, QStringLiteral("Bob"), std::nullopt, "label.read_by_name", true, true},
        TextCase{MessageStatus::ackReceived, std::nullopt, std::nullopt, "label.other.acknowledged", false,
                 true},
        TextCase{MessageStatus::ackSynced, QStringLiteral("Bob"), std::nullopt,
                 "label.other.acknowledged_by_name", true, true},
        TextCase{MessageStatus::recalled, std::nullopt, std::nullopt, "label.recalled", false, false},
        TextCase{MessageStatus::synced, std::nullopt, std::nullopt, "label.synced", false, false},
        TextCase{MessageStatus::recipientStatus, QStringLiteral("Bob"), QStringLiteral("On a break"), "text",
                 false, false},
        TextCase{MessageStatus::recipientStatus, std::nullopt, QStringLiteral("On a break"), "text", false,
                 false},
        TextCase{MessageStatus::recipientStatus, QStringLiteral("Bob"), std::nullopt, "empty", false, false},
        TextCase{MessageStatus::ackSending, std::nullopt, std::nullopt, "empty", false, false}));

TEST_F(StatusLogTest, RouteEntriesHoldTimesAndStatusNamesOnly) {
    const std::vector<QString> entries = statusLogRouteEntries(
        {logRow(MessageStatus::recipientStatus, 1'000, 1002, QStringLiteral("secret text"))});
    ASSERT_EQ(entries.size(), 1U);
    // The leading space shows that something, the time, stands before the status name. The row
    // carries a text on purpose, so that the next check can prove it is left out.
    EXPECT_TRUE(entries[0].endsWith(QStringLiteral(" recipientStatus"))) << entries[0].toStdString();
    EXPECT_FALSE(entries[0].contains(QStringLiteral("secret")));
}

} // namespace
} // namespace orvo
