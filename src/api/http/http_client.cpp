#include "api/http/http_client.h"

#include "foundation/async/completion.h"
#include "foundation/platform/staged_file.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

namespace orvo {

namespace {

constexpr qint64 kDownloadReadAhead = 8 * 1024 * 1024;

const QString kClosedMessage = QStringLiteral("The HTTP client was closed");

bool isJsonContentType(const QString& contentType) {
    const QString mediaType = contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return mediaType == QLatin1String("application/json") || mediaType == QLatin1String("text/json") ||
           mediaType.endsWith(QLatin1String("+json"));
}

// Qt's error texts quote the whole URL, query included; the query may carry
// secrets, so only the URL without it is named.
QString sanitizedErrorText(const QNetworkReply& reply, const RequestOptions& options) {
    QString text = reply.errorString();
    const QUrl url = reply.url();
    const QString safe = options.uriWithoutQuery();
    for (const QString& form : {url.toString(), url.toDisplayString(), QString::fromUtf8(url.toEncoded())}) {
        if (!form.isEmpty()) {
            text.replace(form, safe);
        }
    }
    return text;
}

// The failures of the connection itself; TLS refusals, redirect limits, a
// cancellation and protocol errors are not among them.
bool isSocketFailure(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

} // namespace

struct HttpClient::InFlight {
    QPointer<QNetworkReply> reply;
    std::optional<HttpErrorKind> abortKind;
    int offOriginRedirects = 0;
    QString abortMessage;
    bool connected = false;
    QTimer connectTimer;
    QTimer sendTimer;
    QTimer receiveTimer;

