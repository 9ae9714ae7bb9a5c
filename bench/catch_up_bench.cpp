// (1) A catch-up of many waiting messages end to end: a real chat engine (real user
//     database on disk, real session over TLS) registers with the stand-in, pages the
//     messages kept for it and stores every one. Reported: the run's total time, the
//     share of it the per-message pauses and page retries account for, our overhead
//     above them, and the longest stall of the interface thread as a 10 ms probe
//     timer sees it. ORVO_BENCH_CATCH_UP_MESSAGES sets the number (10,000 by default).
// (2) The catch-up's decryption worker (one thread of its own, one item outstanding,
//     as the batch processing drives it) beside raw libcrypto decryptions of the same
//     blocks on every core. Both decrypt a 700-byte envelope: three 256-byte blocks
//     under a 2048-bit key; items per second are comparable side by side.
#include "database/repositories/catch_up_packets_repository.h"
#include "database/repositories/chat_repository.h"
#include "database/store/user_store_manager.h"
#include "foundation/crypto/base64_lines.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/log/app_log.h"
#include "messaging/catchup/catch_up_coordinator.h"
#include "messaging/catchup/orvo_sip_catch_up_processor.h"
#include "messaging/log/sip_log.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "support/qt_bench_main.h"
#include "support/rsa_pem.h"

#include <benchmark/benchmark.h>

#include <ctime>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

int catchUpMessageCount() {
    const int asked = qEnvironmentVariableIntValue("ORVO_BENCH_CATCH_UP_MESSAGES");
    return asked > 0 ? asked : 10000;
}

// Runs the event loop as the client does (no polling) until `done` holds or the time is up.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    check.start();
    if (!done()) {
        loop.exec();
    }
    return done();
}

// A 10 ms timer on the thread that starts it; a tick that comes late shows how long
// the thread was busy with something else (or the machine did not run it). Gaps
// over 20 ms are kept, on the clock the caller shares between probes.
class StallProbe {
public:
    struct Gap {
        qint64 startNs = 0;
        qint64 endNs = 0;
        qint64 cpuNs = 0;   // the probed thread's own CPU time within the gap
        qint64 queueNs = 0; // and its time waiting, runnable, for a core
        qint64 ns() const { return endNs - startNs; }
    };

    explicit StallProbe(const QElapsedTimer& clock)
        : m_clock(clock) {}

    void start() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_last = m_clock.nsecsElapsed();
        m_lastCpu = threadCpuNs();
        m_lastQueue = runQueueNs();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    std::vector<Gap> gaps() const {
        std::lock_guard lock(m_mutex);
        return m_gaps;
    }
    std::function<void()> onTick;

private:
    void tick() {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        const qint64 queue = runQueueNs();
        if (now - m_last > 20'000'000) {
            std::lock_guard lock(m_mutex);
            m_gaps.push_back({m_last, now, cpu - m_lastCpu, queue - m_lastQueue});
        }
        m_last = now;
        m_lastCpu = cpu;
        m_lastQueue = queue;
        if (onTick) {
            onTick();
        }
    }

    static qint64 threadCpuNs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }

    // The second field of the thread's schedstat: nanoseconds spent runnable but not running.
    static qint64 runQueueNs() {
        std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
        if (!file) {
            return 0;
        }
        long long running = 0;
        long long waiting = 0;
        const int read = std::fscanf(file, "%lld %lld", &running, &waiting);
        std::fclose(file);
        return read == 2 ? waiting : 0;
    }

    const QElapsedTimer& m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_lastQueue = 0;
    mutable std::mutex m_mutex;
    std::vector<Gap> m_gaps;
};

// The same probe on a thread of its own that does nothing else: its gaps are the
// machine's (a loaded machine leaves any thread unscheduled now and then).
class ControlProbe {
public:
    explicit ControlProbe(const QElapsedTimer& clock) {
        m_thread = std::thread([this, &clock] {
            QEventLoop loop;
            StallProbe probe(clock);
            probe.onTick = [&] {
                if (m_stop) {
                    loop.quit();
                }
            };
            probe.start();
            loop.exec();
            probe.stop();
            std::lock_guard lock(m_mutex);
            m_gaps = probe.gaps();
        });
    }
    ~ControlProbe() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    std::vector<StallProbe::Gap> gaps() {
        std::lock_guard lock(m_mutex);
        return m_gaps;
    }

private:
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<StallProbe::Gap> m_gaps;
};

