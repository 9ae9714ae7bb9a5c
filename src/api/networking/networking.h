#pragma once

#include "api/http/http_client.h"
#include "api/networking/auth_challenge_resolver.h"
#include "api/networking/authorization_info_store.h"
#include "api/networking/networking_info.h"
#include "domain/device/auth_token.h"
#include "domain/device/device_info.h"
#include "domain/exceptions/typed_exceptions.h"
#include "domain/json/json.h"
#include "foundation/async/completion.h"
#include "foundation/async/task.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// The client of the messaging service's REST API for one server origin: two
// HTTP clients (`client` for requests, `spareClient` for token renewal and
// re-sent requests) on one shared base-options object, device headers, the
// session's bearer token with serialised renewal on HTTP 401, request logging
// with masked secrets, and certificate acceptance. The request helpers are the
// API classes' way in. Interface thread only.
class Networking : public std::enable_shared_from_this<Networking> {
    struct Private {};

public:
    static inline const QString kApiPath = QStringLiteral("/api/apps/v2");
    static inline const QString kDeviceAppName = QStringLiteral("vivaDodu");
    static inline const QString kNotInitialized = QStringLiteral("Networking instance not initialized.");

    Networking(Private, const QString& baseUrl, const std::optional<DeviceInfo>& deviceInfo,
               bool setErrorsResolver);
    ~Networking();
    Networking(const Networking&) = delete;
    Networking& operator=(const Networking&) = delete;

    // ---- Construction and server address ----
    // The "Authorization" header is set only when both tokens are given.
    static std::shared_ptr<Networking> fromBaseUrl(const QString& baseUrl,
                                                   const std::optional<QString>& accessToken = std::nullopt,
                                                   const std::optional<DeviceInfo>& deviceInfo = std::nullopt,
                                                   const std::optional<QString>& refreshToken = std::nullopt,
                                                   bool setErrorsResolver = true);
    // "https://" and the app host when one is given and not empty, else the
    // origin for the identifier; then "/api/apps/v2".
    static std::shared_ptr<Networking>
    fromIdentifier(const QString& identifier, const std::optional<QString>& accessToken = std::nullopt,
                   const std::optional<QString>& appHost = std::nullopt,
                   const std::optional<QString>& refreshToken = std::nullopt, bool setErrorsResolver = true);
    // The server origin chosen by the identifier's ending: development, test
    // environment, staging or production; "https://" and a host.
    static QString resolveHostUrl(const QString& identifier);

    void setAppHost(const std::optional<QString>& appHost, const QString& identifier);
    QString baseUrl() const;
    NetworkingInfo networkingInfo() const;
    QString toString() const { return networkingInfo().toString(); }

    // Cancels every request of both clients ("Session closed") and closes them.
    void closeClients();

    // ---- The process-wide instance ----
    static std::shared_ptr<Networking> instance();
    static void setInstance(std::shared_ptr<Networking> networking);
    // The instance, or NetworkingException("Networking instance not initialized.").
    static std::shared_ptr<Networking> requireInstance();
    // Closes the instance's clients, when there is one, and removes it.
    static void destroy();

    // A plain GET of an absolute URL into a file: no base URL, device headers,
    // token, hooks or certificate exceptions. `receiveTimeout` replaces the
    // default time-out for a transfer that stops moving. A body past `maxBytes` (0: no
    // bound) fails the download as it passes the mark and leaves no file. The whole
    // download ends by `deadline` (by default downloadDeadline(maxBytes)) however slowly
    // its bytes trickle in: it then fails with a receive time-out and leaves no file.
    static Task<HttpResponse> download(const QString& url, const QString& filePath,
                                       std::optional<CancelToken> cancelToken = std::nullopt,
                                       ProgressCallback onReceiveProgress = {},
                                       std::optional<std::chrono::milliseconds> receiveTimeout = std::nullopt,
                                       qint64 maxBytes = 0,
                                       std::optional<std::chrono::milliseconds> deadline = std::nullopt);
    // A minute, and the time `maxBytes` takes at 256 KiB/s (an hour without a bound).
    static std::chrono::milliseconds downloadDeadline(qint64 maxBytes);

