#include "database/changes/change_listener.h"
#include "database/sqlite/commit_sync.h"
#include "database/sqlite/key_derivation.h"
#include "database/sqlite/sqlite_database.h"
#include "database/sqlite/sqlite_exception.h"
#include "foundation/async/completion.h"
#include "foundation/log/app_log.h"
#include "support/database_test_support.h"
#include "support/test_support.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace orvo {
namespace {

class SqliteDatabaseTest : public ::testing::Test {
protected:
    std::shared_ptr<SqliteDatabase> openPlain(const QString& name = QStringLiteral("plain.db")) {
        return test::await(SqliteDatabase::open(m_dir.filePath(name)));
    }
    QTemporaryDir m_dir;
};

TEST_F(SqliteDatabaseTest, ClassifiesStatementsByTheirWrittenTable) {
    auto db = openPlain();
    test::await(db->execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)")));
    test::await(db->execute(QStringLiteral("CREATE TABLE u (id INTEGER PRIMARY KEY, v TEXT)")));
    struct Case {
        const char* sql;
        StatementKind kind;
        const char* table;
    };
    const Case cases[] = {
        {"INSERT INTO t (v) VALUES ('a')", StatementKind::insert, "t"},
        {"insert or replace into `u` (id, v) values (1, 'x')", StatementKind::insert, "u"},
        {"WITH n AS (SELECT 2 AS id) INSERT INTO u (id, v) SELECT id, 'y' FROM n", StatementKind::insert,
         "u"},
        {"UPDATE t SET v = (SELECT v FROM u WHERE id = 1)", StatementKind::update, "t"},
        {"DELETE FROM u WHERE id IN (SELECT id FROM t)", StatementKind::remove, "u"},
        {"  -- leading comment\n SELECT * FROM t JOIN u", StatementKind::select, ""},
        {"PRAGMA user_version", StatementKind::other, ""},
        {"CREATE INDEX i_t_v ON t (v)", StatementKind::other, ""},
    };
    for (const Case& c : cases) {
        StatementResult result = test::await(db->run(Statement{QString::fromUtf8(c.sql), {}}));
        EXPECT_EQ(result.kind, c.kind) << c.sql;
        EXPECT_EQ(result.table, QString::fromUtf8(c.table)) << c.sql;
    }
}

QStringList values(SqliteDatabase& db, const char* sql = "SELECT v FROM t ORDER BY rowid") {
    QStringList out;
    for (const SqlRow& row : test::await(db.rawQuery(QString::fromUtf8(sql)))) {
        out << row.text(QStringLiteral("v"));
    }
    return out;
}

QCoro::Task<> insertValue(std::shared_ptr<SqliteDatabase> db, QString value, bool* done) {
    co_await db->execute(QStringLiteral("INSERT INTO t (v) VALUES (?1)"), {value});
    *done = true;
}

TEST_F(SqliteDatabaseTest, TransactionsAreExclusiveAndTheirStatementsJoinThem) {
    auto db = openPlain();
    test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
    Completion<> release;
    bool outsideDone = false;
    auto transaction = db->transaction([&](DatabaseExecutor& txn) -> QCoro::Task<> {
        co_await txn.execute(QStringLiteral("INSERT INTO t (v) VALUES ('in-1')"));
        co_await release;
        co_await txn.execute(QStringLiteral("INSERT INTO t (v) VALUES ('in-2')"));
        co_await txn.transaction([](DatabaseExecutor& inner) -> QCoro::Task<> {
            EXPECT_TRUE(inner.isInTransaction());
            co_await inner.execute(QStringLiteral("INSERT INTO t (v) VALUES ('nested')"));
        });
    });
    auto outside = insertValue(db, QStringLiteral("out"), &outsideDone);
    test::drainEvents();
    EXPECT_FALSE(outsideDone) << "another caller's statement must wait for the transaction";
    release.complete();
    test::await(std::move(transaction));
    test::await(std::move(outside));
    EXPECT_TRUE(outsideDone);
    EXPECT_EQ(values(*db), (QStringList{"in-1", "in-2", "nested", "out"}));
}

TEST_F(SqliteDatabaseTest, AnnouncementsWaitForTheCommitAndARollbackDropsThem) {
    auto db = openPlain();
    test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
    auto listener = std::make_shared<ChangeListener>();
    QStringList heard;
    Subscription subscription = listener->listen([&](const QString& table) { heard << table; });

    Completion<> release;
    auto committed = db->transaction([&](DatabaseExecutor& txn) -> QCoro::Task<> {
        co_await txn.execute(QStringLiteral("INSERT INTO t (v) VALUES ('kept')"));
        txn.announce(listener, QStringLiteral("t"));
        co_await release;
    });
    test::drainEvents();
    EXPECT_TRUE(heard.isEmpty()) << "nothing is announced before the commit";
    release.complete();
    test::await(std::move(committed));
    test::drainEvents();
    EXPECT_EQ(heard, QStringList{"t"});

    heard.clear();
    auto rolledBack = db->transaction([&](DatabaseExecutor& txn) -> QCoro::Task<> {
        co_await txn.execute(QStringLiteral("INSERT INTO t (v) VALUES ('dropped')"));
        txn.announce(listener, QStringLiteral("t"));
        throw std::runtime_error("fails after the write");
    });
    EXPECT_THROW(test::await(std::move(rolledBack)), std::runtime_error);
    test::drainEvents();
    EXPECT_TRUE(heard.isEmpty());
    EXPECT_EQ(values(*db), QStringList{"kept"});
}

// Jobs queued while a transaction holds the connection run as one group: in their
// order, each seeing those before it, one failing alone, one announcement for the
// group after its commit, and a statement issued after them waits for the group.
TEST_F(SqliteDatabaseTest, GroupedJobsShareOneCommitInOrderAndAFailingJobRollsBackAlone) {
    auto db = openPlain();
    test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
    auto listener = std::make_shared<ChangeListener>();
    QList<QStringList> heard;
    Subscription subscription = listener->listen([&](const QString& table) { heard.append({table}); });

    Completion<> release;
    auto holding = db->transaction([&](DatabaseExecutor& txn) -> QCoro::Task<> {
        co_await txn.execute(QStringLiteral("INSERT INTO t (v) VALUES ('held')"));
        co_await release;
    });
    auto insertJob = [&](QString value) {
        return db->runGrouped([value, listener](DatabaseExecutor& worker) -> QCoro::Task<> {
            co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES (?1)"), {value});
            worker.announce(listener, QStringLiteral("t"));
        });
    };
    auto first = insertJob(QStringLiteral("j1"));
    auto failing = db->runGrouped([listener](DatabaseExecutor& worker) -> QCoro::Task<> {
        co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES ('rolled back')"));
        worker.announce(listener, QStringLiteral("t"));
        throw std::runtime_error("the job fails after its write");
    });
    std::int64_t seen = -1;
    auto counting = db->runGrouped([&seen](DatabaseExecutor& worker) -> QCoro::Task<> {
        const SqlRows rows = co_await worker.rawQuery(QStringLiteral("SELECT COUNT(*) AS n FROM t"));
        seen = rows.front().integer(QStringLiteral("n"));
        co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES ('j3')"));
    });
    bool outsideDone = false;
    auto outside = insertValue(db, QStringLiteral("after"), &outsideDone);
    test::drainEvents();
    EXPECT_EQ(seen, -1) << "the group waits for the transaction that holds the connection";
    release.complete();
    test::await(std::move(holding));
    test::await(std::move(first));
    EXPECT_THROW(test::await(std::move(failing)), std::runtime_error);
    test::await(std::move(counting));
    test::await(std::move(outside));
    test::drainEvents();
    EXPECT_EQ(seen, 2) << "a job sees the jobs before it and not the rolled-back one";
    EXPECT_EQ(values(*db), (QStringList{"held", "j1", "j3", "after"}));
    EXPECT_EQ(heard.size(), 1) << "one announcement for the whole group";

    // A connection that is free runs a lone job at once, in its own commit.
    heard.clear();
    test::await(insertJob(QStringLiteral("alone")));
    test::drainEvents();
    EXPECT_EQ(values(*db).last(), QStringLiteral("alone"));
    EXPECT_EQ(heard.size(), 1);
}

// The first job of a group runs in the group's transaction without a savepoint of its
// own: when it fails, its writes still go, and the jobs after it commit in that group.
TEST_F(SqliteDatabaseTest, AFailingFirstJobOfAGroupRollsBackAloneAndTheJobsAfterItCommit) {
    auto db = openPlain();
    test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT UNIQUE)")));
    auto listener = std::make_shared<ChangeListener>();
    QList<QStringList> heard;
    Subscription subscription = listener->listenToGroups([&](const QStringList& tables) { heard << tables; });
    Completion<> release;
    auto holding = db->transaction([&](DatabaseExecutor& txn) -> QCoro::Task<> {
        co_await txn.execute(QStringLiteral("INSERT INTO t (v) VALUES ('held')"));
        co_await release;
    });
    auto failing = db->runGrouped([listener](DatabaseExecutor& worker) -> QCoro::Task<> {
        co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES ('f1')"));
        co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES ('f2')"));
        worker.announce(listener, QStringLiteral("t"));
        co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES ('held')")); // fails: unique
    });
    std::int64_t seen = -1;
    auto after = db->runGrouped([&seen, listener](DatabaseExecutor& worker) -> QCoro::Task<> {
        const SqlRows rows = co_await worker.rawQuery(QStringLiteral("SELECT COUNT(*) AS n FROM t"));
        seen = rows.front().integer(QStringLiteral("n"));
        co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES ('j2')"));
        worker.announce(listener, QStringLiteral("t"));
    });
    auto last = db->runGrouped([](DatabaseExecutor& worker) -> QCoro::Task<> {
        co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES ('j3')"));
    });
    release.complete();
    test::await(std::move(holding));
    EXPECT_THROW(test::await(std::move(failing)), SqliteException);
    test::await(std::move(after));
    test::await(std::move(last));
    test::drainEvents();
    EXPECT_EQ(seen, 1) << "the job after the failed one sees none of its rows";
    EXPECT_EQ(values(*db), (QStringList{"held", "j2", "j3"}));
    EXPECT_EQ(heard, (QList<QStringList>{{QStringLiteral("t")}})) << "only the jobs that succeeded, once";

