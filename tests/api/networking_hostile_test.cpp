// The REST path against a hostile or broken other side: redirects to another host,
// tokens that are not header-safe, downloads that fail over an existing file.
#include "api/http/http_error.h"
#include "api/networking/networking.h"
#include "api/support/api_environment.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Two local services with separate certificates, both accepted by the client, so a request that
// reaches the wrong one is not stopped by TLS and shows up in its record. The client is signed in
// to the first.
class NetworkingHostileTest : public test::NetworkingTest {
protected:
    void SetUp() override {
        // The base class goes first, as the lines below use the service it provides.
        NetworkingTest::SetUp();
        other = std::make_unique<test::LocalService>();
        test::trust(*other);
        token = test::signInTokens(*service);
        networking = networkingFor(*service, token);
        // Records renewed tokens. The list must stay empty whenever a renewal is rejected, which
        // shows that nothing was passed on for storing.
        Networking::onAccessTokenRefresh = [this](const AuthToken& renewed) -> QCoro::Task<> {
            refreshed.append(renewed);
            co_return;
        };
        // Signing in has already produced traffic. Clearing it lets the tests count just their own
        // requests.
        service->resetRequests();
    }
    void TearDown() override {
        // The hook captures this and is static, so it is removed before the fixture is destroyed.
        Networking::onAccessTokenRefresh = nullptr;
        NetworkingTest::TearDown();
    }

    // The service matches on the full path, so callers include the /api/apps/v2 prefix, and the
    // location is an absolute URL.
    void redirect(const QString& fullPath, int status, const QString& location) {
        service->configure(
            Json{{"redirects",
                  {{fullPath.toStdString(), {{"status", status}, {"location", location.toStdString()}}}}}});
    }

    std::unique_ptr<test::LocalService> other; // another host with its own certificate
    AuthToken token;
    std::shared_ptr<Networking> networking;
    QList<AuthToken> refreshed;
};

TEST_F(NetworkingHostileTest, CredentialedRequestsNeverFollowARedirectToAnotherOrigin) {
    struct Case {
        const char* name;
        int status;
        std::function<QCoro::Task<ResponseData>(Networking&)> send;
        const char* path;
    };
    // The two statuses differ in what following them would leak. A 302 on the GET could carry the
    // bearer token to the other host, while a 307 requires the method and body to be repeated, so
    // the POST would resend the password.
    const Case cases[] = {
        {"GET with the bearer token", 302, [](Networking& n) { return n.getRaw(QStringLiteral("/profile")); },
         "/profile"},
        {"POST with the password", 307,
         [](Networking& n) {
             return n.postRaw(QStringLiteral("/sign_in"),
                              Json{{"provider", "credentials"},
                                   {"identifier", test::kAlice.toStdString()},
                                   {"secret", test::kAlicePassword.toStdString()}});
         },
         "/sign_in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        redirect(QStringLiteral("/api/apps/v2") + QLatin1String(c.path), c.status,
                 other->baseUrl() + QLatin1String(c.path));
        try {
            test::await(c.send(*networking));
            ADD_FAILURE() << "the redirect was followed";
        } catch (const HttpError& error) {
            // The message has to name both the status and the refused origin, so the failure can
            // be understood from a log.
            EXPECT_TRUE(error.message().contains(QString::number(c.status))) << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(other->origin())) << error.message().toStdString();
        }
        // The real proof: the error alone would not show whether the other host had been contacted
        // first.
        EXPECT_TRUE(other->requests().empty());
    }
}

TEST_F(NetworkingHostileTest, RedirectsWithinTheOriginAreFollowed) {
    redirect(QStringLiteral("/api/apps/v2/old_settings"), 307,
             service->baseUrl() + QStringLiteral("/security_settings"));
    const ResponseData reply = test::await(networking->getRaw(QStringLiteral("/old_settings")));
    // Counted at the target path, so the test fails if the client returns the redirect answer
    // instead of following it.
    EXPECT_EQ(service->requestsTo(QStringLiteral("/security_settings")).size(), 1u);
    (void)reply;
}

