// The chat store on a production-sized encrypted user database: 2,000 conversations,
// 100,000 messages (20% unread) and 5,000 individuals, built once per process.
#include "database/entities/conversation_view.h"
#include "database/repositories/chat_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "foundation/env/app_env.h"
#include "foundation/platform/in_memory_secure_storage.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "support/qt_bench_main.h"
#include "support/smoke.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <utility>

namespace {

using namespace orvo;

// Owner of the database and sender of the messages marked mine. Individuals are numbered from 1000
// up, so this id never collides with a contact.
constexpr std::int64_t kMe = 12;
// A tenth of each in the ctest smoke.
const int kConversations = bench::fullOrSmoke(2000, 200);
const int kMessages = bench::fullOrSmoke(100000, 10000);
// Must not be smaller than kConversations: conversation i names individual 1000 + i as its
// contact, and that row has to exist.
const int kIndividuals = bench::fullOrSmoke(5000, 500);
// The first conversation holds 20,000 messages; the rest share the others.
const int kBigConversationMessages = bench::fullOrSmoke(20000, 2000);
// Epoch milliseconds from which all test times are counted, so the data is the same on every run.
constexpr qint64 kBaseMs = 1750000000000;

// Builds the uuid from the index alone, zero-padded to 12 digits (7 ends in 000000000007), so
// later code can address a populated row without looking it up.
QString conversationUuid(int i) {
    return QStringLiteral("c0a8f1e2-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
}
const QString kBigConversation = conversationUuid(0);

// The query's SQL names only conversation_view, so its tables are listed separately here.
// BM_CatchUpBatch relies on the list running again after writes to conversations and
// chat_messages.
const QStringList kViewTables = {QStringLiteral("conversations"),       QStringLiteral("chat_messages"),
                                 QStringLiteral("individuals"),         QStringLiteral("messaging_groups"),
                                 QStringLiteral("organization_groups"), QStringLiteral("oncall_groups")};

// Handles pending events for at most about a millisecond and does not sleep when there are none,
// so loops around it spin and notice an emission promptly.
void pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// Listens and pumps the event loop until the first value arrives. The flag is declared before the
// subscription, so it outlives the callback that writes to it.
template <typename T> void waitFirst(LiveQuery<T> query) {
    bool got = false;
    Subscription subscription = query.listen([&](const T& value) {
        benchmark::DoNotOptimize(&value);
        got = true;
    });
    while (!got) {
        pump();
    }
}

// Fills the tables through one statement queue: individuals, conversations, messages, then the
// update that needs the messages. At full size that is 107,001 statements: ten full slices and a
// last one of 7,001.
void populate() {
    // Written in slices, so the statements' memory is never held all at once beside
    // the page cache (the resident size is a figure of this bench).
    constexpr std::size_t kSlice = 10000;
    auto db = DatabaseService::userDatabase()->database();
    std::vector<Statement> pending;
    // The exchange hands the slice over and leaves a fresh empty vector for the next. Waiting for
    // each batch keeps the slices in order.
    auto flush = [&] { QCoro::waitFor(db->batch(std::exchange(pending, {}))); };
    // Looks like a vector to the loops below but writes out each full slice. It shares pending by
    // reference with flush, which empties it.
    struct Sink {
        std::vector<Statement>& pending;
        std::function<void()> flush;
        void push_back(Statement statement) {
            pending.push_back(std::move(statement));
            if (pending.size() >= kSlice) {
                flush();
            }
        }
    } statements{pending, flush};
    const QString individual = QStringLiteral(
        "INSERT INTO individuals (type, first_name, last_name, email, presence_status, "
        "shared_group_orvo_ids, "
        "shared_role_orvo_ids, orvo_id, contact_type, contact_activity_status, is_starred, last_updated_at) "
        "VALUES ('individual', ?1, ?2, ?3, 1, '[]', '[]', ?4, 0, 0, 0, ?5)");
    for (int i = 0; i < kIndividuals; ++i) {
        statements.push_back(
            {individual,
             {QStringLiteral("First%1").arg(i), QStringLiteral("Last%1").arg(i),
              QStringLiteral("user%1@example.org").arg(i), static_cast<long long>(1000 + i), kBaseMs}});
    }
    const QString conversation = QStringLiteral(
        "INSERT INTO conversations (uuid, subject, contact_orvo_id, contact_type, status, type, "
        "last_updated_at, "
        "is_muted, is_starred, is_hidden_by_retention) VALUES (?1, ?2, ?3, 0, ?4, 0, ?5, 0, 0, 0)");
    // Every tenth conversation gets status 1, so the status = 0 list query finds 1,800 of the
    // 2,000.
    for (int i = 0; i < kConversations; ++i) {
        statements.push_back(
            {conversation,
             {conversationUuid(i), QStringLiteral("Subject %1").arg(i), static_cast<long long>(1000 + i),
              i % 10 == 9 ? 1 : 0, static_cast<long long>(kBaseMs + i * 1000)}});
    }
    // ?3 is bound once and fills all three time columns.
    const QString message =
        QStringLiteral("INSERT INTO chat_messages (uuid, conversation_uuid, created_at, server_received_at, "
                       "device_received_at, "
                       "read_at, sender_orvo_id, text, is_ack_required, priority, type, is_starred, status) "
                       "VALUES (?1, ?2, ?3, ?3, ?3, ?4, ?5, ?6, 0, 1, 1, 0, ?7)");
    for (int i = 0; i < kMessages; ++i) {
        // Messages past the big conversation go round the others in turn: i = 20000 gives
        // conversation 1, 21998 gives 1999, and 21999 starts again at 1. Each gets 40 or 41 at
        // full size.
        const int conv =
            i < kBigConversationMessages ? 0 : 1 + (i - kBigConversationMessages) % (kConversations - 1);
        const bool unread = i % 5 == 0;
        // Unread wins over mine, so an own message is never unread: i = 3 is mine, while i = 15 is
        // unread and from the contact.
        const bool mine = !unread && i % 3 == 0;
        const qint64 at = kBaseMs + i;
        // A contact's message keeps the status received even when it has been read; only its
        // read_at tells the two apart.
        statements.push_back(
            {message,
             {QStringLiteral("5e1d0c9b-8a7f-4e6d-9c5b-%1").arg(i, 12, 10, QLatin1Char('0')),
              conversationUuid(conv), static_cast<long long>(at),
              unread ? SqlValue() : SqlValue(static_cast<long long>(at + 5)),
              static_cast<long long>(mine ? kMe : 1000 + conv),
              QStringLiteral("message %1 about the ward round and the patient in bed %2").arg(i).arg(i % 97),
              static_cast<int>(mine ? ChatMessageStatus::read : ChatMessageStatus::received)}});
    }
    // Has to come after all the messages. They are inserted in time order, so the highest id is
    // also the newest message.
    statements.push_back(
        {QStringLiteral("UPDATE conversations SET last_message_to_display_id = (SELECT MAX(id) "
                        "FROM chat_messages m WHERE m.conversation_uuid = conversations.uuid)"),
         {}});
    // Writes the last, partly filled slice, which the sink does not flush by itself.
    flush();
}

// One encrypted user database for the whole process.
void ensureDatabase() {
    static bool ready = false;
    if (ready) {
        return;
    }
    // Static, so the directory lasts until the process exits and not just until the first
    // benchmark has built the database.
    static QTemporaryDir dir;
    AppEnv::setSupportDirForTesting(dir.path());
    UserStoreManager::setStorage(std::make_shared<InMemorySecureStorage>());
    QCoro::waitFor(DatabaseService::ensureInitialized(true));
    QCoro::waitFor(DatabaseService::startOpeningUserDatabase(
        kMe, []() -> QCoro::Task<std::optional<bool>> { co_return false; }));
    populate();
    ready = true;
}

// The statement has no ORDER BY of its own, so which rows the limit keeps depends on the order the
// view gives.
LiveQuery<std::vector<ConversationView>> activeConversationViews(int limit) {
    return DatabaseService::userQueryAdapter()->queryViewListStream<ConversationView>(
        QStringLiteral("SELECT * FROM conversation_view WHERE status = 0 LIMIT ?1"),
        &ConversationView::fromDbMap, kViewTables, {limit});
}

ChatMessagesQuery conversationPage() {
    ChatMessagesQuery query;
    query.byConversationUuid = kBigConversation;
    query.limit = 100;
    return query;
}

void BM_ActiveConversationViewsFirstPage(benchmark::State& state) {
    // Stands before the timed loop, so building the database is not measured.
    ensureDatabase();
    for (auto _ : state) {
        waitFirst(activeConversationViews(30));
    }
}
// Wall time, because CPU time of this thread would miss work done on the database worker.
BENCHMARK(BM_ActiveConversationViewsFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConversationPageOf100(benchmark::State& state) {
    ensureDatabase();
    for (auto _ : state) {
        waitFirst(ChatRepository::streamChatMessages(conversationPage()));
    }
}
BENCHMARK(BM_ConversationPageOf100)->Unit(benchmark::kMillisecond)->UseRealTime();

// Leaves id and readAt unset: the message is unread, and its id is known only after it is stored.
ChatMessageEntity newMessage(const QString& uuid, const QString& conversation, qint64 ms) {
    ChatMessageEntity m;
    m.uuid = uuid;
    m.conversationUuid = conversation;
    m.createdAt = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    m.deviceReceivedAt = m.createdAt;
    m.serverReceivedAt = m.createdAt;
    m.senderOrvoId = 1000;
    m.text = QStringLiteral("caught up ") + uuid;
    m.type = ChatMessageType::regular;
    m.status = ChatMessageStatus::received;
    m.priority = ChatMessagePriority::normal;
    return m;
}

// Global, so uuids stay unique when the library calls a benchmark function again with more
// iterations. Rows of earlier calls remain in the database.
int g_serial = 0;
QString nextUuid() {
    return QStringLiteral("9b8a7c6d-1111-4222-8333-%1").arg(++g_serial, 12, 10, QLatin1Char('0'));
}

// From the insert's commit to the page's next emission.
void BM_ConversationPageRerunAfterInsert(benchmark::State& state) {
    ensureDatabase();
    LiveQuery<std::vector<ChatMessageItem>> page = ChatRepository::streamChatMessages(conversationPage());
    int emissions = 0;
    Subscription subscription = page.listen([&](const std::vector<ChatMessageItem>&) { ++emissions; });
    // Takes the initial emission first, so it cannot be mistaken for a rerun.
    while (emissions == 0) {
        pump();
    }
    // Populated times end at kBaseMs + 99,999 at full size, so starting at + 1,000,000 makes each
    // insert newer than all of them.
    qint64 at = kBaseMs + 10 * kMessages;
    for (auto _ : state) {
        // Read before the insert, so an emission delivered while waiting for the insert still
        // counts. Read afterwards, the loop below could wait for one that had already come.
        const int before = emissions;
        QCoro::waitFor(ChatRepository::insertChatMessage(newMessage(nextUuid(), kBigConversation, ++at)));
        QElapsedTimer timer;
        timer.start();
        while (emissions == before) {
            pump();
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_ConversationPageRerunAfterInsert)->Unit(benchmark::kMillisecond)->UseManualTime();

// Counts the populated unread messages plus those that benchmarks run earlier have added, as
// nothing removes them.
void BM_AllUnreadCount(benchmark::State& state) {
    ensureDatabase();
    for (auto _ : state) {
        waitFirst(ChatRepository::streamAllUnreadMessagesCount(kMe));
    }
}
BENCHMARK(BM_AllUnreadCount)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MessageSearch(benchmark::State& state) {
    ensureDatabase();
    auto& dao = DatabaseService::userDatabase()->chatMessageDao();
    for (auto _ : state) {
        // Bed numbers run from 0 to 96, so the text matches where i % 97 is 42: 1,031 of the
        // 100,000 populated messages, before the other filters apply.
        auto found = QCoro::waitFor(
            dao.searchAllByMessage(QStringLiteral("%bed 42%"), chatMessageStatusCanBeReadList(),
                                   ChatMessageType::event, ConversationStatus::active));
        benchmark::DoNotOptimize(found.size());
    }
}
BENCHMARK(BM_MessageSearch)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 messages over 10 conversations, their status-log rows and the conversations'
// new last messages, with three screens watching. Argument 1: the batch is one
// transaction (how a catch-up batch is stored); 0: three separate writes. The time
// runs from the start of the batch to the last emission it causes (every screen
// then shows the whole batch).
void BM_CatchUpBatch(benchmark::State& state) {
    ensureDatabase();
    const bool oneTransaction = state.range(0) == 1;
    int reruns = 0;
    int listRuns = 0;
    int pageRuns = 0;
    int countRuns = 0;
    auto list = activeConversationViews(30);
    auto page = ChatRepository::streamChatMessages(conversationPage());
    auto count = ChatRepository::streamAllUnreadMessagesCount(kMe);
    QElapsedTimer batchTimer;
    qint64 lastEmissionNs = 0;
    // Shared by the three listeners. The timer is not valid until the first batch starts it, so
    // the initial emissions record 0.
    auto emitted = [&](int& runs) {
        ++runs;
        lastEmissionNs = batchTimer.isValid() ? batchTimer.nsecsElapsed() : 0;
    };
    Subscription s1 = list.listen([&](const auto&) { emitted(listRuns); });
    Subscription s2 = page.listen([&](const auto&) { emitted(pageRuns); });
    Subscription s3 = count.listen([&](const auto&) { emitted(countRuns); });
    while (listRuns == 0 || pageRuns == 0 || countRuns == 0) {
        pump();
    }
    qint64 at = kBaseMs + 20 * kMessages;
    for (auto _ : state) {
        const int before = listRuns + pageRuns + countRuns;
        // One count per screen, since a sum could not show that each of the three has run again.
        const int l0 = listRuns, p0 = pageRuns, c0 = countRuns;
        batchTimer.start();
        std::vector<ChatMessageEntity> messages;
        QStringList uuids;
        QStringList touched;
        // Ten messages for each of conversations 0 to 9. Conversation 0 is the one the page shows,
        // and conversation 9 has status 1, so it is outside the list.
        for (int i = 0; i < 100; ++i) {
            const QString conv = conversationUuid(i % 10);
            messages.push_back(newMessage(nextUuid(), conv, ++at));
            uuids << messages.back().uuid;
            if (!touched.contains(conv)) {
                touched << conv;
            }
        }
        const QDateTime updatedAt = QDateTime::fromMSecsSinceEpoch(at, Qt::UTC);
        auto write = [&](const ChatMessageDao& dao, const ChatMessageStatusLogDao& statusLog,
                         const ConversationDao& conversations) -> QCoro::Task<> {
            co_await dao.upsertList(messages);
            // Read back because the messages were built without ids, which the log rows and the
            // conversations need.
            auto stored = co_await dao.findAllByUuids(uuids);
            std::vector<ChatMessageStatusLogEntity> log;
            std::map<QString, std::int64_t> lastIds;
            for (const ChatMessageEntity& m : stored) {
                ChatMessageStatusLogEntity entry;
                entry.messageId = *m.id;
                entry.timestamp = m.createdAt;
                entry.messageStatus = MessageStatus::delivered;
                entry.orvoId = kMe;
                log.push_back(entry);
                // A missing entry starts at 0, so the first id replaces it and the highest one
                // stays, whatever order the rows come in.
                lastIds[m.conversationUuid] = std::max(lastIds[m.conversationUuid], *m.id);
            }
            co_await statusLog.upsertAll(std::move(log));
            auto rows = co_await conversations.findAllByUuids(touched);
            for (ConversationEntity& c : rows) {
                // Every touched conversation received messages in this batch, so its entry exists;
                // a missing one would set the id to 0.
                c.lastMessageToDisplayId = lastIds[c.uuid];
                c.lastUpdatedAt = updatedAt;
            }
            co_await conversations.upsertList(std::move(rows));
        };
        // Both cases run the same write steps; only the stores passed in differ, so the comparison
        // is about the transaction alone.
        if (oneTransaction) {
            QCoro::waitFor(
                ChatRepository::runInTransaction([&](const ChatTransaction& stores) -> QCoro::Task<> {
                    co_await write(stores.messages(), stores.statusLog(), stores.conversations());
                }));
        } else {
            auto database = DatabaseService::userDatabase();
            QCoro::waitFor(write(database->chatMessageDao(), database->chatMessageStatusLogDao(),
                                 database->conversationDao()));
        }
        // Until every screen has run again and nothing more is queued: the worker runs
        // in order, so a round trip through it ends after the runs started before it.
        while (listRuns == l0 || pageRuns == p0 || countRuns == c0) {
            pump();
        }
        // This settling adds nothing to the result unless another emission arrives, as the time is
        // taken inside the listeners.
        for (int i = 0; i < 3; ++i) {
            QCoro::waitFor(DatabaseService::userDatabase()->database()->execute(QStringLiteral("SELECT 1")));
            for (int j = 0; j < 5; ++j) {
                pump();
            }
        }
        state.SetIterationTime(static_cast<double>(lastEmissionNs) / 1e9);
        // With runs of 5, 5 and 5 before and 6, 7 and 6 after, the batch adds 4.
        reruns += listRuns + pageRuns + countRuns - before;
    }
    // Averaged over the iterations, while the three counters below are plain totals that include
    // each screen's initial emission.
    state.counters["reruns_per_batch"] = benchmark::Counter(reruns, benchmark::Counter::kAvgIterations);
    state.counters["list_runs"] = listRuns;
    state.counters["page_runs"] = pageRuns;
    state.counters["count_runs"] = countRuns;
}
BENCHMARK(BM_CatchUpBatch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    // The closing is handed over as a callback, with the user database closed before the app
    // database.
    return orvo::bench::runQtBenchmarks(argc, argv, {}, [] {
        // Closing waits for queries still running on the worker threads.
        QCoro::waitFor(DatabaseService::closeUserDatabase());
        QCoro::waitFor(DatabaseService::closeAppDatabase());
    });
}