    // A lone job that fails leaves nothing, and the connection works on.
    EXPECT_THROW(test::await(db->runGrouped([](DatabaseExecutor& worker) -> QCoro::Task<> {
                     co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES ('lone')"));
                     throw std::runtime_error("fails after its write");
                 })),
                 std::runtime_error);
    test::await(db->execute(QStringLiteral("INSERT INTO t (v) VALUES ('end')")));
    EXPECT_EQ(values(*db), (QStringList{"held", "j2", "j3", "end"}));
}

// Jobs that let their commit wait for the next sync, alone or beside a synced job,
// are committed like any other: another connection reads them once their callers
// resume, and the connection's own statements keep its level. Outside a job the call
// does nothing.
TEST_F(SqliteDatabaseTest, JobsWhoseCommitWaitsForTheNextSyncAreCommittedAndLeaveTheLevel) {
    const QString path = m_dir.filePath(QStringLiteral("later.db"));
    auto db = test::await(SqliteDatabase::open(path));
    test::await(db->execute(QStringLiteral("PRAGMA journal_mode = WAL")));
    test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
    commitWithNextSync();
    auto job = [&](QString value, bool later) {
        return db->runGrouped([value, later](DatabaseExecutor& worker) -> QCoro::Task<> {
            if (later) {
                commitWithNextSync();
            }
            co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES (?1)"), {value});
        });
    };
    test::await(job(QStringLiteral("alone"), true));
    {
        Completion<> release;
        auto holding = db->transaction([&](DatabaseExecutor&) -> QCoro::Task<> { co_await release; });
        auto first = job(QStringLiteral("later"), true);
        auto second = job(QStringLiteral("synced"), false);
        release.complete();
        test::await(std::move(holding));
        test::await(std::move(first));
        test::await(std::move(second));
    }
    auto reader = test::await(SqliteDatabase::open(path));
    EXPECT_EQ(values(*reader), (QStringList{"alone", "later", "synced"}));
    test::await(reader->close());
    const SqlRows level = test::await(db->rawQuery(QStringLiteral("PRAGMA synchronous")));
    EXPECT_EQ(level.front().integer(QStringLiteral("synchronous")), 2) << "FULL";
}

