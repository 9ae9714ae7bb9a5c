// The chat engine end to end and its receive path alone.
// (1) Messages from engine A (user 1001, in this process) to engine B (user 1002, an
//     orvo_engine_peer process) through the local stand-in over TLS on loopback: each
//     created and queued by A, received, decrypted and stored by B, and counted when
//     A's row reads delivered (B's answer came back). One at a time, and 20 in flight
//     (one message in each of 20 conversations, so the queue's conversation loops run
//     side by side), handed to the engine one after another (each in a turn of its own,
//     none waiting for an earlier one's creation, as separate presses or a forward do)
//     or all in one turn as a burst. Each round of 20 is timed beside its floor (20 bare
//     encrypted synced stores, taken just before the round): floor_ratio = floor /
//     round, x_floor = round / floor; fsyncs_per_msg counts engine A's disk syncs.
// (2) The receive path alone: one encrypted MESSAGE body decrypted as the session does
//     it and handed to ChatManager::handleMessage, which stores it (one at a time, and
//     20 at once as a burst from the server arrives; also with the
//     commit's disk sync off, to show the sync's share); beside it, raw libcrypto RSA
//     private decryption of the same body's blocks, and the floor under the store: the
//     same three writes in one transaction straight through the SQLite C interface on
//     the same schema, plain or encrypted, with and without the commit's disk sync.
#include "database/changes/live_query.h"
#include "database/dao/query_adapter.h"
#include "database/repositories/chat_repository.h"
#include "database/schema/user_database_schema.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/crypto/base64_lines.h"
#include "foundation/crypto/crypto_rsa.h"
#include "foundation/log/app_log.h"
#include "messaging/log/sip_log.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <sqlite3.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// Engine A's disk syncs: every fsync and fdatasync made off the bench's main thread
// (the floor's bare store syncs on the main thread; the engine's databases sync on
// their workers and syncer threads).
std::atomic<long> engineSyncs{0};
bool& isMainThread() {
    static thread_local bool main = false;
    return main;
}

template <typename Fn> Fn realFunction(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int descriptor) {
    static const auto real = realFunction<int (*)(int)>("fsync");
    if (!isMainThread()) {
        engineSyncs.fetch_add(1, std::memory_order_relaxed);
    }
    return real(descriptor);
}

extern "C" int fdatasync(int descriptor) {
    static const auto real = realFunction<int (*)(int)>("fdatasync");
    if (!isMainThread()) {
        engineSyncs.fetch_add(1, std::memory_order_relaxed);
    }
    return real(descriptor);
}

namespace {

using namespace orvo;
using namespace std::chrono_literals;

constexpr int kConversations = 20;

QString conversationUuid(int i) {
    return QStringLiteral("bench-c%1").arg(i);
}

// B's engine in its own process; its stdout is drained so that it never blocks.
class PeerProcess {
public:
    PeerProcess(const test::LocalService& service) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
            while (process.canReadLine()) {
                if (process.readLine().contains("\"event\":\"ready\"")) {
                    ready = true;
                }
            }
        });
        // ORVO_BENCH_ENGINE_PEER runs another build's peer, so that two builds compare whole.
        const QString program = qEnvironmentVariableIsEmpty("ORVO_BENCH_ENGINE_PEER")
                                    ? QStringLiteral(ORVO_ENGINE_PEER)
                                    : qEnvironmentVariable("ORVO_BENCH_ENGINE_PEER");
        process.start(program, {QStringLiteral("--base-url"), service.baseUrl(), QStringLiteral("--port"),
                                QString::number(service.port()), QStringLiteral("--sips-port"),
                                QString::number(service.sipsPort()), QStringLiteral("--ca"),
                                service.caCertificatePath(), QStringLiteral("--fingerprint"),
                                service.fingerprint(), QStringLiteral("--account"), QStringLiteral("bob")});
        if (!test::waitUntil([this] { return ready; }, 60s)) {
            throw std::runtime_error("the peer engine did not start");
        }
    }
    ~PeerProcess() {
        process.write("quit\n");
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
    QProcess process;
    bool ready = false;
};

struct World {
    test::ScratchDatabases databases{1001};
    std::unique_ptr<test::LocalService> service;
    std::unique_ptr<PeerProcess> peer;

