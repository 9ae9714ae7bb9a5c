// Resident memory of a signed-in client (the whole composition root, the user's chat
// engine registered with the stand-in) over a user database of 100,000 messages. One
// client process signs in and writes the history; a second start signs in again
// through the screens over that database and reports its resident size (VmRSS) and
// peak (VmHWM) from /proc, beside a bare Qt Widgets window with one label in the same
// run. ORVO_BENCH_MEMORY_SMAPS keeps the client's memory map (see keepMemoryMap), and
// ORVO_BENCH_MEMORY_PAGES which of its executable's pages are resident.
#include "domain/json/json.h"
#include "support/client_process.h"
#include "support/local_service.h"
#include "support/qt_bench_main.h"
#include "support/smoke.h"

#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

using namespace orvo;

// A small history in the ctest smoke.
const int kMessages = bench::fullOrSmoke(100000, 2000);

class Driver {
public:
    explicit Driver(const test::LocalService& service) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_process.setProcessEnvironment(env);
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(
            QStringLiteral(ORVO_CLIENT_DRIVER),
            {QStringLiteral("--host"), service.host(), QStringLiteral("--ca"), service.caCertificatePath()});
    }
    ~Driver() {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(30000)) {
            bench::endProcess(m_process);
        }
    }
    // Sends a command and waits for the event it answers with; null on a failure.
    Json ask(const QByteArray& command, const QByteArray& event, std::chrono::seconds timeout) {
        if (!command.isEmpty()) {
            m_process.write(command + '\n');
            m_process.waitForBytesWritten(1000);
        }
        QByteArray line;
        if (!bench::waitForLine(m_process, "\"event\"", timeout, &line)) {
            return nullptr;
        }
        const Json parsed = Json::parse(line.toStdString(), nullptr, false);
        return parsed.is_object() && parsed.value("event", "") == event.toStdString() ? parsed : Json();
    }

    qint64 processId() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// With ORVO_BENCH_MEMORY_SMAPS naming a file, the signed-in client's memory map with
// each mapping's resident size goes there, to find what holds the memory.
void keepMemoryMap(qint64 pid) {
    const QString target = qEnvironmentVariable("ORVO_BENCH_MEMORY_SMAPS");
    if (target.isEmpty()) {
        return;
    }
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    QFile out(target);
    if (smaps.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        out.write(smaps.readAll());
    }
}

// With ORVO_BENCH_MEMORY_PAGES naming a file, which pages of the client's executable are
// resident: for each of its mappings, a line "start-end perms offset" and a line of one digit
// per page (1 resident); scripts/resident_sections.py names the sections they fall in.
void keepExecutablePages(qint64 pid) {
    const QString target = qEnvironmentVariable("ORVO_BENCH_MEMORY_PAGES");
    if (target.isEmpty()) {
        return;
    }
    const QString executable = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QFile pagemap(QStringLiteral("/proc/%1/pagemap").arg(pid));
    QFile out(target);
    if (executable.isEmpty() || !maps.open(QIODevice::ReadOnly) ||
        !pagemap.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ||
        !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return;
    }
    constexpr qint64 kPage = 4096;
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.value(5) != executable.toUtf8()) {
            continue;
        }
        const QList<QByteArray> range = fields[0].split('-');
        const qint64 start = range.value(0).toLongLong(nullptr, 16);
        const qint64 end = range.value(1).toLongLong(nullptr, 16);
        if (!pagemap.seek(start / kPage * 8)) {
            continue;
        }
        const QByteArray entries = pagemap.read((end - start) / kPage * 8);
        QByteArray present;
        for (qsizetype at = 0; at + 8 <= entries.size(); at += 8) {
            quint64 entry = 0;
            std::memcpy(&entry, entries.constData() + at, 8);
            present.append((entry >> 63) != 0 ? '1' : '0');
        }
        out.write(fields[0] + ' ' + fields[1] + ' ' + fields[2] + '\n' + present + '\n');
    }
}

// The resident size of a bare label window once it has painted, in KiB; -1 when it
// never painted.
qint64 bareWindowRssKb() {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral(ORVO_BARE_WINDOW_BINARY), {});
    qint64 rss = -1;
    if (bench::waitForLine(process, "first-paint", std::chrono::seconds(30))) {
        QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
        if (status.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:")) {
                    rss = line.mid(6).trimmed().split(' ').value(0).toLongLong();
                }
            }
        }
    }
    bench::endProcess(process);
    return rss;
}

void BM_SignedInClientWith100kMessages(benchmark::State& state) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    const QByteArray signIn = "sign-in alice@orvo.test alice-Password-1";
    for (auto _ : state) {
        {
            Driver writer(service);
            if (writer.ask({}, "ready", std::chrono::seconds(60)).is_null() ||
                writer.ask(signIn, "signed-in", std::chrono::seconds(90)).is_null() ||
                writer.ask("seed " + QByteArray::number(kMessages), "seeded", std::chrono::seconds(600))
                    .is_null()) {
                state.SkipWithError("the first client could not write the history");
                return;
            }
        }
        Driver client(service);
        if (client.ask({}, "ready", std::chrono::seconds(60)).is_null() ||
            client.ask(signIn, "signed-in", std::chrono::seconds(90)).is_null()) {
            state.SkipWithError("the second client did not sign in");
            return;
        }
        // The main window's counters and the engine's catch-up settle first (over the
        // smoke's small history, a second is plenty).
        QThread::sleep(bench::fullOrSmoke(3, 1));
        const Json memory = client.ask("memory", "memory", std::chrono::seconds(30));
        if (memory.is_null()) {
            state.SkipWithError("no memory figure");
            return;
        }
        keepMemoryMap(client.processId());
        keepExecutablePages(client.processId());
        if (memory.value("messages", qint64{0}) < kMessages) {
            state.SkipWithError("the second client did not open the written history");
            return;
        }
        state.counters["rss_mb"] = static_cast<double>(memory.value("rss_kb", qint64{0})) / 1024.0;
        state.counters["messages"] = static_cast<double>(memory.value("messages", qint64{0}));
        state.counters["peak_mb"] = static_cast<double>(memory.value("hwm_kb", qint64{0})) / 1024.0;
        const qint64 bare = bareWindowRssKb();
        state.counters["bare_window_rss_mb"] = static_cast<double>(bare) / 1024.0;
        if (bare > 0) {
            state.counters["rss_over_bare"] =
                static_cast<double>(memory.value("rss_kb", qint64{0})) / static_cast<double>(bare);
        }
    }
}
BENCHMARK(BM_SignedInClientWith100kMessages)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    bench::reexecInsideKeyringSession(argc, argv, ORVO_WITH_SECRET_SERVICE);
    return bench::runQtBenchmarks(argc, argv);
}
