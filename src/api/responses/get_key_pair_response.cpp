/*
 * Reads a key reply into a record; a missing public key or hash fails the whole read, a missing
 * private key does not.
 */
#include "api/responses/get_key_pair_response.h"

namespace orvo {

GetKeyPairResponse GetKeyPairResponse::fromMap(const Json& map) {
    GetKeyPairResponse response;
    response.privkey = json::optionalString(map, "privkey");
    response.pubkey = json::requireString(map, "pubkey");
    response.xhash = json::requireString(map, "xhash");
    return response;
}

} // namespace orvo
