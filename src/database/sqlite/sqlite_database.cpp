#include "database/sqlite/sqlite_database.h"

#include "database/changes/change_listener.h"
#include "database/sqlite/commit_sync.h"
#include "database/sqlite/gathering_vfs.h"
#include "database/sqlite/key_derivation.h"
#include "database/sqlite/sqlite_exception.h"
#include "foundation/crypto/pbkdf2.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace orvo {
namespace {

std::mutex& owedSyncProbeMutex() {
    static std::mutex mutex;
    return mutex;
}
OwedSyncProbe& owedSyncProbeSlot() {
    static OwedSyncProbe probe;
    return probe;
}
OwedSyncProbe owedSyncProbe() {
    std::lock_guard lock(owedSyncProbeMutex());
    return owedSyncProbeSlot();
}

std::optional<WalCheckpointPolicy>& checkpointPolicySlot() {
    static std::optional<WalCheckpointPolicy> policy;
    return policy;
}
WalCheckpointPolicy checkpointPolicy() {
    std::lock_guard lock(owedSyncProbeMutex());
    return checkpointPolicySlot().value_or(WalCheckpointPolicy{});
}

// Syncs a connection's WAL file on a thread of its own, so that the connection's worker
// goes on with the next commits while the disk works. Commits are numbered as the worker
// makes them; a sync covers every commit made before it began, so one sync pays for all
// the commits that came while the one before it ran. Requests are made on the worker.
class WalSyncer {
public:
    // Called with the sync's result code, on the syncer's thread.
    using Done = std::function<void(int resultCode)>;

    ~WalSyncer() { stop(); }

    // A commit whose frames the operating system has: its number.
    std::uint64_t noteCommit() {
        std::lock_guard lock(m_mutex);
        return ++m_written;
    }
    std::uint64_t lastCommit() {
        std::lock_guard lock(m_mutex);
        return m_written;
    }
    // Commits made and not yet known to be on the disk.
    bool owes() {
        std::lock_guard lock(m_mutex);
        return m_written > m_durable;
    }
    // Every commit up to `upTo` was synced on the worker.
    void noteDurable(std::uint64_t upTo) {
        std::lock_guard lock(m_mutex);
        m_durable = std::max(m_durable, upTo);
    }
    // Calls `done` once a sync that began after commit `upTo` has ended.
    void request(std::shared_ptr<WalSyncHandle> handle, std::uint64_t upTo, Done done) {
        {
            std::lock_guard lock(m_mutex);
            m_handle = std::move(handle);
            m_waiting.push_back(Waiting{upTo, std::move(done)});
            if (!m_thread.joinable()) {
                m_stopping = false;
                m_thread = std::thread([this] { loop(); });
            }
        }
        m_wake.notify_one();
    }
    // Syncs every commit made so far and waits for the result.
    int syncAndWait(std::shared_ptr<WalSyncHandle> handle) {
        std::uint64_t upTo;
        {
            std::lock_guard lock(m_mutex);
            upTo = m_written;
        }
        auto result = std::make_shared<std::promise<int>>();
        std::future<int> synced = result->get_future();
        request(std::move(handle), upTo, [result](int rc) { result->set_value(rc); });
        return synced.get();
    }
    // Ends the thread once every request made has had its sync.
    void stop() {
        {
            std::lock_guard lock(m_mutex);
            if (!m_thread.joinable()) {
                return;
            }
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
        std::lock_guard lock(m_mutex);
        m_handle.reset(); // the log file's descriptor goes with the connection's file
    }

private:
    struct Waiting {
        std::uint64_t upTo;
        Done done;
    };

    void loop() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_waiting.empty() || m_stopping; });
            if (m_waiting.empty()) {
                return;
            }
            // Every commit numbered so far has its frames with the operating system.
            const std::uint64_t covered = m_written;
            const std::shared_ptr<WalSyncHandle> handle = m_handle;
            lock.unlock();
            int rc = handle->sync();
            if (OwedSyncProbe probe = owedSyncProbe()) {
                rc = probe(rc);
            }
            lock.lock();
            if (rc == SQLITE_OK) {
                m_durable = std::max(m_durable, covered);
            }
            std::vector<Done> done;
            while (!m_waiting.empty() && m_waiting.front().upTo <= covered) {
                done.push_back(std::move(m_waiting.front().done));
                m_waiting.pop_front();
            }
            lock.unlock();
            for (Done& call : done) {
                call(rc);
            }
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::uint64_t m_written = 0;
    std::uint64_t m_durable = 0;
    std::shared_ptr<WalSyncHandle> m_handle;
    std::deque<Waiting> m_waiting;
    bool m_stopping = false;
    std::thread m_thread;
};

// SQLCipher 4's page key: PBKDF2-HMAC-SHA512 over the file's 16-byte salt.
constexpr int kSaltBytes = 16;
constexpr int kPageKeyBytes = 32;
constexpr int kKdfIterations = 256000;

// A key derived ahead of an open. Only a digest of the pass phrase is kept, to tell
// whether the open uses the same one.
struct PrederivedKey {
    QByteArray passphraseDigest;
    QByteArray salt;
    std::shared_future<QByteArray> rawKey;
    // Taken from an earlier derivation rather than derived now, and where a key derived
    // in its place goes to be kept.
    bool kept = false;
    std::function<void(const QByteArray& rawKey)> derived;
};

struct PrederivedKeys {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<PrederivedKey>> byPath;
};

PrederivedKeys& prederivedKeys() {
    static PrederivedKeys* keys = new PrederivedKeys; // outlives derivations still running at exit
    return *keys;
}

QByteArray digestOf(const QByteArray& passphrase) {
    return QCryptographicHash::hash(passphrase, QCryptographicHash::Sha256);
}

QByteArray fileSalt(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray salt = file.read(kSaltBytes);
    // A plain file starts with its format text, not a salt.
    if (salt.size() != kSaltBytes || salt.startsWith("SQLite format 3")) {
        return {};
    }
    return salt;
}

// The key derived ahead for this file and pass phrase, waiting for the derivation to
// end; none when none was started, or the file has been replaced since.
std::shared_ptr<PrederivedKey> takePrederivedKey(const QString& path, const QByteArray& passphrase) {
    std::shared_ptr<PrederivedKey> entry;
    {
        PrederivedKeys& keys = prederivedKeys();
        std::lock_guard lock(keys.mutex);
        const auto found = keys.byPath.find(path.toStdString());
        if (found == keys.byPath.end()) {
            return nullptr;
        }
        entry = std::move(found->second);
        keys.byPath.erase(found);
    }
    if (entry->passphraseDigest != digestOf(passphrase) || fileSalt(path) != entry->salt) {
        return nullptr;
    }
    entry->rawKey.wait();
    return entry;
}

// Derives the raw key on a thread of its own (the worker pool may be busy with the start's
// other work), hands it to `promise` when one waits for it, then to `derived` to be kept.
void deriveOnItsOwnThread(QByteArray passphrase, QByteArray salt,
                          std::shared_ptr<std::promise<QByteArray>> promise,
                          std::function<void(const QByteArray& rawKey)> derived) {
    std::thread([passphrase = std::move(passphrase), salt = std::move(salt), promise = std::move(promise),
                 derived = std::move(derived)]() mutable {
        const QByteArray rawKey = rawDatabaseKeyFor(passphrase, salt);
        passphrase.fill('\0');
        if (promise) {
            promise->set_value(rawKey);
        }
        if (derived && !rawKey.isEmpty()) {
            derived(rawKey);
        }
    }).detach();
}

std::atomic<int>& derivationCount() {
    static std::atomic<int> count{0};
    return count;
}

// SQLCipher's raw key text, x'<page key><salt>': keyed with it, SQLCipher derives nothing.
bool isRawKeyText(const QByteArray& secret) {
    return secret.size() == 2 + 2 * (kPageKeyBytes + kSaltBytes) + 1 && secret.startsWith("x'") &&
           secret.endsWith('\'');
}