TEST_F(NetworkingHostileTest, ATokenThatIsNotHeaderSafeOrWasJustRefusedIsNeitherAppliedNorStored) {
    // In turn: empty, with a space, with a line break that would start a new header, with a
    // non-ASCII letter, and finally the token the service has just refused. The last one is well
    // formed, but reusing it would only repeat the refusal.
    const QString cases[] = {QString(), QStringLiteral("abc def"), QStringLiteral("abc\r\nX-Injected: yes"),
                             QStringLiteral("t\u00f6ken"), token.accessToken};
    for (const QString& bad : cases) {
        SCOPED_TRACE(bad.toStdString());
        // Expiring the tokens makes the next request trigger a renewal, which is then answered
        // with the bad value.
        service->configure(Json{{"renew_access_token", bad.toStdString()}, {"expire_tokens", true}});
        EXPECT_ANY_THROW(test::await(networking->getRaw(QStringLiteral("/profile"))));
        EXPECT_TRUE(refreshed.isEmpty());
        // An assertion, not an expectation, because the next line dereferences the token. The old
        // one must still be in place, so each round starts from the same state.
        ASSERT_TRUE(networking->authToken());
        EXPECT_EQ(networking->authToken()->accessToken, token.accessToken);
    }
    // Looks through the requests of all rounds, since an injected header could appear on a retry
    // as well as on the first attempt.
    for (const Json& request : service->requests()) {
        EXPECT_FALSE(request["headers"].contains("X-Injected")) << request.dump();
    }
}

TEST_F(NetworkingHostileTest, AnAnswerCarryingDeeplyNestedJsonInATextIsLoggedAndFailsAsItsStatusSays) {
    // The request log masks JSON found inside texts too; a text nested far deeper
    // than any real document must not take the client down while it is logged.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // The nested text travels as the error message of a 500 answer, so it goes through both the
    // log and the error handling. The caller must still get the status.
    service->configure(Json{{"fail_status", {{"/profile", 500}}}, {"fail_message", {{"/profile", deep}}}});
    try {
        test::await(networking->getRaw(QStringLiteral("/profile")));
        ADD_FAILURE() << "the forced failure was taken as a success";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.statusCode(), 500);
    }
}

// Announces 100000 bytes and delivers the seven of "partial", so the client can tell that the body
// is incomplete.
const QByteArray kHalfAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial";

// A plain HTTP server that answers every request with `answer` and closes, or
// with `closes` false, then keeps the connection open and silent.
class CannedServer {
public:
    // Port 0 lets the system choose a free one, which url() reads back. The answer and the flag
    // are captured by value, so the handlers do not depend on the constructor's arguments.
    explicit CannedServer(QByteArray answer = kHalfAnswer, bool closes = true) {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this, answer, closes] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, answer, closes] {
                // The blank line ends the request headers, so nothing is sent before the client
                // has finished asking.
                if (socket->readAll().contains("\r\n\r\n")) {
                    socket->write(answer);
                    if (closes) {
                        socket->disconnectFromHost();
                    }
                }
            });
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/file").arg(server.serverPort()); }
    QTcpServer server;
};

TEST_F(NetworkingHostileTest, AFailedDownloadLeavesTheExistingFileAndNoTemporaryFile) {
    CannedServer half; // announces a body and closes after part of it
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString refused = QStringLiteral("https://127.0.0.1:%1/file").arg(closed.serverPort());
    closed.close();
    // Three ways to fail at different stages: no connection at all, a body cut short, and a
    // complete answer that reports an error. In each case the target must be untouched.
    const QString urls[] = {refused, half.url(), service->origin() + QStringLiteral("/no/such/file")};
    for (const QString& url : urls) {
        SCOPED_TRACE(url.toStdString());
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("report.pdf"));
        QFile existing(path);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("previous bytes");
        existing.close();
        // Run after the file has been closed, so an open handle of the test cannot get in the way
        // of replacing it.
        EXPECT_ANY_THROW(test::await(Networking::download(url, path)));
        ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
        EXPECT_EQ(existing.readAll(), QByteArray("previous bytes"));
        // Hidden files are listed too, because a leftover temporary file might have a name
        // starting with a dot. The list must hold the target and nothing else.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("report.pdf")});
    }
}

