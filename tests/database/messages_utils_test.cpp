/*
 * Checks how contact records are read from the user database and how a group-change event, given
 * as JSON, becomes an English sentence. The fixture fills a scratch user database with five
 * contacts. The sentence tests then send JSON through one helper, which resolves ids against those
 * rows and the signed-in user's id. Bad JSON and a closed database must both end in a fixed
 * failure text plus a logged warning, whereas a direct contact lookup on a closed database throws.
 */
#include "database/database_exceptions.h"
#include "database/entities/contact_utils.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/messages_utils.h"
#include "database/secrets/database_secret.h"
#include "database/service/database_service.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The same number appears as "12" in the JSON of the tests, where it has to come out as "You",
// "you" or "yourself". Changing it here means changing those literals too.
constexpr std::int64_t kMessagesUtilsMe = 12;

// Ann Lee 77, Bob Stone 78, Cy Park 79; 80 has only an e-mail, 81 no name at all.
class MessagesUtilsTest : public ::testing::Test {
protected:
    // The rows cover the variants the tests rely on: service is 0, NULL and 1, activity status is
    // 0, 2 and 3, and contact type is 1 and 0. Changing a name or an e-mail here changes the
    // expected sentences below.
    void SetUp() override {
        sql("INSERT INTO individuals (type, first_name, last_name, email, service, display_name, "
            "shared_group_orvo_ids, shared_role_orvo_ids, orvo_id, contact_type, contact_activity_status, "
            "is_starred, last_updated_at) VALUES "
            "('user', 'Ann', 'Lee', 'ann@example.org', 0, 'Dr. Ann Lee', '[]', '[]', 77, 1, 0, 1, 1000), "
            "('user', 'Bob', 'Stone', NULL, NULL, NULL, '[]', '[]', 78, 1, 2, 0, 0), "
            "('user', 'Cy', 'Park', NULL, NULL, NULL, '[]', '[]', 79, 1, 0, 0, 0), "
            "('user', '', NULL, 'dee@example.org', NULL, NULL, '[]', '[]', 80, 1, 0, 0, 0), "
            "('user', '', '', NULL, 1, NULL, '[]', '[]', 81, 0, 3, 0, 0)");
    }
    void TearDown() override {}

    // Goes through whichever user database is open at the time, so it belongs before a test calls
    // closeUserDatabase().
    static void sql(const QString& statement) {
        test::await(DatabaseService::userDatabase()->database()->execute(statement, {}));
    }

    // The signed-in id is fixed here, so a test varies just the JSON and the name order. The order
    // affects the originator: 77 reads "Ann Lee" by default and "Lee, Ann" with lastNameFirstName.
    QString sentence(const QString& json, ContactsNameOrder order = ContactsNameOrder::firstNameLastName) {
        return test::await(MessagesUtils::chatEventToDisplayText(m_en, json, order, kMessagesUtilsMe));
    }

    const Translations m_en = Translations::bundled();
    // As a member it is constructed before SetUp runs, which already needs an open user database,
    // and is destroyed after TearDown.
    test::ScratchDatabases m_databases{kMessagesUtilsMe};
};

// The lookup does not filter by status: a deleted contact (78) and a failed one (81) are returned
// just like an active one. The service column has three states that must stay apart: 0 reads as
// false, 1 as true and NULL as no value.
TEST_F(MessagesUtilsTest, getIndividualReadsTheStoredRecordOfAnyStatus) {
    const std::optional<IndividualEntity> ann = test::await(ContactsRepository::getIndividual(77));
    ASSERT_TRUE(ann);
    EXPECT_EQ(ann->orvoId, 77);
    EXPECT_EQ(ann->contactType, OrvoContactType::user);
    EXPECT_EQ(ann->activityStatus, ContactActivityStatus::active);
    EXPECT_TRUE(ann->isStarred);
    // The stored 1000 counts milliseconds since the epoch in UTC, so it stands for one second past
    // it.
    EXPECT_EQ(ann->lastUpdatedAt, QDateTime::fromMSecsSinceEpoch(1000, Qt::UTC));
    EXPECT_EQ(ann->firstName, QStringLiteral("Ann"));
    EXPECT_EQ(ann->lastName, QStringLiteral("Lee"));
    EXPECT_EQ(ann->email, QStringLiteral("ann@example.org"));
    EXPECT_EQ(ann->service, false);
    EXPECT_EQ(ann->displayName, QStringLiteral("Dr. Ann Lee"));

    const std::optional<IndividualEntity> bob = test::await(ContactsRepository::getIndividual(78));
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->activityStatus, ContactActivityStatus::deleted);
    EXPECT_EQ(bob->service, std::nullopt);
    const std::optional<IndividualEntity> placeholder = test::await(ContactsRepository::getIndividual(81));
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->contactType, OrvoContactType::unknown);
    EXPECT_EQ(placeholder->activityStatus, ContactActivityStatus::failed);
    EXPECT_EQ(placeholder->service, true);
    EXPECT_TRUE(ContactUtils::isServiceOrHardcodedContact(*placeholder));
    // An id without a row gives an empty optional, not an exception.
    EXPECT_EQ(test::await(ContactsRepository::getIndividual(4242)), std::nullopt);
}

