/*
 * Encrypts and decrypts data of any length with RSA by cutting it into key-sized blocks, and
 * converts between text and its base64 ciphertext. Text becomes UTF-8 bytes, which go through
 * withContext, where a prepared context is lent out, into inBlocks, which feeds libcrypto one
 * block at a time. Decryption takes the reverse path and may inflate the result before reading it
 * as UTF-8. The state shared between calls is the prepared context kept with the key and guarded
 * by its mutex. Empty input comes back empty without touching the key.
 */
#include "foundation/crypto/crypto_rsa.h"

#include "foundation/crypto/base64_lines.h"
#include "foundation/crypto/crypto_error.h"
#include "foundation/crypto/openssl_support.h"
#include "foundation/crypto/rsa_prepared_context.h"

#include <QStringDecoder>

#include <openssl/core_names.h>
#include <openssl/rsa.h>
#include <zlib.h>

namespace orvo {

namespace {

// The least that PKCS#1 v1.5 type 2 padding adds: two leading bytes, eight random non-zero bytes
// and a zero separator. A 256-byte key block therefore carries at most 256 - 11 = 245 plaintext
// bytes.
constexpr int kPkcs1Overhead = 11;

// The context comes back without an operation chosen; the caller's `prepare` must run on it before
// the first block.
openssl::PkeyCtxPtr newContext(EVP_PKEY* key) {
    openssl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx) {
        throw CryptoError(openssl::takeErrors(QStringLiteral("Cannot create RSA context")));
    }
    return ctx;
}

// Runs `use` with the key's prepared context, made by `prepare` on its first use; while
// another thread holds it, with a context made for this call alone. A failed call drops
// the prepared context, so that the next one starts from a fresh one.
template <typename Prepare, typename Use>
QByteArray withContext(EVP_PKEY* key, RsaPreparedContext& prepared, Prepare prepare, Use use) {
    // Trying instead of waiting keeps a long operation on one thread from holding up the others.
    // Once taken, the lock lasts until `use` returns, because one context must not serve two
    // threads at once.
    std::unique_lock lock(prepared.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        openssl::PkeyCtxPtr own = newContext(key);
        prepare(own.get());
        return use(own.get());
    }
    try {
        if (!prepared.ctx) {
            // Stored only after `prepare` has succeeded, so a kept context is always ready for
            // use.
            openssl::PkeyCtxPtr made = newContext(key);
            prepare(made.get());
            prepared.ctx = std::move(made);
        }
        return use(prepared.ctx.get());
    } catch (...) {
        // The lock was taken outside the try block, so it is still held while the context is
        // dropped.
        prepared.ctx.reset();
        throw;
    }
}

// Runs `step` over the input in blocks of `inBlock` bytes, appending each
// block's output; the output is cut to the bytes produced.
template <typename Step> QByteArray inBlocks(const QByteArray& input, int inBlock, int outBlock, Step step) {
    if (input.isEmpty()) {
        return {};
    }
    // Rounds up so that a partial last block gets its own room: encrypting 300 bytes with a
    // 256-byte key gives (300 + 244) / 245 = 2 blocks and a 512-byte buffer.
    const qsizetype blocks = (input.size() + inBlock - 1) / inBlock;
    QByteArray output(blocks * outBlock, Qt::Uninitialized);
    qsizetype written = 0;
    for (qsizetype at = 0; at < input.size(); at += inBlock) {
        const qsizetype length = std::min<qsizetype>(inBlock, input.size() - at);
        // On the way in this is the room left, on the way out the bytes written. Earlier blocks
        // fill at most `outBlock` bytes apiece, so at least one whole block of room remains here.
        size_t produced = static_cast<size_t>(output.size() - written);
        if (step(reinterpret_cast<unsigned char*>(output.data() + written), &produced,
                 reinterpret_cast<const unsigned char*>(input.constData() + at),
                 static_cast<size_t>(length)) <= 0) {
            throw CryptoError(openssl::takeErrors(QStringLiteral("RSA operation failed")));
        }
        written += static_cast<qsizetype>(produced);
    }
    // Decrypted blocks are shorter than their room: two 256-byte blocks holding 245 and 55 bytes
    // leave 300 of the 512 reserved.
    output.truncate(written);
    return output;
}

// A zlib stream inflated to at most kMaxInflatedBytes: a small reply must not
// expand into gigabytes of memory.
QByteArray inflateBounded(const QByteArray& compressed) {
    // Zeroed fields make zlib use its default allocators, and inflateInit reads them, so they must
    // be set before it runs.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        throw CryptoError(QStringLiteral("Cannot start zlib inflation"));
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    QByteArray output;
    char chunk[64 * 1024];
    int status = Z_OK;
    while (status == Z_OK) {
        // The chunk is offered whole again on each round, so its size less `avail_out` is what
        // this round produced.
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof(chunk);
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            break;
        }
        const qsizetype produced = static_cast<qsizetype>(sizeof(chunk) - stream.avail_out);
        // Checked before appending, so the output never grows past the limit; exactly the limit
        // still passes.
        if (output.size() + produced > CryptoRsa::kMaxInflatedBytes) {
            // No owning handle frees the zlib state, so it has to be released by hand before the
            // throw.
            inflateEnd(&stream);
            throw CryptoError(QStringLiteral("Decrypted zlib data inflates beyond %1 bytes")
                                  .arg(CryptoRsa::kMaxInflatedBytes));
        }
        output.append(chunk, produced);
        if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
            status = Z_BUF_ERROR; // truncated stream: no input left, no end seen
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw CryptoError(QStringLiteral("Decrypted data is not a zlib stream"));
    }
    return output;
}

