#include "database/repositories/calls_repository.h"

#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "foundation/async/completion.h"

#include <utility>

namespace orvo {

Task<std::vector<CallEntity>> CallsRepository::findAllCalls() {
    const std::shared_ptr<UserDatabase> database = DatabaseService::userDatabase();
    co_return co_await database->callDao().findAll();
}

Task<> CallsRepository::upsertCalls(std::vector<CallEntity> calls) {
    const std::shared_ptr<UserDatabase> database = DatabaseService::userDatabase();
    co_await database->callDao().upsertAll(std::move(calls));
}

namespace {

// The recording of a used number before the newest one. The dial pad does not wait for
// a recording, so two confirmed at once would each read the list before the other wrote
// it and one number would be lost: each recording waits for the one before it.
Completion<>& previousRecording() {
    static Completion<> previous = [] {
        Completion<> none;
        none.complete();
        return none;
    }();
    return previous;
}

} // namespace

Task<> CallsRepository::setUsedNumber(QString number) {
    const Completion<> before = std::exchange(previousRecording(), Completion<>{});
    struct Done {
        Completion<> mine;
        ~Done() { mine.complete(); }
    } done{previousRecording()};
    co_await before;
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

Task<std::optional<QStringList>> CallsRepository::getUsedNumbers() {
    const std::optional<QString> stored =
        co_await UserStoreManager::getValue(UserStoreManagerKey::used_numbers);
    if (!stored) {
        co_return std::nullopt;
    }
    co_return stored->split(QLatin1Char(','));
}

} // namespace orvo
