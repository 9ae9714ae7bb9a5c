// The time from a user's sign-in to a registered messaging session, through the
// real AuthBloc against the local stand-in over HTTPS and SIP over TLS on
// loopback, split into its steps by the sign-in's own log lines. Every iteration
// is a first sign-in on this device (the account is removed afterwards): the
// sign-in request, the device check, the key-pair fetch and decryption, the
// presence request, the user database's creation with its key derivation, the
// key-pair sync, the SIP address request and the engine start, which completes
// once the session has registered over TLS.
#include "auth/auth_bloc.h"
#include "database/repositories/app_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/connectivity/connectivity_service.h"
#include "foundation/env/app_env.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/in_memory_secure_storage.h"
#include "messaging/log/sip_log.h"

#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/qt_bench_main.h"
#include "support/smoke.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <stdexcept>

namespace {

using namespace orvo;

// Where each step ends: the first log line after it, in the order of the flow.
struct Marker {
    const char* step;
    const char* text;
};
const Marker kMarkers[] = {
    {"signInRequest", "Update app session"},
    {"deviceCheck", "Get/adding app user"},
    {"keyPairFetchDecrypt", "Update user presence status"},
    {"presenceRequest", "Initialize crypto with"},
    {"userDbOpenWithKdf", "initialized!"},
    {"keyPairSync", "Initialize blocs"},
    {"toAuthorized", "Authorized user: "},
    {"sipInfoRequest", "SIP settings: port"},
    {"engineStartAndRegister", "ChatManager initialized."},
};

// Milliseconds since the sign-in began at which each marker was first logged.
class StepClock {
public:
    void start() {
        m_seen.clear();
        m_clock.restart();
    }
    void onRecord(const QString& record) {
        for (const Marker& marker : kMarkers) {
            if (!m_seen.count(marker.step) && record.contains(QLatin1String(marker.text))) {
                m_seen[marker.step] = double(m_clock.nsecsElapsed()) / 1e6;
            }
        }
    }
    double elapsedMs() const { return double(m_clock.nsecsElapsed()) / 1e6; }
    std::optional<double> at(const char* step) const {
        const auto it = m_seen.find(step);
        return it == m_seen.end() ? std::nullopt : std::optional(it->second);
    }

private:
    QElapsedTimer m_clock;
    std::map<std::string, double> m_seen;
};

StepClock& stepClock() {
    static StepClock clock;
    return clock;
}

bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Fixture {
    QTemporaryDir dir;
    std::unique_ptr<test::LocalService> standIn;
    std::shared_ptr<test::EngineKeys> keys = std::make_shared<test::EngineKeys>();
    std::shared_ptr<test::EngineContacts> contacts = std::make_shared<test::EngineContacts>();
    std::unique_ptr<AuthBloc> bloc;
    double appDbOpenMs = 0;

    Fixture() {
        AppEnv::setSupportDirForTesting(dir.path());
        AppLog::initialize(); // the sign-in logs as in production; its lines mark the steps
        UserStoreManager::setStorage(std::make_shared<InMemorySecureStorage>());
        QElapsedTimer appDb;
        appDb.start();
        QCoro::waitFor(DatabaseService::ensureInitialized(true));
        appDbOpenMs = double(appDb.nsecsElapsed()) / 1e6;
        QCoro::waitFor(DeviceInfoService::initialize());
        SipLog::initialize();
        QCoro::waitFor(ConnectivityService::initialize(
            std::make_shared<ManualConnectivityReader>(ConnectivityResult::ethernet)));
        standIn = std::make_unique<test::LocalService>(test::LocalService::Settings{.caSigned = true});
        test::trustService(standIn->caCertificatePath(), standIn->fingerprint(), standIn->port());

        AuthBlocOptions options;
        options.device.deviceId = QStringLiteral("3f2b8c1e-2f4d-4f8e-9a1b-0c2d3e4f5a6b");
        options.device.deviceOs = QStringLiteral("linux");
        options.defaultAppHost = standIn->host();
        options.engineDependencies = [this](const AppUserEntity&) {
            ChatEngineDependencies dependencies;
            dependencies.contacts = contacts;
            dependencies.keys = keys;
            dependencies.environment = test::engineEnvironment();
            return dependencies;
        };
        bloc = std::make_unique<AuthBloc>(options);
        bloc->add(AuthEventAppStarted{});
        if (!spinUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }, 20000)) {
            throw std::runtime_error("the auth bloc did not start");
        }
        AppLog::setRecordSinkForTesting(
            [](AppLogLevel, const QString& record) { stepClock().onRecord(record); });
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_SignInToRegisteredSession(benchmark::State& state) {
    Fixture& f = fixture();
    const test::EngineAccount alice = test::alice();
    std::map<std::string, double> sums;
    double registeredSum = 0;
    for (auto _ : state) {
        stepClock().start();
        QCoro::waitFor(f.bloc->authorizeUser(alice.identifier, false, alice.password, alice.id));
        if (!spinUntil([] { return ChatManager::hasCurrent() && ChatManager::isConnected(); }, 30000)) {
            state.SkipWithError("the session did not register");
            break;
        }
        const double registered = stepClock().elapsedMs();
        registeredSum += registered;
        double previous = 0;
        for (const Marker& marker : kMarkers) {
            const double at = stepClock().at(marker.step).value_or(previous);
            sums[marker.step] += at - previous;
            previous = at;
        }
        sums["afterEngineStart"] += registered - previous;

        state.PauseTiming();
        f.bloc->add(AuthEventSignOut{});
        spinUntil([&] { return f.bloc->state().status == AuthStateStatus::unauthorized; }, 30000);
        // The next iteration is a first sign-in again.
        QCoro::waitFor(AppRepository::completelyDeleteAppUserByOrvoId(alice.id));
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    if (n > 0) {
        for (const auto& [step, sum] : sums) {
            state.counters[step + "_ms"] = sum / n;
        }
        state.counters["total_ms"] = registeredSum / n;
    }
    state.counters["appDbOpenOnce_ms"] = f.appDbOpenMs;
}
BENCHMARK(BM_SignInToRegisteredSession)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench::fullOrSmoke(3, 1));

} // namespace

int main(int argc, char** argv) {
    return orvo::bench::runQtBenchmarks(argc, argv, {}, [] {
        AppLog::setRecordSinkForTesting({});
        Fixture& f = fixture();
        QCoro::waitFor(f.bloc->close());
        f.bloc.reset();
        QCoro::waitFor(ChatManager::destroy());
        QCoro::waitFor(DatabaseService::closeUserDatabase());
        QCoro::waitFor(DatabaseService::closeAppDatabase());
        f.standIn.reset();
    });
}
