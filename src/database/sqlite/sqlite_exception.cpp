/*
 * Shortens SQL for error reports, classifies failures by result code and renders them as text.
 */
#include "database/sqlite/sqlite_exception.h"

#include <sqlite3.h>

namespace orvo {

QString SqliteException::sqlExcerpt(const QString& sql) {
    if (sql.size() <= kSqlExcerptLength) {
        return sql;
    }
    return sql.left(kSqlExcerptLength) + QStringLiteral("...");
}

bool SqliteException::isNotADatabase() const {
    return primaryCode() == SQLITE_NOTADB;
}

// Extended codes match too: 787 (foreign key) masked with 0xff gives 19, SQLITE_CONSTRAINT.
bool SqliteException::isConstraint() const {
    return primaryCode() == SQLITE_CONSTRAINT;
}

bool SqliteException::isClosed() const {
    return m_code == kClosedCode;
}

QString SqliteException::toString() const {
    QString text = QStringLiteral("SqliteException(%1): %2").arg(m_code).arg(m_message);
    // Failures without a statement leave the SQL part out.
    if (!m_sql.isEmpty()) {
        text += QStringLiteral(", sql '%1'").arg(m_sql);
    }
    return text;
}

} // namespace orvo