    World() {
        UserStoreManager::setSignedInUserId(1001);
        AppLog::initialize();
        SipLog::initialize();
        QCoro::waitFor(ConnectivityService::initialize(
            std::make_shared<ManualConnectivityReader>(ConnectivityResult::ethernet)));
        service = std::make_unique<test::LocalService>(test::LocalService::Settings{.caSigned = true});
        test::trustService(service->caCertificatePath(), service->fingerprint(), service->port());
        const QString hash = QCoro::waitFor(test::signInAccount(service->baseUrl(), test::alice()));
        ChatEngineDependencies dependencies;
        dependencies.contacts = std::make_shared<test::EngineContacts>();
        dependencies.keys = std::make_shared<test::EngineKeys>();
        dependencies.environment = test::engineEnvironment();
        QCoro::waitFor(ChatManager::initialize(test::engineSettings(test::alice(), hash, service->sipsPort()),
                                               dependencies));
        if (!test::waitUntil([] { return ChatManager::isConnected(); }, 30s)) {
            throw std::runtime_error("engine A did not connect");
        }
        for (int i = 0; i < kConversations; ++i) {
            ConversationEntity conversation = ConversationEntity::initial();
            conversation.uuid = conversationUuid(i);
            conversation.subject = QStringLiteral("Bench %1").arg(i);
            conversation.contactOrvoId = 1002;
            conversation.contactType = OrvoContactType::user;
            QCoro::waitFor(ChatRepository::insertConversation(conversation));
        }
        // The "from bob" conversation of the receive-path bench.
        ConversationEntity incoming = ConversationEntity::initial();
        incoming.uuid = QStringLiteral("bench-rx");
        incoming.contactOrvoId = 1002;
        incoming.contactType = OrvoContactType::user;
        QCoro::waitFor(ChatRepository::insertConversation(incoming));
    }

    ~World() {
        peer.reset();
        QCoro::waitFor(ChatManager::destroy());
        test::drainEvents();
        CryptoUtil::reset();
        Networking::destroy();
        service.reset();
    }

    void ensurePeer() {
        if (!peer) {
            peer = std::make_unique<PeerProcess>(*service);
        }
    }
};

std::unique_ptr<World>& worldInstance() {
    static std::unique_ptr<World> instance;
    return instance;
}

World& world() {
    if (!worldInstance()) {
        worldInstance() = std::make_unique<World>();
    }
    return *worldInstance();
}

// The floor of `count` messages, timed now: that many bare encrypted stores with the
// commit's disk sync (BM_BareStoreOfOneMessage/1/2), one after another. Taken between
// the rounds, so that each ratio compares with the disk as it was at that moment.
double floorMs(int count);

// The floor of a round beside the round's own time (both per round, each round's floor
// taken just before it): floor_ratio is floor / round, x_floor round / floor.
void addFloorCounters(benchmark::State& state, double floorTotalMs, double roundsTotalMs) {
    if (state.iterations() == 0 || floorTotalMs <= 0 || roundsTotalMs <= 0) {
        return;
    }
    state.counters["floor_ms"] = floorTotalMs / double(state.iterations());
    state.counters["floor_ratio"] = floorTotalMs / roundsTotalMs;
    state.counters["x_floor"] = roundsTotalMs / floorTotalMs;
}

// What the composer does on "send": the conversation is already in hand.
QCoro::Task<QString> createAndSend(ConversationEntity conversation, QString text) {
    ChatManager& engine = ChatManager::instance();
    const ChatMessageEntity message =
        co_await engine.createMessage(conversation, std::move(text), ContactsNameOrder::firstNameLastName);
    co_await engine.sendMessage(conversation, message);
    co_return message.uuid;
}

