/*
 * Checks when Networking accepts a server certificate, when it asks through onBadCertificate, and
 * what it logs about it. The fixture starts with nothing accepted, records each question in a list
 * and sends the log to a scratch directory, so a test can compare connection result, questions and
 * log text. The cases go from a refused certificate, accepted later for one host and port, to a
 * pinned one and one signed by a known authority. The last two cover plain downloads, which do not
 * use the acceptances made for the REST clients.
 */
#include "api/networking/networking.h"
#include "api/screen/network_state_mixin.h"
#include "api/support/api_environment.h"
#include "foundation/log/app_log.h"
#include "support/test_support.h"

#include <QFile>
#include <QSslConfiguration>

#include <gtest/gtest.h>

namespace orvo {
namespace {

struct Asked {
    QString fingerprint;
    QString host;
    int port;
    bool operator==(const Asked&) const = default;
};

// Certificates without a trust decision: nothing accepted beforehand.
class CertificateAcceptanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Acceptances are static state shared by the whole process. One left by an earlier test
        // would make the first connection succeed and leave the question unasked.
        Networking::forgetAcceptedCertificatesForTesting();
        Networking::onBadCertificate = [this](const QSslCertificate& certificate, const QString& host,
                                              int port) {
            asked.append({Networking::fingerprintOf(certificate), host, port});
        };
        // The scratch directory must exist before the log is initialized, since the log files are
        // expected inside it.
        logs.emplace();
        AppLog::initialize();
    }
    void TearDown() override {
        // The callback captures this, so it has to go before the fixture does.
        Networking::onBadCertificate = {};
        Networking::forgetAcceptedCertificatesForTesting();
        Networking::setPinnedFingerprintsForTesting(std::nullopt);
        // The log is shut down while its directory still exists; only then is the directory
        // released.
        AppLog::resetForTesting();
        logs.reset();
    }

