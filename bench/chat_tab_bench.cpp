// The chat tab on a production-sized encrypted user database (2,000 conversations,
// 100,000 messages, 20,000 contacts by default; ORVO_BENCH_CHAT_TAB_MESSAGES scales the
// messages for the smoke), each case beside its peer:
// - the search of each key of "anna" from the request to the newest run's hits,
//   beside the sqlite3 shell running the message and subject statements on a
//   decrypted copy;
// - the conversation list scrolled top to bottom and back, beside a bare QListView
//   of as many rows.
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/secrets/database_secret.h"
#include "database/service/database_service.h"
#include "features/chat_list/search/general_search_cubit.h"
#include "features/chat_list/widgets/chats_list_view.h"
#include "support/database_test_support.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace orvo;

constexpr std::int64_t kMe = 1001;
constexpr int kConversations = 2000;
constexpr int kContacts = 20000;

int messageCount() {
    const int env = qEnvironmentVariableIntValue("ORVO_BENCH_CHAT_TAB_MESSAGES");
    return env > 0 ? env : 100000;
}

std::unique_ptr<test::ScratchDatabases> g_databases;
QString g_plainCopy;
std::vector<ConversationView> g_views;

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

// Every page of the list painted top to bottom and back.
void scrollThrough(QAbstractItemView* view, benchmark::State& state) {
    QScrollBar* bar = view->verticalScrollBar();
    const int step = std::max(1, view->viewport()->height() / 2);
    std::int64_t frames = 0;
    for (auto _ : state) {
        for (int v = 0; v <= bar->maximum(); v += step) {
            bar->setValue(v);
            view->viewport()->repaint();
            ++frames;
        }
        for (int v = bar->maximum(); v >= 0; v -= step) {
            bar->setValue(v);
            view->viewport()->repaint();
            ++frames;
        }
    }
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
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

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    g_databases = std::make_unique<test::ScratchDatabases>(kMe);
    populate();
    decryptCopy();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_views.clear();
    g_databases.reset();
    return 0;
}