// Waits until every message reads delivered (or read); false after the timeout. `sent`
// becomes the first look at which none was still pending or sending. Each look is a
// read of the rows run when the engine's writes to them are announced (one at a time,
// a write during a read asking for one more), so the round ends when the engine's last
// write does, not at the next tick of a poll.
bool waitDelivered(QStringList uuids, std::chrono::steady_clock::time_point& sent,
                   std::chrono::seconds timeout = 60s) {
    const std::shared_ptr<ExtendedQueryAdapter> adapter = DatabaseService::userQueryAdapter();
    LiveQuery<std::vector<ChatMessageEntity>> rows(
        adapter->changeListener(),
        [](const QString& table) { return table == QStringLiteral("chat_messages"); },
        [uuids] { return ChatRepository::getAllMessagesByUuids(uuids); });
    QEventLoop turns;
    bool allSent = false;
    bool delivered = false;
    const Subscription watching = rows.listen([&](const std::vector<ChatMessageEntity>& found) {
        if (delivered) {
            return;
        }
        qsizetype done = 0;
        bool unsent = false;
        for (const ChatMessageEntity& row : found) {
            if (row.status == ChatMessageStatus::delivered || row.status == ChatMessageStatus::read) {
                ++done;
            }
            unsent = unsent || row.status == ChatMessageStatus::pending ||
                     row.status == ChatMessageStatus::sending;
        }
        if (!allSent && !unsent) {
            allSent = true;
            sent = std::chrono::steady_clock::now();
        }
        if (done == uuids.size()) {
            delivered = true;
            turns.quit();
        }
    });
    QTimer::singleShot(timeout, &turns, &QEventLoop::quit);
    if (!delivered) {
        turns.exec();
    }
    return delivered;
}

// `burst`: the round's messages are handed over all in one turn (a forward to many
// conversations, say) instead of one turn after another.
void runEngineToEngine(benchmark::State& state, int inFlight, bool burst = false) {
    World& w = world();
    w.ensurePeer();
    isMainThread() = true;
    std::vector<ConversationEntity> conversations;
    for (int i = 0; i < kConversations; ++i) {
        conversations.push_back(*QCoro::waitFor(ChatRepository::getConversationByUuid(conversationUuid(i))));
    }
    int round = 0;
    double queueingMs = 0;
    double floor = 0;
    double roundsMs = 0;
    double sentMs = 0;
    const long syncsBefore = engineSyncs.load();
    for (auto _ : state) {
        state.PauseTiming();
        floor += floorMs(inFlight);
        state.ResumeTiming();
        QStringList uuids;
        const auto started = std::chrono::steady_clock::now();
        std::vector<QCoro::Task<QString>> sends;
        for (int i = 0; i < inFlight; ++i) {
            if (!burst && i > 0) {
                // What came in meanwhile (the earlier creations' results) is handled first.
                QCoreApplication::processEvents();
            }
            sends.push_back(createAndSend(conversations[std::size_t(i % kConversations)],
                                          QStringLiteral("Bed %1 needs a review before the evening "
                                                         "round, please (%2).")
                                              .arg(i)
                                              .arg(round)));
        }
        for (QCoro::Task<QString>& send : sends) {
            uuids.append(QCoro::waitFor(std::move(send)));
        }
        queueingMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        std::chrono::steady_clock::time_point sent = started;
        if (!waitDelivered(uuids, sent)) {
            state.SkipWithError("a message did not come back delivered");
            break;
        }
        sentMs += std::chrono::duration<double, std::milli>(sent - started).count();
        roundsMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        ++round;
    }
    state.SetItemsProcessed(state.iterations() * inFlight);
    // The share of a round spent creating and queueing its messages, before the wait.
    state.counters["queueing_ms"] = state.iterations() ? queueingMs / double(state.iterations()) : 0;
    // Until every message of a round reads sent (its recipient's answer came back); the
    // rest of the round waits for the delivery receipts.
    state.counters["sent_ms"] = state.iterations() ? sentMs / double(state.iterations()) : 0;
    // Owed syncs paid during the next round's floor count too: they are the engine's.
    if (state.iterations() > 0) {
        state.counters["fsyncs_per_msg"] =
            double(engineSyncs.load() - syncsBefore) / double(state.iterations() * inFlight);
    }
    addFloorCounters(state, floor, roundsMs);
}

// ORVO_BENCH_ITERATIONS=N runs exactly N rounds, so that two builds' CPU counts
// (`perf stat` over the bench and its peer processes) compare round for round.
void fixedIterationsFromEnvironment(benchmark::internal::Benchmark* benchmark) {
    const int iterations = qEnvironmentVariableIntValue("ORVO_BENCH_ITERATIONS");
    if (iterations > 0) {
        benchmark->Iterations(iterations);
    }
}

