/*
 * Checks the small records and enums around conversations: their tables, the tolerant reading of a
 * stored submit action, the JSON form of a status update, the text of a creation exception and the
 * building of search results. Status updates are tested in both directions, and the two are not
 * symmetric: writing leaves out unset flags and the deletion fields, while reading fills absent
 * flags with false.
 */
#include "domain/chat/conversation_creation_exception.h"
#include "domain/chat/conversation_status.h"
#include "domain/chat/conversation_statuses_update.h"
#include "domain/chat/conversation_submit_action.h"
#include "domain/chat/conversation_type.h"
#include "domain/chat/search_result_item.h"
#include "domain/enum_table.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::expectEnumTable;

TEST(ConversationRecordsTest, EnumerationTables) {
    using T = ConversationType;
    expectEnumTable<T>("ConversationType", {
                                               {T::chat, 0, "chat"},
                                               {T::receivedBroadcast, 1, "receivedBroadcast"},
                                               {T::sentBroadcast, 2, "sentBroadcast"},
                                           });
    EXPECT_FALSE(isBroadcast(T::chat));
    EXPECT_TRUE(isBroadcast(T::receivedBroadcast));
    EXPECT_TRUE(isBroadcast(T::sentBroadcast));

    using S = ConversationStatus;
    expectEnumTable<S>("ConversationStatus",
                       {{S::active, 0, "active"}, {S::archived, 1, "archived"}, {S::deleted, 2, "deleted"}});

    using C = ConversationStatusChangeType;
    // The enumerator carries an underscore because delete is a C++ keyword; its name text stays
    // "delete".
    expectEnumTable<C>(
        "ConversationStatusChangeType",
        {{C::mute, 0, "mute"}, {C::star, 1, "star"}, {C::archive, 2, "archive"}, {C::delete_, 3, "delete"}});
    EXPECT_EQ(failureMessageKey(C::mute), "message.conversation.mute_state_change_failed");
    EXPECT_EQ(failureMessageKey(C::star), "message.conversation.star_state_change_failed");
    EXPECT_EQ(failureMessageKey(C::archive), "message.conversation.archive_state_change_failed");
    // This key lacks the "state_change" part that the other three share, so the keys cannot be
    // derived from the enum names by one pattern.
    EXPECT_EQ(failureMessageKey(C::delete_), "message.conversation.delete_failed");

    using E = ConversationCreationErrorType;
    // These name texts also appear inside the exception message checked further down, so renaming
    // an enumerator changes that message.
    expectEnumTable<E>("ConversationCreationErrorType",
                       {{E::noGroupName, 0, "noGroupName"}, {E::noMemers, 1, "noMemers"}});

    using A = ConversationSubmitAction;
    expectEnumTable<A>("ConversationSubmitAction",
                       {{A::enter, 0, "enter"}, {A::shiftEnter, 1, "shiftEnter"}});
}

TEST(ConversationRecordsTest, SubmitActionFromStoredJson) {
    using A = ConversationSubmitAction;
    // The stored text is read as JSON, and only the number 0 yields enter in these rows.
    // Out-of-range numbers, a fraction, a quoted "0", bare words, empty text and an absent value
    // all fall back to shiftEnter without an error.
    const struct {
        std::optional<QString> stored;
        A expected;
    } cases[] = {
        {QString("0"), A::enter},      {QString("1"), A::shiftEnter},     {QString("7"), A::shiftEnter},
        {std::nullopt, A::shiftEnter}, {QString("-1"), A::shiftEnter},    {QString("0.5"), A::shiftEnter},
        {QString(""), A::shiftEnter},  {QString("\"0\""), A::shiftEnter}, {QString("enter"), A::shiftEnter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<absent>").toStdString());
        EXPECT_EQ(conversationSubmitActionFromJsonOrDefault(c.stored), c.expected);
    }
}

TEST(ConversationRecordsTest, StatusesUpdateSendsOnlyTheFlagsThatAreSet) {
    ConversationStatusesUpdate update;
    update.uuid = "c-1";
    // A flag set to false is still sent; only a flag without a value is left out.
    update.archived = false;
    // The deletion flag and its time are filled in here to show that toMap leaves them out.
    update.deleted = true;
    update.lastDeleteTimestamp = QDateTime::fromMSecsSinceEpoch(1700000000000);
    EXPECT_EQ(json::dump(update.toMap()), R"({"uuid":"c-1","archived":false})");

    update.muted = true;
    update.starred = false;
    // Key order comes from toMap and not from the order of assignment: muted is set after archived
    // but is written before it.
    EXPECT_EQ(json::dump(update.toMap()), R"({"uuid":"c-1","muted":true,"starred":false,"archived":false})");
}

TEST(ConversationRecordsTest, StatusesUpdateReadsServerEntries) {
    // The fields sit under "attributes", and the uuid comes from "conversation_uuid", not from the
    // outer "id" of 9.
    const auto entry = json::parse(QString(R"({"id":"9","type":"conversation","attributes":{
        "conversation_uuid":"c-2","starred":true,"deleted":false,"last_delete_timestamp":1700000000123}})"));
    const auto update = ConversationStatusesUpdate::fromMap(entry);
    EXPECT_EQ(update.uuid, "c-2");
    // An absent flag reads as false, not as "unchanged".
    EXPECT_EQ(update.muted, std::optional<bool>(false));
    EXPECT_EQ(update.starred, std::optional<bool>(true));
    EXPECT_EQ(update.archived, std::optional<bool>(false));
    EXPECT_EQ(update.deleted, std::optional<bool>(false));
    ASSERT_TRUE(update.lastDeleteTimestamp.has_value());
    EXPECT_EQ(update.lastDeleteTimestamp->toMSecsSinceEpoch(), 1700000000123);
    EXPECT_EQ(update.lastDeleteTimestamp->timeSpec(), Qt::LocalTime);

    // A time that is not an integer is no time; a flat entry reads the same way.
    for (const char* time : {R"("1700000000123")", "1.5", "null"}) {
        // This entry has its fields at the top level, without "attributes". A badly typed time
        // gives nullopt, unlike a badly typed flag, which throws.
        const auto flat =
            json::parse(QString(R"({"conversation_uuid":"c-3","last_delete_timestamp":)") + time + "}");
        EXPECT_EQ(ConversationStatusesUpdate::fromMap(flat).lastDeleteTimestamp, std::nullopt) << time;
    }
}

