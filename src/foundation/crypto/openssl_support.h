#pragma once

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>

#include <memory>

namespace orvo::openssl {

// Owning handles for the libcrypto objects used here.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Shares one key between copies (libcrypto keys are reference counted and safe
// to use from several threads for encryption and decryption).
std::shared_ptr<EVP_PKEY> sharePkey(EVP_PKEY* key);

// The texts of the thread's pending libcrypto errors, joined by "; ", with the
// queue cleared; `fallback` when the queue is empty.
QString takeErrors(const QString& fallback);

// Lower-case hex digest of `bytes` (EVP_md5(), EVP_sha1()).
QString hexDigest(const EVP_MD* md, const QByteArray& bytes);

// Keeps libcrypto's global state until the process ends, instead of freeing it in an
// exit handler: a thread that used libcrypto (Qt's network and pool threads, whose
// QThread::wait returns before the thread's own clean-up has run) may still be ending
// then, and its clean-up would read the freed state. The system reclaims it. Called
// first in main, before anything uses libcrypto.
void keepStateUntilExit();

// Drops the thread's pending libcrypto errors (after a failed attempt that is
// not an error, so they cannot leak into a later message).
void clearErrors();

} // namespace orvo::openssl