// The page key of each encrypted file that has connections open (or opening), so that
// only the first of them derives it: SQLCipher would derive it again for every one.
// It goes, zeroed, with the file's last connection.
struct OpenKey {
    std::string path;
    QByteArray passphraseDigest;
    QByteArray salt;
    QByteArray rawKey;
    bool ready = false;
    int holders = 0;
};

struct OpenKeys {
    std::mutex mutex;
    std::condition_variable ready;
    std::unordered_map<std::string, std::shared_ptr<OpenKey>> byPath;
};

OpenKeys& openKeys() {
    static OpenKeys* keys = new OpenKeys; // connections may still close during exit
    return *keys;
}

// Where the page key of a file that an open creates goes to be kept (keepNewDatabaseKey).
struct NewFileKeyKeepers {
    std::mutex mutex;
    std::unordered_map<std::string, std::function<void(const QByteArray& rawKey)>> byPath;
};

NewFileKeyKeepers& newFileKeyKeepers() {
    static NewFileKeyKeepers* keepers = new NewFileKeyKeepers; // opens may still run during exit
    return *keepers;
}

std::function<void(const QByteArray& rawKey)> takeNewFileKeyKeeper(const std::string& path) {
    NewFileKeyKeepers& keepers = newFileKeyKeepers();
    std::lock_guard lock(keepers.mutex);
    const auto found = keepers.byPath.find(path);
    if (found == keepers.byPath.end()) {
        return {};
    }
    auto keeper = std::move(found->second);
    keepers.byPath.erase(found);
    return keeper;
}

// No content yet: SQLCipher writes the salt with the first page, and takes the one
// given with a raw key.
bool isEmptyFile(const QString& path) {
    const QFileInfo info(path);
    return !info.exists() || (info.isFile() && info.size() == 0);
}

void releaseOpenKey(const std::shared_ptr<OpenKey>& key) {
    OpenKeys& keys = openKeys();
    std::lock_guard lock(keys.mutex);
    if (--key->holders > 0) {
        return;
    }
    key->rawKey.fill('\0');
    key->rawKey.clear();
    const auto found = keys.byPath.find(key->path);
    if (found != keys.byPath.end() && found->second == key) {
        keys.byPath.erase(found);
    }
}