TEST(ConversationRecordsTest, StatusesUpdateRejectsBrokenEntries) {
    // A missing flag is tolerated, but a missing uuid, a value of the wrong type or an array in
    // place of an object raises JsonReadError.
    for (const char* text : {
             R"({"attributes":{"muted":true}})",                          // no uuid
             R"({"attributes":{"conversation_uuid":7}})",                 // uuid not a string
             R"({"attributes":{"conversation_uuid":"c","muted":"yes"}})", // flag not a boolean
             R"([])",
         }) {
        EXPECT_THROW(ConversationStatusesUpdate::fromMap(json::parse(QString(text))), JsonReadError) << text;
    }
}

TEST(ConversationRecordsTest, CreationExceptionText) {
    const ConversationCreationException noMembers(ConversationCreationErrorType::noMemers,
                                                  "No selected members");
    EXPECT_EQ(noMembers.toString(),
              "ConversationCreationException (ConversationCreationErrorType.noMemers): No selected members");
    // Since what() returns a C string, the check compares characters, not pointers. Its text must
    // equal that of toString.
    EXPECT_STREQ(
        noMembers.what(),
        "ConversationCreationException (ConversationCreationErrorType.noMemers): No selected members");
    const ConversationCreationException noName(ConversationCreationErrorType::noGroupName,
                                               "Group name is empty and name generation failed");
    EXPECT_EQ(noName.toString(), "ConversationCreationException (ConversationCreationErrorType.noGroupName): "
                                 "Group name is empty and name generation failed");
}

// Minimal item type for the search template. The defaulted equality compares both fields, which
// lets the test check items by value.
struct FoundMessage {
    QString uuid;
    QString conversationUuid;
    bool operator==(const FoundMessage&) const = default;
};

TEST(ConversationRecordsTest, SearchResultItemsKeepOrderAndCompareByValue) {
    const QList<FoundMessage> messages{{"m1", "c1"}, {"m2", "c2"}, {"m3", "c1"}};
    // The callback tells the template how to get the conversation uuid from an item. Messages m1
    // and m3 share c1 but stay separate results, so nothing is grouped or dropped.
    const auto items = ConversationSearchResultItem<FoundMessage>::listFromItems(
        [](const FoundMessage& m) { return m.conversationUuid; }, messages, "hello");
    ASSERT_EQ(items.size(), 3);
    for (qsizetype i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].item, messages[i]);
        EXPECT_EQ(items[i].searchText, "hello");
        EXPECT_EQ(items[i].conversationUuid, messages[i].conversationUuid);
    }
    auto other = items[0];
    EXPECT_EQ(other, items[0]);
    // Only this field differs from the original now, which proves that it takes part in equality.
    other.conversationUuid = "c9";
    EXPECT_NE(other, items[0]);

    // Contacts belong to no conversation, so this variant needs no callback.
    const auto contacts = ContactSearchResultItem<QString>::listFromItems({"Ann", "Bob"}, "a");
    ASSERT_EQ(contacts.size(), 2);
    EXPECT_EQ(contacts[1].item, "Bob");
    EXPECT_EQ(contacts[1].searchText, "a");
    EXPECT_NE(contacts[0], contacts[1]);
    // No input items give an empty list, even with a search text present.
    EXPECT_TRUE(ContactSearchResultItem<QString>::listFromItems({}, "a").isEmpty());
}

} // namespace
} // namespace orvo
