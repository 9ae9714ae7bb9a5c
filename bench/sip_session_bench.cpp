// Chat MESSAGEs per second from one messaging session (user 1001) to another
// (user 1002) through the local stand-in service over TLS on loopback, each
// answer awaited: the envelope is encrypted for 1002, whose session decrypts it
// and answers 200, and 1001 marks the message sent in its encrypted database.
// One at a time, and 20 in flight. Both sessions log as in production.
#include "database/entities/conversation_entity.h"
#include "database/repositories/chat_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "database/user/user_database.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/env/app_env.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/in_memory_secure_storage.h"
#include "messaging/log/sip_log.h"
#include "messaging/session/orvo_sip.h"

#include "support/local_service.h"
#include "support/qt_bench_main.h"

#include <benchmark/benchmark.h>

#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUuid>

#include <csignal>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace orvo;

// Times encrypted messages from the moment they are sent until their answers are in. The first
// benchmark to run builds a World, which starts the service, opens the databases and registers
// both sessions; later runs reuse it. runSends stores a batch of rows and envelopes with the clock
// paused, then times sendAll, which starts the whole batch before it awaits an answer. The small
// engine, contact and key classes stand in for the parts of the client that a session calls back
// into. main destroys the World while the Qt application still exists.
const QString kConversation = QStringLiteral("conv-1002");

// Runs the openssl tool to its end and returns what it wrote on standard output. It throws when
// the tool cannot start, exits with a code other than 0 or takes over 60 seconds.
QString openssl(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    process.write(input);
    // Closing the channel gives the tool its end of input; a command that reads a key from
    // standard input would otherwise keep waiting.
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        throw std::runtime_error("openssl failed");
    }
    return QString::fromLatin1(process.readAllStandardOutput());
}

class ChatEngine : public OrvoSipChatEngine {
public:
    bool hasInstance() const override { return true; }
    SipConnectionStatus publishedConnectionStatus() const override { return SipConnectionStatus::connected; }
    // Finds the row by the message's uuid, which prepare() stored before the send, and sets just
    // the receipt time and the status in the changes.
    orvo::Task<> markMessageSent(ChatMessageEntity message, QDateTime serverReceivedAt) override {
        SafeMessageChanges changes;
        changes.serverReceivedAt = toOptional(serverReceivedAt);
        changes.status = toOptional(ChatMessageStatus::sent);
        co_await ChatRepository::updateChatMessageWith(message.uuid, changes);
    }
};

// Answers for any id without a lookup, taking the contact type the caller falls back on.
class Contacts : public OrvoSipContacts {
public:
    orvo::Task<std::optional<BaseOrvoContact>> getBaseContact(qint64 orvoId, OrvoContactType fallbackType,
                                                              std::optional<QString>, bool, bool,
                                                              bool) override {
        co_return BaseOrvoContact{QString::number(orvoId), fallbackType};
    }
};

// The receiver's public key, as the key cache would hold it.
class Keys : public OrvoSipKeys {
public:
    ContactKeyPairEntity receiver;
    // Returns a copy of the one pair whatever id is asked for, so a message to anyone but 1002
    // would be encrypted with 1002's key.
    orvo::Task<ContactKeyPairEntity> getContactKeyPair(qint64, OrvoContactType, bool, QString) override {
        co_return ContactKeyPairEntity(receiver);
    }
    orvo::Task<std::optional<ContactKeyPairEntity>> getStoredKeyPair(qint64, QString) override {
        co_return std::nullopt;
    }
    orvo::Task<AppUserEntity> fetchKeyPair(AppUserEntity user, QString) override { co_return user; }
};

// The stand-in, 1001's database and the two registered sessions, for the whole run.
struct World {
    // Declared first and so destroyed last: the directory is removed after the members that may
    // still have files in it.
    QTemporaryDir support;
    std::unique_ptr<test::LocalService> service;
    std::shared_ptr<Keys> keys = std::make_shared<Keys>();
    std::unique_ptr<OrvoSip> sender;
    std::unique_ptr<OrvoSip> receiver;
    // Counts over the World's whole life and is not reset; runSends works with the difference.
    qint64 delivered = 0;

