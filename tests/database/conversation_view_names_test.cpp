/*
 * Checks how a conversation row becomes a display name, from the tables through conversation_view
 * to ConversationView. The fixture builds a keyed user database, fills the contact tables and
 * gives the six contacts one conversation and one message apiece. The tests read the whole view
 * through QueryAdapter and fromDbMap and compare the names in both orders. The contacts lack
 * different name parts, so the fallback from names to e-mail to id is covered step by step.
 */
#include "database/dao/query_adapter.h"
#include "database/entities/conversation_view.h"
#include "database/service/database_service.h"
#include "database/user/user_database.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The names of conversation_view rows read from an encrypted user database.
class ConversationViewNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_database = test::await(UserDatabaseBuilder(QStringLiteral("43.db"), QStringLiteral("names-key"))
                                     .addCallback(DatabaseService::databaseCallback())
                                     .build());
        // The four people lose one name source after another: 77 has both names, 78 only a last
        // name, 79 only an e-mail, 80 none of them. User 80 holds empty strings where 78 and 79
        // also have NULLs, so empty text has to count as missing too.
        sql("INSERT INTO individuals (type, first_name, last_name, email, shared_group_orvo_ids, "
            "shared_role_orvo_ids, orvo_id, contact_type, contact_activity_status, is_starred, "
            "last_updated_at) "
            "VALUES ('user', 'Ann', 'Lee', 'ann@example.org', '[]', '[]', 77, 1, 0, 0, 0), "
            "('user', '', 'Stone', NULL, '[]', '[]', 78, 1, 0, 0, 0), "
            "('user', '', NULL, 'dee@example.org', '[]', '[]', 79, 1, 0, 0, 0), "
            "('user', '', '', '', '[]', '[]', 80, 1, 0, 0, 0)");
        sql("INSERT INTO messaging_groups (members, is_member, is_name_generated, name, members_count, "
            "orvo_id, "
            "contact_type, contact_activity_status, is_starred, last_updated_at) "
            "VALUES ('[77,78]', 1, 0, 'Night team', 2, 500, 3, 0, 0, 0)");
        sql("INSERT INTO organization_groups (non_members_count, role_type, can_broadcast, "
            "can_group_message, "
            "open_membership, admins, is_member, name, members_count, orvo_id, contact_type, "
            "contact_activity_status, is_starred, last_updated_at) "
            "VALUES (0, 0, 0, 0, 0, '[]', 1, 'Ward 5', 1, 600, 2, 0, 0, 0)");
        // One conversation with each counterpart, each showing its own message.
        const std::pair<std::int64_t, int> counterparts[] = {{77, 1}, {78, 1},  {79, 1},
                                                             {80, 1}, {500, 3}, {600, 2}};
        // The counter ties a conversation to its message: it is both last_message_to_display_id
        // and the id of the chat message inserted right after. Contact 77 gets row 1 and time
        // 1000, contact 600 gets row 6 and time 6000.
        long long row = 0;
        for (const auto& [contact, type] : counterparts) {
            ++row;
            const QString uuid = QStringLiteral("c-%1").arg(contact);
            sql("INSERT INTO conversations (uuid, subject, contact_orvo_id, contact_type, status, type, "
                "last_updated_at, last_message_to_display_id, is_muted, is_starred, is_hidden_by_retention) "
                "VALUES (?1, '', ?2, ?3, 0, 0, ?4, ?5, 0, 0, 0)",
                {uuid, static_cast<long long>(contact), type, row * 1000, row});
            sql("INSERT INTO chat_messages (id, uuid, conversation_uuid, created_at, device_received_at, "
                "sender_orvo_id, text, is_ack_required, priority, is_starred, status) "
                "VALUES (?1, ?2, ?3, 0, 0, 77, 'hello', 0, 1, 0, 3)",
                {row, QStringLiteral("m-%1").arg(contact), uuid});
        }
    }
    void TearDown() override { test::await(m_database->close()); }

    void sql(const char* statement, SqlArgs args = {}) {
        test::await(m_database->database()->execute(QString::fromUtf8(statement), std::move(args)));
    }

    // The query sets no order, so callers have to find rows by contact id, not by position.
    std::vector<ConversationView> views() {
        return test::await(QueryAdapter(m_database->database())
                               .queryList<ConversationView>(QStringLiteral("SELECT * FROM conversation_view"),
                                                            &ConversationView::fromDbMap));
    }

    // Declared before the database so that it is destroyed after it: members go in reverse order
    // of declaration.
    test::ScratchSupportDir m_support;
    std::shared_ptr<UserDatabase> m_database;
};

TEST_F(ConversationViewNamesTest, namesInBothOrders) {
    struct Expected {
        QString firstLast;
        QString lastFirst;
    };
    const std::map<std::int64_t, Expected> expected = {
        {77, {QStringLiteral("Ann Lee"), QStringLiteral("Lee, Ann")}},
        {78, {QStringLiteral("Stone"), QStringLiteral("Stone")}},
        {79, {QStringLiteral("dee@example.org"), QStringLiteral("dee@example.org")}},
        {80, {QStringLiteral("80"), QStringLiteral("80")}}, // empty names and e-mail: the id
        // A group has no last name: its name in both orders.
        {500, {QStringLiteral("Night team"), QStringLiteral("Night team")}},
        {600, {QStringLiteral("Ward 5"), QStringLiteral("Ward 5")}},
    };
    const std::vector<ConversationView> rows = views();
    // With the count checked, a row for an unlisted contact still cannot pass unseen, because
    // expected.at throws for it.
    ASSERT_EQ(rows.size(), expected.size());
    for (const ConversationView& view : rows) {
        const Expected& names = expected.at(view.contactOrvoId);
        EXPECT_EQ(view.formattedName(), names.firstLast) << view.contactOrvoId;
        EXPECT_EQ(view.formattedNameReverse(), names.lastFirst) << view.contactOrvoId;
        // formatName takes the order as an argument and must agree with the two fixed-order
        // methods.
        EXPECT_EQ(view.formatName(ContactsNameOrder::firstNameLastName), names.firstLast);
        EXPECT_EQ(view.formatName(ContactsNameOrder::lastNameFirstName), names.lastFirst);
    }
}

TEST_F(ConversationViewNamesTest, theNameUsesTheConversationsContactId) {
    std::vector<ConversationView> rows = views();
    ASSERT_FALSE(rows.empty());
    ConversationView view = rows.front();
    // A blank contact leaves neither names nor e-mail, so the name falls back to an id. The two
    // ids differ, 1 in the contact and 4242 in the conversation, which shows which one is used.
    view.contact = ConversationViewContact{};
    view.contact.orvoId = 1;
    view.contactOrvoId = 4242;
    EXPECT_EQ(view.formattedName(), QStringLiteral("4242"));
}

} // namespace
} // namespace orvo