    // ---- Bearer token and renewal ----
    const std::optional<AuthToken>& authToken() const { return m_authToken; }
    // Sets the pair and the shared "Authorization" header; with `updateStored`
    // also rewrites the stored authorization info in the background.
    void setAuthorization(const AuthToken& token, bool updateStored = false);

    // Installed by the authentication subsystem; absent before.
    static std::function<Task<>(const AuthToken&)> onAccessTokenRefresh;
    static std::function<Task<std::optional<bool>>()> onAccessTokenInvalid;
    // Given the certificate, host and port; must return at once.
    static std::function<void(const QSslCertificate&, const QString&, int)> onBadCertificate;

    // The secure store's authorization info entry (installed by the
    // authentication subsystem) and the platform's shared store (inert here).
    static void setSecureAuthorizationStore(std::shared_ptr<AuthorizationInfoStore> store);
    static void setPlatformAuthorizationStore(std::shared_ptr<AuthorizationInfoStore> store);

    // ---- Certificates ----
    // Accept or refuse a certificate that failed verification, at once.
    static bool handleBadCertificate(const QSslCertificate& certificate, const QString& host, int port);
    // The user trusts this certificate for this host and port, until the process ends.
    static void acceptCertificate(const QString& fingerprint, const QString& host, int port);
    static bool isAccepted(const QString& fingerprint, const QString& host, int port);
    // SHA-1 of the certificate: upper-case byte pairs joined by ":".
    static QString fingerprintOf(const QSslCertificate& certificate);
    static void forgetAcceptedCertificatesForTesting();
    // Tests replace the build's pinned fingerprints; nullopt restores them.
    static void setPinnedFingerprintsForTesting(std::optional<QStringList> fingerprints);

    // ---- Request helpers (one request on `client` each) ----
    template <typename T> using Parser = std::function<T(const Json&)>;
    using Query = QList<QPair<QString, QString>>;

    template <typename T>
    Task<T> get(const QString& path, Parser<T> parser, Query query = {},
                std::optional<CancelToken> cancelToken = std::nullopt);
    Task<ResponseData> getRaw(const QString& path);
    // The reply's "data" list, each element an object, handed whole to the parser.
    template <typename T> Task<T> getList(const QString& path, std::function<T(const QList<Json>&)> parser);
    template <typename T>
    Task<T> post(const QString& path, Parser<T> parser, RequestBody data = {},
                 std::optional<CancelToken> cancelToken = std::nullopt);
    Task<ResponseData> postRaw(const QString& path, RequestBody data = {}, Options options = {},
                               std::optional<CancelToken> cancelToken = std::nullopt,
                               ProgressCallback onReceiveProgress = {});
    Task<ResponseData> postRawForm(const QString& path, FormData form,
                                   std::optional<std::chrono::milliseconds> receiveTimeout = std::nullopt,
                                   std::optional<CancelToken> cancelToken = std::nullopt);
    template <typename T> Task<T> put(const QString& path, RequestBody data, Parser<T> parser);
    Task<ResponseData> putRaw(const QString& path, RequestBody data);
    // One part "file" with the file's bytes, its base name and "image/<ext>".
    Task<HttpResponse> putRawFile(const QString& path, const QString& filePath);
    // The instance's headers with "Authorization" carrying the given token.
    Task<ResponseData> putRawWithAccessToken(const QString& path, const QString& accessToken,
                                             RequestBody data);
    Task<HttpResponse> deleteRaw(const QString& path, RequestBody data = {});

    // The two clients, for the helpers above and for tests.
    HttpClient& client() { return *m_client; }
    HttpClient& spareClient() { return *m_spareClient; }

private:
    class Hooks;
    friend class Hooks;

    Task<HttpResponse> send(RequestOptions options);
    // The reply body as a JSON object, else an HttpError of kind other.
    static Json objectBody(const HttpResponse& response);