// The exception keeps a closed database distinct from an id that has no row, which gives an empty
// optional.
TEST_F(MessagesUtilsTest, getIndividualFailsWhileNoUserDatabaseIsOpen) {
    test::await(DatabaseService::closeUserDatabase());
    EXPECT_THROW(test::await(ContactsRepository::getIndividual(77)), UserDatabaseClosedException);
}

// Each row is one event and its full sentence; rows that leave out the order get first name first
// through the default member initializer.
TEST_F(MessagesUtilsTest, eventSentences) {
    struct Case {
        const char* json;
        const char* expected;
        ContactsNameOrder order = ContactsNameOrder::firstNameLastName;
    };
    // A sentence is the subject, the added names, the removed names and the closing part. Names
    // are joined by commas with "and" before the last, so 77, 78, 79 give "Ann Lee, Bob Stone and
    // Cy Park". The name falls back in steps: 80 has no name and shows its e-mail, 81 has neither
    // and shows its bare id, and 888 has no row and shows "Unknown (888)".
    const Case cases[] = {
        // Two and three added by the signed-in user, the recipient unchanged (both absent).
        {R"({"originatorOrvoId": "12", "added": ["77", "78"]})",
         "You have added Ann Lee and Bob Stone to the group."},
        {R"({"originatorOrvoId": "12", "added": ["77", "78", "79"]})",
         "You have added Ann Lee, Bob Stone and Cy Park to the group."},
        {R"({"originatorOrvoId": "12", "added": ["77", "78", "79", "80"]})",
         "You have added Ann Lee, Bob Stone, Cy Park and dee@example.org to the group."},
        // Equal recipients stay a group; a changed recipient makes it a conversation.
        {R"({"originatorOrvoId": "12", "added": ["77"], "recipient_orvo_id_before": "500",
             "recipient_orvo_id_after": "500"})",
         "You have added Ann Lee to the group."},
        {R"({"originatorOrvoId": "12", "added": ["77"], "recipient_orvo_id_before": "77",
             "recipient_orvo_id_after": "500"})",
         "You have added Ann Lee to the conversation."},
        {R"({"originatorOrvoId": "12", "added": ["77"], "recipient_orvo_id_after": "500"})",
         "You have added Ann Lee to the conversation."},
        // Added and removed: no group or conversation part after the additions.
        {R"({"originatorOrvoId": "77", "added": ["78"], "removed": ["79"], "recipient_orvo_id_before": "1",
             "recipient_orvo_id_after": "2"})",
         "Ann Lee has added Bob Stone and removed Cy Park from the group."},
        {R"({"originatorOrvoId": "77", "added": [], "removed": ["12", "79"]})",
         "Ann Lee has removed you and Cy Park from the group."},
        // The originator is named in the chosen order; members always first name first.
        {R"({"originatorOrvoId": "77", "added": ["12", "78"]})",
         "Lee, Ann has added you and Bob Stone to the group.", ContactsNameOrder::lastNameFirstName},
        // Unknown originator and unknown member: the id in parentheses.
        {R"({"originatorOrvoId": "555", "added": ["12"]})", "Unknown (555) has added you to the group."},
        {R"({"originatorOrvoId": "12", "added": ["888", "81"]})",
         "You have added Unknown (888) and 81 to the group."},
        // Leaving: the originator in its own list.
        {R"({"originatorOrvoId": "77", "removed": ["77"]})",
         "Ann Lee has removed themselves from the group."},
        {R"({"originatorOrvoId": "12", "removed": ["12"]})", "You have removed yourself from the group."},
        {R"({"originatorOrvoId": "12", "added": ["12", "77"]})",
         "You have added yourself and Ann Lee to the group."},
        // Neither list: only the subject.
        {R"({"originatorOrvoId": "12"})", "You have"},
        {R"({"originatorOrvoId": "77", "removed": []})", "Ann Lee has"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sentence(QString::fromUtf8(c.json), c.order), QString::fromUtf8(c.expected)) << c.json;
    }
}

