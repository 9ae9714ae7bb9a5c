#include "database/changes/change_listener.h"
#include "database/sqlite/sqlite_database.h"
#include "database/sqlite/sqlite_exception.h"
#include "support/test_support.h"

#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

class SqliteDatabaseTest : public ::testing::Test {
protected:
    std::shared_ptr<SqliteDatabase> openPlain(const QString& name = QStringLiteral("plain.db")) {
        return QCoro::waitFor(SqliteDatabase::open(m_dir.filePath(name)));
    }
    QTemporaryDir m_dir;
};

TEST_F(SqliteDatabaseTest, ClassifiesStatementsByTheirWrittenTable) {
    auto db = openPlain();
    QCoro::waitFor(db->execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)")));
    QCoro::waitFor(db->execute(QStringLiteral("CREATE TABLE u (id INTEGER PRIMARY KEY, v TEXT)")));
    struct Case {
        const char* sql;
        StatementKind kind;
        const char* table;
    };
    const Case cases[] = {
        {"INSERT INTO t (v) VALUES ('a')", StatementKind::insert, "t"},
        {"insert or replace into `u` (id, v) values (1, 'x')", StatementKind::insert, "u"},
        {"WITH n AS (SELECT 2 AS id) INSERT INTO u (id, v) SELECT id, 'y' FROM n", StatementKind::insert, "u"},
        {"UPDATE t SET v = (SELECT v FROM u WHERE id = 1)", StatementKind::update, "t"},
        {"DELETE FROM u WHERE id IN (SELECT id FROM t)", StatementKind::remove, "u"},
        {"  -- leading comment\n SELECT * FROM t JOIN u", StatementKind::select, ""},
        {"PRAGMA user_version", StatementKind::other, ""},
        {"CREATE INDEX i_t_v ON t (v)", StatementKind::other, ""},
    };
    for (const Case& c : cases) {
        StatementResult result = QCoro::waitFor(db->run(Statement{QString::fromUtf8(c.sql), {}}));
        EXPECT_EQ(result.kind, c.kind) << c.sql;
        EXPECT_EQ(result.table, QString::fromUtf8(c.table)) << c.sql;
    }
}
} // namespace
} // namespace orvo