void BM_EngineToEngineOneAtATime(benchmark::State& state) {
    runEngineToEngine(state, 1);
}
BENCHMARK(BM_EngineToEngineOneAtATime)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(fixedIterationsFromEnvironment);

void BM_EngineToEngineInFlight(benchmark::State& state) {
    runEngineToEngine(state, int(state.range(0)));
}
BENCHMARK(BM_EngineToEngineInFlight)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(fixedIterationsFromEnvironment);

void BM_EngineToEngineBurst(benchmark::State& state) {
    runEngineToEngine(state, int(state.range(0)), true);
}
BENCHMARK(BM_EngineToEngineBurst)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// One received MESSAGE body as bob's session would encrypt it for alice.
QString encryptedBody(const QString& uuid) {
    Json data{{"conversationUuid", "bench-rx"},
              {"createdAt", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString()},
              {"text", "Patient in bed 12 needs a review before the evening round; labs are back and the "
                       "potassium is low, please check the drip rate and call the family after 6."},
              {"priority", "normal"},
              {"requiresAcknowledgement", false},
              {"uuid", uuid.toStdString()}};
    const Json envelope{
        {"Message", {{"Type", "u2u"}, {"Command", "extended-im"}, {"Subject", "text"}, {"Data", data}}}};
    return CryptoUtil::instance()->encryptToBase64(QString::fromStdString(envelope.dump()));
}

// What the session does with an encrypted body before the engine gets it (the RSA
// blocks on the worker pool), then the engine.
QCoro::Task<> receiveOne(QString callId, QString body) {
    const QString plain = co_await runOnWorker([body, key = CryptoUtil::instance()->privateKey()] {
        return CryptoRsa::decryptFromBase64(body, key);
    });
    const Json decoded = json::parseOrDiscarded(plain);
    const Json& inner = decoded["Message"];
    SipJsonMessage message;
    message.receivedAt = QDateTime::currentDateTime();
    message.callId = callId;
    message.sender = BaseOrvoContact{QStringLiteral("1002"), OrvoContactType::user};
    message.recipient = BaseOrvoContact{QStringLiteral("1001"), OrvoContactType::user};
    message.type = QString::fromStdString(inner["Type"].get<std::string>());
    message.command = QString::fromStdString(inner["Command"].get<std::string>());
    message.subject = QString::fromStdString(inner["Subject"].get<std::string>());
    message.data = inner["Data"];
    message.payload = decoded;
    message.headers = SipHeaders{{QStringLiteral("X-sendername"), QStringLiteral("Bob")}};
    const BaseOrvoContact sender = *message.sender;
    co_await ChatManager::instance().handleMessage(std::move(message), false, sender);
}

