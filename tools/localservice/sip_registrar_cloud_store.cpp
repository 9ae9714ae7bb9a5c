// What reached the cloud-store accounts: GET /__test/sip/cloud_store answers
// {"messages": [{"call_id", "from", "to", "headers", "envelope", "error"?}]}, one
// entry per MESSAGE taken for such an account, in arrival order. "envelope" is the
// decrypted body parsed as JSON (null, with "error", when it does not decrypt or
// parse): the body is RSA PKCS#1 v1.5 blocks of the key size, base64 in lines.
#include "sip_registrar.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

namespace orvo::localservice {
namespace {

QByteArray decryptWithKey(const QByteArray& base64, const QString& privateKeyPem) {
    const QByteArray pem = privateKeyPem.toUtf8();
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                        &BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!key) {
        throw std::runtime_error("the account's private key is not a PEM private key");
    }
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), &EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
        throw std::runtime_error("cannot start RSA decryption");
    }
    // Line breaks and other non-alphabet bytes are skipped.
    const QByteArray cipher = QByteArray::fromBase64(base64);
    const int block = EVP_PKEY_get_size(key.get());
    if (cipher.isEmpty() || block <= 0 || cipher.size() % block != 0) {
        throw std::runtime_error("the body is not whole RSA blocks");
    }
    QByteArray plain;
    for (qsizetype at = 0; at < cipher.size(); at += block) {
        QByteArray out(block, Qt::Uninitialized);
        size_t produced = size_t(block);
        if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &produced,
                             reinterpret_cast<const unsigned char*>(cipher.constData() + at),
                             size_t(block)) <= 0) {
            throw std::runtime_error("a block does not decrypt with the account's key");
        }
        plain += out.left(qsizetype(produced));
    }
    return plain;
}

} // namespace

std::pair<int, SipRegistrar::Json> SipRegistrar::cloudStoreMessages() const {
    Json list = Json::array();
    for (const Json& entry : m_log) {
        if (!m_cloudStores || !entry.contains("to") || !entry["to"].is_number_integer() ||
            entry.value("delivery", "") == "status") {
            continue;
        }
        const std::optional<QString> key = m_cloudStores(entry["to"].get<qint64>());
        if (!key) {
            continue;
        }
        Json item{{"call_id", entry["call_id"]},
                  {"from", entry["from"]},
                  {"to", entry["to"]},
                  {"headers", entry["headers"]},
                  {"envelope", nullptr}};
        try {
            const QByteArray plain =
                decryptWithKey(QByteArray::fromStdString(entry.value("body", std::string())), *key);
            Json envelope = Json::parse(plain.constBegin(), plain.constEnd(), nullptr, false);
            if (envelope.is_discarded()) {
                item["error"] = "the decrypted body is not JSON";
            } else {
                item["envelope"] = std::move(envelope);
            }
        } catch (const std::exception& failure) {
            item["error"] = failure.what();
        }
        list.push_back(std::move(item));
    }
    return std::pair{200, Json{{"messages", std::move(list)}}};
}

} // namespace orvo::localservice
