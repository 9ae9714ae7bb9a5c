// The catch-up after registration end to end: packets waiting at the stand-in are
// paged into the buffer of the real user database, decrypted in the worker and
// stored by the chat engine; an interruption keeps what was not stored yet.
#include "database/repositories/catch_up_packets_repository.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/sip_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "messaging/catchup/catch_up_coordinator.h"
#include "messaging/log/sip_log.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/spaced_check.h"
#include "support/stand_in_engine_test.h"
#include "support/test_keys.h"

#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;

// Each test gets fresh keys, contacts and a fresh catch-up coordinator, and startEngine() hands
// these same objects to the engine. The test keeps its pointers, so it can read the progress or
// add keys while the engine runs. Replacing `keys` or setting `groups` has an effect only before
// startEngine(). The usual order after that is pause(), queue(), resumeSip() and then waiting for
// the run to end.
class CatchUpEndToEndTest : public test::StandInEngineTest {
protected:
    // Returns only once the engine is connected, as the tests act on a registered session. A
    // failed ASSERT in a helper like this ends the helper and marks the test as failed, but the
    // test body itself goes on.
    void startEngine() {
        ChatManagerSettings settings = test::engineSettings(test::alice(), aliceHash, service->sipsPort());
        ChatEngineDependencies dependencies;
        dependencies.contacts = contacts;
        dependencies.keys = keys;
        dependencies.catchUp = catchUp;
        dependencies.environment = test::engineEnvironment();
        if (groups) {
            dependencies.groups = groups;
        }
        await(ChatManager::initialize(settings, dependencies));
        ASSERT_TRUE(test::waitUntil([] { return ChatManager::isConnected(); }, std::chrono::seconds(15)));
    }

    void queue(const Json& messages, const Json& statuses = Json::array()) {
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/queue"),
                         Json{{"user_id", 1001}, {"messages", messages}, {"statuses", statuses}});
    }

    // A sleep: the session stops and the running catch-up ends.
    void pause(ChatManager& engine) {
        // The end of pauseSip() does not have to be the end of the run, so the coordinator is
        // asked separately. Without this wait, a test could queue packets or read counts while the
        // old run is still working.
        await(engine.pauseSip());
        ASSERT_TRUE(test::waitUntil([&] { return !catchUp->isInProgress(); }, std::chrono::seconds(20)));
    }

    // Both conditions also hold after an earlier run has ended. A test that needs the new run
    // therefore waits for isInProgress() first; otherwise this could return at once with the old
    // result.
    bool waitForRunEnd(std::chrono::seconds timeout = std::chrono::seconds(60)) {
        return test::waitUntil([&] { return !catchUp->isInProgress() && catchUp->progress().isFinished(); },
                               timeout);
    }

    // Counts the rows found for these UUIDs, so other messages in the database do not disturb the
    // result. A packet that is still buffered is not included.
    qint64 storedCount(const QStringList& uuids) {
        return static_cast<qint64>(await(ChatRepository::getAllMessagesByUuids(uuids)).size());
    }

    std::shared_ptr<test::EngineKeys> keys = std::make_shared<test::EngineKeys>();
    std::shared_ptr<test::EngineContacts> contacts = std::make_shared<test::EngineContacts>();
    std::shared_ptr<CatchUpCoordinator> catchUp = std::make_shared<CatchUpCoordinator>();
    // Stays empty in most tests, and startEngine() then leaves the groups of the dependencies
    // untouched.
    std::shared_ptr<ChatEngineGroups> groups;
};

// Stored messaging groups by id; nothing else.
class StoredGroups : public ChatEngineGroups {
public:
    std::map<qint64, ChatEngineContact> messagingGroups;
    // An unknown id gives an empty result rather than an error. A known one gives a copy, so the
    // entry in the map stays as the test set it.
    Task<std::optional<ChatEngineContact>> findMessagingGroup(qint64 orvoId) override {
        const auto it = messagingGroups.find(orvoId);
        co_return it == messagingGroups.end() ? std::nullopt : std::optional(it->second);
    }
    Task<std::optional<QList<qint64>>> findOnCallGroupMembers(qint64) override { co_return std::nullopt; }
    Task<std::optional<qint64>> getConversationMembersCount(ConversationEntity) override {
        co_return std::nullopt;
    }
};

