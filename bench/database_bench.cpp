// The cost of SQLCipher: opening a file (key derivation) and 100,000 inserts in one
// transaction, each beside the same amalgamation used without a key; and the cost of
// one statement's trip from the interface thread to the connection's worker and back.
#include "database/sqlite/sqlite_database.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include "support/qt_bench_main.h"
#include "support/smoke.h"

#include <benchmark/benchmark.h>

namespace {

using orvo::SqliteDatabase;
using orvo::Statement;

// Fewer rows and iterations in the ctest smoke.
const int kRows = orvo::bench::fullOrSmoke(100000, 5000);

const QString kKey = QStringLiteral("3f1c9d62-5b7e-4a0f-8c21-9e4d7b6a5c30");

QString keyFor(const benchmark::State& state) {
    return state.range(0) ? kKey : QString();
}

void BM_OpenDatabase(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("open.db"));
    {
        auto db = QCoro::waitFor(SqliteDatabase::open(path, keyFor(state)));
        QCoro::waitFor(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
        QCoro::waitFor(db->close());
    }
    for (auto _ : state) {
        // The first read derives the key from the pass phrase.
        auto db = QCoro::waitFor(SqliteDatabase::open(path, keyFor(state)));
        benchmark::DoNotOptimize(QCoro::waitFor(db->userVersion()));
        QCoro::waitFor(db->close());
    }
}
BENCHMARK(BM_OpenDatabase)
    ->ArgName("encrypted")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvo::bench::fullOrSmoke(5, 1))
    ->UseRealTime();

void BM_Insert100kInOneTransaction(benchmark::State& state) {
    QTemporaryDir dir;
    auto db = QCoro::waitFor(SqliteDatabase::open(dir.filePath(QStringLiteral("insert.db")), keyFor(state)));
    QCoro::waitFor(db->execute(QStringLiteral(
        "CREATE TABLE rows (id INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL, n INTEGER)")));
    std::vector<Statement> statements;
    statements.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        statements.push_back(
            {QStringLiteral("INSERT INTO rows (uuid, n) VALUES (?1, ?2)"),
             {QStringLiteral("8d7f6e5c-4b3a-4210-9f8e-%1").arg(i, 12, 10, QLatin1Char('0')), i}});
    }
    for (auto _ : state) {
        auto results = QCoro::waitFor(db->batch(statements));
        benchmark::DoNotOptimize(results.size());
        state.PauseTiming();
        QCoro::waitFor(db->execute(QStringLiteral("DELETE FROM rows")));
        state.ResumeTiming();
    }
    QCoro::waitFor(db->close());
}
BENCHMARK(BM_Insert100kInOneTransaction)
    ->ArgName("encrypted")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(orvo::bench::fullOrSmoke(3, 1))
    ->UseRealTime();

// One awaited statement that does next to nothing: the time is the hand-off to the
// worker, its wake-up, and the resumption on a later turn of the event loop.
void BM_StatementRoundTrip(benchmark::State& state) {
    QTemporaryDir dir;
    auto db = QCoro::waitFor(SqliteDatabase::open(dir.filePath(QStringLiteral("trip.db")), keyFor(state)));
    QCoro::waitFor(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCoro::waitFor(db->rawQuery(QStringLiteral("SELECT 1"))));
    }
    QCoro::waitFor(db->close());
}
BENCHMARK(BM_StatementRoundTrip)->ArgName("encrypted")->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    return orvo::bench::runQtBenchmarks(argc, argv);
}