// A key that did not read its file is not handed to any later connection.
void dropOpenKey(const std::shared_ptr<OpenKey>& key) {
    OpenKeys& keys = openKeys();
    std::lock_guard lock(keys.mutex);
    const auto found = keys.byPath.find(key->path);
    if (found != keys.byPath.end() && found->second == key) {
        keys.byPath.erase(found);
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Worker-side state: the sqlite3 handle, its prepared statements and the
// authorizer's notes. Only jobs on the connection's worker touch it.

class SqliteDatabase::Core {
public:
    ~Core() { close(); }

    // Where the log's checkpoints run: jobs on the connection's own worker.
    void setWorker(SqliteWorker* worker) { m_worker = worker; }

    void openFile(const QString& path, const QString& key) {
        QByteArray secret = key.toUtf8();
        if (!secret.isEmpty() && openWithSharedKey(path, secret)) {
            secret.fill('\0');
            return;
        }
        try {
            openHandle(path, secret);
        } catch (...) {
            secret.fill('\0');
            throw;
        }
        secret.fill('\0');
    }

    // Opens with the file's page key: the one its open connections use, else one derived
    // ahead, else derived here, once for every connection that opens meanwhile. False, with
    // nothing open, when the file has no salt to derive from (plain or damaged) or the key
    // does not read it: the pass phrase then decides, as SQLCipher's own derivation would.
    bool openWithSharedKey(const QString& path, const QByteArray& secret) {
        const bool empty = isEmptyFile(path);
        const QByteArray salt = empty ? QByteArray() : fileSalt(path);
        if (!empty && salt.isEmpty()) {
            return false;
        }
        const QByteArray digest = digestOf(secret);
        std::shared_ptr<OpenKey> shared;
        bool derives = false;
        // Another pass phrase than the open connections' (a wrong one, or the file's own
        // after one of them changed it), or a file replaced since: this connection derives
        // a key of its own, shared only once it has read the file.
        bool promote = false;
        {
            OpenKeys& keys = openKeys();
            std::unique_lock lock(keys.mutex);
            std::shared_ptr<OpenKey>& slot = keys.byPath[path.toStdString()];
            if (slot && slot->passphraseDigest == digest && (empty || slot->salt == salt)) {
                shared = slot;
            } else {
                shared = std::make_shared<OpenKey>();
                shared->path = path.toStdString();
                shared->passphraseDigest = digest;
                shared->salt = empty ? newSalt() : salt;
                derives = true;
                promote = slot != nullptr;
                if (!promote) {
                    slot = shared;
                }
            }
            ++shared->holders;
        }
        if (shared->salt.isEmpty()) {
            releaseOpenKey(shared);
            return false;
        }
        if (derives) {
            QByteArray raw;
            try {
                raw = keyAheadOrDerived(path, secret, shared->salt);
            } catch (const std::exception&) {
                // Left to the pass phrase; the connections waiting for it are let go.
            }
            OpenKeys& keys = openKeys();
            std::lock_guard lock(keys.mutex);
            shared->rawKey = raw;
            shared->ready = true;
            raw.fill('\0');
            keys.ready.notify_all();
        }
        QByteArray raw;
        {
            OpenKeys& keys = openKeys();
            std::unique_lock lock(keys.mutex);
            keys.ready.wait(lock, [&] { return shared->ready; });
            raw = shared->rawKey;
        }
        if (!raw.isEmpty()) {
            // A key that does not read the file (it cannot, short of a fault, a kept key
            // altered since or a pass phrase changed by another connection) falls back to
            // the pass phrase instead of failing an open that would succeed.
            try {
                openHandle(path, raw);
                exec("SELECT count(*) FROM sqlite_master");
                if (empty && derives) {
                    if (auto keeper = takeNewFileKeyKeeper(shared->path)) {
                        keeper(raw);
                    }
                }
                raw.fill('\0');
                if (promote) {
                    OpenKeys& keys = openKeys();
                    std::lock_guard lock(keys.mutex);
                    keys.byPath[shared->path] = shared;
                }
                m_openKey = std::move(shared);
                return true;
            } catch (const SqliteException&) {
                close();
            }
            raw.fill('\0');
        }
        dropOpenKey(shared);
        releaseOpenKey(shared);
        return false;
    }

    // The key derived ahead of this open when there is one for this file and phrase, else
    // the one derived here (also in place of a kept one that does not read the file,
    // handed on to be kept instead).
    static QByteArray keyAheadOrDerived(const QString& path, const QByteArray& secret,
                                        const QByteArray& salt) {
        const std::shared_ptr<PrederivedKey> ahead = takePrederivedKey(path, secret);
        QByteArray raw = ahead ? ahead->rawKey.get() : QByteArray();
        if (ahead && ahead->kept && !raw.isEmpty() && !keyReads(path, raw)) {
            // Checked here so that the one derived in its place is kept instead.
            raw.fill('\0');
            raw = rawDatabaseKeyFor(secret, salt);
            if (ahead->derived && !raw.isEmpty()) {
                ahead->derived(raw);
            }
            return raw;
        }
        if (raw.isEmpty()) {
            raw = rawDatabaseKeyFor(secret, salt);
        }
        return raw;
    }

    static QByteArray newSalt() {
        QByteArray salt(kSaltBytes, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1) {
            return {}; // no key then: the pass phrase opens the file, SQLCipher salting it
        }
        return salt;
    }

    // Whether the raw key reads the existing file, on a handle of its own.
    static bool keyReads(const QString& path, const QByteArray& raw) {
        sqlite3* handle = nullptr;
        const QByteArray file = path.toUtf8();
        bool reads = sqlite3_open_v2(file.constData(), &handle, SQLITE_OPEN_READWRITE, gatheringVfsName()) ==
                     SQLITE_OK;
        if (reads) {
            sqlite3_exec(handle, "PRAGMA cipher_log_level = NONE", nullptr, nullptr, nullptr);
            reads = sqlite3_key(handle, raw.constData(), static_cast<int>(raw.size())) == SQLITE_OK &&
                    sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) ==
                        SQLITE_OK;
        }
        sqlite3_close_v2(handle);
        return reads;
    }

    void openHandle(const QString& path, const QByteArray& secret) {
        QByteArray file = path.toUtf8();
        int rc = sqlite3_open_v2(file.constData(), &m_db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 gatheringVfsName());
        if (rc != SQLITE_OK) {
            QString message =
                m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
            sqlite3_close_v2(m_db);
            m_db = nullptr;
            throw SqliteException(rc, message);
        }
        sqlite3_extended_result_codes(m_db, 1);
        // SQLCipher's own log goes to stderr by default; failures reach callers as errors.
        sqlite3_exec(m_db, "PRAGMA cipher_log_level = NONE", nullptr, nullptr, nullptr);
        sqlite3_set_authorizer(m_db, &Core::authorize, &m_auth);
        // Another process writing the same file makes this one wait, not fail at once.
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
        // In place of SQLite's automatic checkpoint, which runs inside the commit that
        // fills the log past its threshold (see noteWalFrames).
        m_policy = checkpointPolicy();
        if (!m_policy.insideCommit) {
            sqlite3_wal_hook(m_db, &Core::onWalCommit, this);
        }
        if (!secret.isEmpty()) {
            if (!isRawKeyText(secret)) {
                ++derivationCount(); // SQLCipher derives the page key from a pass phrase
            }
            rc = sqlite3_key(m_db, secret.constData(), static_cast<int>(secret.size()));
            if (rc != SQLITE_OK) {
                fail(rc, {});
            }
        }
        // Bounded to 2 MiB per connection: the open conversation's queries read a
        // screenful's pages through the conversation's index, and a larger cache only held
        // pages of scans nobody reads twice, some 6 MiB more resident once signed in.
        exec(kCacheSizePragma);
        // A log that grew up to the cap between two checkpoints is cut back when it
        // starts over, to the size the default threshold keeps it at.
        exec(kJournalSizeLimitPragma);
    }

    void close() {
        // What commits without their sync owe reaches the disk before the handle goes:
        // no later job of this connection would pay it.
        if (!payOwedSync()) {
            AppLog::error(QStringLiteral("A database closed with commits whose sync failed"));
        }
        m_syncer.stop();
        for (auto& [sql, cached] : m_cache) {
            sqlite3_finalize(cached.stmt);
        }
        m_cache.clear();
        if (m_db) {
            sqlite3_close_v2(m_db);
            m_db = nullptr;
        }
        if (m_openKey) {
            releaseOpenKey(std::exchange(m_openKey, nullptr));
        }
    }

    StatementResult execute(const Statement& statement, RunMode mode) {
        const Prepared prepared = prepare(statement.sql);
        StatementResult result;
        result.kind = prepared.kind;
        result.table = prepared.table;
        if (!prepared.stmt) {
            return result; // only white space and comments
        }
        if ((mode == RunMode::queriesAndWrites && prepared.kind == StatementKind::other) ||
            (mode == RunMode::selectsOnly && prepared.kind != StatementKind::select)) {
            result.ran = false;
            return result;
        }
        sqlite3_stmt* stmt = prepared.stmt;
        struct Reset {
            sqlite3_stmt* stmt;
            ~Reset() {
                sqlite3_reset(stmt);
                sqlite3_clear_bindings(stmt); // bound values (a key of ATTACH) do not linger
            }
        } reset{stmt};

        bind(stmt, statement);
        const int columns = sqlite3_column_count(stmt);
        std::shared_ptr<QStringList> names;
        if (columns > 0) {
            auto list = std::make_shared<QStringList>();
            for (int i = 0; i < columns; ++i) {
                list->append(QString::fromUtf8(sqlite3_column_name(stmt, i)));
            }
            names = std::move(list);
        }
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            std::vector<SqlValue> values;
            values.reserve(static_cast<std::size_t>(columns));
            for (int i = 0; i < columns; ++i) {
                values.push_back(columnValue(stmt, i));
            }
            result.rows.emplace_back(names, std::move(values));
        }
        if (rc != SQLITE_DONE) {
            fail(rc, statement.sql);
        }
        if (result.isWrite()) {
            result.changes = sqlite3_changes64(m_db);
            if (result.kind == StatementKind::insert && result.changes > 0) {
                result.insertId = sqlite3_last_insert_rowid(m_db);
            }
        }
        return result;
    }

    void exec(const char* sql) { execute(Statement{QString::fromUtf8(sql), {}}, RunMode::any); }

    bool inTransaction() const { return m_db && sqlite3_get_autocommit(m_db) == 0; }
    bool isOpen() const { return m_db != nullptr; }

    // A commit that skipped its sync: it is owed.
    void noteUnsyncedCommit() { m_syncer.noteCommit(); }

    // How many commits of the main file have written to its log: a commit that wrote
    // nothing (its jobs only read) leaves the count as it was, and has nothing to sync.
    // Counted by the log's commit hook; without it (SQLite's own checkpoint policy),
    // nothing tells, and every commit is taken to have written.
    std::uint64_t loggedCommits() const { return m_loggedCommits; }
    bool countsLoggedCommits() const { return !m_policy.insideCommit; }
    // Some commit is not known to be on the disk yet (its sync is owed or under way).
    bool owesSync() { return m_syncer.owes(); }

    // The WAL file's sync for a commit just made, as a synced commit makes it. It runs off
    // the worker when the file has a sync handle of its own (the worker goes on meanwhile)
    // and on it otherwise; `done` gets its result code. A failed one leaves the debt.
    void syncCommit(WalSyncer::Done done) {
        const std::uint64_t commit = m_syncer.noteCommit();
        if (std::shared_ptr<WalSyncHandle> handle = walSyncHandle()) {
            m_syncer.request(std::move(handle), commit, std::move(done));
            return;
        }
        const int rc = syncOnWorker();
        if (rc == SQLITE_OK) {
            m_syncer.noteDurable(commit);
        }
        done(rc);
    }

    // Pays what commits without their sync owe. False when the sync failed: that is
    // logged (its code only) and the debt stays for the next try.
    bool payOwedSync() {
        if (!m_db || !m_syncer.owes()) {
            return true;
        }
        int rc;
        if (std::shared_ptr<WalSyncHandle> handle = walSyncHandle()) {
            rc = m_syncer.syncAndWait(std::move(handle));
        } else {
            rc = syncOnWorker();
        }
        if (rc != SQLITE_OK) {
            AppLog::warn(QStringLiteral("A deferred sync of a database's log file failed"),
                         LogError::fromText(QStringLiteral("SQLite result code %1").arg(rc)));
            return false;
        }
        return true;
    }

    // Whether this call is the one to schedule the owed sync's payment (none is pending).
    bool claimOwedPay() { return !m_owedPayScheduled.exchange(true); }
    // The scheduled payment runs: a debt made from now on schedules one of its own.
    void releaseOwedPay() { m_owedPayScheduled = false; }

private:
    // Called on the worker after each commit of a file in WAL mode, with the frames the
    // log holds. SQLite's own checkpoint would run here, inside the commit: the group's
    // announcements and every statement queued behind it would wait for its two file
    // syncs (hundreds of milliseconds on a busy disk). Attached files keep that behaviour.
    static int onWalCommit(void* context, sqlite3* db, const char* schema, int frames) {
        auto* core = static_cast<Core*>(context);
        if (!schema || std::strcmp(schema, "main") != 0) {
            if (frames >= core->m_policy.frames) {
                sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            }
            return SQLITE_OK;
        }
        ++core->m_loggedCommits;
        core->noteWalFrames(frames);
        return SQLITE_OK;
    }

    // Past the threshold, a passive checkpoint runs as a job of its own once no commit has
    // come for the idle time (the reads a commit's announcement brings go first); past the
    // cap, right after the job that committed, so the log stays bounded under a steady stream.
    void noteWalFrames(int frames) {
        m_walFrames = frames;
        m_lastWalCommit = std::chrono::steady_clock::now();
        if (frames < m_policy.frames || !m_worker) {
            return;
        }
        if (frames >= m_policy.capFrames) {
            if (!m_checkpointPosted) {
                m_checkpointPosted = true;
                m_worker->post([this] {
                    m_checkpointPosted = false;
                    checkpointIfDue();
                });
            }
            return;
        }
        scheduleCheckpoint(m_policy.idle);
    }

    void scheduleCheckpoint(std::chrono::milliseconds delay) {
        if (m_checkpointScheduled) {
            return;
        }
        m_checkpointScheduled = true;
        m_worker->postAfter(delay, [this] {
            m_checkpointScheduled = false;
            checkpointIfDue();
        });
    }

    void checkpointIfDue() {
        if (!m_db || m_walFrames < m_policy.frames) {
            return;
        }
        const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - m_lastWalCommit);
        if (inTransaction()) {
            // A transaction the interface thread holds open: a checkpoint cannot run inside it.
            scheduleCheckpoint(m_policy.idle);
            return;
        }
        if (m_walFrames < m_policy.capFrames && quiet < m_policy.idle) {
            scheduleCheckpoint(m_policy.idle - quiet);
            return;
        }
        int logFrames = 0;
        int copied = 0;
        const int rc =
            sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied);
        // The next commit tells how much the log holds again.
        m_walFrames = 0;
        if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY) {
            AppLog::warn(QStringLiteral("A checkpoint of a database's log file failed"),
                         LogError::fromText(QStringLiteral("SQLite result code %1").arg(rc)));
        }
    }

    std::shared_ptr<WalSyncHandle> walSyncHandle() {
        sqlite3_file* wal = nullptr;
        if (m_db && sqlite3_file_control(m_db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) == SQLITE_OK) {
            return walSyncHandleOf(wal);
        }
        return nullptr;
    }

    // The sync through SQLite's own file, on the worker; it makes every commit so far durable.
    int syncOnWorker() {
        const std::uint64_t upTo = m_syncer.lastCommit();
        int rc = syncWalFile();
        if (OwedSyncProbe probe = owedSyncProbe()) {
            rc = probe(rc);
        }
        if (rc == SQLITE_OK) {
            m_syncer.noteDurable(upTo);
        }
        return rc;
    }

    int syncWalFile() {
        sqlite3_file* wal = nullptr;
        if (m_db && sqlite3_file_control(m_db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &wal) == SQLITE_OK &&
            wal && wal->pMethods) {
            return wal->pMethods->xSync(wal, SQLITE_SYNC_NORMAL);
        }
        return SQLITE_OK;
    }

    struct Auth {
        bool active = false;
        bool sawSelect = false;
        bool sawOther = false;
        StatementKind write = StatementKind::other;
        QString table;
    };

    struct Prepared {
        sqlite3_stmt* stmt = nullptr;
        StatementKind kind = StatementKind::other;
        QString table;
    };

    // Reports, while a statement is prepared, what it does. Actions that come from
    // triggers or views carry their name in the last argument and are not the
    // statement's own.
    static int authorize(void* context, int action, const char* first, const char*, const char*,
                         const char* triggerOrView) {
        auto* auth = static_cast<Auth*>(context);
        if (!auth->active || triggerOrView) {
            return SQLITE_OK;
        }
        switch (action) {
        case SQLITE_SELECT:
            auth->sawSelect = true;
            break;
        case SQLITE_READ:
        case SQLITE_FUNCTION:
        case SQLITE_RECURSIVE:
            break;
        case SQLITE_INSERT:
        case SQLITE_UPDATE:
        case SQLITE_DELETE:
            if (auth->write == StatementKind::other) {
                auth->write = action == SQLITE_INSERT   ? StatementKind::insert
                              : action == SQLITE_UPDATE ? StatementKind::update
                                                        : StatementKind::remove;
                auth->table = QString::fromUtf8(first ? first : "");
            }
            break;
        default:
            auth->sawOther = true; // schema work, pragmas, transactions, ATTACH ...
            break;
        }
        return SQLITE_OK;
    }

    Prepared prepare(const QString& sql) {
        if (!m_db) {
            throw SqliteException(SqliteException::kClosedCode, QStringLiteral("database_closed"));
        }
        std::string key = sql.toStdString();
        if (auto found = m_cache.find(key); found != m_cache.end()) {
            return found->second;
        }
        m_auth = Auth{};
        m_auth.active = true;
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v3(m_db, key.c_str(), static_cast<int>(key.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
        m_auth.active = false;
        if (rc != SQLITE_OK) {
            fail(rc, sql);
        }
        if (tail && *tail) {
            sqlite3_stmt* next = nullptr;
            int tailRc = sqlite3_prepare_v2(m_db, tail, -1, &next, nullptr);
            sqlite3_finalize(next);
            if (tailRc != SQLITE_OK || next) {
                sqlite3_finalize(stmt);
                throw ArgumentError(QStringLiteral("Only one SQL statement can run at a time: ") +
                                    SqliteException::sqlExcerpt(sql));
            }
        }
        Prepared prepared;
        prepared.stmt = stmt;
        if (m_auth.sawOther) {
            prepared.kind = StatementKind::other;
        } else if (m_auth.write != StatementKind::other) {
            prepared.kind = m_auth.write;
            prepared.table = m_auth.table;
        } else if (m_auth.sawSelect) {
            prepared.kind = StatementKind::select;
        }
        if (stmt) {
            if (m_cache.size() >= kCacheSize) {
                for (auto& [text, cached] : m_cache) {
                    sqlite3_finalize(cached.stmt);
                }
                m_cache.clear();
            }
            m_cache.emplace(std::move(key), prepared);
        }
        return prepared;
    }

    void bind(sqlite3_stmt* stmt, const Statement& statement) {
        const int count = sqlite3_bind_parameter_count(stmt);
        if (static_cast<int>(statement.args.size()) > count) {
            throw SqliteException(
                SQLITE_RANGE,
                QStringLiteral("%1 arguments given for %2 parameters").arg(statement.args.size()).arg(count),
                statement.sql);
        }
        for (std::size_t i = 0; i < statement.args.size(); ++i) {
            const int index = static_cast<int>(i) + 1;
            const SqlValue& value = statement.args[i];
            int rc = SQLITE_OK;
            if (value.isNull()) {
                rc = sqlite3_bind_null(stmt, index);
            } else if (value.isInteger()) {
                rc = sqlite3_bind_int64(stmt, index, value.integer());
            } else if (value.isReal()) {
                rc = sqlite3_bind_double(stmt, index, value.real());
            } else if (value.isText()) {
                QByteArray text = value.text().toUtf8();
                rc = sqlite3_bind_text64(stmt, index, text.constData(),
                                         static_cast<sqlite3_uint64>(text.size()), SQLITE_TRANSIENT,
                                         SQLITE_UTF8);
            } else {
                const QByteArray& blob = value.blob();
                rc = sqlite3_bind_blob64(stmt, index, blob.constData(),
                                         static_cast<sqlite3_uint64>(blob.size()), SQLITE_TRANSIENT);
            }
            if (rc != SQLITE_OK) {
                fail(rc, statement.sql);
            }
        }
    }

    static SqlValue columnValue(sqlite3_stmt* stmt, int column) {
        switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER:
            return SqlValue(static_cast<long long>(sqlite3_column_int64(stmt, column)));
        case SQLITE_FLOAT:
            return SqlValue(sqlite3_column_double(stmt, column));
        case SQLITE_TEXT: {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            return SqlValue(QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)));
        }
        case SQLITE_BLOB: {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, column));
            return SqlValue(QByteArray(data, sqlite3_column_bytes(stmt, column)));
        }
        default:
            return SqlValue();
        }
    }

    [[noreturn]] void fail(int rc, const QString& sql) {
        int code = m_db ? sqlite3_extended_errcode(m_db) : rc;
        if ((code & 0xff) != (rc & 0xff)) {
            code = rc;
        }
        QString message =
            m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        throw SqliteException(code, message, sql);
    }

    static constexpr std::size_t kCacheSize = 200;
    static constexpr int kBusyTimeoutMs = 5000;
    static constexpr const char* kCacheSizePragma = "PRAGMA cache_size = -2048"; // KiB: 2 MiB
    static constexpr const char* kJournalSizeLimitPragma = "PRAGMA journal_size_limit = 4194304"; // 4 MiB

    sqlite3* m_db = nullptr;
    // The file's shared page key, while this connection holds it.
    std::shared_ptr<OpenKey> m_openKey;
    SqliteWorker* m_worker = nullptr;
    WalCheckpointPolicy m_policy;
    int m_walFrames = 0;
    std::uint64_t m_loggedCommits = 0;
    std::chrono::steady_clock::time_point m_lastWalCommit;
    bool m_checkpointScheduled = false;
    bool m_checkpointPosted = false;
    WalSyncer m_syncer;
    std::atomic<bool> m_owedPayScheduled = false;
    Auth m_auth;
    std::unordered_map<std::string, Prepared> m_cache;
};