TEST_F(CatchUpEndToEndTest, MessagesThenStatusesArriveEachOnceAndEndFinishedWithTheirCounts) {
    // Alice's own 300 messages wait for their delivered statuses.
    startEngine();
    ChatManager& engine = ChatManager::instance();
    ConversationEntity out = ConversationEntity::initial();
    out.uuid = QStringLiteral("c-out");
    out.subject = QStringLiteral("Out");
    out.contactOrvoId = 1002;
    // The entity returned by the insert replaces the local one, so the calls below work with the
    // conversation as the repository gave it back.
    out = await(ChatRepository::insertConversation(out));
    QStringList sent;
    for (int i = 0; i < 300; ++i) {
        const ChatMessageEntity message = await(engine.createMessage(out, QStringLiteral("mine %1").arg(i),
                                                                     ContactsNameOrder::firstNameLastName));
        await(engine.sendMessage(out, message));
        sent.append(message.uuid);
    }
    // Every one is at the server before the session stops: the statuses below are for sent messages.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto stored = await(ChatRepository::getAllMessagesByUuids(sent));
            return std::all_of(stored.begin(), stored.end(), [](const ChatMessageEntity& m) {
                return m.status == ChatMessageStatus::sent;
            });
        },
        std::chrono::seconds(60)));
    pause(engine);

    // The packets are dated from ten minutes ago, one millisecond apart, which keeps them in the
    // past and gives each its own time.
    const qint64 base = QDateTime::currentMSecsSinceEpoch() - 600000;
    Json messages = Json::array();
    QStringList uuids;
    for (int i = 0; i < 450; ++i) {
        uuids.append(QStringLiteral("cu-%1").arg(i, 4, 10, QLatin1Char('0')));
        messages.push_back(messagePacket(uuids.back(), base + i));
    }
    // Makes 451 packets out of 450 messages. The repeated one must be counted in the total, but be
    // neither stored a second time nor reported as a failure.
    messages.push_back(messages[10]); // the same Call-ID twice
    Json statuses = Json::array();
    for (int i = 0; i < 300; ++i) {
        // The callid is the UUID of a message Alice sent, which ties the status to its row. The
        // sender, 1002, is the contact the conversation was opened with.
        statuses.push_back(Json{{"meta", "id: " + std::to_string(5000 + i) + ", kind: delivered"},
                                {"status", QStringLiteral("X-Event: 200; id=m-status; dcount=1; rcount=1; "
                                                          "delivered-at=%1; delivered-to=1002;")
                                               .arg(QDateTime::currentSecsSinceEpoch())
                                               .toStdString()},
                                {"callid", sent[i].toStdString()},
                                {"from", "1002"}});
    }
    queue(messages, statuses);
    // Forgets the requests recorded so far, so that pages[0] below is the first request of the
    // coming run.
    service->resetRequests();
    std::vector<OrvoSipCatchUpProgress> seen;
    // Listening starts before the session resumes, so the early steps of the run are recorded too.
    // Each progress value is copied, because the order of the counts is examined after the run.
    Subscription watching = catchUp->progressChanges().listen(
        [&](const OrvoSipCatchUpProgress& progress) { seen.push_back(progress); });

    ASSERT_TRUE(await(engine.resumeSip()));
    ASSERT_TRUE(test::waitUntil([&] { return catchUp->isInProgress(); }, std::chrono::seconds(15)));
    ASSERT_TRUE(waitForRunEnd());

    const Json pages = service->requestsTo(QStringLiteral("/reverse_secure_messages"));
    // At 200 a page, 451 packets fill three pages (200, 200 and 51). The bound of four asks for at
    // least one further request after these.
    ASSERT_GE(pages.size(), 4u);
    // The whole body is compared, so any extra key would fail. Only the following request may
    // carry the marker that continues from the page before.
    EXPECT_EQ(pages[0]["body"], (Json{{"per_page", 200}})) << "no marker on the first request";
    EXPECT_TRUE(pages[1]["body"].contains("catchup_msg_marker"));
    EXPECT_EQ(service->requestsTo(QStringLiteral("/reverse_secure_message_statuses"))[0]["body"],
              (Json{{"per_page", 200}}));

    const OrvoSipCatchUpProgress& end = catchUp->progress();
    EXPECT_TRUE(end.isFinished());
    EXPECT_EQ(end.processedMessagesCount, 450);
    EXPECT_EQ(end.failureMessagesCount, 0);
    EXPECT_EQ(end.processedStatusesCount, 300);
    // The total counts packets and so includes the repeated one: 451 in total, 450 processed, none
    // failed.
    EXPECT_EQ(end.totalMessages, 451);
    EXPECT_EQ(storedCount(uuids), 450);
    // Messages before statuses: no status was counted while messages were still processed.
    for (const OrvoSipCatchUpProgress& progress : seen) {
        if (progress.processedStatusesCount > 0) {
            EXPECT_EQ(progress.processedMessagesCount, 450);
        }
    }
    for (const ChatMessageEntity& message : await(ChatRepository::getAllMessagesByUuids(sent))) {
        EXPECT_EQ(message.status, ChatMessageStatus::delivered) << message.uuid.toStdString();
    }
    // Nothing may stay in the buffer after a complete run; asking for up to ten packets is enough
    // to see a leftover.
    EXPECT_EQ(await(CatchUpPacketsRepository::getOrderedPacketsList(10)).size(), 0);
}