// In a group that syncs, a job that lets its commit wait for the next sync has its caller
// resume while the sync runs; the synced job's caller resumes only after it. Here the
// group's sync does not end until the first caller has resumed (or a timeout passed).
TEST_F(SqliteDatabaseTest, AJobThatWaitsForTheNextSyncResumesWhileItsGroupSyncs) {
    const QString path = m_dir.filePath(QStringLiteral("early.db"));
    auto db = test::await(SqliteDatabase::open(path));
    test::await(db->execute(QStringLiteral("PRAGMA journal_mode = WAL")));
    test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
    std::atomic<bool> laterResumed = false;
    std::atomic<bool> syncedResumed = false;
    std::atomic<int> syncs = 0;
    std::atomic<bool> laterResumedDuringTheSync = false;
    std::atomic<bool> syncedResumedDuringTheSync = false;
    setOwedSyncProbeForTesting([&](int rc) {
        ++syncs;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!laterResumed && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        laterResumedDuringTheSync = laterResumed.load();
        syncedResumedDuringTheSync = syncedResumed.load();
        return rc;
    });
    auto job = [&](QString value, bool later, std::atomic<bool>& resumed) -> QCoro::Task<> {
        co_await db->runGrouped([value, later](DatabaseExecutor& worker) -> QCoro::Task<> {
            if (later) {
                commitWithNextSync();
            }
            co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES (?1)"), {value});
        });
        resumed = true;
    };
    {
        Completion<> release;
        auto holding = db->transaction([&](DatabaseExecutor&) -> QCoro::Task<> { co_await release; });
        auto synced = job(QStringLiteral("synced"), false, syncedResumed);
        auto later = job(QStringLiteral("later"), true, laterResumed);
        release.complete();
        test::await(std::move(holding));
        test::await(std::move(later));
        test::await(std::move(synced));
    }
    setOwedSyncProbeForTesting({});
    EXPECT_EQ(syncs.load(), 1);
    EXPECT_TRUE(laterResumedDuringTheSync) << "the later job's caller waited for the sync";
    EXPECT_FALSE(syncedResumedDuringTheSync) << "the synced job's caller resumed before its sync";
    auto reader = test::await(SqliteDatabase::open(path));
    EXPECT_EQ(values(*reader), (QStringList{"synced", "later"}));
    test::await(reader->close());
}

// A group's sync runs beside the worker: while it is held, later groups run and commit
// (another connection reads their rows), and one sync after it covers both of them. Each
// synced caller resumes only after a sync that began after its commit.
TEST_F(SqliteDatabaseTest, LaterGroupsCommitWhileAGroupSyncsAndOneSyncCoversThem) {
    const QString path = m_dir.filePath(QStringLiteral("beside.db"));
    auto db = test::await(SqliteDatabase::open(path));
    test::await(db->execute(QStringLiteral("PRAGMA journal_mode = WAL")));
    test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
    auto reader = test::await(SqliteDatabase::open(path));
    std::atomic<bool> release = false;
    std::atomic<int> syncs = 0;
    std::map<QString, std::atomic<bool>> resumed;
    for (const char* value : {"a", "b", "c"}) {
        resumed[QString::fromLatin1(value)] = false;
    }
    // What had resumed when each sync ended.
    std::vector<std::vector<QString>> resumedBySync(2);
    setOwedSyncProbeForTesting([&](int rc) {
        const int sync = syncs++;
        if (sync == 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!release && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        if (sync < 2) {
            for (auto& [value, done] : resumed) {
                if (done) {
                    resumedBySync[std::size_t(sync)].push_back(value);
                }
            }
        }
        return rc;
    });
    struct ProbeReset {
        ~ProbeReset() { setOwedSyncProbeForTesting({}); }
    } probeReset;
    auto job = [&](QString value) -> QCoro::Task<> {
        co_await db->runGrouped([value](DatabaseExecutor& worker) -> QCoro::Task<> {
            co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES (?1)"), {value});
        });
        resumed[value] = true;
    };
    auto reads = [&](const QString& value) { return values(*reader).contains(value); };
    auto a = job(QStringLiteral("a"));
    ASSERT_TRUE(test::waitUntil([&] { return syncs.load() == 1; }));
    auto b = job(QStringLiteral("b"));
    const bool bCommitted =
        test::waitUntil([&] { return reads(QStringLiteral("b")); }, std::chrono::seconds(3));
    auto c = job(QStringLiteral("c"));
    const bool cCommitted =
        test::waitUntil([&] { return reads(QStringLiteral("c")); }, std::chrono::seconds(3));
    release = true;
    test::await(std::move(a));
    test::await(std::move(b));
    test::await(std::move(c));
    EXPECT_TRUE(bCommitted) << "the next group waited for the sync";
    EXPECT_TRUE(cCommitted);
    EXPECT_EQ(syncs.load(), 2) << "one sync for the two commits made during the first";
    EXPECT_TRUE(resumedBySync[0].empty()) << "a caller resumed before its sync ended";
    for (const QString& value : resumedBySync[1]) {
        EXPECT_EQ(value, QStringLiteral("a")) << value.toStdString() << " resumed before its sync ended";
    }
    test::await(reader->close());
    test::await(db->close());
}

// Readers see a group's rows from its commit on, so its tables are announced then: a
// live list follows a write while the disk still syncs it, and the caller still
// resumes only after the sync.
TEST_F(SqliteDatabaseTest, AGroupIsAnnouncedAtItsCommitBeforeItsSyncEnds) {
    const QString path = m_dir.filePath(QStringLiteral("announced.db"));
    auto db = test::await(SqliteDatabase::open(path));
    test::await(db->execute(QStringLiteral("PRAGMA journal_mode = WAL")));
    test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
    auto listener = std::make_shared<ChangeListener>();
    QList<QStringList> heard;
    Subscription subscription = listener->listenToGroups([&](const QStringList& tables) { heard << tables; });
    std::atomic<bool> release = false;
    std::atomic<bool> syncing = false;
    setOwedSyncProbeForTesting([&](int rc) {
        syncing = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!release && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return rc;
    });
    struct ProbeReset {
        ~ProbeReset() { setOwedSyncProbeForTesting({}); }
    } probeReset;
    bool resumed = false;
    auto job = [&]() -> QCoro::Task<> {
        co_await db->runGrouped([listener](DatabaseExecutor& worker) -> QCoro::Task<> {
            co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES ('a')"));
            worker.announce(listener, QStringLiteral("t"));
        });
        resumed = true;
    };
    auto written = job();
    const bool heardWhileSyncing =
        test::waitUntil([&] { return syncing.load() && !heard.isEmpty(); }, std::chrono::seconds(3));
    const bool resumedWhileSyncing = resumed;
    release = true;
    test::await(std::move(written));
    test::drainEvents();
    EXPECT_TRUE(heardWhileSyncing) << "the announcement waited for the sync";
    EXPECT_FALSE(resumedWhileSyncing) << "the caller resumed before its sync ended";
    EXPECT_EQ(heard, (QList<QStringList>{{QStringLiteral("t")}})) << "announced once";
    test::await(db->close());
}

// A log past its threshold is checkpointed in a job of its own, never inside the commit
// that filled it (which would hold back that commit's announcements and every statement
// queued behind it for the checkpoint's file syncs): once commits pause, or right after
// the job whose commit reached the cap. A log that started over is cut back to its limit.
TEST_F(SqliteDatabaseTest, TheLogIsCheckpointedAfterTheCommitThatFilledItNotInsideIt) {
    struct PolicyReset {
        ~PolicyReset() { setWalCheckpointPolicyForTesting(std::nullopt); }
    } policyReset;
    // One commit of about `pages` pages (one row a page).
    const QString fill =
        QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                       "?1) INSERT INTO t (v) SELECT randomblob(3500) FROM n");
    constexpr qint64 kPage = 4096;
    constexpr qint64 kLimit = 4 * 1024 * 1024;
    {
        // Commits never pause here: only the cap brings the checkpoint.
        setWalCheckpointPolicyForTesting(WalCheckpointPolicy{1000, std::chrono::hours(1), 2000});
        const QString path = m_dir.filePath(QStringLiteral("capped.db"));
        auto db = test::await(SqliteDatabase::open(path));
        test::await(db->execute(QStringLiteral("PRAGMA journal_mode = WAL")));
        test::await(db->execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)")));
        const qint64 before = QFileInfo(path).size();
        test::await(db->execute(fill, {1100}));
        EXPECT_EQ(QFileInfo(path).size(), before) << "checkpointed inside the commit past the threshold";
        test::await(db->execute(fill, {1000}));
        test::await(db->rawQuery(QStringLiteral("SELECT 1"))); // queued after the commit's job
        EXPECT_GE(QFileInfo(path).size(), before + 2000 * kPage) << "not checkpointed at the cap";
        const SqlRows rows = test::await(db->rawQuery(QStringLiteral("SELECT COUNT(*) AS n FROM t")));
        EXPECT_EQ(rows.front().integer(QStringLiteral("n")), 2100);
        test::await(db->close());
    }
    {
        setWalCheckpointPolicyForTesting(WalCheckpointPolicy{1000, std::chrono::milliseconds(20), 100000});
        const QString path = m_dir.filePath(QStringLiteral("paused.db"));
        auto db = test::await(SqliteDatabase::open(path));
        test::await(db->execute(QStringLiteral("PRAGMA journal_mode = WAL")));
        test::await(db->execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)")));
        const qint64 before = QFileInfo(path).size();
        test::await(db->execute(fill, {1100}));
        EXPECT_TRUE(test::waitUntil([&] { return QFileInfo(path).size() >= before + 1000 * kPage; },
                                    std::chrono::seconds(10)))
            << "not checkpointed once the commits paused";
        const QString wal = path + QStringLiteral("-wal");
        EXPECT_GT(QFileInfo(wal).size(), kLimit);
        test::await(db->execute(QStringLiteral("INSERT INTO t (v) VALUES (x'00')")));
        EXPECT_LE(QFileInfo(wal).size(), kLimit) << "the log that started over was not cut back";
        const SqlRows rows = test::await(db->rawQuery(QStringLiteral("SELECT COUNT(*) AS n FROM t")));
        EXPECT_EQ(rows.front().integer(QStringLiteral("n")), 1101);
        test::await(db->close());
    }
}

