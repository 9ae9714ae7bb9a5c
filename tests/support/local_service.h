#pragma once

#include "api/http/http_client.h"
#include "domain/json/json.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace orvo::test {

// One local stand-in service process on a free loopback port, for one test.
class LocalService {
public:
    struct Settings {
        bool caSigned = false;
        QString stateDir; // reuse a certificate: the state folder of another instance
        qint64 tokenLifetimeMs = 3600000;
        int port = 0;       // 0: a free port (a restarted service can take its predecessor's)
        bool world = false; // the organisation the run seeds (--world); tests start empty
        QString keyCache;   // the folder of kept pairs and certificates; empty: the build folder's
    };

    LocalService()
        : LocalService(Settings{}) {}
    explicit LocalService(Settings settings);
    ~LocalService();

    int port() const { return m_port; }
    // SIP over TCP and over TLS (the TLS side presents the HTTPS certificate).
    int sipPort() const { return m_sipPort; }
    int sipsPort() const { return m_sipsPort; }
    // The service's process, for tests that watch its resources.
    qint64 processId() const { return m_process.processId(); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QString origin() const { return QStringLiteral("https://") + host(); }
    QString baseUrl() const { return origin() + QStringLiteral("/api/apps/v2"); }
    // Upper-case SHA-1 fingerprint with colons.
    const QString& fingerprint() const { return m_fingerprint; }
    const QString& certificatePath() const { return m_certificatePath; }
    const QString& caCertificatePath() const { return m_caCertificatePath; }
    QString stateDir() const { return m_stateDir; }

    // The requests the service recorded, oldest first (see tools/localservice).
    Json requests();
    // Recorded requests to one path below /api/apps/v2.
    Json requestsTo(const QString& path);
    void resetRequests();
    void configure(const Json& settings);
    QString verificationCode(const QString& identifier);

    // The SIP side's controls: the registered connections, what it relayed,
    // notified and stored ({"messages", "notifies", "stored"}), and its settings.
    Json sipRegistrations();
    Json sipTraffic();
    void configureSip(const Json& settings);

    // Any /__test/... control of the service or its modules, with a JSON or a raw body.
    Json control(const QString& method, const QString& path, const Json& body = nullptr);
    void controlRaw(const QString& method, const QString& path, const QByteArray& body);
    // The first upload the service recorded, once there is one within 30 s; null without.
    Json firstUploadCall();

private:
    QTemporaryDir m_scratch;
    QString m_stateDir;
    QProcess m_process;
    int m_port = 0;
    int m_sipPort = 0;
    int m_sipsPort = 0;
    QString m_fingerprint;
    QString m_certificatePath;
    QString m_caCertificatePath;
    std::unique_ptr<HttpClient> m_control;
};

} // namespace orvo::test