// Caught-up delivered statuses are written a chunk at a time: one commit per chunk, not
// per status. A chunk whose write fails stays buffered, and the next run applies it.
TEST_F(CatchUpEndToEndTest, StatusChunksAreWrittenOnceEachAndAFailedOneWaitsForTheNextRun) {
    startEngine();
    ChatManager& engine = ChatManager::instance();
    ConversationEntity out = ConversationEntity::initial();
    out.uuid = QStringLiteral("c-receipts");
    out.subject = QStringLiteral("Receipts");
    out.contactOrvoId = 1002;
    out = await(ChatRepository::insertConversation(out));
    QStringList sent;
    for (int i = 0; i < 60; ++i) {
        const ChatMessageEntity message = await(engine.createMessage(out, QStringLiteral("mine %1").arg(i),
                                                                     ContactsNameOrder::firstNameLastName));
        // The status is set in the database directly instead of sending the messages, because this
        // test only needs rows that can still move from sent to delivered.
        SafeMessageChanges changes;
        changes.status = toOptional(ChatMessageStatus::sent);
        await(ChatRepository::updateChatMessageWith(message.uuid, changes));
        sent.append(message.uuid);
    }
    pause(engine);
    Json statuses = Json::array();
    for (int i = 0; i < 60; ++i) {
        statuses.push_back(Json{{"meta", "id: " + std::to_string(7000 + i) + ", kind: delivered"},
                                {"status", QStringLiteral("X-Event: 200; id=m-status; dcount=1; rcount=1; "
                                                          "delivered-at=%1; delivered-to=1002;")
                                               .arg(QDateTime::currentSecsSinceEpoch() - 60)
                                               .toStdString()},
                                {"callid", sent[i].toStdString()},
                                {"from", "1002"}});
    }
    // Reads the rows anew on each call, so it can serve both as a condition to wait for and as a
    // check after the run.
    auto deliveredCount = [&] {
        const auto stored = await(ChatRepository::getAllMessagesByUuids(sent));
        return std::count_if(stored.begin(), stored.end(), [](const ChatMessageEntity& m) {
            return m.status == ChatMessageStatus::delivered;
        });
    };

    // The log refuses every row: the run ends with the chunks still buffered.
    await(DatabaseService::userDatabase()->database()->execute(
        QStringLiteral("CREATE TRIGGER refuse_log BEFORE INSERT ON chat_message_log BEGIN SELECT "
                       "RAISE(ABORT, 'refused'); END"),
        {}));
    queue(Json::array(), statuses);
    ASSERT_TRUE(await(engine.resumeSip()));
    ASSERT_TRUE(test::waitUntil([&] { return catchUp->isInProgress(); }, std::chrono::seconds(15)));
    ASSERT_TRUE(waitForRunEnd());
    // A status and its log row stand or fall together: with the log refused, no message may show
    // as delivered, and all 60 packets must still be there to be applied later.
    EXPECT_EQ(deliveredCount(), 0);
    EXPECT_EQ(await(CatchUpPacketsRepository::getOrderedPacketsList(100)).size(), 60u);
    // The session is stopped before the trigger is dropped, so the statuses cannot be applied
    // before the listener below is counting.
    pause(engine);
    await(
        DatabaseService::userDatabase()->database()->execute(QStringLiteral("DROP TRIGGER refuse_log"), {}));

    // Lets change notifications that are still pending arrive now, so that the listener below
    // counts only commits of the second run.
    test::drainEvents();
    std::size_t logCommits = 0;
    Subscription listening =
        DatabaseService::userDatabase()->changeListener()->listenToGroups([&](const QStringList& tables) {
            // The callback gets the tables changed together, so a commit that touches the log adds
            // one, however many rows it wrote.
            if (tables.contains(QStringLiteral("chat_message_log"))) {
                ++logCommits;
            }
        });
    ASSERT_TRUE(await(engine.resumeSip()));
    ASSERT_TRUE(test::waitUntil([&] { return deliveredCount() == 60; }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitForRunEnd());
    // Notifications may still be on their way when the run has ended. They must be counted before
    // the upper bound is checked, or a surplus commit could go unseen.
    test::drainEvents();
    // One commit per chunk of 30 and more: the buffered 60 and the 60 the stand-in sends
    // again (the refused run stored no marker) are four chunks at most; one commit per
    // status would be 60 or more.
    EXPECT_GE(logCommits, 1u);
    EXPECT_LE(logCommits, 4u) << "statuses written in parts of their chunk";
    EXPECT_EQ(await(CatchUpPacketsRepository::getOrderedPacketsList(10)).size(), 0u);
}

TEST_F(CatchUpEndToEndTest, AnInterruptionWhilePagingKeepsTheBufferAndTheNextRunDrainsIt) {
    startEngine();
    ChatManager& engine = ChatManager::instance();
    pause(engine);
    const qint64 base = QDateTime::currentMSecsSinceEpoch() - 600000;
    Json messages = Json::array();
    QStringList uuids;
    for (int i = 0; i < 450; ++i) {
        uuids.append(QStringLiteral("iu-%1").arg(i));
        messages.push_back(messagePacket(uuids.back(), base + i));
    }
    queue(messages);
    // The delayed pages leave a gap of 1.5 seconds between the first and the second, which is the
    // time the test has to interrupt the run.
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/configure"),
                     Json{{"page_delay_ms", 1500}});
    service->resetRequests();

    ASSERT_TRUE(await(engine.resumeSip()));
    ASSERT_TRUE(test::waitUntil([&] { return catchUp->progress().downloadedMessages >= 200; },
                                std::chrono::seconds(20)));
    // The second page is in flight now: the sleep cancels it without a retry.
    pause(engine);
    // Run the event loop past a retry pause and the stand-in's page delay, so a retry
    // would have been sent and recorded by now.
    (void)test::waitUntil([] { return false; }, std::chrono::milliseconds(3500));
    // Rounds up to whole pages: 200 downloaded messages give 399 / 200 = 1 page and 400 give 599 /
    // 200 = 2, while 0 gives 0.
    const std::size_t pagesReceived =
        static_cast<std::size_t>((catchUp->progress().downloadedMessages + 199) / 200);
    const std::size_t requested = service->requestsTo(QStringLiteral("/reverse_secure_messages")).size();
    EXPECT_GE(requested, pagesReceived);
    // The cancelled page may or may not have reached the stand-in; nothing more did.
    EXPECT_LE(requested, pagesReceived + 1) << "no retry after the cancel";
    EXPECT_TRUE(catchUp->progress().isFinished());
    const qint64 storedFirst = storedCount(uuids);
    // Shows that the pause did interrupt the run; had all 450 been stored already, the checks of
    // the buffer would prove nothing.
    EXPECT_LT(storedFirst, 450);
    const auto left = await(CatchUpPacketsRepository::getOrderedPacketsList(1000));
    // Nothing may be lost between download and storage. If 200 packets were downloaded and 30 of
    // them stored, 170 must be in the buffer.
    EXPECT_EQ(storedFirst + static_cast<qint64>(left.size()),
              std::min<qint64>(450, catchUp->progress().downloadedMessages))
        << "each downloaded packet is stored or still buffered";

    service->control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/configure"),
                     Json{{"page_delay_ms", 0}});
    ASSERT_TRUE(await(engine.resumeSip()));
    ASSERT_TRUE(test::waitUntil([&] { return catchUp->isInProgress(); }, std::chrono::seconds(15)));
    ASSERT_TRUE(waitForRunEnd());
    // The second run has two sources, the buffer left by the first and the pages not fetched yet.
    // Together they must give exactly one row for each UUID.
    EXPECT_EQ(storedCount(uuids), 450);
    EXPECT_EQ(await(CatchUpPacketsRepository::getOrderedPacketsList(10)).size(), 0);
}

