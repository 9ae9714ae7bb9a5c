/*
 * Requests one page of missed messages or statuses after a marker and converts its packets into
 * buffer rows. Both response types are reduced to the same CatchUpPage, so the marker check and
 * the row conversion are shared. Nothing is stored here; the page is only returned.
 */
#include "messaging/catchup/catch_up_page_fetcher.h"

#include "api/apis/messages_api.h"
#include "api/resolver/data_resolver.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"

namespace orvo {

Task<CatchUpPage> CatchUpPageFetcher::fetch(Kind kind, CancelToken token, qint64 marker, MayRetry mayRetry) {
    const bool messages = kind == Kind::messages;
    QList<Json> packets;
    CatchUpPage page;
    if (messages) {
        // The lambda captures token and marker by value, so each of the up to three attempts asks
        // for the same page.
        const GetSecureMessagesResponse response =
            co_await DataResolver::fetchWithAttempts<GetSecureMessagesResponse>(
                [token, marker] { return MessagesAPI::getSecureMessages(token, marker); }, 3, mayRetry);
        packets = response.secureMessages;
        page.total = response.total;
        page.lastMarker = response.lastCatchupMsgMarker;
    } else {
        const GetSecureMessageStatusesResponse response =
            co_await DataResolver::fetchWithAttempts<GetSecureMessageStatusesResponse>(
                [token, marker] { return MessagesAPI::getSecureMessageStatuses(token, marker); }, 3,
                mayRetry);
        packets = response.msgStatuses;
        page.total = response.total;
        page.lastMarker = response.lastCatchupStatusMarker;
    }
    // Taken from the raw packets, not the rows: a page of three unreadable packets has no rows but
    // is not empty.
    page.empty = packets.isEmpty();
    // With marker 500, a page with packets must end at 501 or later; an empty page may repeat 500.
    if (!page.empty && page.lastMarker <= marker) {
        throw StateError(QStringLiteral("The catch-up marker did not advance past %1").arg(marker));
    }
    const QDateTime receivedAt = Clock::now();
    page.rows.reserve(packets.size());
    for (const Json& packet : packets) {
        try {
            page.rows.append(messages ? CatchUpPacketEntity::fromMessagePacket(packet, receivedAt)
                                      : CatchUpPacketEntity::fromNotifyPacket(packet, receivedAt));
        } catch (const Exception& error) {
            // One unreadable packet must not hold back the page: it cannot be stored anyway.
            AppLog::warn(QStringLiteral("Skipping an unreadable catch-up packet: ") + error.toString());
        }
    }
    co_return page;
}

} // namespace orvo
