/*
 * Builds the SQL for a user's database: tables, indices and two views, handed out as lists of
 * statements. The tables and `conversation_view` are written out as text, while each basic index
 * is generated from a row of `kIndices` and `contacts_view` is put together from separate selects.
 * `createStatements` gives the schema in the order it must run; `queryIndexStatements` adds
 * further indices and needs the tables to exist already. The lists are built once, at first use,
 * and then shared by reference. Table and column names are repeated as plain text, so a rename
 * must be made in tables, indices and views alike.
 */
#include "database/schema/user_database_schema.h"

namespace orvo {
namespace {

// clang-format off
const char* const kTables[] = {
    "CREATE TABLE IF NOT EXISTS `clock_in_stat` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `clock_in` INTEGER NOT NULL, "
    "`clock_out` INTEGER)",

    "CREATE TABLE IF NOT EXISTS `visits` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `clock_in_id` INTEGER NOT NULL, "
    "`visit_id` INTEGER NOT NULL, `patient_orvo_id` INTEGER NOT NULL, `visit_start` INTEGER NOT NULL, "
    "`visit_end` INTEGER, `complete` INTEGER NOT NULL, FOREIGN KEY (`clock_in_id`) REFERENCES `clock_in_stat` (`id`) "
    "ON UPDATE NO ACTION ON DELETE NO ACTION)",

    "CREATE TABLE IF NOT EXISTS `individuals` (`type` TEXT NOT NULL, `first_name` TEXT NOT NULL, `last_name` TEXT, "
    "`middle_name` TEXT, `credential` TEXT, `email` TEXT, `sip_uri` TEXT, `phone` TEXT, `presence_status` INTEGER, "
    "`presence_message` TEXT, `forwarding_orvo_id` INTEGER, `status` TEXT, `mobile_number` TEXT, `title` TEXT, "
    "`avatar` TEXT, `profession` TEXT, `user_status` TEXT, `origin` TEXT, `service` INTEGER, `pager_user` INTEGER, "
    "`address` TEXT, `display_name` TEXT, `shared_group_orvo_ids` TEXT NOT NULL, `shared_role_orvo_ids` TEXT NOT NULL, "
    "`orvo_id` INTEGER NOT NULL, `contact_type` INTEGER NOT NULL, `contact_activity_status` INTEGER NOT NULL, "
    "`is_starred` INTEGER NOT NULL, `last_updated_at` INTEGER NOT NULL, PRIMARY KEY (`orvo_id`))",

    "CREATE TABLE IF NOT EXISTS `organization_groups` (`non_members_count` INTEGER NOT NULL, `type` TEXT, "
    "`sip_uri` TEXT, `access_type` TEXT, `message_flag` INTEGER, `belongs` INTEGER, `role_type` INTEGER NOT NULL, "
    "`pellary_account` TEXT, `can_broadcast` INTEGER NOT NULL, `can_group_message` INTEGER NOT NULL, "
    "`parent_group` TEXT, `acronym` TEXT, `groupmsg_flag` INTEGER, `open_membership` INTEGER NOT NULL, "
    "`organization_info` TEXT, `admins` TEXT NOT NULL, `is_member` INTEGER NOT NULL, `name` TEXT NOT NULL, "
    "`members_count` INTEGER NOT NULL, `orvo_id` INTEGER NOT NULL, `contact_type` INTEGER NOT NULL, "
    "`contact_activity_status` INTEGER NOT NULL, `is_starred` INTEGER NOT NULL, `last_updated_at` INTEGER NOT NULL, "
    "PRIMARY KEY (`orvo_id`))",

    "CREATE TABLE IF NOT EXISTS `messaging_groups` (`members` TEXT NOT NULL, `is_member` INTEGER NOT NULL, "
    "`is_name_generated` INTEGER NOT NULL, `name` TEXT NOT NULL, `members_count` INTEGER NOT NULL, "
    "`orvo_id` INTEGER NOT NULL, `contact_type` INTEGER NOT NULL, `contact_activity_status` INTEGER NOT NULL, "
    "`is_starred` INTEGER NOT NULL, `last_updated_at` INTEGER NOT NULL, PRIMARY KEY (`orvo_id`))",

    "CREATE TABLE IF NOT EXISTS `contact_key_pair` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `orvo_id` INTEGER, "
    "`private_key` TEXT, `public_key` TEXT, `x_hash` TEXT)",

    "CREATE TABLE IF NOT EXISTS `conversations` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `uuid` TEXT NOT NULL, "
    "`subject` TEXT, `contact_orvo_id` INTEGER NOT NULL, `contact_type` INTEGER NOT NULL, `redirect_orvo_id` TEXT, "
    "`status` INTEGER NOT NULL, `type` INTEGER NOT NULL, `last_updated_at` INTEGER NOT NULL, "
    "`last_message_to_display_id` INTEGER, `is_muted` INTEGER NOT NULL, `is_starred` INTEGER NOT NULL, "
    "`deleted_timestamp` INTEGER, `is_hidden_by_retention` INTEGER NOT NULL)",

    "CREATE TABLE IF NOT EXISTS `chat_messages` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `uuid` TEXT NOT NULL, "
    "`conversation_uuid` TEXT NOT NULL, `created_at` INTEGER NOT NULL, `server_received_at` INTEGER, "
    "`device_received_at` INTEGER NOT NULL, `read_at` INTEGER, `ack_status` INTEGER, `sender_orvo_id` INTEGER NOT NULL, "
    "`sender_name` TEXT, `display_sender_orvo_id` TEXT, `text` TEXT NOT NULL, `media_file_id` INTEGER, "
    "`media_file_type` INTEGER, `is_ack_required` INTEGER NOT NULL, `priority` INTEGER NOT NULL, `type` INTEGER, "
    "`response_to_orvo_id` INTEGER, `payload_type` INTEGER, `payload` TEXT, `is_starred` INTEGER NOT NULL, "
    "`status` INTEGER NOT NULL, `status_text_from_server` TEXT, `server_context` TEXT, `total_recipient_count` INTEGER, "
    "`delivered_recipient_count` INTEGER, `acked_recipient_count` INTEGER, `read_recipient_count` INTEGER, "
    "FOREIGN KEY (`conversation_uuid`) REFERENCES `conversations` (`uuid`) ON UPDATE NO ACTION ON DELETE NO ACTION)",

    "CREATE TABLE IF NOT EXISTS `chat_message_log` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, "
    "`message_id` INTEGER NOT NULL, `timestamp` INTEGER NOT NULL, `message_status` INTEGER NOT NULL, "
    "`orvo_id` INTEGER, `text` TEXT, `is_sending` INTEGER NOT NULL)",

    "CREATE TABLE IF NOT EXISTS `quick_messages` (`id` INTEGER NOT NULL, `uuid` TEXT NOT NULL, "
    "`message` TEXT NOT NULL, `category` TEXT, PRIMARY KEY (`uuid`))",

    "CREATE TABLE IF NOT EXISTS `media_files` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, `mime` TEXT NOT NULL, "
    "`key` TEXT, `file_name` TEXT NOT NULL, `file_ext` TEXT NOT NULL, `size` INTEGER NOT NULL, `checksum` TEXT, "
    "`thumbnail` TEXT, `thumbnail_high` TEXT, `url` TEXT, `encrypted_file_path` TEXT, `decrypted_file_path` TEXT, "
    "`status` INTEGER NOT NULL, `timestamp` INTEGER NOT NULL, `encryption_method` INTEGER, `encrypted_key` TEXT, "
    "`public_key_md5` TEXT, `extra_key_encrypted_key` TEXT, `extra_key_public_key_md5` TEXT, "
    "`extra_key_orvo_id` TEXT, `is_starred` INTEGER NOT NULL, `is_signed` INTEGER NOT NULL, "
    "`media_type` INTEGER NOT NULL, `is_attachment` INTEGER NOT NULL, `is_hidden_by_retention` INTEGER NOT NULL)",

    "CREATE TABLE IF NOT EXISTS `media_file_uploads` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, "
    "`upload_uuid` TEXT NOT NULL, `pellary_orvo_id` INTEGER NOT NULL, `share_type` INTEGER NOT NULL, "
    "`media_file_id` INTEGER NOT NULL, `raw_upload_target_json` TEXT NOT NULL, `status` INTEGER NOT NULL, "
    "`status_message` TEXT, `checksum` TEXT NOT NULL, FOREIGN KEY (`media_file_id`) REFERENCES `media_files` (`id`) "
    "ON UPDATE NO ACTION ON DELETE NO ACTION)",

    "CREATE TABLE IF NOT EXISTS `media_file_upload_status_log` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, "
    "`upload_id` INTEGER NOT NULL, `timestamp` INTEGER NOT NULL, `status` INTEGER NOT NULL, "
    "FOREIGN KEY (`upload_id`) REFERENCES `media_file_uploads` (`id`) ON UPDATE NO ACTION ON DELETE NO ACTION)",

    "CREATE TABLE IF NOT EXISTS `oncall_groups` (`can_broadcast` INTEGER NOT NULL, `can_group_message` INTEGER NOT NULL, "
    "`members` TEXT NOT NULL, `parent_group` INTEGER, `shifts` TEXT NOT NULL, `sip_uri` TEXT NOT NULL, "
    "`status` TEXT NOT NULL, `notes` TEXT NOT NULL, `name` TEXT NOT NULL, `members_count` INTEGER NOT NULL, "
    "`orvo_id` INTEGER NOT NULL, `contact_type` INTEGER NOT NULL, `contact_activity_status` INTEGER NOT NULL, "
    "`is_starred` INTEGER NOT NULL, `last_updated_at` INTEGER NOT NULL, PRIMARY KEY (`orvo_id`))",

    "CREATE TABLE IF NOT EXISTS `invitations` (`user_orvo_id` INTEGER NOT NULL, `invited_at` INTEGER NOT NULL, "
    "`first_name` TEXT NOT NULL, `last_name` TEXT NOT NULL, `email` TEXT, `mobile_number` TEXT, "
    "`status` INTEGER NOT NULL, `confirmation_token` TEXT, `confirmation_url` TEXT, `avatar` TEXT, "
    "`invitation_sent` INTEGER NOT NULL, PRIMARY KEY (`user_orvo_id`))",

    "CREATE TABLE IF NOT EXISTS `calls` (`id` TEXT NOT NULL, `type` TEXT, `call_type` INTEGER, `reason` TEXT, "
    "`failed_reason` TEXT, `initiated_at` TEXT, `terminated_at` TEXT, `session_id` TEXT, `status` INTEGER NOT NULL, "
    "`participants` TEXT NOT NULL, PRIMARY KEY (`id`))",

    "CREATE TABLE IF NOT EXISTS `visit_schedules` (`id` INTEGER NOT NULL, `address` TEXT NOT NULL, "
    "`completed` INTEGER NOT NULL, `expected_end_time` INTEGER NOT NULL, `expected_start_time` INTEGER NOT NULL, "
    "`patient_id` INTEGER NOT NULL, `patient_mobile_number` TEXT NOT NULL, `patient_name` TEXT NOT NULL, "
    "`service_description` TEXT NOT NULL, `successful` INTEGER NOT NULL, PRIMARY KEY (`id`))",

    "CREATE TABLE IF NOT EXISTS `change_notifications` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, "
    "`call_id` TEXT NOT NULL, `uniqueness_id` TEXT NOT NULL, `subject` TEXT NOT NULL, `orvo_id` INTEGER, "
    "`data` TEXT NOT NULL, `has_payload` INTEGER NOT NULL, `preferential_processing` INTEGER NOT NULL)",

    "CREATE TABLE IF NOT EXISTS `catch_up_packets` (`id` INTEGER PRIMARY KEY AUTOINCREMENT, "
    "`unique_id` TEXT NOT NULL, `ordering_field` INTEGER, `received_at` INTEGER NOT NULL, "
    "`packet_data` TEXT NOT NULL, `method` INTEGER NOT NULL)",
};

// One index in short form, from which `indexStatement` derives both the name and the SQL. The
// pointers refer to string literals, so nothing here is owned or freed.
struct Index {
    // Whether the database refuses a second row with the same column values. Rows with NULL in one
    // of the columns do not clash, as SQLite treats NULLs as distinct.
    bool unique;
    const char* table;
    // The order matters: `first_name`, `last_name` sorts by first name, and by last name only
    // among equal first names. An entry with fewer than three columns leaves the remaining
    // pointers null, and `indexStatement` skips those. A fourth column does not compile until the
    // array is made larger.
    const char* columns[3];
};

// The indices created along with the tables. The unique one on `conversations.uuid` does more than
// prevent duplicates: `chat_messages.conversation_uuid` refers to that column by foreign key, and
// SQLite accepts a parent column other than the primary key only if it is unique. The unique
// indices also decide which rows count as the same: a message has at most one `chat_message_log`
// row per status and `orvo_id`, and `change_notifications` holds one row per `orvo_id`, `subject`
// and `uniqueness_id`. In both tables `orvo_id` is nullable, so rows without one may repeat.
const Index kIndices[] = {
    {false, "visits", {"clock_in_id", "patient_orvo_id"}},
    {true, "individuals", {"orvo_id"}},
    {false, "individuals", {"first_name", "last_name"}},
    {false, "individuals", {"shared_group_orvo_ids"}},
    {false, "individuals", {"shared_role_orvo_ids"}},
    {true, "organization_groups", {"orvo_id"}},
    {false, "organization_groups", {"name"}},
    {true, "messaging_groups", {"orvo_id"}},
    {false, "messaging_groups", {"name"}},
    {true, "contact_key_pair", {"x_hash"}},
    {false, "contact_key_pair", {"orvo_id"}},
    {false, "conversations", {"contact_orvo_id"}},
    {true, "conversations", {"uuid"}},
    {true, "chat_messages", {"uuid"}},
    {false, "chat_messages", {"status"}},
    {false, "chat_messages", {"read_at"}},
    {false, "chat_messages", {"server_received_at", "id"}},
    {true, "chat_message_log", {"message_id", "message_status", "orvo_id"}},
    {false, "media_files", {"status"}},
    {false, "media_files", {"file_name"}},
    {false, "media_files", {"url"}},
    {true, "media_file_uploads", {"upload_uuid"}},
    {false, "media_file_uploads", {"media_file_id"}},
    {false, "media_file_uploads", {"status"}},
    {false, "media_file_upload_status_log", {"status"}},
    {true, "oncall_groups", {"orvo_id"}},
    {false, "oncall_groups", {"name"}},
    {false, "change_notifications", {"preferential_processing", "id"}},
    {true, "change_notifications", {"orvo_id", "subject", "uniqueness_id"}},
    {false, "catch_up_packets", {"method", "ordering_field"}},
    {true, "catch_up_packets", {"unique_id"}},
};

// The union of the four contact tables; every selection yields the same 16 columns.
const char* const kContactsViewSelects[] = {
    "SELECT orvo_id, first_name, last_name, email, last_updated_at, contact_activity_status, is_starred, "
    "contact_type, 0 AS role_type, avatar, presence_status, presence_message, 0 AS members_count, 0 AS is_member, "
    "0 AS open_membership, origin FROM individuals WHERE service IS NOT 1",

    "SELECT orvo_id, name AS first_name, '' AS last_name, '' AS email, last_updated_at, contact_activity_status, "
    "is_starred, contact_type, 0 AS role_type, NULL AS avatar, NULL AS presence_status, NULL AS presence_message, "
    "members_count, is_member, 0 AS open_membership, NULL AS origin FROM messaging_groups",

    "SELECT orvo_id, name AS first_name, '' AS last_name, '' AS email, last_updated_at, contact_activity_status, "
    "is_starred, contact_type, 0 AS role_type, NULL AS avatar, NULL AS presence_status, NULL AS presence_message, "
    "members_count, 0 AS is_member, 0 AS open_membership, NULL AS origin FROM oncall_groups",

    "SELECT orvo_id, name AS first_name, '' AS last_name, '' AS email, last_updated_at, contact_activity_status, "
    "is_starred, contact_type, role_type, NULL AS avatar, NULL AS presence_status, NULL AS presence_message, "
    "members_count + non_members_count AS members_count, is_member, open_membership, NULL AS origin "
    "FROM organization_groups WHERE role_type = 0",

    "SELECT orvo_id, name AS first_name, '' AS last_name, '' AS email, last_updated_at, contact_activity_status, "
    "is_starred, contact_type, role_type, NULL AS avatar, NULL AS presence_status, NULL AS presence_message, "
    "members_count + non_members_count AS members_count, is_member, open_membership, NULL AS origin "
    "FROM organization_groups WHERE role_type = 1",
};

// Conversations with a displayed last message, not hidden by retention, whose
// counterpart is stored in one of the four contact tables; newest first. Statuses
// 9, 10, 12 and 13 (recalled, deleted, failedToDecrypt, notAContact) never count as unread.
const char* const kConversationView =
    "CREATE VIEW IF NOT EXISTS `conversation_view` AS "
    "SELECT c.*, "
    "JSON_OBJECT('orvo_id', c.contact_orvo_id, "
    "'first_name', COALESCE(ind.first_name, org.name, msg.name, onc.name), "
    "'members', COALESCE(msg.members, onc.members), "
    "'last_name', ind.last_name, 'avatar', ind.avatar, 'presence_status', ind.presence_status, "
    "'email', ind.email) AS contact, "
    "COALESCE(ind.first_name, org.name, msg.name, onc.name) AS c_first_name, "
    "ind.last_name AS c_last_name, "
    "COALESCE(msg.members, onc.members) AS c_members, "
    "JSON_OBJECT('uuid', m.uuid, 'text', m.text, 'status', m.status, 'message_type', m.type, "
    "'media_file_id', m.media_file_id, 'media_file_type', m.media_file_type, 'payload_type', m.payload_type, "
    "'payload', m.payload) AS last_message, "
    "(SELECT COUNT(*) FROM chat_messages um WHERE um.conversation_uuid = c.uuid AND um.read_at IS NULL "
    "AND um.status NOT IN (9, 10, 12, 13)) AS unread_amount "
    "FROM conversations c "
    "INNER JOIN chat_messages m ON m.id = c.last_message_to_display_id "
    "LEFT JOIN individuals ind ON ind.orvo_id = c.contact_orvo_id "
    "LEFT JOIN organization_groups org ON org.orvo_id = c.contact_orvo_id "
    "LEFT JOIN messaging_groups msg ON msg.orvo_id = c.contact_orvo_id "
    "LEFT JOIN oncall_groups onc ON onc.orvo_id = c.contact_orvo_id "
    "WHERE c.is_hidden_by_retention = 0 AND (ind.orvo_id IS NOT NULL OR org.orvo_id IS NOT NULL "
    "OR msg.orvo_id IS NOT NULL OR onc.orvo_id IS NOT NULL) "
    "ORDER BY c.last_updated_at DESC";
// clang-format on

QString indexStatement(const Index& index) {
    // Two lists, because the column names serve twice: bare as part of the index name, and quoted
    // in the column list.
    QStringList columns;
    QStringList quotedColumns;
    for (const char* column : index.columns) {
        // A shorter column list ends in null pointers. Passing those on would add empty names, and
        // so stray underscores in the index name and empty quotes in the column list.
        if (column) {
            columns << QString::fromLatin1(column);
            quotedColumns << QLatin1Char('`') + QString::fromLatin1(column) + QLatin1Char('`');
        }
    }
    const QString table = QString::fromLatin1(index.table);
    // The name follows from table and columns alone, so two entries with the same ones would
    // collide, even if just one of them is unique. Changing an entry's columns gives the index a
    // new name, and nothing here drops the one made under the old name.
    const QString name = QStringLiteral("index_") + table + QLatin1Char('_') + columns.join(QLatin1Char('_'));
    // All four values go in with one `arg` call, so a percent sign inside a value is not taken for
    // a placeholder. The `visits` entry gives CREATE INDEX
    // `index_visits_clock_in_id_patient_orvo_id` ON `visits` (`clock_in_id`, `patient_orvo_id`).
    // Without IF NOT EXISTS, creating an index that is already there is an error.
    return QStringLiteral("%1 `%2` ON `%3` (%4)")
        .arg(index.unique ? QStringLiteral("CREATE UNIQUE INDEX") : QStringLiteral("CREATE INDEX"), name,
             table, quotedColumns.join(QStringLiteral(", ")));
}

} // namespace

// The statements for an empty database, in the order they must run: an index needs its table, so
// the tables come first, and the views close the list. Running it again on the same database fails
// at the first index, since only the tables and views are guarded by IF NOT EXISTS. That guard
// also means that changed text for a table or view has no effect where one of that name exists;
// such a database needs its own ALTER or DROP.
const QStringList& UserDatabaseSchema::createStatements() {
    // The lambda runs once, under the guard C++ puts on local statics, so simultaneous first
    // callers get the same finished list.
    static const QStringList statements = [] {
        QStringList list;
        for (const char* table : kTables) {
            list << QString::fromLatin1(table);
        }
        // Both arrays are walked in full, so an entry added to `kTables` or `kIndices` is created
        // without a change here.
        for (const Index& index : kIndices) {
            list << indexStatement(index);
        }
        // UNION matches columns by position and takes their names from the first select, so a
        // column added to one select must be added to the others at the same place. It also merges
        // rows that are equal in every column; an `orvo_id` found in two tables otherwise gives
        // two rows. Neither view reads the other, so their order is free.
        list << QStringLiteral("CREATE VIEW IF NOT EXISTS `contacts_view` AS ") +
                    contactsViewSelects().join(QStringLiteral(" UNION "))
             << QString::fromLatin1(kConversationView);
        return list;
    }();
    return statements;
}

// Kept apart from `createStatements`: none of these is unique, so they affect speed and not which
// rows are accepted. They can run again on a database that has them, but the tables must exist. IF
// NOT EXISTS looks at the name alone, so new columns under an old name are not picked up. SQLite
// uses the partial index only for queries that themselves demand `read_at IS NULL`, and sorts by
// the two name indices only when a query repeats the same TRIM expression and NOCASE collation. A
// NULL `last_name` makes that whole sort key NULL.
const QStringList& UserDatabaseSchema::queryIndexStatements() {
    // clang-format off
    static const QStringList statements{
        // The conversation list: active conversations latest first, and each one's unread count.
        QStringLiteral("CREATE INDEX IF NOT EXISTS `query_index_conversations_status_last_updated_at` "
                       "ON `conversations` (`status`, `last_updated_at`)"),
        // Covers the unread counts (the view's and the total's) without reading the rows. Only
        // unread messages are in it, so hiding old (read) messages leaves it untouched.
        QStringLiteral("CREATE INDEX IF NOT EXISTS `query_index_chat_messages_unread` "
                       "ON `chat_messages` (`conversation_uuid`, `read_at`, `status`, `sender_orvo_id`, `uuid`) "
                       "WHERE `read_at` IS NULL"),
        // The sent and received counts: counted in this small index instead of reading every
        // (encrypted) message row.
        QStringLiteral("CREATE INDEX IF NOT EXISTS `query_index_chat_messages_sender_orvo_id` "
                       "ON `chat_messages` (`sender_orvo_id`)"),
        // Whether the user wrote in a conversation, asked at every opening of it: counted in
        // this index instead of reading the conversation's (encrypted) message rows.
        QStringLiteral("CREATE INDEX IF NOT EXISTS `query_index_chat_messages_conversation_uuid_sender_orvo_id` "
                       "ON `chat_messages` (`conversation_uuid`, `sender_orvo_id`)"),
        // A conversation's page of messages, newest first.
        QStringLiteral("CREATE INDEX IF NOT EXISTS "
                       "`query_index_chat_messages_conversation_uuid_server_received_at_id` "
                       "ON `chat_messages` (`conversation_uuid`, `server_received_at`, `id`)"),
        // The contacts list in either name order: read in the order of its sort key, so a
        // page stops at its limit; the filter columns let rows be rejected in the index.
        QStringLiteral("CREATE INDEX IF NOT EXISTS `query_index_individuals_first_last_name` ON `individuals` "
                       "(TRIM(first_name || ' ' || last_name) COLLATE NOCASE, `first_name`, `last_name`, "
                       "`service`, `contact_activity_status`, `contact_type`, `is_starred`, `origin`)"),
        QStringLiteral("CREATE INDEX IF NOT EXISTS `query_index_individuals_last_first_name` ON `individuals` "
                       "(TRIM(last_name || ' ' || first_name) COLLATE NOCASE, `first_name`, `last_name`, "
                       "`service`, `contact_activity_status`, `contact_type`, `is_starred`, `origin`)"),
    };
    // clang-format on
    return statements;
}

// The parts of `contacts_view`, one select per element, in the order the view unites them. There
// are five for four tables because `organization_groups` is read separately for `role_type` 0 and
// 1; a row with another value is in neither. For these groups `members_count` adds members and
// non-members, so 4 and 3 give 7. Individuals are filtered with `service IS NOT 1` instead of a
// plain not-equal, which keeps the rows whose `service` is NULL. `createStatements` builds the
// view from this same list, so the two cannot drift apart.
const QStringList& UserDatabaseSchema::contactsViewSelects() {
    static const QStringList selects = [] {
        QStringList list;
        for (const char* select : kContactsViewSelects) {
            list << QString::fromLatin1(select);
        }
        return list;
    }();
    return selects;
}

// The tables that `conversation_view` is computed from. A write to one of them can change what the
// view yields: marking a message read lowers `unread_amount`, and renaming a group changes
// `c_first_name`. The list is not derived from the view's SQL, so a table joined there must be
// added here by hand. `chat_messages` is listed once although the view reads it twice, for the
// last message and for the unread count.
const QStringList& UserDatabaseSchema::conversationViewTables() {
    static const QStringList tables{QStringLiteral("conversations"),    QStringLiteral("chat_messages"),
                                    QStringLiteral("individuals"),      QStringLiteral("organization_groups"),
                                    QStringLiteral("messaging_groups"), QStringLiteral("oncall_groups")};
    return tables;
}

} // namespace orvo
