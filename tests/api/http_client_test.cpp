#include "api/http/http_client.h"
#include "support/local_service.h"
#include "support/stand_in_users.h"
#include "support/test_support.h"

#include <QCoro/QCoroTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

using test::kAlice;
using test::kAlicePassword;

HttpError fetchError(HttpClient& client, RequestOptions options) {
    try {
        test::await(client.fetch(std::move(options)));
    } catch (const HttpError& error) {
        return error;
    }
    ADD_FAILURE() << "the request did not fail";
    return HttpError(RequestOptions{}, HttpErrorKind::other, QString());
}

class HttpClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_service = new test::LocalService(); }
    static void TearDownTestSuite() {
        delete s_service;
        s_service = nullptr;
    }

    void SetUp() override {
        s_service->resetRequests();
        s_service->configure(Json{{"delay_ms", Json::object()}});
        client.baseOptions()->baseUrl = s_service->baseUrl();
        trustService(client);
    }

    // Accepts the stand-in's self-signed certificate, and only that one.
    static void trustService(HttpClient& target) {
        const QString fingerprint = s_service->fingerprint();
        target.setBadCertificateCallback([fingerprint](const QSslCertificate& certificate, const QString&,
                                                       int) {
            return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha1).toHex(':').toUpper()) ==
                   fingerprint;
        });
    }

    RequestOptions signInRequest(const QString& password = kAlicePassword) {
        RequestOptions options = client.compose(QStringLiteral("POST"), QStringLiteral("/sign_in"));
        options.data = Json{{"provider", "credentials"},
                            {"identifier", kAlice.toStdString()},
                            {"secret", password.toStdString()}};
        return options;
    }

    QString signIn() {
        const HttpResponse response = test::await(client.fetch(signInRequest()));
        return json::requireString(json::requireObject(*response.json(), "data"), "access_token");
    }

    static test::LocalService* s_service;
    HttpClient client;
};

test::LocalService* HttpClientTest::s_service = nullptr;

TEST_F(HttpClientTest, DecodesJsonRepliesTextAndBytesByResponseType) {
    const HttpResponse json = test::await(client.fetch(signInRequest()));
    EXPECT_EQ(json.statusCode, 200);
    ASSERT_NE(json.json(), nullptr);
    EXPECT_TRUE((*json.json())["data"].contains("access_token"));

    RequestOptions plain = signInRequest();
    plain.responseType = ResponseType::plain;
    const HttpResponse text = test::await(client.fetch(plain));
    EXPECT_TRUE(text.text().startsWith(QStringLiteral("{\"data\":")));

    RequestOptions bytes = signInRequest();
    bytes.responseType = ResponseType::bytes;
    const HttpResponse raw = test::await(client.fetch(bytes));
    ASSERT_TRUE(std::holds_alternative<QByteArray>(raw.data));
    EXPECT_TRUE(std::get<QByteArray>(raw.data).startsWith("{\"data\":"));
}

TEST_F(HttpClientTest, EmptyReplyBodyIsEmptyText) {
    client.baseOptions()->headers.set(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + signIn());
    const HttpResponse response =
        test::await(client.fetch(client.compose(QStringLiteral("DELETE"), QStringLiteral("/avatar"))));
    EXPECT_EQ(response.statusCode, 204);
    ASSERT_TRUE(std::holds_alternative<QString>(response.data));
    EXPECT_TRUE(response.text().isEmpty());
    EXPECT_FALSE(response.hasBody());
}

TEST_F(HttpClientTest, StatusOutsideSuccessRangeIsBadResponseWithDecodedEnvelope) {
    const HttpError error = fetchError(client, signInRequest(QStringLiteral("wrong")));
    EXPECT_EQ(error.kind(), HttpErrorKind::badResponse);
    EXPECT_EQ(error.statusCode(), 422);
    EXPECT_EQ(error.message(), QStringLiteral("Http status error [422]"));
    EXPECT_EQ(error.cause(), QStringLiteral("Http status error [422]"));
    ASSERT_TRUE(error.response() && error.response()->json());
    EXPECT_EQ((*error.response()->json())["error"]["message"], "Invalid identifier or password");
    EXPECT_EQ(error.toString(), QStringLiteral("HttpError [badResponse]: Http status error [422]"));
    EXPECT_FALSE(error.isSocketError());
}

