/*
 * Runs Networking against a local test service and checks what follows a 401: the expired token
 * pair is renewed through /renew, and the waiting requests are sent again or fail with their
 * original error. A test signs in, calls expireTokens, sends requests and then counts what the
 * service recorded per path. The hooks onAccessTokenRefresh and onAccessTokenInvalid are static,
 * so they are set on the class, not on one client. Where a request could hang, start and track run
 * it in the background and leave its end in an Outcome, polled with a time limit.
 */
#include "api/networking/networking.h"
#include "api/support/api_environment.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Keeps the store's single entry in memory. An empty optional means that there is no entry, which
// is not the same as an entry with empty text. The write count lets a test tell an untouched entry
// from one stored again.
class MemoryAuthorizationStore : public AuthorizationInfoStore {
public:
    explicit MemoryAuthorizationStore(std::optional<QString> text)
        : value(std::move(text)) {}
    Task<std::optional<QString>> read() override { co_return value; }
    Task<> write(const QString& text) override {
        value = text;
        ++writes;
        co_return;
    }
    std::optional<QString> value;
    int writes = 0;
};

class NetworkingRenewalTest : public test::NetworkingTest {
protected:
    void SetUp() override {
        // Has to come first, because the sign-in below already needs `service`.
        NetworkingTest::SetUp();
        token = test::signInTokens(*service);
        networking = networkingFor(*service, token);
        // Records each renewed pair, so a test can check what was announced and how often. A test
        // that needs other behaviour replaces the hook.
        Networking::onAccessTokenRefresh = [this](const AuthToken& renewed) -> QCoro::Task<> {
            refreshed.append(renewed);
            co_return;
        };
    }

    // Tokens issued so far stop being accepted, so the next authorised request gets a 401.
    // Clearing the record keeps the sign-in and earlier requests out of the counts. Settings from
    // other configure calls stay in force, so a test may choose the answer of /renew before or
    // after this call.
    void expireTokens() {
        service->configure(Json{{"expire_tokens", true}});
        service->resetRequests();
    }

    // The bearer tokens the service saw on requests to `path`, in order.
    QStringList bearersTo(const QString& path) {
        QStringList bearers;
        for (const Json& request : service->requestsTo(path)) {
            // A request without the header adds an empty string, so the size of the list is the
            // number of requests to the path, anonymous ones included.
            bearers << QString::fromStdString(request["headers"].value("Authorization", std::string()));
        }
        return bearers;
    }

    static Json profileOf(const Json& reply) { return json::requireObject(reply, "data"); }

    AuthToken token;
    std::shared_ptr<Networking> networking;
    QList<AuthToken> refreshed;
};

TEST_F(NetworkingRenewalTest, ConcurrentRequestsWithAnExpiredTokenRenewOnce) {
    expireTokens();
    // QCoro tasks start running when they are created, so all 20 requests are under way before the
    // first is awaited. Awaiting each one as it is created would send them in turn and test no
    // burst.
    std::vector<QCoro::Task<Json>> calls;
    for (int i = 0; i < 20; ++i) {
        calls.push_back(networking->get<Json>(QStringLiteral("/profile"), &NetworkingRenewalTest::profileOf));
    }
    for (auto& call : calls) {
        const Json profile = test::await(std::move(call));
        EXPECT_EQ(profile["attributes"]["email"], "alice@orvo.test");
    }
    EXPECT_EQ(service->requestsTo(QStringLiteral("/renew")).size(), 1u);
    const QStringList bearers = bearersTo(QStringLiteral("/profile"));
    ASSERT_EQ(bearers.size(), 40); // each request once with the old token and once re-sent
    const QString oldBearer = QStringLiteral("Bearer ") + token.accessToken;
    const QString newBearer = QStringLiteral("Bearer ") + networking->authToken()->accessToken;
    EXPECT_NE(oldBearer, newBearer);
    EXPECT_EQ(bearers.count(oldBearer), 20);
    EXPECT_EQ(bearers.count(newBearer), 20);
    ASSERT_EQ(refreshed.size(), 1);
    EXPECT_EQ(refreshed.first(), *networking->authToken());
}