// Receives one fresh message per iteration (its encryption untimed), then checks
// that the last one was stored.
void receiveFreshMessages(benchmark::State& state) {
    QString last;
    for (auto _ : state) {
        state.PauseTiming();
        last = QUuid::createUuid().toString(QUuid::Id128);
        const QString body = encryptedBody(last);
        state.ResumeTiming();
        QCoro::waitFor(receiveOne(last, body));
    }
    if (!QCoro::waitFor(ChatRepository::getMessageByUuid(last))) {
        state.SkipWithError("the received message was not stored");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ReceiveDecryptAndStore(benchmark::State& state) {
    world();
    receiveFreshMessages(state);
}
BENCHMARK(BM_ReceiveDecryptAndStore)->Unit(benchmark::kMicrosecond)->UseRealTime();

// As many messages as the argument received at once, as a burst from the server
// arrives: each decrypted and handed to the engine as its decryption ends, all awaited.
void BM_ReceiveDecryptAndStoreInFlight(benchmark::State& state) {
    world();
    const int inFlight = int(state.range(0));
    QString last;
    double floor = 0;
    double roundsMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        floor += floorMs(inFlight);
        std::vector<std::pair<QString, QString>> bodies;
        for (int i = 0; i < inFlight; ++i) {
            last = QUuid::createUuid().toString(QUuid::Id128);
            bodies.emplace_back(last, encryptedBody(last));
        }
        state.ResumeTiming();
        const auto started = std::chrono::steady_clock::now();
        std::vector<QCoro::Task<>> receiving;
        for (auto& [uuid, body] : bodies) {
            receiving.push_back(receiveOne(uuid, body));
        }
        for (QCoro::Task<>& task : receiving) {
            QCoro::waitFor(std::move(task));
        }
        roundsMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    }
    if (!QCoro::waitFor(ChatRepository::getMessageByUuid(last))) {
        state.SkipWithError("the received message was not stored");
    }
    state.SetItemsProcessed(state.iterations() * inFlight);
    addFloorCounters(state, floor, roundsMs);
}
BENCHMARK(BM_ReceiveDecryptAndStoreInFlight)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same work with the commit's disk sync switched off for the connection (the
// pages are still encrypted and written to the log): the difference to the one above
// is what the durable commit's sync costs. A measurement only; the client keeps its
// databases' default synchronous setting.
void BM_ReceiveDecryptAndStoreWithoutSync(benchmark::State& state) {
    world();
    const std::shared_ptr<SqliteDatabase> database = DatabaseService::userDatabase()->database();
    const SqlRows setting = QCoro::waitFor(database->rawQuery(QStringLiteral("PRAGMA synchronous")));
    const std::int64_t opened = setting.empty() ? 2 : setting.front().integer(QStringLiteral("synchronous"));
    QCoro::waitFor(database->execute(QStringLiteral("PRAGMA synchronous = OFF")));
    receiveFreshMessages(state);
    // An integer read back from the connection, never outside text.
    QCoro::waitFor(database->execute(QStringLiteral("PRAGMA synchronous = %1").arg(opened)));
}
BENCHMARK(BM_ReceiveDecryptAndStoreWithoutSync)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The decryption and decoding of the receive path without the engine, to split its cost.
void BM_ReceiveDecryptOnly(benchmark::State& state) {
    world();
    const QString body = encryptedBody(QUuid::createUuid().toString(QUuid::Id128));
    for (auto _ : state) {
        const QString plain =
            CryptoUtil::instance()->decryptFromBase64WithKey(body, CryptoUtil::instance()->privateKeyPem());
        benchmark::DoNotOptimize(json::parseOrDiscarded(plain));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveDecryptOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RawRsaDecryptOfTheSameBody(benchmark::State& state) {
    world();
    const QByteArray cipher = Base64Lines::decode(encryptedBody(QUuid::createUuid().toString(QUuid::Id128)));
    EVP_PKEY_CTX* ctx =
        EVP_PKEY_CTX_new_from_pkey(nullptr, CryptoUtil::instance()->privateKey().pkey(), nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    unsigned char out[512];
    for (auto _ : state) {
        for (qsizetype at = 0; at + 256 <= cipher.size(); at += 256) {
            size_t length = sizeof out;
            if (EVP_PKEY_decrypt(ctx, out, &length,
                                 reinterpret_cast<const unsigned char*>(cipher.constData() + at), 256) != 1) {
                state.SkipWithError("libcrypto refused a block");
                break;
            }
            benchmark::DoNotOptimize(out);
        }
    }
    EVP_PKEY_CTX_free(ctx);
    state.counters["blocks"] = double(cipher.size() / 256);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawRsaDecryptOfTheSameBody)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One connection through the bare C interface, with the client's schema and settings.
class BareStore {
public:
    BareStore(bool encrypted, int synchronous) {
        const QByteArray path = m_dir.filePath(QStringLiteral("bare.db")).toUtf8();
        sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (encrypted) {
            sqlite3_key(m_db, "bench", 5);
        }
        exec("PRAGMA cache_size = -65536");
        exec("PRAGMA journal_mode = WAL");
        exec(QStringLiteral("PRAGMA synchronous = %1").arg(synchronous).toUtf8().constData());
        QFile schema(QStringLiteral(ORVO_USER_SCHEMA_SQL));
        if (!schema.open(QIODevice::ReadOnly)) {
            throw std::runtime_error("the schema file is missing");
        }
        exec(schema.readAll().constData());
        // The indexes the client adds for its own queries: each insert maintains them too.
        for (const QString& statement : UserDatabaseSchema::queryIndexStatements()) {
            exec(statement.toUtf8().constData());
        }
        exec("PRAGMA foreign_keys = ON");
        exec("INSERT INTO conversations (uuid, contact_orvo_id, contact_type, status, type, last_updated_at, "
             "is_muted, is_starred, is_hidden_by_retention) VALUES ('bench-rx', 1002, 0, 0, 0, 0, 0, 0, 0)");
        m_message =
            prepare("INSERT INTO chat_messages (uuid, conversation_uuid, created_at, server_received_at, "
                    "device_received_at, sender_orvo_id, sender_name, text, is_ack_required, priority, type, "
                    "payload_type, payload, is_starred, status) VALUES (?, 'bench-rx', ?, ?, ?, 1002, 'Bob', "
                    "?, 0, 0, "
                    "0, 0, ?, 0, 1)");
        m_log = prepare("INSERT INTO chat_message_log (message_id, timestamp, message_status, orvo_id, "
                        "is_sending) VALUES (?, ?, 1, 1002, 0)");
        m_conversation =
            prepare("UPDATE conversations SET last_updated_at = ?, last_message_to_display_id = ? "
                    "WHERE uuid = 'bench-rx'");
    }
    ~BareStore() {
        for (sqlite3_stmt* stmt : {m_message, m_log, m_conversation}) {
            sqlite3_finalize(stmt);
        }
        sqlite3_close_v2(m_db);
    }

    void storeOne(const QByteArray& uuid, const QByteArray& text, const QByteArray& payload) {
        const sqlite3_int64 now = QDateTime::currentMSecsSinceEpoch();
        exec("BEGIN EXCLUSIVE");
        sqlite3_bind_text(m_message, 1, uuid.constData(), int(uuid.size()), SQLITE_STATIC);
        for (int at : {2, 3, 4}) {
            sqlite3_bind_int64(m_message, at, now);
        }
        sqlite3_bind_text(m_message, 5, text.constData(), int(text.size()), SQLITE_STATIC);
        sqlite3_bind_text(m_message, 6, payload.constData(), int(payload.size()), SQLITE_STATIC);
        step(m_message);
        const sqlite3_int64 id = sqlite3_last_insert_rowid(m_db);
        sqlite3_bind_int64(m_log, 1, id);
        sqlite3_bind_int64(m_log, 2, now);
        step(m_log);
        sqlite3_bind_int64(m_conversation, 1, now);
        sqlite3_bind_int64(m_conversation, 2, id);
        step(m_conversation);
        exec("COMMIT");
    }

private:
    void exec(const char* sql) {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(m_db));
        }
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(m_db));
        }
        return stmt;
    }
    void step(sqlite3_stmt* stmt) {
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(m_db));
        }
    }

    QTemporaryDir m_dir;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_message = nullptr;
    sqlite3_stmt* m_log = nullptr;
    sqlite3_stmt* m_conversation = nullptr;
};

