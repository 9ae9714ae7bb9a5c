#pragma once

#include "api/http/http_client.h"
#include "domain/json/json.h"
#include "foundation/async/task.h"
#include "vcclient/ombrix_logger.h"
#include "vcclient/proto_json.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace orvo::vc {

// The bearer pair of a service session. Its text form never shows the values.
struct AuthToken {
    QString accessToken;
    QString refreshToken;

    bool operator==(const AuthToken&) const = default;
    // Reads "access_token" and "refresh_token"; JsonReadError when either is
    // missing or not text.
    static AuthToken fromMap(const Json& map);
    Json toMap() const;
    QString toString() const;
};

// The one HTTP client of a service client and what rides on it: device headers,
// 30 s time-outs, the certificate check of the messaging client, the console trace,
// the request log and, once signed in, the bearer pair with one renewal and one
// repeat per request failing with 401 (401s of requests sent with a pair that has
// been renewed since are repeated with the new pair, not renewed again). The typed
// helpers carry messages as proto3 JSON: the query of a GET, the body otherwise.
class VcTransport : public std::enable_shared_from_this<VcTransport> {
    struct Private {};

public:
    static constexpr std::chrono::seconds kTimeout{30};
    static constexpr qsizetype kMaxReplyBytes = ProtoJson::kMaxTextBytes;
    static constexpr qsizetype kLogDataLimit = 1024;
    static inline const QString kSecret = QStringLiteral("<SECRET>");

    // Given the token pair and the client to use (a fresh one without hooks): the new pair.
    using Renewer = std::function<Task<AuthToken>(AuthToken, HttpClient&)>;

    VcTransport(Private, const HttpHeaders& deviceHeaders, std::shared_ptr<Logger> logger);
    static std::shared_ptr<VcTransport> create(const HttpHeaders& deviceHeaders,
                                               std::shared_ptr<Logger> logger);
    ~VcTransport();

    HttpClient& client() { return *m_client; }
    Logger& logger() { return *m_logger; }

    // Sets the pair and the "Authorization" header, and installs the renewal once.
    void setAuthorization(const AuthToken& token, const Renewer& renewer);
    const std::optional<AuthToken>& authToken() const { return m_token; }
    bool hasRenewal() const { return static_cast<bool>(m_renewer); }

    // Closes the client and any renewal client at once; requests in flight fail.
    void close();
    bool isClosed() const { return m_client->isClosed(); }

    // The reply body as JSON, or nothing for an empty body. `client` defaults to the
    // shared one. Throws HttpError, or ProtoFormatError for a body that is not JSON.
    Task<std::optional<Json>> send(QString method, QString url, std::optional<Json> message,
                                   HttpClient* client = nullptr);
    // The reply as it came, undecoded.
    Task<HttpResponse> sendRaw(QString method, QString url, std::optional<Json> message);

    template <typename T> Task<std::optional<T>> decodeNullable(Task<std::optional<Json>> reply) {
        std::optional<Json> body = co_await std::move(reply);
        if (!body) {
            co_return std::nullopt;
        }
        co_return ProtoJson::read<T>(*body, UnknownFields::skip);
    }
    template <typename T> Task<T> decode(Task<std::optional<Json>> reply) {
        std::optional<Json> body = co_await std::move(reply);
        if (!body) {
            throw ProtoFormatError(QStringLiteral("$"), QStringLiteral("the reply has no body"));
        }
        co_return ProtoJson::read<T>(*body, UnknownFields::skip);
    }

    template <typename T>
    Task<std::optional<T>> getTypedNullable(const QString& url, const google::protobuf::Message* query) {
        return decodeNullable<T>(send(QStringLiteral("GET"), url, jsonOf(query)));
    }
    template <typename T> Task<T> getTyped(const QString& url, const google::protobuf::Message* query) {
        return decode<T>(send(QStringLiteral("GET"), url, jsonOf(query)));
    }
    template <typename T>
    Task<std::optional<T>> postTypedNullable(const QString& url, const google::protobuf::Message& body) {
        return decodeNullable<T>(send(QStringLiteral("POST"), url, ProtoJson::write(body)));
    }
    template <typename T> Task<T> postTyped(const QString& url, const google::protobuf::Message& body) {
        return decode<T>(send(QStringLiteral("POST"), url, ProtoJson::write(body)));
    }
    template <typename T>
    Task<std::optional<T>> putTypedNullable(const QString& url, const google::protobuf::Message& body) {
        return decodeNullable<T>(send(QStringLiteral("PUT"), url, ProtoJson::write(body)));
    }
    template <typename T> Task<T> putTyped(const QString& url, const google::protobuf::Message& body) {
        return decode<T>(send(QStringLiteral("PUT"), url, ProtoJson::write(body)));
    }
    // The reply is not read.
    Task<> deleteTypedNullable(const QString& url, const google::protobuf::Message& body);

    // Log forms: method, URL, the query (numbers as they are, other values by length),
    // " Data: " and the body's shape (keys, numbers and flags; texts by length; secrets
    // masked), each data part cut at 1024 characters. A reply body over 64 KiB is given by
    // its size alone, never parsed for the log.
    static QString plainRequest(const RequestOptions& options);
    static QString plainResponse(const HttpResponse& response);
    static QString cut(const QString& dataPart);
    static QString maskedBody(const ResponseData& data);

    // Tests talk to loopback peers over plain HTTP; nothing else may.
    static void setPlainHttpAllowedForTesting(bool allowed);
    static bool plainHttpAllowed();

private:
    class Hooks;
    friend class Hooks;

    static std::optional<Json> jsonOf(const google::protobuf::Message* message) {
        return message ? std::optional<Json>(ProtoJson::write(*message)) : std::nullopt;
    }
    RequestOptions compose(HttpClient& client, const QString& method, const QString& url,
                           const std::optional<Json>& message) const;
    std::unique_ptr<HttpClient> makeClient() const;
    Task<ErrorOutcome> resolveUnauthorized(HttpError error, QString plain);
    void logFinalError(const HttpError& error, const QString& plain);

    std::shared_ptr<Logger> m_logger;
    std::shared_ptr<BaseOptions> m_baseOptions;
    std::unique_ptr<HttpClient> m_client;
    std::optional<AuthToken> m_token;
    Renewer m_renewer;
    SerialQueue m_renewals;
    std::set<HttpClient*> m_renewalClients;
};

} // namespace orvo::vc