// ---------------------------------------------------------------------------
// A running transaction: its statements go straight to the worker (the gate is
// held for it) and its announcements wait for the commit.

class SqliteDatabase::Transaction final : public DatabaseExecutor {
public:
    explicit Transaction(std::shared_ptr<SqliteDatabase> db)
        : m_db(std::move(db)) {}

    Task<StatementResult> run(Statement statement, RunMode mode) override {
        throwIfEnded();
        co_return co_await m_db->runOnWorker(std::move(statement), mode, false, takeBegin());
    }

    Task<std::vector<StatementResult>> batch(std::vector<Statement> statements) override {
        throwIfEnded();
        co_return co_await m_db->batchOnWorker(std::move(statements), true, false, takeBegin());
    }

    Task<> transaction(TransactionBody body) override {
        throwIfEnded();
        co_await body(*this); // joins the enclosing transaction
    }

    void announce(const std::shared_ptr<ChangeListener>& listener, const QString& table) override {
        m_pending.emplace_back(listener, table);
    }

    bool isInTransaction() const override { return !m_ended; }
    QString path() const override { return m_db->path(); }

    // True while the body runs: statements issued on the connection then join it.
    bool isJoinableFrom(const SqliteDatabase* connection) const {
        return !m_ended && m_db.get() == connection;
    }
    void end() { m_ended = true; }
    // Whether BEGIN was sent: it goes with the first statement, saving the worker a
    // round trip of its own, and a body that issued nothing needs no COMMIT either.
    bool hasBegun() const { return m_begun; }

