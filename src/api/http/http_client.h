#pragma once

#include "api/http/http_error.h"
#include "api/http/http_interceptor.h"
#include "api/http/http_response.h"
#include "api/http/request_options.h"
#include "api/http/serial_queue.h"
#include "foundation/async/task.h"

#include <QSslCertificate>
#include <QString>

#include <functional>
#include <map>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace orvo {

// A small HTTP client over QNetworkAccessManager: requests composed from a
// base-options object that several clients may share, one interceptor whose
// request and reply hooks each run one call at a time in arrival order (the
// error hook runs at once for each failure),
// cancellation tokens, multipart bodies, connect/send/receive time-outs and a
// bad-certificate callback answered during the TLS handshake.
class HttpClient {
public:
    // Given the certificate that failed verification and the host and port of
    // the connection: true accepts it. Must answer at once.
    using BadCertificateCallback = std::function<bool(const QSslCertificate&, const QString& host, int port)>;

    explicit HttpClient(std::shared_ptr<BaseOptions> baseOptions = std::make_shared<BaseOptions>());
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const std::shared_ptr<BaseOptions>& baseOptions() const { return m_baseOptions; }
    void setInterceptor(std::shared_ptr<HttpInterceptor> interceptor) {
        m_interceptor = std::move(interceptor);
    }
    // Without a callback, certificates get the platform's ordinary verification.
    void setBadCertificateCallback(BadCertificateCallback callback) {
        m_badCertificate = std::move(callback);
    }

    // A request composed from the current base options.
    RequestOptions compose(const QString& method, const QString& path) const;

    // Sends the request through the hooks. Completes with a reply whose status
    // is 200 to 299 (or the error hook's replacement), else throws HttpError.
    Task<HttpResponse> fetch(RequestOptions options);

    // Fails the requests in flight (kind other) and every later request at once.
    void close();
    bool isClosed() const { return m_closed; }

private:
    struct InFlight;

    Task<HttpResponse> perform(const RequestOptions& options);
    HttpError closedError(const RequestOptions& options) const;

    std::shared_ptr<BaseOptions> m_baseOptions;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    std::shared_ptr<HttpInterceptor> m_interceptor = std::make_shared<HttpInterceptor>();
    BadCertificateCallback m_badCertificate;
    SerialQueue m_requestQueue;
    SerialQueue m_responseQueue;
    std::map<QNetworkReply*, InFlight*> m_inFlight;
    bool m_closed = false;
};

} // namespace orvo