    World() {
        AppEnv::setSupportDirForTesting(support.path());
        AppLog::initialize();
        SipLog::initialize();
        UserStoreManager::setStorage(std::make_shared<InMemorySecureStorage>());
        UserStoreManager::setSignedInUserId(1001);

        service = std::make_unique<test::LocalService>(
            test::LocalService::Settings{.caSigned = true, .stateDir = support.path()});
        // New TLS sockets start from the default configuration, so the service's CA has to be in
        // it before the sessions connect. Extending the existing default keeps the CAs already
        // there.
        QSslConfiguration trusted = QSslConfiguration::defaultConfiguration();
        trusted.addCaCertificates(service->caCertificatePath());
        QSslConfiguration::setDefaultConfiguration(trusted);
        const int sipsPort = service->sipsPort();

        // The receiver's pair is the process-wide one; the sender encrypts with its public key.
        const QString privatePem =
            openssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"),
                     QStringLiteral("-pkeyopt"), QStringLiteral("rsa_keygen_bits:2048")});
        const QString publicPem =
            openssl({QStringLiteral("pkey"), QStringLiteral("-pubout")}, privatePem.toLatin1());
        CryptoUtil::initialize(publicPem, privatePem);
        // Must be filled before makeSession(1002), which copies the hash from here into that
        // session's profile.
        keys->receiver = {std::nullopt, 1002, std::nullopt, publicPem, CryptoUtil::generateMd5(publicPem)};

        QCoro::waitFor(DatabaseService::ensureInitialized(true));
        QCoro::waitFor(DatabaseService::startOpeningUserDatabase(
            1001, []() -> QCoro::Task<std::optional<bool>> { co_return false; }));
        // The conversation that the rows from prepare() refer to by uuid, so it is stored before
        // any message.
        ConversationEntity conversation = ConversationEntity::initial();
        conversation.uuid = kConversation;
        conversation.contactOrvoId = 1002;
        conversation.contactType = OrvoContactType::user;
        QCoro::waitFor(DatabaseService::userDatabase()->conversationDao().insert(conversation));

        sender = makeSession(1001, QStringLiteral("alice-Password-1"), sipsPort);
        receiver = makeSession(1002, QStringLiteral("bob-Password-2"), sipsPort);
        // waitFor turns the event loop until the task ends, which is why a World needs a running
        // application. If the sender fails to register, the receiver is not started.
        if (!QCoro::waitFor(sender->start()) || !QCoro::waitFor(receiver->start())) {
            throw std::runtime_error("a session did not register");
        }
    }

    // The sessions go first because the sender's engine writes to the user database. The service
    // goes last, so it is still there while the sessions shut down.
    ~World() {
        sender.reset();
        receiver.reset();
        QCoro::waitFor(DatabaseService::closeUserDatabase());
        QCoro::waitFor(DatabaseService::closeAppDatabase());
        service.reset();
    }

    // Builds a session with its handlers in place but does not start it; the constructor does that
    // once both exist. The message handler captures this World, which outlives the sessions
    // because its destructor resets them.
    std::unique_ptr<OrvoSip> makeSession(qint64 userId, const QString& password, int port) {
        SipClientEnvironment environment;
        environment.device = {QStringLiteral("1.0"), QStringLiteral("linux"), QStringLiteral("12"),
                              QStringLiteral("bench-pc")};
        auto session = std::make_unique<OrvoSip>(
            SipServer{QStringLiteral("127.0.0.1"), port, SipTransport::tls},
            SipProfile{userId, password,
                       userId == 1002 ? keys->receiver.xHash.value_or(QString()) : QString(),
                       QUuid::createUuid().toString(QUuid::WithoutBraces), QStringLiteral("linux|org|1.0|K")},
            [](const SipError&) {},
            OrvoSipDependencies{std::make_shared<ChatEngine>(), std::make_shared<Contacts>(), keys, nullptr,
                                environment});
        // The sender has to see this default response as 200, or runSends stops with an error.
        session->setOnMessage(
            [this](SipJsonMessage, bool, BaseOrvoContact) -> QCoro::Task<OrvoMessageProcessingResponse> {
                ++delivered;
                co_return OrvoMessageProcessingResponse{};
            });
        // A message that cannot be processed gets a status of its own, so sendAll does not count
        // it as accepted.
        session->setOnMessageProcessingFailed(
            [](SipJsonMessage,
               OrvoSipPacketProcessingResultType type) -> QCoro::Task<OrvoMessageProcessingResponse> {
                OrvoMessageProcessingResponse response;
                response.statusCode = SipStatusCode::undecipherable;
                response.failureType = type;
                co_return response;
            });
        session->setOnNotification(
            [](SipNotification) -> QCoro::Task<SipStatusCode> { co_return SipStatusCode::ok; });
        session->setupInterceptors();
        return session;
    }

    // Stores `count` unsent messages of 1001 and yields their envelopes.
    std::vector<SipJsonMessage> prepare(int count) {
        std::vector<ChatMessageEntity> rows;
        std::vector<SipJsonMessage> messages;
        for (int i = 0; i < count; ++i) {
            // One uuid ties together the row, the call id and the uuid in the payload, so the
            // answer can be matched to its row. Id128 gives 32 hex digits without dashes or
            // braces.
            const QString uuid = QUuid::createUuid().toString(QUuid::Id128);
            ChatMessageEntity row;
            row.uuid = uuid;
            row.conversationUuid = kConversation;
            row.createdAt = row.deviceReceivedAt = QDateTime::currentDateTimeUtc();
            row.senderOrvoId = 1001;
            row.text = QStringLiteral("Bed 4 needs a review before the evening round, please.");
            row.type = ChatMessageType::regular;
            row.status = ChatMessageStatus::sending;
            row.priority = ChatMessagePriority::normal;
            rows.push_back(row);

            SipJsonMessage message;
            message.callId = uuid;
            message.recipient = {QStringLiteral("1002"), OrvoContactType::user};
            message.type = QStringLiteral("u2u");
            message.command = QStringLiteral("extended-im");
            message.subject = QStringLiteral("text");
            message.data = Json{{"uuid", uuid.toStdString()},
                                {"text", row.text.toStdString()},
                                {"priority", 1},
                                {"toUserId", 1002},
                                {"recipientType", "user"}};
            message.headers = SipHeaders{{QStringLiteral("X-priority"), QStringLiteral("normal")},
                                         {QStringLiteral("X-sendername"), QStringLiteral("Alice")}};
            messages.push_back(std::move(message));
        }
        // The whole batch is stored before the envelopes are returned, so each row exists by the
        // time its answer marks it sent.
        QCoro::waitFor(ChatRepository::upsertChatMessagesList(std::move(rows)));
        return messages;
    }
};