TEST_F(NetworkingHostileTest, AStalledDownloadTimesOutAndLeavesTheExistingFile) {
    struct Case {
        const char* name;
        QByteArray answer;
    };
    // The first case never gets a status line, the second stalls after the headers and seven body
    // bytes. The time-out has to cover both phases.
    const Case cases[] = {
        {"accepts and sends nothing", QByteArray()},
        {"stops in the middle of the body", kHalfAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With false the server keeps the socket open, so the client sees silence rather than a
        // closed connection and has to end the wait itself.
        CannedServer stalled(c.answer, false);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("report.pdf"));
        QFile existing(path);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("previous bytes");
        existing.close();
        try {
            // The 300 ms replace the default receive time-out, to keep the test short.
            test::await(
                Networking::download(stalled.url(), path, std::nullopt, {}, std::chrono::milliseconds(300)));
            ADD_FAILURE() << "the stalled download succeeded";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.kind(), HttpErrorKind::receiveTimeout) << error.message().toStdString();
        }
        ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
        EXPECT_EQ(existing.readAll(), QByteArray("previous bytes"));
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{QStringLiteral("report.pdf")});
    }
}

// A plain HTTP server that announces `length` bytes and sends one of them every `every`.
class TricklingServer {
public:
    // Sends the headers at once and then single bytes at a steady pace. The connection is never
    // idle for longer than the interval, yet the transfer as a whole is slow.
    TricklingServer(int length, std::chrono::milliseconds every) {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this, length, every] {
            QTcpSocket* socket = server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, length, every] {
                if (!socket->readAll().contains("\r\n\r\n")) {
                    return;
                }
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) +
                              "\r\n\r\n");
                // The timer is a child of the socket, so it disappears with it when the client
                // hangs up in the middle.
                auto* drip = new QTimer(socket);
                // The remaining count lives inside the lambda, which must be mutable to change it.
                // With a length of 40, the fortieth byte brings it to zero and stops the timer.
                QObject::connect(drip, &QTimer::timeout, socket, [socket, drip, left = length]() mutable {
                    socket->write("x");
                    if (--left == 0) {
                        drip->stop();
                    }
                });
                drip->start(every);
            });
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/file").arg(server.serverPort()); }
    QTcpServer server;
};

TEST_F(NetworkingHostileTest, ATricklingDownloadEndsAtItsDeadlineAndLeavesTheExistingFile) {
    // Each byte comes well within the receive time-out; the whole would take two seconds.
    TricklingServer trickling(40, std::chrono::milliseconds(50));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("thumb.png"));
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("previous bytes");
    existing.close();
    try {
        // Here 1000 ms is the receive time-out and 300 ms the deadline for the whole transfer.
        // Bytes come every 50 ms, so the first does not fire, and the deadline strikes after
        // roughly six of the 40 bytes.
        test::await(Networking::download(trickling.url(), path, std::nullopt, {},
                                         std::chrono::milliseconds(1000), 0, std::chrono::milliseconds(300)));
        ADD_FAILURE() << "the trickling download ran past its deadline";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::receiveTimeout) << error.message().toStdString();
        // The kind is the same as for a stalled transfer, so the message is what proves that the
        // deadline ended it.
        EXPECT_EQ(error.message(), QStringLiteral("Download deadline passed [300ms]"));
    }
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("previous bytes"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("thumb.png")});
}

TEST_F(NetworkingHostileTest, ADownloadFollowsNoRedirectToPlainHttp) {
    // The target differs from the server in both address and port. Nothing needs to listen there,
    // because the redirect must be refused before any connection is made.
    CannedServer moved(
        "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.2:9/file\r\nContent-Length: 0\r\n\r\n");
    QTemporaryDir folder;
    try {
        test::await(Networking::download(moved.url(), folder.filePath(QStringLiteral("f"))));
        ADD_FAILURE() << "the redirect was followed";
    } catch (const HttpError& error) {
        // The message gives the status and the target's origin but leaves out its path, /file.
        EXPECT_EQ(error.message(), QStringLiteral("Refused redirect 302 to http://127.0.0.2:9"));
    }
}

} // namespace
} // namespace orvo