double longestMs(const std::vector<StallProbe::Gap>& gaps) {
    qint64 longest = 0;
    for (const StallProbe::Gap& gap : gaps) {
        longest = std::max(longest, gap.ns());
    }
    return longest / 1e6;
}

// The gaps in which the thread itself ran for at least half the time: it was busy,
// not waiting for a core or a lock.
std::vector<StallProbe::Gap> busyGaps(const std::vector<StallProbe::Gap>& gaps) {
    std::vector<StallProbe::Gap> busy;
    std::copy_if(gaps.begin(), gaps.end(), std::back_inserter(busy),
                 [](const StallProbe::Gap& gap) { return gap.cpuNs * 2 >= gap.ns(); });
    return busy;
}

// Alice's engine with the catch-up; Bob's messages wait for her at the stand-in.
class CatchUpWorld {
public:
    CatchUpWorld() {
        orvo::UserStoreManager::setSignedInUserId(1001);
        orvo::AppLog::initialize();
        orvo::SipLog::initialize();
        QCoro::waitFor(orvo::ConnectivityService::initialize(
            std::make_shared<orvo::ManualConnectivityReader>(orvo::ConnectivityResult::ethernet)));
        service =
            std::make_unique<orvo::test::LocalService>(orvo::test::LocalService::Settings{.caSigned = true});
        orvo::test::trustService(service->caCertificatePath(), service->fingerprint(), service->port());
        hash = QCoro::waitFor(orvo::test::signInAccount(service->baseUrl(), orvo::test::alice()));
        orvo::ChatEngineDependencies dependencies;
        dependencies.contacts = std::make_shared<orvo::test::EngineContacts>();
        dependencies.keys = std::make_shared<orvo::test::EngineKeys>();
        dependencies.catchUp = catchUp;
        dependencies.environment = orvo::test::engineEnvironment();
        QCoro::waitFor(orvo::ChatManager::initialize(
            orvo::test::engineSettings(orvo::test::alice(), hash, service->sipsPort()), dependencies));
        if (!runUntil([] { return orvo::ChatManager::isConnected(); }, 30s) ||
            !runUntil([this] { return !catchUp->isInProgress(); }, 30s)) {
            throw std::runtime_error("the engine did not connect");
        }
    }

    ~CatchUpWorld() {
        QCoro::waitFor(orvo::ChatManager::destroy());
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
        }
        orvo::CryptoUtil::reset();
        orvo::Networking::destroy();
        service.reset();
    }

    // `count` encrypted chat messages from Bob in 20 conversations, oldest first.
    QStringList seed(int count) {
        const qint64 base = QDateTime::currentMSecsSinceEpoch() - 3600000;
        const std::string createdAt =
            QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
        QStringList uuids;
        orvo::Json packets = orvo::Json::array();
        auto flush = [&] {
            service->control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/queue"),
                             orvo::Json{{"user_id", 1001}, {"messages", packets}});
            packets = orvo::Json::array();
        };
        for (int i = 0; i < count; ++i) {
            const QString uuid = QStringLiteral("bench-cu-%1").arg(i, 6, 10, QLatin1Char('0'));
            uuids.append(uuid);
            const orvo::Json envelope{{"Message",
                                       {{"Type", "u2u"},
                                        {"Command", "extended-im"},
                                        {"Subject", "text"},
                                        {"Data",
                                         {{"conversationUuid", "bench-c" + std::to_string(i % 20)},
                                          {"createdAt", createdAt},
                                          {"text", "Patient in bed " + std::to_string(i % 40) +
                                                       " needs a review, " + uuid.toStdString()},
                                          {"requiresAcknowledgement", false},
                                          {"conversationSubject", "Ward " + std::to_string(i % 20)}}}}}};
            const QString body =
                orvo::CryptoUtil::instance()->encryptToBase64(QString::fromStdString(envelope.dump()));
            packets.push_back(orvo::test::keptPacketFromBob(uuid, base + i, hash, body));
            if (packets.size() == 500) {
                flush();
            }
        }
        if (!packets.empty()) {
            flush();
        }
        return uuids;
    }

    // Page requests sent again for a marker already asked for: each waited the retry pause.
    qint64 pageRetries() {
        qint64 retries = 0;
        for (const char* path : {"/reverse_secure_messages", "/reverse_secure_message_statuses"}) {
            std::set<std::string> bodies;
            for (const orvo::Json& request : service->requestsTo(QString::fromLatin1(path))) {
                if (!bodies.insert(request["body"].dump()).second) {
                    ++retries;
                }
            }
        }
        return retries;
    }

    orvo::test::ScratchDatabases databases{1001};
    std::unique_ptr<orvo::test::LocalService> service;
    QString hash;
    std::shared_ptr<orvo::CatchUpCoordinator> catchUp = std::make_shared<orvo::CatchUpCoordinator>();
};

