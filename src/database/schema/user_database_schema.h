#pragma once

#include <QStringList>

namespace orvo {

// The user database at schema version 38: 19 tables, 31 indices and 2 views, in the
// order a new file creates them.
class UserDatabaseSchema {
public:
    static constexpr int kVersion = 38;
    static const QStringList& createStatements();
    // Indices the chat and contacts queries need beyond the stored schema. Made with IF NOT EXISTS
    // whenever a user database is opened, so files of any origin get them without a
    // new schema version or a changed table.
    static const QStringList& queryIndexStatements();
    // The five SELECTs that contacts_view unites, in its order: the contacts list runs
    // each one ordered and limited on its own, so SQLite can stop at the limit.
    static const QStringList& contactsViewSelects();
    // The six tables that conversation_view reads.
    static const QStringList& conversationViewTables();
};

} // namespace orvo
