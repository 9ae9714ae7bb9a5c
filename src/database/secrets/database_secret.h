#pragma once

#include "foundation/async/task.h"
#include "foundation/platform/secure_storage.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace orvo {

// The keys of the two databases: a version-4 UUID per database, made on first
// need. They live in the platform's secure storage beside the entries of the
// secure key-value store (UserStoreManager), but are read and written directly,
// not through that store's queue. Keys are never logged or shown.
class DatabaseSecret {
public:
    static constexpr const char* kAppDbSecretKey = "app_db_secret";

    // The secure key-value store's platform storage (UserStoreManager::storage).
    static std::shared_ptr<SecureStorage> storage();

    // "app_db_secret"; created only when `allowCreate`, else a missing key throws
    // MissingSecretException.
    static Task<QString> getAppDbSecret(bool allowCreate);
    // "<userId>_db_secret", created when missing (unless not `allowCreate`: then a
    // missing key throws MissingSecretException).
    static Task<QString> getUserDbSecret(std::int64_t userId, bool allowCreate = true);
    static QString userDbSecretKey(std::int64_t userId);

private:
    static Task<QString> getSecretByKey(QString keyName, bool allowCreate);
};

} // namespace orvo
