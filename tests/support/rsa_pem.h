#pragma once

#include <QString>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

// The PEM text of a freshly generated key: the private key unencrypted, or its public half.
inline QString pemOf(EVP_PKEY* key, bool isPrivate) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (isPrivate) {
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    } else {
        PEM_write_bio_PUBKEY(bio, key);
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    QString pem = QString::fromLatin1(data, static_cast<qsizetype>(length));
    BIO_free(bio);
    return pem;
}
