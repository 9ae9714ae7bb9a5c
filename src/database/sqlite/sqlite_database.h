#pragma once

#include "database/sqlite/database_executor.h"
#include "database/sqlite/exclusive_gate.h"
#include "database/sqlite/sqlite_worker.h"
#include "foundation/async/task.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// The actions of an open, in the order they run: configure (right after the key),
// then, when the file's version differs from `version`, create (version 0),
// upgrade (older) or downgrade (newer) together with storing the new version, as one
// exclusive transaction; then open.
struct SqliteOpenOptions {
    std::optional<int> version;
    std::function<Task<>(DatabaseExecutor& db)> onConfigure;
    std::function<Task<>(DatabaseExecutor& db, int version)> onCreate;
    std::function<Task<>(DatabaseExecutor& db, int oldVersion, int newVersion)> onUpgrade;
    std::function<Task<>(DatabaseExecutor& db, int oldVersion, int newVersion)> onDowngrade;
    std::function<Task<>(DatabaseExecutor& db)> onOpen;
};

// When a connection checkpoints its WAL file. SQLite's own checkpoint would run inside
// the commit that fills the log past its threshold; here it runs on the worker as a job
// of its own: once the log holds `frames` and no commit has come for `idle`, or right
// after the job whose commit brought it to `capFrames`.
struct WalCheckpointPolicy {
    int frames = 1000; // SQLite's default threshold
    std::chrono::milliseconds idle{200};
    int capFrames = 8000;
    // SQLite's own automatic checkpoint inside the commit instead, to compare with.
    bool insideCommit = false;
};
// For tests: the policy of connections opened from now on; none for the default.
void setWalCheckpointPolicyForTesting(std::optional<WalCheckpointPolicy> policy);

// A job of `SqliteDatabase::runGrouped`. It runs on the connection's worker thread
// with an executor whose statements run at once, so it may await only that
// executor's work (a DAO over it, say) and must touch nothing of the interface
// thread; awaiting anything else is a programming fault that stops the process.
using WorkerJob = std::function<Task<>(DatabaseExecutor& db)>;

// One SQLite connection, owned by its own worker thread. Statements run one after
// another in the order they were issued; transactions are exclusive (see
// DatabaseExecutor::transaction). A statement, batch or transaction issued on the
// connection from inside a transaction body joins that transaction.
class SqliteDatabase final : public DatabaseExecutor {
    struct Private {};

public:
    SqliteDatabase(Private, QString path);
    ~SqliteDatabase() override;

    // Opens (creating when missing) the file at `path`. A non-empty `key` is given to
    // SQLCipher as the pass phrase before any statement; it is never put into SQL text
    // or a message. Any failure closes the connection and passes the error on.
    static Task<std::shared_ptr<SqliteDatabase>> open(QString path, QString key = {},
                                                      SqliteOpenOptions options = {});

    Task<StatementResult> run(Statement statement, RunMode mode = RunMode::any) override;
    Task<std::vector<StatementResult>> batch(std::vector<Statement> statements) override;
    Task<> transaction(TransactionBody body) override;
    void announce(const std::shared_ptr<ChangeListener>& listener, const QString& table) override;
    bool isInTransaction() const override { return false; }
    QString path() const override { return m_path; }

    // Runs `job` on the worker as one unit: its reads, decisions and writes without a
    // round trip to the interface thread. Jobs queued while a group waits (for the
    // commit before it, or a transaction of another caller) or runs its jobs share its
    // transaction and one commit (one disk sync for all), each under its own savepoint:
    // a failing job rolls back only itself and its error reaches its caller. Jobs run in the order they were
    // queued, and the group keeps its place among the connection's other statements
    // from the moment its first job was queued. Completes after the commit; the tables
    // the group wrote are announced once per listener as soon as it is made (readers see
    // its rows), before its disk sync ends; a group that wrote nothing syncs nothing,
    // unless a job waits for the sync while an earlier commit's is owed. Called inside a
    // transaction body, the job joins that transaction instead.
    Task<> runGrouped(WorkerJob job);

    // Closes after every statement issued before it has run. Later calls fail.
    Task<> close();
    bool isOpen() const { return !m_closed; }

private:
    class Core;
    class Transaction;
    class WorkerExecutor;
    struct GroupedJob;
    struct JobGroup;

    // Adds the job to the newest group unless the worker has closed it, else to a new one.
    void queueGrouped(std::shared_ptr<GroupedJob> entry);
    static void runGroupOnWorker(SqliteWorker* worker, Core* core, const QString& path,
                                 const std::shared_ptr<JobGroup>& group);
    // Posts the announcements of the jobs that `which` picks, then resumes their callers
    // in the jobs' order, each in a turn of its own; their places in `jobs` are emptied.
    // `failure` fails them all.
    static void resumeCallers(std::vector<std::shared_ptr<GroupedJob>>& jobs, std::exception_ptr failure,
                              const std::function<bool(const GroupedJob&)>& which);
    // Pays the core's owed sync after `delay` on its worker, and again later while it fails.
    static void syncOwedLater(SqliteWorker& worker, Core* core, std::chrono::milliseconds delay);

    // `beginFirst`: the job first begins the transaction that the statements belong to.
    Task<StatementResult> runOnWorker(Statement statement, RunMode mode, bool gated, bool beginFirst = false);
    Task<std::vector<StatementResult>> batchOnWorker(std::vector<Statement> statements, bool inTransaction,
                                                     bool gated, bool beginFirst = false);
    void throwIfClosed() const;
    // The ambient transaction when it runs on this connection (see AmbientTransaction).
    std::shared_ptr<DatabaseExecutor> joinableTransaction() const;

    QString m_path;
    bool m_closed = false;
    ExclusiveGate m_gate;
    std::shared_ptr<JobGroup> m_openGroup;  // the newest group; takes jobs until its commit
    std::unique_ptr<Core> m_core;           // worker-side state; touched only by worker jobs
    std::unique_ptr<SqliteWorker> m_worker; // declared last: joined first on destruction
};

} // namespace orvo
