#pragma once

#include <QByteArray>
#include <QString>

namespace orvo {

// The base64 text form in which ciphertexts and key bodies travel (Base64Util),
// failing with the cryptography's own error: standard
// base64 with padding; a text longer than 64 characters is cut into lines of
// 64, each followed by LF (the last too), a shorter one has no LF.
class Base64Lines {
public:
    static QString encode(const QByteArray& bytes);
    // Removes every LF (and nothing else) and decodes strictly; throws
    // CryptoError on any character outside the alphabet.
    static QByteArray decode(const QString& text);
};

} // namespace orvo
