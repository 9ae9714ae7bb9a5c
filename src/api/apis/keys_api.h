#pragma once

#include "api/responses/get_key_pair_response.h"
#include "domain/contacts/orvo_contact_type.h"
#include "domain/json/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace orvo {

// The key pair of a contact, as "/get_key" is asked for it.
struct GetContactKeyPairRequest {
    qint64 orvoId = 0;
    OrvoContactType contactType = OrvoContactType::unknown;
    // Opens a group's private key on the server side; a secret, never logged.
    std::optional<QString> password;

    bool operator==(const GetContactKeyPairRequest&) const = default;

    // "contact_type" by kind: user "contact", messagingGroup "multiparty", the other
    // groups "group", unknown "". "password" only when given.
    static QString contactTypeText(OrvoContactType type);
    Json toMap() const;
};

// The RSA key pairs of the signed-in user and of contacts, through the process-wide
// client (NetworkingException without it). Server and network errors reach the
// caller unchanged; a reply without "pubkey" or "xhash" fails with JsonReadError.
class KeysAPI {
public:
    // POST "/get_key_pair" without a body: the user's own pair, the private key
    // protected by the user's password as pass phrase.
    static QCoro::Task<GetKeyPairResponse> getSessionUserKeyPair();
    // POST "/get_key".
    static QCoro::Task<GetKeyPairResponse> getContactKeyPair(GetContactKeyPairRequest request);
};

} // namespace orvo
