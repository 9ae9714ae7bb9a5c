#pragma once

#include "api/responses/get_key_pair_response.h"
#include "domain/contacts/orvo_contact_type.h"
#include "domain/json/json.h"
#include "foundation/async/task.h"

#include <QList>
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

// The reply of GET and POST "/old_keys": the `attributes` object of each element of
// its "data" list, one earlier key pair of the signed-in user each ("orvo_id",
// "xhash", "pubkey", "privkey"). The key-pair record lives with the stores, which
// read these maps.
struct OldKeysResponse {
    QList<Json> keyPairs;

    // Throws JsonReadError when "data" is not a list of objects with "attributes".
    static OldKeysResponse fromMap(const Json& map);
};

// The RSA key pairs of the signed-in user and of contacts, through the process-wide
// client (NetworkingException without it). Server and network errors reach the
// caller unchanged; a reply without "pubkey" or "xhash" fails with JsonReadError.
class KeysAPI {
public:
    // POST "/get_key_pair" without a body: the user's own pair, the private key
    // protected by the user's password as pass phrase.
    static Task<GetKeyPairResponse> getSessionUserKeyPair();
    // POST "/get_key".
    static Task<GetKeyPairResponse> getContactKeyPair(GetContactKeyPairRequest request);
    // GET "/old_keys": the user's earlier pairs, private keys protected by the password.
    static Task<OldKeysResponse> getOldKeys();
    // POST "/old_keys" with {"data": pairs}, each a key-pair map ("privkey", "pubkey",
    // "xhash"); the reply has the shape of getOldKeys'.
    static Task<OldKeysResponse> postStoredKeys(QList<Json> pairs);
};

} // namespace orvo
