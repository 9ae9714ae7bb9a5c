#pragma once

#include "rest_module.h"

#include <deque>
#include <functional>
#include <map>

namespace orvo::localservice {

// What waits for a user's catch-up: the MESSAGE and status packets the SIP side
// could not deliver (and those test controls queue), served page by page through
// POST /reverse_secure_messages and /reverse_secure_message_statuses. A marker is
// the number of the last packet served; packets stay, so a client that starts
// again from marker 0 gets every packet once more.
class CatchUpStore {
public:
    static constexpr std::size_t kMaxPerPage = 200;
    static constexpr std::size_t kMaxQueued = 200000; // per user and kind

    // One entry as the SIP side keeps it ({"call_id","from","to","headers","body","inctime"}).
    void addSipMessage(qint64 userId, const Json& entry);
    // {"call_id","x_event"} of an undelivered NOTIFY.
    void addSipStatus(qint64 userId, const Json& entry);
    // Packet objects exactly as served; false when the limit is reached.
    bool addMessagePacket(qint64 userId, Json packet);
    bool addStatusPacket(qint64 userId, Json packet);

    // {"<marker key>", "per_page", "total", "<list key>"}.
    Json messagesPage(qint64 userId, qint64 marker, std::size_t perPage) const;
    Json statusesPage(qint64 userId, qint64 marker, std::size_t perPage) const;
    // A server that never runs out: a full page of copies of the user's first queued
    // message packet, each with its own Call-ID, after any marker.
    Json endlessMessagesPage(qint64 userId, qint64 marker, std::size_t perPage) const;
    Json counts(qint64 userId) const;
    void clear();

    // Called once per message the SIP side kept, the first time a page hands it to its
    // user (packets queued by the test controls have no sender to tell).
    using FetchedHandler = std::function<void(qint64 userId, const Json& packet)>;
    void setOnFetched(FetchedHandler handler);
    // The messages numbered after `marker` up to `last` were served to the user.
    void markMessagesFetched(qint64 userId, qint64 marker, qint64 last);

private:
    struct Entry {
        qint64 number = 0;
        Json packet;
        bool reportFetch = false;
    };
    using Queue = std::deque<Entry>;
    Json page(const std::map<qint64, Queue>& queues, qint64 userId, qint64 marker, std::size_t perPage,
              const char* markerKey, const char* listKey) const;

    std::map<qint64, Queue> m_messages;
    std::map<qint64, Queue> m_statuses;
    qint64 m_nextNumber = 1;
    qint64 m_nextStatusId = 1;
    FetchedHandler m_onFetched;
};

// The process-wide store the REST module and the SIP side share.
CatchUpStore& catchUpStore();

// The catch-up endpoints, and the controls under /__test/catchup/: "queue" (POST
// {"user_id", "messages": [packet objects], "statuses": [packet objects]}),
// "pending" (GET ?user_id=), "configure" (POST {"page_delay_ms"}: each page answers that much later, so a
// test can interrupt one in flight; {"repeat_pages": true}: every request gets
// the first page and its marker again; {"endless_pages": true}: every message request
// gets a new full page, see endlessMessagesPage) and "reset".
class CatchUpModule : public RestModule {
public:
    std::optional<RestReply> handle(const RestCall& call) override;
    std::optional<RestReply> control(const QString& method, const QString& path,
                                     const QByteArray& body) override;

private:
    int m_pageDelayMs = 0;
    bool m_repeatPages = false;
    bool m_endlessPages = false;
};

} // namespace orvo::localservice