TEST_F(NetworkingRenewalTest, RefusedRenewalWithoutNewSignInGivesTheOriginal401) {
    int invalidCalls = 0;
    // Returning false reports that nobody signed in again, so there is no new pair to send the
    // requests with.
    Networking::onAccessTokenInvalid = [&]() -> QCoro::Task<std::optional<bool>> {
        ++invalidCalls;
        co_return false;
    };
    service->configure(Json{{"renew_status", 422}});
    expireTokens();
    std::vector<QCoro::Task<ResponseData>> calls;
    for (int i = 0; i < 3; ++i) {
        calls.push_back(networking->getRaw(QStringLiteral("/profile")));
    }
    for (auto& call : calls) {
        try {
            test::await(std::move(call));
            ADD_FAILURE() << "the request succeeded";
        } catch (const HttpError& error) {
            EXPECT_EQ(error.statusCode(), 401);
            // The error has to describe the first attempt, so its request still carries the old
            // token.
            EXPECT_EQ(error.requestOptions().headers.value(QStringLiteral("Authorization")),
                      QStringLiteral("Bearer ") + token.accessToken);
        }
    }
    EXPECT_EQ(bearersTo(QStringLiteral("/profile")).size(), 3);          // nothing re-sent
    EXPECT_EQ(service->requestsTo(QStringLiteral("/renew")).size(), 1u); // the burst shares one refusal
    // The three requests share the question about a new sign-in as well, not just the refusal.
    EXPECT_EQ(invalidCalls, 1);
    EXPECT_EQ(networking->authToken(), token);
    EXPECT_TRUE(refreshed.isEmpty());
}

TEST_F(NetworkingRenewalTest, NewSignInAfterARefusedRenewalServesTheRequest) {
    service->configure(Json{{"renew_status", 422}});
    // Signs in again and installs a new instance. The hook runs after expireTokens, so this pair
    // is one the service accepts. Returning true lets the waiting request go out again, with the
    // token of Networking::instance() and not that of its own client.
    Networking::onAccessTokenInvalid = [this]() -> QCoro::Task<std::optional<bool>> {
        Networking::setInstance(networkingFor(*service, test::signInTokens(*service)));
        co_return true;
    };
    expireTokens();
    const Json profile =
        test::await(networking->get<Json>(QStringLiteral("/profile"), &NetworkingRenewalTest::profileOf));
    EXPECT_EQ(profile["id"], "1001");
    EXPECT_EQ(bearersTo(QStringLiteral("/profile")).last(),
              QStringLiteral("Bearer ") + Networking::instance()->authToken()->accessToken);
    EXPECT_EQ(networking->authToken(), token); // the new instance carries the new pair
}

TEST_F(NetworkingRenewalTest, WithoutATokenOrResolverThe401PassesUnchanged) {
    // One client has no token to renew, the other has a token but no errors resolver. Both send
    // their request once and never reach /renew.
    auto anonymous = networkingFor(*service);
    auto noResolver = networkingFor(*service, token, /*setErrorsResolver*/ false);
    expireTokens();
    for (auto* client : {&anonymous, &noResolver}) {
        try {
            test::await((*client)->getRaw(QStringLiteral("/profile")));
            ADD_FAILURE();
        } catch (const HttpError& error) {
            EXPECT_EQ(error.statusCode(), 401);
        }
    }
    EXPECT_TRUE(service->requestsTo(QStringLiteral("/renew")).empty());
    EXPECT_EQ(bearersTo(QStringLiteral("/profile")).size(), 2);
}

