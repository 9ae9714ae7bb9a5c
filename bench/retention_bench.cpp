// The retention pass over an expired history: N messages in 500 conversations, all
// received 90 days ago, marked by a 60-day period. Beside it, the same marking as one
// UPDATE run by the SQLCipher shell on a copy of the same encrypted file, so the
// figures can be read against what SQLite itself needs.
//
// Counters: rss_growth_mb (resident size after the pass minus before), max_turn_ms
// (the longest gap between two turns of the interface thread's event loop while the
// pass runs), shell_update_ms (the single UPDATE in the shell, its process included),
// shell_update_no_status_indexes_ms (the same after dropping the indexes that hold the
// status, so the share of their upkeep shows).
#include "auth/retention_manager.h"
#include "database/repositories/chat_repository.h"
#include "database/secrets/database_secret.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "foundation/env/app_env.h"
#include "foundation/platform/in_memory_secure_storage.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>

#include "support/qt_bench_main.h"
#include "support/smoke.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

using namespace orvo;

constexpr std::int64_t kMe = 12;
constexpr int kConversations = 500;
constexpr qint64 kDayMs = 86'400'000;

QString conversationUuid(int i) {
    return QStringLiteral("e0a8f1e2-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
}

double residentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
        }
    }
    return 0;
}

// A fresh user database of its own folder holding `count` expired messages.
void openWithExpiredHistory(QTemporaryDir& dir, int count) {
    AppEnv::setSupportDirForTesting(dir.path());
    UserStoreManager::setStorage(std::make_shared<InMemorySecureStorage>());
    QCoro::waitFor(DatabaseService::ensureInitialized(true));
    QCoro::waitFor(DatabaseService::startOpeningUserDatabase(
        kMe, []() -> QCoro::Task<std::optional<bool>> { co_return false; }));
    auto db = DatabaseService::userDatabase()->database();
    const qint64 base = QDateTime::currentMSecsSinceEpoch() - 90 * kDayMs;
    std::vector<Statement> statements;
    const QString conversation = QStringLiteral(
        "INSERT INTO conversations (uuid, subject, contact_orvo_id, contact_type, status, type, "
        "last_updated_at, is_muted, is_starred, is_hidden_by_retention) VALUES (?1, ?2, ?3, 0, 0, 0, ?4, 0, "
        "0, 0)");
    for (int i = 0; i < kConversations; ++i) {
        statements.push_back({conversation,
                              {conversationUuid(i), QStringLiteral("Subject %1").arg(i),
                               static_cast<long long>(1000 + i), static_cast<long long>(base)}});
    }
    QCoro::waitFor(db->batch(std::exchange(statements, {})));
    const QString message =
        QStringLiteral("INSERT INTO chat_messages (uuid, conversation_uuid, created_at, server_received_at, "
                       "device_received_at, read_at, sender_orvo_id, text, is_ack_required, priority, type, "
                       "is_starred, status) VALUES (?1, ?2, ?3, ?3, ?3, ?3, ?4, ?5, 0, 1, 1, 0, ?6)");
    for (int i = 0; i < count; ++i) {
        statements.push_back(
            {message,
             {QStringLiteral("7e1d0c9b-8a7f-4e6d-9c5b-%1").arg(i, 12, 10, QLatin1Char('0')),
              conversationUuid(i % kConversations), static_cast<long long>(base + i),
              static_cast<long long>(1000 + i % kConversations),
              QStringLiteral("message %1 about the ward round and the patient in bed %2").arg(i).arg(i % 97),
              static_cast<int>(i % 3 == 0 ? ChatMessageStatus::read : ChatMessageStatus::received)}});
        if (statements.size() >= 10000) {
            QCoro::waitFor(db->batch(std::exchange(statements, {})));
        }
    }
    QCoro::waitFor(db->batch(std::exchange(statements, {})));
    QCoro::waitFor(db->execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")));
}

void closeDatabases() {
    QCoro::waitFor(DatabaseService::closeUserDatabase());
    QCoro::waitFor(DatabaseService::closeAppDatabase());
    DatabaseService::resetForTesting();
}

// The indexes of chat_messages that hold the status: the marking rewrites an entry of each
// (of the unread one only for unread messages).
const QStringList kStatusIndexes{QStringLiteral("index_chat_messages_status"),
                                 QStringLiteral("query_index_chat_messages_unread")};

// The shell's UPDATE over a copy of the file, with the same predicate and new status;
// `dropStatusIndexes` drops those indexes first, in the same process.
double shellUpdateMs(const QString& file, const QString& key, bool dropStatusIndexes = false) {
    const QString copy = file + QStringLiteral(".shell-copy");
    QFile::remove(copy);
    if (!QFile::copy(file, copy)) {
        return -1;
    }
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVO_DB_KEY"), key);
    shell.setProcessEnvironment(env);
    const qint64 cutOff = QDateTime::currentMSecsSinceEpoch() - 60 * kDayMs;
    QElapsedTimer timer;
    timer.start();
    QString sql;
    if (dropStatusIndexes) {
        for (const QString& index : kStatusIndexes) {
            sql += QStringLiteral("DROP INDEX `%1`; ").arg(index);
        }
    }
    sql +=
        QStringLiteral("UPDATE chat_messages SET status = %1 WHERE status <> %1 AND server_received_at < %2")
            .arg(static_cast<int>(ChatMessageStatus::deleted))
            .arg(cutOff);
    shell.start(QStringLiteral(ORVO_SQLCIPHER_SHELL), {copy, sql});
    shell.waitForFinished(600'000);
    const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    QFile::remove(copy);
    return shell.exitCode() == 0 ? ms : -1;
}

void BM_RetentionPass(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    double rssGrowth = 0;
    double maxTurn = 0;
    double shellMs = 0;
    double shellNoIndexesMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        openWithExpiredHistory(dir, count);
        const QString file = DatabaseService::getUserDatabasePath(kMe);
        const QString key = QCoro::waitFor(DatabaseSecret::getUserDbSecret(kMe, false));
        shellMs = shellUpdateMs(file, key);
        shellNoIndexesMs = shellUpdateMs(file, key, true);
        const double before = residentMb();
        // Measures the gaps between turns of the loop while the pass runs.
        QElapsedTimer sinceTurn;
        double longest = 0;
        QTimer watch;
        watch.setTimerType(Qt::PreciseTimer);
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            longest = std::max(longest, static_cast<double>(sinceTurn.nsecsElapsed()) / 1e6);
            sinceTurn.restart();
        });
        state.ResumeTiming();

        sinceTurn.start();
        watch.start();
        const RetentionManager::ExpiredMessages expired =
            QCoro::waitFor(RetentionManager::markExpiredMessages(
                QDateTime::currentDateTime().addMSecs(-60 * kDayMs), QDateTime::currentDateTime()));
        watch.stop();

        state.PauseTiming();
        if (expired.count != count) {
            state.SkipWithError("not every expired message was marked");
        }
        rssGrowth = residentMb() - before;
        maxTurn = longest;
        closeDatabases();
        state.ResumeTiming();
    }
    state.counters["rss_growth_mb"] = rssGrowth;
    state.counters["max_turn_ms"] = maxTurn;
    state.counters["shell_update_ms"] = shellMs;
    state.counters["shell_update_no_status_indexes_ms"] = shellNoIndexesMs;
}
// One small history in the ctest smoke.
BENCHMARK(BM_RetentionPass)
    ->Apply([](benchmark::internal::Benchmark* b) {
        if (bench::smokeRun()) {
            b->Arg(2'000);
        } else {
            b->Arg(10'000)->Arg(100'000);
        }
    })
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return orvo::bench::runQtBenchmarks(argc, argv);
}
