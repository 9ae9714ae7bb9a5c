// A chat MESSAGE between seeded users, as the sender's client would have sent it
// and the relay delivers it: POST /__test/sip/chat
//   {"from": id, "to": id, "text": text, "conversation_uuid": text, "call_id": text,
//    "own_copy": bool}
// With "own_copy" the sender's devices get the sender's copy too (same Call-ID, encrypted
// for the sender), as when the message was written on a device the sender no longer uses.
// The body is the client's envelope (u2u / extended-im / text) encrypted for the
// recipient's public key the way the client does it: RSA PKCS#1 v1.5 over blocks
// of the key size less 11 bytes, base64 in 64-character lines. Live to the
// recipient's registered connections, else kept for the recipient's catch-up.
#include "sip_registrar.h"

#include <QDateTime>
#include <QUuid>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace orvo::localservice {
namespace {

// PKCS#1 v1.5 padding takes at least this many bytes of an RSA block, so a 2048-bit key, with
// blocks of 256 bytes, carries at most 245 bytes of plain text in each.
constexpr int kPkcs1Overhead = 11;
constexpr qsizetype kBase64Line = 64;

std::string sipRegistrarChatS(const QString& text) {
    return text.toStdString();
}

// Text of up to 64 characters comes back with no line break; longer text gets one after every
// line, the last included. One 256-byte RSA block gives 344 base64 characters: five lines of 64
// and one of 24.
QString base64Lines(const QByteArray& bytes) {
    const QString text = QString::fromLatin1(bytes.toBase64());
    if (text.size() <= kBase64Line) {
        return text;
    }
    QString lines;
    for (qsizetype at = 0; at < text.size(); at += kBase64Line) {
        lines += QStringView(text).mid(at, kBase64Line);
        lines += QLatin1Char('\n');
    }
    return lines;
}

// RSA takes one block at a time, so the plain bytes are cut up, encrypted in order and joined.
// With a 2048-bit key, 600 bytes go in as 245, 245 and 110 and come out as 768, a whole number of
// blocks, which decryptWithKey in sip_registrar_cloud_store.cpp insists on. Failures are thrown as
// std::runtime_error.
QString encryptForKey(const QByteArray& plain, const QString& publicKeyPem) {
    const QByteArray pem = publicKeyPem.toUtf8();
    // The BIO reads straight from pem's memory without copying it, so pem has to outlive the
    // parsing.
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())),
                                                        &BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (!key) {
        throw std::runtime_error("the recipient's public key is not a PEM public key");
    }
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr), &EVP_PKEY_CTX_free);
    // A PEM public key of a type other than RSA gets through the parsing above and is turned away
    // here.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
        throw std::runtime_error("cannot start RSA encryption");
    }
    const int blockOut = EVP_PKEY_get_size(key.get());
    const int blockIn = blockOut - kPkcs1Overhead;
    QByteArray cipher;
    for (qsizetype at = 0; at < plain.size(); at += blockIn) {
        const qsizetype length = std::min<qsizetype>(blockIn, plain.size() - at);
        QByteArray block(blockOut, Qt::Uninitialized);
        // On input this is the room in the buffer, on return the bytes written, so it is set
        // afresh for every block.
        size_t produced = size_t(blockOut);
        if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(block.data()), &produced,
                             reinterpret_cast<const unsigned char*>(plain.constData() + at),
                             size_t(length)) <= 0) {
            throw std::runtime_error("RSA encryption failed");
        }
        block.truncate(qsizetype(produced));
        cipher += block;
    }
    return base64Lines(cipher);
}

} // namespace

