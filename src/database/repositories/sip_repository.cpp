/*
 * Stores, reads and deletes queued change notifications through the DAO of the open user database.
 * Each operation fetches that database anew and holds its shared pointer across the await, so the
 * object outlives the DAO call. Both inserts hand the rows back with their ids filled in.
 */
#include "database/repositories/sip_repository.h"

#include "database/service/database_service.h"

#include <vector>

namespace orvo {

Task<ChangeNotificationEntity> SipRepository::insertNotification(ChangeNotificationEntity notification) {
    const std::shared_ptr<UserDatabase> database = DatabaseService::userDatabase();
    const std::int64_t id = co_await database->changeNotificationDao().upsert(notification);
    co_return notification.copyWith(id);
}

Task<QList<ChangeNotificationEntity>>
SipRepository::insertNotifications(QList<ChangeNotificationEntity> notifications) {
    const std::shared_ptr<UserDatabase> database = DatabaseService::userDatabase();
    // The DAO takes the batch by move, so this copy leaves `notifications` intact for building the
    // result.
    std::vector<ChangeNotificationEntity> rows(notifications.begin(), notifications.end());
    const std::vector<std::int64_t> ids =
        co_await database->changeNotificationDao().upsertAll(std::move(rows));
    QList<ChangeNotificationEntity> stored;
    stored.reserve(notifications.size());
    for (qsizetype i = 0; i < notifications.size(); ++i) {
        // Ids pair with rows by position: ids 7 and 8 go to the first and second row. With fewer
        // ids than rows, `at` throws instead of reading past the end.
        stored.append(notifications[i].copyWith(ids.at(static_cast<size_t>(i))));
    }
    co_return stored;
}

Task<QList<ChangeNotificationEntity>> SipRepository::getChangeNotifications() {
    const std::shared_ptr<UserDatabase> database = DatabaseService::userDatabase();
    std::vector<ChangeNotificationEntity> rows =
        co_await database->changeNotificationDao().getChangeNotifications(kQueueReadLimit);
    co_return QList<ChangeNotificationEntity>(rows.begin(), rows.end());
}

Task<> SipRepository::deleteNotification(ChangeNotificationEntity notification) {
    const std::shared_ptr<UserDatabase> database = DatabaseService::userDatabase();
    co_await database->changeNotificationDao().deleteEntity(std::move(notification));
}

} // namespace orvo
