#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <optional>

namespace orvo {

// The platform's protected store of named secrets (database keys among them).
class SecretStorage {
public:
    virtual ~SecretStorage() = default;
    // The secret stored under `name`, or none.
    virtual QCoro::Task<std::optional<QString>> get(QString name) = 0;
    virtual QCoro::Task<> set(QString name, QString value) = 0;
    // Deletes the secret; nothing happens when there is none.
    virtual QCoro::Task<> remove(QString name) = 0;
};

// Secrets kept in memory only: for tests, never for the product.
class InMemorySecretStorage final : public SecretStorage {
public:
    QCoro::Task<std::optional<QString>> get(QString name) override;
    QCoro::Task<> set(QString name, QString value) override;
    QCoro::Task<> remove(QString name) override;

    bool contains(const QString& name) const { return m_secrets.contains(name); }
    void insertForTest(const QString& name, const QString& value) { m_secrets.insert(name, value); }
    int size() const { return static_cast<int>(m_secrets.size()); }

private:
    QHash<QString, QString> m_secrets;
};

} // namespace orvo
