// The contacts directory on an encrypted user database of 20,000 individuals (and a
// few hundred groups), built once per process: the contacts view's first page, a
// name search, and the store side of a full sync of the individuals (2,000 per page)
// with the longest time the interface thread was blocked meanwhile; and the whole
// sync of 20,000 individuals from the stand-in over HTTPS, measured the same way.
#include "api/apis/auth_api.h"
#include "api/networking/networking.h"
#include "api/resolver/data_resolver.h"
#include "database/repositories/contacts_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info.h"
#include "engine/contacts/contacts_manager.h"
#include "foundation/env/app_env.h"
#include "foundation/platform/in_memory_secure_storage.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include "support/local_service.h"
#include "support/qt_bench_main.h"
#include "support/smoke.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include <time.h>

namespace {

using namespace orvo;

constexpr std::int64_t kMe = 12;
// Fewer individuals and iterations in the ctest smoke (still several pages).
const int kIndividuals = bench::fullOrSmoke(20000, 3000);
constexpr int kPage = 2000;
const char* const kFirst[] = {"Ann", "Bob", "Cy", "Dee", "Eve", "Finn", "Gus", "Hal", "Ivy", "Joann"};
const char* const kLast[] = {"Lee", "Stone", "Park", "Adams", "Zed", "Leeds", "Moss", "Ng", "Ortiz", "Price"};

std::vector<IndividualEntity> individuals() {
    std::vector<IndividualEntity> all;
    all.reserve(kIndividuals);
    for (int i = 0; i < kIndividuals; ++i) {
        IndividualEntity person;
        person.orvoId = 1000 + i;
        person.contactType = OrvoContactType::user;
        person.firstName = QString::fromLatin1(kFirst[i % 10]) + QString::number(i / 100);
        person.lastName = QString::fromLatin1(kLast[(i / 10) % 10]);
        person.email = QStringLiteral("user%1@example.org").arg(i);
        person.origin = QStringLiteral("org");
        person.service = false;
        person.sharedGroupOrvoIds = {static_cast<std::int64_t>(i % 200)};
        person.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(1750000000000 + i, Qt::UTC);
        all.push_back(std::move(person));
    }
    return all;
}

void pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

void ensureDatabase() {
    static bool ready = false;
    if (ready) {
        return;
    }
    static QTemporaryDir dir;
    AppEnv::setSupportDirForTesting(dir.path());
    UserStoreManager::setStorage(std::make_shared<InMemorySecureStorage>());
    QCoro::waitFor(DatabaseService::ensureInitialized(true));
    QCoro::waitFor(DatabaseService::startOpeningUserDatabase(
        kMe, []() -> QCoro::Task<std::optional<bool>> { co_return false; }));
    QCoro::waitFor(DatabaseService::userDatabase()->individualsDao().upsertAll(individuals()));
    std::vector<OrganizationGroupEntity> groups;
    for (int i = 0; i < 200; ++i) {
        OrganizationGroupEntity group;
        group.orvoId = i;
        group.name = QStringLiteral("Group %1").arg(i);
        group.roleType = i % 4 == 0;
        group.contactType = group.roleType ? OrvoContactType::roleGroup : OrvoContactType::organizationGroup;
        group.lastUpdatedAt = QDateTime::currentDateTimeUtc();
        groups.push_back(group);
    }
    QCoro::waitFor(ContactsRepository::upsertOrganizationGroupList(groups));
    ready = true;
}

ContactsRepository::ContactsViewQuery viewQuery(QString search) {
    return {.userOrvoId = kMe,
            .contactTypes = {OrvoContactType::user, OrvoContactType::organizationGroup,
                             OrvoContactType::messagingGroup, OrvoContactType::onCallGroup,
                             OrvoContactType::roleGroup},
            .limit = 30,
            .search = std::move(search)};
}

void waitFirst(LiveQuery<std::vector<ContactView>> query) {
    bool got = false;
    Subscription subscription = query.listen([&](const std::vector<ContactView>& rows) {
        benchmark::DoNotOptimize(rows.data());
        got = true;
    });
    while (!got) {
        pump();
    }
}

void BM_ContactsViewFirstPage(benchmark::State& state) {
    ensureDatabase();
    for (auto _ : state) {
        waitFirst(ContactsRepository::streamContactsViews(viewQuery(QString())));
    }
}
BENCHMARK(BM_ContactsViewFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ContactsViewNameSearch(benchmark::State& state) {
    ensureDatabase();
    for (auto _ : state) {
        waitFirst(ContactsRepository::streamContactsViews(viewQuery(QStringLiteral("ann5 lee"))));
    }
}
BENCHMARK(BM_ContactsViewNameSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

// The longest gap between 1 ms ticks of the interface thread, in wall time and in the
// thread's own CPU time: on a loaded machine a wall gap can be a wait for a core, and
// the CPU figure shows how much of the longest one the thread spent working.
class BlockProbe {
public:
    BlockProbe() {
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const double wall = static_cast<double>(m_sinceTick.nsecsElapsed()) / 1e6;
            const double cpu = threadCpuMs();
            if (wall > m_worst) {
                m_worst = wall;
                m_worstCpu = cpu - m_cpuAtTick;
            }
            m_mostCpu = std::max(m_mostCpu, cpu - m_cpuAtTick);
            m_sinceTick.restart();
            m_cpuAtTick = cpu;
        });
        m_ticker.start();
        m_sinceTick.start();
        m_cpuAtTick = threadCpuMs();
    }
    double worstMs() const { return m_worst; }
    double worstCpuMs() const { return m_worstCpu; }
    // The most CPU time the thread spent between two ticks, in whichever gap.
    double mostCpuMs() const { return m_mostCpu; }

private:
    static double threadCpuMs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }

    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    double m_worst = 0;
    double m_worstCpu = 0;
    double m_mostCpu = 0;
    double m_cpuAtTick = 0;
};

