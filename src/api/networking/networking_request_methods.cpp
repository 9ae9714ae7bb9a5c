// The request helpers through which the API classes talk to the service.
#include "api/networking/networking.h"

namespace orvo {

// Turns a verb and a path into one HTTP exchange. Each helper has m_client compose the request,
// fills in the body and settings of that call, and passes it to send(), the one place that calls
// fetch(). putRawFile and deleteRaw return the whole response, the other verb helpers only its
// data; objectBody serves callers that need a JSON object from a response. send() holds a
// shared_ptr to the instance in its coroutine frame until the reply is in, so the object must be
// owned by a shared_ptr, or shared_from_this() throws.
Task<HttpResponse> Networking::send(RequestOptions options) {
    // The instance outlives every request it sends.
    const std::shared_ptr<Networking> self = shared_from_this();
    co_return co_await m_client->fetch(std::move(options));
}

// Returns a copy of the body. An empty object passes; an array, a plain value or a reply that is
// not JSON throws. The error has kind other, which NetworkStateMixin::errorToastText answers with
// the network message, and it carries the response for the caller to inspect.
Json Networking::objectBody(const HttpResponse& response) {
    if (const Json* body = response.json(); body && body->is_object()) {
        return *body;
    }
    const QString message = QStringLiteral("The reply is not a JSON object");
    throw HttpError(response.requestOptions, HttpErrorKind::other, message, message, response);
}

Task<ResponseData> Networking::getRaw(const QString& path) {
    const HttpResponse response = co_await send(m_client->compose(QStringLiteral("GET"), path));
    co_return response.data;
}

Task<ResponseData> Networking::postRaw(const QString& path, RequestBody data, Options options,
                                       std::optional<CancelToken> cancelToken,
                                       ProgressCallback onReceiveProgress) {
    RequestOptions request = m_client->compose(QStringLiteral("POST"), path);
    request.data = std::move(data);
    // Applied before the two assignments below, so the arguments have the last word on the cancel
    // token and the progress callback, even when they are empty.
    request.apply(options);
    request.cancelToken = std::move(cancelToken);
    request.onReceiveProgress = std::move(onReceiveProgress);
    const HttpResponse response = co_await send(std::move(request));
    co_return response.data;
}

Task<ResponseData> Networking::postRawForm(const QString& path, FormData form,
                                           std::optional<std::chrono::milliseconds> receiveTimeout,
                                           std::optional<CancelToken> cancelToken) {
    RequestOptions request = m_client->compose(QStringLiteral("POST"), path);
    request.data = std::move(form);
    request.contentType = QStringLiteral("multipart/form-data");
    // Without a timeout argument the value that compose() put into the request stays.
    if (receiveTimeout) {
        request.receiveTimeout = *receiveTimeout;
    }
    request.cancelToken = std::move(cancelToken);
    const HttpResponse response = co_await send(std::move(request));
    co_return response.data;
}

Task<ResponseData> Networking::putRaw(const QString& path, RequestBody data) {
    RequestOptions request = m_client->compose(QStringLiteral("PUT"), path);
    request.data = std::move(data);
    const HttpResponse response = co_await send(std::move(request));
    co_return response.data;
}

Task<HttpResponse> Networking::putRawFile(const QString& path, const QString& filePath) {
    // The extension as it stands: a .JPG file goes as image/JPG.
    const QString name = filePath.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1);
    // Searched in the last path component only, so that a dot in a directory name does not count:
    // "/v1.2/scan.final.png" gives "scan.final.png" and then "png".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 ? name.mid(dot + 1) : QString();
    FormData form;
    form.addFile(FormFile::fromPath(QStringLiteral("file"), filePath, QStringLiteral("image/") + extension));
    RequestOptions request = m_client->compose(QStringLiteral("PUT"), path);
    request.data = std::move(form);
    request.contentType = QStringLiteral("multipart/form-data");
    co_return co_await send(std::move(request));
}

Task<ResponseData> Networking::putRawWithAccessToken(const QString& path, const QString& accessToken,
                                                     RequestBody data) {
    RequestOptions request = m_client->compose(QStringLiteral("PUT"), path);
    // The token travels in the headers of this one request, so the caller chooses it anew for each
    // call.
    request.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + accessToken);
    request.data = std::move(data);
    const HttpResponse response = co_await send(std::move(request));
    co_return response.data;
}

// Sends a body along with the DELETE and returns the whole response, so the caller can look at
// more than the data.
Task<HttpResponse> Networking::deleteRaw(const QString& path, RequestBody data) {
    RequestOptions request = m_client->compose(QStringLiteral("DELETE"), path);
    request.data = std::move(data);
    co_return co_await send(std::move(request));
}

} // namespace orvo