TEST_F(HttpClientTest, RefusedConnectionIsASocketError) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const quint16 port = server.serverPort();
    server.close();
    client.baseOptions()->baseUrl = QStringLiteral("https://127.0.0.1:%1/api/apps/v2").arg(port);
    const HttpError error =
        fetchError(client, client.compose(QStringLiteral("GET"), QStringLiteral("/profile")));
    EXPECT_EQ(error.kind(), HttpErrorKind::other);
    EXPECT_FALSE(error.response());
    EXPECT_TRUE(error.isSocketError());
}

TEST_F(HttpClientTest, PeerThatNeverCompletesTheHandshakeIsConnectTimeout) {
    QTcpServer silent; // accepts and never answers the TLS handshake
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    client.baseOptions()->baseUrl = QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort());
    client.baseOptions()->connectTimeout = 300ms;
    const HttpError error = fetchError(client, client.compose(QStringLiteral("GET"), QStringLiteral("/x")));
    EXPECT_EQ(error.kind(), HttpErrorKind::connectTimeout);
    EXPECT_FALSE(error.isSocketError());
}

TEST_F(HttpClientTest, SlowReplyIsReceiveTimeoutAndRequestsMayRaiseTheirOwn) {
    s_service->configure(Json{{"delay_ms", {{"/sign_in", 1500}}}});
    RequestOptions quick = signInRequest();
    quick.receiveTimeout = 300ms;
    EXPECT_EQ(fetchError(client, quick).kind(), HttpErrorKind::receiveTimeout);

    client.baseOptions()->receiveTimeout = 300ms;
    RequestOptions patient = client.compose(QStringLiteral("POST"), QStringLiteral("/sign_in"));
    patient.data = signInRequest().data;
    patient.receiveTimeout = 5000ms;
    EXPECT_EQ(test::await(client.fetch(patient)).statusCode, 200);
}

TEST_F(HttpClientTest, CancellingATokenFailsOnlyItsOwnRequest) {
    // The connection is set up first: Qt holds a second request to a host back until the
    // first connection has negotiated its protocol, and a cancel during that set-up leaves
    // the held request waiting for its connect time-out.
    EXPECT_EQ(test::await(client.fetch(signInRequest())).statusCode, 200);
    s_service->configure(Json{{"delay_ms", {{"/sign_in", 400}}}});
    CancelToken token;
    RequestOptions cancelled = signInRequest();
    cancelled.cancelToken = token;
    auto first = client.fetch(cancelled);
    auto second = client.fetch(signInRequest());
    QTimer::singleShot(50, [token]() mutable { token.cancel(QStringLiteral("Left the screen")); });

    try {
        test::await(std::move(first));
        ADD_FAILURE() << "the cancelled request succeeded";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::cancel);
        EXPECT_EQ(error.message(), QStringLiteral("Left the screen"));
    }
    EXPECT_EQ(test::await(std::move(second)).statusCode, 200);

    // A request made with an already cancelled token fails without being sent.
    s_service->resetRequests();
    EXPECT_EQ(fetchError(client, cancelled).kind(), HttpErrorKind::cancel);
    EXPECT_TRUE(s_service->requests().empty());
}

TEST_F(HttpClientTest, ClosingFailsRequestsInFlightAndLaterOnes) {
    s_service->configure(Json{{"delay_ms", {{"/sign_in", 1000}}}});
    auto inFlight = client.fetch(signInRequest());
    QTimer::singleShot(50, [this] { client.close(); });
    try {
        test::await(std::move(inFlight));
        ADD_FAILURE() << "the request survived close";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::other);
        EXPECT_FALSE(error.isSocketError()) << "a closed client is not a connection failure";
    }
    s_service->resetRequests();
    EXPECT_EQ(fetchError(client, signInRequest()).kind(), HttpErrorKind::other);
    EXPECT_TRUE(s_service->requests().empty());
}

