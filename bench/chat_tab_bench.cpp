// The chat tab on a production-sized encrypted user database (2,000 conversations,
// 100,000 messages, 20,000 contacts by default; ORVO_BENCH_CHAT_TAB_MESSAGES scales the
// messages for the smoke), each case beside its peer:
// - the search of each key of "anna" from the request to the newest run's hits,
//   beside the sqlite3 shell running the message and subject statements on a
//   decrypted copy;
// - the list's query at a page's LIMIT (30, 300, 2,000), beside the sqlite3 shell running
//   it on the decrypted copy;
// - the conversation list scrolled top to bottom and back, beside a bare QListView
//   of as many rows: each frame's time (mean, p95 and longest);
// - 1,000 messages (ORVO_BENCH_CHAT_TAB_BURST) stored at 200 a second into 100
//   conversations, as a second engine's messages reach the store, with the chat list
//   holder feeding the list in a shown window: list repaints a second and the time from a
//   message stored to its conversation painted on top of the list; with
//   ORVO_BENCH_CHAT_TAB_SLOW_SYNC_MS each commit's log-file sync is held that long, as on
//   a busy shared disk, and so is each sync of the log file on the worker (a checkpoint's);
//   ORVO_BENCH_CHAT_TAB_CHECKPOINT=commit leaves the checkpoint to SQLite, inside the commit
//   that fills the log, to compare with.
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/secrets/database_secret.h"
#include "database/service/database_service.h"
#include "database/sqlite/commit_sync.h"
#include "database/sqlite/gathering_vfs.h"
#include "database/sqlite/sqlite_database.h"
#include "features/chat_list/chats_cubit.h"
#include "features/chat_list/search/general_search_cubit.h"
#include "features/chat_list/widgets/chats_list_view.h"
#include "features/startup/app_config_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/auth/authorization_events.h"
#include "support/database_test_support.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <thread>

