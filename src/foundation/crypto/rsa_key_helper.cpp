/*
 * Turns PEM or bare base64 text into RSA keys that are checked before any caller sees them. The
 * text is stripped to its base64 body and decoded to DER, libcrypto parses that into a key, and
 * the key is checked to be RSA. The key object's constructor then refuses short keys, so a
 * constructed key meets the minimum size. Failures to parse, a wrong algorithm and short keys
 * surface as CryptoError.
 */
#include "foundation/crypto/rsa_key_helper.h"

#include "foundation/crypto/base64_lines.h"
#include "foundation/crypto/crypto_error.h"
#include "foundation/crypto/openssl_support.h"
#include "foundation/crypto/rsa_prepared_context.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>

namespace orvo {

namespace {

// Begin and end lines with their blanks removed: X.509 public key, PKCS#1 RSA
// private key, PKCS#1 RSA public key, PKCS#8 private key.
constexpr std::array<const char*, 4> kBeginLines = {
    "-----BEGINPUBLICKEY-----",
    "-----BEGINRSAPRIVATEKEY-----",
    "-----BEGINRSAPUBLICKEY-----",
    "-----BEGINPRIVATEKEY-----",
};
constexpr std::array<const char*, 4> kEndLines = {
    "-----ENDPUBLICKEY-----",
    "-----ENDRSAPRIVATEKEY-----",
    "-----ENDRSAPUBLICKEY-----",
    "-----ENDPRIVATEKEY-----",
};

// True when the DER text is a SEQUENCE whose first element is an INTEGER (the
// PKCS#1 public form); an X.509 SubjectPublicKeyInfo starts with a SEQUENCE.
bool startsWithInteger(const QByteArray& der) {
    // 0x30 is the DER tag of a SEQUENCE. Two bytes are the least that lets the length byte below
    // be read.
    if (der.size() < 2 || static_cast<unsigned char>(der[0]) != 0x30) {
        return false;
    }
    // A DER length below 0x80 is the length itself; otherwise its low seven bits count the length
    // bytes that follow. A 2048-bit PKCS#1 key starts 30 82 01 0A 02, so 0x82 gives a header of 4
    // and byte 4 is the INTEGER tag 0x02.
    const auto first = static_cast<unsigned char>(der[1]);
    const qsizetype header = first < 0x80 ? 2 : 2 + (first & 0x7f);
    return der.size() > header && static_cast<unsigned char>(der[header]) == 0x02;
}

// Shorter keys are breakable, and below 12 bytes a PKCS#1 block holds no data.
int checkedKeyBytes(EVP_PKEY* key, const char* kind) {
    // A null key counts as 0 bits and so takes the same refusal as a short one.
    const int bits = key ? EVP_PKEY_get_bits(key) : 0;
    if (bits < RsaKeyHelper::kMinimumBits) {
        throw CryptoError(QStringLiteral("The %1 key has %2 bits; RSA keys under %3 bits are refused")
                              .arg(QLatin1String(kind))
                              .arg(bits)
                              .arg(RsaKeyHelper::kMinimumBits));
    }
    // Rounds up to whole bytes: 2048 bits give 256, 2049 give 257.
    return (bits + 7) / 8;
}

} // namespace

// The size is read through m_key, so m_key must stay declared before m_byteSize in the class. A
// refused key throws here, before a context is allocated.
RsaPublicKey::RsaPublicKey(std::shared_ptr<EVP_PKEY> key)
    : m_key(std::move(key))
    , m_byteSize(checkedKeyBytes(m_key.get(), "public"))
    , m_prepared(std::make_shared<RsaPreparedContext>()) {}

RsaPrivateKey::RsaPrivateKey(std::shared_ptr<EVP_PKEY> key)
    : m_key(std::move(key))
    , m_byteSize(checkedKeyBytes(m_key.get(), "private"))
    , m_prepared(std::make_shared<RsaPreparedContext>()) {}

QString RsaKeyHelper::removePemHeaderAndFooter(const QString& pem) {
    QString text = pem;
    // Blanks and line ends go first because the marker tables are spelled without them.
    text.remove(QLatin1Char(' '));
    text.remove(QLatin1Char('\n'));
    text.remove(QLatin1Char('\r'));
    for (const char* line : kBeginLines) {
        const QLatin1String begin(line);
        if (text.startsWith(begin)) {
            text.remove(0, begin.size());
        }
    }
    for (const char* line : kEndLines) {
        const QLatin1String end(line);
        if (text.endsWith(end)) {
            text.chop(end.size());
        }
    }
    return text;
}

QByteArray RsaKeyHelper::decodePEM(const QString& pem) {
    return Base64Lines::decode(removePemHeaderAndFooter(pem));
}

RsaPublicKey RsaKeyHelper::parsePublicKeyFromPem(const QString& pem) {
    const QByteArray der = decodePEM(pem);
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    // The two public forms need different parsers, so the first element decides which one runs.
    // The parser advances the pointer it is given, hence the separate cursor.
    EVP_PKEY* key = startsWithInteger(der) ? d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, der.size())
                                           : d2i_PUBKEY(nullptr, &cursor, der.size());
    if (!key) {
        throw CryptoError(openssl::takeErrors(QStringLiteral("Unreadable public key")));
    }
    // Ownership is taken before the algorithm check, so the throw below releases the key; the raw
    // pointer stays valid while `shared` lives.
    auto shared = openssl::sharePkey(key);
    if (!EVP_PKEY_is_a(key, "RSA")) {
        throw CryptoError(QStringLiteral("The public key is not an RSA key"));
    }
    return RsaPublicKey(std::move(shared));
}

RsaPrivateKey RsaKeyHelper::parsePrivateKeyFromPem(const QString& pem) {
    const QByteArray der = decodePEM(pem);
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    // Tells PKCS#8 PrivateKeyInfo (three elements) from the PKCS#1 sequence.
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &cursor, der.size());
    if (!key) {
        throw CryptoError(openssl::takeErrors(QStringLiteral("Unreadable private key")));
    }
    auto shared = openssl::sharePkey(key);
    // PKCS#8 can carry other algorithms, such as EC, which parse well but are of no use here.
    if (!EVP_PKEY_is_a(key, "RSA")) {
        throw CryptoError(QStringLiteral("The private key is not an RSA key"));
    }
    return RsaPrivateKey(std::move(shared));
}

} // namespace orvo