TEST_F(NetworkingRenewalTest, RenewedPairIsKeptAndStoredWhenTheReSendFailsWithAnotherStatus) {
    // The entry holds more than the two tokens, so the test can see that a renewal replaces the
    // pair and leaves the host and user as they were.
    auto secure = std::make_shared<MemoryAuthorizationStore>(QStringLiteral(
        R"({"apiHost":"127.0.0.1","userId":1001,"accessToken":"old-a","refreshToken":"old-r","isPhysicalDevice":true})"));
    Networking::setSecureAuthorizationStore(secure);
    expireTokens();
    try {
        test::await(networking->getRaw(QStringLiteral("/no_such_endpoint"))); // 401, then 404 once authorised
        ADD_FAILURE();
    } catch (const HttpError& error) {
        EXPECT_EQ(error.statusCode(), 404);
    }
    // The 404 belongs to the endpoint, not to the tokens, so the new pair has to survive it.
    ASSERT_NE(networking->authToken(), token);
    // The write is polled for, because it need not be complete when the request throws.
    ASSERT_TRUE(test::waitUntil([&] { return secure->writes == 1; }));
    const Json stored = json::parse(*secure->value);
    EXPECT_EQ(stored["accessToken"], networking->authToken()->accessToken.toStdString());
    EXPECT_EQ(stored["refreshToken"], networking->authToken()->refreshToken.toStdString());
    EXPECT_EQ(stored["apiHost"], "127.0.0.1");
    EXPECT_EQ(stored["userId"], 1001);
    EXPECT_EQ(refreshed.size(), 1);
}

TEST_F(NetworkingRenewalTest, RenewedPairIsKeptWhenTheReSendIsRefusedAgain) {
    auto secure = std::make_shared<MemoryAuthorizationStore>(std::nullopt);
    Networking::setSecureAuthorizationStore(secure);
    // The service now hands out a pair that is itself refused, so the re-send gets a second 401.
    // That must not start another renewal, hence the single /renew expected below.
    service->configure(Json{{"renew_issues_expired", true}});
    expireTokens();
    try {
        test::await(networking->getRaw(QStringLiteral("/profile")));
        ADD_FAILURE();
    } catch (const HttpError& error) {
        EXPECT_EQ(error.statusCode(), 401);
        EXPECT_EQ(error.requestOptions().headers.value(QStringLiteral("Authorization")),
                  QStringLiteral("Bearer ") + token.accessToken); // the initial 401
    }
    const Json renew = service->requestsTo(QStringLiteral("/renew"));
    ASSERT_EQ(renew.size(), 1u);
    EXPECT_NE(networking->authToken(), token);
    EXPECT_EQ(refreshed.size(), 1);
    // Lets pending work run first; otherwise a late write would go unseen and the zero below would
    // prove little.
    test::drainEvents();
    EXPECT_EQ(secure->writes, 0); // an absent entry stays absent
    EXPECT_FALSE(secure->value);
}

TEST_F(NetworkingRenewalTest, ReSentRequestKeepsItsOptions) {
    expireTokens();
    // A binary reply stays binary.
    Options binary;
    binary.responseType = ResponseType::bytes;
    const ResponseData key = test::await(networking->postRaw(QStringLiteral("/get_key_pair"), {}, binary));
    // The reply arrives as bytes only if the re-send kept the response type of the first attempt.
    ASSERT_TRUE(std::holds_alternative<QByteArray>(key));
    EXPECT_TRUE(std::get<QByteArray>(key).contains("pubkey"));

    // A multipart body is sent again whole.
    expireTokens();
    FormData form;
    form.addField(QStringLiteral("subject"), QStringLiteral("S"));
    form.addField(QStringLiteral("body"), QStringLiteral("B"));
    form.addFile(FormFile{QStringLiteral("attachment"), QStringLiteral("r.zip"),
                          QStringLiteral("archive/zip"), QByteArray(3000, 'z')});
    test::await(networking->postRawForm(QStringLiteral("/report_error"), form));
    const Json reports = service->requestsTo(QStringLiteral("/report_error"));
    ASSERT_EQ(reports.size(), 2u);
    // The first record is the refused attempt, the second the re-send. Equal parts show that the
    // first sending did not use up the form; index 2 is the file, after the two fields.
    EXPECT_EQ(reports[0]["parts"], reports[1]["parts"]);
    EXPECT_EQ(reports[1]["parts"][2]["size"], 3000);

    // The request's own receive time-out holds for the re-send.
    expireTokens();
    service->configure(Json{{"delay_ms", {{"/report_error", 1500}}}, {"delay_authorized_only", true}});
    try {
        // The 1500 ms delay applies to authorised requests alone, so the first 401 comes back
        // without it, and it is the re-send that runs into the 300 ms limit.
        test::await(networking->postRawForm(QStringLiteral("/report_error"), form, 300ms));
        ADD_FAILURE() << "the re-send ignored the request's receive time-out";
    } catch (const HttpError& error) {
        EXPECT_EQ(error.kind(), HttpErrorKind::receiveTimeout);
    }
}

