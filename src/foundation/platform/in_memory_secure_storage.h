#pragma once

#include "foundation/platform/secure_storage.h"

namespace orvo {

// Secure storage held in memory: the stand-in for the platform's store in
// tests, where no desktop secret service runs.
class InMemorySecureStorage : public SecureStorage {
public:
    Task<bool> containsKey(QString key) override;
    Task<std::optional<QString>> read(QString key) override;
    Task<> write(QString key, QString value) override;
    Task<> remove(QString key) override;
    Task<std::map<QString, QString>> readAll() override;

    const std::map<QString, QString>& entries() const { return m_entries; }

private:
    std::map<QString, QString> m_entries;
};

} // namespace orvo
