// A received attachment from the tap on its row to its preview shown: the conversation's
// attachment preview downloads the encrypted file from the stand-in over TLS, decrypts it
// through the media store and shows the file's view. Beside it, in the same run, the
// floor: curl fetching the same file from the stand-in plus `openssl enc -d` on it.
// ORVO_BENCH_ATTACHMENT_MB sets the size (2 unless given; 20 for the figures).
// Every wait goes through test::await: QCoro::waitFor never returns from a task that
// fails, so a failed step would hang the run instead of ending it.
#include "api/apis/files_api.h"
#include "api/networking/networking.h"
#include "api/resolver/data_resolver.h"
#include "database/repositories/media_files_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "engine/media/media_file_manager.h"
#include "features/conversation/attachment_preview_cubit.h"
#include "features/conversation/conversation_attachment_preview.h"
#include "foundation/connectivity/connectivity_service.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/env/app_env.h"
#include "foundation/platform/in_memory_secure_storage.h"
#include "ui/navigation/navigator.h"

#include "support/database_test_support.h"
#include "support/signed_in_stand_in.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <memory>
#include <stdexcept>

namespace {

using namespace orvo;

constexpr std::int64_t kMe = 1001;

QTemporaryDir& scratch() {
    static QTemporaryDir dir;
    return dir;
}

qint64 attachmentBytes() {
    const int megabytes = qEnvironmentVariableIntValue("ORVO_BENCH_ATTACHMENT_MB");
    return qint64(megabytes > 0 ? megabytes : 2) * 1000 * 1000;
}

// The stand-in with Alice signed in, one attachment uploaded encrypted as a sender's
// device does it, and the window the receiving side's preview opens in.
struct World : bench::SignedInStandIn {
    test::ScratchDatabases databases{kMe};
    std::shared_ptr<MediaFileManager> media;
    MediaFileEntity sent;
    QString keyHex;
    QString ivHex;
    QWidget window;
    QStackedWidget* pages = new QStackedWidget(&window);
    std::unique_ptr<Navigator> navigator;

    World() {
        test::await(ConnectivityService::initialize(
            std::make_shared<ManualConnectivityReader>(ConnectivityResult::ethernet)));
        DataResolver::setConnectivityForTesting([]() -> QCoro::Task<bool> { co_return true; });
        UserStoreManager::setSignedInUserId(kMe);

        const QString source = scratch().filePath(QStringLiteral("scan.bin"));
        bench::writeRandomFile(source, attachmentBytes());
        media = std::make_shared<MediaFileManager>(scratch().filePath(QString::number(kMe)));
        // Encrypted and uploaded as the sender's device does it.
        const QString encrypted = scratch().filePath(QStringLiteral("scan.enc"));
        const AESResult aes = test::await(CryptoUtil::aesEncryptFile(source, encrypted));
        sent.mime = QStringLiteral("application/octet-stream");
        sent.key = aes.key;
        sent.checksum = aes.checksum;
        sent.fileName = QStringLiteral("scan.bin");
        sent.fileExt = QStringLiteral("bin");
        sent.size = QFileInfo(encrypted).size();
        sent.mediaType = MediaFileType::document;
        sent.encryptionMethod = 1;
        sent.url = test::await(FilesAPI::uploadFile({1002, encrypted}));
        if (sent.url->isEmpty()) {
            throw std::runtime_error("the attachment was not uploaded");
        }
        const QStringList parts = sent.key->split(QLatin1Char('|'));
        keyHex = QString::fromLatin1(QByteArray::fromBase64(parts[0].trimmed().toLatin1()).toHex());
        ivHex = QString::fromLatin1(QByteArray::fromBase64(parts[1].trimmed().toLatin1()).toHex());

        window.resize(900, 700);
        pages->resize(900, 700);
        navigator = std::make_unique<Navigator>(&window, pages);
        navigator->push(RouteSettings{QStringLiteral("Home"), std::nullopt}, new QWidget());
        window.show();
    }
    ~World() { navigator.reset(); }

