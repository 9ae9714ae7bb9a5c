// Requests per second from one Networking client to the local stand-in service
// on loopback, beside curl on one keep-alive connection to the same endpoint of the
// same stand-in in the same run (BM_CurlSequentialRequests), and the time until the last of 20 concurrent requests with an
// expired token is answered (one renewal, every request re-sent).
#include "api/networking/networking.h"
#include "domain/device/device_info_service.h"
#include "foundation/env/app_env.h"

#include "support/local_service.h"
#include "support/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

using namespace orvo;

struct Service {
    test::LocalService standIn;
    std::unique_ptr<HttpClient> control;

    Service() {
        Networking::acceptCertificate(standIn.fingerprint(), QStringLiteral("127.0.0.1"), standIn.port());
        control = std::make_unique<HttpClient>();
        control->baseOptions()->baseUrl = origin();
        control->setBadCertificateCallback(&Networking::handleBadCertificate);
    }
    ~Service() { control.reset(); }
    QString origin() const { return standIn.origin(); }
    HttpResponse call(const QString& method, const QString& path, const Json& body) {
        RequestOptions options = control->compose(method, path);
        options.data = body;
        return QCoro::waitFor(control->fetch(options));
    }
    AuthToken signIn() {
        const HttpResponse reply = call(QStringLiteral("POST"), QStringLiteral("/api/apps/v2/sign_in"),
                                        Json{{"provider", "credentials"},
                                             {"identifier", "alice@orvo.test"},
                                             {"secret", "alice-Password-1"}});
        return AuthToken::fromResponseMap((*reply.json())["data"]);
    }
};

std::unique_ptr<Service>& serviceInstance() {
    static std::unique_ptr<Service> instance;
    return instance;
}

Service& service() {
    if (!serviceInstance()) {
        serviceInstance() = std::make_unique<Service>();
    }
    return *serviceInstance();
}

std::shared_ptr<Networking> signedInClient() {
    const AuthToken token = service().signIn();
    return Networking::fromBaseUrl(service().origin() + Networking::kApiPath, token.accessToken, std::nullopt,
                                   token.refreshToken);
}

QCoro::Task<> awaitAll(std::vector<QCoro::Task<ResponseData>> tasks) {
    for (auto& task : tasks) {
        co_await std::move(task);
    }
}

void BM_SequentialRequests(benchmark::State& state) {
    auto networking = signedInClient();
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCoro::waitFor(networking->getRaw(QStringLiteral("/security_settings"))));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SequentialRequests)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The peer: one curl process fetches the endpoint many times over one kept-alive
// connection; the time counted is curl's own per-transfer time after the first
// (which carries the TLS handshake), so process start-up is not in the figure.
void BM_CurlSequentialRequests(benchmark::State& state) {
    const AuthToken token = service().signIn();
    const QString url = service().origin() + Networking::kApiPath + QStringLiteral("/security_settings");
    const int transfers = 201;
    for (auto _ : state) {
        QStringList arguments{QStringLiteral("-sk"), QStringLiteral("--keepalive"), QStringLiteral("-H"),
                              QStringLiteral("Authorization: Bearer ") + token.accessToken,
                              QStringLiteral("-w"), QStringLiteral("%{time_total} %{num_connects}\\n")};
        for (int i = 0; i < transfers; ++i) {
            arguments << QStringLiteral("-o") << QStringLiteral("/dev/null") << url;
        }
        QProcess curl;
        curl.start(QStringLiteral("curl"), arguments);
        if (!curl.waitForFinished(60000) || curl.exitCode() != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        const QList<QByteArray> lines = curl.readAllStandardOutput().trimmed().split('\n');
        double seconds = 0;
        int reused = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].split(' ');
            seconds += fields.value(0).toDouble();
            reused += fields.value(1) == "0" ? 1 : 0;
        }
        if (lines.size() != transfers || reused != transfers - 1) {
            state.SkipWithError("curl did not keep its connection");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(state.iterations() * (transfers - 1));
}
BENCHMARK(BM_CurlSequentialRequests)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_ConcurrentRequests(benchmark::State& state) {
    auto networking = signedInClient();
    const int inFlight = int(state.range(0));
    for (auto _ : state) {
        std::vector<QCoro::Task<ResponseData>> tasks;
        for (int i = 0; i < inFlight; ++i) {
            tasks.push_back(networking->getRaw(QStringLiteral("/security_settings")));
        }
        QCoro::waitFor(awaitAll(std::move(tasks)));
    }
    state.SetItemsProcessed(state.iterations() * inFlight);
}
BENCHMARK(BM_ConcurrentRequests)->Arg(6)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExpiredTokenStorm(benchmark::State& state) {
    auto networking = signedInClient();
    for (auto _ : state) {
        state.PauseTiming();
        service().call(QStringLiteral("POST"), QStringLiteral("/__test/configure"),
                       Json{{"expire_tokens", true}});
        state.ResumeTiming();
        std::vector<QCoro::Task<ResponseData>> tasks;
        for (int i = 0; i < 20; ++i) {
            tasks.push_back(networking->getRaw(QStringLiteral("/profile")));
        }
        QCoro::waitFor(awaitAll(std::move(tasks)));
    }
}
BENCHMARK(BM_ExpiredTokenStorm)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir support;
    return orvo::bench::runQtBenchmarks(
        argc, argv,
        [&] {
            AppEnv::setSupportDirForTesting(support.path());
            QCoro::waitFor(DeviceInfoService::initialize());
        },
        // While the event loop's TLS backend is still there.
        [] { serviceInstance().reset(); });
}
