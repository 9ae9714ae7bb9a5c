/*
 * Keeps salted hashes of the PINs in use and checks candidate PINs against them. A PIN cannot be
 * looked up by value in SQL, so isPinUsed, upsertUsedPin and deleteUsedPin load all rows and let
 * PinHash pick the matching ones. A caller that holds the stored hash text, as
 * deletePinByUserOrvoId does, deletes its row directly without any hashing.
 */
#include "database/repositories/app_used_pins_repository.h"

#include "database/repositories/security_repository.h"
#include "database/security/pin_hash.h"
#include "database/service/database_service.h"
#include "foundation/log/app_log.h"

#include <memory>

namespace orvo {

Task<> AppUsedPinsRepository::deletePinByUserOrvoId(std::int64_t orvoId) {
    // The hash to delete is known only from this record, so the call must come before the user's
    // security record is removed; afterwards it would find no PIN and leave the row behind.
    const std::optional<LocalSecurityBean> record = co_await SecurityRepository::getLocalSecurity(orvoId);
    const QString user = QStringLiteral("User ") + QString::number(orvoId);
    if (!record || record->pinSettings.pin.isEmpty()) {
        AppLog::info(user + QStringLiteral(" has no PIN "));
        co_return;
    }
    AppLog::info(user + QStringLiteral(" has a PIN, deleting it"));
    // The record read above holds the hash of the used-PIN row (a clear PIN of an old
    // record is migrated by the read).
    co_await deleteUsedPinHash(record->pinSettings.pin);
    AppLog::info(QStringLiteral("PIN of user ") + QString::number(orvoId) + QStringLiteral(" deleted"));
}

namespace {

QStringList pincodes(const std::vector<UsedPinEntity>& rows) {
    QStringList pins;
    for (const UsedPinEntity& row : rows) {
        pins << row.pincode;
    }
    return pins;
}

} // namespace

Task<QStringList> AppUsedPinsRepository::findAllUsedPins() {
    auto database = DatabaseService::appDatabase();
    const std::vector<UsedPinEntity> rows = co_await database->usedPinsDao().findAll();
    co_return pincodes(rows);
}

Task<bool> AppUsedPinsRepository::isPinUsed(QString pin) {
    const QStringList stored = co_await findAllUsedPins();
    const QStringList matching = co_await PinHash::matchingAsync(std::move(pin), stored);
    co_return !matching.isEmpty();
}

Task<QString> AppUsedPinsRepository::upsertUsedPin(QString pin) {
    auto database = DatabaseService::appDatabase();
    // Each hash has its own salt, so the unique index never sees two equal texts: the
    // check and the insert are one transaction instead.
    const QString hash = co_await PinHash::hashAsync(pin);
    // Starts as the new hash and gives way to the stored one when the PIN is already there.
    // Example: the PIN is stored as hash A and this call makes hash B; A matches, nothing is
    // inserted and the caller gets A, the text that is really in the table.
    auto kept = std::make_shared<QString>(hash);
    co_await database->database()->transaction([pin, hash, kept](DatabaseExecutor& txn) -> Task<> {
        const AppUsedPinsDao dao(txn.shared_from_this());
        const std::vector<UsedPinEntity> rows = co_await dao.findAll();
        const QStringList stored = pincodes(rows);
        const QStringList matching = co_await PinHash::matchingAsync(pin, stored);
        if (matching.isEmpty()) {
            co_await dao.upsert(UsedPinEntity{std::nullopt, hash});
        } else {
            *kept = matching.front();
        }
    });
    co_return *kept;
}

Task<> AppUsedPinsRepository::deleteUsedPinHash(QString hash) {
    auto database = DatabaseService::appDatabase();
    co_await database->usedPinsDao().deleteItem(std::move(hash));
}

Task<> AppUsedPinsRepository::deleteUsedPin(QString pin) {
    auto database = DatabaseService::appDatabase();
    co_await database->database()->transaction([pin](DatabaseExecutor& txn) -> Task<> {
        const AppUsedPinsDao dao(txn.shared_from_this());
        const std::vector<UsedPinEntity> rows = co_await dao.findAll();
        const QStringList stored = pincodes(rows);
        const QStringList matching = co_await PinHash::matchingAsync(pin, stored);
        // Deletes all matches and not just the first, so that no row of this PIN is left.
        for (const QString& hash : matching) {
            co_await dao.deleteItem(hash);
        }
    });
}

} // namespace orvo
