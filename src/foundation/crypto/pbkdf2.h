#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace orvo {

// PBKDF2 with HMAC-SHA512: `length` bytes from `password` and `salt` over `iterations`
// rounds, the same bytes as libcrypto's PKCS5_PBKDF2_HMAC with EVP_sha512(). Each round
// runs the two compressions it needs from the HMAC's padded key states taken once, which
// makes it about a third faster than libcrypto's own, whose every round copies and frees
// digest contexts. Empty when `iterations` or `length` is not positive.
QByteArray pbkdf2HmacSha512(QByteArrayView password, QByteArrayView salt, int iterations, int length);

} // namespace orvo
