#pragma once

#include <QByteArray>
#include <QString>

namespace orvo {

// The cryptographically secure random source (libcrypto's DRBG).
class SecureRandom {
public:
    // `count` random bytes; throws CryptoError when the source fails.
    static QByteArray bytes(int count);
    // A random version-4 UUID in its lower-case text form with dashes
    // ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx").
    static QString uuidV4();
};

} // namespace orvo
