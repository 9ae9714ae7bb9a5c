#include "foundation/crypto/pbkdf2.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

// The low-level digest calls are deprecated in OpenSSL 3 but kept: they are the only way
// to start a compression from a saved state without a context copy per round.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"

namespace orvo {
namespace {

constexpr int kBlockBytes = SHA512_CBLOCK;         // 128
constexpr int kDigestBytes = SHA512_DIGEST_LENGTH; // 64
using Digest = std::array<unsigned char, kDigestBytes>;

// The digest state after the key block XOR-ed with `pad` (HMAC's inner or outer start).
SHA512_CTX paddedKeyState(const unsigned char* key, std::size_t keyLength, unsigned char pad) {
    unsigned char block[kBlockBytes];
    std::memset(block, pad, sizeof block);
    for (std::size_t i = 0; i < keyLength; ++i) {
        block[i] ^= key[i];
    }
    SHA512_CTX state;
    SHA512_Init(&state);
    SHA512_Update(&state, block, sizeof block);
    OPENSSL_cleanse(block, sizeof block);
    return state;
}

// The digest of a padded key block followed by the 64-byte `message`: one compression
// from the saved `state` over the message and its padding.
void finishAfterKeyBlock(const SHA512_CTX& state, const unsigned char* message, unsigned char* out) {
    unsigned char block[kBlockBytes] = {};
    std::memcpy(block, message, kDigestBytes);
    block[kDigestBytes] = 0x80;
    // The message length in bits, big-endian in the block's last bytes: (128 + 64) * 8.
    constexpr std::uint32_t bits = (kBlockBytes + kDigestBytes) * 8;
    block[kBlockBytes - 2] = static_cast<unsigned char>(bits >> 8);
    block[kBlockBytes - 1] = static_cast<unsigned char>(bits & 0xff);
    SHA512_CTX work = state;
    SHA512_Transform(&work, block);
    for (int word = 0; word < 8; ++word) {
        const std::uint64_t value = work.h[word];
        for (int byte = 0; byte < 8; ++byte) {
            out[word * 8 + byte] = static_cast<unsigned char>(value >> (56 - 8 * byte));
        }
    }
    OPENSSL_cleanse(&work, sizeof work);
    OPENSSL_cleanse(block, sizeof block);
}

} // namespace

QByteArray pbkdf2HmacSha512(QByteArrayView password, QByteArrayView salt, int iterations, int length) {
    if (iterations <= 0 || length <= 0) {
        return {};
    }
    // A key longer than the block is replaced by its digest, as HMAC does.
    Digest hashedKey{};
    const auto* key = reinterpret_cast<const unsigned char*>(password.data());
    std::size_t keyLength = static_cast<std::size_t>(password.size());
    if (keyLength > static_cast<std::size_t>(kBlockBytes)) {
        SHA512(key, keyLength, hashedKey.data());
        key = hashedKey.data();
        keyLength = kDigestBytes;
    }
    SHA512_CTX inner = paddedKeyState(key, keyLength, 0x36);
    SHA512_CTX outer = paddedKeyState(key, keyLength, 0x5c);
    OPENSSL_cleanse(hashedKey.data(), hashedKey.size());

    QByteArray result(length, Qt::Uninitialized);
    Digest u{};
    Digest sum{};
    for (int block = 1, written = 0; written < length; ++block) {
        // U1 = HMAC(password, salt || INT(block)).
        const unsigned char index[4] = {
            static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
            static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
        SHA512_CTX first = inner;
        SHA512_Update(&first, salt.data(), static_cast<std::size_t>(salt.size()));
        SHA512_Update(&first, index, sizeof index);
        SHA512_Final(u.data(), &first);
        OPENSSL_cleanse(&first, sizeof first);
        finishAfterKeyBlock(outer, u.data(), u.data());
        sum = u;
        // U(n) = HMAC(password, U(n-1)); the block is the XOR of them all.
        for (int round = 1; round < iterations; ++round) {
            finishAfterKeyBlock(inner, u.data(), u.data());
            finishAfterKeyBlock(outer, u.data(), u.data());
            for (int i = 0; i < kDigestBytes; ++i) {
                sum[static_cast<std::size_t>(i)] ^= u[static_cast<std::size_t>(i)];
            }
        }
        const int take = std::min(kDigestBytes, length - written);
        std::memcpy(result.data() + written, sum.data(), static_cast<std::size_t>(take));
        written += take;
    }
    OPENSSL_cleanse(&inner, sizeof inner);
    OPENSSL_cleanse(&outer, sizeof outer);
    OPENSSL_cleanse(u.data(), u.size());
    OPENSSL_cleanse(sum.data(), sum.size());
    return result;
}

} // namespace orvo

#pragma clang diagnostic pop
