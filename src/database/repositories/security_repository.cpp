#include "database/repositories/security_repository.h"

#include "database/store/storage_queue.h"
#include "database/store/user_store_manager.h"

namespace orvo {
namespace {

UserStoreEntry entryOf(std::optional<std::int64_t> orvoId) {
    return UserStoreEntry{false, std::nullopt, orvoId};
}

// One write of a local record at a time: an update's read and write are never
// split by another write of the same kind.
StorageQueue& localRecordWrites() {
    static StorageQueue queue(std::chrono::seconds(30));
    return queue;
}

} // namespace

QCoro::Task<std::optional<SecuritySettingsBean>>
SecurityRepository::getSecuritySettings(std::int64_t orvoId) {
    co_return co_await UserStoreManager::getValueResolve<std::optional<SecuritySettingsBean>>(
        UserStoreManagerKey::security_settings, &SecuritySettingsBean::fromJson, orvoId);
}

QCoro::Task<> SecurityRepository::upsertSecuritySettings(SecuritySettingsBean settings, std::int64_t orvoId) {
    co_await UserStoreManager::setValue(UserStoreManagerKey::security_settings, settings.toJson(),
                                        entryOf(orvoId));
}

QCoro::Task<std::optional<LocalSecurityBean>> SecurityRepository::getLocalSecurity(std::int64_t orvoId) {
    co_return co_await UserStoreManager::getValueResolve<std::optional<LocalSecurityBean>>(
        UserStoreManagerKey::local_security, &LocalSecurityBean::fromJson, orvoId);
}

QCoro::Task<LocalSecurityBean> SecurityRepository::upsertLocalSecurity(LocalSecurityBean record,
                                                                       std::optional<std::int64_t> orvoId) {
    // A single write replaces the entry: deleting first would leave the user without
    // a record (and so without a PIN lock) whenever the write fails.
    co_return co_await localRecordWrites().run<LocalSecurityBean>(
        [record = std::move(record), orvoId]() -> QCoro::Task<LocalSecurityBean> {
            co_await UserStoreManager::setValue(UserStoreManagerKey::local_security, record.toJson(),
                                                entryOf(orvoId));
            co_return record;
        });
}

QCoro::Task<LocalSecurityBean> SecurityRepository::updateLocalSecurity(
    std::int64_t orvoId, std::function<LocalSecurityBean(std::optional<LocalSecurityBean>)> edit) {
    co_return co_await localRecordWrites().run<LocalSecurityBean>(
        [orvoId, edit = std::move(edit)]() -> QCoro::Task<LocalSecurityBean> {
            std::optional<LocalSecurityBean> current = co_await getLocalSecurity(orvoId);
            const LocalSecurityBean record = edit(std::move(current));
            co_await UserStoreManager::setValue(UserStoreManagerKey::local_security, record.toJson(),
                                                entryOf(orvoId));
            co_return record;
        });
}

} // namespace orvo