TEST_F(CatchUpEndToEndTest, ASignOutWhilePagingEndsTheRunWithEveryFlagSet) {
    startEngine();
    pause(ChatManager::instance());
    const qint64 base = QDateTime::currentMSecsSinceEpoch() - 600000;
    Json messages = Json::array();
    for (int i = 0; i < 450; ++i) {
        messages.push_back(messagePacket(QStringLiteral("so-%1").arg(i), base + i));
    }
    queue(messages);
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/configure"),
                     Json{{"page_delay_ms", 1500}});
    ASSERT_TRUE(await(ChatManager::instance().resumeSip()));
    // Waits for processed messages, not merely downloaded ones, so that the first page is
    // completely through before the sign-out.
    ASSERT_TRUE(test::waitUntil([&] { return catchUp->progress().processedMessagesCount >= 200; },
                                std::chrono::seconds(20)));
    // The first page is stored and the second is in flight, with no batch running: the
    // sign-out's teardown ends the run.
    test::LogCapture logs;
    // The capture begins just before this call, so the lines checked below were logged by the
    // teardown and not by the earlier part of the run.
    await(ChatManager::destroy());
    EXPECT_FALSE(catchUp->isInProgress());
    EXPECT_TRUE(catchUp->progress().isFinished()) << "an interrupted run ends with every flag set";
    // The searched text has to match the logged line letter for letter, including its spelling.
    EXPECT_TRUE(logs.contains(QStringLiteral("Fetching finised: Messages(true); Statuses(true)")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Processing finised: Messages(true); Statuses(true)")));
    // The cancelled page starts no batch on the closed catch-up.
    EXPECT_FALSE(logs.contains(QStringLiteral("Unhandled error while processing catch-up packets!")));
}

TEST_F(CatchUpEndToEndTest, UndecipherableAndEmptyPacketsFailAloneAndTheOthersArrive) {
    startEngine();
    ChatManager& engine = ChatManager::instance();
    pause(engine);
    const qint64 base = QDateTime::currentMSecsSinceEpoch() - 60000;
    // Encrypted for another key under Alice's hash: the worker cannot read it.
    const QString otherPublic = test::keptRsaPair(QStringLiteral("catch-up-other")).publicPem;
    ASSERT_TRUE(otherPublic.startsWith(QStringLiteral("-----BEGIN PUBLIC KEY-----")));
    Json messages = Json::array();
    messages.push_back(messagePacket(QStringLiteral("ok-1"), base + 1));
    messages.push_back(
        messagePacket(QStringLiteral("bad-1"), base + 2, QStringLiteral("c-bob"), otherPublic));
    messages.push_back(messagePacket(QStringLiteral("ok-2"), base + 3));
    // The packet is built normally and loses only its body, so the failure comes from the empty
    // body and not from a missing header.
    Json empty = messagePacket(QStringLiteral("empty-1"), base + 4);
    empty["body"] = "";
    messages.push_back(empty);
    queue(messages);

    ASSERT_TRUE(await(engine.resumeSip()));
    ASSERT_TRUE(test::waitUntil([&] { return catchUp->isInProgress(); }, std::chrono::seconds(15)));
    ASSERT_TRUE(waitForRunEnd());
    // All four packets are accounted for, two stored and two failed. The good packet "ok-2"
    // follows a bad one, so a failure must not stop the rest of its chunk.
    EXPECT_EQ(catchUp->progress().processedMessagesCount, 2);
    EXPECT_EQ(catchUp->progress().failureMessagesCount, 2);
    EXPECT_EQ(storedCount({QStringLiteral("ok-1"), QStringLiteral("ok-2")}), 2);
    // The failed packets leave the buffer too: they went to the engine's failure handler.
    EXPECT_EQ(await(CatchUpPacketsRepository::getOrderedPacketsList(10)).size(), 0);
}

// Bob's engine in a process of its own, on databases kept in `folder`.
class KeptPeer {
public:
    // Starts the process and returns at once; waitReady() tells when the engine can be used. The
    // peer's error output goes to that of the test, while its standard output is read as one JSON
    // object per line. The folder is passed as the support directory, so a second peer on the same
    // folder continues with the databases of the first.
    KeptPeer(const test::LocalService& service, const QString& folder) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Lets the peer run on a machine without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            // Takes complete lines only; the start of a line that is still being written stays in
            // the process buffer until the next signal.
            while (m_process.canReadLine()) {
                // Parsing is told not to throw, so a line that is not JSON is skipped instead of
                // ending the test.
                const Json parsed = Json::parse(m_process.readLine().trimmed().toStdString(), nullptr, false);
                if (!parsed.is_discarded()) {
                    m_lines.push_back(parsed);
                }
            }
        });
        m_process.start(QStringLiteral(ORVO_ENGINE_PEER),
                        {QStringLiteral("--base-url"), service.baseUrl(), QStringLiteral("--port"),
                         QString::number(service.port()), QStringLiteral("--sips-port"),
                         QString::number(service.sipsPort()), QStringLiteral("--ca"),
                         service.caCertificatePath(), QStringLiteral("--fingerprint"), service.fingerprint(),
                         QStringLiteral("--account"), QStringLiteral("bob"), QStringLiteral("--support-dir"),
                         folder});
    }
    // Asks the peer to quit by itself, and kills it only if it is still there after ten seconds.
    // After killHard() the process is no longer running and nothing is left to do.
    ~KeptPeer() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(2000);
            }
        }
    }
    bool waitReady() {
        return test::waitUntil([this] { return count("ready") == 1; }, std::chrono::seconds(60));
    }
    // SIGKILL cannot be handled, so the peer gets no chance to flush or close anything, unlike
    // with "quit". Waiting for its end makes sure that it has let go of the databases before
    // another peer opens them.
    void killHard() {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
    }
    // The stored messages among `uuids`.
    qint64 stored(const QStringList& uuids) {
        // Older dumps stay in m_lines, so the answer to this question is recognised by the number
        // of dumps growing. No answer within 20 seconds gives -1, which cannot be mistaken for a
        // count.
        const int before = count("dump");
        m_process.write("dump\n");
        if (!test::waitUntil([&] { return count("dump") > before; }, std::chrono::seconds(20))) {
            return -1;
        }
        const QSet<QString> wanted(uuids.begin(), uuids.end());
        qint64 found = 0;
        for (const Json& line : m_lines) {
            if (line["event"] == "dump") {
                // Starts again at each dump, so after the loop only the newest one counts. Without
                // this, two dumps of 10 messages would add up to 20.
                found = 0;
                for (const Json& message : line["messages"]) {
                    found +=
                        wanted.contains(QString::fromStdString(message["uuid"].get<std::string>())) ? 1 : 0;
                }
            }
        }
        return found;
    }

