// Feeds every file named on the command line (a folder stands for the files in
// it) through the SIP fuzz entry point. Exits non-zero when an input crashes
// (the sanitizer aborts) or is pathologically slow.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

static qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Every input takes a few milliseconds under the sanitizer, the largest about
// 20. A quadratic pass over a 64 KiB input, or a parse that never ends, takes
// seconds to forever, so a bound this far above the normal cost still catches
// them while a busy machine (shared cores and caches inflate even the thread's
// own CPU time) cannot reach it.
constexpr qint64 kSlowMs = 2000;
// An input over the bound is run again, and its fastest run counts: a passing
// burst of contention does not repeat, a pathological input is slow every time.
constexpr int kRunsWhenSlow = 3;

static qint64 runMs(const QByteArray& bytes) {
    // CPU time of this thread: time spent waiting for a core does not count.
    const qint64 startNs = threadCpuNs();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                           static_cast<std::size_t>(bytes.size()));
    return (threadCpuNs() - startNs) / 1'000'000;
}

int main(int argc, char** argv) {
    QStringList files;
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        if (QFileInfo(path).isDir()) {
            for (const QFileInfo& entry : QDir(path).entryInfoList(QDir::Files, QDir::Name)) {
                files << entry.filePath();
            }
        } else {
            files << path;
        }
    }
    if (files.isEmpty()) {
        std::fprintf(stderr, "usage: sip_corpus_check <file or folder>...\n");
        return 2;
    }
    int slow = 0;
    qint64 slowestMs = -1;
    QString slowest;
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
            return 2;
        }
        const QByteArray bytes = file.readAll();
        qint64 ms = runMs(bytes);
        for (int run = 1; run < kRunsWhenSlow && ms > kSlowMs; ++run) {
            ms = std::min(ms, runMs(bytes));
        }
        if (ms > kSlowMs) {
            std::fprintf(stderr, "SLOW: %s took %lld ms in each of %d runs\n", qPrintable(path),
                         static_cast<long long>(ms), kRunsWhenSlow);
            ++slow;
        }
        if (ms > slowestMs) {
            slowestMs = ms;
            slowest = QFileInfo(path).fileName();
        }
    }
    std::printf("%lld inputs checked, the slowest %s in %lld ms of CPU time\n",
                static_cast<long long>(files.size()), qPrintable(slowest), static_cast<long long>(slowestMs));
    return slow == 0 ? 0 : 1;
}