    // One announcement per listener with each table it was told of, once, in the
    // order first told: a live query then runs once per commit, not once per write.
    void flushAnnouncements() {
        auto pending = std::exchange(m_pending, {});
        std::vector<std::pair<std::shared_ptr<ChangeListener>, QStringList>> groups;
        for (const auto& [weak, table] : pending) {
            std::shared_ptr<ChangeListener> listener = weak.lock();
            if (!listener) {
                continue;
            }
            auto group = std::find_if(groups.begin(), groups.end(),
                                      [&](const auto& entry) { return entry.first == listener; });
            if (group == groups.end()) {
                groups.emplace_back(listener, QStringList{table});
            } else if (!group->second.contains(table)) {
                group->second << table;
            }
        }
        for (const auto& [listener, tables] : groups) {
            listener->addAll(tables);
        }
    }

private:
    void throwIfEnded() const {
        if (m_ended) {
            throw StateError(QStringLiteral("The transaction has already ended"));
        }
    }

    bool takeBegin() { return !std::exchange(m_begun, true); }

    std::shared_ptr<SqliteDatabase> m_db;
    bool m_ended = false;
    bool m_begun = false;
    std::vector<std::pair<std::weak_ptr<ChangeListener>, QString>> m_pending;
};

// ---------------------------------------------------------------------------
// The executor a grouped job gets on the worker: its statements run at once on the
// core (so every await of it completes without suspending) and its announcements
// wait for the group's commit.

class SqliteDatabase::WorkerExecutor final : public DatabaseExecutor {
public:
    WorkerExecutor(Core* core, QString path)
        : m_core(core)
        , m_path(std::move(path)) {}

    Task<StatementResult> run(Statement statement, RunMode mode) override {
        co_return m_core->execute(statement, mode);
    }

    Task<std::vector<StatementResult>> batch(std::vector<Statement> statements) override {
        m_core->exec("SAVEPOINT orvo_batch");
        std::vector<StatementResult> results;
        try {
            for (const Statement& statement : statements) {
                results.push_back(m_core->execute(statement, RunMode::any));
            }
            m_core->exec("RELEASE orvo_batch");
        } catch (...) {
            try {
                m_core->exec("ROLLBACK TO orvo_batch");
                m_core->exec("RELEASE orvo_batch");
            } catch (...) {
                // The first failure is the one to report.
            }
            throw;
        }
        co_return results;
    }

    Task<> transaction(TransactionBody body) override {
        co_await body(*this); // joins the job's savepoint
    }

    void announce(const std::shared_ptr<ChangeListener>& listener, const QString& table) override {
        m_pending.emplace_back(listener, table);
    }

    bool isInTransaction() const override { return true; }
    QString path() const override { return m_path; }

    std::vector<std::pair<std::weak_ptr<ChangeListener>, QString>> takeAnnouncements() {
        return std::exchange(m_pending, {});
    }

private:
    Core* m_core;
    QString m_path;
    std::vector<std::pair<std::weak_ptr<ChangeListener>, QString>> m_pending;
};

struct SqliteDatabase::GroupedJob {
    WorkerJob job;
    std::exception_ptr error; // set on the worker
    std::vector<std::pair<std::weak_ptr<ChangeListener>, QString>> announcements;
    std::coroutine_handle<> waiter; // resumed on the interface thread after the commit
    std::shared_ptr<DatabaseExecutor> context;
    bool syncsLater = false; // it called commitWithNextSync: it need not wait for the sync
};

// Jobs that share one commit. The interface thread adds jobs until the worker closes
// the group, right before its commit; the mutex guards the jobs and that moment.
struct SqliteDatabase::JobGroup {
    std::mutex mutex;
    bool closed = false;
    std::vector<std::shared_ptr<GroupedJob>> jobs;
};

// ---------------------------------------------------------------------------