private:
    int count(const char* event) const {
        return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(),
                                              [&](const Json& line) { return line["event"] == event; }));
    }
    QProcess m_process;
    std::vector<Json> m_lines;
};

TEST_F(CatchUpEndToEndTest, AClientKilledInTheMiddleOfACatchUpLosesNoMessageWhenStartedAgain) {
    // Bob's current key pair as the service gives it out. The packets must be encrypted for this
    // public key and carry its hash, so that his engine can find the key to read them.
    const GetKeyPairResponse bobKey =
        await(KeysAPI::getContactKeyPair(GetContactKeyPairRequest{1002, OrvoContactType::user, {}}));
    const qint64 base = QDateTime::currentMSecsSinceEpoch() - 600000;
    constexpr int kCount = 1000;
    Json messages = Json::array();
    QStringList uuids;
    for (int i = 0; i < kCount; ++i) {
        uuids.append(QStringLiteral("kill-%1").arg(i, 4, 10, QLatin1Char('0')));
        // The packet is built with the defaults for a message to Alice, so the hash, the sender's
        // name and both ids are overwritten to make it one from Alice (1001) to Bob (1002).
        Json packet = messagePacket(uuids.back(), base + i, QStringLiteral("c-alice"), bobKey.pubkey);
        packet["X-hash"] = bobKey.xhash.toStdString();
        packet["X-sendername"] = "Alice";
        packet["from"] = "1001";
        packet["to"] = "1002";
        messages.push_back(packet);
    }
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/queue"),
                     Json{{"user_id", 1002}, {"messages", messages}, {"statuses", Json::array()}});
    // Slow pages, so the kill lands while the catch-up pages and stores.
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/configure"),
                     Json{{"page_delay_ms", 400}});
    // Declared before both peers and therefore removed after them, so the databases outlive the
    // killed process and are still there for the second.
    const QTemporaryDir folder;
    {
        KeptPeer first(*service, folder.path());
        ASSERT_TRUE(first.waitReady());
        ASSERT_TRUE(test::waitUntil(
            [&] { return service->requestsTo(QStringLiteral("/reverse_secure_messages")).size() >= 3; },
            std::chrono::seconds(60)));
        first.killHard();
    }
    service->control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/configure"),
                     Json{{"page_delay_ms", 0}});
    KeptPeer second(*service, folder.path());
    ASSERT_TRUE(second.waitReady());
    qint64 stored = 0;
    // Each question is a dump of every stored message: twice a second is often enough.
    ASSERT_TRUE(test::waitUntil(test::spacedCheck(
                                    [&] {
                                        // The result is kept outside the check so that the failure
                                        // message can show it; -1 there means that the peer did
                                        // not answer the last question.
                                        stored = second.stored(uuids);
                                        return stored == kCount;
                                    },
                                    std::chrono::milliseconds(500)),
                                std::chrono::seconds(120)))
        << "stored " << stored << " of " << kCount;
}

