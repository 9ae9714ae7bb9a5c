#pragma once

#include "database/secrets/secret_storage.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <cstdint>
#include <memory>

namespace orvo {

// The keys of the two databases, kept in the platform's secure storage: a version-4
// UUID per database, made on first need. Keys are never logged or shown.
class DatabaseSecret {
public:
    static constexpr const char* kAppDbSecretKey = "app_db_secret";

    // The secure storage to use; the composition root sets it before start-up.
    static void setStorage(std::shared_ptr<SecretStorage> storage);
    static std::shared_ptr<SecretStorage> storage();

    // "app_db_secret"; created only when `allowCreate`, else a missing key throws
    // MissingSecretException.
    static QCoro::Task<QString> getAppDbSecret(bool allowCreate);
    // "<userId>_db_secret", created when missing.
    static QCoro::Task<QString> getUserDbSecret(std::int64_t userId);
    static QString userDbSecretKey(std::int64_t userId);

private:
    static QCoro::Task<QString> getSecretByKey(QString keyName, bool allowCreate);
};

} // namespace orvo