namespace {

using namespace orvo;

constexpr std::int64_t kMe = 1001;
constexpr int kConversations = 2000;
constexpr int kContacts = 20000;

int burstCount() {
    const int env = qEnvironmentVariableIntValue("ORVO_BENCH_CHAT_TAB_BURST");
    return env > 0 ? env : 1000;
}

// Each log-file sync of a grouped commit held this long (a busy shared disk), 0 for none.
int slowSyncMs() {
    return std::max(0, qEnvironmentVariableIntValue("ORVO_BENCH_CHAT_TAB_SLOW_SYNC_MS"));
}

int messageCount() {
    const int env = qEnvironmentVariableIntValue("ORVO_BENCH_CHAT_TAB_MESSAGES");
    return env > 0 ? env : 100000;
}

std::unique_ptr<test::ScratchDatabases> g_databases;
QString g_plainCopy;
std::vector<ConversationView> g_views;
std::vector<ConversationEntity> g_conversations;

const char* const kNames[] = {"Anna", "Hannah", "Joanne", "Bob", "Carl", "Dana", "Erik", "Frida"};

QDateTime at(int i) {
    return QDateTime::fromMSecsSinceEpoch(1750000000000LL + i * 1000LL, Qt::UTC);
}

void populate() {
    std::vector<IndividualEntity> people;
    for (int i = 0; i < kContacts; ++i) {
        IndividualEntity p;
        p.orvoId = 2000 + i;
        p.contactType = OrvoContactType::user;
        p.firstName = QString::fromLatin1(kNames[i % 8]);
        p.lastName = QStringLiteral("N%1").arg(i);
        p.email = QStringLiteral("u%1@orvo.test").arg(i);
        p.user_status = QStringLiteral("active");
        p.service = false;
        p.lastUpdatedAt = at(i);
        people.push_back(std::move(p));
    }
    QCoro::waitFor(ContactsRepository::upsertIndividuals(std::move(people)));
    std::vector<ConversationEntity> conversations;
    for (int i = 0; i < kConversations; ++i) {
        ConversationEntity c = ConversationEntity::initial();
        c.uuid = QStringLiteral("conv-%1").arg(i);
        c.subject =
            i % 10 == 0 ? QStringLiteral("Annual review %1").arg(i) : QStringLiteral("Ward %1").arg(i);
        c.contactOrvoId = 2000 + i;
        c.contactType = OrvoContactType::user;
        c.lastUpdatedAt = at(i);
        conversations.push_back(std::move(c));
    }
    QCoro::waitFor(ChatRepository::upsertConversationsList(conversations));
    g_conversations = conversations;
    std::vector<ChatMessageEntity> messages;
    const int count = messageCount();
    for (int i = 0; i < count; ++i) {
        ChatMessageEntity m;
        m.uuid = QStringLiteral("msg-%1").arg(i);
        m.conversationUuid = QStringLiteral("conv-%1").arg(i % kConversations);
        m.createdAt = at(i);
        m.deviceReceivedAt = m.createdAt;
        m.serverReceivedAt = m.createdAt;
        m.readAt = m.createdAt;
        m.senderOrvoId = 2000 + i % kConversations;
        m.text = i % 50 == 0 ? QStringLiteral("ask anna about bed %1").arg(i)
                             : QStringLiteral("routine note %1").arg(i);
        m.type = ChatMessageType::regular;
        m.status = ChatMessageStatus::read;
        messages.push_back(std::move(m));
    }
    QCoro::waitFor(ChatRepository::upsertChatMessagesList(std::move(messages)));
    // Each conversation shows its newest message.
    const auto db = DatabaseService::userDatabase();
    QCoro::waitFor(db->database()->execute(QStringLiteral(
        "UPDATE conversations SET last_message_to_display_id = (SELECT max(id) FROM chat_messages m WHERE "
        "m.conversation_uuid = conversations.uuid)")));
    bool got = false;
    Subscription views = ChatRepository::streamActiveConversationViews(kConversations)
                             .listen([&](const std::vector<ConversationView>& rows) {
                                 g_views = rows;
                                 got = true;
                             });
    while (!got) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void decryptCopy() {
    const QString file = g_databases->support().file(QStringLiteral("1001.db"));
    const QString key = QCoro::waitFor(DatabaseSecret::getUserDbSecret(kMe, false));
    g_plainCopy = g_databases->support().file(QStringLiteral("plain.db"));
    test::runCipherShell(file, key,
                         {QStringLiteral("ATTACH DATABASE '%1' AS plain KEY ''").arg(g_plainCopy),
                          QStringLiteral("SELECT sqlcipher_export('plain')"),
                          QStringLiteral("DETACH DATABASE plain")});
}

const char* const kKeys[] = {"a", "an", "ann", "anna"};

// One key searched: from the request to the newest run's hits (the 300 ms debounce
// included, as the user sees it).
void BM_SearchKeyToHits(benchmark::State& state) {
    const QString term = QString::fromLatin1(kKeys[state.range(0)]);
    for (auto _ : state) {
        GeneralSearchCubit cubit;
        cubit.updateSearchSettings(false, true, true, true, true);
        QElapsedTimer timer;
        timer.start();
        cubit.searchAll(kMe, term);
        while (!(cubit.state().status == StateStatus::success && cubit.state().search == term)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        benchmark::DoNotOptimize(cubit.state().resultsByMessage.size());
        QCoro::waitFor(cubit.close());
    }
}
BENCHMARK(BM_SearchKeyToHits)
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// The peer: the message and subject statements in the sqlite3 shell on the decrypted copy.
void BM_SqliteShellSearchKey(benchmark::State& state) {
    const QString term = QString::fromLatin1(kKeys[state.range(0)]);
    const QString messages =
        QStringLiteral(
            "SELECT count(*) FROM chat_messages m INNER JOIN conversation_view cv ON (cv.uuid = "
            "m.conversation_uuid "
            "AND cv.status = 0) WHERE m.text != '' AND m.text LIKE '%%' || '%1' || '%%' ESCAPE '\\';")
            .arg(term);
    const QString subjects =
        QStringLiteral("SELECT count(*) FROM conversation_view WHERE status = 0 AND subject "
                       "LIKE '%%' || '%1' || '%%' ESCAPE '\\';")
            .arg(term);
    for (auto _ : state) {
        benchmark::DoNotOptimize(test::runSqlite3(g_plainCopy, {messages, subjects}).out.size());
    }
}
BENCHMARK(BM_SqliteShellSearchKey)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(2);

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[at];
}

// The list's query at a page's LIMIT: from a listen of the live query to its rows.
void BM_ListPageQuery(benchmark::State& state) {
    const auto limit = static_cast<std::int64_t>(state.range(0));
    std::size_t rows = 0;
    for (auto _ : state) {
        bool got = false;
        QElapsedTimer timer;
        timer.start();
        Subscription page = ChatRepository::streamActiveConversationViews(limit).listen(
            [&](const std::vector<ConversationView>& views) {
                rows = views.size();
                got = true;
            });
        while (!got) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListPageQuery)
    ->Arg(30)
    ->Arg(300)
    ->Arg(2000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The peer: the same statement in the sqlite3 shell on the decrypted copy, rows printed.
void BM_SqliteShellListPage(benchmark::State& state) {
    const QString statement =
        QStringLiteral("SELECT * FROM conversation_view WHERE status = 0 LIMIT %1;").arg(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(test::runSqlite3(g_plainCopy, {statement}).out.size());
    }
}
BENCHMARK(BM_SqliteShellListPage)->Arg(30)->Arg(300)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every page of the list painted top to bottom and back, each frame timed.
void scrollThrough(QAbstractItemView* view, benchmark::State& state) {
    QScrollBar* bar = view->verticalScrollBar();
    const int step = std::max(1, view->viewport()->height() / 2);
    std::vector<double> frames;
    QElapsedTimer frame;
    const auto paintAt = [&](int v) {
        frame.start();
        bar->setValue(v);
        view->viewport()->repaint();
        frames.push_back(frame.nsecsElapsed() / 1e6);
    };
    for (auto _ : state) {
        for (int v = 0; v <= bar->maximum(); v += step) {
            paintAt(v);
        }
        for (int v = bar->maximum(); v >= 0; v -= step) {
            paintAt(v);
        }
    }
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames.size()), benchmark::Counter::kAvgIterations);
    state.counters["p95_frame_ms"] = percentile(frames, 0.95);
    state.counters["max_frame_ms"] = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
}

void BM_ChatListScroll(benchmark::State& state) {
    ChatsListView view(ChatsListView::Options{});
    view.resize(360, 800);
    view.setRows(g_views, false, false);
    view.show();
    QCoreApplication::processEvents();
    scrollThrough(view.list(), state);
}
BENCHMARK(BM_ChatListScroll)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_BareListScroll(benchmark::State& state) {
    QStringList rows;
    for (const ConversationView& v : g_views) {
        rows << v.formattedName();
    }
    QStringListModel model(rows);
    QListView view;
    view.setModel(&model);
    view.setUniformItemSizes(true);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view.resize(360, 800);
    view.show();
    QCoreApplication::processEvents();
    scrollThrough(&view, state);
}
BENCHMARK(BM_BareListScroll)->Unit(benchmark::kMillisecond)->Iterations(2);

// Both lists in one run, a frame of one then a frame of the other, so a change in the
// machine's load falls on both alike; each list goes through its own pages.
void BM_ChatAndBareListScrollSideBySide(benchmark::State& state) {
    ChatsListView chats(ChatsListView::Options{});
    chats.resize(360, 800);
    chats.setRows(g_views, false, false);
    chats.show();
    QStringList rows;
    for (const ConversationView& v : g_views) {
        rows << v.formattedName();
    }
    QStringListModel model(rows);
    QListView bare;
    bare.setModel(&model);
    bare.setUniformItemSizes(true);
    bare.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    bare.resize(360, 800);
    bare.show();
    QCoreApplication::processEvents();

    // A list's scroll positions: every half page down and back up.
    const auto positions = [](QAbstractItemView* view) {
        const QScrollBar* bar = view->verticalScrollBar();
        const int step = std::max(1, view->viewport()->height() / 2);
        std::vector<int> out;
        for (int v = 0; v <= bar->maximum(); v += step) {
            out.push_back(v);
        }
        for (int v = bar->maximum(); v >= 0; v -= step) {
            out.push_back(v);
        }
        return out;
    };
    const std::vector<int> chatAt = positions(chats.list());
    const std::vector<int> bareAt = positions(&bare);
    std::vector<double> chatFrames;
    std::vector<double> bareFrames;
    const auto paintAt = [](QAbstractItemView* view, int v, std::vector<double>& frames) {
        QElapsedTimer frame;
        frame.start();
        view->verticalScrollBar()->setValue(v);
        view->viewport()->repaint();
        frames.push_back(frame.nsecsElapsed() / 1e6);
    };
    for (auto _ : state) {
        for (std::size_t i = 0; i < chatAt.size(); ++i) {
            paintAt(chats.list(), chatAt[i], chatFrames);
            paintAt(&bare, bareAt[i % bareAt.size()], bareFrames);
        }
    }
    const double chatP95 = percentile(chatFrames, 0.95);
    const double bareP95 = percentile(bareFrames, 0.95);
    state.counters["chat_p95_ms"] = chatP95;
    state.counters["bare_p95_ms"] = bareP95;
    state.counters["chat_p50_ms"] = percentile(chatFrames, 0.5);
    state.counters["bare_p50_ms"] = percentile(bareFrames, 0.5);
    state.counters["p95_ratio"] = bareP95 > 0 ? chatP95 / bareP95 : 0;
}
BENCHMARK(BM_ChatAndBareListScrollSideBySide)->Unit(benchmark::kMillisecond)->Iterations(2);

// The list's repaints, and what each one showed on top.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(ChatsListView& view)
        : m_view(view) {
        m_clock.start();
        view.list()->viewport()->installEventFilter(this);
    }
    struct Paint {
        qint64 atMs;
        QString top;
    };
    std::vector<Paint> paints;
    qint64 now() const { return m_clock.elapsed(); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            const QModelIndex first = m_view.model()->index(0);
            paints.push_back(
                {now(), first.isValid() ? first.data(ChatsListModel::UuidRole).toString() : QString()});
        }
        return false;
    }

private:
    ChatsListView& m_view;
    QElapsedTimer m_clock;
};

