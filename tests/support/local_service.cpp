/*
 * Runs the local service as a child process and lets a test steer and question it over HTTPS. The
 * constructor starts the process, waits for the one JSON line in which it reports its ports and
 * certificate, and then builds a client that accepts that certificate by its fingerprint. The
 * other methods are requests to the service's /__test/ paths through this client, mostly by way of
 * control(). What was recorded or configured lives in the service, not in this object.
 */
#include "support/local_service.h"
#include "support/child_process.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <stdexcept>

namespace orvo::test {

LocalService::LocalService(Settings settings) {
    // Without a folder of the caller's the state goes to a temporary one that is deleted with this
    // object. Passing one service's stateDir() to another lets the second reuse the first one's
    // certificate.
    m_stateDir = settings.stateDir.isEmpty() ? m_scratch.path() : settings.stateDir;
    QStringList arguments{QStringLiteral("--state-dir"),
                          m_stateDir,
                          QStringLiteral("--token-lifetime-ms"),
                          QString::number(settings.tokenLifetimeMs),
                          QStringLiteral("--key-cache"),
                          settings.keyCache.isEmpty() ? QStringLiteral(ORVO_LOCALSERVICE_KEY_CACHE)
                                                      : settings.keyCache};
    // Zero is not passed on: the service then picks its port, which is read from its first line
    // below.
    if (settings.port != 0) {
        arguments << QStringLiteral("--port") << QString::number(settings.port);
    }
    if (settings.caSigned) {
        arguments << QStringLiteral("--tls") << QStringLiteral("ca");
    }
    if (settings.world) {
        arguments << QStringLiteral("--world");
    }
    // Errors go to the test's own error output, which leaves standard output to the line read
    // below.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    endWithTest(m_process);
    m_process.start(QStringLiteral(ORVO_LOCALSERVICE_PATH), arguments);
    if (!m_process.waitForStarted(10000)) {
        throw std::runtime_error("the local service did not start");
    }
    // Output may arrive in pieces, so this waits until a whole line is there. The 20 s apply to
    // each wait for more output, not to the loop as a whole.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(20000)) {
            throw std::runtime_error("the local service did not report its port");
        }
    }
    const Json ready = json::parse(QString::fromUtf8(m_process.readLine()));
    m_port = int(json::requireInt(ready, "port"));
    m_sipPort = int(json::requireInt(ready, "sip_port"));
    m_sipsPort = int(json::requireInt(ready, "sips_port"));
    m_fingerprint = json::requireString(ready, "fingerprint");
    m_certificatePath = json::requireString(ready, "certificate");
    // Optional, unlike the fields above: when the service reports no CA certificate the path stays
    // empty.
    m_caCertificatePath = json::optionalString(ready, "ca_certificate").value_or(QString());

    m_control = std::make_unique<HttpClient>();
    m_control->baseOptions()->baseUrl = origin();
    // Captured by value, so the callback holds its own copy and does not reach back into this
    // object.
    const QString expected = m_fingerprint;
    m_control->setBadCertificateCallback([expected](const QSslCertificate& certificate, const QString&, int) {
        // Brings the digest into the service's notation, upper-case pairs with colons: the bytes
        // 0a ff become 0A:FF. Any other certificate is refused.
        return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha1).toHex(':').toUpper()) ==
               expected;
    });
}

LocalService::~LocalService() {
    // The client goes first, while the service is still there to talk to. Waiting after the kill
    // lets the process end before the temporary folder, declared earlier and so destroyed later,
    // is removed.
    m_control.reset();
    m_process.kill();
    m_process.waitForFinished(5000);
}

Json LocalService::firstUploadCall() {
    // The client under test runs on this thread: its events go on while the service is asked.
    QDeadlineTimer deadline(std::chrono::seconds(30));
    while (!deadline.hasExpired()) {
        const Json calls = control(QStringLiteral("GET"), QStringLiteral("/__test/uploads"))["calls"];
        if (!calls.empty()) {
            return calls.front();
        }
        // Handles pending events for at most 50 ms before asking again; without this the upload
        // being waited for might never be sent.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return nullptr;
}

Json LocalService::control(const QString& method, const QString& path, const Json& body) {
    RequestOptions options = m_control->compose(method, path);
    // A null body, the default, sends no data at all, whereas an empty object is sent as JSON. A
    // reply that is not JSON comes back as null.
    if (!body.is_null()) {
        options.data = body;
    }
    const HttpResponse response = await(m_control->fetch(options));
    return response.json() ? *response.json() : Json();
}

void LocalService::controlRaw(const QString& method, const QString& path, const QByteArray& body) {
    RequestOptions options = m_control->compose(method, path);
    options.data = body;
    options.contentType = QStringLiteral("application/octet-stream");
    await(m_control->fetch(options));
}

Json LocalService::requests() {
    return control(QStringLiteral("GET"), QStringLiteral("/__test/requests"))["requests"];
}

Json LocalService::requestsTo(const QString& path) {
    // The whole path must match: for "/users" only "/api/apps/v2/users" counts, not paths below
    // it. The order of requests() is kept, and no match gives an empty array.
    const std::string wanted = (QStringLiteral("/api/apps/v2") + path).toStdString();
    Json matching = Json::array();
    for (const Json& request : requests()) {
        if (request["path"] == wanted) {
            matching.push_back(request);
        }
    }
    return matching;
}

void LocalService::resetRequests() {
    control(QStringLiteral("POST"), QStringLiteral("/__test/reset"), Json::object());
}

void LocalService::configure(const Json& settings) {
    control(QStringLiteral("POST"), QStringLiteral("/__test/configure"), settings);
}

QString LocalService::verificationCode(const QString& identifier) {
    RequestOptions options =
        m_control->compose(QStringLiteral("GET"), QStringLiteral("/__test/verification_code"));
    // Composed here because control() takes no query parameters.
    options.queryParameters.append({QStringLiteral("identifier"), identifier});
    const HttpResponse response = await(m_control->fetch(options));
    return json::requireString(*response.json(), "code");
}

Json LocalService::sipRegistrations() {
    return control(QStringLiteral("GET"), QStringLiteral("/__test/sip/registrations"))["registrations"];
}

Json LocalService::sipTraffic() {
    // Returns the whole reply, since its several lists belong together, where sipRegistrations()
    // unwraps its single one.
    return control(QStringLiteral("GET"), QStringLiteral("/__test/sip/messages"));
}

void LocalService::configureSip(const Json& settings) {
    control(QStringLiteral("POST"), QStringLiteral("/__test/sip/configure"), settings);
}

} // namespace orvo::test
