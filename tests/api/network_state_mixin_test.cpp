/*
 * Checks how NetworkStateMixin turns the outcome of a request into a processing flag, a handler
 * call and a toast. The parameterized tests feed exceptions straight to errorToastText and compare
 * the text and its translate flag. The fixture tests run coroutines through safeRequest and
 * safeHandledRequest instead, with a recording toaster in place of the screen and a boolean that
 * stands for its visibility. The last test sends real HTTP requests, to a local service and to a
 * closed port, so the error texts come from actual failures.
 */
#include "api/apis/app_host_redirect_error.h"
#include "api/screen/network_state_mixin.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QTcpServer>

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

struct Toast {
    FlushbarType type;
    QString message;
    bool translate;
    bool operator==(const Toast&) const = default;
};

class RecordingToaster : public Toaster {
public:
    // Keeps the three values the tests compare. The duration is checked here instead, so every
    // toast raised through this recorder must last 3000 ms without each test repeating it.
    void showFlushbarToast(FlushbarType type, const QString& message, const ToastOptions& options) override {
        toasts.append({type, message, options.useTranslate});
        EXPECT_EQ(options.duration, std::chrono::milliseconds(3000));
    }
    QList<Toast> toasts;
};

HttpError badResponse(int status, ResponseData body) {
    HttpResponse response;
    response.statusCode = status;
    response.data = std::move(body);
    return HttpError::badResponse(std::move(response));
}

// Builds an error that carries no response, so the mapping has just the kind to go by.
HttpError ofKind(HttpErrorKind kind) {
    return HttpError(RequestOptions{}, kind, QStringLiteral("failed"), QStringLiteral("failed"));
}

struct ToastCase {
    const char* name;
    // A factory rather than a stored exception: the exception_ptr is made when the test body runs,
    // not while the parameter table is built.
    std::function<std::exception_ptr()> error;
    ErrorToastText expected;
};

class ErrorToastTextTest : public ::testing::TestWithParam<ToastCase> {};

TEST_P(ErrorToastTextTest, MapsFailuresToWhatTheUserReads) {
    EXPECT_EQ(NetworkStateMixin::errorToastText(GetParam().error()), GetParam().expected);
}

// E is deduced from the argument, so make_exception_ptr keeps the concrete type. An
// AppHostRedirectError stays one instead of being cut down to a base class.
template <typename E> std::function<std::exception_ptr()> raise(E error) {
    return [error] { return std::make_exception_ptr(error); };
}

// True marks the text as a translation key. Texts from the server, built by shown() below, carry
// false because they are displayed as they are.
const ErrorToastText kServer{QStringLiteral("message.issue.server"), true};
const ErrorToastText kNetworkStateMixinNetwork{QStringLiteral("message.issue.network"), true};
const ErrorToastText kUnexpected{QStringLiteral("message.issue.unexpected"), true};
ErrorToastText shown(const char* text) {
    return {QString::fromUtf8(text), false};
}

// For 4xx answers the body decides: error.message first, or the first entry of errors, so the
// errors400 case gives "First" and drops "Second". A body without either, including an empty
// errors array or a list, falls back to "Http status error [404]" with its own status. For 5xx the
// body is ignored: 503 with the message "Maintenance" still gives the server key. Timeouts split
// by phase, with connecting counted as a network problem but sending and receiving as a server
// problem.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ErrorToastTextTest,
    ::testing::Values(
        ToastCase{"notHttp", raise(std::runtime_error("boom")), kUnexpected},
        ToastCase{"sendTimeout", raise(ofKind(HttpErrorKind::sendTimeout)), kServer},
        ToastCase{"receiveTimeout", raise(ofKind(HttpErrorKind::receiveTimeout)), kServer},
        ToastCase{"cancelled", raise(ofKind(HttpErrorKind::cancel)), kServer},
        ToastCase{"connectTimeout", raise(ofKind(HttpErrorKind::connectTimeout)), kNetworkStateMixinNetwork},
        ToastCase{"other", raise(ofKind(HttpErrorKind::other)), kNetworkStateMixinNetwork},
        ToastCase{"error422", raise(badResponse(422, Json{{"error", {{"message", "Wrong code"}}}})),
                  shown("Wrong code")},
        ToastCase{"errors400",
                  raise(badResponse(400, Json{{"errors",
                                               {{{"error", {{"message", "First"}}}},
                                                {{"error", {{"message", "Second"}}}}}}})),
                  shown("First")},
        ToastCase{"emptyErrors", raise(badResponse(400, Json{{"errors", Json::array()}})),
                  shown("Http status error [400]")},
        ToastCase{"emptyBody404", raise(badResponse(404, QString())), shown("Http status error [404]")},
        ToastCase{"otherMembers404", raise(badResponse(404, Json{{"detail", "x"}})),
                  shown("Http status error [404]")},
        ToastCase{"listBody", raise(badResponse(409, Json::array({1}))), shown("Http status error [409]")},
        ToastCase{"server503", raise(badResponse(503, Json{{"error", {{"message", "Maintenance"}}}})),
                  kServer},
        ToastCase{"server500Html", raise(badResponse(500, QStringLiteral("<html>oops</html>"))), kServer},
        ToastCase{"redirectLoop", raise(AppHostRedirectError(QStringLiteral("b.example"))), kServer}),
    [](const auto& info) { return std::string(info.param.name); });