// The store calls of a full sync as ContactsManager makes them: mark, ten pages of
// 2,000, mark again, with a watching first page. Counters: "maxBlockMs", the longest
// gap between 1 ms ticks of the interface thread, "maxBlockCpuMs", the thread's own
// CPU time in that gap, and "maxCpuGapMs", the most CPU time it spent in any gap.
void BM_FullIndividualsSyncStoreSide(benchmark::State& state) {
    ensureDatabase();
    const std::vector<IndividualEntity> all = individuals();
    double maxBlockMs = 0;
    double maxBlockCpuMs = 0;
    double maxCpuGapMs = 0;
    for (auto _ : state) {
        int emissions = 0;
        LiveQuery<std::vector<ContactView>> live =
            ContactsRepository::streamContactsViews(viewQuery(QString()));
        Subscription subscription = live.listen([&](const std::vector<ContactView>&) { ++emissions; });
        BlockProbe probe;
        QCoro::waitFor([&]() -> QCoro::Task<> {
            std::vector<std::int64_t> ids =
                co_await ContactsRepository::findIdsOfIndividualsWithOriginExceptOrvoId(kMe);
            co_await ContactsRepository::markContactsWithStatus(std::move(ids));
            for (int start = 0; start < kIndividuals; start += kPage) {
                co_await ContactsRepository::upsertIndividuals(std::vector<IndividualEntity>(
                    all.begin() + start, all.begin() + std::min(start + kPage, kIndividuals)));
            }
            co_await ContactsRepository::markSyncingContactsAsDeleted();
        }());
        if (probe.worstMs() > maxBlockMs) {
            maxBlockMs = probe.worstMs();
            maxBlockCpuMs = probe.worstCpuMs();
        }
        maxCpuGapMs = std::max(maxCpuGapMs, probe.mostCpuMs());
        benchmark::DoNotOptimize(emissions);
    }
    state.counters["maxBlockMs"] = maxBlockMs;
    state.counters["maxBlockCpuMs"] = maxBlockCpuMs;
    state.counters["maxCpuGapMs"] = maxCpuGapMs;
}
BENCHMARK(BM_FullIndividualsSyncStoreSide)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench::fullOrSmoke(3, 1));

// The forced full sync of the stand-in's 20,000 individuals (ten pages) and a few
// groups, through ContactsManager, with a watching first page of the contacts view.
void BM_FullSyncFromStandIn(benchmark::State& state) {
    ensureDatabase();
    static test::LocalService standIn;
    static bool signedIn = false;
    if (!signedIn) {
        DataResolver::setConnectivityForTesting([]() -> QCoro::Task<bool> { co_return true; });
        Networking::acceptCertificate(standIn.fingerprint(), QStringLiteral("127.0.0.1"), standIn.port());
        auto anonymous = Networking::fromBaseUrl(standIn.baseUrl(), std::nullopt, DeviceInfo{});
        const SignInResponse reply = QCoro::waitFor(
            AuthAPI::signIn(std::nullopt, std::nullopt, QString(), QStringLiteral("alice@orvo.test"),
                            std::nullopt, QStringLiteral("alice-Password-1"), QString(), anonymous));
        Networking::setInstance(
            Networking::fromBaseUrl(standIn.baseUrl(), reply.accessToken, DeviceInfo{}, reply.refreshToken));
        standIn.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                        Json{{"individuals", kIndividuals},
                             {"groups", 50},
                             {"roles", 20},
                             {"oncall", 10},
                             {"first_id", 1000}});
        signedIn = true;
    }
    double maxBlockMs = 0;
    double maxBlockCpuMs = 0;
    double maxCpuGapMs = 0;
    for (auto _ : state) {
        int emissions = 0;
        LiveQuery<std::vector<ContactView>> live =
            ContactsRepository::streamContactsViews(viewQuery(QString()));
        Subscription subscription = live.listen([&](const std::vector<ContactView>&) { ++emissions; });
        BlockProbe probe;
        QCoro::waitFor(ContactsManager::syncAllContacts(1001, true, {}));
        if (probe.worstMs() > maxBlockMs) {
            maxBlockMs = probe.worstMs();
            maxBlockCpuMs = probe.worstCpuMs();
        }
        maxCpuGapMs = std::max(maxCpuGapMs, probe.mostCpuMs());
        benchmark::DoNotOptimize(emissions);
    }
    state.counters["maxBlockMs"] = maxBlockMs;
    state.counters["maxBlockCpuMs"] = maxBlockCpuMs;
    state.counters["maxCpuGapMs"] = maxCpuGapMs;
}
BENCHMARK(BM_FullSyncFromStandIn)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(bench::fullOrSmoke(2, 1));

} // namespace

int main(int argc, char** argv) {
    return orvo::bench::runQtBenchmarks(argc, argv, {}, [] {
        QCoro::waitFor(DatabaseService::closeUserDatabase());
        QCoro::waitFor(DatabaseService::closeAppDatabase());
    });
}