// Message content must not reach the log, even when it is the very text that could not be parsed.
// Each input therefore carries a marker that is searched for afterwards.
TEST_F(MessagesUtilsTest, anyFailureGivesTheFailureTextAndAWarningWithoutTheMessageText) {
    const QString failed = m_en.tr(QStringLiteral("message.event_message.generation_failed"));
    const char* const broken[] = {
        R"({"originatorOrvoId": "12", "added": ["77", "SECRET-TEXT)",       // malformed JSON
        R"(["SECRET-TEXT"])",                                               // not an object
        R"({"originatorOrvoId": "SECRET-TEXT", "added": ["77"]})",          // an originator that is no number
        R"({"originatorOrvoId": "12", "added": ["SECRET-TEXT"]})",          // a member id that is no number
        R"({"originatorOrvoId": "12", "added": [77], "x": "SECRET-TEXT"})", // ids must be texts
        R"({"originatorOrvoId": 12, "x": "SECRET-TEXT"})",                  // the originator must be a text
        R"({"added": ["77"], "x": "SECRET-TEXT"})",                         // no originator
        R"({"originatorOrvoId": "12", "removed": "77", "x": "SECRET-TEXT"})", // not a list
    };
    for (const char* json : broken) {
        // A new capture for each input keeps the expected count at exactly one warning, whatever
        // the earlier inputs logged.
        test::LogCapture log;
        EXPECT_EQ(sentence(QString::fromUtf8(json)), failed) << json;
        EXPECT_EQ(log.count(QStringLiteral("Failed to generate event message"), AppLogLevel::warn), 1)
            << json;
        // The search is not limited to the warning level, so the marker may not turn up in a
        // record of another level either.
        EXPECT_FALSE(log.contains(QStringLiteral("SECRET-TEXT"))) << log.records().join("\n").toStdString();
    }
}

TEST_F(MessagesUtilsTest, aClosedUserDatabaseGivesTheFailureText) {
    test::await(DatabaseService::closeUserDatabase());
    // Started after the close, so the count below covers the two sentences and not the closing
    // itself.
    test::LogCapture log;
    // The signed-in user as originator needs no lookup until a member is named.
    EXPECT_EQ(sentence(QStringLiteral(R"({"originatorOrvoId": "12", "added": ["77"]})")),
              QStringLiteral("This group change cannot be shown."));
    // Here the lookup is needed at once, for originator 77, while member 12 is the signed-in user.
    // Together the two calls cover a failing member and a failing originator.
    EXPECT_EQ(sentence(QStringLiteral(R"({"originatorOrvoId": "77", "added": ["12"]})")),
              QStringLiteral("This group change cannot be shown."));
    // One warning for each of the two sentences, and it names the exception type so that the cause
    // can be told from the log.
    EXPECT_EQ(log.count(QStringLiteral("UserDatabaseClosedException"), AppLogLevel::warn), 2);
}

// Guards the link between the enum, its translation keys and the bundled texts.
TEST_F(MessagesUtilsTest, partsAreTheTranslationsOfTheirKeys) {
    const EventMessageParts parts = MessagesUtils::_eventMessageLocalizedParts(m_en);
    // The size check catches a part that was added to the enum but left out of the map.
    ASSERT_EQ(parts.size(), std::size_t{kEventMessagePartCount});
    EXPECT_EQ(parts.at(EventMessagePart::unknown), QStringLiteral("Unknown"));
    EXPECT_EQ(translationKey(EventMessagePart::unknown), QStringLiteral("label.unknown"));
    // The enumerator ends in an underscore because "and" is a reserved alternative token in C++.
    EXPECT_EQ(translationKey(EventMessagePart::and_), QStringLiteral("message.event_message.and"));
    // A text equal to its key would put the raw key into a sentence, so each entry is compared
    // with its own key.
    for (const auto& [part, text] : parts) {
        EXPECT_NE(text, translationKey(part)) << translationKey(part).toStdString();
    }
}

} // namespace
} // namespace orvo
