/*
 * Keeps the entries in a plain map that lives as long as the object, through coroutines that await
 * nothing.
 */
#include "foundation/platform/in_memory_secure_storage.h"

namespace orvo {

Task<bool> InMemorySecureStorage::containsKey(QString key) {
    co_return m_entries.count(key) != 0;
}

Task<std::optional<QString>> InMemorySecureStorage::read(QString key) {
    const auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        co_return std::nullopt;
    }
    // A copy: QCoro's return_value moves from a non-const lvalue.
    const QString value = found->second;
    co_return value;
}

Task<> InMemorySecureStorage::write(QString key, QString value) {
    // An existing key has its value replaced.
    m_entries[key] = std::move(value);
    co_return;
}

Task<> InMemorySecureStorage::remove(QString key) {
    // Removing an absent key does nothing.
    m_entries.erase(key);
    co_return;
}

Task<std::map<QString, QString>> InMemorySecureStorage::readAll() {
    // Returning m_entries directly would let that same move empty the store.
    const std::map<QString, QString> copy = m_entries;
    co_return copy;
}

} // namespace orvo
