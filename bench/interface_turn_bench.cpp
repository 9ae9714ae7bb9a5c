// The interface thread's longest turn while the media store takes in (and deletes) a
// large file and thumbnails a large photo: a 1 ms precise timer on the interface thread records
// the longest gap between its firings while the work runs. Counters: longest_turn_ms
// (the figure that must stay under 50 ms) and work_ms. Sizes default to a 512 MiB
// file and a 24-megapixel photo; ORVO_BENCH_ATTACH_MIB and ORVO_BENCH_PHOTO_MPX shrink
// them for the smoke run.
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "engine/media/media_file_manager.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/env/app_env.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/in_memory_secure_storage.h"

#include "support/qt_bench_main.h"
#include "support/smoke.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace {

using namespace orvo;

QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

using bench::envNumber;

QString openssl(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        throw std::runtime_error("openssl failed");
    }
    return QString::fromLatin1(process.readAllStandardOutput());
}

MediaFileManager& store() {
    static std::unique_ptr<MediaFileManager> manager;
    if (!manager) {
        AppEnv::setSupportDirForTesting(scratch().path());
        UserStoreManager::setStorage(std::make_shared<InMemorySecureStorage>());
        UserStoreManager::setSignedInUserId(1001);
        const QString privatePem =
            openssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"),
                     QStringLiteral("-pkeyopt"), QStringLiteral("rsa_keygen_bits:2048")});
        const QString publicPem =
            openssl({QStringLiteral("pkey"), QStringLiteral("-pubout")}, privatePem.toLatin1());
        CryptoUtil::initialize(publicPem, privatePem);
        QCoro::waitFor(DatabaseService::ensureInitialized(true));
        QCoro::waitFor(DatabaseService::startOpeningUserDatabase(
            1001, []() -> QCoro::Task<std::optional<bool>> { co_return false; }));
        manager = std::make_unique<MediaFileManager>(scratch().filePath(QStringLiteral("user")));
    }
    return *manager;
}

QString largeFile() {
    static QString path;
    if (path.isEmpty()) {
        path = scratch().filePath(QStringLiteral("large.bin"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        QRandomGenerator random(7);
        random.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        for (int i = envNumber("ORVO_BENCH_ATTACH_MIB", 512); i > 0; --i) {
            file.write(chunk);
        }
    }
    return path;
}

QString largePhoto() {
    static QString path;
    if (path.isEmpty()) {
        const int megapixels = envNumber("ORVO_BENCH_PHOTO_MPX", 24);
        const int height = int(std::sqrt(megapixels * 1e6 / 1.5));
        QImage image(int(height * 1.5), height, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                line[x] = qRgb((x * 7) & 0xff, (y * 3) & 0xff, ((x ^ y) * 5) & 0xff);
            }
        }
        path = scratch().filePath(QStringLiteral("photo.jpg"));
        image.save(path, "JPEG", 90);
    }
    return path;
}

// Runs `work` on the interface thread's loop and answers the longest gap between two
// firings of a 1 ms timer while it ran.
template <typename Work> qint64 longestTurnMs(Work work, qint64& workMs) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start();
    QCoro::waitFor(work());
    workMs = clock.elapsed();
    longest = std::max(longest, clock.elapsed() - last);
    ticker.stop();
    return longest;
}

void BM_InterfaceTurnWhileAttachingALargeFile(benchmark::State& state) {
    MediaFileManager& media = store();
    const QString source = largeFile();
    qint64 longest = 0;
    qint64 workMs = 0;
    for (auto _ : state) {
        longest = longestTurnMs(
            [&]() -> QCoro::Task<> {
                const MediaFileEntity file = co_await media.create(source, QStringLiteral("scan.bin"),
                                                                   std::nullopt, std::nullopt, true);
                co_await media.deleteMediaFileById(*file.id);
            },
            workMs);
    }
    state.counters["longest_turn_ms"] = double(longest);
    state.counters["work_ms"] = double(workMs);
}
BENCHMARK(BM_InterfaceTurnWhileAttachingALargeFile)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_InterfaceTurnWhileThumbnailingALargePhoto(benchmark::State& state) {
    MediaFileManager& media = store();
    const QString photo = largePhoto();
    qint64 longest = 0;
    qint64 workMs = 0;
    for (auto _ : state) {
        longest = longestTurnMs(
            [&]() -> QCoro::Task<> {
                const MediaFileManager::Thumbnails made =
                    co_await media.createThumbnails(photo, MediaFileType::image, true, true);
                if (!made.standard || !made.high) {
                    throw std::runtime_error("no thumbnails");
                }
            },
            workMs);
    }
    state.counters["longest_turn_ms"] = double(longest);
    state.counters["work_ms"] = double(workMs);
}
BENCHMARK(BM_InterfaceTurnWhileThumbnailingALargePhoto)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    return orvo::bench::runQtBenchmarks(argc, argv, {}, [] {
        // Closing waits for the databases' worker threads, before the process exits.
        QCoro::waitFor(DatabaseService::closeUserDatabase());
        QCoro::waitFor(DatabaseService::closeAppDatabase());
    });
}