void pump(const std::function<bool()>& done) {
    // The loop sleeps until an event comes, as the client's does, instead of spinning a core
    // the database worker needs; the timer wakes it each millisecond for the conditions on time.
    QTimer wake;
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(1);
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
}

// One received message as the engine stores it: the row and its conversation's changed
// columns in one job on the database worker, sharing its commit with the jobs queued
// meanwhile. Records when the job ran, just before its group's commit: readers see the
// row from the commit on, while its caller resumes only once the commit's sync has ended,
// so a time taken at the resumption would be later than a paint that already shows the row.
// Also records how long after the job its caller resumed. A store that fails still counts
// as done, so the burst ends and reports the failure instead of waiting for it.
QCoro::Task<> storeReceived(ChatMessageEntity message, ConversationEntity before, ConversationEntity after,
                            const PaintWatch* watch, std::map<QString, std::vector<qint64>>* stored,
                            std::vector<double>* resumeWaits, int* done, int* failed) {
    auto ranAt = std::make_shared<qint64>(0);
    try {
        co_await ChatRepository::runOnDatabaseWorker(
            [message, before, after, watch, stored,
             ranAt](const ChatTransaction& stores) mutable -> QCoro::Task<> {
                after.lastMessageToDisplayId = co_await stores.messages().insert(message);
                co_await stores.conversations().updateChangedColumns(before, after);
                // On the worker, in the jobs' order; read on the interface thread after the burst.
                *ranAt = watch->now();
                (*stored)[message.conversationUuid].push_back(*ranAt);
            });
        resumeWaits->push_back(static_cast<double>(watch->now() - *ranAt));
    } catch (const std::exception&) {
        ++*failed;
    }
    ++*done;
}

