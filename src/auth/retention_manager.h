#pragma once

#include "foundation/async/task.h"

#include <QDateTime>
#include <QStringList>

#include <cstdint>

#include <functional>

namespace orvo {

class LocalSecurityBloc;

// Applies the organisation's retention period to the signed-in user's database:
// messages received before the cut-off (now minus the period) are marked deleted
// with a status-log row from which the chat engine can restore them, media files
// older than the cut-off are hidden when the media-retention switch is on, and when
// the period grows hidden files come back and the chat engine loads the older
// messages again. The cut-off of the last pass is kept in the secure store
// ("lastRetentionDate"), so a pass with the same period only marks what crossed
// the cut-off since. Interface thread only.
class RetentionManager {
public:
    // Starts a pass and returns at once; passes may overlap.
    static void checkDataForRetentionPeriod(bool mediaRetention, int days);
    // The pass itself: skipped (with a log line) while no user database is open;
    // the failure of either half is logged and the other half still runs, and the
    // new cut-off is stored in any case. Never throws.
    static Task<> runRetentionPass(bool mediaRetention, int days);

    // The two halves, given the period and the cut-off of the previous pass.
    static Task<> checkMessagesForRetentionPeriod(int days, QDateTime previousCutOff);
    static Task<> checkFilesForRetentionPeriod(int days, QDateTime previousCutOff);

    // Marks every message received before `cutOff` (and not deleted yet) deleted, each
    // with a status-log row at `passTime` holding its former status; a few thousand rows
    // per transaction. The count and the conversations concerned.
    struct ExpiredMessages {
        std::int64_t count = 0;
        QStringList conversationUuids;
    };
    static Task<ExpiredMessages> markExpiredMessages(QDateTime cutOff, QDateTime passTime);

    // The retention starter for SecuritySettingsCubit: a pass with the new days and
    // the media-retention switch of `localSecurity`'s current record. The bloc must
    // outlive the starter.
    static std::function<void(int days)> starterFor(const LocalSecurityBloc& localSecurity);

    // Now minus `days` whole days of 24 hours, local time.
    static QDateTime cutOffFor(int days);
};

} // namespace orvo
