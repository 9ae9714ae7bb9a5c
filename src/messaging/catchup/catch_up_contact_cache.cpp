/*
 * Finds the sender, recipient and key pair that catch-up packets need, and keeps what it found in
 * memory. resolveParties() gets both parties through contact(), except a server sender; contact()
 * and keyPair() look in their caches first and then ask the attached session. Results are stored
 * on success only. Failures are caught, logged and thrown again, so callers still have to handle
 * them.
 */
#include "messaging/catchup/catch_up_contact_cache.h"

#include "foundation/log/app_log.h"
#include "messaging/catchup/catch_up_coordinator.h"
#include "messaging/session/orvo_sip.h"
#include "messaging/session/sip_sender.h"

#include <QRegularExpression>

namespace orvo {
namespace {

// A peer-supplied contact id: decimal digits only.
std::optional<qint64> idOf(const QString& text) {
    // At most 18 digits always fit a qint64, so the conversion below cannot overflow. "\z" also
    // refuses a trailing line break, which "$" would let through.
    static const QRegularExpression digits(QStringLiteral("\\A\\d{1,18}\\z"));
    if (!digits.match(text).hasMatch()) {
        return std::nullopt;
    }
    return text.toLongLong();
}

} // namespace

// The attached session stays. Dropping the failed ids lets their next lookup force a server load
// again.
void CatchUpContactCache::clear() {
    m_failedContactIds.clear();
    m_contacts.clear();
    m_keyPairs.clear();
}

// contact() and keyPair() call this inside their try blocks, so a missing session is logged like
// any other failed lookup.
OrvoSip& CatchUpContactCache::session() const {
    if (!m_session) {
        throw StateError(QStringLiteral("The catch-up has no messaging session"));
    }
    return *m_session;
}

Task<> CatchUpContactCache::resolveParties(OrvoSipCatchUpProcessorItem& item) {
    const SipHeaders headers = item.packet.headers.value_or(SipHeaders());
    const OrvoContactType kind = CatchUpCoordinator::resolveContactTypeFromHeaders(headers);
    const SipSender decided = sipSenderOf(item.packet.fromOrvoId, headers);
    // Refers into `decided`, which lives in the coroutine frame and so stays valid across the
    // awaits below.
    const QString& senderId = decided.id;
    // Only a plain packet may come from or go to a deleted or failed contact.
    const bool allowDeletedAndFailed = !item.packet.isEncrypted();
    BaseOrvoContact sender;
    try {
        if (decided.isServer) {
            sender = serverSenderContact();
        } else {
            sender = co_await contact(senderId, allowDeletedAndFailed, OrvoContactType::user,
                                      headers.value(QStringLiteral("X-sendername")));
        }
    } catch (...) {
        // The recipient has not been looked up yet, so the exception carries its bare id and the
        // kind read from the headers. The original cause is replaced here.
        throw OrvoSipCatchUpContactException(
            QStringLiteral("Contact error while getting \"sender\" contact ") + senderId +
                QStringLiteral(" for packet: ") + item.packet.callId,
            BaseOrvoContact{item.packet.toOrvoId, kind}, BaseOrvoContact{senderId, OrvoContactType::unknown});
    }
    BaseOrvoContact recipient;
    try {
        recipient = co_await contact(item.packet.toOrvoId, allowDeletedAndFailed, kind, std::nullopt);
    } catch (...) {
        // The sender is resolved by now and travels with the exception in full.
        throw OrvoSipCatchUpContactException(
            QStringLiteral("Contact error while getting \"recipient\" contact ") + item.packet.toOrvoId +
                QStringLiteral(" for packet: ") + item.packet.callId,
            BaseOrvoContact{item.packet.toOrvoId, kind}, sender);
    }
    // Written only after both lookups succeeded, so a throw leaves the item's parties as they
    // were.
    item.sender = sender;
    item.recipient = recipient;
}

Task<BaseOrvoContact> CatchUpContactCache::contact(QString id, bool allowDeletedAndFailed,
                                                   OrvoContactType type,
                                                   std::optional<QString> fallbackName) {
    // Keyed with the allow flag: a contact accepted for a plain packet is not
    // thereby accepted for an encrypted one.
    const QString key = id + (allowDeletedAndFailed ? QStringLiteral("|any") : QStringLiteral("|active"));
    // A hit is returned as stored, whatever type or fallback name this call passes.
    if (const auto it = m_contacts.constFind(key); it != m_contacts.constEnd()) {
        co_return *it;
    }
    const QString own = m_session ? QString::number(m_session->keyProvider().userId()) : QString();
    // The user's own id needs no contact lookup; an unknown type becomes `user`.
    if (id == own) {
        BaseOrvoContact self{id, type == OrvoContactType::unknown ? OrvoContactType::user : type};
        m_contacts.insert(key, self);
        co_return self;
    }
    std::optional<BaseOrvoContact> contact;
    std::exception_ptr failure;
    try {
        const std::optional<qint64> number = idOf(id);
        if (!number) {
            throw ContactException(QStringLiteral("The contact id is not a number"));
        }
        const std::shared_ptr<OrvoSipContacts> contacts = session().contacts();
        if (!contacts) {
            throw StateError(QStringLiteral("No contact resolution is set"));
        }
        // The fourth argument is true until a lookup of this id has failed, then false until
        // clear().
        contact = co_await contacts->getBaseContact(*number, type, fallbackName,
                                                    !m_failedContactIds.contains(*number),
                                                    allowDeletedAndFailed, allowDeletedAndFailed);
        // An empty answer is turned into an exception so that it is logged and remembered like the
        // other failures.
        if (!contact) {
            throw ContactException(QStringLiteral("No contact for the id"));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::error(QStringLiteral("Error while getting contact ") + id, failure);
        // Parsed again because the failure may be the id itself; one that is not a number cannot
        // be remembered.
        if (const std::optional<qint64> number = idOf(id)) {
            m_failedContactIds.insert(*number);
        }
        std::rethrow_exception(failure);
    }
    // Another task may have stored the same key during the await; insert() then replaces its
    // entry.
    m_contacts.insert(key, *contact);
    co_return *contact;
}

Task<ContactKeyPairEntity> CatchUpContactCache::keyPair(QString recipientId, OrvoContactType type,
                                                        std::optional<QString> expectedHash) {
    // The hash is part of the key because one recipient can have messages under several keys:
    // "42|abc" and "42|def" are separate entries.
    const QString key = recipientId + QLatin1Char('|') + expectedHash.value_or(QString());
    if (const auto it = m_keyPairs.constFind(key); it != m_keyPairs.constEnd()) {
        co_return *it;
    }
    std::exception_ptr failure;
    std::optional<ContactKeyPairEntity> result;
    try {
        const std::optional<qint64> number = idOf(recipientId);
        if (!number) {
            throw ArgumentError(QStringLiteral("Recipient id is not a number"));
        }
        OrvoSip& sip = session();
        ContactKeyPairEntity pair = co_await sip.keyProvider().keyPair(*number, type, sip.password());
        // Without an expected hash the current pair is accepted as it is; with one, a pair that
        // has no hash compares as empty.
        if (expectedHash && *expectedHash != pair.xHash.value_or(QString())) {
            std::optional<ContactKeyPairEntity> earlier;
            // Earlier pairs are looked up for the user's own id only; for another recipient a
            // mismatch goes straight to the last branch.
            if (*number == sip.keyProvider().userId()) {
                earlier = co_await sip.keyProvider().sessionUserKeyPair(*expectedHash);
            }
            // The hash of the returned pair is checked again, so a pair under a different hash is
            // refused rather than cached under this key.
            if (earlier && earlier->xHash == expectedHash) {
                pair = *earlier;
            } else if (earlier) {
                throw OrvoSipCatchUpKeyPairException(
                    QStringLiteral("Cannot decrypt message to ") + recipientId +
                    QStringLiteral(" with old key because local public key ") +
                    earlier->xHash.value_or(QString()) + QStringLiteral(" doesn't match the used one \"") +
                    *expectedHash + QLatin1Char('"'));
            } else {
                throw OrvoSipCatchUpKeyPairException(
                    QStringLiteral("Cannot decrypt message to ") + recipientId +
                    QStringLiteral(" with current key because local public key ") +
                    pair.xHash.value_or(QString()) + QStringLiteral(" doesn't match the used one \"") +
                    *expectedHash + QLatin1Char('"'));
            }
        }
        result = std::move(pair);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::error(QStringLiteral("Error while getting key pair ") + recipientId, failure);
        std::rethrow_exception(failure);
    }
    // Reached only with a result. A failed lookup leaves no trace here, so the next call asks the
    // key provider again.
    m_keyPairs.insert(key, *result);
    co_return *result;
}

} // namespace orvo
