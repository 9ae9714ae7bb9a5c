/*
 * Ties two HTTP clients to one shared set of base options, so a new host reaches both, and hangs
 * logging, session cancellation and certificate checks on them. A request passes handleRequest,
 * which tags it and lends it the session's cancel token, then the network, then handleResponse or
 * handleError. One instance at a time is installed for the process and must be set before
 * requireInstance() is called; destroy() closes its clients. Accepted certificates and the
 * callbacks belong to the process too, not to an instance. Downloads bypass the hooks with a
 * client of their own.
 */
#include "api/networking/networking.h"

#include "api/networking/build_settings.h"
#include "api/networking/networking_log.h"
#include "api/networking/server_hosts.h"
#include "domain/device/device_info_service.h"
#include "foundation/async/event_loop.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUuid>

namespace orvo {
namespace {

// A function-local static is built on first use, so callers do not depend on the start-up order of
// other statics.
std::shared_ptr<Networking>& installed() {
    static std::shared_ptr<Networking> instance;
    return instance;
}

// Shared by all instances and held in memory, so an acceptance outlives a closed instance but not
// the process.
QSet<QString>& acceptedCertificates() {
    static QSet<QString> accepted;
    return accepted;
}

// "ab:cd", "Example.org" and 443 give "AB:CD|example.org|443": case does not matter, but another
// host or port needs its own acceptance.
QString acceptanceKey(const QString& fingerprint, const QString& host, int port) {
    return fingerprint.toUpper() + QLatin1Char('|') + host.toLower() + QLatin1Char('|') +
           QString::number(port);
}

// Without a value the built-in list applies; an empty list is a value and pins nothing.
std::optional<QStringList>& pinnedOverride() {
    static std::optional<QStringList> pinned;
    return pinned;
}

bool isPinned(const QString& fingerprint) {
    if (pinnedOverride()) {
        return pinnedOverride()->contains(fingerprint, Qt::CaseInsensitive);
    }
    // The array carries no length: a null pointer must end it.
    for (const char* const* pinned = build::kPinnedFingerprints; *pinned; ++pinned) {
        if (fingerprint.compare(QString::fromUtf8(*pinned), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

// A non-empty host wins over the identifier; an empty one counts as absent.
QString originFor(const std::optional<QString>& appHost, const QString& identifier) {
    if (appHost && !appHost->isEmpty()) {
        return QStringLiteral("https://") + *appHost;
    }
    return Networking::resolveHostUrl(identifier);
}

HttpHeaders deviceHeaders(const DeviceInfo& info) {
    HttpHeaders headers;
    headers.set(QStringLiteral("DeviceAppName"), Networking::kDeviceAppName);
    headers.set(QStringLiteral("DeviceId"), info.deviceId);
    headers.set(QStringLiteral("DeviceName"), info.deviceName);
    headers.set(QStringLiteral("DeviceOs"), info.deviceOs);
    headers.set(QStringLiteral("DeviceOsVersion"), info.deviceOsVersion);
    headers.set(QStringLiteral("DeviceAppVersion"), info.deviceAppVersion);
    headers.set(QStringLiteral("BundleId"), info.bundleId);
    return headers;
}

} // namespace

std::function<Task<>(const AuthToken&)> Networking::onAccessTokenRefresh;
std::function<Task<std::optional<bool>>()> Networking::onAccessTokenInvalid;
std::function<void(const QSslCertificate&, const QString&, int)> Networking::onBadCertificate;

// The hooks of one client: logging on both, 401 resolution on `client` only
// when the instance resolves errors.
class Networking::Hooks : public HttpInterceptor {
public:
    Hooks(Networking* owner, bool resolve)
        : m_owner(owner)
        , m_resolve(resolve) {}

    Task<> onRequest(RequestOptions& options) override {
        m_owner->handleRequest(options);
        co_return;
    }
    Task<> onResponse(HttpResponse& response) override {
        m_owner->handleResponse(response);
        co_return;
    }
    Task<ErrorOutcome> onError(HttpError error) override {
        co_return co_await m_owner->handleError(std::move(error), m_resolve);
    }

private:
    // A plain pointer, since the owner holds the clients and they hold these hooks: a shared
    // pointer back would close a cycle that is never freed.
    Networking* m_owner;
    bool m_resolve;
};

Networking::Networking(Private, const QString& baseUrl, const std::optional<DeviceInfo>& deviceInfo,
                       bool setErrorsResolver)
    : m_baseOptions(std::make_shared<BaseOptions>()) {
    m_baseOptions->baseUrl = baseUrl;
    m_baseOptions->headers = deviceHeaders(deviceInfo ? *deviceInfo : DeviceInfoService::deviceInfo());
    m_client = std::make_unique<HttpClient>(m_baseOptions);
    m_spareClient = std::make_unique<HttpClient>(m_baseOptions);
    m_client->setInterceptor(std::make_shared<Hooks>(this, setErrorsResolver));
    // False whatever `setErrorsResolver` says: the spare client never asks for a 401 to be
    // resolved.
    m_spareClient->setInterceptor(std::make_shared<Hooks>(this, false));
    m_client->setBadCertificateCallback(&Networking::handleBadCertificate);
    m_spareClient->setBadCertificateCallback(&Networking::handleBadCertificate);
}

Networking::~Networking() = default;

std::shared_ptr<Networking> Networking::fromBaseUrl(const QString& baseUrl,
                                                    const std::optional<QString>& accessToken,
                                                    const std::optional<DeviceInfo>& deviceInfo,
                                                    const std::optional<QString>& refreshToken,
                                                    bool setErrorsResolver) {
    auto networking = std::make_shared<Networking>(Private{}, baseUrl, deviceInfo, setErrorsResolver);
    // One token without the other is ignored, and the instance starts without authorization.
    if (accessToken && refreshToken) {
        networking->setAuthorization(AuthToken{*accessToken, *refreshToken});
    }
    return networking;
}

std::shared_ptr<Networking> Networking::fromIdentifier(const QString& identifier,
                                                       const std::optional<QString>& accessToken,
                                                       const std::optional<QString>& appHost,
                                                       const std::optional<QString>& refreshToken,
                                                       bool setErrorsResolver) {
    return fromBaseUrl(originFor(appHost, identifier) + kApiPath, accessToken, std::nullopt, refreshToken,
                       setErrorsResolver);
}

QString Networking::resolveHostUrl(const QString& identifier) {
    const ServerHosts hosts = ServerHosts::current();
    // ECMAScript "$" without the multiline flag is the very end of the text;
    // PCRE's "$" would also match before a final line break, so "\z" it is.
    QString domain = QRegularExpression::escape(hosts.developmentDomain);
    domain.replace(QStringLiteral("\\."), QStringLiteral(".")); // the domain's dots match any character
    if (QRegularExpression(QLatin1Char('@') + domain + QStringLiteral("\\z")).match(identifier).hasMatch()) {
        return QStringLiteral("https://") + hosts.developmentHost;
    }
    static const QRegularExpression testPattern(QStringLiteral("\\.(([a-zA-Z0-9]{1,3})test\\z)"));
    if (const auto match = testPattern.match(identifier); match.hasMatch()) {
        QString host = hosts.testHostTemplate;
        const qsizetype at = host.indexOf(QStringLiteral("{ENV}"));
        if (at >= 0) {
            // Five is the length of "{ENV}": the template "{ENV}.h" with "qa1" gives "qa1.h". A
            // template without the mark is used unchanged.
            host.replace(at, 5, match.captured(1));
        }
        return QStringLiteral("https://") + host;
    }
    static const QRegularExpression stagingPattern(QStringLiteral("\\.(test\\z)"));
    if (stagingPattern.match(identifier).hasMatch()) {
        return QStringLiteral("https://") + hosts.stagingHost;
    }
    return QStringLiteral("https://") + hosts.productionHost;
}

void Networking::setAppHost(const std::optional<QString>& appHost, const QString& identifier) {
    // Requests composed from now on use the new address; those already composed hold their own
    // copy of the old one.
    m_baseOptions->baseUrl = originFor(appHost, identifier) + kApiPath;
}

QString Networking::baseUrl() const {
    return m_baseOptions->baseUrl;
}

NetworkingInfo Networking::networkingInfo() const {
    NetworkingInfo info;
    info.baseUrl = m_baseOptions->baseUrl;
    info.deviceInfo = DeviceInfoService::deviceInfo();
    if (m_authToken) {
        info.accessToken = m_authToken->accessToken;
        info.refreshToken = m_authToken->refreshToken;
    }
    return info;
}

// Ends the instance for good, in a fixed order: the renewal's waiters are released, the session
// token is cancelled, and then the clients fail what is left and refuse later requests.
void Networking::closeClients() {
    // Marked first: cancelling the token may resume the renewal at once, and it
    // must not hand its waiters a plain failure.
    if (const std::shared_ptr<Renewal> renewal = std::exchange(m_renewal, nullptr)) {
        // `m_renewal` is already empty here, so code woken through `done` does not find the
        // renewal that is being ended.
        renewal->cancelled = true;
        renewal->done.complete();
    }
    // Reaches the requests that came without a token, since handleRequest gave them this one;
    // those with a token of their own are ended by close() below.
    m_sessionCancelToken.cancel(QStringLiteral("Session closed"));
    AppLog::info(QStringLiteral("Shutting down HTTP clients of ") + m_baseOptions->baseUrl);
    m_client->close();
    m_spareClient->close();
}

std::shared_ptr<Networking> Networking::instance() {
    return installed();
}

void Networking::setInstance(std::shared_ptr<Networking> networking) {
    // The instance's connections, and the network thread that runs them, end while the
    // application object still stands: closed after it, a TLS socket reaches for the gone
    // object and the process can crash on its way out.
    static const bool releasedAtExit = [] {
        // A static initialiser runs once, so replacing the instance does not register the routine
        // again. Qt calls it while the application object is being destroyed, and it empties the
        // slot, releasing whichever instance is installed by then.
        if (QCoreApplication::instance() != nullptr) {
            qAddPostRoutine([] { installed().reset(); });
            return true;
        }
        return false;
    }();
    Q_UNUSED(releasedAtExit);
    // Only the reference to the former instance is dropped here; its clients are closed explicitly
    // in destroy().
    installed() = std::move(networking);
}

std::shared_ptr<Networking> Networking::requireInstance() {
    if (!installed()) {
        throw NetworkingException(kNotInitialized);
    }
    return installed();
}

void Networking::destroy() {
    // The slot is emptied before closing, so code that runs during the shutdown already finds no
    // instance, while the local reference keeps the object alive until closing ends. A second call
    // does nothing.
    if (auto networking = std::exchange(installed(), nullptr)) {
        networking->closeClients();
    }
}

// Fetches one URL into a file through a client made for this call. Its base options are fresh, so
// neither the session's authorization nor the device headers go to the other host, and with an
// empty base URL the given URL is used as it stands. No certificate callback is set, so accepted
// and pinned certificates do not count here.
Task<HttpResponse> Networking::download(const QString& url, const QString& filePath,
                                        std::optional<CancelToken> cancelToken,
                                        ProgressCallback onReceiveProgress,
                                        std::optional<std::chrono::milliseconds> receiveTimeout,
                                        qint64 maxBytes, std::optional<std::chrono::milliseconds> deadline) {
    // The default time-outs stay: a stalled transfer fails instead of hanging (the
    // receive time-out restarts whenever data moves). The deadline bounds a server that
    // keeps it moving a byte at a time.
    auto base = std::make_shared<BaseOptions>();
    auto client = std::make_unique<HttpClient>(base);
    RequestOptions options = client->compose(QStringLiteral("GET"), url);
    options.downloadPath = filePath;
    options.maxDownloadBytes = maxBytes;
    // A plain URL without credentials may move to another https host.
    options.offOriginRedirects = 3;
    options.responseType = ResponseType::bytes;
    options.onReceiveProgress = std::move(onReceiveProgress);
    if (receiveTimeout) {
        options.receiveTimeout = *receiveTimeout;
    }
    // The request's own token: the caller's cancel reaches it, and so does the deadline.
    CancelToken token;
    options.cancelToken = token;
    std::optional<quint64> relay;
    if (cancelToken) {
        relay = cancelToken->addListener([token](const QString& reason) mutable { token.cancel(reason); });
    }
    // The deadline covers the whole transfer, unlike the receive time-out; without one from the
    // caller it is derived from the size bound.
    const std::chrono::milliseconds limit = deadline.value_or(downloadDeadline(maxBytes));
    // The deadline and the caller both end the request through the same token, so this flag is
    // what tells them apart afterwards. It is shared because the timer's lambda holds a copy.
    auto expired = std::make_shared<bool>(false);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [token, expired]() mutable {
        *expired = true;
        token.cancel(QStringLiteral("Download deadline passed"));
    });
    timer.start(limit);
    // A failure is stored instead of leaving at once, so that the timer, the listener and the
    // client are cleaned up on success and failure alike before it is thrown again.
    std::exception_ptr failure;
    HttpResponse response;
    try {
        response = co_await client->fetch(std::move(options));
    } catch (const HttpError& error) {
        // After the deadline the cancellation is reported as a receive time-out, so a caller can
        // tell a slow server from its own cancel, which keeps its original error.
        failure = *expired ? std::make_exception_ptr(HttpError(
                                 error.requestOptions(), HttpErrorKind::receiveTimeout,
                                 QStringLiteral("Download deadline passed [%1ms]").arg(limit.count())))
                           : std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    timer.stop();
    if (relay) {
        // The caller's token may live longer than this download, and would otherwise keep the
        // listener and its copy of the request's token.
        cancelToken->removeListener(*relay);
    }
    client->close();
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return response;
}

// One minute plus the time the largest allowed body takes at 256 KiB per second: 100 MiB gives 400
// s, so 460 s in all. The division drops the remainder, so a bound under 256 KiB gives just the
// minute. Without a bound there is no size to reckon with, and an hour applies.
std::chrono::milliseconds Networking::downloadDeadline(qint64 maxBytes) {
    constexpr qint64 kSlowestBytesPerSecond = 256 * 1024;
    if (maxBytes <= 0) {
        return std::chrono::hours(1);
    }
    return std::chrono::minutes(1) + std::chrono::seconds(maxBytes / kSlowestBytesPerSecond);
}

// ---- Request logging ----

void Networking::handleRequest(RequestOptions& options) {
    // Assigns the whole object, so tags set on the request earlier are replaced.
    options.extra = Json{{"requestUuid", QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()},
                         {"requestedAt", Clock::nowMs()}};
    // A token set by the caller is kept; such a request does not end when the session token is
    // cancelled.
    if (!options.cancelToken) {
        options.cancelToken = m_sessionCancelToken;
    }
    AppLog::info(QStringLiteral("REQUEST ") + NetworkingLog::plainRequestOptions(options));
}

void Networking::handleResponse(const HttpResponse& response) {
    AppLog::info(QStringLiteral("RESPONSE ") + NetworkingLog::plainResponse(response));
}

// ---- Certificates ----

QString Networking::fingerprintOf(const QSslCertificate& certificate) {
    // The SHA-1 digest as upper-case hex pairs with colons, as in "0A:FF:…", 59 characters for its
    // 20 bytes. Pinned and accepted fingerprints must have the colons too, since comparing ignores
    // case only.
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha1).toHex(':').toUpper());
}

// Answers for a certificate that failed verification: yes if it was accepted for this host and
// port, yes if its fingerprint is pinned, which holds for any host, and otherwise no. A refusal is
// final for this handshake; acceptCertificate() called later lets the next one through by the
// first check.
bool Networking::handleBadCertificate(const QSslCertificate& certificate, const QString& host, int port) {
    const QString fingerprint = fingerprintOf(certificate);
    if (isAccepted(fingerprint, host, port)) {
        return true;
    }
    const QString details = host + QLatin1Char(':') + QString::number(port) + QStringLiteral(", issuer: ") +
                            certificate.issuerDisplayName() + QStringLiteral(", subject: ") +
                            certificate.subjectDisplayName() + QStringLiteral(", fingerprint: ") +
                            fingerprint;
    if (isPinned(fingerprint)) {
        AppLog::info(QStringLiteral("Accepting certificate for host: ") + details);
        return true;
    }
    AppLog::error(QStringLiteral("Bad certificate for host: ") + details);
    if (onBadCertificate) {
        // The handshake waits for our answer; the dialog comes later.
        postToMainLoop([certificate, host, port] {
            // Checked again because the callback may have been cleared between posting and
            // running. The lambda holds copies, as the handshake's own arguments may be gone by
            // then.
            if (onBadCertificate) {
                onBadCertificate(certificate, host, port);
            }
        });
    }
    return false;
}

void Networking::acceptCertificate(const QString& fingerprint, const QString& host, int port) {
    acceptedCertificates().insert(acceptanceKey(fingerprint, host, port));
}

bool Networking::isAccepted(const QString& fingerprint, const QString& host, int port) {
    return acceptedCertificates().contains(acceptanceKey(fingerprint, host, port));
}

void Networking::forgetAcceptedCertificatesForTesting() {
    acceptedCertificates().clear();
}

// Passing no value brings the built-in list back.
void Networking::setPinnedFingerprintsForTesting(std::optional<QStringList> fingerprints) {
    pinnedOverride() = std::move(fingerprints);
}

} // namespace orvo