// Alice's earlier key pairs, known only once "repaired".
class RepairableKeys : public test::EngineKeys {
public:
    std::map<QString, ContactKeyPairEntity> earlier;
    // Looks only at the hash and ignores the id. As long as the map is empty there is no earlier
    // key pair, and packets encrypted for one cannot be read.
    Task<std::optional<ContactKeyPairEntity>> getStoredKeyPair(qint64, QString xHash) override {
        const auto it = earlier.find(xHash);
        co_return it == earlier.end() ? std::nullopt : std::optional(it->second);
    }
};

TEST_F(CatchUpEndToEndTest,
       UndecipherablePacketsBecomeUnprocessedRowsAndAReloadReplacesThemOnceKeysAreRepaired) {
    // The test keeps a pointer of the derived type, so it can fill `earlier` while the engine uses
    // the same object through `keys`. The replacement has to happen before startEngine().
    auto repairable = std::make_shared<RepairableKeys>();
    keys = repairable;
    startEngine();
    ChatManager& engine = ChatManager::instance();
    pause(engine);
    // Encrypted for an earlier key pair of Alice that this device does not hold yet.
    const QString oldPrivate = test::keptRsaPair(QStringLiteral("catch-up-earlier")).privatePem;
    QProcess derive;
    // Gets the public key out of the private one, which openssl reads from its standard input. The
    // write channel must be closed below, or openssl would go on waiting for more.
    derive.start(QStringLiteral("openssl"), {QStringLiteral("pkey"), QStringLiteral("-pubout")});
    derive.write(oldPrivate.toLatin1());
    derive.closeWriteChannel();
    ASSERT_TRUE(derive.waitForFinished(60000));
    const QString oldPublic = QString::fromLatin1(derive.readAllStandardOutput());
    ASSERT_TRUE(oldPublic.startsWith(QStringLiteral("-----BEGIN PUBLIC KEY-----")));
    // The MD5 of the public key text is the name under which a key pair is looked up. The packets
    // carry this value as X-hash, and the repair below uses it as the key of the map.
    const QString oldHash = CryptoUtil::generateMd5(oldPublic);

    const qint64 base = QDateTime::currentMSecsSinceEpoch() - 60000;
    Json messages = Json::array();
    QStringList uuids;
    for (int i = 0; i < 3; ++i) {
        uuids.append(QStringLiteral("old-key-%1").arg(i));
        Json packet = messagePacket(uuids.back(), base + i, QStringLiteral("c-bob"), oldPublic);
        packet["X-hash"] = oldHash.toStdString();
        packet["X-conversation-uuid"] = "c-bob";
        // This header is in whole seconds, while the base time is in milliseconds.
        packet["X-created"] = std::to_string((base + i) / 1000);
        messages.push_back(packet);
    }
    queue(messages);
    ASSERT_TRUE(await(engine.resumeSip()));
    ASSERT_TRUE(test::waitUntil([&] { return catchUp->isInProgress(); }, std::chrono::seconds(15)));
    ASSERT_TRUE(waitForRunEnd());

    std::map<QString, qint64> rowIds;
    for (const ChatMessageEntity& row : await(ChatRepository::getAllMessagesByUuids(uuids))) {
        EXPECT_EQ(row.status, ChatMessageStatus::failedToDecrypt);
        EXPECT_TRUE(row.isUndecipherable());
        // A message that cannot be read still gets its row, with its own UUID standing in for the
        // text until a reload succeeds.
        EXPECT_EQ(row.text, row.uuid);
        // The ids are remembered to show later that the reload changes these rows and does not
        // insert new ones.
        rowIds[row.uuid] = row.id.value_or(0);
    }
    // Makes sure all three rows exist, since the checks in the loop above would also pass with no
    // rows at all.
    ASSERT_EQ(rowIds.size(), 3u);

    // Not repaired yet: nothing counts as reloaded.
    ReloadMessagesResult before =
        await(engine.reloadUnprocessedMessages(QStringLiteral("c-bob"), 1002, OrvoContactType::user));
    // failedMessages lists the messages that the reload set out to repair, in their order. It is
    // the same after the successful reload below, so success has to be read from
    // reloadedAllMessages() or reloadFailed(), not from an empty list.
    EXPECT_EQ(before.failedMessages, uuids);
    EXPECT_TRUE(before.reloadFailed());

    // Fills in the missing key pair while the engine is running. It takes effect without a
    // restart, because the engine asks the shared object on each reload.
    repairable->earlier[oldHash] = ContactKeyPairEntity{std::nullopt, 1001, oldPrivate, oldPublic, oldHash};
    ReloadMessagesResult after =
        await(engine.reloadUnprocessedMessages(QStringLiteral("c-bob"), 1002, OrvoContactType::user));
    EXPECT_EQ(after.failedMessages, uuids);
    EXPECT_TRUE(after.reloadedAllMessages());
    for (const ChatMessageEntity& row : await(ChatRepository::getAllMessagesByUuids(uuids))) {
        EXPECT_FALSE(row.isUndecipherable()) << row.uuid.toStdString();
        EXPECT_EQ(row.text, QStringLiteral("caught up ") + row.uuid);
        // The two fallbacks differ, -1 here and 0 above, so a row without an id could not pass as
        // unchanged.
        EXPECT_EQ(row.id.value_or(-1), rowIds[row.uuid]) << "replaced in place, same UUID";
    }
}

