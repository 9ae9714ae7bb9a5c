/*
 * Finds the secret that each database is opened with, and makes one when there is none and the
 * caller allows it. The two getters only choose the entry's name; getSecretByKey then does the
 * read, the check and the write for both.
 */
#include "database/secrets/database_secret.h"

#include "database/store/user_store_manager.h"
#include "domain/exceptions/typed_exceptions.h"
#include "foundation/log/app_log.h"

#include <QUuid>

namespace orvo {
namespace {

QString databaseSecretQuoted(const QString& text) {
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

std::shared_ptr<SecureStorage> DatabaseSecret::storage() {
    return UserStoreManager::storage();
}

Task<QString> DatabaseSecret::getAppDbSecret(bool allowCreate) {
    co_return co_await getSecretByKey(QString::fromLatin1(kAppDbSecretKey), allowCreate);
}

Task<QString> DatabaseSecret::getUserDbSecret(std::int64_t userId, bool allowCreate) {
    co_return co_await getSecretByKey(userDbSecretKey(userId), allowCreate);
}

QString DatabaseSecret::userDbSecretKey(std::int64_t userId) {
    // User 42 has the entry "42_db_secret".
    return QString::number(userId) + QStringLiteral("_db_secret");
}

// The name is taken by value because the coroutine still uses it after it has been suspended.
Task<QString> DatabaseSecret::getSecretByKey(QString keyName, bool allowCreate) {
    auto store = storage();
    AppLog::info(QStringLiteral("Get secret for key: ") + databaseSecretQuoted(keyName));
    std::optional<QString> stored = co_await store->read(keyName);
    // An empty entry counts as missing.
    if (stored && !stored->isEmpty()) {
        AppLog::info(QStringLiteral("Secret successfully retrieved for key: ") +
                     databaseSecretQuoted(keyName));
        co_return *stored;
    }
    if (!allowCreate) {
        // Names the entry asked for: the temporary open reads a user's key without permission too.
        throw MissingSecretException(keyName);
    }
    QString secret = QUuid::createUuid().toString(QUuid::WithoutBraces);
    AppLog::info(QStringLiteral("Secret is missing for key: ") + databaseSecretQuoted(keyName) +
                 QStringLiteral(", generated a new one."));
    // Stored before it is returned: if the write throws, no database is created with a secret that
    // was not kept.
    co_await store->write(keyName, secret);
    co_return secret;
}

} // namespace orvo
