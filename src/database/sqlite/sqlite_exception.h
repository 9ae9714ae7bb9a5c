#pragma once

#include "foundation/errors/exception.h"

#include <QString>

namespace orvo {

// A failure reported by SQLite: its (extended) result code and message. The message
// is SQLite's own and never holds bound values, so no key or secret can reach it.
class SqliteException : public Exception {
public:
    // Keeps only the first kSqlExcerptLength characters of `sql`: a statement with
    // thousands of placeholders must not flood the log.
    SqliteException(int code, QString message, const QString& sql = {})
        : m_code(code)
        , m_message(std::move(message))
        , m_sql(sqlExcerpt(sql)) {}

    static constexpr qsizetype kSqlExcerptLength = 200;
    // `sql` cut to its first kSqlExcerptLength characters, "..." marking a cut.
    static QString sqlExcerpt(const QString& sql);

    int code() const { return m_code; }
    // The primary result code (SQLITE_CONSTRAINT for SQLITE_CONSTRAINT_FOREIGNKEY, say).
    int primaryCode() const { return m_code & 0xff; }
    const QString& message() const { return m_message; }
    // The statement's beginning (sqlExcerpt).
    const QString& sql() const { return m_sql; }
    bool isNotADatabase() const;
    bool isConstraint() const;
    bool isClosed() const;

    QString toString() const override;

    // The code used for calls on a closed connection.
    static constexpr int kClosedCode = 21; // SQLITE_MISUSE

private:
    int m_code;
    QString m_message;
    QString m_sql;
};

} // namespace orvo