void BM_CatchUpOfWaitingMessagesFromTheStandIn(benchmark::State& state) {
    const int count = catchUpMessageCount();
    constexpr qint64 kRetryPauseMs = 500; // between the attempts of a page request
    for (auto _ : state) {
        CatchUpWorld world;
        orvo::ChatManager& engine = orvo::ChatManager::instance();
        QCoro::waitFor(engine.pauseSip());
        if (!runUntil([&] { return !world.catchUp->isInProgress(); }, 30s)) {
            state.SkipWithError("the engine did not pause");
            return;
        }
        const QStringList uuids = world.seed(count);
        world.service->resetRequests();

        QElapsedTimer clock;
        qint64 startedNs = -1;
        qint64 endedNs = -1;
        orvo::Subscription running = world.catchUp->inProgressStream().listen([&](const bool& value) {
            if (value && startedNs < 0) {
                startedNs = clock.nsecsElapsed();
            } else if (!value && startedNs >= 0 && endedNs < 0) {
                endedNs = clock.nsecsElapsed();
            }
        });
        // ORVO_BENCH_CATCH_UP_TRACE: the log records around the longest stalls, to tell what ran then.
        const bool trace = qEnvironmentVariableIsSet("ORVO_BENCH_CATCH_UP_TRACE");
        std::vector<std::pair<qint64, QString>> records;
        if (trace) {
            orvo::AppLog::setRecordSinkForTesting([&](orvo::AppLogLevel, const QString& record) {
                records.emplace_back(clock.nsecsElapsed(),
                                     record.section(QStringLiteral("\n-> "), 1).left(160));
            });
        }
        clock.start();
        StallProbe probe(clock);
        probe.start();
        ControlProbe control(clock);
        if (!QCoro::waitFor(engine.resumeSip())) {
            state.SkipWithError("the session did not start again");
            return;
        }
        const bool ended = runUntil([&] { return endedNs >= 0; }, std::chrono::minutes(30));
        probe.stop();
        control.stop();
        running.cancel();
        orvo::AppLog::setRecordSinkForTesting({});
        const std::vector<StallProbe::Gap> interfaceGaps = probe.gaps();
        const std::vector<StallProbe::Gap> controlGaps = control.gaps();
        const std::vector<StallProbe::Gap> own = busyGaps(interfaceGaps);
        for (const StallProbe::Gap& gap : interfaceGaps) {
            if (gap.ns() < 50'000'000) {
                continue;
            }
            qint64 shared = 0;
            for (const StallProbe::Gap& other : controlGaps) {
                shared += std::max<qint64>(0, std::min(gap.endNs, other.endNs) -
                                                  std::max(gap.startNs, other.startNs));
            }
            std::fprintf(stderr,
                         "interface gap %.1f ms at %.3f s: ran %.1f ms, waited for a core %.1f ms; control "
                         "probe stalled %.1f ms\n",
                         gap.ns() / 1e6, gap.startNs / 1e9, gap.cpuNs / 1e6, gap.queueNs / 1e6, shared / 1e6);
            for (const auto& [at, record] : trace ? records : decltype(records){}) {
                if (at >= gap.startNs - 5'000'000 && at <= gap.endNs + 2'000'000) {
                    std::fprintf(stderr, "  %.3f %s\n", at / 1e9, record.toUtf8().constData());
                }
            }
        }
        if (!ended) {
            state.SkipWithError("the catch-up did not end");
            return;
        }
        const qint64 stored =
            static_cast<qint64>(QCoro::waitFor(orvo::ChatRepository::getAllMessagesByUuids(uuids)).size());
        if (stored != count || world.catchUp->progress().processedMessagesCount != count) {
            state.SkipWithError("not every message was stored");
            return;
        }
        const double totalMs = (endedNs - startedNs) / 1e6;
        const orvo::CatchUpCoordinator::Pacing& pacing = world.catchUp->pacing();
        const qint64 retries = world.pageRetries();
        const double delaysMs = static_cast<double>(pacing.prescribedMs + retries * kRetryPauseMs);
        const double overheadMs = totalMs - delaysMs;
        state.SetIterationTime(totalMs / 1e3);
        state.counters["messages"] = count;
        state.counters["total_s"] = totalMs / 1e3;
        state.counters["delays_s"] = delaysMs / 1e3;
        state.counters["pauses_took_s"] = pacing.tookNs / 1e9;
        state.counters["overhead_s"] = overheadMs / 1e3;
        state.counters["overhead_pct"] = 100.0 * overheadMs / totalMs;
        state.counters["pauses"] = static_cast<double>(pacing.pauses);
        state.counters["page_retries"] = static_cast<double>(retries);
        // A stall is a tick's distance beyond its 10 ms.
        state.counters["longest_stall_ms"] = std::max(0.0, longestMs(interfaceGaps) - 10.0);
        // Of those, the longest in which the interface thread itself was busy, and the
        // longest once the time it waited for a core of the loaded machine is taken out.
        state.counters["longest_busy_stall_ms"] = std::max(0.0, longestMs(own) - 10.0);
        qint64 unqueued = 0;
        for (const StallProbe::Gap& gap : interfaceGaps) {
            unqueued = std::max(unqueued, gap.ns() - gap.queueNs);
        }
        state.counters["longest_stall_without_core_wait_ms"] = std::max(0.0, unqueued / 1e6 - 10.0);
        state.counters["control_longest_stall_ms"] = std::max(0.0, longestMs(controlGaps) - 10.0);
        std::fprintf(stderr, "%s\n", world.catchUp->statistics().toPrintString().toUtf8().constData());
    }
}
BENCHMARK(BM_CatchUpOfWaitingMessagesFromTheStandIn)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