double floorMs(int count) {
    static BareStore store(true, 2);
    const QByteArray text = "Patient in bed 12 needs a review before the evening round.";
    const QByteArray payload = QByteArray(R"({"Message":{"Type":"u2u","Data":{"text":")") + text + R"("}}})";
    std::vector<QByteArray> uuids;
    for (int i = 0; i < count; ++i) {
        uuids.push_back(QUuid::createUuid().toByteArray(QUuid::Id128));
    }
    const auto started = std::chrono::steady_clock::now();
    for (const QByteArray& uuid : uuids) {
        store.storeOne(uuid, text, payload);
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// Arguments: encrypted (0 or 1), then the synchronous setting (0 off, 2 full, the client's).
void BM_BareStoreOfOneMessage(benchmark::State& state) {
    BareStore store(state.range(0) != 0, int(state.range(1)));
    const QByteArray text =
        "Patient in bed 12 needs a review before the evening round; labs are back and the "
        "potassium is low, please check the drip rate and call the family after 6.";
    const QByteArray payload = QByteArray(R"({"Message":{"Type":"u2u","Data":{"text":")") + text + R"("}}})";
    for (auto _ : state) {
        state.PauseTiming();
        const QByteArray uuid = QUuid::createUuid().toByteArray(QUuid::Id128);
        state.ResumeTiming();
        store.storeOne(uuid, text, payload);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareStoreOfOneMessage)
    ->ArgNames({"encrypted", "synchronous"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 2})
    ->Args({1, 2})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // The engines and the databases go while the application (and its TLS backend) still exists.
    return orvo::bench::runQtBenchmarks(argc, argv, {}, [] { worldInstance().reset(); });
}