    // The row as a receiving device stores it: url and key, no local copy yet. Each
    // iteration replaces the previous one, as the url is unique.
    MediaFileEntity received() const {
        MediaFileEntity row;
        row.mime = sent.mime;
        row.key = sent.key;
        row.fileName = sent.fileName;
        row.fileExt = sent.fileExt;
        row.size = sent.size;
        row.checksum = sent.checksum;
        row.url = sent.url;
        row.mediaType = sent.mediaType;
        row.encryptionMethod = sent.encryptionMethod;
        row.timestamp = QDateTime::currentDateTime();
        row.isAttachment = true;
        return test::await(MediaFilesRepository::upsertMediaFile(row));
    }
};

std::unique_ptr<World>& worldInstance() {
    static std::unique_ptr<World> instance;
    return instance;
}

World& world() {
    if (!worldInstance()) {
        worldInstance() = std::make_unique<World>();
    }
    return *worldInstance();
}

// The mean of the client's iterations, for the ratio the floor reports.
double g_tapSeconds = 0;

void BM_TapToPreviewShown(benchmark::State& state) {
    World& w = world();
    double total = 0;
    for (auto _ : state) {
        const MediaFileEntity row = w.received();
        QElapsedTimer clock;
        clock.start();
        const RoutePtr route = ConversationAttachmentPreview::push(
            *w.navigator, row, std::make_unique<AttachmentPreviewCubit>(w.media), false);
        auto* preview = qobject_cast<ConversationAttachmentPreview*>(route->content());
        if (preview == nullptr) {
            state.SkipWithError("the route holds no attachment preview");
            return;
        }
        while (!(preview->isFinished() && preview->result() &&
                 (preview->viewer() != nullptr || preview->unsupportedView()->isVisible()))) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (preview->isFinished() && !preview->result()) {
                state.SkipWithError("the attachment could not be prepared");
                return;
            }
            if (clock.elapsed() > 300000) {
                state.SkipWithError("the preview was not shown within five minutes");
                return;
            }
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        total += seconds;
        const std::optional<MediaFileEntity> shown = preview->result();
        const QString decrypted = shown->decryptedFilePath.value_or(QString());
        if (QFileInfo(decrypted).size() != attachmentBytes()) {
            state.SkipWithError("the decrypted copy is not the sent file's size");
            return;
        }
        w.navigator->removeRoute(route);
        QCoreApplication::processEvents();
        QFile::remove(decrypted);
        QFile::remove(shown->encryptedFilePath.value_or(QString()));
    }
    g_tapSeconds = total / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * attachmentBytes());
}
BENCHMARK(BM_TapToPreviewShown)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// curl's transfer of the same file from the stand-in, then openssl's decryption of it.
void BM_CurlThenOpensslDecrypt(benchmark::State& state) {
    World& w = world();
    const QString url = w.standIn.baseUrl() + QStringLiteral("/files/get");
    const QString fetched = scratch().filePath(QStringLiteral("curl-output.enc"));
    const QString plain = scratch().filePath(QStringLiteral("openssl-output.bin"));
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sk"), QStringLiteral("-H"), w.bearer(), QStringLiteral("-H"),
                    QStringLiteral("Content-Type: application/json"), QStringLiteral("--data"),
                    QStringLiteral(R"({"file_name":"%1"})").arg(*w.sent.url), QStringLiteral("-o"), fetched,
                    url});
        if (!curl.waitForFinished(120000) || curl.exitCode() != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
                       QStringLiteral("-K"), w.keyHex, QStringLiteral("-iv"), w.ivHex, QStringLiteral("-in"),
                       fetched, QStringLiteral("-out"), plain});
        if (!openssl.waitForFinished(120000) || openssl.exitCode() != 0) {
            state.SkipWithError("openssl failed");
            return;
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        total += seconds;
        if (QFileInfo(plain).size() != attachmentBytes()) {
            state.SkipWithError("openssl's output is not the sent file's size");
            return;
        }
        QFile::remove(fetched);
        QFile::remove(plain);
    }
    state.SetBytesProcessed(state.iterations() * attachmentBytes());
    // The client's time over the floor's (the target is at most 1.3).
    if (g_tapSeconds > 0 && total > 0) {
        state.counters["client_over_floor"] = g_tapSeconds / (total / double(state.iterations()));
    }
}
BENCHMARK(BM_CurlThenOpensslDecrypt)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The client's two halves alone, to place the gap: the download through the API
// client, then the decryption of the downloaded copy.
void BM_ClientDownloadOnly(benchmark::State& state) {
    World& w = world();
    const QString folder = scratch().filePath(QStringLiteral("download-only"));
    for (auto _ : state) {
        if (!test::await(FilesAPI::getFile(*w.sent.url, folder, QStringLiteral("copy.enc")))) {
            state.SkipWithError("the download failed");
            return;
        }
        QFile::remove(folder + QStringLiteral("/copy.enc"));
    }
    state.SetBytesProcessed(state.iterations() * attachmentBytes());
}
BENCHMARK(BM_ClientDownloadOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ClientDecryptOnly(benchmark::State& state) {
    World& w = world();
    // The downloaded copy where the store keeps it, decrypted as the store does for use.
    MediaFileEntity row;
    row.key = w.sent.key;
    row.fileName = w.sent.fileName;
    row.encryptedFilePath = w.media->userEncryptedFilesPath() + QStringLiteral("/decrypt-only.enc");
    QFile::remove(*row.encryptedFilePath);
    QFile::copy(scratch().filePath(QStringLiteral("scan.enc")), *row.encryptedFilePath);
    for (auto _ : state) {
        const MediaFileEntity plain = test::await(w.media->decrypt(row));
        QFile::remove(plain.decryptedFilePath.value_or(QString()));
    }
    QFile::remove(*row.encryptedFilePath);
    state.SetBytesProcessed(state.iterations() * attachmentBytes());
}
BENCHMARK(BM_ClientDecryptOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    test::await(DeviceInfoService::initialize());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    worldInstance().reset();
    return 0;
}