struct Fixture {
    std::unique_ptr<orvo::CryptoUtil> crypto;
    QString privatePem;
    QString publicPem;
    QString cipherText;
    QByteArray cipher;
};

Fixture& fixture() {
    static Fixture f = [] {
        Fixture out;
        EVP_PKEY* key = EVP_RSA_gen(2048);
        out.privatePem = pemOf(key, true);
        out.publicPem = pemOf(key, false);
        out.crypto = std::make_unique<orvo::CryptoUtil>(out.publicPem, out.privatePem);
        EVP_PKEY_free(key);
        QString body = QStringLiteral(
            R"({"Message":{"Type":"u2u","Command":"extended-im","Subject":"text","Data":{"text":")");
        while (body.size() < 690) {
            body += QStringLiteral("Patient in bed 12 needs a review. ");
        }
        body.truncate(694);
        body += QStringLiteral("\"}}}");
        out.cipherText = out.crypto->encryptToBase64(body);
        out.cipher = orvo::Base64Lines::decode(out.cipherText);
        return out;
    }();
    return f;
}

void BM_CatchUpWorkerDecryptOneAtATime(benchmark::State& state) {
    auto& f = fixture();
    orvo::OrvoSipCatchUpProcessor worker;
    QCoro::waitFor(worker.start(f.privatePem, f.publicPem));
    orvo::OrvoSipCatchUpProcessorItem item;
    item.packet.callId = QStringLiteral("bench");
    item.packet.contentType = QStringLiteral("application/octet-stream");
    item.packet.body = f.cipherText;
    item.packet.contentLength = f.cipherText.size();
    item.receivedAt = QDateTime::currentDateTime();
    item.sender = orvo::BaseOrvoContact{QStringLiteral("1002"), orvo::OrvoContactType::user};
    item.recipient = orvo::BaseOrvoContact{QStringLiteral("1001"), orvo::OrvoContactType::user};
    item.keyPair =
        orvo::ContactKeyPairEntity{std::nullopt, 1001, f.privatePem, f.publicPem, QStringLiteral("h")};
    for (auto _ : state) {
        orvo::SipJsonMessage message = QCoro::waitFor(worker.scheduleProcessMessage(item));
        benchmark::DoNotOptimize(message);
    }
    worker.stop();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CatchUpWorkerDecryptOneAtATime)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_RawEvpDecryptAllCores(benchmark::State& state) {
    auto& f = fixture();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, f.crypto->privateKey().pkey(), nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    unsigned char out[256];
    for (auto _ : state) {
        for (qsizetype at = 0; at < f.cipher.size(); at += 256) {
            size_t length = sizeof out;
            EVP_PKEY_decrypt(ctx, out, &length,
                             reinterpret_cast<const unsigned char*>(f.cipher.constData() + at), 256);
            benchmark::DoNotOptimize(out);
        }
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawEvpDecryptAllCores)
    ->Unit(benchmark::kMicrosecond)
    ->Threads(QThread::idealThreadCount())
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    fixture(); // the key is made before any timing, on one thread
    return orvo::bench::runQtBenchmarks(argc, argv);
}
