/*
 * Keeps secrets in a hash table, behind coroutines that have nothing to wait for.
 */
#include "database/secrets/secret_storage.h"

namespace orvo {

QCoro::Task<std::optional<QString>> InMemorySecretStorage::get(QString name) {
    auto found = m_secrets.constFind(name);
    if (found == m_secrets.constEnd()) {
        co_return std::nullopt;
    }
    co_return *found;
}

QCoro::Task<> InMemorySecretStorage::set(QString name, QString value) {
    // A value already stored under the name is replaced.
    m_secrets.insert(name, value);
    co_return;
}

QCoro::Task<> InMemorySecretStorage::remove(QString name) {
    m_secrets.remove(name);
    co_return;
}

} // namespace orvo