// Rounds of the burst over the whole run, so that each repetition of the case stores
// messages of its own uuids: the first repetition's rows stay in the database, and a
// second one reusing their uuids had every insert refused.
int g_burstRounds = 0;

// 1,000 messages at 200 a second into 100 conversations below the first page: each one
// stored with its conversation moved up, as the engine stores a received message.
void BM_BurstIntoTheList(benchmark::State& state) {
    AppConfigCubit appConfig;
    AppUserEntity user;
    user.orvoId = kMe;
    ChatsCubitDependencies dependencies;
    dependencies.sessionUser = [&]() -> std::optional<AppUserEntity> { return user; };
    dependencies.informWithNotification = [](const IndividualEntity&, const ConversationEntity&,
                                             const ChatMessageEntity&) {};
    dependencies.setAppBadge = [](std::int64_t) {};
    dependencies.updateUnreadMessagesReminder = [](std::int64_t, bool) {};
    auto cubit = std::make_unique<ChatsCubit>(appConfig, dependencies);
    ChatsListView view(ChatsListView::Options{});
    view.resize(360, 800);
    Subscription rows =
        cubit->listen([&](const ChatsState& chats) { view.setRows(chats.conversationViews, false, false); });
    AuthorizationEventsBlocMixin::emitSignIn(kMe, false);
    view.show();
    pump([&] { return cubit->state().conversationViews.size() >= ChatsState::kPageSize; });
    const int count = burstCount();
    if (const int slow = slowSyncMs()) {
        setOwedSyncProbeForTesting([slow](int rc) {
            std::this_thread::sleep_for(std::chrono::milliseconds(slow));
            return rc;
        });
        setWalSyncDelayForTesting(slow);
    }
    // The stored rows of the conversations the burst goes to, kept up to date.
    std::map<QString, ConversationEntity> current;
    for (auto _ : state) {
        const int round = g_burstRounds++;
        PaintWatch watch(view);
        // The store time of each conversation's newest message.
        std::map<QString, std::vector<qint64>> stored;
        std::vector<double> resumeWaits;
        const qint64 start = watch.now();
        QString lastUuid;
        int done = 0;
        int failed = 0;
        // Each message newer than the one before: behind its schedule on a loaded machine the
        // loop makes several in one millisecond, and with equal times the list's tie order,
        // not the last message, would decide the top row the burst waits to see painted.
        QDateTime previousAt;
        for (int i = 0; i < count; ++i) {
            pump([&] { return watch.now() - start >= i * 5LL; });
            const QString& uuid =
                g_conversations[static_cast<std::size_t>(kConversations - 100 + (i * 37 + round) % 100)].uuid;
            auto known = current.find(uuid);
            if (known == current.end()) {
                known =
                    current.emplace(uuid, *QCoro::waitFor(ChatRepository::getConversationByUuid(uuid))).first;
            }
            ChatMessageEntity m;
            m.uuid = QStringLiteral("burst-%1-%2").arg(round).arg(i);
            m.conversationUuid = uuid;
            m.createdAt = QDateTime::currentDateTimeUtc();
            if (previousAt.isValid() && m.createdAt <= previousAt) {
                m.createdAt = previousAt.addMSecs(1);
            }
            previousAt = m.createdAt;
            m.deviceReceivedAt = m.createdAt;
            m.serverReceivedAt = m.createdAt;
            m.senderOrvoId = known->second.contactOrvoId;
            m.text = QStringLiteral("burst note %1").arg(i);
            m.type = ChatMessageType::regular;
            m.status = ChatMessageStatus::delivered;
            ConversationEntity moved = known->second;
            moved.lastUpdatedAt = m.createdAt;
            runDetached(storeReceived(std::move(m), known->second, moved, &watch, &stored, &resumeWaits,
                                      &done, &failed),
                        QStringLiteral("A burst message was not stored"));
            known->second = moved;
            lastUuid = uuid;
        }
        pump([&] { return done == count; });
        if (failed > 0) {
            const QByteArray why =
                QStringLiteral("%1 of %2 burst messages were not stored").arg(failed).arg(count).toUtf8();
            state.SkipWithError(why.constData());
            break;
        }
        const qint64 storedAll = watch.now();
        pump([&] {
            return (!watch.paints.empty() && watch.paints.back().top == lastUuid) ||
                   watch.now() - storedAll > 30000;
        });
        if (watch.paints.empty() || watch.paints.back().top != lastUuid) {
            state.SkipWithError("the last message's conversation was not painted on top within 30 s");
            break;
        }
        pump([&] { return watch.now() - storedAll >= 500; });
        // Each paint's top row: the newest stored message of that conversation before it,
        // first painted on top.
        std::vector<double> latencies;
        std::map<QString, std::size_t> seen;
        for (const PaintWatch::Paint& paint : watch.paints) {
            const auto times = stored.find(paint.top);
            if (times == stored.end()) {
                continue;
            }
            const auto newest = std::upper_bound(times->second.begin(), times->second.end(), paint.atMs);
            if (newest == times->second.begin()) {
                continue;
            }
            const auto index = static_cast<std::size_t>(newest - times->second.begin());
            if (seen[paint.top] < index) {
                seen[paint.top] = index;
                latencies.push_back(static_cast<double>(paint.atMs - *(newest - 1)));
            }
        }
        std::map<qint64, int> perSecond;
        for (const PaintWatch::Paint& paint : watch.paints) {
            if (paint.atMs >= start && paint.atMs <= storedAll) {
                ++perSecond[(paint.atMs - start) / 1000];
            }
        }
        int busiest = 0;
        for (const auto& [second, paints] : perSecond) {
            busiest = std::max(busiest, paints);
        }
        state.counters["stored_per_s"] =
            count * 1000.0 / static_cast<double>(std::max<qint64>(1, storedAll - start));
        state.counters["max_repaints_per_s"] = busiest;
        state.counters["on_top_p95_ms"] = percentile(latencies, 0.95);
        state.counters["on_top_max_ms"] =
            latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
        state.counters["moves_painted"] = static_cast<double>(latencies.size());
        state.counters["resumed_after_store_p95_ms"] = percentile(resumeWaits, 0.95);
    }
    setOwedSyncProbeForTesting({});
    setWalSyncDelayForTesting(0);
    rows.cancel();
    QCoro::waitFor(cubit->close());
    cubit.reset();
    AuthorizationEventsBlocMixin::resetBusForTesting();
}
BENCHMARK(BM_BurstIntoTheList)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    if (qgetenv("ORVO_BENCH_CHAT_TAB_CHECKPOINT") == "commit") {
        WalCheckpointPolicy policy;
        policy.insideCommit = true;
        setWalCheckpointPolicyForTesting(policy);
    }
    g_databases = std::make_unique<test::ScratchDatabases>(kMe);
    populate();
    decryptCopy();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_views.clear();
    g_conversations.clear();
    g_databases.reset();
    return 0;
}