// Checks the request and looks up both users before anything is encrypted or sent, then builds one
// envelope and leaves delivery to sendTestMessage, whose status and JSON become the answer.
std::pair<int, SipRegistrar::Json> SipRegistrar::sendChat(const Json& request) {
    auto refuse = [](int status, const std::string& message) {
        return std::pair{status, Json{{"error", {{"message", message}}}}};
    };
    const auto optionalText = [&](const char* key) {
        return !request.contains(key) || request[key].is_string();
    };
    // The order of the tests matters: is_object comes first and contains comes before operator[],
    // because operator[] on a const Json requires the key to exist.
    if (!request.is_object() || !request.contains("from") || !request["from"].is_number_integer() ||
        !request.contains("to") || !request["to"].is_number_integer() || !optionalText("conversation_uuid") ||
        !optionalText("call_id") || (request.contains("own_copy") && !request["own_copy"].is_boolean())) {
        return refuse(400, "Expected {\"from\": user id, \"to\": user id, \"text\": text, "
                           "\"conversation_uuid\": text, \"call_id\": text}");
    }
    if (!request.contains("text") || !request["text"].is_string()) {
        return refuse(400, "Missing \"text\": the message needs a text");
    }
    const QString text = QString::fromStdString(request["text"].get<std::string>());
    // Trimming serves this test alone; the text is sent with its outer spaces.
    if (text.trimmed().isEmpty()) {
        return refuse(400, "The text is blank");
    }
    // QString counts UTF-16 units, so an emoji outside the basic plane counts as two. Exactly
    // 10000 units still pass.
    if (text.size() > kMaxChatText) {
        return refuse(413, "The text is longer than " + std::to_string(kMaxChatText) + " characters");
    }
    const qint64 from = request["from"].get<qint64>();
    const qint64 to = request["to"].get<qint64>();
    if (from == to) {
        return refuse(400, "The sender and the recipient are the same user");
    }
    // Calling an empty std::function throws, so a registrar that was given no lookup answers 503
    // instead.
    if (!m_chatPeers) {
        return refuse(503, "The stand-in knows no users to chat between");
    }
    const std::optional<ChatPeer> sender = m_chatPeers(from);
    if (!sender) {
        return refuse(404, "Unknown user " + std::to_string(from));
    }
    const std::optional<ChatPeer> recipient = m_chatPeers(to);
    if (!recipient) {
        return refuse(404, "Unknown user " + std::to_string(to));
    }

    const auto textOr = [&](const char* key, const QString& fallback) {
        return request.contains(key) ? QString::fromStdString(request[key].get<std::string>()) : fallback;
    };
    const QString callId = textOr("call_id", QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString conversation =
        textOr("conversation_uuid", QUuid::createUuid().toString(QUuid::WithoutBraces));
    // One clock reading feeds both the envelope's createdAt, with milliseconds, and the X-created
    // header, in whole seconds, so the two agree.
    const QDateTime createdAt = QDateTime::currentDateTimeUtc();
    // Braced pairs that start with a string become JSON objects, and ordered_json keeps the keys
    // in the order written here. The user ids go in as text, and displaySenderOrvoId is the
    // four-letter text "null", not a JSON null.
    const Json envelope{
        {"Message",
         {{"Type", "u2u"},
          {"Command", "extended-im"},
          {"Subject", "text"},
          {"Data",
           {{"text", sipRegistrarChatS(text)},
            {"requiresAcknowledgement", false},
            {"conversationSubject", ""},
            {"messageId", sipRegistrarChatS(callId)},
            {"createdAt", sipRegistrarChatS(createdAt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ")))},
            {"senderOrvoId", std::to_string(from)},
            {"displaySenderOrvoId", "null"},
            {"toUserId", std::to_string(to)},
            {"recipientType", "user"},
            {"conversationUuid", sipRegistrarChatS(conversation)}}}}}};
    // Encrypts the shared envelope for one user and sends it to that user. The body, X-hash and
    // X-server-context differ between copies; the sender name and the contact id stay those of the
    // original message, even on the sender's own copy. Encryption comes first, so a key that fails
    // throws before this copy goes out.
    const auto copyFor = [&](qint64 userId, const ChatPeer& peer) {
        const QString body = encryptForKey(QByteArray::fromStdString(envelope.dump()), peer.publicKey);
        const Json headers{{"Content-Type", "application/octet-stream"},
                           {"X-created", "at=" + std::to_string(createdAt.toSecsSinceEpoch()) + ";"},
                           {"X-priority", "normal"},
                           {"X-conversation-uuid", sipRegistrarChatS(conversation)},
                           {"X-sendername", sipRegistrarChatS(sender->displayName)},
                           {"X-offline", "yes"},
                           {"X-conversation-contact-orvo-id", std::to_string(to)},
                           {"X-hash", sipRegistrarChatS(peer.keyHash)},
                           {"X-pushnotify", "yes"},
                           {"X-server-context", sipRegistrarChatS(nextServerContext())}};
        // sendTestMessage notes the conversation from its header.
        return sendTestMessage(Json{{"from", std::to_string(from)},
                                    {"to", userId},
                                    {"call_id", sipRegistrarChatS(callId)},
                                    {"headers", headers},
                                    {"body", sipRegistrarChatS(body)}});
    };
    auto delivered = copyFor(to, *recipient);
    // The sender's copy is made only once the recipient's was sent or stored.
    if (delivered.first == 200 && request.value("own_copy", false)) {
        const auto own = copyFor(from, *sender);
        if (own.first != 200) {
            return own;
        }
        // The own copy's result is nested, so its sent and stored counts stay apart from the
        // recipient's.
        delivered.second["own_copy"] = own.second;
    }
    return delivered;
}

} // namespace orvo::localservice
