#pragma once

#include "foundation/platform/secure_storage.h"

#include <QThreadPool>

namespace orvo {

// Secure storage over the desktop's Secret Service (libsecret). Entries carry
// the attribute application = "orvo" beside their key, so `readAll` sees only
// this application's entries. libsecret's calls are synchronous D-Bus round
// trips: they run one at a time on a thread of their own. Without a reachable
// secret service every call fails with SecureStorageError; there is no
// fallback to a plain file.
class SecretServiceStorage : public SecureStorage {
public:
    SecretServiceStorage();
    ~SecretServiceStorage() override;

    Task<bool> containsKey(QString key) override;
    Task<std::optional<QString>> read(QString key) override;
    Task<> write(QString key, QString value) override;
    Task<> remove(QString key) override;
    Task<std::map<QString, QString>> readAll() override;

private:
    QThreadPool m_thread;
};

} // namespace orvo