namespace {

constexpr const char* kBegin = "BEGIN EXCLUSIVE";

// Set while a grouped job runs on this worker: whether it said its writes may wait for
// the next sync.
thread_local bool* t_jobSyncsLater = nullptr;
// How long a commit made without its sync waits at most for a synced one to follow.
constexpr std::chrono::milliseconds kOwedSyncDelay{1000};
// A failed one is tried again after twice the wait, up to this.
constexpr std::chrono::milliseconds kOwedSyncRetryCap{30000};
// A steady stream of jobs still gets committed.
constexpr std::size_t kMaxJobsPerGroup = 64;

// Runs a job's task, which cannot suspend (its executor's statements run at once),
// and passes its failure on.
void runToEnd(Task<> task) {
    if (!task.isReady()) {
        // Its awaiter would resume it later on another thread, inside no transaction.
        qFatal("A grouped database job awaited something other than its own statements");
    }
    std::exception_ptr error;
    auto drain = [](Task<> finished, std::exception_ptr& failure) -> Task<> {
        try {
            co_await finished;
        } catch (...) {
            failure = std::current_exception();
        }
    };
    Task<> drained = drain(std::move(task), error);
    if (error) {
        std::rethrow_exception(error);
    }
}

// One announcement per listener with each table it was told of, once, in the order
// first told: a live query then runs once per commit, not once per write.
void flushGrouped(const std::vector<std::pair<std::weak_ptr<ChangeListener>, QString>>& pending) {
    std::vector<std::pair<std::shared_ptr<ChangeListener>, QStringList>> groups;
    for (const auto& [weak, table] : pending) {
        std::shared_ptr<ChangeListener> listener = weak.lock();
        if (!listener) {
            continue;
        }
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const auto& entry) { return entry.first == listener; });
        if (group == groups.end()) {
            groups.emplace_back(listener, QStringList{table});
        } else if (!group->second.contains(table)) {
            group->second << table;
        }
    }
    for (const auto& [listener, tables] : groups) {
        listener->addAll(tables);
    }
}

// A worker call that first passes the connection's gate.
template <typename Work> class GatedCall {
public:
    GatedCall(ExclusiveGate& gate, SqliteWorker& worker, Work work)
        : m_gate(gate)
        , m_call(worker, std::move(work)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) {
        m_gate.passShared([this, waiter] { m_call.await_suspend(waiter); });
    }
    auto await_resume() { return m_call.await_resume(); }

private:
    ExclusiveGate& m_gate;
    WorkerCall<Work> m_call;
};

} // namespace

void commitWithNextSync() {
    if (t_jobSyncsLater != nullptr) {
        *t_jobSyncsLater = true;
    }
}

void setOwedSyncProbeForTesting(OwedSyncProbe probe) {
    std::lock_guard lock(owedSyncProbeMutex());
    owedSyncProbeSlot() = std::move(probe);
}

void setWalCheckpointPolicyForTesting(std::optional<WalCheckpointPolicy> policy) {
    std::lock_guard lock(owedSyncProbeMutex());
    checkpointPolicySlot() = policy;
}

QByteArray rawDatabaseKeyFor(const QByteArray& passphrase, const QByteArray& salt) {
    if (salt.size() != kSaltBytes) {
        return {};
    }
    ++derivationCount();
    QByteArray key = pbkdf2HmacSha512(passphrase, salt, kKdfIterations, kPageKeyBytes);
    QByteArray text = QByteArrayLiteral("x'") + key.toHex() + salt.toHex() + '\'';
    OPENSSL_cleanse(key.data(), static_cast<std::size_t>(key.size()));
    return text;
}

int databaseKeyDerivationsForTesting() {
    return derivationCount().load();
}

