#pragma once

#include <QString>

namespace orvo {

// The outcome of an AES file operation: the key string (base64 key, LF, "|",
// base64 IV, LF) and the lower-case MD5 hex of the bytes written.
struct AESResult {
    QString key;
    QString checksum;
    bool operator==(const AESResult&) const = default;
};

} // namespace orvo