// Ending a request from outside (a cancel, close) finishes its reply inside Qt's
// abort. The request's caller must not run inside that call: it may free the client
// and so the reply, while Qt is still in the reply's code (as a download does).
TEST_F(HttpClientTest, ARequestEndedFromOutsideResumesItsCallerLaterAndTheCallerMayFreeTheClient) {
    struct Case {
        const char* name;
        std::function<void(HttpClient&, CancelToken&)> end;
        HttpErrorKind kind;
    };
    const Case cases[] = {
        {"cancel", [](HttpClient&, CancelToken& token) { token.cancel(QStringLiteral("Left")); },
         HttpErrorKind::cancel},
        {"close", [](HttpClient& owned, CancelToken&) { owned.close(); }, HttpErrorKind::other},
    };
    s_service->configure(Json{{"delay_ms", {{"/sign_in", 1000}}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<HttpClient>(client.baseOptions());
        trustService(*owned);
        CancelToken token;
        RequestOptions options = signInRequest();
        options.cancelToken = token;
        std::optional<HttpErrorKind> failed;
        const auto request = [&]() -> QCoro::Task<> {
            try {
                co_await owned->fetch(options);
            } catch (const HttpError& error) {
                failed = error.kind();
            }
            owned.reset();
        };
        QCoro::Task<> running = request();
        bool endedInside = true;
        QTimer::singleShot(100, [&] {
            c.end(*owned, token);
            endedInside = failed.has_value();
        });
        test::await(std::move(running));
        EXPECT_FALSE(endedInside);
        EXPECT_EQ(failed, c.kind);
        EXPECT_FALSE(owned);
    }
}

// Records how the hooks were entered: their order and how many calls of one
// hook ran at once.
class SlowHooks : public HttpInterceptor {
public:
    Task<> onRequest(RequestOptions& options) override {
        requestOrder.append(options.extra.value("n", -1));
        co_await step(m_activeRequests, maxActiveRequests);
    }
    Task<ErrorOutcome> onError(HttpError error) override {
        errorOrder.append(error.requestOptions().extra.value("n", -1));
        co_await step(m_activeErrors, maxActiveErrors);
        co_return ErrorOutcome(std::move(error));
    }
    QList<int> requestOrder;
    QList<int> errorOrder;
    int maxActiveRequests = 0;
    int maxActiveErrors = 0;

private:
    static QCoro::Task<> step(int& active, int& maxActive) {
        maxActive = std::max(maxActive, ++active);
        co_await QCoro::sleepFor(15ms);
        --active;
    }
    int m_activeRequests = 0;
    int m_activeErrors = 0;
};

TEST_F(HttpClientTest, RequestHooksHandleOneCallAtATimeInArrivalOrder) {
    auto hooks = std::make_shared<SlowHooks>();
    client.setInterceptor(hooks);
    std::vector<QCoro::Task<HttpResponse>> tasks;
    for (int n = 0; n < 6; ++n) {
        RequestOptions options = client.compose(QStringLiteral("GET"), QStringLiteral("/profile")); // 401
        options.extra["n"] = n;
        tasks.push_back(client.fetch(options));
    }
    for (auto& task : tasks) {
        EXPECT_THROW(test::await(std::move(task)), HttpError);
    }
    EXPECT_EQ(hooks->requestOrder, (QList<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(hooks->errorOrder.size(), 6);
    EXPECT_EQ(hooks->maxActiveRequests, 1);
}

// The first error waits (as a token renewal does) until a second error has
// reached the hook, for at most three seconds.
class WaitingErrorHooks : public HttpInterceptor {
public:
    Task<ErrorOutcome> onError(HttpError error) override {
        if (++entered == 1) {
            for (int i = 0; i < 300 && entered < 2; ++i) {
                co_await QCoro::sleepFor(10ms);
            }
            secondArrivedMeanwhile = entered >= 2;
        }
        co_return ErrorOutcome(std::move(error));
    }
    int entered = 0;
    bool secondArrivedMeanwhile = false;
};

TEST_F(HttpClientTest, AnErrorHookThatWaitsDoesNotHoldUpOtherErrors) {
    auto hooks = std::make_shared<WaitingErrorHooks>();
    client.setInterceptor(hooks);
    auto first = client.fetch(client.compose(QStringLiteral("GET"), QStringLiteral("/profile")));  // 401
    auto second = client.fetch(client.compose(QStringLiteral("GET"), QStringLiteral("/no_such"))); // 401
    EXPECT_THROW(test::await(std::move(second)), HttpError);
    EXPECT_THROW(test::await(std::move(first)), HttpError);
    EXPECT_TRUE(hooks->secondArrivedMeanwhile);
}

class ReplacingHooks : public HttpInterceptor {
public:
    Task<ErrorOutcome> onError(HttpError error) override {
        HttpResponse replacement;
        replacement.requestOptions = error.requestOptions();
        replacement.statusCode = 200;
        replacement.data = Json{{"replaced", error.statusCode()}};
        co_return ErrorOutcome(std::move(replacement));
    }
};

TEST_F(HttpClientTest, ErrorHookMayAnswerWithAReply) {
    client.setInterceptor(std::make_shared<ReplacingHooks>());
    const HttpResponse response =
        test::await(client.fetch(client.compose(QStringLiteral("GET"), QStringLiteral("/profile"))));
    EXPECT_EQ((*response.json())["replaced"], 401);
}

TEST_F(HttpClientTest, BadCertificateCallbackDecidesDuringTheHandshake) {
    QList<QPair<QString, int>> asked;
    client.setBadCertificateCallback([&](const QSslCertificate& certificate, const QString& host, int port) {
        asked.append({host, port});
        EXPECT_FALSE(certificate.isNull());
        return false;
    });
    const HttpError refused = fetchError(client, signInRequest());
    EXPECT_EQ(refused.kind(), HttpErrorKind::other);
    EXPECT_FALSE(refused.isSocketError()) << "a refused certificate is not a connection failure";
    EXPECT_EQ(asked, (QList<QPair<QString, int>>{{QStringLiteral("127.0.0.1"), s_service->port()}}));

    // Without a callback the platform's ordinary verification refuses too.
    HttpClient plain;
    plain.baseOptions()->baseUrl = s_service->baseUrl();
    EXPECT_EQ(fetchError(plain, plain.compose(QStringLiteral("GET"), QStringLiteral("/profile"))).kind(),
              HttpErrorKind::other);
}

TEST_F(HttpClientTest, SendsMultipartFormsAndEncodedQueryParameters) {
    FormData form;
    form.addField(QStringLiteral("subject"), QStringLiteral("Crash \"report\""));
    form.addField(QStringLiteral("body"), QStringLiteral("line 1\nline 2 ü"));
    form.addFile(FormFile{QStringLiteral("attachment"), QStringLiteral("report.zip"),
                          QStringLiteral("archive/zip"), QByteArray("PK\x03\x04 zip bytes", 14)});
    RequestOptions upload = client.compose(QStringLiteral("POST"), QStringLiteral("/report_error"));
    upload.data = form;
    fetchError(client, upload); // 401 without a session; the service still records it

    RequestOptions query = client.compose(QStringLiteral("GET"), QStringLiteral("/device_status"));
    query.queryParameters = {{QStringLiteral("identifier"), QStringLiteral("a b&c=d+e@orvo.test")},
                             {QStringLiteral("x"), QStringLiteral("100%")}};
    fetchError(client, query);

    const Json requests = s_service->requests();
    ASSERT_EQ(requests.size(), 2u);
    const Json& parts = requests[0]["parts"];
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0]["name"], "subject");
    EXPECT_EQ(parts[0]["text"], "Crash \"report\"");
    EXPECT_EQ(parts[1]["text"], "line 1\nline 2 ü");
    EXPECT_EQ(parts[2]["name"], "attachment");
    EXPECT_EQ(parts[2]["file_name"], "report.zip");
    EXPECT_EQ(parts[2]["content_type"], "archive/zip");
    EXPECT_EQ(parts[2]["size"], 14);
    EXPECT_EQ(requests[1]["query"], (Json{{"identifier", "a b&c=d+e@orvo.test"}, {"x", "100%"}}));
}

} // namespace
} // namespace orvo