class NetworkStateMixinTest : public ::testing::Test {
protected:
    RecordingToaster toaster;
    bool shownOnScreen = true;
    // The lambda reads shownOnScreen at the time of the call, so a test can hide the screen after
    // the mixin has been built.
    NetworkStateMixin mixin{&toaster, [this] { return shownOnScreen; }};
};

TEST_F(NetworkStateMixinTest, ProcessingFlagFollowsTheRequest) {
    EXPECT_FALSE(mixin.processing());
    bool seenDuring = false;
    const auto result = test::await(mixin.safeRequest<int>(
        [&]() -> QCoro::Task<int> {
            // Sampled inside the coroutine, since the flag is already back to false once await
            // returns.
            seenDuring = mixin.processing();
            co_return 7;
        },
        {}));
    EXPECT_TRUE(seenDuring);
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(mixin.processing());

    // With keepProcessing the flag outlives a successful request, so the caller can stay busy
    // through whatever follows.
    test::await(
        mixin.safeRequest<int>([]() -> QCoro::Task<int> { co_return 1; }, {}, /*keepProcessing*/ true));
    EXPECT_TRUE(mixin.processing());
}

TEST_F(NetworkStateMixinTest, FailureGoesToTheHandlerAndCompletesWithNothing) {
    std::exception_ptr handled;
    const auto result = test::await(mixin.safeRequest<int>(
        []() -> QCoro::Task<int> {
            throw ofKind(HttpErrorKind::other);
            // The unreachable co_return is what makes this lambda a coroutine. Without it the
            // exception would leave the plain call itself instead of being delivered through the
            // awaited task.
            co_return 0;
        },
        [&](const std::exception_ptr& error) { handled = error; }, true));
    EXPECT_FALSE(result);
    EXPECT_TRUE(handled);
    EXPECT_FALSE(mixin.processing()); // cleared on failure even with keepProcessing

    // A handler that throws replaces the request's error: the caller sees logic_error, not
    // runtime_error. The flag must still be cleared on that path.
    auto failingHandler = mixin.safeRequest<int>(
        []() -> QCoro::Task<int> {
            throw std::runtime_error("request");
            co_return 0;
        },
        [](const std::exception_ptr&) { throw std::logic_error("handler"); });
    EXPECT_THROW(test::await(std::move(failingHandler)), std::logic_error);
    EXPECT_FALSE(mixin.processing());
}

TEST_F(NetworkStateMixinTest, SuccessToastUnlessTheResultIsFalse) {
    const QString sent = QStringLiteral("Message sent");
    // A bool result of false counts as "not done", so the success message is held back even though
    // no exception was thrown.
    test::await(mixin.safeHandledRequest<bool>([]() -> QCoro::Task<bool> { co_return false; }, true, sent));
    EXPECT_TRUE(toaster.toasts.isEmpty());
    // An empty optional is not false, so this call produces the single toast expected at the end.
    // The two calls after it add none, one because its second argument is false and the other
    // because its message is empty.
    test::await(mixin.safeHandledRequest<std::optional<int>>(
        []() -> QCoro::Task<std::optional<int>> { co_return std::nullopt; }, true, sent));
    test::await(mixin.safeHandledRequest<bool>([]() -> QCoro::Task<bool> { co_return true; }, false, sent));
    test::await(
        mixin.safeHandledRequest<bool>([]() -> QCoro::Task<bool> { co_return true; }, true, QString()));
    EXPECT_EQ(toaster.toasts, (QList<Toast>{{FlushbarType::success, sent, false}}));
}

TEST_F(NetworkStateMixinTest, ErrorToastsForRealFailuresOnlyWhileTheScreenIsShown) {
    test::LocalService service;
    HttpClient client;
    client.baseOptions()->baseUrl = service.baseUrl();
    const QString fingerprint = service.fingerprint();
    // The local service's certificate is not verified by a known authority, so the client accepts
    // it by fingerprint: SHA-1 as upper-case hex pairs joined by colons, the same form that
    // fingerprint() returns.
    client.setBadCertificateCallback([fingerprint](const QSslCertificate& certificate, const QString&, int) {
        return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha1).toHex(':').toUpper()) ==
               fingerprint;
    });
    auto wrongPassword = [&]() -> QCoro::Task<HttpResponse> {
        RequestOptions options = client.compose(QStringLiteral("POST"), QStringLiteral("/sign_in"));
        options.data =
            Json{{"provider", "credentials"}, {"identifier", "alice@orvo.test"}, {"secret", "nope"}};
        co_return co_await client.fetch(options);
    };
    test::await(mixin.safeHandledRequest<HttpResponse>(wrongPassword));

    // Listening and closing again yields a port number that was free a moment ago, so connecting
    // to it is refused at once.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    HttpClient unreachable;
    unreachable.baseOptions()->baseUrl = QStringLiteral("https://127.0.0.1:%1").arg(port);
    auto refused = [&]() -> QCoro::Task<HttpResponse> {
        co_return co_await unreachable.fetch(unreachable.compose(QStringLiteral("GET"), QStringLiteral("/")));
    };
    test::await(mixin.safeHandledRequest<HttpResponse>(refused));

    // The same failure as before, now with the screen hidden. Three failing requests therefore
    // leave two toasts.
    shownOnScreen = false;
    test::await(mixin.safeHandledRequest<HttpResponse>(refused));

    EXPECT_EQ(toaster.toasts,
              (QList<Toast>{{FlushbarType::error, QStringLiteral("Invalid identifier or password"), false},
                            {FlushbarType::error, QStringLiteral("message.issue.network"), true}}));
}

} // namespace
} // namespace orvo
