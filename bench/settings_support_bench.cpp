// The support page's heavy work on an encrypted user database, each case beside its peer
// in the same run (ORVO_BENCH_SMOKE=1 shrinks every size for the ctest smoke):
// - an error report of three 5 MB log files and a 50 MB user database to the finished
//   archive (AppLogUtils::createErrorReport with the database), beside the tests'
//   SQLCipher shell exporting the same database to a plain file and Debian's `zip -r`
//   of the logs and that copy; with the longest gap a 5 ms probe timer on the
//   interface thread sees while ours builds;
// - a catch-up's storage of 10,000 messages in batches of 100 (packets buffered, then
//   stored as messages with their conversations, then the packets deleted) into a
//   100,000-message database, with the statistics screen closed and then open;
// - each of the statistics screen's nine counts run again on that database.
#include "database/logs/app_log_utils.h"
#include "database/repositories/catch_up_packets_repository.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/secrets/database_secret.h"
#include "database/service/database_service.h"
#include "features/chat_list/chat_fixtures.h"
#include "features/settings/settings_support.h"
#include "features/settings/support_cubit.h"
#include "foundation/log/app_log.h"
#include "support/database_test_support.h"
#include "support/smoke.h"
#include "support/test_support.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

using namespace orvo;
using orvo::bench::fullOrSmoke;

// userDatabaseFile spells this id out in its file name, so the two must change together. It lies
// outside the counterparts' ids, 2000 to 2499.
constexpr std::int64_t kMe = 1001;
constexpr int kConversations = 500;
// Divides kConversations evenly, which storeCatchUpBatch relies on to touch one unbroken run of
// conversations for each batch.
constexpr int kBatch = 100;

// 5,242,880 bytes a log in a full run, 262,144 in the smoke.
const int kLogBytes = fullOrSmoke(5 << 20, 256 << 10);
const int kStoredMessages = fullOrSmoke(100000, 3000);
const int kCaughtUpMessages = fullOrSmoke(10000, 500);

// Made by populate and destroyed by main while the application object still exists.
std::unique_ptr<test::ScratchDatabases> g_databases;
// The next unused message index. It only moves forward: catchUpMs deletes its rows but does not
// hand their indexes back.
int g_nextMessage = 0;

// Maps an index to a fixed time, one second a step, so a higher index is a later message and the
// data's times are the same in each run.
QDateTime at(std::int64_t i) {
    return QDateTime::fromMSecsSinceEpoch(1750000000000LL + i * 1000LL, Qt::UTC);
}

// About 420 bytes a message: 100,000 of them make a user database of about 50 MB.
ChatMessageEntity message(int i, const QString& uuidPrefix) {
    ChatMessageEntity m;
    // The prefix keeps the stored history ("msg-") apart from the caught-up messages ("caught-"),
    // which catchUpMs deletes by it.
    m.uuid = uuidPrefix + QString::number(i);
    m.conversationUuid = QStringLiteral("conv-%1").arg(i % kConversations);
    m.createdAt = at(i);
    m.deviceReceivedAt = m.createdAt;
    m.serverReceivedAt = m.createdAt;
    const bool mine = i % 3 == 0;
    // The sender of a received message is the counterpart of its conversation in conversationRow:
    // index 502 goes to conv-2 and comes from 2002. Every third index is sent by kMe instead, and
    // as 3 does not divide 500, each conversation gets both kinds.
    m.senderOrvoId = mine ? kMe : 2000 + i % kConversations;
    m.text =
        QStringLiteral("Patient in bed %1 asks for the evening round to check the drip, the chart and the "
                       "dressing; family visiting after six, please call the ward desk before the "
                       "handover. Note %2 of the shift, kept for the morning team.")
            .arg(i % 40)
            .arg(i);
    m.text += QString(120, QLatin1Char('.'));
    m.type = ChatMessageType::regular;
    m.status = mine ? ChatMessageStatus::delivered : ChatMessageStatus::read;
    return m;
}

// One conversation a counterpart, every fifth a messaging group.
ConversationEntity conversationRow(int i, const QDateTime& updated) {
    ConversationEntity c = ConversationEntity::initial();
    c.uuid = QStringLiteral("conv-%1").arg(i);
    c.contactOrvoId = 2000 + i;
    // Indexes 0, 5, 10 and so on become groups: 100 of the 500 conversations.
    c.contactType = i % 5 == 0 ? OrvoContactType::messagingGroup : OrvoContactType::user;
    c.lastUpdatedAt = updated;
    return c;
}

// Stores the half-open range [from, to) with one upsert and returns once it has finished, so
// consecutive calls can share a bound without storing a message twice.
void storeMessages(int from, int to, const QString& uuidPrefix) {
    std::vector<ChatMessageEntity> messages;
    for (int i = from; i < to; ++i) {
        messages.push_back(message(i, uuidPrefix));
    }
    QCoro::waitFor(ChatRepository::upsertChatMessagesList(std::move(messages)));
}