// The holder is separate from world() so that main can empty it. A World left to static
// destruction would outlive the application.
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

// Returns how many messages were answered 200. QCoro tasks start running when they are called, so
// the first loop puts the whole batch in flight and awaiting them in turn does not serialise them.
// With 20 messages and one refusal it returns 19. The session must outlive the task.
QCoro::Task<int> sendAll(OrvoSip& session, std::vector<SipJsonMessage> messages) {
    std::vector<QCoro::Task<int>> tasks;
    for (SipJsonMessage& message : messages) {
        tasks.push_back(session.sendMessage(std::move(message)));
    }
    int accepted = 0;
    for (auto& task : tasks) {
        const int status = co_await std::move(task);
        accepted += status == 200 ? 1 : 0;
    }
    co_return accepted;
}

void runSends(benchmark::State& state, int inFlight) {
    World& w = world();
    // The framework may call this function several times on the same World, so earlier deliveries
    // are subtracted.
    const qint64 deliveredBefore = w.delivered;
    for (auto _ : state) {
        // Creating and storing the rows is preparation and stays off the clock.
        state.PauseTiming();
        std::vector<SipJsonMessage> messages = w.prepare(inFlight);
        state.ResumeTiming();
        if (QCoro::waitFor(sendAll(*w.sender, std::move(messages))) != inFlight) {
            state.SkipWithError("a message was not answered 200");
            // SkipWithError does not leave the loop by itself.
            break;
        }
    }
    // Counts messages, not batches: 50 iterations with 20 in flight are 1,000 items.
    state.SetItemsProcessed(state.iterations() * inFlight);
    state.counters["delivered"] = double(w.delivered - deliveredBefore);
}

// ORVO_BENCH_ITERATIONS=N runs exactly N iterations, so that instruction counts of two
// runs under callgrind can be subtracted into a figure per message.
void fixedIterationsFromEnvironment(benchmark::internal::Benchmark* benchmark) {
    // An unset or non-numeric variable reads as 0, which leaves the iteration count to the
    // framework.
    const int iterations = qEnvironmentVariableIntValue("ORVO_BENCH_ITERATIONS");
    if (iterations > 0) {
        benchmark->Iterations(iterations);
    }
}

void BM_SendEncryptedSequential(benchmark::State& state) {
    runSends(state, 1);
}
// Real time is used because much of each round trip passes in the service process and in waiting
// on the socket, which this process's CPU time would miss.
BENCHMARK(BM_SendEncryptedSequential)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(fixedIterationsFromEnvironment);

void BM_SendEncryptedInFlight(benchmark::State& state) {
    // The batch size comes from Arg, here 20, and each iteration waits for the whole batch.
    runSends(state, int(state.range(0)));
}
BENCHMARK(BM_SendEncryptedInFlight)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Apply(fixedIterationsFromEnvironment);

} // namespace

int main(int argc, char** argv) {
    // One short run of these benchmarks swings by 10% and more on a busy machine
    // (each message is a few milliseconds of work spread over two processes and a
    // loopback socket). By default each runs 5 times for at least 2 s and reports
    // the median beside the mean and spread; flags given on the command line
    // come later and win.
    std::vector<char*> arguments{argv[0]};
    // Named strings rather than literals, because argv needs writable char pointers that stay
    // valid until the run ends.
    std::string repetitions = "--benchmark_repetitions=5";
    std::string minTime = "--benchmark_min_time=2";
    std::string aggregatesOnly = "--benchmark_report_aggregates_only=true";
    arguments.insert(arguments.end(), {repetitions.data(), minTime.data(), aggregatesOnly.data()});
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    // argv ends with a null pointer that the count leaves out: one flag from the command line
    // gives 6 entries and a count of 5.
    arguments.push_back(nullptr);
    int count = int(arguments.size()) - 1;
    // The sessions and the database go while the application (and its TLS backend) still exists.
    return orvo::bench::runQtBenchmarks(count, arguments.data(), {}, [] {
        // Under callgrind the stand-in's counts are written on request only, and the
        // teardown kills it: its caller collects them while this process is stopped.
        if (qEnvironmentVariableIsSet("ORVO_BENCH_STOP_BEFORE_TEARDOWN")) {
            // The process stays stopped here until it receives SIGCONT, then goes on to the
            // teardown.
            std::raise(SIGSTOP);
        }
        // Does nothing when no benchmark ran, for example because a filter matched none, as no
        // World was built.
        worldInstance().reset();
    });
}
