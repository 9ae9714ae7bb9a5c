/*
 * Works out whom a message really comes from and recognises the server as a sender by its id.
 */
#include "messaging/session/sip_sender.h"

namespace orvo {

SipSender sipSenderOf(const QString& fromOrvoId, const SipHeaders& headers) {
    const QString server = QString::fromLatin1(kServerSenderId);
    QString id = fromOrvoId;
    // X-sender counts only beside X-redirect: a user id such as 42 there replaces fromOrvoId, but
    // a missing, empty or server value leaves it.
    if (headers.contains(QStringLiteral("X-redirect"))) {
        const std::optional<QString> original = headers.value(QStringLiteral("X-sender"));
        if (original && !original->isEmpty() && *original != server) {
            id = *original;
        }
    }
    return SipSender{id, id == server};
}

// An absent sender gives false, and the contact's type plays no part.
bool isServerSender(const std::optional<BaseOrvoContact>& sender) {
    return sender && sender->id == QLatin1String(kServerSenderId);
}

BaseOrvoContact serverSenderContact() {
    return BaseOrvoContact{QString::fromLatin1(kServerSenderId), OrvoContactType::user};
}

} // namespace orvo