// The flag keeps a leading byte order mark in the text instead of dropping it. The decoder does
// its work when its result is turned into the QString, so hasError means something only after that
// line.
QString strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw CryptoError(QStringLiteral("Decrypted data is not valid UTF-8"));
    }
    return text;
}

} // namespace

QByteArray CryptoRsa::encryptBytes(const QByteArray& bytes, const RsaPublicKey& key) {
    if (bytes.isEmpty()) {
        return {};
    }
    const auto prepare = [](EVP_PKEY_CTX* ctx) {
        if (EVP_PKEY_encrypt_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0) {
            throw CryptoError(openssl::takeErrors(QStringLiteral("Cannot start RSA encryption")));
        }
    };
    // The modulus size in bytes, which is also the size of one ciphertext block.
    const int k = key.byteSize();
    return withContext(key.pkey(), key.prepared(), prepare, [&](EVP_PKEY_CTX* ctx) {
        return inBlocks(bytes, k - kPkcs1Overhead, k,
                        [&](unsigned char* out, size_t* outLength, const unsigned char* in, size_t inLength) {
                            return EVP_PKEY_encrypt(ctx, out, outLength, in, inLength);
                        });
    });
}

QByteArray CryptoRsa::decryptBytes(const QByteArray& bytes, const RsaPrivateKey& key) {
    if (bytes.isEmpty()) {
        return {};
    }
    const auto prepare = [](EVP_PKEY_CTX* ctx) {
        if (EVP_PKEY_decrypt_init(ctx) <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0) {
            throw CryptoError(openssl::takeErrors(QStringLiteral("Cannot start RSA decryption")));
        }
#ifdef OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION
        // Newer libcrypto answers a bad padding with random bytes; a failed check
        // must fail here, so the receiving side can ask for fresh keys.
        unsigned int implicitRejection = 0;
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_uint(OSSL_ASYM_CIPHER_PARAM_IMPLICIT_REJECTION, &implicitRejection),
            OSSL_PARAM_construct_end(),
        };
        EVP_PKEY_CTX_set_params(ctx, params);
#endif
    };
    // A block decrypts to less than k bytes, so k bytes of room per block is enough.
    const int k = key.byteSize();
    return withContext(key.pkey(), key.prepared(), prepare, [&](EVP_PKEY_CTX* ctx) {
        return inBlocks(bytes, k, k,
                        [&](unsigned char* out, size_t* outLength, const unsigned char* in, size_t inLength) {
                            return EVP_PKEY_decrypt(ctx, out, outLength, in, inLength);
                        });
    });
}

QString CryptoRsa::encryptToBase64(const QString& text, const RsaPublicKey& key) {
    return Base64Lines::encode(encryptBytes(text.toUtf8(), key));
}

QString CryptoRsa::decryptFromBase64(const QString& text, const RsaPrivateKey& key) {
    return strictUtf8(decryptBytes(Base64Lines::decode(text), key));
}

QString CryptoRsa::decryptFromBase64ZLib(const QString& text, const RsaPrivateKey& key) {
    const QByteArray compressed = decryptBytes(Base64Lines::decode(text), key);
    // Empty ciphertext stands for empty text; inflating no bytes would fail for want of a zlib
    // stream.
    if (compressed.isEmpty()) {
        return {};
    }
    return strictUtf8(inflateBounded(compressed));
}

} // namespace orvo
