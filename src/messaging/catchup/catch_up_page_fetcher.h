#pragma once

#include "api/http/cancel_token.h"
#include "database/entities/catch_up_packet_entity.h"
#include "foundation/async/task.h"

#include <QList>

#include <exception>
#include <functional>

namespace orvo {

// One page of missed messages or statuses as the buffer stores it.
struct CatchUpPage {
    QList<CatchUpPacketEntity> rows; // unreadable packets left out
    bool empty = true;               // the server had nothing after the marker
    qint64 total = 0;                // what the server says is left, this page included
    qint64 lastMarker = 0;
};

// Reads the catch-up pages from the REST API, one page after a marker at a time.
class CatchUpPageFetcher {
public:
    enum class Kind { messages, statuses };
    // Far above any real backlog (pages hold up to 200 packets): a server that keeps
    // answering with rows cannot keep a run going for ever.
    static constexpr int kMaxPagesPerRun = 5000;

    // Whether a failed request is worth another of its three attempts.
    using MayRetry = std::function<bool(const std::exception_ptr&)>;

    // Throws StateError when a page with rows does not advance the marker (the same
    // page would be asked for for ever).
    static Task<CatchUpPage> fetch(Kind kind, CancelToken token, qint64 marker, MayRetry mayRetry);
};

} // namespace orvo
