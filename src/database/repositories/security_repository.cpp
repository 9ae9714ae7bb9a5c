#include "database/repositories/security_repository.h"

#include "database/repositories/app_used_pins_repository.h"
#include "database/security/pin_hash.h"
#include "database/store/storage_queue.h"
#include "database/store/user_store_manager.h"
#include "foundation/log/app_log.h"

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

Task<std::optional<LocalSecurityBean>> readLocalSecurity(std::int64_t orvoId) {
    co_return co_await UserStoreManager::getValueResolve<std::optional<LocalSecurityBean>>(
        UserStoreManagerKey::local_security, &LocalSecurityBean::fromJson, orvoId);
}

bool holdsClearPins(const LocalSecurityBean& record) {
    const PinSettings& pins = record.pinSettings;
    if (!pins.pin.isEmpty() && !PinHash::isHash(pins.pin)) {
        return true;
    }
    for (const QString& past : pins.pastPins) {
        if (!PinHash::isHash(past)) {
            return true;
        }
    }
    return false;
}

// Replaces the clear PINs of a record written before PINs were hashed. The current
// PIN takes the hash of its used-PIN row, so removing the user still finds that row.
Task<LocalSecurityBean> withHashedPins(LocalSecurityBean record) {
    PinSettings& pins = record.pinSettings;
    if (!pins.pin.isEmpty() && !PinHash::isHash(pins.pin)) {
        const QString clear = pins.pin;
        if (pins.pinLength == 0) {
            pins.pinLength = static_cast<int>(clear.size());
        }
        bool stored = false;
        try {
            pins.pin = co_await AppUsedPinsRepository::upsertUsedPin(clear);
            stored = true;
        } catch (const std::exception& e) {
            AppLog::warn(QStringLiteral("Used PINs not reachable while hashing a stored PIN: ") +
                         QString::fromUtf8(e.what()));
        }
        if (!stored) {
            pins.pin = co_await PinHash::hashAsync(clear);
        }
    }
    for (QString& past : pins.pastPins) {
        if (!PinHash::isHash(past)) {
            past = co_await PinHash::hashAsync(past);
        }
    }
    co_return record;
}

} // namespace

Task<std::optional<SecuritySettingsBean>> SecurityRepository::getSecuritySettings(std::int64_t orvoId) {
    co_return co_await UserStoreManager::getValueResolve<std::optional<SecuritySettingsBean>>(
        UserStoreManagerKey::security_settings, &SecuritySettingsBean::fromJson, orvoId);
}

Task<> SecurityRepository::upsertSecuritySettings(SecuritySettingsBean settings, std::int64_t orvoId) {
    co_await UserStoreManager::setValue(UserStoreManagerKey::security_settings, settings.toJson(),
                                        entryOf(orvoId));
}

Task<std::optional<LocalSecurityBean>> SecurityRepository::getLocalSecurity(std::int64_t orvoId) {
    std::optional<LocalSecurityBean> record = co_await readLocalSecurity(orvoId);
    if (!record || !holdsClearPins(*record)) {
        co_return record;
    }
    // Read again inside the write queue: another writer may have stored the record in
    // between, and the migrated record must not overwrite that change.
    AppLog::info(QStringLiteral("Hashing the stored PINs of user ") + QString::number(orvoId));
    co_return co_await localRecordWrites().run<LocalSecurityBean>(
        [orvoId, fallback = *record]() -> Task<LocalSecurityBean> {
            const std::optional<LocalSecurityBean> current = co_await readLocalSecurity(orvoId);
            LocalSecurityBean migrated = co_await withHashedPins(current.value_or(fallback));
            co_await UserStoreManager::setValue(UserStoreManagerKey::local_security, migrated.toJson(),
                                                entryOf(orvoId));
            co_return migrated;
        });
}

Task<LocalSecurityBean> SecurityRepository::upsertLocalSecurity(LocalSecurityBean record,
                                                                std::optional<std::int64_t> orvoId) {
    // A single write replaces the entry: deleting first would leave the user without
    // a record (and so without a PIN lock) whenever the write fails.
    co_return co_await localRecordWrites().run<LocalSecurityBean>(
        [record = std::move(record), orvoId]() -> Task<LocalSecurityBean> {
            co_await UserStoreManager::setValue(UserStoreManagerKey::local_security, record.toJson(),
                                                entryOf(orvoId));
            co_return record;
        });
}

Task<LocalSecurityBean> SecurityRepository::updateLocalSecurity(
    std::int64_t orvoId, std::function<LocalSecurityBean(std::optional<LocalSecurityBean>)> edit) {
    co_return co_await localRecordWrites().run<LocalSecurityBean>(
        [orvoId, edit = std::move(edit)]() -> Task<LocalSecurityBean> {
            std::optional<LocalSecurityBean> current = co_await readLocalSecurity(orvoId);
            if (current && holdsClearPins(*current)) {
                current = co_await withHashedPins(std::move(*current));
            }
            const LocalSecurityBean record = edit(std::move(current));
            co_await UserStoreManager::setValue(UserStoreManagerKey::local_security, record.toJson(),
                                                entryOf(orvoId));
            co_return record;
        });
}

} // namespace orvo