QString logsDir() {
    return AppLog::logsDir();
}

void writeLogs() {
    const QByteArray line = "2026-12-16 22:00:00.000 INFO  [ChatManager] Message stored for conversation "
                            "conv-123 with status delivered after 12 ms\n";
    QByteArray content;
    while (content.size() < kLogBytes) {
        content += line;
    }
    // The loop stops at or past the target size; cutting the surplus makes each file exactly
    // kLogBytes long, perhaps ending in the middle of a line.
    content.truncate(kLogBytes);
    // BM_ErrorReportBesideZip passes these same three names to zip, so the lists must stay equal
    // for both sides to pack the same logs.
    for (const char* name : {"app_log_01.txt", "app_log_02.txt", "sip_raw_01.txt"}) {
        test::writeFile(QDir(logsDir()).filePath(QString::fromLatin1(name)), content);
    }
}

// The databases come first because the repositories write into them. Contacts and conversations go
// in before the messages that refer to them, and the logs are written last, into the directory
// AppLog reports.
void populate() {
    g_databases = std::make_unique<test::ScratchDatabases>(kMe);
    AppLog::initialize();
    std::vector<IndividualEntity> people;
    for (int i = 0; i < kConversations; ++i) {
        people.push_back(test::person(2000 + i, QStringLiteral("First%1").arg(i)));
    }
    QCoro::waitFor(ContactsRepository::upsertIndividuals(std::move(people)));
    std::vector<ConversationEntity> conversations;
    for (int i = 0; i < kConversations; ++i) {
        conversations.push_back(conversationRow(i, at(i)));
    }
    QCoro::waitFor(ChatRepository::upsertConversationsList(std::move(conversations)));
    // Slices of 10,000 bound how many entities are held in memory at once; the smoke's 3,000
    // messages fit in a single slice, cut short by the min.
    for (int from = 0; from < kStoredMessages; from += 10000) {
        storeMessages(from, std::min(kStoredMessages, from + 10000), QStringLiteral("msg-"));
    }
    g_nextMessage = kStoredMessages;
    writeLogs();
}

QString userDatabaseFile() {
    return g_databases->support().file(QStringLiteral("1001.db"));
}

