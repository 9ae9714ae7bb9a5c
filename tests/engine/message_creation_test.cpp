// Creating outgoing messages while others are created: creations queued together share
// the database's commit, each resumes only once that commit is made, a commit that fails
// fails every creation in it, and a forward queues all its copies at once, in order.
#include "database/repositories/chat_repository.h"
#include "database/secrets/database_secret.h"
#include "database/service/database_service.h"
#include "database/sqlite/commit_sync.h"
#include "database/sqlite/sqlite_database.h"
#include "engine/contacts/contact_groups.h"
#include "support/stand_in_engine_test.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace orvo {
namespace {

using test::await;
using namespace std::chrono_literals;

// The stored groups, with a hook at the forward's member count (read before its copies
// are created).
class HookedGroups final : public ChatEngineGroups {
public:
    Task<std::optional<ChatEngineContact>> findMessagingGroup(qint64 orvoId) override {
        return m_groups.findMessagingGroup(orvoId);
    }
    Task<std::optional<QList<qint64>>> findOnCallGroupMembers(qint64 orvoId) override {
        return m_groups.findOnCallGroupMembers(orvoId);
    }
    Task<std::optional<qint64>> getConversationMembersCount(ConversationEntity conversation) override {
        if (onMembersCount) {
            std::exchange(onMembersCount, nullptr)();
        }
        return m_groups.getConversationMembersCount(std::move(conversation));
    }
    std::function<void()> onMembersCount;

private:
    ContactGroups m_groups;
};

// A connection of its own to the user's database, read at once on the calling thread:
// what it sees is committed.
class DirectReader {
public:
    DirectReader(const QString& path, const QString& key) {
        sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        const QByteArray secret = key.toUtf8();
        sqlite3_key(m_db, secret.constData(), int(secret.size()));
    }
    ~DirectReader() { sqlite3_close_v2(m_db); }
    DirectReader(const DirectReader&) = delete;
    DirectReader& operator=(const DirectReader&) = delete;

    // -1 when the read fails.
    int count(const QString& uuid) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, "SELECT count(*) FROM chat_messages WHERE uuid = ?1", -1, &stmt,
                               nullptr) != SQLITE_OK) {
            return -1;
        }
        const QByteArray text = uuid.toUtf8();
        sqlite3_bind_text(stmt, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        const int found = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        return found;
    }

private:
    sqlite3* m_db = nullptr;
};

class MessageCreationTest : public test::StandInEngineTest {
protected:
    void SetUp() override {
        test::StandInEngineTest::SetUp();
        ChatEngineDependencies dependencies;
        dependencies.contacts = std::make_shared<test::EngineContacts>();
        dependencies.keys = std::make_shared<test::EngineKeys>();
        dependencies.groups = groups;
        dependencies.environment = test::engineEnvironment();
        await(ChatManager::initialize(test::engineSettings(test::alice(), aliceHash, service->sipsPort()),
                                      dependencies));
        ASSERT_TRUE(test::waitUntil([] { return ChatManager::isConnected(); }, 15s));
    }

    void TearDown() override {
        go = true;
        await(ChatManager::instance().waitForSendQueue());
        test::StandInEngineTest::TearDown();
    }

    static std::shared_ptr<SqliteDatabase> database() { return DatabaseService::userDatabase()->database(); }

    ConversationEntity conversation(const QString& uuid) {
        ConversationEntity entity = ConversationEntity::initial();
        entity.uuid = uuid;
        entity.contactOrvoId = 1002;
        entity.contactType = OrvoContactType::user;
        return await(ChatRepository::insertConversation(entity));
    }

    // A job that holds the worker, inside the group it opens, until `go`; with `poison`
    // it first leaves a broken reference that SQLite checks only at the COMMIT, so the
    // whole group's commit fails.
    Task<> holdingJob(bool poison = false) {
        return database()->runGrouped([this, poison](DatabaseExecutor& worker) -> Task<> {
            if (poison) {
                co_await worker.execute(QStringLiteral("PRAGMA defer_foreign_keys = ON"));
                co_await worker.execute(
                    QStringLiteral("INSERT INTO visits (clock_in_id, visit_id, patient_orvo_id, visit_start, "
                                   "complete) VALUES (987654, 1, 1, 0, 0)"));
            }
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!go && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
        });
    }

    Task<ChatMessageEntity> create(const ConversationEntity& in, const QString& text) {
        return ChatManager::instance().createMessage(in, text, ContactsNameOrder::firstNameLastName);
    }

    QStringList textsOf(const QString& conversationUuid) {
        QStringList texts;
        for (const SqlRow& row : await(database()->rawQuery(
                 QStringLiteral("SELECT text FROM chat_messages WHERE conversation_uuid = ?1 ORDER BY id"),
                 {conversationUuid}))) {
            texts << row.text(QStringLiteral("text"));
        }
        return texts;
    }

    std::shared_ptr<HookedGroups> groups = std::make_shared<HookedGroups>();
    std::atomic<bool> go = false;
};