// Each chunk is written in one transaction: a watching count re-runs once per
// chunk, not once per message.
TEST_F(CatchUpEndToEndTest, EachChunkIsWrittenAtOnceSoAWatchingQueryRerunsOncePerChunk) {
    startEngine();
    ChatManager& engine = ChatManager::instance();
    pause(engine);
    const qint64 base = QDateTime::currentMSecsSinceEpoch() - 600000;
    Json messages = Json::array();
    QStringList uuids;
    for (int i = 0; i < 90; ++i) {
        uuids.append(QStringLiteral("chunk-%1").arg(i, 3, 10, QLatin1Char('0')));
        // Spreads the messages over three conversations in turn, so a chunk of neighbouring
        // packets touches all three and still has to be written at once.
        messages.push_back(messagePacket(uuids.back(), base + i, QStringLiteral("c-bob-%1").arg(i % 3)));
    }
    queue(messages);
    std::vector<std::int64_t> counts;
    LiveQuery<std::int64_t> received = ChatRepository::streamAllReceivedMessagesCount(1001);
    Subscription watching = received.listen([&](const std::int64_t& count) { counts.push_back(count); });
    // The first value has to arrive before the run begins; it is the starting point for the
    // differences below.
    ASSERT_TRUE(test::waitUntil([&] { return !counts.empty(); }, std::chrono::seconds(10)));

    ASSERT_TRUE(await(engine.resumeSip()));
    ASSERT_TRUE(test::waitUntil([&] { return catchUp->isInProgress(); }, std::chrono::seconds(15)));
    ASSERT_TRUE(waitForRunEnd());
    // The query announces its result after the write, so the last value may come later than the
    // end of the run.
    ASSERT_TRUE(test::waitUntil([&] { return counts.back() == 90; }, std::chrono::seconds(10)));
    test::drainEvents();
    EXPECT_EQ(storedCount(uuids), 90);
    // The first value, then one per chunk (chunks of 30 and more).
    EXPECT_LE(counts.size(), 4u);
    // Starting from 0, the longest series allowed is 0, 30, 60, 90. A series such as 0, 15, 90 is
    // short enough for the limit above, but fails here with its step of 15.
    for (std::size_t i = 1; i < counts.size(); ++i) {
        EXPECT_GE(counts[i] - counts[i - 1], 30) << "a chunk announced in parts";
    }
    watching.cancel();
}

// Change notifications from the server: live over SIP, and kept for an offline
// user and delivered through the catch-up, both through the stored queue.
TEST_F(CatchUpEndToEndTest, ADeviceNotificationWithWipeFromTheServerEndsInDeviceWipe) {
    startEngine();
    std::vector<CNEventPtr> events;
    Subscription subscription = ChatManager::changeNotificationsStream().listen(
        [&](const CNEventPtr& event) { events.push_back(event); });
    // The notification sent below does not mention a wipe. The wipe state stands only in the
    // device record configured here, so the client must look that record up to learn of it.
    service->configure(Json{{"device", {{"device_uuid", ""}, {"wipe_state", "wiping"}}}});
    service->control(
        QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
        Json{{"user_id", 1001},
             {"notifications", Json::array({Json{{"subject", "device"}, {"data", {{"device_uuid", ""}}}}})}});
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return std::any_of(events.begin(), events.end(), [](const CNEventPtr& event) {
                // The stream carries events of several types; the cast gives null for each one
                // that is not a device wipe.
                return dynamic_cast<const CNEventDeviceWipe*>(event.get()) != nullptr;
            });
        },
        std::chrono::seconds(20)));
    // The client told the server it is wiping.
    ASSERT_TRUE(test::waitUntil(
        [&] { return service->requestsTo(QStringLiteral("/devices/set_status")).size() == 1; },
        std::chrono::seconds(10)));
    // The client reports the wipe as begun, with its lock state beside it, in exactly one request.
    EXPECT_EQ(service->requestsTo(QStringLiteral("/devices/set_status"))[0]["body"],
              (Json{{"lock_state", "unlocked"}, {"wipe_state", "wiping"}}));
    // The stored notification goes once its handling, the status request's reply
    // included, has ended: after the stand-in saw the request.
    EXPECT_TRUE(test::waitUntil([&] { return await(SipRepository::getChangeNotifications()).isEmpty(); },
                                std::chrono::seconds(10)));
    subscription.cancel();
}

