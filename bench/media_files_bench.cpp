// The media-file list over 10,000 stored files on an encrypted user database, and a
// 50 MB file downloaded and uploaded through the stand-in service beside curl on the
// same URLs in the same run.
#include "api/apis/files_api.h"
#include "api/networking/networking.h"
#include "database/repositories/media_files_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "foundation/env/app_env.h"
#include "foundation/platform/in_memory_secure_storage.h"

#include "support/local_service.h"
#include "support/qt_bench_main.h"
#include "support/signed_in_stand_in.h"
#include "support/smoke.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <memory>

namespace {

using namespace orvo;

constexpr std::int64_t kMe = 12;
// Smaller in the ctest smoke.
const int kFiles = bench::fullOrSmoke(10000, 300);
const qsizetype kTransferBytes = bench::fullOrSmoke<qsizetype>(50 * 1000 * 1000, 2 * 1000 * 1000);
const int kTransfers = bench::fullOrSmoke(3, 1);

QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

// ---- the media-file list ----

void ensureDatabase() {
    static bool ready = false;
    if (ready) {
        return;
    }
    UserStoreManager::setStorage(std::make_shared<InMemorySecureStorage>());
    QCoro::waitFor(DatabaseService::ensureInitialized(true));
    QCoro::waitFor(DatabaseService::startOpeningUserDatabase(
        kMe, []() -> QCoro::Task<std::optional<bool>> { co_return false; }));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const MediaFileType types[] = {MediaFileType::document, MediaFileType::image, MediaFileType::video};
    const char* extensions[] = {"pdf", "jpg", "mp4"};
    QList<MediaFileEntity> files;
    for (int i = 0; i < kFiles; ++i) {
        MediaFileEntity f;
        f.mime = QStringLiteral("application/octet-stream");
        f.fileName = QStringLiteral("ward report %1.%2").arg(i).arg(QLatin1String(extensions[i % 3]));
        f.fileExt = QString::fromLatin1(extensions[i % 3]);
        f.size = 1000 + (i * 7919) % 100000;
        f.timestamp = now.addSecs(-i * 60);
        f.mediaType = types[i % 3];
        f.isStarred = i % 10 == 0;
        f.url = QStringLiteral("file_%1").arg(i);
        files.append(std::move(f));
    }
    for (auto& f : files) {
        QCoro::waitFor(MediaFilesRepository::insertMediaFile(std::move(f)));
    }
    ready = true;
}

void waitFirst(LiveQuery<std::vector<MediaFileEntity>> query) {
    bool got = false;
    Subscription subscription = query.listen([&](const std::vector<MediaFileEntity>& files) {
        benchmark::DoNotOptimize(files.data());
        got = true;
    });
    while (!got) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
}

void BM_MediaFilesPage(benchmark::State& state) {
    ensureDatabase();
    MediaFileSearchArguments arguments;
    switch (state.range(0)) {
    case 1:
        arguments.fileOrder = MediaFileOrder::name;
        break;
    case 2:
        arguments.search = QStringLiteral("report 12");
        break;
    case 3:
        arguments.fileType = MediaFileType::image;
        arguments.starredOnly = true;
        break;
    default:
        break;
    }
    for (auto _ : state) {
        waitFirst(MediaFilesRepository::streamSearchAllMediaFiles(arguments));
    }
    state.SetLabel(std::array{"newest first", "by name", "search", "starred images"}[state.range(0)]);
}
BENCHMARK(BM_MediaFilesPage)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 50 MB through the stand-in ----

struct Service : bench::SignedInStandIn {
    QString source;
    QString downloadName;

    Service() {
        source = scratch().filePath(QStringLiteral("upload.bin"));
        bench::writeRandomFile(source, kTransferBytes);
        // Larger than the stand-in takes as a plain body, so it goes in as an upload.
        downloadName = QCoro::waitFor(FilesAPI::uploadFile({7, source}));
    }
};

std::unique_ptr<Service>& serviceInstance() {
    static std::unique_ptr<Service> instance;
    return instance;
}

Service& service() {
    if (!serviceInstance()) {
        serviceInstance() = std::make_unique<Service>();
    }
    return *serviceInstance();
}

// curl's own transfer time for one request (process start-up left out). Its output
// goes to a file in the same folder as ours, so both pay for writing it.
double curlSeconds(benchmark::State& state, QStringList arguments) {
    arguments.prepend(QStringLiteral("-sk"));
    arguments << QStringLiteral("-H") << service().bearer() << QStringLiteral("-w")
              << QStringLiteral("%{time_total}") << QStringLiteral("-o")
              << scratch().filePath(QStringLiteral("curl-output.bin"));
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    if (!curl.waitForFinished(120000) || curl.exitCode() != 0) {
        state.SkipWithError("curl failed");
        return 0;
    }
    return curl.readAllStandardOutput().trimmed().toDouble();
}

void BM_Download50MB(benchmark::State& state) {
    Service& s = service();
    const QString folder = scratch().filePath(QStringLiteral("media"));
    for (auto _ : state) {
        if (!QCoro::waitFor(FilesAPI::getFile(s.downloadName, folder, QStringLiteral("big.bin")))) {
            state.SkipWithError("download failed");
            return;
        }
    }
    benchmark::DoNotOptimize(s.source);
    state.SetBytesProcessed(state.iterations() * kTransferBytes);
}
BENCHMARK(BM_Download50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kTransfers);

void BM_CurlDownload50MB(benchmark::State& state) {
    const QString url = service().standIn.baseUrl() + QStringLiteral("/files/get");
    for (auto _ : state) {
        state.SetIterationTime(
            curlSeconds(state, {QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                                QStringLiteral("--data"),
                                QStringLiteral(R"({"file_name":"%1"})").arg(service().downloadName), url}));
    }
    state.SetBytesProcessed(state.iterations() * kTransferBytes);
}
BENCHMARK(BM_CurlDownload50MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kTransfers);

void BM_Upload50MB(benchmark::State& state) {
    Service& s = service();
    for (auto _ : state) {
        benchmark::DoNotOptimize(QCoro::waitFor(FilesAPI::uploadFile({7, s.source})));
    }
    state.SetBytesProcessed(state.iterations() * kTransferBytes);
}
BENCHMARK(BM_Upload50MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kTransfers);

void BM_CurlUpload50MB(benchmark::State& state) {
    const QString url = service().standIn.baseUrl() + QStringLiteral("/files/put");
    for (auto _ : state) {
        state.SetIterationTime(
            curlSeconds(state, {QStringLiteral("-H"), QStringLiteral("Expect:"), QStringLiteral("-F"),
                                QStringLiteral("file=@") + service().source, QStringLiteral("-F"),
                                QStringLiteral("recipient_orvo_id=7"), url}));
    }
    state.SetBytesProcessed(state.iterations() * kTransferBytes);
}
BENCHMARK(BM_CurlUpload50MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kTransfers);

} // namespace

int main(int argc, char** argv) {
    return orvo::bench::runQtBenchmarks(
        argc, argv,
        [] {
            AppEnv::setSupportDirForTesting(scratch().path());
            QCoro::waitFor(DeviceInfoService::initialize());
        },
        [] {
            serviceInstance().reset();
            // Closing waits for the databases' worker threads, before the process exits.
            QCoro::waitFor(DatabaseService::closeUserDatabase());
            QCoro::waitFor(DatabaseService::closeAppDatabase());
        });
}
