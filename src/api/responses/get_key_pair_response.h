#pragma once

#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// The reply of "/get_key" and "/get_key_pair", read from its top level. The private
// key arrives protected by a pass phrase; even so it is never logged, and this
// record has no text form.
struct GetKeyPairResponse {
    std::optional<QString> privkey; // PEM with a pass phrase; absent for keys of others
    QString pubkey;                 // PEM
    QString xhash;                  // the key hash the server keeps for the pair

    bool operator==(const GetKeyPairResponse&) const = default;

    // "pubkey" and "xhash" are required texts; "privkey" may be absent or null.
    static GetKeyPairResponse fromMap(const Json& map);
};

} // namespace orvo