// While the commit is held back none of the creations resumes; each resumes once the
// commit is made (another connection reads its row then), without waiting for the
// disk's sync.
TEST_F(MessageCreationTest, EachCreationResumesOnlyAfterTheCommitThatHoldsIt) {
    const ConversationEntity in = conversation(QStringLiteral("c-resume"));
    test::drainEvents();
    DirectReader reader(database()->path(), await(DatabaseSecret::getUserDbSecret(1001, false)));
    ASSERT_EQ(reader.count(QStringLiteral("none")), 0);
    std::atomic<bool> syncHeld = false;
    std::atomic<bool> releaseSync = false;
    setOwedSyncProbeForTesting([&](int rc) {
        if (!syncHeld.exchange(true)) {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!releaseSync && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
            }
        }
        return rc;
    });
    struct ProbeReset {
        std::atomic<bool>& release;
        ~ProbeReset() {
            release = true;
            setOwedSyncProbeForTesting({});
        }
    } probeReset{releaseSync};
    // The holding job syncs at its commit and resumes after the sync; the creations ride
    // in the same group.
    bool holderResumed = false;
    auto holder = [&]() -> Task<> {
        co_await holdingJob();
        holderResumed = true;
    };
    Task<> holding = holder();
    std::vector<int> readAtResume;
    auto creating = [&](QString text) -> Task<> {
        const ChatMessageEntity created = co_await create(in, text);
        readAtResume.push_back(reader.count(created.uuid));
    };
    std::vector<Task<>> creations;
    for (const char* text : {"first", "second", "third"}) {
        creations.push_back(creating(QString::fromLatin1(text)));
    }
    test::waitUntil([] { return false; }, 100ms);
    EXPECT_TRUE(readAtResume.empty()) << "a creation resumed before its commit";
    go = true;
    ASSERT_TRUE(test::waitUntil([&] { return readAtResume.size() == 3; }, 10s));
    EXPECT_EQ(readAtResume, (std::vector<int>{1, 1, 1})) << "a creation resumed before its commit";
    EXPECT_TRUE(test::waitUntil([&] { return syncHeld.load(); }, 5s)) << "the group's commit was not synced";
    EXPECT_FALSE(holderResumed) << "the synced job resumed before its sync";
    releaseSync = true;
    await(std::move(holding));
    for (Task<>& creation : creations) {
        await(std::move(creation));
    }
    EXPECT_EQ(textsOf(in.uuid), (QStringList{"first", "second", "third"}));
}

// A commit that fails fails every creation it holds: none is stored, none pending for
// the send queue, whether they came from separate presses or from one forward.
TEST_F(MessageCreationTest, AFailedSharedCommitFailsEveryCreationInItAndNoneIsQueued) {
    const ConversationEntity in = conversation(QStringLiteral("c-fail"));
    test::drainEvents();
    {
        Task<> holding = holdingJob(true);
        std::vector<Task<ChatMessageEntity>> creations;
        for (const char* text : {"one", "two", "three"}) {
            creations.push_back(create(in, QString::fromLatin1(text)));
        }
        QTimer::singleShot(0, [this] { go = true; });
        EXPECT_ANY_THROW(await(std::move(holding)));
        for (Task<ChatMessageEntity>& creation : creations) {
            EXPECT_ANY_THROW(await(std::move(creation)));
        }
    }
    go = false;
    {
        ChatMessageEntity original;
        original.text = QStringLiteral("forwarded");
        std::optional<Task<>> holding;
        groups->onMembersCount = [&] {
            holding = holdingJob(true);
            QTimer::singleShot(0, [this] { go = true; });
        };
        EXPECT_ANY_THROW(await(ChatManager::instance().forwardMessages(
            {in.uuid}, ContactsNameOrder::firstNameLastName, {original, original, original})));
        ASSERT_TRUE(holding);
        EXPECT_ANY_THROW(await(std::move(*holding)));
    }
    EXPECT_TRUE(textsOf(in.uuid).isEmpty());
    EXPECT_TRUE(await(ChatRepository::getAllMessagesByStatuses({ChatMessageStatus::pending})).empty());
}

// A forward hands every copy's creation to the database before the first is stored: the
// copies of all its conversations share one commit, and each conversation gets them in
// the order given.
TEST_F(MessageCreationTest, AForwardQueuesEveryCopyIntoOneCommitInTheGivenOrder) {
    const ConversationEntity a = conversation(QStringLiteral("c-a"));
    const ConversationEntity b = conversation(QStringLiteral("c-b"));
    test::drainEvents();
    std::vector<ChatMessageEntity> originals;
    for (const char* text : {"m1", "m2", "m3", "m4"}) {
        ChatMessageEntity original;
        original.text = QString::fromLatin1(text);
        originals.push_back(original);
    }
    // The holding job opens the group before the copies are created; once the forward has
    // handed them over, a job queued after them counts what the group holds before it.
    std::optional<std::int64_t> storedBeforeTheCount;
    std::optional<Task<>> holding;
    std::optional<Task<>> counting;
    groups->onMembersCount = [&] {
        holding = holdingJob();
        QTimer::singleShot(0, [&] {
            counting = database()->runGrouped([&](DatabaseExecutor& worker) -> Task<> {
                const SqlRows rows =
                    co_await worker.rawQuery(QStringLiteral("SELECT count(*) AS n FROM chat_messages"));
                storedBeforeTheCount = rows.front().integer(QStringLiteral("n"));
            });
            go = true;
        });
    };
    await(ChatManager::instance().forwardMessages({a.uuid, b.uuid}, ContactsNameOrder::firstNameLastName,
                                                  originals));
    ASSERT_TRUE(holding && counting);
    await(std::move(*holding));
    await(std::move(*counting));
    EXPECT_EQ(storedBeforeTheCount, 8) << "the copies went to the database one commit at a time";
    for (const QString& uuid : {a.uuid, b.uuid}) {
        EXPECT_EQ(textsOf(uuid), (QStringList{"m1", "m2", "m3", "m4"})) << uuid.toStdString();
    }
}

} // namespace
} // namespace orvo
