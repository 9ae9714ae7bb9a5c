#pragma once

#include "database/changes/live_query.h"
#include "database/converters/sip_method.h"
#include "database/entities/catch_up_packet_entity.h"
#include "foundation/async/task.h"

#include <QList>

#include <cstdint>

namespace orvo {

// The buffer of fetched catch-up messages and statuses in the signed-in user's
// database. insertList, getOrderedPacketsList and deleteList throw
// UserDatabaseClosedException while no user database is open; the count streams
// fail at once with QueryAdapterUnavailableError.
class CatchUpPacketsRepository {
public:
    // A packet whose unique id is stored is skipped.
    static Task<QList<std::int64_t>> insertList(QList<CatchUpPacketEntity> packets);
    static Task<QList<CatchUpPacketEntity>> getOrderedPacketsList(std::int64_t limit);
    static Task<std::int64_t> deleteList(QList<CatchUpPacketEntity> packets);

    // The live number of buffered rows of one method.
    static LiveQuery<std::optional<std::int64_t>> streamPacketsCountByMethod(SipMethod method);
    static LiveQuery<std::optional<std::int64_t>> streamNotifyPacketsCount();
    static LiveQuery<std::optional<std::int64_t>> streamMessagePacketsCount();
};

} // namespace orvo
