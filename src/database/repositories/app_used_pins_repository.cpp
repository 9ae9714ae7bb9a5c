#include "database/repositories/app_used_pins_repository.h"

#include "database/repositories/security_repository.h"
#include "database/security/pin_hash.h"
#include "database/service/database_service.h"
#include "foundation/log/app_log.h"

namespace orvo {

QCoro::Task<> AppUsedPinsRepository::deletePinByUserOrvoId(std::int64_t orvoId) {
    const std::optional<LocalSecurityBean> record = co_await SecurityRepository::getLocalSecurity(orvoId);
    const QString user = QStringLiteral("User ") + QString::number(orvoId);
    if (!record || record->pinSettings.pin.isEmpty()) {
        AppLog::info(user + QStringLiteral(" has no PIN "));
        co_return;
    }
    AppLog::info(user + QStringLiteral(" has a PIN, deleting it"));
    co_await deleteUsedPin(record->pinSettings.pin);
    AppLog::info(QStringLiteral("PIN of user ") + QString::number(orvoId) + QStringLiteral(" deleted"));
}

QCoro::Task<QStringList> AppUsedPinsRepository::findAllUsedPins() {
    auto database = DatabaseService::appDatabase();
    const std::vector<UsedPinEntity> rows = co_await database->usedPinsDao().findAll();
    QStringList pins;
    for (const UsedPinEntity& row : rows) {
        pins << row.pincode;
    }
    co_return pins;
}

QCoro::Task<> AppUsedPinsRepository::upsertUsedPin(QString pin) {
    auto database = DatabaseService::appDatabase();
    const QStringList stored = co_await findAllUsedPins();
    const QStringList matching = co_await PinHash::matchingAsync(pin, stored);
    if (!matching.isEmpty()) {
        co_return;
    }
    const QString hash = co_await PinHash::hashAsync(pin);
    co_await database->usedPinsDao().upsert(UsedPinEntity{std::nullopt, hash});
}

QCoro::Task<> AppUsedPinsRepository::deleteUsedPin(QString pin) {
    auto database = DatabaseService::appDatabase();
    const QStringList stored = co_await findAllUsedPins();
    const QStringList matching = co_await PinHash::matchingAsync(pin, stored);
    for (const QString& hash : matching) {
        co_await database->usedPinsDao().deleteItem(hash);
    }
}

} // namespace orvo
