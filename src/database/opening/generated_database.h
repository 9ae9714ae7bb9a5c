#pragma once

#include "database/changes/change_listener.h"
#include "database/migrations/migration.h"
#include "database/opening/database_callback.h"
#include "database/sqlite/sqlite_database.h"
#include "foundation/async/task.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// What a generated database class needs to open its file.
struct DatabaseSchemaInfo {
    QString databaseName; // "UserDatabase", "AppDatabase": for messages
    int version = 0;
    const QStringList* createStatements = nullptr;
};

// The part the generated database classes share: the connection and the change
// listener made with the object.
class GeneratedDatabase {
public:
    GeneratedDatabase()
        : m_changeListener(std::make_shared<ChangeListener>()) {}
    virtual ~GeneratedDatabase() = default;
    GeneratedDatabase(const GeneratedDatabase&) = delete;
    GeneratedDatabase& operator=(const GeneratedDatabase&) = delete;

    const std::shared_ptr<SqliteDatabase>& database() const { return m_database; }
    const std::shared_ptr<ChangeListener>& changeListener() const { return m_changeListener; }
    void setDatabase(std::shared_ptr<SqliteDatabase> database) { m_database = std::move(database); }

    // Closes the change listener (ending every live query), then the connection.
    Task<> close();

    // Opens through the factory at the schema's version: foreign keys on, the
    // callback's configure; for a new file the create statements, for an older one
    // the migrations, both in one exclusive transaction with the new version; a newer
    // file fails with DatabaseVersionException; then the callback's open.
    static Task<std::shared_ptr<SqliteDatabase>> openSchema(QString path, QString key,
                                                            DatabaseSchemaInfo schema,
                                                            std::vector<Migration> migrations,
                                                            std::optional<DatabaseCallback> callback);

protected:
    std::shared_ptr<SqliteDatabase> m_database;
    std::shared_ptr<ChangeListener> m_changeListener;
};

} // namespace orvo