    // Also after the reply has finished: Qt reports the last progress from inside
    // its finish, before the awaiting request resumes, and a cancel or a time-out
    // from there must still fail the request (a download then keeps the older file).
    void abort(HttpErrorKind kind, const QString& message) {
        if (abortKind || !reply) {
            return;
        }
        abortKind = kind;
        abortMessage = message;
        if (!reply->isFinished()) {
            reply->abort();
        }
    }
};

HttpClient::HttpClient(std::shared_ptr<BaseOptions> baseOptions)
    : m_baseOptions(std::move(baseOptions))
    , m_manager(std::make_unique<QNetworkAccessManager>()) {}

HttpClient::~HttpClient() {
    close();
}

RequestOptions HttpClient::compose(const QString& method, const QString& path) const {
    return RequestOptions::compose(*m_baseOptions, method, path);
}

HttpError HttpClient::closedError(const RequestOptions& options) const {
    return HttpError(options, HttpErrorKind::other, kClosedMessage, kClosedMessage);
}

void HttpClient::close() {
    m_closed = true;
    const auto inFlight = m_inFlight;
    for (const auto& [reply, state] : inFlight) {
        state->abort(HttpErrorKind::other, kClosedMessage);
    }
}

Task<HttpResponse> HttpClient::fetch(RequestOptions options) {
    const std::shared_ptr<HttpInterceptor> interceptor = m_interceptor;
    std::optional<HttpError> failure;
    std::optional<HttpResponse> response;

    if (m_closed) {
        failure = closedError(options);
    } else {
        try {
            co_await m_requestQueue.run([&] { return interceptor->onRequest(options); });
        } catch (const HttpError& error) {
            failure = error;
        }
        if (!failure && m_closed) {
            failure = closedError(options);
        }
        if (!failure) {
            try {
                response = co_await perform(options);
            } catch (const HttpError& error) {
                failure = error;
            }
        }
        if (response) {
            try {
                co_await m_responseQueue.run([&] { return interceptor->onResponse(*response); });
            } catch (const HttpError& error) {
                failure = error;
                response.reset();
            }
            if (response) {
                co_return std::move(*response);
            }
        }
    }

    // Not queued: an error hook may wait (a token renewal), and an unrelated
    // failure must not wait behind it.
    ErrorOutcome outcome = co_await interceptor->onError(*failure);
    if (auto* replacement = std::get_if<HttpResponse>(&outcome)) {
        co_return std::move(*replacement);
    }
    throw std::get<HttpError>(std::move(outcome));
}

Task<HttpResponse> HttpClient::perform(const RequestOptions& options) {
    if (options.cancelToken && options.cancelToken->isCancelled()) {
        const QString reason = options.cancelToken->reason();
        throw HttpError(options, HttpErrorKind::cancel, reason, reason);
    }

    QNetworkRequest request(options.uri());
    for (const auto& [name, value] : options.headers.entries()) {
        request.setRawHeader(name.toUtf8(), value.toUtf8());
    }
    const QString contentType =
        options.contentType.isEmpty() ? QStringLiteral("application/json") : options.contentType;

    // Written beside the destination and renamed over it only once the whole body is
    // in, so a failed download leaves the previous file as it was.
    std::unique_ptr<StagedFile> downloadFile;
    if (!options.downloadPath.isEmpty()) {
        downloadFile = std::make_unique<StagedFile>(options.downloadPath, options.flushDownload);
        if (!downloadFile->open()) {
            const QString message = QStringLiteral("Cannot write the file ") + options.downloadPath +
                                    QStringLiteral(": ") + downloadFile->errorString();
            throw HttpError(options, HttpErrorKind::other, message, message);
        }
    }

    // Each redirect is checked before it is followed (below), so credentials never
    // reach another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(qMax(options.offOriginRedirects, 5));
    const QByteArray verb = options.method.toUpper().toUtf8();
    QNetworkReply* reply = nullptr;
    if (const auto* form = std::get_if<FormData>(&options.data)) {
        QHttpMultiPart* multiPart = form->build(nullptr);
        reply = m_manager->sendCustomRequest(request, verb, multiPart);
        multiPart->setParent(reply);
    } else if (options.hasBody()) {
        QByteArray body;
        if (const auto* json = std::get_if<Json>(&options.data)) {
            body = json::dump(*json).toUtf8();
        } else if (const auto* text = std::get_if<QString>(&options.data)) {
            body = text->toUtf8();
        } else {
            body = std::get<QByteArray>(options.data);
        }
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        reply = m_manager->sendCustomRequest(request, verb, body);
    } else {
        reply = m_manager->sendCustomRequest(request, verb);
    }
    if (downloadFile) {
        // The network thread reads no further ahead of the file than this, so a body past its
        // bound, or a busy interface thread, cannot pile the reply up in memory.
        reply->setReadBufferSize(kDownloadReadAhead);
    }

    InFlight state;
    state.reply = reply;
    m_inFlight.emplace(reply, &state);
    std::optional<quint64> cancelListener;
    if (options.cancelToken) {
        cancelListener = options.cancelToken->addListener(
            [&state](const QString& reason) { state.abort(HttpErrorKind::cancel, reason); });
    }

    for (QTimer* timer : {&state.connectTimer, &state.sendTimer, &state.receiveTimer}) {
        timer->setSingleShot(true);
    }
    QObject::connect(&state.connectTimer, &QTimer::timeout, [&state, &options] {
        state.abort(HttpErrorKind::connectTimeout,
                    QStringLiteral("Connecting timed out [%1ms]").arg(options.connectTimeout.count()));
    });
    QObject::connect(&state.sendTimer, &QTimer::timeout, [&state, &options] {
        state.abort(HttpErrorKind::sendTimeout,
                    QStringLiteral("Sending timed out [%1ms]")
                        .arg(options.sendTimeout.value_or(std::chrono::milliseconds(0)).count()));
    });
    QObject::connect(&state.receiveTimer, &QTimer::timeout, [&state, &options] {
        state.abort(HttpErrorKind::receiveTimeout,
                    QStringLiteral("Receiving data timeout[%1ms]").arg(options.receiveTimeout.count()));
    });

    // The receive time-out counts from the end of the connection set-up and
    // restarts whenever data moves, so a slow but live transfer goes on.
    const auto restartReceive = [&state, &options] {
        if (options.receiveTimeout.count() > 0) {
            state.receiveTimer.start(options.receiveTimeout);
        }
    };
    const bool sendsBody = options.hasBody();
    const auto markConnected = [&state, &options, restartReceive, sendsBody] {
        if (state.connected) {
            return;
        }
        state.connected = true;
        state.connectTimer.stop();
        if (sendsBody && options.sendTimeout && options.sendTimeout->count() > 0) {
            state.sendTimer.start(*options.sendTimeout);
        }
        restartReceive();
    };
    if (options.connectTimeout.count() > 0) {
        state.connectTimer.start(options.connectTimeout);
    }

    QObject::connect(reply, &QNetworkReply::encrypted, reply, markConnected);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, markConnected);
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [&state, markConnected, restartReceive] {
        markConnected();
        state.sendTimer.stop();
        restartReceive();
    });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                     [&state, &options, markConnected, restartReceive](qint64 sent, qint64 total) {
                         markConnected();
                         if (total > 0 && sent >= total) {
                             state.sendTimer.stop();
                         }
                         restartReceive();
                         if (options.onSendProgress) {
                             options.onSendProgress(sent, total);
                         }
                     });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, &options, markConnected, restartReceive](qint64 received, qint64 total) {
                         markConnected();
                         restartReceive();
                         // An error's body is not what was asked for: a download that failed
                         // never reports its bytes as progress.
                         const int status =
                             reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                         if (status >= 400) {
                             return;
                         }
                         if (options.onReceiveProgress) {
                             options.onReceiveProgress(received, total);
                         }
                     });
    const QUrl origin = options.uri();
    QObject::connect(
        reply, &QNetworkReply::redirected, reply, [reply, &state, &options, origin](const QUrl& target) {
            const bool sameOrigin = target.scheme() == origin.scheme() && target.host() == origin.host() &&
                                    target.port(443) == origin.port(443);
            const bool allowed = sameOrigin || (target.scheme() == QLatin1String("https") &&
                                                ++state.offOriginRedirects <= options.offOriginRedirects);
            if (!allowed) {
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                const QString targetOrigin =
                    target.scheme() + QStringLiteral("://") + target.host() +
                    (target.port() > 0 ? QStringLiteral(":%1").arg(target.port()) : QString());
                state.abort(HttpErrorKind::other,
                            QStringLiteral("Refused redirect %1 to %2").arg(status).arg(targetOrigin));
                return;
            }
            reply->redirectAllowed();
        });
    StagedFile* file = downloadFile.get();
    const qint64 maxBytes = file ? options.maxDownloadBytes : 0;
    const auto tooLarge = [&state, maxBytes] {
        state.abort(HttpErrorKind::other,
                    QStringLiteral("The reply is larger than the %1 bytes allowed").arg(maxBytes));
    };
    if (maxBytes > 0) {
        // An announced length past the bound fails before any of the body is read.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, tooLarge] {
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > maxBytes) {
                tooLarge();
            }
        });
    }
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, file, markConnected, maxBytes, tooLarge] {
        markConnected();
        if (file) {
            const QByteArray chunk = reply->readAll();
            if (maxBytes > 0 && file->written() + chunk.size() > maxBytes) {
                tooLarge();
                return;
            }
            file->write(chunk);
        }
    });
    if (m_badCertificate) {
        QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                         [reply, callback = m_badCertificate](const QList<QSslError>& errors) {
                             QSslCertificate certificate = reply->sslConfiguration().peerCertificate();
                             for (const auto& error : errors) {
                                 if (!certificate.isNull()) {
                                     break;
                                 }
                                 certificate = error.certificate();
                             }
                             // Only these errors of this connection: a later hop to another
                             // host or certificate is asked about again.
                             const QUrl url = reply->url();
                             if (callback(certificate, url.host(), url.port(443))) {
                                 reply->ignoreSslErrors(errors);
                             }
                         });
    }

    // Resumed on a later turn, never inside the reply's own signal: a finish can come
    // from inside `abort()` (a time-out, a cancel, close), and whoever awaits the
    // request may then free this client and with it the manager that owns the reply,
    // while Qt is still inside that reply's code.
    Completion<> finished;
    QObject::connect(reply, &QNetworkReply::finished, reply, [&state, finished]() mutable {
        // A finished transfer is not timed out by a timer that fires before the resume.
        state.connectTimer.stop();
        state.sendTimer.stop();
        state.receiveTimer.stop();
        finished.complete();
    });
    if (reply->isFinished()) {
        finished.complete();
    }
    // Gone with the client, whose replies go with it.
    const QPointer<QNetworkAccessManager> alive(m_manager.get());
    co_await finished;
    // The token belongs to the caller and outlives this frame, whatever happened to the client.
    if (cancelListener && options.cancelToken) {
        options.cancelToken->removeListener(*cancelListener);
    }
    if (!alive) {
        // The client went away under the request; its replies went with it.
        throw HttpError(options, HttpErrorKind::other, kClosedMessage, kClosedMessage);
    }

    state.connectTimer.stop();
    state.sendTimer.stop();
    state.receiveTimer.stop();
    m_inFlight.erase(reply);
    reply->disconnect();
    reply->deleteLater();

    const auto fail = [&](HttpErrorKind kind, const QString& message,
                          std::optional<HttpResponse> response = std::nullopt) -> HttpError {
        if (downloadFile) {
            downloadFile->cancel();
        }
        return HttpError(options, kind, message, message, std::move(response));
    };

    if (state.abortKind) {
        throw fail(*state.abortKind, state.abortMessage);
    }
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError networkError = reply->error();
    // Codes below 200 are transport failures (refused, closed, TLS, proxy): no
    // usable reply, even when a status line had arrived.
    const bool transportFailure = networkError != QNetworkReply::NoError && networkError < 200;
    if (!statusAttribute.isValid() || transportFailure) {
        if (isSocketFailure(networkError)) {
            if (downloadFile) {
                downloadFile->cancel();
            }
            throw HttpError::socketError(options, sanitizedErrorText(*reply, options));
        }
        throw fail(HttpErrorKind::other, sanitizedErrorText(*reply, options));
    }

    HttpResponse response;
    response.requestOptions = options;
    response.statusCode = statusAttribute.toInt();
    response.statusMessage = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    for (const auto& [name, value] : reply->rawHeaderPairs()) {
        response.headers.set(QString::fromUtf8(name), QString::fromUtf8(value));
    }

    if (downloadFile && response.isSuccess()) {
        const QByteArray rest = reply->readAll();
        if (maxBytes > 0 && downloadFile->written() + rest.size() > maxBytes) {
            throw fail(HttpErrorKind::other,
                       QStringLiteral("The reply is larger than the %1 bytes allowed").arg(maxBytes));
        }
        downloadFile->write(rest);
        // A connection the server closes partway through a body can end without an error
        // from Qt: a file shorter or longer than the length announced is not the file.
        // (Qt drops the header where it decompresses, as that length is the packed one.)
        if (const std::optional<QString> announced =
                response.headers.value(QStringLiteral("Content-Length"))) {
            bool valid = false;
            const qint64 length = announced->trimmed().toLongLong(&valid);
            if (valid && length != downloadFile->written()) {
                downloadFile->cancel();
                throw HttpError::socketError(options,
                                             QStringLiteral("The connection ended after %1 of %2 bytes")
                                                 .arg(downloadFile->written())
                                                 .arg(length));
            }
        }
        // A cancel asked for before the rename wins, whenever it came.
        if (options.cancelToken && options.cancelToken->isCancelled()) {
            throw fail(HttpErrorKind::cancel, options.cancelToken->reason());
        }
        if (!downloadFile->commit()) {
            throw fail(HttpErrorKind::other, QStringLiteral("Cannot write the file ") + options.downloadPath +
                                                 QStringLiteral(": ") + downloadFile->errorString());
        }
        response.data = QString();
    } else if (downloadFile) {
        downloadFile->cancel();
        response.data = QString::fromUtf8(reply->readAll());
    } else {
        const QByteArray body = reply->readAll();
        switch (options.responseType) {
        case ResponseType::bytes:
            response.data = body;
            break;
        case ResponseType::plain:
            response.data = QString::fromUtf8(body);
            break;
        case ResponseType::json:
            if (!body.isEmpty() &&
                isJsonContentType(
                    response.headers.value(QStringLiteral("Content-Type")).value_or(QString()))) {
                try {
                    response.data = json::parse(std::string_view(body.constData(), size_t(body.size())));
                } catch (const JsonReadError&) {
                    // The parser's message quotes the text it read, which may be a token.
                    if (response.isSuccess()) {
                        throw fail(HttpErrorKind::other, QStringLiteral("The reply body is not valid JSON"));
                    }
                    // An error reply keeps its status; its broken body stays text.
                    response.data = QString::fromUtf8(body);
                }
            } else {
                response.data = QString::fromUtf8(body);
            }
            break;
        }
    }

    if (!response.isSuccess()) {
        throw HttpError::badResponse(std::move(response));
    }
    co_return response;
}

} // namespace orvo
