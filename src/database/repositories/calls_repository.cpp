#include "database/repositories/calls_repository.h"

#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"

namespace orvo {

QCoro::Task<std::vector<CallEntity>> CallsRepository::findAllCalls() {
    const std::shared_ptr<UserDatabase> database = DatabaseService::userDatabase();
    co_return co_await database->callDao().findAll();
}

QCoro::Task<> CallsRepository::upsertCalls(std::vector<CallEntity> calls) {
    const std::shared_ptr<UserDatabase> database = DatabaseService::userDatabase();
    co_await database->callDao().upsertAll(std::move(calls));
}

QCoro::Task<> CallsRepository::setUsedNumber(QString number) {
    const std::optional<QString> stored =
        co_await UserStoreManager::getValue(UserStoreManagerKey::used_numbers);
    QString value = number;
    if (stored) {
        // Whole numbers are compared: an extension whose digits occur inside a
        // longer stored number is still a number of its own.
        QStringList numbers = stored->split(QLatin1Char(','));
        if (numbers.contains(number)) {
            value = *stored;
        } else {
            while (numbers.size() >= kMaxUsedNumbers) {
                numbers.removeLast();
            }
            numbers.prepend(number);
            value = numbers.join(QLatin1Char(','));
        }
    }
    co_await UserStoreManager::setValue(UserStoreManagerKey::used_numbers, value);
}

QCoro::Task<std::optional<QStringList>> CallsRepository::getUsedNumbers() {
    const std::optional<QString> stored =
        co_await UserStoreManager::getValue(UserStoreManagerKey::used_numbers);
    if (!stored) {
        co_return std::nullopt;
    }
    co_return stored->split(QLatin1Char(','));
}

} // namespace orvo
