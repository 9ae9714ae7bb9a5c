#include "foundation/crypto/base64_lines.h"

#include "foundation/utils/base64_util.h"
#include "foundation/utils/format_exception.h"
#include "foundation/crypto/crypto_error.h"

namespace orvo {

QString Base64Lines::encode(const QByteArray& bytes) {
    return Base64Util::encode(bytes);
}

QByteArray Base64Lines::decode(const QString& text) {
    // Callers of the cryptography catch its own error type.
    try {
        return Base64Util::decode(text);
    } catch (const FormatException&) {
        throw CryptoError(QStringLiteral("Invalid base64 text"));
    }
}

} // namespace orvo