namespace {

bool isRawKeyForSalt(const QByteArray& rawKey, const QByteArray& salt) {
    // x'<page key, 64 hex digits><salt, 32 hex digits>'
    constexpr qsizetype kKeyDigits = 2 * kPageKeyBytes;
    constexpr qsizetype kLength = 2 + kKeyDigits + 2 * kSaltBytes + 1;
    if (rawKey.size() != kLength || !rawKey.startsWith("x'") || !rawKey.endsWith('\'') ||
        salt.size() != kSaltBytes) {
        return false;
    }
    const QByteArray digits = rawKey.mid(2, kLength - 3);
    const bool hex = std::all_of(digits.begin(), digits.end(),
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    return hex && digits.mid(kKeyDigits) == salt.toHex();
}

} // namespace

void prederiveDatabaseKey(const QString& path, const QString& key, const QByteArray& kept,
                          std::function<void(const QByteArray& rawKey)> derived) {
    const QByteArray salt = fileSalt(path);
    if (salt.isEmpty() || key.isEmpty()) {
        return;
    }
    auto entry = std::make_shared<PrederivedKey>();
    QByteArray passphrase = key.toUtf8();
    entry->passphraseDigest = digestOf(passphrase);
    entry->salt = salt;
    entry->kept = isRawKeyForSalt(kept, salt);
    entry->derived = derived;
    auto promise = std::make_shared<std::promise<QByteArray>>();
    entry->rawKey = promise->get_future().share();
    {
        PrederivedKeys& keys = prederivedKeys();
        std::lock_guard lock(keys.mutex);
        keys.byPath[path.toStdString()] = entry;
    }
    if (entry->kept) {
        // The open checks that it reads the file, falls back to the pass phrase, and
        // derives one to keep in its place.
        promise->set_value(kept);
        passphrase.fill('\0');
        return;
    }
    deriveOnItsOwnThread(std::move(passphrase), salt, std::move(promise), std::move(derived));
}

void keepNewDatabaseKey(const QString& path, std::function<void(const QByteArray& rawKey)> derived) {
    NewFileKeyKeepers& keepers = newFileKeyKeepers();
    std::lock_guard lock(keepers.mutex);
    keepers.byPath[path.toStdString()] = std::move(derived);
}

SqliteDatabase::SqliteDatabase(Private, QString path)
    : m_path(std::move(path))
    , m_core(std::make_unique<Core>())
    , m_worker(std::make_unique<SqliteWorker>()) {
    m_core->setWorker(m_worker.get());
}

SqliteDatabase::~SqliteDatabase() {
    // The worker runs what is queued (the close among it) and joins; the core then
    // closes the handle if nothing did.
    if (!m_closed) {
        m_worker->post([core = m_core.get()] { core->close(); });
    }
    m_worker.reset();
}

Task<std::shared_ptr<SqliteDatabase>> SqliteDatabase::open(QString path, QString key,
                                                           SqliteOpenOptions options) {
    auto db = std::make_shared<SqliteDatabase>(Private{}, path);
    std::exception_ptr failure;
    try {
        co_await onWorker(*db->m_worker, [core = db->m_core.get(), path, key] { core->openFile(path, key); });
        if (options.onConfigure) {
            co_await options.onConfigure(*db);
        }
        const int current = co_await db->userVersion();
        if (options.version && current != *options.version) {
            const int target = *options.version;
            co_await db->transaction([&options, current, target](DatabaseExecutor& txn) -> Task<> {
                if (current == 0) {
                    if (options.onCreate) {
                        co_await options.onCreate(txn, target);
                    }
                } else if (current < target) {
                    if (options.onUpgrade) {
                        co_await options.onUpgrade(txn, current, target);
                    }
                } else if (options.onDowngrade) {
                    co_await options.onDowngrade(txn, current, target);
                }
                // An integer, never outside text.
                co_await txn.execute(QStringLiteral("PRAGMA user_version = %1").arg(target));
            });
        }
        if (options.onOpen) {
            co_await options.onOpen(*db);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await db->close();
        std::rethrow_exception(failure);
    }
    co_return db;
}

void SqliteDatabase::throwIfClosed() const {
    if (m_closed) {
        throw SqliteException(SqliteException::kClosedCode, QStringLiteral("database_closed"));
    }
}

Task<StatementResult> SqliteDatabase::runOnWorker(Statement statement, RunMode mode, bool gated,
                                                  bool beginFirst) {
    throwIfClosed();
    auto self = std::static_pointer_cast<SqliteDatabase>(shared_from_this());
    auto work = [core = m_core.get(), statement = std::move(statement), mode, beginFirst] {
        if (beginFirst) {
            core->exec(kBegin);
        }
        return core->execute(statement, mode);
    };
    if (gated) {
        co_return co_await GatedCall(m_gate, *m_worker, std::move(work));
    }
    co_return co_await onWorker(*m_worker, std::move(work));
}

Task<std::vector<StatementResult>> SqliteDatabase::batchOnWorker(std::vector<Statement> statements,
                                                                 bool inTransaction, bool gated,
                                                                 bool beginFirst) {
    throwIfClosed();
    auto self = std::static_pointer_cast<SqliteDatabase>(shared_from_this());
    auto work = [core = m_core.get(), statements = std::move(statements), inTransaction, beginFirst] {
        if (beginFirst) {
            core->exec(kBegin);
        }
        core->exec(inTransaction ? "SAVEPOINT orvo_batch" : kBegin);
        std::vector<StatementResult> results;
        try {
            for (const Statement& statement : statements) {
                results.push_back(core->execute(statement, RunMode::any));
            }
            core->exec(inTransaction ? "RELEASE orvo_batch" : "COMMIT");
        } catch (...) {
            try {
                if (inTransaction) {
                    core->exec("ROLLBACK TO orvo_batch");
                    core->exec("RELEASE orvo_batch");
                } else if (core->inTransaction()) {
                    core->exec("ROLLBACK");
                }
            } catch (...) {
                // The first failure is the one to report.
            }
            throw;
        }
        return results;
    };
    if (gated) {
        co_return co_await GatedCall(m_gate, *m_worker, std::move(work));
    }
    co_return co_await onWorker(*m_worker, std::move(work));
}

std::shared_ptr<DatabaseExecutor> SqliteDatabase::joinableTransaction() const {
    const std::shared_ptr<DatabaseExecutor>& ambient = AmbientTransaction::current();
    if (auto* txn = dynamic_cast<Transaction*>(ambient.get()); txn && txn->isJoinableFrom(this)) {
        return ambient;
    }
    return nullptr;
}

Task<StatementResult> SqliteDatabase::run(Statement statement, RunMode mode) {
    if (std::shared_ptr<DatabaseExecutor> txn = joinableTransaction()) {
        co_return co_await txn->run(std::move(statement), mode);
    }
    co_return co_await runOnWorker(std::move(statement), mode, true);
}

Task<std::vector<StatementResult>> SqliteDatabase::batch(std::vector<Statement> statements) {
    if (std::shared_ptr<DatabaseExecutor> txn = joinableTransaction()) {
        co_return co_await txn->batch(std::move(statements));
    }
    co_return co_await batchOnWorker(std::move(statements), false, true);
}

namespace {

// Starts the body with its transaction ambient: until its first suspension, and
// after every database await, what it issues on the connection joins the transaction.
Task<> startBody(const TransactionBody& body, const std::shared_ptr<DatabaseExecutor>& txn) {
    AmbientTransaction::Scope scope(txn);
    return body(*txn);
}

} // namespace

Task<> SqliteDatabase::transaction(TransactionBody body) {
    if (std::shared_ptr<DatabaseExecutor> txn = joinableTransaction()) {
        co_await txn->transaction(std::move(body));
        co_return;
    }
    throwIfClosed();
    auto self = std::static_pointer_cast<SqliteDatabase>(shared_from_this());
    co_await m_gate.exclusive();
    // Jobs queued from now on wait for this transaction instead of joining a group
    // that goes before it.
    m_openGroup.reset();
    auto txn = std::make_shared<Transaction>(self);
    std::exception_ptr failure;
    try {
        co_await startBody(body, txn);
        // From here on, statements issued on the connection queue behind the commit.
        txn->end();
        if (txn->hasBegun()) {
            co_await runOnWorker(Statement{QStringLiteral("COMMIT"), {}}, RunMode::any, false);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    txn->end();
    if (failure && !m_closed) {
        // Rolls back when a transaction is still open (a failed COMMIT may have ended it).
        try {
            co_await onWorker(*m_worker, [core = m_core.get()] {
                if (core->inTransaction()) {
                    core->exec("ROLLBACK");
                }
            });
        } catch (...) {
            // The first failure is the one to report.
        }
    }
    m_gate.release();
    if (failure) {
        std::rethrow_exception(failure);
    }
    txn->flushAnnouncements();
}

Task<> SqliteDatabase::runGrouped(WorkerJob job) {
    if (std::shared_ptr<DatabaseExecutor> txn = joinableTransaction()) {
        // Inside a transaction body the job joins that transaction (under a savepoint):
        // queued behind the gate the body holds, it would never run.
        co_await txn->transaction([&job](DatabaseExecutor& inner) { return job(inner); });
        co_return;
    }
    throwIfClosed();
    auto self = std::static_pointer_cast<SqliteDatabase>(shared_from_this());
    auto entry = std::make_shared<GroupedJob>();
    entry->job = std::move(job);
    struct Queued {
        SqliteDatabase& db;
        std::shared_ptr<GroupedJob> entry;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) {
            entry->waiter = waiter;
            entry->context = AmbientTransaction::capture();
            db.queueGrouped(entry);
        }
        void await_resume() const noexcept {}
    };
    co_await Queued{*this, entry};
    if (entry->error) {
        std::rethrow_exception(entry->error);
    }
}

void SqliteDatabase::queueGrouped(std::shared_ptr<GroupedJob> entry) {
    if (m_openGroup) {
        std::lock_guard lock(m_openGroup->mutex);
        if (!m_openGroup->closed) {
            m_openGroup->jobs.push_back(std::move(entry));
            return;
        }
    }
    // The group takes its place among the connection's statements now, so statements
    // issued after this job run after it. It goes to the worker as soon as the gate
    // lets it (at once on a free connection, even while the worker still commits the
    // group before it), and takes in the jobs queued until the worker closes it before
    // its commit: the worker never waits for the interface thread between two groups.
    auto group = std::make_shared<JobGroup>();
    group->jobs.push_back(std::move(entry));
    m_openGroup = group;
    m_gate.passShared([worker = m_worker.get(), core = m_core.get(), path = m_path, group] {
        worker->post([worker, core, path, group] { runGroupOnWorker(worker, core, path, group); });
    });
}

void SqliteDatabase::syncOwedLater(SqliteWorker& worker, Core* core, std::chrono::milliseconds delay) {
    // A job of the connection's own worker: it runs before the worker stops, which is
    // before the core goes, and never after the close (which pays the debt itself).
    worker.postAfter(delay, [&worker, core, delay] {
        core->releaseOwedPay();
        if (!core->payOwedSync() && core->claimOwedPay()) {
            syncOwedLater(worker, core, std::min(delay * 2, kOwedSyncRetryCap));
        }
    });
}

void SqliteDatabase::runGroupOnWorker(SqliteWorker* worker, Core* core, const QString& path,
                                      const std::shared_ptr<JobGroup>& group) {
    std::vector<std::shared_ptr<GroupedJob>> jobs;
    // Takes the jobs added since the last look. When there are none, or the group is
    // full, the group closes and later jobs form the next group: a job queued while the
    // group's jobs run still joins its commit.
    auto takeAdded = [&jobs, &group] {
        std::lock_guard lock(group->mutex);
        const bool added = !group->jobs.empty();
        for (std::shared_ptr<GroupedJob>& entry : group->jobs) {
            jobs.push_back(std::move(entry));
        }
        group->jobs.clear();
        if (!added || jobs.size() >= kMaxJobsPerGroup) {
            group->closed = true;
        }
        return added;
    };
    std::exception_ptr failure;
    // A group commits without the connection's own sync and syncs the WAL file itself
    // once its jobs are known, unless every job may wait for the next sync. Only the
    // client's level (FULL) is handled so; the level changes only between transactions.
    struct SyncLevel {
        Core* core;
        bool managed = false;
        explicit SyncLevel(Core* c)
            : core(c) {
            const StatementResult current =
                core->execute(Statement{QStringLiteral("PRAGMA synchronous"), {}}, RunMode::any);
            if (!current.rows.empty() && current.rows.front().integer(QStringLiteral("synchronous")) == 2) {
                core->exec("PRAGMA synchronous = NORMAL");
                managed = true;
            }
        }
        ~SyncLevel() {
            if (managed && core->isOpen()) {
                try {
                    core->exec("PRAGMA synchronous = FULL");
                } catch (...) {
                    // Only a closed connection refuses a pragma; it commits nothing more.
                }
            }
        }
    };
    try {
        const SyncLevel level(core);
        bool syncNow = false;
        const std::uint64_t loggedBefore = core->loggedCommits();
        core->exec(kBegin);
        try {
            std::size_t ran = 0;
            while (takeAdded()) {
                for (; ran < jobs.size(); ++ran) {
                    const std::shared_ptr<GroupedJob>& entry = jobs[ran];
                    // The first job has the transaction to itself, so the transaction stands
                    // in for its savepoint: inside one, SQLite copies every page a job
                    // changes into a statement journal first.
                    const bool own = ran == 0;
                    if (!own) {
                        core->exec("SAVEPOINT orvo_job");
                    }
                    auto executor = std::make_shared<WorkerExecutor>(core, path);
                    bool later = false;
                    try {
                        t_jobSyncsLater = &later;
                        runToEnd(entry->job(*executor));
                        t_jobSyncsLater = nullptr;
                        if (!own) {
                            core->exec("RELEASE orvo_job");
                        }
                        entry->announcements = executor->takeAnnouncements();
                        entry->syncsLater = later;
                        syncNow = syncNow || !later;
                    } catch (...) {
                        t_jobSyncsLater = nullptr;
                        entry->error = std::current_exception();
                        if (!own) {
                            core->exec("ROLLBACK TO orvo_job");
                            core->exec("RELEASE orvo_job");
                        } else {
                            // The later jobs go into a transaction of their own.
                            if (core->inTransaction()) {
                                core->exec("ROLLBACK");
                            }
                            core->exec(kBegin);
                        }
                    }
                }
            }
            core->exec("COMMIT");
            const bool wrote = !core->countsLoggedCommits() || core->loggedCommits() != loggedBefore;
            // Past the COMMIT the jobs' rows are stored and seen by every reader: a failed
            // sync does not undo them, so the jobs succeed (a caller told otherwise would
            // write them again) and the sync is owed and tried again, as a deferred one.
            if (!level.managed) {
                // The connection's own level applies.
            } else if (!wrote && (!syncNow || !core->owesSync())) {
                // Nothing reached the log, and no job waits for an earlier commit that is
                // not on the disk yet: there is nothing to sync, now or later.
            } else if (syncNow) {
                // Readers see the rows from the COMMIT on, so listeners hear of them now
                // (a live list shows them while the disk works); the jobs that may wait for
                // the next sync resume now, the others once the sync has ended, while the
                // worker goes on with the next groups.
                std::vector<std::pair<std::weak_ptr<ChangeListener>, QString>> announcements;
                for (const std::shared_ptr<GroupedJob>& entry : jobs) {
                    if (!entry->error) {
                        announcements.insert(announcements.end(), entry->announcements.begin(),
                                             entry->announcements.end());
                    }
                    entry->announcements.clear();
                }
                if (!announcements.empty()) {
                    postToMainLoop(
                        [announcements = std::move(announcements)] { flushGrouped(announcements); });
                }
                resumeCallers(jobs, nullptr, [](const GroupedJob& entry) { return entry.syncsLater; });
                core->syncCommit([worker, core, synced = std::move(jobs)](int rc) mutable {
                    if (rc != SQLITE_OK) {
                        AppLog::error(
                            QStringLiteral("The sync of a database's log file after a commit failed"),
                            LogError::fromText(QStringLiteral("SQLite result code %1").arg(rc)));
                        if (core->claimOwedPay()) {
                            syncOwedLater(*worker, core, kOwedSyncDelay);
                        }
                    }
                    resumeCallers(synced, nullptr, [](const GroupedJob&) { return true; });
                });
                jobs.clear();
            } else {
                // Nothing synced may follow soon (a send that cannot go out): the sync
                // is paid after a bounded delay, so what waits for it reaches the disk.
                core->noteUnsyncedCommit();
                if (core->claimOwedPay()) {
                    syncOwedLater(*worker, core, kOwedSyncDelay);
                }
            }
        } catch (...) {
            if (core->inTransaction()) {
                try {
                    core->exec("ROLLBACK");
                } catch (...) {
                    // The first failure is the one to report.
                }
            }
            throw;
        }
    } catch (...) {
        failure = std::current_exception();
        while (takeAdded()) {
            // The group is closed, and the jobs added meanwhile fail with it.
        }
    }
    resumeCallers(jobs, failure, [](const GroupedJob&) { return true; });
}

void SqliteDatabase::resumeCallers(std::vector<std::shared_ptr<GroupedJob>>& jobs, std::exception_ptr failure,
                                   const std::function<bool(const GroupedJob&)>& which) {
    std::vector<std::pair<std::weak_ptr<ChangeListener>, QString>> announcements;
    std::vector<std::shared_ptr<GroupedJob>> resuming;
    for (std::shared_ptr<GroupedJob>& entry : jobs) {
        if (!entry || !which(*entry)) {
            continue; // resumed before, or later
        }
        if (failure) {
            entry->error = failure;
        } else if (!entry->error) {
            announcements.insert(announcements.end(), entry->announcements.begin(),
                                 entry->announcements.end());
        }
        resuming.push_back(std::move(entry));
    }
    if (resuming.empty()) {
        return;
    }
    // The announcements go first, then each caller resumes in a turn of its own, in
    // the jobs' order; a job's captures go on the interface thread.
    if (!announcements.empty()) {
        postToMainLoop([announcements = std::move(announcements)] { flushGrouped(announcements); });
    }
    for (std::shared_ptr<GroupedJob>& entry : resuming) {
        postToMainLoop([entry = std::move(entry)] {
            entry->job = nullptr;
            AmbientTransaction::Scope scope(entry->context);
            entry->waiter.resume();
        });
    }
}

void SqliteDatabase::announce(const std::shared_ptr<ChangeListener>& listener, const QString& table) {
    if (std::shared_ptr<DatabaseExecutor> txn = joinableTransaction()) {
        txn->announce(listener, table); // at its commit
        return;
    }
    if (listener) {
        listener->add(table);
    }
}

Task<> SqliteDatabase::close() {
    if (m_closed) {
        co_return;
    }
    m_closed = true;
    auto self = std::static_pointer_cast<SqliteDatabase>(shared_from_this());
    co_await onWorker(*m_worker, [core = m_core.get()] { core->close(); });
}

// ---------------------------------------------------------------------------

Task<> DatabaseExecutor::execute(QString sql, SqlArgs args) {
    co_await run(Statement{std::move(sql), std::move(args)}, RunMode::any);
}

Task<SqlRows> DatabaseExecutor::rawQuery(QString sql, SqlArgs args) {
    StatementResult result = co_await run(Statement{std::move(sql), std::move(args)}, RunMode::any);
    co_return std::move(result.rows);
}

Task<std::int64_t> DatabaseExecutor::rawInsert(QString sql, SqlArgs args) {
    StatementResult result = co_await run(Statement{std::move(sql), std::move(args)}, RunMode::any);
    co_return result.insertId;
}

Task<std::int64_t> DatabaseExecutor::rawUpdate(QString sql, SqlArgs args) {
    StatementResult result = co_await run(Statement{std::move(sql), std::move(args)}, RunMode::any);
    co_return result.changes;
}

Task<int> DatabaseExecutor::userVersion() {
    SqlRows rows = co_await rawQuery(QStringLiteral("PRAGMA user_version"));
    if (rows.empty()) {
        co_return 0;
    }
    co_return static_cast<int>(rows.front().integer(QStringLiteral("user_version")));
}

} // namespace orvo