TEST_F(CatchUpEndToEndTest, HundredsOfNotificationsKeptForAnOfflineUserArriveThroughTheCatchUpQueue) {
    startEngine();
    ChatManager& engine = ChatManager::instance();
    pause(engine);
    ASSERT_TRUE(
        test::waitUntil([&] { return service->sipRegistrations().empty(); }, std::chrono::seconds(10)));
    std::vector<CNEventPtr> events;
    Subscription subscription = ChatManager::changeNotificationsStream().listen(
        [&](const CNEventPtr& event) { events.push_back(event); });
    Json list = Json::array();
    for (int i = 0; i < 300; ++i) {
        // Each notification has an id of its own, 5000 to 5299, so they are 300 different ones and
        // not repeats of a single change.
        list.push_back(Json{{"subject", "sync_contacts"}, {"data", {{"orvo_id", 5000 + i}}}});
    }
    const Json sent = service->control(QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
                                       Json{{"user_id", 1001}, {"notifications", list}});
    // Confirms that all 300 were kept, so the events counted below must come from the catch-up.
    ASSERT_EQ(sent["stored"], 300);

    ASSERT_TRUE(await(engine.resumeSip()));
    ASSERT_TRUE(waitForRunEnd());
    // The end of the run is not yet the end of the handling, so the events are waited for
    // separately. The wait accepts more than 300; only the exact check after draining the event
    // loop shows a notification delivered twice.
    ASSERT_TRUE(test::waitUntil([&] { return events.size() >= 300; }, std::chrono::seconds(60)));
    test::drainEvents();
    EXPECT_EQ(events.size(), 300u);
    EXPECT_TRUE(await(SipRepository::getChangeNotifications()).isEmpty());
    subscription.cancel();
}

// A group message caught up while the stored group says the user is not a member:
// the group is loaded again and its change announced, as for a live one.
TEST_F(CatchUpEndToEndTest, AGroupThatSendsWhileStoredAsLeftIsLoadedAgain) {
    const auto [groupPrivate, groupPublic] = test::keptRsaPair(QStringLiteral("catch-up-group"));
    // The message is encrypted for the group and not for Alice, so the engine needs the group's
    // key pair under the group's id, with the hash that the packet will carry.
    keys->fixed[5001] = ContactKeyPairEntity{std::nullopt, 5001, groupPrivate, groupPublic,
                                             CryptoUtil::generateMd5(groupPublic)};
    contacts->types[5001] = OrvoContactType::messagingGroup;
    auto stored = std::make_shared<StoredGroups>();
    ChatEngineContact left;
    left.base = {QStringLiteral("5001"), OrvoContactType::messagingGroup};
    // This is the state to be corrected: the device believes that the user has left, while a
    // message to the group still arrives.
    left.isMember = false;
    stored->messagingGroups[5001] = left;
    // Set before startEngine(), which hands the groups over only once, when it builds the
    // dependencies.
    groups = stored;
    startEngine();
    ChatManager& engine = ChatManager::instance();
    pause(engine);

    Json packet = messagePacket(QStringLiteral("to-team"), QDateTime::currentMSecsSinceEpoch() - 1000,
                                QStringLiteral("c-team"), groupPublic);
    // The packet is addressed to the group's id in place of Alice's, and its hash names the group
    // key, so it is read as a group message.
    packet["to"] = "5001";
    packet["X-hash"] = CryptoUtil::generateMd5(groupPublic).toStdString();
    queue(Json::array({packet}));
    int updated = 0;
    Subscription listening = ChatManager::changeNotificationsStream().listen([&](const CNEventPtr& event) {
        if (std::dynamic_pointer_cast<const CNEventMessagingGroupUpdated>(event)) {
            ++updated;
        }
    });
    ASSERT_TRUE(await(engine.resumeSip()));
    // The message itself must be stored in spite of the outdated membership; it is not dropped
    // while the group is loaded.
    ASSERT_TRUE(test::waitUntil([&] { return storedCount({QStringLiteral("to-team")}) == 1; },
                                std::chrono::seconds(30)));
    ASSERT_TRUE(test::waitUntil([&] { return updated == 1; }));
    // The conversation was created along with the message stored above, which is why the result
    // can be used directly. Its type must be that of the group, not of the sender.
    EXPECT_EQ(await(ChatRepository::getConversationByUuid(QStringLiteral("c-team")))->contactType,
              OrvoContactType::messagingGroup);
}

} // namespace
} // namespace orvo
