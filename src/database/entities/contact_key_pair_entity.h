#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace orvo {

// One cached key pair of a contact, a group or the signed-in user (current or
// earlier). `privateKey` is a plain PEM and a secret: this record has no text form.
struct ContactKeyPairEntity {
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> orvoId;
    std::optional<QString> privateKey;
    std::optional<QString> publicKey;
    // Lower-case hex MD5 of `publicKey` exactly as stored.
    std::optional<QString> xHash;
};

} // namespace orvo
