#pragma once

#include "database/entities/change_notification_entity.h"
#include "foundation/async/task.h"

#include <QList>

namespace orvo {

// The queue of server change notifications in the signed-in user's database, its
// only entry point. Every operation throws UserDatabaseClosedException while no user
// database is open, before any database work.
class SipRepository {
public:
    static constexpr std::int64_t kQueueReadLimit = 50;

    // The row with its new id.
    static Task<ChangeNotificationEntity> insertNotification(ChangeNotificationEntity notification);
    // One batch; each given row with the id at its position.
    static Task<QList<ChangeNotificationEntity>>
    insertNotifications(QList<ChangeNotificationEntity> notifications);
    // The first 50 rows of the queue.
    static Task<QList<ChangeNotificationEntity>> getChangeNotifications();
    static Task<> deleteNotification(ChangeNotificationEntity notification);
};

} // namespace orvo