// The longest gap between ticks of a 5 ms timer on this thread while it runs.
class StallProbe {
public:
    // Ticks arrive only while this thread's event loop runs, so work that blocks the thread shows
    // up as a long gap between two of them. Even an idle loop reports about the 5 ms interval.
    StallProbe() {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout,
                         [this] { m_longest = std::max(m_longest, m_clock.restart()); });
        // The clock starts before the timer, so the first tick already has a valid start to
        // measure from.
        m_clock.start();
        m_timer.start();
    }
    // Counts the gap still open as well: after a block of 40 ms whose late tick has not been
    // handled yet, the clock's 40 wins over a longest gap of 6.
    qint64 longestMs() const { return std::max(m_longest, m_clock.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

// The finished archive's size; the archive goes with its holder.
QCoro::Task<qint64> reportSize() {
    const ErrorReportArchive archive = co_await AppLogUtils::createErrorReport(true, kMe);
    co_return QFileInfo(archive.path()).size();
}

// Each iteration runs three parts in turn: our report under a probe, an idle wait of the same
// length under another probe, then the peer's export and zip. The times are summed and averaged at
// the end, while the stalls keep the worst value over the iterations.
void BM_ErrorReportBesideZip(benchmark::State& state) {
    const QString key = QCoro::waitFor(DatabaseSecret::getUserDbSecret(kMe, false));
    double ours = 0;
    double peer = 0;
    qint64 stall = 0;
    qint64 idleStall = 0;
    qint64 archiveBytes = 0;
    for (auto _ : state) {
        // Declared outside the block because the idle wait below must last as long as this report
        // took.
        qint64 oursNow = 0;
        {
            QElapsedTimer timer;
            timer.start();
            StallProbe probe;
            archiveBytes = test::await(reportSize());
            oursNow = timer.elapsed();
            ours += timer.nsecsElapsed() / 1e6;
            stall = std::max(stall, probe.longestMs());
        }
        {
            // The same probe with nothing to do for as long: what the machine's load alone
            // costs a timer.
            StallProbe idle;
            // A nested event loop is needed here: without one running, the idle probe would get no
            // ticks and would report the whole wait as a stall.
            QEventLoop wait;
            QTimer::singleShot(oursNow, &wait, &QEventLoop::quit);
            wait.exec();
            idleStall = std::max(idleStall, idle.longestMs());
        }
        {
            // A new directory for each iteration, so zip creates its archive afresh instead of
            // updating an earlier one.
            QTemporaryDir scratch;
            const QString plain = scratch.filePath(QStringLiteral("open_user.db"));
            const QString zipPath = scratch.filePath(QStringLiteral("report.zip"));
            QStringList arguments{QStringLiteral("-q"), QStringLiteral("-r"), zipPath, plain};
            for (const char* name : {"app_log_01.txt", "app_log_02.txt", "sip_raw_01.txt"}) {
                arguments << QDir(logsDir()).filePath(QString::fromLatin1(name));
            }
            // Started after the arguments are put together; the peer's time covers the export, the
            // zip and the start of their processes.
            QElapsedTimer timer;
            timer.start();
            const test::ToolResult exported =
                test::runCipherShell(userDatabaseFile(), key,
                                     {QStringLiteral("ATTACH DATABASE '%1' AS plain KEY ''").arg(plain),
                                      QStringLiteral("SELECT sqlcipher_export('plain')"),
                                      QStringLiteral("DETACH DATABASE plain")});
            // Waits for zip to end. A zip that cannot be started or crashes gives a negative
            // result, which the check below also treats as a failure.
            const int zipped = QProcess::execute(QStringLiteral("zip"), arguments);
            peer += timer.nsecsElapsed() / 1e6;
            if (exported.exitCode != 0 || zipped != 0) {
                state.SkipWithError("the peer's export or zip failed");
                // SkipWithError only marks the run as failed; leaving the loop takes this break.
                break;
            }
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours / n;
    state.counters["zip_ms"] = peer / n;
    // A ratio of the sums, equal to that of the averages; below 1 our report was the faster.
    state.counters["ratio"] = ours / peer;
    state.counters["stall_ms"] = static_cast<double>(stall);
    state.counters["idle_stall_ms"] = static_cast<double>(idleStall);
    state.counters["archive_MB"] = static_cast<double>(archiveBytes) / (1 << 20);
    state.counters["database_MB"] = static_cast<double>(QFileInfo(userDatabaseFile()).size()) / (1 << 20);
}
BENCHMARK(BM_ErrorReportBesideZip)->Unit(benchmark::kMillisecond)->Iterations(fullOrSmoke(3, 1));

// One batch as the catch-up stores it: the fetched packets buffered, read back in order,
// stored as messages with their conversations touched, then deleted.
void storeCatchUpBatch(int from, int to) {
    // The order matters: the packets are deleted only after the messages and conversations are
    // stored. The messages are built from the same index range rather than from the packets, so
    // the list read back serves only the deletion.
    QList<CatchUpPacketEntity> packets;
    for (int i = from; i < to; ++i) {
        CatchUpPacketEntity p;
        p.uniqueId = QStringLiteral("call-%1").arg(i);
        p.orderingField = at(i).toMSecsSinceEpoch();
        p.receivedAt = at(i);
        p.packetData = Json{{"callid", p.uniqueId.toStdString()}, {"body", "x"}, {"cseq", i}};
        packets << p;
    }
    QCoro::waitFor(CatchUpPacketsRepository::insertList(packets));
    // The limit is the batch's own size. Each earlier batch deleted its packets, so the buffer
    // holds just this one.
    const QList<CatchUpPacketEntity> ordered =
        QCoro::waitFor(CatchUpPacketsRepository::getOrderedPacketsList(to - from));
    storeMessages(from, to, QStringLiteral("caught-"));
    std::vector<ConversationEntity> touched;
    // The conversations this batch's messages belong to: from = 100,400 with 100 messages touches
    // 400 to 499. The range is cut at kConversations and does not wrap round, which suffices while
    // batches start at multiples of kBatch.
    for (int c = from % kConversations; c < std::min(kConversations, from % kConversations + (to - from));
         ++c) {
        // The time of index `to` is one second after the batch's last message, so it is later than
        // all of them.
        touched.push_back(conversationRow(c, at(to)));
    }
    QCoro::waitFor(ChatRepository::upsertConversationsList(std::move(touched)));
    QCoro::waitFor(CatchUpPacketsRepository::deleteList(ordered));
}

// Times the storage of kCaughtUpMessages new messages in batches of kBatch and returns
// milliseconds. In a full run the first call takes indexes 100,000 to 109,999 and the second
// starts at 110,000.
double catchUpMs() {
    const int first = g_nextMessage;
    g_nextMessage += kCaughtUpMessages;
    QElapsedTimer timer;
    timer.start();
    for (int from = first; from < g_nextMessage; from += kBatch) {
        storeCatchUpBatch(from, std::min(g_nextMessage, from + kBatch));
    }
    // Read before the cleanup, so the deletion is not part of the figure.
    const double ms = timer.nsecsElapsed() / 1e6;
    // The next run starts on a database of the same size.
    QCoro::waitFor(DatabaseService::userDatabase()->database()->execute(
        QStringLiteral("DELETE FROM chat_messages WHERE uuid LIKE 'caught-%'")));
    return ms;
}

// Each iteration stores one catch-up without the screen and one with it. The screen is local to
// the loop body, so it is gone before the next closed run. The benchmark's own time also includes
// the setup and the deletions; the counters hold the storage alone.
void BM_CatchUpWithStatisticsOpen(benchmark::State& state) {
    double closed = 0;
    double open = 0;
    for (auto _ : state) {
        closed += catchUpMs();
        SettingsSupportMessages screen(std::make_unique<SupportCubit>(), kMe, [] {});
        screen.resize(400, 700);
        screen.show();
        // Waits until the total is shown, so that the screen's first run of that count falls
        // outside the timed catch-up. There is no time limit: a value that stays empty keeps this
        // loop going.
        while (screen.valueOf(QStringLiteral("label.messages_details.total_messages")).isEmpty()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        open += catchUpMs();
    }
    state.counters["closed_ms"] = closed / static_cast<double>(state.iterations());
    state.counters["open_ms"] = open / static_cast<double>(state.iterations());
    // A closed time of 200 ms and an open one of 230 ms give 15.
    state.counters["slower_pct"] = (open / closed - 1) * 100;
}
BENCHMARK(BM_CatchUpWithStatisticsOpen)->Unit(benchmark::kMillisecond)->Iterations(fullOrSmoke(3, 1));

// The nine counts as the statistics screen follows them.
struct Count {
    const char* name;
    // Starts the count's query and calls the callback when a value arrives. The value itself is
    // dropped, which lets counts of different result types share one list.
    std::function<Subscription(std::function<void()>)> listen;
};

// Wraps a maker of live queries as a Count's listen function. The query is made anew at each
// listen, not when the table is built. Despite the name, the callback runs for every value
// delivered, so it must bear being called again.
template <typename T>
std::function<Subscription(std::function<void()>)> first(std::function<LiveQuery<T>()> make) {
    return [make](std::function<void()> done) { return make().listen([done](const T&) { done(); }); };
}

// Built once, on first use. The benchmark below picks entries by position through DenseRange(0,
// 8), so adding or removing one means changing that range too.
const std::vector<Count>& counts() {
    static const std::vector<Count> all = {
        {"individual", first<std::int64_t>([] {
             return ChatRepository::streamConversationsCountByContactType({OrvoContactType::user});
         })},
        {"multiparty", first<std::int64_t>([] {
             return ChatRepository::streamConversationsCountByContactType({OrvoContactType::messagingGroup});
         })},
        {"group", first<std::int64_t>([] {
             return ChatRepository::streamConversationsCountByContactType({OrvoContactType::organizationGroup,
                                                                           OrvoContactType::onCallGroup,
                                                                           OrvoContactType::roleGroup});
         })},
        {"total", first<std::int64_t>([] { return ChatRepository::streamAllMessagesCount(); })},
        {"received", first<std::int64_t>([] { return ChatRepository::streamAllReceivedMessagesCount(kMe); })},
        {"sent", first<std::int64_t>([] { return ChatRepository::streamAllSentMessagesCount(kMe); })},
        {"message_packets", first<std::optional<std::int64_t>>(
                                [] { return CatchUpPacketsRepository::streamMessagePacketsCount(); })},
        {"status_packets", first<std::optional<std::int64_t>>(
                               [] { return CatchUpPacketsRepository::streamNotifyPacketsCount(); })},
        {"failed", first<std::int64_t>([] { return ChatRepository::streamUnprocessedMessagesCount(); })},
    };
    return all;
}

// From a listen to the count's value: one run of its query on the database worker.
void BM_StatisticsCountRun(benchmark::State& state) {
    // Argument 3, for example, picks "total"; at() throws on an index past the end instead of
    // reading beyond the list.
    const Count& count = counts().at(static_cast<std::size_t>(state.range(0)));
    state.SetLabel(count.name);
    for (auto _ : state) {
        bool got = false;
        QElapsedTimer timer;
        timer.start();
        // Declared after `got`, so it is destroyed first and the callback's reference to the flag
        // does not outlive the flag.
        Subscription subscription = count.listen([&] { got = true; });
        while (!got) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        // Manual time is given in seconds, hence 1e9. It is taken before the subscription is
        // destroyed, so ending the listen is not counted.
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_StatisticsCountRun)
    ->DenseRange(0, 8)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(fullOrSmoke(10, 2));

} // namespace

int main(int argc, char** argv) {
    // Must be set before the application object is created, which reads it. A platform already
    // chosen in the environment is kept; otherwise no display is needed.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Runs once, before any benchmark, so all cases share one database and its filling is in none
    // of their times.
    populate();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Done by hand because a global would otherwise be destroyed only after main has returned and
    // the application object is gone.
    g_databases.reset();
    return 0;
}