TEST_F(NetworkingRenewalTest, ReSendFollowsTheCurrentBaseUrl) {
    // The request left for this service; meanwhile the instance moved.
    test::LocalService other;
    test::trust(other);
    // This pair stays valid, because expireTokens acts on `service` and not on `other`.
    const AuthToken otherToken = test::signInTokens(other);
    expireTokens();
    service->configure(Json{{"renew_status", 422}});
    Networking::onAccessTokenInvalid = [&]() -> QCoro::Task<std::optional<bool>> {
        // Both the base URL of this client and the current instance change while the request
        // waits. A re-send to the URL of the first attempt would go back to `service`, and `other`
        // would record no /profile.
        networking->setAppHost(other.host(), QStringLiteral("nurse@hospital.test"));
        Networking::setInstance(networkingFor(other, otherToken));
        co_return true;
    };
    test::await(networking->getRaw(QStringLiteral("/profile")));
    EXPECT_EQ(other.requestsTo(QStringLiteral("/profile")).size(), 1u);
}

// Runs a request to its end in the background; `finished` tells when it ended
// and `error` how, so a test can wait with a time limit instead of hanging.
struct Outcome {
    bool finished = false;
    std::optional<HttpError> error;
};

// Both arguments are taken by value, so the coroutine keeps them after its caller has returned.
// `finished` is set last, when `error` is in place, so whoever sees it may read the result. An
// exception of another type also ends the wait, but leaves `error` empty.
QCoro::Task<> track(QCoro::Task<ResponseData> call, std::shared_ptr<Outcome> outcome) {
    try {
        co_await std::move(call);
    } catch (const HttpError& error) {
        outcome->error = error;
    } catch (...) {
    }
    outcome->finished = true;
}

// `keep` owns the background task, while the caller gets the shared Outcome to poll. The request
// is already running when this returns.
std::shared_ptr<Outcome> start(QCoro::Task<ResponseData> call, std::vector<QCoro::Task<>>& keep) {
    auto outcome = std::make_shared<Outcome>();
    keep.push_back(track(std::move(call), outcome));
    return outcome;
}

TEST_F(NetworkingRenewalTest, ACallbackThatSendsFailingRequestsDuringTheRenewalCompletes) {
    std::vector<QCoro::Task<>> keep;
    std::shared_ptr<Outcome> fromCallback;
    std::shared_ptr<Outcome> awaitedInCallback;
    // The hook waits for a failing request on the same client while a renewal is in progress. If
    // that request had to wait for the renewal in turn, neither could finish; the 10 s limits
    // below turn such a hang into a failure.
    Networking::onAccessTokenRefresh = [&](const AuthToken&) -> QCoro::Task<> {
        // One failing request left running, one that the callback waits for.
        fromCallback = start(networking->getRaw(QStringLiteral("/no_such_endpoint")), keep);
        awaitedInCallback = std::make_shared<Outcome>();
        co_await track(networking->getRaw(QStringLiteral("/no_such_endpoint")), awaitedInCallback);
    };
    expireTokens();
    auto outcome = start(networking->getRaw(QStringLiteral("/profile")), keep);
    ASSERT_TRUE(test::waitUntil([&] { return outcome->finished; }, 10s));
    EXPECT_FALSE(outcome->error);
    ASSERT_TRUE(fromCallback && awaitedInCallback);
    ASSERT_TRUE(test::waitUntil([&] { return fromCallback->finished; }, 10s));
    ASSERT_TRUE(fromCallback->error);
    // A 404 and not a 401 shows that the hook's requests ended up with a token the service
    // accepts.
    EXPECT_EQ(fromCallback->error->statusCode(), 404);
    ASSERT_TRUE(awaitedInCallback->error);
    EXPECT_EQ(awaitedInCallback->error->statusCode(), 404);
}

