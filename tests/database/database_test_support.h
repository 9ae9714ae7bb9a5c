#pragma once

#include "database/secrets/secret_storage.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace orvo::test {

namespace detail {
template <typename T>
QCoro::Task<std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>>
catching(QCoro::Task<T> task, std::exception_ptr* error) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return true;
        } else {
            co_return co_await std::move(task);
        }
    } catch (...) {
        *error = std::current_exception();
    }
    co_return {};
}
} // namespace detail

// Runs the task to its end like QCoro::waitFor, and rethrows its error (waitFor of
// QCoro 0.8 never returns when the task fails).
template <typename T> T await(QCoro::Task<T> task) {
    std::exception_ptr error;
    auto result = QCoro::waitFor(detail::catching(std::move(task), &error));
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// The output of a helper program run on a database file.
struct ToolResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Our SQLCipher shell over the same library: opens `path` with `key` (none when
// empty) and runs the statements.
ToolResult runCipherShell(const QString& path, const QString& key, const QStringList& statements);
// Debian's sqlite3, which has no SQLCipher.
ToolResult runSqlite3(const QString& path, const QStringList& statements);
bool haveSqlite3();

// Writes a text file, creating its folders.
void writeFile(const QString& path, const QByteArray& content);

// A fresh in-memory secure storage set as the database key store.
std::shared_ptr<InMemorySecretStorage> useInMemorySecrets();

} // namespace orvo::test