    // Request logging.
    void handleRequest(RequestOptions& options);
    void handleResponse(const HttpResponse& response);
    Task<ErrorOutcome> handleError(HttpError error, bool resolve);

    // 401 resolution.
    using ErrorRule = std::function<void(const std::exception_ptr&)>;
    // The 401 resolution in flight: the 401s that arrive meanwhile wait for it and
    // share its outcome instead of renewing again.
    struct Renewal {
        Completion<> done;
        bool renewed = false;   // a new token is in force: re-send with it
        bool cancelled = false; // closeClients ended it
    };
    void finishRenewal(const std::shared_ptr<Renewal>& renewal, bool renewed);
    Task<ErrorOutcome> awaitRenewal(std::shared_ptr<Renewal> renewal, HttpError error, QString line);
    Task<AuthChallangeResolver> resolveAuthChallange(std::shared_ptr<Renewal> renewal, RequestOptions failed,
                                                     QString line);
    Task<> retryWithToken(AuthChallangeResolver& resolver, QString accessToken, const RequestOptions& failed,
                          const QString& line);
    Task<std::optional<HttpResponse>> spareRequest(const RequestOptions& failed, QString accessToken,
                                                   ErrorRule rule);
    Task<AuthToken> renewTokenAndRetry(AuthChallangeResolver& resolver, const RequestOptions& failed,
                                       const QString& line, std::optional<AuthToken>& renewed);
    Task<> tryInvalidTokenResolver(AuthChallangeResolver& resolver, const RequestOptions& failed,
                                   const QString& line);
    Task<> applyRenewedToken(std::shared_ptr<Renewal> renewal, AuthToken token);
    static Task<> updateStoredAuthToken(AuthToken token);
    static Task<std::optional<AuthToken>> getStoredAuthToken();

    std::shared_ptr<BaseOptions> m_baseOptions;
    std::unique_ptr<HttpClient> m_client;
    std::unique_ptr<HttpClient> m_spareClient;
    CancelToken m_sessionCancelToken;
    std::optional<AuthToken> m_authToken;
    std::shared_ptr<Renewal> m_renewal;
    // The last renewal that failed: the 401s of requests that left before it
    // ended, with the same token, share its failure instead of renewing again.
    struct FailedRenewal {
        QString accessToken;
        qint64 endedAtMs = 0;
    };
    std::optional<FailedRenewal> m_failedRenewal;
};

template <typename T>
Task<T> Networking::get(const QString& path, Parser<T> parser, Query query,
                        std::optional<CancelToken> cancelToken) {
    RequestOptions options = m_client->compose(QStringLiteral("GET"), path);
    options.queryParameters = std::move(query);
    options.cancelToken = std::move(cancelToken);
    const HttpResponse response = co_await send(std::move(options));
    co_return parser(objectBody(response));
}

template <typename T>
Task<T> Networking::getList(const QString& path, std::function<T(const QList<Json>&)> parser) {
    const HttpResponse response = co_await send(m_client->compose(QStringLiteral("GET"), path));
    const Json body = objectBody(response);
    QList<Json> items;
    for (const Json& item : json::requireArray(body, "data")) {
        items.append(json::requireObjectValue(item, "data"));
    }
    co_return parser(items);
}

template <typename T>
Task<T> Networking::post(const QString& path, Parser<T> parser, RequestBody data,
                         std::optional<CancelToken> cancelToken) {
    RequestOptions options = m_client->compose(QStringLiteral("POST"), path);
    options.data = std::move(data);
    options.cancelToken = std::move(cancelToken);
    const HttpResponse response = co_await send(std::move(options));
    co_return parser(objectBody(response));
}

template <typename T> Task<T> Networking::put(const QString& path, RequestBody data, Parser<T> parser) {
    RequestOptions options = m_client->compose(QStringLiteral("PUT"), path);
    options.data = std::move(data);
    const HttpResponse response = co_await send(std::move(options));
    co_return parser(objectBody(response));
}

} // namespace orvo