TEST_F(NetworkingRenewalTest, OtherErrorsDoNotWaitForASlowRenewal) {
    std::vector<QCoro::Task<>> keep;
    expireTokens();
    service->configure(Json{{"delay_ms", {{"/renew", 5000}}}});
    auto renewing = start(networking->getRaw(QStringLiteral("/profile")), keep);
    // The renewal has to be under way before the second request leaves, or the two would not
    // overlap. The service records /renew before its delayed answer, so this wait can end well
    // within the 5000 ms.
    ASSERT_TRUE(test::waitUntil([&] { return !service->requestsTo(QStringLiteral("/renew")).empty(); }));

    QElapsedTimer timer;
    timer.start();
    auto unrelated = start(
        networking->postRaw(QStringLiteral("/identifier_info"), Json{{"identifier", "nobody@orvo.test"}}),
        keep);
    ASSERT_TRUE(test::waitUntil([&] { return unrelated->finished; }, 10s));
    // 2000 ms is far below the 5000 ms of the renewal, so the 422 cannot have waited for it. That
    // the first request is still unfinished confirms the overlap.
    EXPECT_LT(timer.elapsed(), 2000);
    ASSERT_TRUE(unrelated->error);
    EXPECT_EQ(unrelated->error->statusCode(), 422);
    EXPECT_FALSE(renewing->finished);

    ASSERT_TRUE(test::waitUntil([&] { return renewing->finished; }, 15s));
    EXPECT_FALSE(renewing->error);
}

// A renewal answer nested 100,000 arrays deep: read as malformed, never recursed into.
std::string deeplyNestedAnswer() {
    constexpr std::size_t kDepth = 100000;
    // The brackets are balanced, so the text is complete JSON and its depth alone sets it apart
    // from an ordinary answer.
    return "{\"data\": " + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
}

// `name` becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. `settings` goes to the service, while `timeOut` shortens the client's own limit.
struct FailedRenewalCase {
    const char* name;
    Json settings;
    bool timeOut = false;
};

class NetworkingFailedRenewalTest : public NetworkingRenewalTest,
                                    public ::testing::WithParamInterface<FailedRenewalCase> {};

