/*
 * Sends the service's requests over HTTPS, logs them in masked form and recovers from expired
 * tokens. A call goes through compose, which builds the options and tags the query pairs for
 * logging, to a client whose Hooks interceptor logs the request, reply or error. A 401 goes to a
 * queue that runs resolveUnauthorized: it renews the token pair if needed and repeats the request
 * on a temporary client. The base options are shared by the clients, so a new bearer set by
 * setAuthorization is there for later requests. Logging to the logger and the 401 handling start
 * only once a renewer is set.
 */
#include "vcclient/vc_transport.h"

#include "api/networking/networking.h"
#include "vcclient/api_uri.h"

#include <QLoggingCategory>
#include <QUrl>
#include <QUrlQuery>

namespace orvo::vc {

Q_LOGGING_CATEGORY(vcTrace, "orvo.vc.trace")

namespace {

// Shared by the whole process, so setting it affects every transport until it is set back.
bool g_plainHttpAllowed = false;

// Name of the entry in a request's extra data where compose leaves the query as [name, value]
// pairs and plainRequest finds them again.
const char* const kQueryTag = "vcQuery";

// What a logged body shows: its keys, numbers and flags, secrets masked, and each text
// as its length only. Message texts and patient data reach error reports otherwise.
Json shapeOf(const Json& value) {
    // {"id":5,"text":"Hello"} becomes {"id":5,"text":"<5 chars>"}. The key is looked at before the
    // value, so a secret member is replaced whole, also when it is an object or a number.
    if (value.is_object()) {
        Json copy = Json::object();
        for (const auto& [key, member] : value.items()) {
            copy[key] = ProtoJson::isSecretKey(QString::fromStdString(key))
                            ? Json(VcTransport::kSecret.toStdString())
                            : shapeOf(member);
        }
        return copy;
    }
    if (value.is_array()) {
        Json copy = Json::array();
        for (const auto& element : value) {
            copy.push_back(shapeOf(element));
        }
        return copy;
    }
    if (value.is_string()) {
        // The text is converted to QString first so that the length counts UTF-16 units, not UTF-8
        // bytes; a character outside the basic plane counts as two.
        return Json("<" + std::to_string(QString::fromStdString(value.get<std::string>()).size()) +
                    " chars>");
    }
    return value;
}

// A reply body is read for its log line only up to this size: the line keeps 1024
// characters, and a reply of megabytes would hold the interface thread while it is parsed,
// shaped and written out whole.
constexpr qsizetype kLogParseLimit = 64 * 1024;

// Content that is already JSON is shaped directly. Bytes and text are parsed first, and when they
// are too large or are not JSON only their size is given, so raw content never ends up in the
// line.
QString shapeText(const ResponseData& data) {
    if (const auto* value = std::get_if<Json>(&data)) {
        return json::dump(shapeOf(*value));
    }
    const QByteArray bytes = std::holds_alternative<QByteArray>(data) ? std::get<QByteArray>(data)
                                                                      : std::get<QString>(data).toUtf8();
    if (bytes.isEmpty()) {
        return {};
    }
    // A body of exactly 65536 bytes is still parsed; one byte more gives "<65537 bytes>".
    if (bytes.size() <= kLogParseLimit) {
        const Json parsed = json::parseOrDiscarded(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (!parsed.is_discarded()) {
            return json::dump(shapeOf(parsed));
        }
    }
    return QStringLiteral("<%1 bytes>").arg(bytes.size());
}

// A query value of the log line: numbers as they are, any other text by its length (a
// search names the patient searched for).
QString queryValueText(const QString& value) {
    bool number = false;
    // Only the success flag is used. "42" is shown as it is, while "12a" becomes "<3 chars>" and
    // an empty value "<0 chars>". Digits too many for 64 bits also count as text.
    value.toLongLong(&number);
    return number ? value : QStringLiteral("<%1 chars>").arg(value.size());
}

// Headers of the console trace, with the bearer masked.
QString headerText(const HttpHeaders& headers) {
    QStringList parts;
    for (const auto& [name, value] : headers.entries()) {
        const bool secret = name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0 ||
                            ProtoJson::isSecretKey(name);
        parts.append(name + QStringLiteral(": ") + (secret ? VcTransport::kSecret : value));
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

} // namespace

// Both keys must be present and hold strings; the error names the key and never the value. Braces
// evaluate from left to right, so when both are wrong the access token is the one reported.
AuthToken AuthToken::fromMap(const Json& map) {
    const auto text = [&map](const char* key) {
        if (!map.is_object() || !map.contains(key)) {
            throw JsonReadError(QString::fromLatin1(key), QStringLiteral("missing"));
        }
        if (!map.at(key).is_string()) {
            throw JsonReadError(QString::fromLatin1(key), QStringLiteral("not text"));
        }
        return QString::fromStdString(map.at(key).get<std::string>());
    };
    return AuthToken{text("access_token"), text("refresh_token")};
}

Json AuthToken::toMap() const {
    return Json{{"access_token", accessToken.toStdString()}, {"refresh_token", refreshToken.toStdString()}};
}

// The marker %1 stands twice in the pattern and arg replaces every occurrence of it, so one
// argument fills both places. The result holds no token and is what the renewal writes to the log.
QString AuthToken::toString() const {
    return QStringLiteral("accessToken: \"%1\"\nrefreshToken: %1").arg(VcTransport::kSecret);
}

// The trace and log of every request, reply and error, and the 401 handling.
class VcTransport::Hooks : public HttpInterceptor {
public:
    // The reference is weak because the transport owns the client and the client holds this
    // interceptor; a strong one would close a cycle and the transport would never be destroyed.
    explicit Hooks(std::weak_ptr<VcTransport> transport)
        : m_transport(std::move(transport)) {}

    Task<> onRequest(RequestOptions& options) override {
        const QString plain = plainRequest(options);
        // The headers go to the debug category only; the logger's line below is written without
        // them.
        qCDebug(vcTrace).noquote() << "REQUEST" << plain << headerText(options.headers);
        // Requests made before setAuthorization has supplied a renewer, or after the transport is
        // gone, appear only in the debug trace.
        if (auto transport = m_transport.lock(); transport && transport->m_renewer) {
            transport->m_logger->info(QStringLiteral("REQUEST ") + plain);
        }
        co_return;
    }

    Task<> onResponse(HttpResponse& response) override {
        const QString plain = plainResponse(response);
        qCDebug(vcTrace).noquote() << "RESPONSE" << plain << headerText(response.headers);
        if (auto transport = m_transport.lock(); transport && transport->m_renewer) {
            transport->m_logger->info(QStringLiteral("RESPONSE ") + plain);
        }
        co_return;
    }

    Task<ErrorOutcome> onError(HttpError error) override {
        const QString plain = plainRequest(error.requestOptions());
        qCDebug(vcTrace).noquote() << "ERROR" << plain << error.toString();
        auto transport = m_transport.lock();
        // Without a renewer nothing can be renewed, so the error, a 401 included, goes back to the
        // caller as it came.
        if (!transport || !transport->m_renewer) {
            co_return error;
        }
        transport->m_logger->error(QStringLiteral("ERROR ") + plain + QStringLiteral(" Error message: ") +
                                       error.message(),
                                   LogError(error));
        if (error.statusCode() != 401) {
            transport->logFinalError(error, plain);
            co_return error;
        }
        // One 401 at a time, in arrival order: a later one sees the pair the earlier renewed.
        co_return co_await transport->m_renewals.run(
            [transport, error, plain]() { return transport->resolveUnauthorized(error, plain); });
    }

private:
    std::weak_ptr<VcTransport> m_transport;
};

// Callers go through create, because a transport made here alone has no Hooks yet. m_baseOptions
// must exist before makeClient runs, since the client is built on it.
VcTransport::VcTransport(Private, const HttpHeaders& deviceHeaders, std::shared_ptr<Logger> logger)
    : m_logger(std::move(logger))
    , m_baseOptions(std::make_shared<BaseOptions>()) {
    m_baseOptions->contentType = QStringLiteral("application/json; charset=utf-8");
    m_baseOptions->connectTimeout = kTimeout;
    m_baseOptions->receiveTimeout = kTimeout;
    m_baseOptions->headers = deviceHeaders;
    m_client = makeClient();
}

std::shared_ptr<VcTransport> VcTransport::create(const HttpHeaders& deviceHeaders,
                                                 std::shared_ptr<Logger> logger) {
    auto transport = std::make_shared<VcTransport>(Private{}, deviceHeaders, std::move(logger));
    // Done after construction because the Hooks need a weak pointer to the transport, and that
    // exists only once make_shared has returned.
    transport->m_client->setInterceptor(std::make_shared<Hooks>(transport));
    return transport;
}

VcTransport::~VcTransport() {
    close();
}

std::unique_ptr<HttpClient> VcTransport::makeClient() const {
    auto client = std::make_unique<HttpClient>(m_baseOptions);
    // Certificates that fail the platform's verification pass only by the messaging
    // client's pins or the user's acceptance.
    client->setBadCertificateCallback(&Networking::handleBadCertificate);
    return client;
}

// Keeps the pair and updates the bearer header in the shared base options, so the two must change
// together: resolveUnauthorized compares them to tell whether a renewal has already happened. Only
// the first renewer is kept; later calls replace the token alone.
void VcTransport::setAuthorization(const AuthToken& token, const Renewer& renewer) {
    m_token = token;
    m_baseOptions->headers.set(QStringLiteral("Authorization"),
                               QStringLiteral("Bearer ") + token.accessToken);
    if (!m_renewer) {
        m_renewer = renewer;
    }
}

void VcTransport::close() {
    m_client->close();
    // These clients belong to the running resolveUnauthorized calls; the set holds plain pointers
    // to them only so that closing the transport also ends a renewal in progress.
    for (HttpClient* client : m_renewalClients) {
        client->close();
    }
}

void VcTransport::setPlainHttpAllowedForTesting(bool allowed) {
    g_plainHttpAllowed = allowed;
}

bool VcTransport::plainHttpAllowed() {
    return g_plainHttpAllowed;
}

RequestOptions VcTransport::compose(HttpClient& client, const QString& method, const QString& url,
                                    const std::optional<Json>& message) const {
    const QUrl target(url);
    if (target.scheme() != QLatin1String("https") &&
        !(g_plainHttpAllowed && target.scheme() == QLatin1String("http"))) {
        throw StateError(QStringLiteral("The virtual-conversation service is reached over HTTPS only"));
    }
    RequestOptions options = client.compose(method, QString());
    // The raw bytes are asked for so that send can check the size and parse the body itself;
    // sendRaw changes this to JSON afterwards.
    options.responseType = ResponseType::bytes;
    QString path = url;
    // The log line names every query pair, those an endpoint writes into its path included.
    Json tagged = Json::array();
    for (const auto& [name, value] : QUrlQuery(target).queryItems(QUrl::FullyDecoded)) {
        tagged.push_back(Json::array({name.toStdString(), value.toStdString()}));
    }
    // A GET carries no body, so the message's members become query pairs; for the other methods
    // the message is the JSON body.
    if (method == QLatin1String("GET")) {
        const auto pairs = message ? queryPairs(*message) : QList<QPair<QString, QString>>();
        if (!pairs.isEmpty()) {
            // The URL may already have a query: "list?page=2" with the pair limit=10 becomes
            // "list?page=2&limit=10", while "list" becomes "list?limit=10". The tag then holds
            // both pairs in that order.
            path +=
                (path.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?')) + encodeQuery(pairs);
            for (const auto& [name, value] : pairs) {
                tagged.push_back(Json::array({name.toStdString(), value.toStdString()}));
            }
        }
    } else if (message) {
        options.data = *message;
    }
    if (!tagged.empty()) {
        options.extra[kQueryTag] = std::move(tagged);
    }
    options.path = path;
    // A reply past the limit is cut off while it arrives, not after it is all in memory.
    CancelToken token;
    // The request and the progress callback each hold a copy of the token, and a cancel through
    // one has to reach the other.
    options.cancelToken = token;
    options.onReceiveProgress = [token](qint64 received, qint64 total) mutable {
        // The announced total is checked as well, so a reply that declares itself too large is
        // stopped at the first progress call. A reply of exactly the limit passes.
        if (received > kMaxReplyBytes || total > kMaxReplyBytes) {
            token.cancel(QStringLiteral("The reply is over the size limit"));
        }
    };
    return options;
}

// Takes its arguments by value because a coroutine outlives the caller's temporaries. An empty
// body gives nullopt and no error; a body that is too large or is not JSON gives ProtoFormatError.
// Without a client of its own the call uses the main one, whose Hooks apply.
Task<std::optional<Json>> VcTransport::send(QString method, QString url, std::optional<Json> message,
                                            HttpClient* client) {
    HttpClient& target = client ? *client : *m_client;
    const HttpResponse response = co_await target.fetch(compose(target, method, url, message));
    const QByteArray* body = std::get_if<QByteArray>(&response.data);
    if (!body || body->isEmpty()) {
        co_return std::nullopt;
    }
    // The progress check cancels while data arrives; this one holds whether or not progress was
    // reported.
    if (body->size() > kMaxReplyBytes) {
        throw ProtoFormatError(QStringLiteral("$"), QStringLiteral("the reply is over the size limit"));
    }
    try {
        co_return json::parse(std::string_view(body->constData(), size_t(body->size())));
    } catch (const JsonReadError& error) {
        throw ProtoFormatError(QStringLiteral("$"), error.toString());
    }
}

// Returns the whole response, status and headers included, and leaves the body to the client to
// decode instead of parsing it as send does.
Task<HttpResponse> VcTransport::sendRaw(QString method, QString url, std::optional<Json> message) {
    RequestOptions options = compose(*m_client, method, url, message);
    options.responseType = ResponseType::json;
    co_return co_await m_client->fetch(std::move(options));
}

Task<> VcTransport::deleteTypedNullable(const QString& url, const google::protobuf::Message& body) {
    // Whatever body the service sends with a 2xx is not read, so it cannot fail the call.
    co_await m_client->fetch(compose(*m_client, QStringLiteral("DELETE"), url, ProtoJson::write(body)));
}

// The limit counts the label passed in with the data. With a limit of 1024, a text of 1500
// characters keeps 1024 and ends in "...(476 more)", so the result is slightly longer than the
// limit.
QString VcTransport::cut(const QString& dataPart) {
    if (dataPart.size() <= kLogDataLimit) {
        return dataPart;
    }
    return dataPart.left(kLogDataLimit) + QStringLiteral("...(%1 more)").arg(dataPart.size() - kLogDataLimit);
}

QString VcTransport::maskedBody(const ResponseData& data) {
    // An error's reply is the service's too, and may quote the patient: shaped alike.
    return shapeText(data);
}

// The common description of a request in the log lines. The query is taken from the tag and not
// from the URL, so that each value can be masked by its name or shortened to its length:
// "?search=<6 chars>&page=2". Headers are not included.
QString VcTransport::plainRequest(const RequestOptions& options) {
    QString text = options.method + QLatin1Char(' ') + options.uriWithoutQuery();
    if (options.extra.contains(kQueryTag)) {
        QStringList pairs;
        for (const auto& pair : options.extra.at(kQueryTag)) {
            const QString name = QString::fromStdString(pair.at(0).get<std::string>());
            const QString value = QString::fromStdString(pair.at(1).get<std::string>());
            pairs.append(name + QLatin1Char('=') +
                         (ProtoJson::isSecretKey(name) ? kSecret : queryValueText(value)));
        }
        text += QLatin1Char('?') + pairs.join(QLatin1Char('&'));
    }
    if (const auto* body = std::get_if<Json>(&options.data)) {
        text += cut(QStringLiteral(" Data: ") + json::dump(shapeOf(*body)));
    }
    return text;
}

// The request's data and the reply's are cut separately, so a long request body can't push the
// reply out of the line.
QString VcTransport::plainResponse(const HttpResponse& response) {
    return plainRequest(response.requestOptions) +
           cut(QStringLiteral(" Response Data: ") + shapeText(response.data));
}

void VcTransport::logFinalError(const HttpError& error, const QString& plain) {
    QString headers;
    QString body;
    // There is no response when the request failed before a reply came; the line is then written
    // with empty headers and body.
    if (error.response()) {
        headers = headerText(error.response()->headers);
        body = cut(maskedBody(error.response()->data));
    }
    m_logger->warn(QStringLiteral("RESOLVING ") + plain + QStringLiteral("\n:: HEADERS: ") + headers +
                       QStringLiteral("\n:: ERROR: ") + error.toString() + QStringLiteral(" MSG: \"") + body +
                       QStringLiteral("\"\n"),
                   LogError(error));
}

// Answers a 401 with the reply of a repeated request or, if anything fails on the way, with the
// original error; what failed in between is only logged. It runs inside the m_renewals queue, one
// call at a time. The parameters are values, so they live in the coroutine's frame and stay valid
// across each co_await.
Task<ErrorOutcome> VcTransport::resolveUnauthorized(HttpError error, QString plain) {
    // Keeps this object alive while the renewal runs.
    const auto self = shared_from_this();
    m_logger->info(QStringLiteral("RESOLVING ") + plain + QStringLiteral(" Error Code: 401"));
    if (!m_token) {
        m_logger->fatal(QStringLiteral("RESOLVING ") + plain +
                        QStringLiteral(" No authorization token found"));
        logFinalError(error, plain);
        co_return error;
    }
    // A copy, because setAuthorization can replace m_token while this coroutine is suspended.
    const AuthToken current = *m_token;
    const QString sentBearer =
        error.requestOptions().headers.value(QStringLiteral("Authorization")).value_or(QString());

    // Renewal and repeat go through a client without Hooks. On the main client a second 401 would
    // enter the same queue and wait for this very call to finish.
    std::unique_ptr<HttpClient> temporary = makeClient();
    HttpClient* temporaryClient = temporary.get();
    m_renewalClients.insert(temporaryClient);
    // Closes and unregisters the client on every way out, exceptions included. It is declared
    // after the client it points to and so is destroyed before it; no dangling pointer stays in
    // the set that close walks through.
    struct Forget {
        VcTransport* transport;
        HttpClient* client;
        ~Forget() {
            client->close();
            transport->m_renewalClients.erase(client);
        }
    } forget{this, temporaryClient};

    std::optional<QString> failure;
    std::optional<HttpError> failedHttp;
    AuthToken renewed = current;
    try {
        // Renews only if the refused request carried the current token. Say two requests went out
        // with T1 and both got a 401: the first renews to T2, the second finds that T1 is no
        // longer current, skips the renewal and is repeated with T2. Renewing again would spend a
        // refresh token for nothing.
        if (sentBearer == QStringLiteral("Bearer ") + current.accessToken) {
            m_logger->info(QStringLiteral("RESOLVING ") + plain +
                           QStringLiteral(" Trying to refresh token with:\n") + current.toString());
            renewed = co_await m_renewer(current, *temporaryClient);
            // Stored at once: the service may have retired the old refresh token.
            setAuthorization(renewed, m_renewer);
        }
        m_logger->info(QStringLiteral("RESOLVING ") + plain +
                       QStringLiteral(" Trying repeat request with new authorization:\n") +
                       renewed.toString());
        RequestOptions repeat = error.requestOptions();
        // The copied options still carry the refused bearer, so it is replaced here; changing the
        // base options does not reach a request already composed.
        repeat.headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + renewed.accessToken);
        HttpResponse response = co_await temporaryClient->fetch(std::move(repeat));
        co_return response;
    } catch (const HttpError& httpError) {
        // A renewal refused over HTTP and a failed repeat both end here. Neither starts another
        // renewal, so a request is repeated at most once.
        failedHttp = httpError;
    } catch (const std::exception& other) {
        failure = QString::fromUtf8(other.what());
    }
    if (failedHttp) {
        const QString body =
            failedHttp->response() ? cut(maskedBody(failedHttp->response()->data)) : QString();
        m_logger->warn(QStringLiteral("RESOLVING ") + plain + QStringLiteral(" Request failed:\n") + body,
                       LogError(*failedHttp));
    } else {
        m_logger->error(QStringLiteral("RESOLVING ") + plain + QStringLiteral(" FAILED RESOLVING ") +
                            error.requestOptions().uriWithoutQuery(),
                        LogError::fromText(failure.value_or(QString())));
    }
    // The first error is logged and returned, not the one from the renewal or the repeat, so the
    // caller sees the 401 of its own request.
    logFinalError(error, plain);
    co_return error;
}

} // namespace orvo::vc
