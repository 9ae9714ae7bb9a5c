#pragma once

#include <QByteArray>
#include <QHttpServerRequest>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace orvo::localservice {

using Json = nlohmann::ordered_json;

struct RestReply {
    RestReply(int status_ = 200, std::optional<Json> body_ = std::nullopt) // NOLINT
        : status(status_)
        , body(std::move(body_)) {}

    int status = 200;
    std::optional<Json> body; // absent: an empty body
    // A binary body in place of JSON (file downloads), with its content type.
    std::optional<QByteArray> raw;
    QByteArray rawContentType = "application/octet-stream";
    int delayMs = 0; // answer after this long (a stalling service)
};

// One request below /api/apps/v2, as the endpoints see it (or, for `handleOther`, any
// other path outside /__test, whole, with no session of the messaging service).
struct RestCall {
    const QHttpServerRequest& request;
    QString method;
    QString path;                 // below /api/apps/v2
    Json body;                    // the JSON body, or null
    std::optional<qint64> orvoId; // the bearer's user, when the token is valid
    QString header(const char* name) const;
    // A query parameter, fully decoded; empty when absent.
    QString query(const char* name) const;
};

// A group of endpoints kept in its own file (contacts, files, ...), so the service
// core stays small. Modules see only authenticated calls.
class RestModule {
public:
    virtual ~RestModule() = default;
    // The answer of an authenticated API call, or nothing when the path is not this module's.
    virtual std::optional<RestReply> handle(const RestCall& call) = 0;
    // The answer of an open endpoint (no session needed), asked before the service's own.
    virtual std::optional<RestReply> handleOpen(const RestCall& call) {
        (void)call;
        return std::nullopt;
    }
    // The answer of a request outside /api/apps/v2 (another service at the same origin),
    // or nothing when the path is not this module's.
    virtual std::optional<RestReply> handleOther(const RestCall& call) {
        (void)call;
        return std::nullopt;
    }
    // Whether this module takes over a WebSocket upgrade of that request (the HTTP server
    // then hands the connection to its WebSocket server, unanswered).
    virtual bool takesUpgrade(const QHttpServerRequest& request) {
        (void)request;
        return false;
    }
    // The answer of a /__test/... control, or nothing when the path is not this module's.
    virtual std::optional<RestReply> control(const QString& method, const QString& path,
                                             const QByteArray& body) {
        (void)method;
        (void)path;
        (void)body;
        return std::nullopt;
    }
};

// Small helpers the endpoint files share.
std::string toStd(const QString& text);
RestReply errorReply(int status, const QString& message);
bool isStringField(const Json& body, const char* key);
QString textField(const Json& body, const char* key);

// RSA key pairs made by the openssl tool. A pair whose private text is not a plain
// PKCS#8 key yet gets a fresh 2048-bit pair; the protected form is PKCS#8 under
// AES-256-CBC with the pass phrase; the hash is the MD5 (hex) of the public PEM text.
void ensureKeyPair(QString& privateKey, QString& publicKey);
// Test runs: the folder where generated pairs are kept for later runs of the service
// (empty: every pair is generated).
void setKeyCacheDir(const QString& dir);
QString protectedPrivateKey(const QString& privateKey, const QString& passPhrase);
QString keyHash(const QString& publicKey);

} // namespace orvo::localservice