TEST_P(NetworkingFailedRenewalTest, ABurstOf401sMakesOneRenewalAndEachCallerGetsTheFailure) {
    const FailedRenewalCase& testCase = GetParam();
    service->configure(testCase.settings);
    if (testCase.timeOut) {
        // 1000 ms is below the 3000 ms by which the TimeOut case delays /renew. That delay names
        // no other path, so the /profile requests still get their 401.
        networking->client().baseOptions()->receiveTimeout = 1000ms;
    }
    expireTokens();
    std::vector<QCoro::Task<>> keep;
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < 20; ++i) {
        outcomes.push_back(start(networking->getRaw(QStringLiteral("/profile")), keep));
    }
    ASSERT_TRUE(test::waitUntil(
        [&] { return std::ranges::all_of(outcomes, [](const auto& o) { return o->finished; }); }, 20s));
    for (const auto& outcome : outcomes) {
        ASSERT_TRUE(outcome->error);
        // However the renewal failed, a caller sees the 401 of its own request, not the time-out
        // or parse error of /renew.
        EXPECT_EQ(outcome->error->statusCode(), 401);
    }
    EXPECT_EQ(service->requestsTo(QStringLiteral("/renew")).size(), 1u);
    EXPECT_EQ(bearersTo(QStringLiteral("/profile")).size(), 20); // nothing re-sent
    // The old pair is kept, so a later request still has something to renew with.
    EXPECT_EQ(networking->authToken(), token);
    EXPECT_TRUE(refreshed.isEmpty());

    if (testCase.timeOut) {
        return; // the service renewed after all, and the client never saw it
    }
    // A request sent after the failure gets a renewal of its own.
    service->configure(Json{{"renew_status", 0}, {"renew_raw", nullptr}, {"delay_ms", Json::object()}});
    // Settings persist, so those a case may have changed were put back by name. The earlier
    // failure must not be remembered: this request gets a 401, causes the second /renew and
    // succeeds, or await would throw.
    test::await(networking->getRaw(QStringLiteral("/profile")));
    EXPECT_EQ(service->requestsTo(QStringLiteral("/renew")).size(), 2u);
}

// The cases fail at different points: the status, the kind of content, a text cut short, its depth
// and the time taken. The lambda puts each case's name at the end of its test name.
INSTANTIATE_TEST_SUITE_P(
    Renewals, NetworkingFailedRenewalTest,
    ::testing::Values(
        FailedRenewalCase{"Status401", Json{{"renew_status", 401}}},
        FailedRenewalCase{"Html", Json{{"renew_raw",
                                        {{"content_type", "text/html"},
                                         {"body", "<html><body>Bad gateway</body></html>"}}}}},
        FailedRenewalCase{"BrokenJson", Json{{"renew_raw",
                                              {{"content_type", "application/json"},
                                               {"body", "{\"data\": {\"access_token\": \"at-"}}}}},
        FailedRenewalCase{
            "DeeplyNestedJson",
            Json{{"renew_raw", {{"content_type", "application/json"}, {"body", deeplyNestedAnswer()}}}}},
        FailedRenewalCase{"TimeOut", Json{{"delay_ms", {{"/renew", 3000}}}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkingRenewalTest, ClosingTheClientsDuringARenewalEndsEveryRequest) {
    service->configure(Json{{"delay_ms", {{"/renew", 5000}}}});
    expireTokens();
    std::vector<QCoro::Task<>> keep;
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < 5; ++i) {
        outcomes.push_back(start(networking->getRaw(QStringLiteral("/profile")), keep));
    }
    // All five requests have to be caught waiting for the renewal, so nothing is closed until the
    // service has seen each of them and the /renew.
    ASSERT_TRUE(test::waitUntil([&] { return bearersTo(QStringLiteral("/profile")).size() == 5u; }));
    ASSERT_TRUE(test::waitUntil([&] { return !service->requestsTo(QStringLiteral("/renew")).empty(); }));
    ASSERT_TRUE(test::waitUntil([&] { return bearersTo(QStringLiteral("/renew")).size() == 1; }));
    QElapsedTimer timer;
    timer.start();
    networking->closeClients();
    ASSERT_TRUE(test::waitUntil(
        [&] { return std::ranges::all_of(outcomes, [](const auto& o) { return o->finished; }); }, 3s));
    // The answer of /renew takes 5000 ms, so requests that end within 2000 ms were ended by the
    // closing and not by a reply.
    EXPECT_LT(timer.elapsed(), 2000);
    for (const auto& outcome : outcomes) {
        ASSERT_TRUE(outcome->error);
        // Closing gives a cancellation, unlike a failed renewal, after which callers get their own
        // 401.
        EXPECT_EQ(outcome->error->kind(), HttpErrorKind::cancel) << outcome->error->message().toStdString();
    }
}

} // namespace
} // namespace orvo