// A job queued while the worker runs a group needs nothing more of the interface
// thread: here it does not turn at all until that job has run (a hand-over through
// the interface thread would never get there), and the job joins the running group's
// commit.
TEST_F(SqliteDatabaseTest, AJobQueuedWhileTheWorkerRunsAGroupRunsWithoutTheInterfaceThreadInItsCommit) {
    auto db = openPlain();
    test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
    auto listener = std::make_shared<ChangeListener>();
    QList<QStringList> heard;
    Subscription subscription = listener->listenToGroups([&](const QStringList& tables) { heard << tables; });

    std::atomic<bool> firstRunning = false;
    std::promise<void> releaseFirst;
    std::shared_future<void> released = releaseFirst.get_future().share();
    std::promise<void> secondRan;
    auto first = db->runGrouped([&, released, listener](DatabaseExecutor& worker) -> QCoro::Task<> {
        co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES ('first')"));
        worker.announce(listener, QStringLiteral("t"));
        firstRunning = true;
        released.wait(); // holds the worker inside the first group
    });
    ASSERT_TRUE(test::waitUntil([&] { return firstRunning.load(); }));
    auto second = db->runGrouped([&secondRan, listener](DatabaseExecutor& worker) -> QCoro::Task<> {
        co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES ('second')"));
        worker.announce(listener, QStringLiteral("t"));
        secondRan.set_value();
    });
    releaseFirst.set_value();
    // A bound only so that a failure ends instead of hanging.
    EXPECT_EQ(secondRan.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    test::await(std::move(first));
    test::await(std::move(second));
    test::drainEvents();
    EXPECT_EQ(values(*db), (QStringList{"first", "second"}));
    EXPECT_EQ(heard.size(), 1) << "one commit for both";
}

// The WAL's writes are gathered per transaction: what a commit returned for is in the
// files at once (a copy of them taken then, with the connection still open, holds it)
// and a second connection reads it, for a small commit, one larger than a single
// gathered write, and one that writes the same page again and again.
TEST_F(SqliteDatabaseTest, ACommitIsInTheWalFileWhenItReturnsAndAnotherConnectionReadsIt) {
    auto db = openPlain();
    test::await(db->execute(QStringLiteral("PRAGMA journal_mode=WAL")));
    test::await(db->execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY, v BLOB)")));
    auto reader = openPlain();
    struct Case {
        const char* name;
        int rows;
        int bytes;
        int rewrites; // updates of the first row after the inserts
    };
    const Case cases[] = {
        {"one small row", 1, 16, 0},
        {"past one gathered write", 200, 3000, 0},
        {"the same page again", 1, 100, 50},
    };
    std::int64_t total = 0;
    int copies = 0;
    for (const Case& c : cases) {
        test::await(db->transaction([&](DatabaseExecutor& txn) -> QCoro::Task<> {
            for (int i = 0; i < c.rows; ++i) {
                co_await txn.execute(QStringLiteral("INSERT INTO t (v) VALUES (randomblob(?1))"), {c.bytes});
            }
            for (int i = 0; i < c.rewrites; ++i) {
                co_await txn.execute(QStringLiteral("UPDATE t SET v = randomblob(?1) WHERE id = 1"),
                                     {c.bytes});
            }
        }));
        total += c.rows;
        const QString copy = m_dir.filePath(QStringLiteral("copy%1.db").arg(++copies));
        ASSERT_TRUE(QFile::copy(m_dir.filePath(QStringLiteral("plain.db")), copy));
        ASSERT_TRUE(
            QFile::copy(m_dir.filePath(QStringLiteral("plain.db-wal")), copy + QStringLiteral("-wal")));
        const std::shared_ptr<SqliteDatabase> copied = openPlain(QFileInfo(copy).fileName());
        for (SqliteDatabase* connection : {reader.get(), copied.get()}) {
            const SqlRows rows =
                test::await(connection->rawQuery(QStringLiteral("SELECT COUNT(*) AS n FROM t")));
            EXPECT_EQ(rows.front().integer(QStringLiteral("n")), total) << c.name;
        }
    }
}

// A job started inside a transaction body joins that transaction: it cannot wait for
// the connection the body holds, and it goes or stays with the body.
TEST_F(SqliteDatabaseTest, AJobInsideATransactionBodyJoinsItAndRollsBackWithIt) {
    auto db = openPlain();
    test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
    auto insertJob = [&](QString value) {
        return db->runGrouped([value](DatabaseExecutor& worker) -> QCoro::Task<> {
            co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES (?1)"), {value});
        });
    };
    test::await(db->transaction([&](DatabaseExecutor& txn) -> QCoro::Task<> {
        co_await txn.execute(QStringLiteral("INSERT INTO t (v) VALUES ('body')"));
        co_await insertJob(QStringLiteral("kept"));
    }));
    EXPECT_THROW(test::await(db->transaction([&](DatabaseExecutor&) -> QCoro::Task<> {
                     co_await insertJob(QStringLiteral("rolled back"));
                     throw std::runtime_error("the body fails after the job");
                 })),
                 std::runtime_error);
    EXPECT_EQ(values(*db), (QStringList{"body", "kept"}));
}

// BEGIN travels with a transaction's first statement: whatever that first statement
// is (a failing one, a batch), everything after it is still inside the transaction.
TEST_F(SqliteDatabaseTest, ATransactionBeginsWithItsFirstStatement) {
    auto db = openPlain();
    test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
    test::await(db->transaction([](DatabaseExecutor&) -> QCoro::Task<> { co_return; }));

    auto firstFails = db->transaction([&](DatabaseExecutor& txn) -> QCoro::Task<> {
        bool failed = false;
        try {
            co_await txn.execute(QStringLiteral("INSERT INTO missing (v) VALUES ('x')"));
        } catch (const SqliteException&) {
            failed = true;
        }
        EXPECT_TRUE(failed);
        co_await txn.execute(QStringLiteral("INSERT INTO t (v) VALUES ('after-failure')"));
        throw std::runtime_error("rolls back what followed the failure");
    });
    EXPECT_THROW(test::await(std::move(firstFails)), std::runtime_error);

    auto firstIsABatch = db->transaction([&](DatabaseExecutor& txn) -> QCoro::Task<> {
        co_await txn.batch({{QStringLiteral("INSERT INTO t (v) VALUES ('batched')"), {}}});
        throw std::runtime_error("rolls back the batch too");
    });
    EXPECT_THROW(test::await(std::move(firstIsABatch)), std::runtime_error);
    EXPECT_TRUE(values(*db).isEmpty());

    test::await(db->transaction([&](DatabaseExecutor& txn) -> QCoro::Task<> {
        co_await txn.batch({{QStringLiteral("INSERT INTO t (v) VALUES ('kept')"), {}}});
    }));
    EXPECT_EQ(values(*db), QStringList{"kept"});
}

// A second writer of the same file (another process, here another connection) waits
// for the lock instead of failing at once with "database is locked".
TEST_F(SqliteDatabaseTest, ASecondWriterWaitsForTheLockInsteadOfFailing) {
    auto first = openPlain();
    test::await(first->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
    auto second = openPlain();
    Completion<> release;
    bool holdsTheLock = false;
    auto holding = first->transaction([&](DatabaseExecutor& txn) -> QCoro::Task<> {
        co_await txn.execute(QStringLiteral("INSERT INTO t (v) VALUES ('first')"));
        holdsTheLock = true;
        co_await release;
    });
    // The first insert runs on the database's worker: under load one round of
    // events is not enough for it to take the lock.
    test::waitUntil([&] { return holdsTheLock; });
    bool written = false;
    auto waiting = insertValue(second, QStringLiteral("second"), &written);
    QTimer::singleShot(300, [&] { release.complete(); });
    test::await(std::move(holding));
    test::await(std::move(waiting));
    EXPECT_TRUE(written);
    EXPECT_EQ(values(*first), (QStringList{"first", "second"}));
}

TEST_F(SqliteDatabaseTest, AFailedStatementCarriesOnlyTheBeginningOfItsSql) {
    auto db = openPlain();
    const QString sql = QStringLiteral("SELECT * FROM missing WHERE id IN (") +
                        QString(5000, QLatin1Char('1')) + QLatin1Char(')');
    try {
        test::await(db->execute(sql));
        FAIL();
    } catch (const SqliteException& error) {
        EXPECT_EQ(error.sql(), sql.left(200) + QStringLiteral("..."));
        EXPECT_LT(error.toString().size(), 400);
    }
}

TEST_F(SqliteDatabaseTest, ABatchIsAllOrNothing) {
    auto db = openPlain();
    test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT NOT NULL)")));
    std::vector<Statement> statements{
        {QStringLiteral("INSERT INTO t (v) VALUES (?1)"), {QStringLiteral("a")}},
        {QStringLiteral("INSERT INTO t (v) VALUES (?1)"), {SqlValue()}}};
    try {
        test::await(db->batch(statements));
        FAIL() << "the NOT NULL violation must fail the batch";
    } catch (const SqliteException& error) {
        EXPECT_TRUE(error.isConstraint()) << error.toString().toStdString();
    }
    EXPECT_TRUE(values(*db).isEmpty());

    // Inside a transaction the failed batch is undone alone (a savepoint).
    test::await(db->transaction([&](DatabaseExecutor& txn) -> QCoro::Task<> {
        co_await txn.execute(QStringLiteral("INSERT INTO t (v) VALUES ('before')"));
        bool failed = false;
        try {
            co_await txn.batch(statements);
        } catch (const SqliteException&) {
            failed = true;
        }
        EXPECT_TRUE(failed);
    }));
    EXPECT_EQ(values(*db), QStringList{"before"});
}

TEST_F(SqliteDatabaseTest, OpenRunsCreateOrUpgradeWithTheVersionInOneTransaction) {
    const QString path = m_dir.filePath(QStringLiteral("versions.db"));
    QStringList calls;
    SqliteOpenOptions create;
    create.version = 3;
    create.onCreate = [&](DatabaseExecutor& db, int version) -> QCoro::Task<> {
        calls << QStringLiteral("create %1").arg(version);
        co_await db.execute(QStringLiteral("CREATE TABLE t (v TEXT)"));
        co_await db.execute(QStringLiteral("INSERT INTO t (v) VALUES ('row')"));
    };
    auto db = test::await(SqliteDatabase::open(path, QStringLiteral("k"), create));
    EXPECT_EQ(test::await(db->userVersion()), 3);
    test::await(db->close());

    SqliteOpenOptions failingUpgrade;
    failingUpgrade.version = 5;
    failingUpgrade.onUpgrade = [&](DatabaseExecutor& db, int from, int to) -> QCoro::Task<> {
        calls << QStringLiteral("upgrade %1 %2").arg(from).arg(to);
        co_await db.execute(QStringLiteral("DELETE FROM t"));
        co_await db.execute(QStringLiteral("SELECT * FROM missing_table"));
    };
    EXPECT_THROW(test::await(SqliteDatabase::open(path, QStringLiteral("k"), failingUpgrade)),
                 SqliteException);

    SqliteOpenOptions plainOpen;
    db = test::await(SqliteDatabase::open(path, QStringLiteral("k"), plainOpen));
    EXPECT_EQ(test::await(db->userVersion()), 3) << "a failed upgrade keeps the old version";
    EXPECT_EQ(values(*db), QStringList{"row"}) << "and the old rows";
    test::await(db->close());
    EXPECT_EQ(calls, (QStringList{"create 3", "upgrade 3 5"}));
}

TEST_F(SqliteDatabaseTest, AWrongKeyIsNotADatabaseAndAClosedConnectionRefusesWork) {
    const QString path = m_dir.filePath(QStringLiteral("keyed.db"));
    auto db = test::await(SqliteDatabase::open(path, QStringLiteral("right")));
    test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
    test::await(db->close());
    try {
        test::await(SqliteDatabase::open(path, QStringLiteral("wrong"), SqliteOpenOptions{}));
        FAIL() << "a wrong key must fail the open";
    } catch (const SqliteException& error) {
        EXPECT_TRUE(error.isNotADatabase()) << error.toString().toStdString();
    }
    EXPECT_THROW(test::await(db->execute(QStringLiteral("SELECT 1"))), SqliteException);
}

TEST_F(SqliteDatabaseTest, AKeyDerivedAheadIsTheKeyThePassPhraseGivesAndOpensOnlyThatFile) {
    const QString path = m_dir.filePath(QStringLiteral("ahead.db"));
    // Written elsewhere and moved in, so no open of `path` comes between.
    const auto create = [&](const QString& value) {
        const QString written = m_dir.filePath(value + QStringLiteral(".db"));
        auto db = test::await(SqliteDatabase::open(written, QStringLiteral("right")));
        test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
        test::await(db->execute(QStringLiteral("INSERT INTO t VALUES (?1)"), {value}));
        test::await(db->close());
        QFile::remove(path);
        ASSERT_TRUE(QFile::rename(written, path));
    };
    const auto stored = [&](const QString& key) {
        auto db = test::await(SqliteDatabase::open(path, key));
        const SqlRows rows = test::await(db->rawQuery(QStringLiteral("SELECT v FROM t")));
        test::await(db->close());
        return rows.empty() ? QString() : rows.front().optionalText(QStringLiteral("v")).value_or(QString());
    };
    create(QStringLiteral("first"));

    // The raw key opens the file straight through SQLCipher: the derivation is its own.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = rawDatabaseKeyFor("right", file.read(16));
    file.close();
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_key(handle, raw.constData(), int(raw.size())), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(handle, "SELECT v FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close_v2(handle);

    prederiveDatabaseKey(path, QStringLiteral("right"));
    EXPECT_EQ(stored(QStringLiteral("right")), QStringLiteral("first"));

    // Derived for a file replaced since (another salt): the pass phrase opens it.
    prederiveDatabaseKey(path, QStringLiteral("right"));
    create(QStringLiteral("second"));
    EXPECT_EQ(stored(QStringLiteral("right")), QStringLiteral("second"));

    // Derived from the right phrase, opened with a wrong one: still not a database.
    prederiveDatabaseKey(path, QStringLiteral("right"));
    try {
        stored(QStringLiteral("wrong"));
        FAIL() << "a wrong key must fail the open";
    } catch (const SqliteException& error) {
        EXPECT_TRUE(error.isNotADatabase()) << error.toString().toStdString();
    }
}

// Read by the SQLCipher shell with the pass phrase: its own derivation, none of ours.
QStringList readWithThePassPhrase(const QString& path, const QString& passphrase) {
    const test::ToolResult read =
        test::runCipherShell(path, passphrase, {QStringLiteral("SELECT v FROM t ORDER BY v")});
    return read.exitCode == 0 ? read.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

QStringList valuesOf(SqliteDatabase& db) {
    QStringList values;
    for (const SqlRow& row : test::await(db.rawQuery(QStringLiteral("SELECT v FROM t ORDER BY v")))) {
        values << row.optionalText(QStringLiteral("v")).value_or(QString());
    }
    return values;
}

// Every connection of an encrypted file after its first (the readers and the writer, a
// second open meanwhile) is keyed with the page key the first derived; once the last one
// closes the key is gone and the next open derives it again. The file keeps the pass
// phrase form both ways: one a plain SQLCipher wrote opens here, one written here opens
// there with the pass phrase.
TEST_F(SqliteDatabaseTest, TheConnectionsOfAnEncryptedFileShareOneKeyDerivationUntilTheLastCloses) {
    const QString path = m_dir.filePath(QStringLiteral("shared.db"));
    const int before = databaseKeyDerivationsForTesting();
    auto first = test::await(SqliteDatabase::open(path, QStringLiteral("right")));
    EXPECT_EQ(databaseKeyDerivationsForTesting(), before + 1) << "a new file is salted and keyed here";
    test::await(first->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
    test::await(first->execute(QStringLiteral("INSERT INTO t VALUES ('written here')")));

    // Opened side by side: the one derivation serves both.
    auto second = SqliteDatabase::open(path, QStringLiteral("right"));
    auto third = SqliteDatabase::open(path, QStringLiteral("right"));
    auto secondDb = test::await(std::move(second));
    auto thirdDb = test::await(std::move(third));
    EXPECT_EQ(databaseKeyDerivationsForTesting(), before + 1);
    EXPECT_EQ(valuesOf(*thirdDb), QStringList{"written here"});
    test::await(first->close());
    test::await(secondDb->close());

    // One still open keeps the key; a wrong pass phrase still fails and takes nothing.
    try {
        test::await(SqliteDatabase::open(path, QStringLiteral("wrong")));
        FAIL() << "a wrong pass phrase must fail the open";
    } catch (const SqliteException& error) {
        EXPECT_TRUE(error.isNotADatabase()) << error.toString().toStdString();
    }
    const int whileOpen = databaseKeyDerivationsForTesting();
    auto fourth = test::await(SqliteDatabase::open(path, QStringLiteral("right")));
    EXPECT_EQ(databaseKeyDerivationsForTesting(), whileOpen);
    EXPECT_EQ(valuesOf(*fourth), QStringList{"written here"});
    test::await(thirdDb->close());
    test::await(fourth->close());

    EXPECT_EQ(readWithThePassPhrase(path, QStringLiteral("right")), QStringList{"written here"});

    auto again = test::await(SqliteDatabase::open(path, QStringLiteral("right")));
    EXPECT_EQ(databaseKeyDerivationsForTesting(), whileOpen + 1) << "the last close dropped the key";
    test::await(again->close());

    // Written by SQLCipher alone, with the pass phrase.
    const QString theirs = m_dir.filePath(QStringLiteral("theirs.db"));
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open_v2(theirs.toUtf8().constData(), &handle,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(handle,
                     "PRAGMA key = 'theirs'; CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('written there')",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close_v2(handle);
    auto opened = test::await(SqliteDatabase::open(theirs, QStringLiteral("theirs")));
    EXPECT_EQ(valuesOf(*opened), QStringList{"written there"});
    test::await(opened->close());
}

// A connection that changes the pass phrase leaves the old one's key unable to open the
// file: the old phrase fails as any wrong one does, the new one opens it here and there.
TEST_F(SqliteDatabaseTest, APassPhraseChangedByAConnectionRetiresTheSharedKey) {
    const QString path = m_dir.filePath(QStringLiteral("rekeyed.db"));
    auto db = test::await(SqliteDatabase::open(path, QStringLiteral("old")));
    test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
    test::await(db->execute(QStringLiteral("INSERT INTO t VALUES ('kept')")));
    test::await(db->execute(QStringLiteral("PRAGMA rekey = 'new'")));
    try {
        test::await(SqliteDatabase::open(path, QStringLiteral("old")));
        FAIL() << "the old pass phrase must no longer open the file";
    } catch (const SqliteException& error) {
        EXPECT_TRUE(error.isNotADatabase()) << error.toString().toStdString();
    }
    auto renewed = test::await(SqliteDatabase::open(path, QStringLiteral("new")));
    EXPECT_EQ(valuesOf(*renewed), QStringList{"kept"});
    const int derived = databaseKeyDerivationsForTesting();
    auto another = test::await(SqliteDatabase::open(path, QStringLiteral("new")));
    EXPECT_EQ(databaseKeyDerivationsForTesting(), derived) << "the new key is the one shared now";
    test::await(another->close());
    test::await(renewed->close());
    test::await(db->close());
    EXPECT_EQ(readWithThePassPhrase(path, QStringLiteral("new")), QStringList{"kept"});
    EXPECT_TRUE(readWithThePassPhrase(path, QStringLiteral("old")).isEmpty());
}

// A page key kept from an earlier start is taken as it is when it is for the file's salt,
// and no derivation runs; one for another salt, or no key text at all, is derived again
// and handed over to be kept; a kept key that does not read the file (its salt right,
// its key bytes not) falls back to the pass phrase, and the right one is handed over.
TEST_F(SqliteDatabaseTest, AKeptPageKeyForTheFilesSaltIsTakenAsItIsAndAnyOtherIsDerivedAgain) {
    const QString path = m_dir.filePath(QStringLiteral("kept.db"));
    {
        auto db = test::await(SqliteDatabase::open(path, QStringLiteral("right")));
        test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
        test::await(db->execute(QStringLiteral("INSERT INTO t VALUES ('kept')")));
        test::await(db->close());
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray salt = file.read(16);
    file.close();
    const QByteArray raw = rawDatabaseKeyFor("right", salt);
    QByteArray otherSalt = raw;
    otherSalt[otherSalt.size() - 2] = otherSalt.at(otherSalt.size() - 2) == '0' ? '1' : '0';
    QByteArray wrongKey = raw;
    wrongKey[2] = wrongKey.at(2) == '0' ? '1' : '0';

    struct Case {
        const char* name;
        QByteArray kept;
        bool derives;
    };
    for (const Case& c :
         {Case{"the file's", raw, false}, Case{"another salt's", otherSalt, true},
          Case{"none", QByteArray(), true}, Case{"not hex", "x'" + QByteArray(96, 'z') + "'", true},
          Case{"a wrong key with the file's salt", wrongKey, true}}) {
        // Shared: the deriving thread may still be returning from the hand-over.
        auto handed = std::make_shared<std::promise<QByteArray>>();
        std::future<QByteArray> handedKey = handed->get_future();
        auto called = std::make_shared<std::atomic<bool>>(false);
        prederiveDatabaseKey(path, QStringLiteral("right"), c.kept, [handed, called](const QByteArray& key) {
            *called = true;
            handed->set_value(key);
        });
        auto db = test::await(SqliteDatabase::open(path, QStringLiteral("right")));
        const SqlRows rows = test::await(db->rawQuery(QStringLiteral("SELECT v FROM t")));
        test::await(db->close());
        ASSERT_EQ(rows.size(), 1u) << c.name;
        EXPECT_EQ(rows.front().optionalText(QStringLiteral("v")), QStringLiteral("kept")) << c.name;
        if (c.derives) {
            ASSERT_EQ(handedKey.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
            EXPECT_EQ(handedKey.get(), raw) << c.name;
        } else {
            EXPECT_FALSE(called->load()) << c.name;
        }
    }
}

TEST_F(SqliteDatabaseTest, TheKeyAnOpenCreatingTheFileDerivesIsKeptAndTheNextOpenDerivesNothing) {
    const QString path = m_dir.filePath(QStringLiteral("created.db"));
    auto handed = std::make_shared<std::promise<QByteArray>>();
    std::future<QByteArray> handedKey = handed->get_future();
    keepNewDatabaseKey(path, [handed](const QByteArray& key) { handed->set_value(key); });
    {
        auto db = test::await(SqliteDatabase::open(path, QStringLiteral("right")));
        test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
        test::await(db->execute(QStringLiteral("INSERT INTO t VALUES ('created')")));
        test::await(db->close());
    }
    ASSERT_EQ(handedKey.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const QByteArray kept = handedKey.get();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept, rawDatabaseKeyFor("right", file.read(16))) << "the pass phrase's key for the file's salt";
    file.close();

    // The next start hands the kept key in: nothing is derived, and it reads the file.
    const int before = databaseKeyDerivationsForTesting();
    bool derivedAgain = false;
    prederiveDatabaseKey(path, QStringLiteral("right"), kept,
                         [&derivedAgain](const QByteArray&) { derivedAgain = true; });
    auto db = test::await(SqliteDatabase::open(path, QStringLiteral("right")));
    const SqlRows rows = test::await(db->rawQuery(QStringLiteral("SELECT v FROM t")));
    test::await(db->close());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().optionalText(QStringLiteral("v")), QStringLiteral("created"));
    EXPECT_EQ(databaseKeyDerivationsForTesting(), before);
    EXPECT_FALSE(derivedAgain);

    // Kept once: a file created again at the path has nobody to hand its key to.
    QFile::remove(path);
    auto again = test::await(SqliteDatabase::open(path, QStringLiteral("right")));
    test::await(again->close());
}

// A commit whose sync was deferred is synced on the connection's own worker: after
// the delay, and again while that sync fails (each failure logged by its code alone);
// a close pays the debt itself, and once the database is gone nothing of it runs.
class OwedSyncTest : public SqliteDatabaseTest {
protected:
    OwedSyncTest() {
        setOwedSyncProbeForTesting([this](int rc) {
            std::lock_guard lock(m_mutex);
            m_seen.push_back(rc);
            return m_failures-- > 0 ? SQLITE_IOERR_FSYNC : rc;
        });
        AppLog::setRecordSinkForTesting([this](AppLogLevel level, const QString& record) {
            std::lock_guard lock(m_mutex);
            if (level >= AppLogLevel::warn) {
                m_records << record;
            }
        });
    }
    ~OwedSyncTest() override {
        setOwedSyncProbeForTesting({});
        AppLog::setRecordSinkForTesting({});
    }
    std::shared_ptr<SqliteDatabase> openOwing() {
        auto db =
            test::await(SqliteDatabase::open(m_dir.filePath(QStringLiteral("owing%1.db").arg(++m_opened))));
        test::await(db->execute(QStringLiteral("PRAGMA journal_mode = WAL")));
        test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
        test::await(db->runGrouped([](DatabaseExecutor& worker) -> QCoro::Task<> {
            commitWithNextSync();
            co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES ('owed')"));
        }));
        return db;
    }
    std::vector<int> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }
    QStringList records() {
        std::lock_guard lock(m_mutex);
        return m_records;
    }
    void failNext(int count) {
        std::lock_guard lock(m_mutex);
        m_failures = count;
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_seen;
    QStringList m_records;
    int m_failures = 0;
    int m_opened = 0;
};

TEST_F(OwedSyncTest, ADeferredSyncThatFailsIsLoggedAndTriedAgain) {
    failNext(1);
    auto db = openOwing();
    ASSERT_TRUE(test::waitUntil([&] { return seen().size() >= 2; }));
    EXPECT_EQ(seen(), (std::vector<int>{SQLITE_OK, SQLITE_OK}));
    ASSERT_EQ(records().size(), 1);
    EXPECT_TRUE(records().front().contains(QStringLiteral("deferred sync")))
        << records().front().toStdString();
    EXPECT_TRUE(records().front().contains(QString::number(SQLITE_IOERR_FSYNC)));
    EXPECT_FALSE(records().front().contains(m_dir.path()));
    // Paid: nothing more is tried.
    EXPECT_FALSE(test::waitUntil([&] { return seen().size() > 2; }, std::chrono::milliseconds(1500)));
    test::await(db->close());
    EXPECT_EQ(seen().size(), 2u);
}

TEST_F(OwedSyncTest, AClosePaysTheOwedSyncAndNothingRunsAfterIt) {
    auto db = openOwing();
    test::await(db->close());
    EXPECT_EQ(seen(), (std::vector<int>{SQLITE_OK}));
    db.reset();
    EXPECT_FALSE(test::waitUntil([&] { return seen().size() > 1; }, std::chrono::milliseconds(1500)));
    EXPECT_TRUE(records().isEmpty()) << records().join('\n').toStdString();

    // One dropped without a close pays too, and so does one whose sync fails at the
    // close, which says so.
    db = openOwing();
    failNext(1);
    db.reset();
    EXPECT_EQ(seen().size(), 2u);
    EXPECT_EQ(records().size(), 2) << records().join('\n').toStdString();
    EXPECT_FALSE(test::waitUntil([&] { return seen().size() > 2; }, std::chrono::milliseconds(1500)));
}

// A group whose jobs only read writes nothing to the log, so it syncs nothing, neither
// at once for a job that waits for its sync nor after the delay for one that does not;
// a job that waits still does so while an earlier commit's sync is owed.
TEST_F(OwedSyncTest, AGroupThatOnlyReadsSyncsNothingUnlessAnEarlierCommitIsOwed) {
    auto db = test::await(SqliteDatabase::open(m_dir.filePath(QStringLiteral("reads.db"))));
    test::await(db->execute(QStringLiteral("PRAGMA journal_mode = WAL")));
    test::await(db->execute(QStringLiteral("CREATE TABLE t (v TEXT)")));
    auto read = [&](bool later) {
        return db->runGrouped([later](DatabaseExecutor& worker) -> QCoro::Task<> {
            if (later) {
                commitWithNextSync();
            }
            co_await worker.rawQuery(QStringLiteral("SELECT v FROM t"));
        });
    };
    test::await(read(false));
    EXPECT_TRUE(seen().empty()) << "a read waited for a sync of nothing";
    test::await(read(true));
    EXPECT_FALSE(test::waitUntil([&] { return !seen().empty(); }, std::chrono::milliseconds(1500)))
        << "a read left a sync owed";

    test::await(db->runGrouped([](DatabaseExecutor& worker) -> QCoro::Task<> {
        commitWithNextSync();
        co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES ('owed')"));
    }));
    EXPECT_TRUE(seen().empty());
    test::await(read(false));
    EXPECT_EQ(seen().size(), 1u) << "the read resumed before the owed commit reached the disk";
    test::await(db->close());
}

// A group's own sync that fails after its COMMIT: the rows are stored and read back, so
// every job of the group succeeds and is announced once; the sync is owed and paid later.
TEST_F(OwedSyncTest, AGroupWhoseSyncFailsAfterItsCommitSucceedsAndOwesTheSync) {
    auto db = openOwing();
    test::await(db->close());
    db = test::await(SqliteDatabase::open(m_dir.filePath(QStringLiteral("owing1.db"))));
    test::await(db->execute(QStringLiteral("PRAGMA journal_mode = WAL")));
    test::await(db->execute(QStringLiteral("PRAGMA synchronous = FULL")));
    const std::size_t before = seen().size();
    failNext(1);
    int succeeded = 0;
    std::vector<QCoro::Task<>> jobs;
    for (int i = 0; i < 3; ++i) {
        jobs.push_back([](std::shared_ptr<SqliteDatabase> db, int i, int& succeeded) -> QCoro::Task<> {
            co_await db->runGrouped([i](DatabaseExecutor& worker) -> QCoro::Task<> {
                co_await worker.execute(QStringLiteral("INSERT INTO t (v) VALUES (?1)"),
                                        {QString::number(i)});
            });
            ++succeeded;
        }(db, i, succeeded));
    }
    for (QCoro::Task<>& job : jobs) {
        EXPECT_NO_THROW(test::await(std::move(job)));
    }
    EXPECT_EQ(succeeded, 3);
    const SqlRows rows = test::await(db->rawQuery(QStringLiteral("SELECT count(*) AS n FROM t")));
    EXPECT_EQ(rows.front().integer(QStringLiteral("n")), 4);
    // The failed sync, then the owed one after the delay.
    ASSERT_TRUE(test::waitUntil([&] { return seen().size() >= before + 2; }));
    EXPECT_EQ(seen()[before + 1], SQLITE_OK);
    EXPECT_TRUE(records().join('\n').contains(QStringLiteral("after a commit failed")))
        << records().join('\n').toStdString();
    test::await(db->close());
}

} // namespace
} // namespace orvo
