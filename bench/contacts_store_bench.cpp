// The contacts directory on an encrypted user database of 20,000 individuals (and a
// few hundred groups), built once per process: the contacts view's first page, a
// name search, and the store side of a full sync of the individuals (2,000 per page)
// with the longest time the interface thread was blocked meanwhile.
#include "database/repositories/contacts_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "foundation/env/app_env.h"
#include "foundation/platform/in_memory_secure_storage.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include "support/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace orvo;

constexpr std::int64_t kMe = 12;
constexpr int kIndividuals = 20000;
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

// Mark, ten pages of 2,000, mark again, with a watching first page; the counter
// "maxBlockMs" is the longest gap between 1 ms ticks of the interface thread.
void BM_FullIndividualsSyncStoreSide(benchmark::State& state) {
    ensureDatabase();
    const std::vector<IndividualEntity> all = individuals();
    double maxBlockMs = 0;
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        sinceTick.start();
        double worst = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            worst = std::max(worst, static_cast<double>(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
        });
        int emissions = 0;
        LiveQuery<std::vector<ContactView>> live =
            ContactsRepository::streamContactsViews(viewQuery(QString()));
        Subscription subscription = live.listen([&](const std::vector<ContactView>&) { ++emissions; });
        ticker.start();
        sinceTick.restart();
        QCoro::waitFor([&]() -> QCoro::Task<> {
            const std::vector<IndividualEntity> toSync =
                co_await ContactsRepository::findAllIndividualsExceptOrvoId(kMe);
            std::vector<std::int64_t> ids;
            for (const IndividualEntity& person : toSync) {
                ids.push_back(person.orvoId);
            }
            co_await ContactsRepository::markContactsWithStatus(ids);
            for (int start = 0; start < kIndividuals; start += kPage) {
                co_await DatabaseService::userDatabase()->individualsDao().upsertAll(
                    std::vector<IndividualEntity>(all.begin() + start, all.begin() + start + kPage));
            }
            co_await ContactsRepository::markSyncingContactsAsDeleted();
        }());
        ticker.stop();
        maxBlockMs = std::max(maxBlockMs, worst);
        benchmark::DoNotOptimize(emissions);
    }
    state.counters["maxBlockMs"] = maxBlockMs;
}
BENCHMARK(BM_FullIndividualsSyncStoreSide)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    return orvo::bench::runQtBenchmarks(argc, argv, {}, [] {
        QCoro::waitFor(DatabaseService::closeUserDatabase());
        QCoro::waitFor(DatabaseService::closeAppDatabase());
    });
}