    // Fails or succeeds one request; answers the failure, if any.
    static std::exception_ptr requestProfile(Networking& networking) {
        try {
            test::await(networking.postRaw(QStringLiteral("/identifier_info"),
                                           Json{{"identifier", "alice@orvo.test"}}));
            // Null means the request succeeded, so EXPECT_FALSE on the result reads as "the
            // certificate was accepted".
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    }

    QString logText() {
        // Entries may still be waiting in memory, so they are written out before the file is read.
        AppLog::flushLogsFile();
        return test::readText(AppLog::logsDir() + QStringLiteral("/app_log_00.txt"));
    }

    std::optional<test::ScratchSupportDir> logs;
    QList<Asked> asked;
};

TEST_F(CertificateAcceptanceTest, RefusedUntilAcceptedForThatHostAndPortOnly) {
    test::LocalService first;
    test::LocalService samePair({.stateDir = first.stateDir()}); // the same certificate on another port
    ASSERT_EQ(first.fingerprint(), samePair.fingerprint());
    auto networking = Networking::fromBaseUrl(first.baseUrl());

    // The user sees the ordinary network message for a refused certificate. The details go to the
    // callback and the log.
    const std::exception_ptr refused = requestProfile(*networking);
    ASSERT_TRUE(refused);
    EXPECT_EQ(NetworkStateMixin::errorToastText(refused).text, QStringLiteral("message.issue.network"));
    // The wait allows for a callback that arrives after the request has already failed. Asserting
    // the size also protects the access to first() below.
    ASSERT_TRUE(test::waitUntil([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked.first(), (Asked{first.fingerprint(), QStringLiteral("127.0.0.1"), first.port()}));
    EXPECT_TRUE(logText().contains(
        QStringLiteral("Bad certificate for host: 127.0.0.1:%1, issuer: ").arg(first.port())));
    EXPECT_TRUE(logText().contains(QStringLiteral(", fingerprint: ") + first.fingerprint()));

    // Rejecting the dialog changes nothing: the next connection asks again.
    EXPECT_TRUE(requestProfile(*networking));
    ASSERT_TRUE(test::waitUntil([&] { return asked.size() == 2; }));

    // The dialog hands over the fingerprint in lower case.
    Networking::acceptCertificate(first.fingerprint().toLower(), QStringLiteral("127.0.0.1"), first.port());
    // Fingerprints are compared without regard to case: the service reports upper case, the
    // acceptance was given in lower case, and the request now passes.
    EXPECT_FALSE(requestProfile(*networking));

    auto other = Networking::fromBaseUrl(samePair.baseUrl());
    // Same certificate and same host, but the acceptance was stored for first.port(). The request
    // to the second port is refused and asks a third question, which proves the port is part of
    // the key.
    EXPECT_TRUE(requestProfile(*other));
    ASSERT_TRUE(test::waitUntil([&] { return asked.size() == 3; }));
    EXPECT_EQ(asked.last().port, samePair.port());
}

TEST_F(CertificateAcceptanceTest, PinnedFingerprintIsAcceptedWithoutAsking) {
    test::LocalService service;
    // Set in lower case to show that pins ignore case as well.
    Networking::setPinnedFingerprintsForTesting(QStringList{service.fingerprint().toLower()});
    auto networking = Networking::fromBaseUrl(service.baseUrl());
    EXPECT_FALSE(requestProfile(*networking));
    // Handles pending events first, so a question that was merely queued would be counted before
    // the list is checked.
    test::drainEvents();
    EXPECT_TRUE(asked.isEmpty());
    const QString log = logText();
    EXPECT_TRUE(log.contains(
        QStringLiteral("Accepting certificate for host: 127.0.0.1:%1, issuer: ").arg(service.port())));
    EXPECT_TRUE(log.contains(QStringLiteral("subject: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("fingerprint: ") + service.fingerprint()));
}

TEST_F(CertificateAcceptanceTest, VerifiedCertificateNeverReachesTheCallback) {
    test::LocalService service({.caSigned = true});
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QFile caFile(service.caCertificatePath());
    ASSERT_TRUE(caFile.open(QIODevice::ReadOnly));
    // The authority is added to a copy and the original is put back afterwards, because the
    // default TLS configuration applies to the whole process. The assertion on the file comes
    // before the swap, so its early return cannot leave the default changed.
    QSslConfiguration trusting = original;
    trusting.addCaCertificates(QSslCertificate::fromData(caFile.readAll()));
    QSslConfiguration::setDefaultConfiguration(trusting);

    auto networking = Networking::fromBaseUrl(service.baseUrl());
    EXPECT_FALSE(requestProfile(*networking));
    QSslConfiguration::setDefaultConfiguration(original);
    test::drainEvents();
    EXPECT_TRUE(asked.isEmpty());
    // This fragment is common to the "Bad certificate for host" and "Accepting certificate for
    // host" entries, so one check rules out both.
    EXPECT_FALSE(logText().contains(QStringLiteral("certificate for host")));
}

TEST_F(CertificateAcceptanceTest, PlainDownloadUsesOrdinaryVerification) {
    test::LocalService service;
    test::trust(service); // accepted for the REST clients, not for downloads
    QTemporaryDir dir;
    // The certificate is accepted for this very host and port, yet the download fails, and it does
    // so without asking the user.
    EXPECT_THROW(test::await(Networking::download(service.origin() + QStringLiteral("/api/apps/v2/profile"),
                                                  dir.filePath(QStringLiteral("x")))),
                 HttpError);
    test::drainEvents();
    EXPECT_TRUE(asked.isEmpty());
}

TEST_F(CertificateAcceptanceTest, PlainDownloadWritesTheFileWithoutLoggingIt) {
    test::LocalService service({.caSigned = true});
    const QSslConfiguration original = QSslConfiguration::defaultConfiguration();
    QFile caFile(service.caCertificatePath());
    ASSERT_TRUE(caFile.open(QIODevice::ReadOnly));
    QSslConfiguration trusting = original;
    trusting.addCaCertificates(QSslCertificate::fromData(caFile.readAll()));
    QSslConfiguration::setDefaultConfiguration(trusting);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("requests.json"));
    qint64 lastReceived = 0;
    // The progress callback receives the running byte count, and the last value is kept for
    // comparison with the size of the file.
    const HttpResponse response = test::await(
        Networking::download(service.origin() + QStringLiteral("/__test/requests"), path, std::nullopt,
                             [&](qint64 received, qint64) { lastReceived = received; }));
    // Restored right after the transfer and before the checks, so a failing expectation has no
    // influence on the TLS setup of later tests.
    QSslConfiguration::setDefaultConfiguration(original);
    EXPECT_EQ(response.statusCode, 200);
    const QString content = test::readText(path);
    EXPECT_TRUE(content.startsWith(QStringLiteral("{\"requests\":")));
    // The text is converted back to UTF-8 because progress counts bytes, not characters.
    EXPECT_EQ(lastReceived, content.toUtf8().size());
    EXPECT_FALSE(logText().contains(QStringLiteral("REQUEST ")));
}

} // namespace
} // namespace orvo
