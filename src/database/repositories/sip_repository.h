#pragma once

#include "database/entities/change_notification_entity.h"

#include <QCoro/QCoroTask>
#include <QList>

namespace orvo {

// The queue of server change notifications in the signed-in user's database, its
// only entry point. Every operation throws UserDatabaseClosedException while no user
// database is open, before any database work.
class SipRepository {
public:
    static constexpr std::int64_t kQueueReadLimit = 50;

    // The row with its new id.
    static QCoro::Task<ChangeNotificationEntity> insertNotification(ChangeNotificationEntity notification);
    // One batch; each given row with the id at its position.
    static QCoro::Task<QList<ChangeNotificationEntity>>
    insertNotifications(QList<ChangeNotificationEntity> notifications);
    // The first 50 rows of the queue.
    static QCoro::Task<QList<ChangeNotificationEntity>> getChangeNotifications();
    static QCoro::Task<> deleteNotification(ChangeNotificationEntity notification);
};

} // namespace orvo
