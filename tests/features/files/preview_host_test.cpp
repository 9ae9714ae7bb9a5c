// The preview host and its holder, the document screen, the text editor and the image
// and video viewers over the real store, pressed through a real window.
#include "features/files/file_preview_csv.h"
#include "features/files/file_preview_pdf.h"
#include "features/files/file_preview_video.h"
#include "features/files/file_preview_xls.h"
#include "features/files/files_image_preview.h"
#include "features/files/files_preview.h"
#include "features/files/files_text_document_editor.h"
#include "features/files/media_file_preview_provider.h"
#include "features/files/widgets/document_text_field.h"
#include "features/files/widgets/zoom_pan_view.h"
#include "features/files/xlsx_fixture.h"
#include "files_screens_fixture.h"
#include "foundation/utils/picture_decoding.h"
#include "messaging/catchup/catch_up_coordinator.h"
#include "messaging/log/sip_log.h"
#include "support/engine_test_support.h"
#include "support/hostile_files.h"
#include "support/interface_turns.h"
#include "support/local_service.h"

#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace orvo {
namespace {

using O = MediaFilePreviewOption;
using test::await;
using test::drainEvents;
using test::waitUntil;

// ---- What each host offers -------------------------------------------------------------

struct HostCase {
    const char* name;
    MediaFilePreviewHostSettings settings;
    const char* fileName;
    MediaFileType type;
    // Whether the file gets an id. The one case without an id expects nothing but save and print.
    bool stored;
    // With this set, the stored image expects uploadToEmr, while the new document without an id
    // does not.
    bool emr;
    // Compared as a vector, so the order of the options counts as well as their choice.
    std::vector<O> options;
};

class PreviewHostOptionsTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(PreviewHostOptionsTest, TheHostsSettingsAndTheFileDecideTheOptions) {
    const HostCase& c = GetParam();
    MediaFileEntity file;
    file.fileName = QString::fromLatin1(c.fileName);
    // The suffix keeps the case it has in the name, which is what the NOTES.TXT case rests on.
    file.fileExt = QFileInfo(file.fileName).suffix();
    file.mediaType = c.type;
    if (c.stored) {
        // The value itself does not matter: init() is not called here, so no row with this id has
        // to exist.
        file.id = 7;
    }
    MediaFilePreviewCubit cubit(file, c.settings, c.emr);
    EXPECT_EQ(cubit.getOptions(), c.options);
    EXPECT_EQ(cubit.state().createFile, c.settings.createFile);
}

// Several cases differ in one thing to show what it decides. In the detail pane notes.log can be
// edited and NOTES.TXT cannot, and the attachment screen takes editing, renaming and deleting away
// from a stored text file. The case names become test names, so they must be unique and made of
// plain letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Hosts, PreviewHostOptionsTest,
    ::testing::Values(
        HostCase{"NewDocumentWithoutIdOffersSaveAndPrintOnly",
                 MediaFilePreviewHostSettings::routeCreate(),
                 "document-01-02-26_101010.txt",
                 MediaFileType::document,
                 false,
                 true,
                 {O::save, O::print}},
        HostCase{"DetailPaneEditsText",
                 MediaFilePreviewHostSettings::detailPane(),
                 "notes.log",
                 MediaFileType::document,
                 true,
                 false,
                 {O::editDocument, O::attachAndSend, O::uploadToPellary, O::rename, O::toggleStarred, O::save,
                  O::print, O::delete_}},
        HostCase{"EditableExtensionsAreComparedAsStored",
                 MediaFilePreviewHostSettings::detailPane(),
                 "NOTES.TXT",
                 MediaFileType::document,
                 true,
                 false,
                 {O::attachAndSend, O::uploadToPellary, O::rename, O::toggleStarred, O::save, O::print,
                  O::delete_}},
        HostCase{"AttachmentScreenNeitherRenamesEditsNorDeletes",
                 MediaFilePreviewHostSettings::attachment(),
                 "notes.yaml",
                 MediaFileType::document,
                 true,
                 false,
                 {O::attachAndSend, O::uploadToPellary, O::toggleStarred, O::save, O::print}},
        HostCase{"CloudEditRouteOffersCloudInfo",
                 MediaFilePreviewHostSettings::routeEdit(true),
                 "notes.yml",
                 MediaFileType::document,
                 true,
                 false,
                 {O::editDocument, O::attachAndSend, O::uploadToPellary, O::rename, O::toggleStarred, O::save,
                  O::print, O::cloudInfo, O::delete_}},
        HostCase{"ImageRouteWithEmrSavesAsPdf",
                 MediaFilePreviewHostSettings::route(false),
                 "scan.png",
                 MediaFileType::image,
                 true,
                 true,
                 {O::attachAndSend, O::uploadToPellary, O::uploadToEmr, O::rename, O::toggleStarred, O::save,
                  O::saveAsPdf, O::print, O::delete_}},
        HostCase{"ModalDocumentDoesNotRename",
                 MediaFilePreviewHostSettings::routeModal(),
                 "chat.pdf",
                 MediaFileType::document,
                 true,
                 false,
                 {O::attachAndSend, O::uploadToPellary, O::toggleStarred, O::save, O::print, O::delete_}},
        HostCase{"AudioIsNotPrintable",
                 MediaFilePreviewHostSettings::route(false),
                 "voice.m4a",
                 MediaFileType::audio,
                 true,
                 false,
                 {O::attachAndSend, O::uploadToPellary, O::rename, O::toggleStarred, O::save, O::delete_}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The host over the live row ----------------------------------------------------------

class PreviewScreensTest : public test::FilesScreensTest {
protected:
    // Builds a provider whose factory makes the wanted screen, shows it as a page and returns that
    // screen. The factory writes to the local pointer by reference, so it has to have run by the
    // time this returns.
    template <typename Screen>
    Screen* showHosted(const MediaFileEntity& file, MediaFilePreviewHostSettings settings) {
        Screen* screen = nullptr;
        host = new MediaFilePreviewProvider(context, file, settings, [&](MediaFilePreviewCubit& cubit) {
            // The unsupported-file screen takes two arguments and the others three. The choice
            // must be made at compile time, because with a plain if both calls would have to
            // compile for each screen type.
            if constexpr (std::is_same_v<Screen, FilesUnsupportedPreview>) {
                screen = new Screen(context, cubit);
            } else {
                screen = new Screen(context, cubit, false);
            }
            return screen;
        });
        showPage(host);
        return screen;
    }
    // The provider shown last, through which tests reach the cubit; a further showHosted() call
    // overwrites it.
    MediaFilePreviewProvider* host = nullptr;
};

// builds() tells how often the screen has made its viewer. A star changes the row but not the
// content, so the number stays; replaced content brings a new checksum and adds exactly one.
TEST_F(PreviewScreensTest, ANewChecksumRebuildsTheViewerAndAStarDoesNot) {
    const MediaFileEntity file = storeReal(QStringLiteral("Table.CSV"), "a,b\n1,2\n");
    auto* screen = showHosted<FilesPreview>(file, MediaFilePreviewHostSettings::route(false));
    ASSERT_NE(qobject_cast<FilePreviewCsv*>(screen->viewer()), nullptr) << "capital CSV opens the CSV viewer";
    // The row read from the database must have arrived before the builds are counted, or its
    // effect could be mistaken for that of the star.
    ASSERT_TRUE(waitUntil([&] { return host->cubit().state().mediaFile == file; }));
    const int builds = screen->builds();

    press(screen->frame()->starButton());
    ASSERT_TRUE(waitUntil([&] { return host->cubit().state().mediaFile.isStarred; }));
    EXPECT_EQ(screen->builds(), builds);

    const QString content = databases.support().file(QStringLiteral("sources/new.csv"));
    test::writeFile(content, "a,b\n3,4\n");
    // The file comes from the state and not from the first entity, which does not know of the star
    // set above.
    await(files->replaceFile(host->cubit().state().mediaFile, content));
    ASSERT_TRUE(waitUntil([&] { return host->cubit().state().mediaFile.checksum != file.checksum; }));
    EXPECT_EQ(screen->builds(), builds + 1);
    EXPECT_NE(qobject_cast<FilePreviewCsv*>(screen->viewer()), nullptr);
}

TEST_F(PreviewScreensTest, ARouteWithTheIdOnlyShowsTheViewerOnceTheRowArrives) {
    QByteArray pdf;
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("one.pdf"));
        QPdfWriter writer(path);
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("page"));
        // Ending the painter completes the PDF; read before that, the file would be cut short.
        painter.end();
        QFile in(path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        pdf = in.readAll();
    }
    const MediaFileEntity stored = storeReal(QStringLiteral("one.pdf"), pdf);
    // All but the id is left empty, so the title and the kind of viewer checked below must come
    // from the database row.
    MediaFileEntity byId;
    byId.id = stored.id;
    auto* screen = showHosted<FilesPreview>(byId, MediaFilePreviewHostSettings::route(false));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<FilePreviewPdf*>(screen->viewer()) != nullptr; }));
    auto* viewer = qobject_cast<FilePreviewPdf*>(screen->viewer());
    ASSERT_TRUE(
        waitUntil([&] { return viewer->toolbar()->pageLabel()->text() == QStringLiteral("Page 1 of 1"); }));
    // With a single page there is none before it and none after it, so both buttons are off.
    EXPECT_FALSE(viewer->toolbar()->previousButton()->isEnabled());
    EXPECT_FALSE(viewer->toolbar()->nextButton()->isEnabled());
    EXPECT_EQ(screen->frame()->titleLabel()->text(), QStringLiteral("one.pdf"));
}

// Alice's chat engine on a stand-in that holds the first catch-up page, so the catch-up
// stays in progress for as long as this lives.
class HeldCatchUp {
public:
    // The order counts: the network is reported as connected before the engine starts, the
    // certificate is trusted before the sign-in, and the page delay is set before the engine
    // connects and asks for its first page.
    HeldCatchUp() {
        SipLog::resetForTesting();
        SipLog::initialize();
        await(ConnectivityService::initialize(
            std::make_shared<ManualConnectivityReader>(ConnectivityResult::ethernet)));
        m_service = std::make_unique<test::LocalService>(test::LocalService::Settings{.caSigned = true});
        // Read before trustService(), for the destructor to put back.
        m_ssl = QSslConfiguration::defaultConfiguration();
        test::trustService(m_service->caCertificatePath(), m_service->fingerprint(), m_service->port());
        const QString hash = await(test::signInAccount(m_service->baseUrl(), test::alice()));
        // 30000 ms is twice the 15 seconds the test allows for the catch-up to begin, so the page
        // is still held when the preview opens.
        m_service->control(QStringLiteral("POST"), QStringLiteral("/__test/catchup/configure"),
                           Json{{"page_delay_ms", 30000}});
        ChatEngineDependencies dependencies;
        dependencies.contacts = std::make_shared<test::EngineContacts>();
        dependencies.keys = std::make_shared<test::EngineKeys>();
        dependencies.catchUp = m_catchUp;
        dependencies.environment = test::engineEnvironment();
        await(ChatManager::initialize(test::engineSettings(test::alice(), hash, m_service->sipsPort()),
                                      dependencies));
    }
    // The engine goes first, while the service and the network layer it uses are still there, and
    // drainEvents() runs what it left queued. The SSL default, the connectivity state and the log
    // are shared by the process, so they are put back for the next test.
    ~HeldCatchUp() {
        await(ChatManager::destroy());
        drainEvents();
        Networking::destroy();
        Networking::forgetAcceptedCertificatesForTesting();
        QSslConfiguration::setDefaultConfiguration(m_ssl);
        ConnectivityService::resetForTesting();
        m_service.reset();
        SipLog::resetForTesting();
    }
    bool inProgress() const { return ChatManager::isCatchUpInProgress(); }

private:
    std::unique_ptr<test::LocalService> m_service;
    std::shared_ptr<CatchUpCoordinator> m_catchUp = std::make_shared<CatchUpCoordinator>();
    QSslConfiguration m_ssl;
};

// The period serves twice: the cubit must report it, and the bound on the number of shown rows is
// worked out from it.
struct BurstCase {
    const char* name;
    bool duringCatchUp;
    std::chrono::milliseconds period;
};

class PreviewBurstTest : public PreviewScreensTest, public ::testing::WithParamInterface<BurstCase> {};

// A burst of writes to the row reaches the preview at most once a sampling period, in the
// order written and the latest row last; the period is the longer one while a catch-up runs
// as the preview opens.
TEST_P(PreviewBurstTest, ABurstOfRowWritesReachesThePreviewAtMostOncePerPeriodEndingWithTheLatest) {
    const BurstCase& c = GetParam();
    // Optional, so that an engine is started just for the case that needs one. Declared before the
    // subscriptions, it is destroyed after them.
    std::optional<HeldCatchUp> catchUp;
    if (c.duringCatchUp) {
        catchUp.emplace();
        ASSERT_TRUE(waitUntil([&] { return catchUp->inProgress(); }, std::chrono::seconds(15)));
    }
    const MediaFileEntity file = insertRow(QStringLiteral("burst.txt"), 1);
    auto* screen = showHosted<FilesPreview>(file, MediaFilePreviewHostSettings::route(false));
    MediaFilePreviewCubit& cubit = host->cubit();
    // The bound below means something only if the cubit really samples at the period of this case.
    ASSERT_EQ(cubit.rowSamplingPeriod(), c.period);
    const int builds = screen->builds();
    std::vector<QString> announced;
    // Listens to the row directly, without the sampling of the cubit. The number it collects is
    // used in the failure message alone, to show how many rows there were to hold back.
    Subscription rows =
        MediaFilesRepository::streamById(*file.id).listen([&](const std::optional<MediaFileEntity>& row) {
            // The file starts as burst.txt, which lacks the hyphen, so the row from before the
            // burst is left out.
            if (row && row->fileName.startsWith(QLatin1String("burst-"))) {
                announced.push_back(row->fileName);
            }
        });
    std::vector<QString> shown;
    Subscription states = cubit.listen([&](const MediaFilePreviewState& state) {
        if (state.mediaFile.fileName.startsWith(QLatin1String("burst-"))) {
            shown.push_back(state.mediaFile.fileName);
        }
    });

    constexpr int kWrites = 40;
    const QString last = QStringLiteral("burst-%1.txt").arg(kWrites);
    QElapsedTimer clock;
    clock.start();
    MediaFileEntity row = file;
    for (int i = 1; i <= kWrites; ++i) {
        row.fileName = QStringLiteral("burst-%1.txt").arg(i);
        // The returned row goes into the next write, so each write builds on the row as stored.
        row = await(MediaFilesRepository::updateMediaFile(row));
    }
    ASSERT_TRUE(waitUntil([&] { return !shown.empty() && shown.back() == last; }));
    // Counts whole periods from the first write until the last name was shown. With 500 ms and a
    // period of 200 ms that is 2, and up to 4 rows may have been shown: one spare for a first row
    // that passes at once and one for the part of a period the division drops.
    const qint64 periods = clock.elapsed() / c.period.count();
    // Delivers what is still queued, so that a late extra row is counted too.
    drainEvents();

    // At most one row a period, and the first row of the burst may pass at once.
    EXPECT_LE(static_cast<qint64>(shown.size()), periods + 2)
        << shown.size() << " of " << announced.size() << " announced rows reached the preview";
    // Takes the number out of a name: burst-12.txt loses 6 characters in front and the 4 of .txt,
    // which leaves 12. The names are not compared as text, since burst-10 would sort before
    // burst-2.
    const auto number = [](const QString& name) { return name.mid(6).chopped(4).toInt(); };
    for (std::size_t i = 1; i < shown.size(); ++i) {
        EXPECT_LT(number(shown[i - 1]), number(shown[i])) << "rows pass in the order written";
    }
    EXPECT_EQ(screen->frame()->titleLabel()->text(), last);
    EXPECT_EQ(screen->builds(), builds) << "a rename keeps the checksum: the viewer stays";
}

INSTANTIATE_TEST_SUITE_P(Periods, PreviewBurstTest,
                         ::testing::Values(BurstCase{"WithoutCatchUp", false, std::chrono::milliseconds(200)},
                                           BurstCase{"DuringCatchUp", true, std::chrono::milliseconds(350)}),
                         [](const ::testing::TestParamInfo<BurstCase>& info) { return info.param.name; });

// The pane's screen for a file whose plain copy is gone: the media store decrypts its stored
// copy and the prepared file is handed on. One with no copy left and nothing to download
// offers a retry, and a press on it tries again.
TEST_F(PreviewScreensTest, AFileWithoutItsPlainCopyIsPreparedAndOneWithNothingLeftOffersRetry) {
    // Does for the progress screen what showHosted() does for the others. Its third argument is a
    // callback that receives the prepared file and stores it in the caller's optional, so that
    // optional must live as long as the screen can still call back.
    const auto showProgress = [&](const MediaFileEntity& file, std::optional<MediaFileEntity>& prepared) {
        FilesPreviewProgress* screen = nullptr;
        host = new MediaFilePreviewProvider(
            context, file, MediaFilePreviewHostSettings::detailPane(), [&](MediaFilePreviewCubit& cubit) {
                screen = new FilesPreviewProgress(context, cubit,
                                                  [&prepared](MediaFileEntity ready) { prepared = ready; });
                return screen;
            });
        showPage(host);
        return screen;
    };

    const MediaFileEntity stored = storeReal(QStringLiteral("notes.csv"), "a,b\n1,2\n");
    // The plain copy is removed next, so the file must be one that can be made again from its
    // encrypted copy.
    ASSERT_TRUE(stored.canBeDecrypted());
    ASSERT_TRUE(QFile::remove(*stored.decryptedFilePath));
    std::optional<MediaFileEntity> prepared;
    FilesPreviewProgress* screen = showProgress(stored, prepared);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitUntil([&] { return prepared.has_value(); }));
    EXPECT_TRUE(prepared->canBeOpened());
    EXPECT_FALSE(screen->hasFailed());
    // Takes the first page away, so that the press further down meets the new screen.
    navigator->removeRouteOf(host);
    drainEvents();

    const MediaFileEntity gone = storeReal(QStringLiteral("gone.csv"), "a\n");
    // Without a url there is nothing to download, and with both local copies removed below no
    // source is left.
    ASSERT_FALSE(gone.url.has_value());
    ASSERT_TRUE(QFile::remove(*gone.decryptedFilePath));
    ASSERT_TRUE(QFile::remove(*gone.encryptedFilePath));
    std::optional<MediaFileEntity> never;
    screen = showProgress(gone, never);
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(waitUntil([&] { return screen->hasFailed() && screen->retryButton()->isVisible(); }));
    int failures = 0;
    // Connected after the first failure has been seen, so the count of one belongs to the retry.
    QObject::connect(screen, &FilesPreviewProgress::failed, [&failures] { ++failures; });
    press(screen->retryButton());
    ASSERT_TRUE(waitUntil([&] { return failures == 1; })) << "the retry prepares again";
    EXPECT_TRUE(screen->retryButton()->isVisible());
    EXPECT_FALSE(never.has_value());
}

// The draft has no id and so no row to follow. Even after init() there is no sampling period.
TEST_F(PreviewScreensTest, ANewDocumentFollowsNoRow) {
    MediaFileEntity draft;
    draft.fileName = QStringLiteral("document-01-02-26_101010.txt");
    draft.fileExt = QStringLiteral("txt");
    MediaFilePreviewCubit cubit(draft, MediaFilePreviewHostSettings::routeCreate(), false);
    cubit.init();
    EXPECT_EQ(cubit.rowSamplingPeriod(), std::nullopt);
    await(cubit.close());
}

// A change can come in two ways, by a direct update() and by a write to the row. Both are tried
// after close(), and the state must still equal the file the cubit was made with.
TEST_F(PreviewScreensTest, TheHolderDropsUpdatesAndRowsOnceClosed) {
    const MediaFileEntity file = insertRow(QStringLiteral("kept.txt"), 1);
    MediaFilePreviewCubit cubit(file, MediaFilePreviewHostSettings::detailPane(), false);
    cubit.init();
    await(cubit.close());
    MediaFileEntity renamed = file;
    renamed.fileName = QStringLiteral("late.txt");
    cubit.update(renamed);
    await(files->toggleFileStarred(file, true));
    // 300 ms is longer than the sampling period of 200 ms, so a row merely held back by the
    // sampling would have come through by now.
    QTest::qWait(300);
    EXPECT_EQ(cubit.state().mediaFile, file);
}

// ---- Open in another application -------------------------------------------------------

enum class HandOver { handed, declined, refusedLauncher, refusedMismatch };

// The content is a function, so the archives, the picture and the PDF are made when a case runs
// and not while the tests are being registered, when no Qt application need exist yet.
struct OpenCase {
    const char* name;
    const char* fileName;
    std::function<QByteArray()> content;
    HandOver outcome;
};

// Without a size the text ends at its first null byte. With one, exactly that many bytes are
// taken, as for the signatures of 6 and 8 bytes below.
QByteArray bytesOf(const char* text, qsizetype size = -1) {
    return size < 0 ? QByteArray(text) : QByteArray(text, size);
}

// Uses the workbook fixture as a plain zip writer by putting the given entries in place of its
// own. The scratch folder goes away at the return, so the caller gets bytes and no file.
QByteArray zipOf(std::map<std::string, QByteArray> entries) {
    QTemporaryDir dir;
    test::XlsxFixture archive;
    archive.entries = std::move(entries);
    return archive.write(dir.filePath(QStringLiteral("a.zip")));
}

// These three parts are enough for the archive to be accepted under the name letter.docx. The bare
// archive, which has none of them, is refused under the same name.
QByteArray wordDocument() {
    return zipOf({{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
                  {"_rels/.rels", "<Relationships/>"},
                  {"word/document.xml", "<w:document/>"}});
}

QByteArray macroWordDocument() {
    return zipOf({{"[Content_Types].xml", "<?xml version=\"1.0\"?><Types/>"},
                  {"_rels/.rels", "<Relationships/>"},
                  {"word/document.xml", "<w:document/>"},
                  {"word/vbaProject.bin", QByteArray("\xD0\xCF\x11\xE0", 4)}});
}

// A real JPEG, so the same bytes can serve as the accepted Photo.JPG and as the scan.pdf whose
// name does not fit.
QByteArray jpegPicture() {
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG");
    return bytes;
}

// The inner block ends the painter and then the writer, which completes the file before it is
// read. If the file cannot be opened the result is empty.
QByteArray pdfDocument() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.pdf"));
    {
        QPdfWriter writer(path);
        QPainter painter(&writer);
        painter.drawText(100, 100, QStringLiteral("page"));
    }
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

class OpenInOtherAppTest : public PreviewScreensTest, public ::testing::WithParamInterface<OpenCase> {};

// In each case an alert comes up before anything is opened. A refusal is known by its title; the
// other cases get a question, and `opened` may receive a file only after a yes.
TEST_P(OpenInOtherAppTest, LaunchersAndMisnamedFilesAreRefusedAndOtherFilesAskFirst) {
    const OpenCase& c = GetParam();
    const QByteArray content = c.content();
    const MediaFileEntity file = storeReal(QString::fromLatin1(c.fileName), content);
    auto* screen = showHosted<FilesUnsupportedPreview>(file, MediaFilePreviewHostSettings::route(false));
    press(screen->findChild<QWidget*>(QStringLiteral("openInOtherApp")));
    ASSERT_TRUE(waitUntil([&] { return topAlert() != nullptr; }))
        << navigator->routeNames().join(',').toStdString();
    switch (c.outcome) {
    case HandOver::handed:
        answer(QStringLiteral("cta.yes"));
        break;
    case HandOver::declined:
        answer(QStringLiteral("cta.no"));
        break;
    case HandOver::refusedLauncher:
    case HandOver::refusedMismatch: {
        const QString title = c.outcome == HandOver::refusedLauncher
                                  ? QStringLiteral("message.file.open_in_other_app_refused.title")
                                  : QStringLiteral("message.file.open_in_other_app_mismatch.title");
        EXPECT_EQ(topAlert()->titleLabel()->text(), uiText(title));
        answer(QStringLiteral("cta.ok"));
        break;
    }
    }
    // Only the agreed case has a file to wait for. For the others the condition holds at once, and
    // drainEvents() then gives a wrongly opened file the chance to show up.
    ASSERT_TRUE(waitUntil([&] { return c.outcome != HandOver::handed || !opened.isEmpty(); }));
    drainEvents();
    ASSERT_EQ(opened.size(), c.outcome == HandOver::handed ? 1 : 0);
    if (c.outcome == HandOver::handed) {
        // A copy named with the checked extension, in the folder of handed-over copies
        // that the sign-out empties, never the store's working copy.
        const QFileInfo copy(opened.front());
        EXPECT_NE(copy.absoluteFilePath(), QFileInfo(*file.decryptedFilePath).absoluteFilePath());
        // The extension is put in lower case on the way: Photo.JPG must arrive with the suffix
        // jpg.
        EXPECT_EQ(copy.suffix(), QFileInfo(QString::fromLatin1(c.fileName)).suffix().toLower());
        EXPECT_EQ(copy.absolutePath(), QFileInfo(files->media()->userHandOverFilesPath()).absoluteFilePath());
        // The file is copied and not moved, so the store keeps its working copy.
        EXPECT_TRUE(QFile::exists(*file.decryptedFilePath));
        QFile handed(copy.absoluteFilePath());
        ASSERT_TRUE(handed.open(QIODevice::ReadOnly));
        EXPECT_EQ(handed.readAll(), content);
    }
}

// A launcher may show by its name alone, as run.sh does with plain text in it, or by its content
// alone, as notes.dat does with its first line. A mismatch is a name that promises another kind of
// file than the bytes are. The last cases pass both checks, and there the answer to the question
// decides.
INSTANTIATE_TEST_SUITE_P(
    Files, OpenInOtherAppTest,
    ::testing::Values(
        OpenCase{"ShellScriptByName", "run.sh", [] { return bytesOf("echo hi\n"); },
                 HandOver::refusedLauncher},
        OpenCase{"DesktopLauncher", "app.desktop", [] { return bytesOf("[Desktop Entry]\n"); },
                 HandOver::refusedLauncher},
        OpenCase{"ScriptByItsFirstBytes", "notes.dat", [] { return bytesOf("#!/bin/sh\nrm -rf ~\n"); },
                 HandOver::refusedLauncher},
        OpenCase{"ProgramByItsFirstBytes", "tool.bin2",
                 [] {
                     // The literal is split after \x7F because a hex escape takes in all hex
                     // digits that follow it, and the E of ELF is one.
                     return bytesOf("\x7F"
                                    "ELF\x02\x01",
                                    6);
                 },
                 HandOver::refusedLauncher},
        OpenCase{
            "JavaArchiveNamedAsAWordDocument", "report.docx",
            [] {
                // A Java archive is a zip just as a .docx is. The manifest and the class file mark
                // it as a program, so the outcome is the launcher refusal and not the mismatch.
                return zipOf({{"META-INF/MANIFEST.MF", "Main-Class: Main\n"}, {"Main.class", "\xCA\xFE"}});
            },
            HandOver::refusedLauncher},
        OpenCase{
            "WebPageNamedAsAPhoto", "photo.jpg",
            [] { return bytesOf("<!DOCTYPE html><html><body><script>alert(1)</script></body></html>\n"); },
            HandOver::refusedMismatch},
        OpenCase{"BareArchiveNamedAsAWordDocument", "letter.docx",
                 [] {
                     // A zip with neither the parts of a Word document nor anything that starts a
                     // program, so what is wrong is the name.
                     return zipOf({{"notes.txt", "x"}});
                 },
                 HandOver::refusedMismatch},
        OpenCase{"PhotoNamedAsAPdf", "scan.pdf", jpegPicture, HandOver::refusedMismatch},
        // Installers, launch descriptors and documents with macros start programs too.
        OpenCase{
            "FlatpakReference", "app.flatpakref",
            [] { return bytesOf("[Flatpak Ref]\nName=org.example.App\nUrl=https://example.org/repo\n"); },
            HandOver::refusedLauncher},
        OpenCase{"DebianPackage", "tool.deb", [] { return bytesOf("!<arch>\ndebian-binary   "); },
                 HandOver::refusedLauncher},
        OpenCase{"JavaWebStart", "start.jnlp",
                 [] { return bytesOf("<?xml version=\"1.0\"?><jnlp spec=\"1.0+\"></jnlp>\n"); },
                 HandOver::refusedLauncher},
        OpenCase{"WindowsInstaller", "setup.msi",
                 [] { return bytesOf("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8); }, HandOver::refusedLauncher},
        OpenCase{"InternetShortcut", "results.url",
                 [] { return bytesOf("[InternetShortcut]\nURL=file:///usr/bin/xterm\n"); },
                 HandOver::refusedLauncher},
        OpenCase{"MacroDocumentByName", "letter.docm", macroWordDocument, HandOver::refusedLauncher},
        OpenCase{"MacroDocumentNamedAsAWordDocument", "letter.docx", macroWordDocument,
                 HandOver::refusedLauncher},
        OpenCase{"WordDocumentAgreed", "letter.docx", wordDocument, HandOver::handed},
        OpenCase{"WordDocumentDeclined", "letter.docx", wordDocument, HandOver::declined},
        OpenCase{"Photo", "Photo.JPG", jpegPicture, HandOver::handed},
        OpenCase{"Pdf", "scan.pdf", pdfDocument, HandOver::handed}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Text editor --------------------------------------------------------------------------

TEST_F(PreviewScreensTest, ANewDocumentIsSavedAsAStoredTextFileWithTheProposedName) {
    // With this on, the newly stored document must also turn up in `uploaded`, which the last
    // check of the test looks at.
    autoUpload = true;
    auto* editor =
        showHosted<FilesTextDocumentEditor>(newTextDocument(), MediaFilePreviewHostSettings::routeCreate());
    EXPECT_TRUE(editor->isEditing());
    EXPECT_FALSE(editor->saveButton()->isEnabled()) << "empty text";
    press(editor->textField());
    QTest::keyClicks(editor->textField(), QStringLiteral("first line"));
    // The Return key must end up as a single \n in the stored bytes, which are compared at the
    // end.
    QTest::keyClick(editor->textField(), Qt::Key_Return);
    QTest::keyClicks(editor->textField(), QStringLiteral("second"));
    ASSERT_TRUE(editor->saveButton()->isEnabled());
    screenshot("files_editor");
    press(editor->saveButton());
    ASSERT_TRUE(waitUntil([&] { return topAlert() != nullptr; }));
    // The alert has a text field of its own with the proposed name. The test types nothing into it
    // and so accepts the proposal.
    auto* name = topAlert()->findChild<QPlainTextEdit*>();
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->toPlainText().startsWith(QStringLiteral("document-")))
        << name->toPlainText().toStdString();
    answer(QStringLiteral("cta.save"));
    // The state gets an id once the row is stored, and the row is then read by that id.
    ASSERT_TRUE(waitUntil([&] { return host->cubit().state().mediaFile.id.has_value(); }));
    const MediaFileEntity stored =
        *await(MediaFilesRepository::findById(*host->cubit().state().mediaFile.id));
    EXPECT_TRUE(stored.fileName.endsWith(QStringLiteral(".txt"))) << stored.fileName.toStdString();
    EXPECT_TRUE(stored.fileName.startsWith(QStringLiteral("document-")));
    EXPECT_FALSE(host->cubit().state().createFile);
    // Read back through the store and not from the editor, so the comparison is with what was
    // really written.
    const MediaFileEntity opened = await(files->media()->getPreparedMediaFile(stored));
    QFile copy(*opened.decryptedFilePath);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("first line\nsecond"));
    EXPECT_EQ(uploaded, std::vector<std::int64_t>{*stored.id});
}

// The save button follows a comparison with the saved text and not the mere fact of typing.
// Deleting all and typing `kept` again leaves it off, a further `!` turns it on, and removing that
// makes the text unchanged again.
TEST_F(PreviewScreensTest, SaveIsOffWhileTheTextIsEmptyOrUnchangedAndAnUnchangedDiscardLeavesEditing) {
    const MediaFileEntity file = storeReal(QStringLiteral("notes.txt"), "kept");
    auto* editor = showHosted<FilesTextDocumentEditor>(file, MediaFilePreviewHostSettings::routeEdit(false));
    EXPECT_FALSE(editor->isEditing());
    EXPECT_EQ(editor->textField()->toPlainText(), QStringLiteral("kept"));
    editor->onEditDocument();
    ASSERT_TRUE(editor->isEditing());
    EXPECT_FALSE(editor->saveButton()->isEnabled()) << "unchanged";
    const AppThemeData& theme = currentTheme();
    // The painted colour is checked besides isEnabled(), because a button can be off and still be
    // drawn as if it were on.
    EXPECT_TRUE(drawsIn(editor->saveButton(), theme.textButtonDisabledForeground));
    EXPECT_FALSE(drawsIn(editor->saveButton(), theme.textButtonForeground)) << "it looks off while it is off";
    screenshot("files_editor_save_off");
    // Editing offers no star, in either theme (the frame redraws it on a theme change).
    EXPECT_FALSE(editor->findChild<QWidget*>(QStringLiteral("starButton"))->isVisible());
    press(editor->textField());
    QTest::keyClick(editor->textField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor->textField(), Qt::Key_Delete);
    EXPECT_FALSE(editor->saveButton()->isEnabled()) << "empty";
    QTest::keyClicks(editor->textField(), QStringLiteral("kept"));
    EXPECT_FALSE(editor->saveButton()->isEnabled()) << "back to the saved text";
    QTest::keyClicks(editor->textField(), QStringLiteral("!"));
    ASSERT_TRUE(editor->saveButton()->isEnabled());
    // The repaint for the enabled state comes through the event loop, so it is let through before
    // the colours are read.
    drainEvents();
    EXPECT_TRUE(drawsIn(editor->saveButton(), theme.textButtonForeground));
    EXPECT_TRUE(drawsIn(editor->discardButton(), theme.textButtonForeground));
    // Takes the `!` away, so the text equals the saved one and the discard has nothing to lose.
    QTest::keyClick(editor->textField(), Qt::Key_Backspace);
    press(editor->discardButton());
    EXPECT_FALSE(editor->isEditing());
    EXPECT_EQ(topAlert(), nullptr) << "nothing to ask about";
}

// The save is made to fail at the encrypted copy. What matters is what has not happened by then:
// the plain working copy is not rewritten, the editor does not leave edit mode, and the typed text
// is still there.
TEST_F(PreviewScreensTest, ASaveThatCannotBeStoredKeepsEditModeAndTheTypedText) {
    const MediaFileEntity file = storeReal(QStringLiteral("fails.txt"), "old");
    auto* editor = showHosted<FilesTextDocumentEditor>(file, MediaFilePreviewHostSettings::routeEdit(false));
    // The stored copy's place becomes a folder with something in it: the store cannot replace it.
    ASSERT_TRUE(QFile::remove(*file.encryptedFilePath));
    ASSERT_TRUE(QDir().mkpath(*file.encryptedFilePath + QStringLiteral("/blocked")));
    editor->onEditDocument();
    press(editor->textField());
    // The cursor stands at the end of the text when editing begins, so this is added after `old`.
    QTest::keyClicks(editor->textField(), QStringLiteral(" new"));
    bool finished = false;
    // The signal comes for a failed save too. Edit mode could not be waited on, as it is expected
    // not to change.
    QObject::connect(editor, &FilesTextDocumentEditor::finished, [&] { finished = true; });
    press(editor->saveButton());
    answer(QStringLiteral("cta.yes"));
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_TRUE(editor->isEditing());
    // The two texts stay apart: the saved one is still what the file holds and the edited one what
    // the user typed.
    EXPECT_EQ(editor->savedText(), QStringLiteral("old"));
    EXPECT_EQ(editor->editedText(), QStringLiteral("old new"));
    QFile copy(*file.decryptedFilePath);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("old")) << "the working copy is untouched";
    EXPECT_NE(files->state().status, StateStatusProcess::process) << "the edit has ended";
}

TEST_F(PreviewScreensTest, ASavedEditReplacesTheStoredAndTheWorkingCopy) {
    const MediaFileEntity file = storeReal(QStringLiteral("edit.txt"), "one");
    auto* editor = showHosted<FilesTextDocumentEditor>(file, MediaFilePreviewHostSettings::routeEdit(false));
    editor->onEditDocument();
    press(editor->textField());
    QTest::keyClicks(editor->textField(), QStringLiteral(" two"));
    press(editor->saveButton());
    answer(QStringLiteral("cta.yes"));
    ASSERT_TRUE(waitUntil([&] { return navigator->depth() == 1; })) << "the route closes after the save";
    const MediaFileEntity stored = *await(MediaFilesRepository::findById(*file.id));
    // The checksum is that of the content, so a changed one shows that the row describes the new
    // text.
    EXPECT_NE(stored.checksum, file.checksum);
    // The path is the one from before the edit: the working copy is rewritten in its place.
    QFile copy(*file.decryptedFilePath);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("one two"));
}

TEST_F(PreviewScreensTest, TextThatIsNotUtf8ShowsAPlaceholderWithRetry) {
    // The byte E9 is an accented e in Latin-1. In UTF-8 it opens a sequence of three bytes, and as
    // nothing follows it here the text cannot be decoded.
    const MediaFileEntity file = storeReal(QStringLiteral("latin1.txt"), QByteArray("caf\xE9"));
    auto* editor = showHosted<FilesTextDocumentEditor>(file, MediaFilePreviewHostSettings::routeEdit(false));
    ASSERT_NE(editor->unreadablePlaceholder(), nullptr);
    EXPECT_TRUE(editor->unreadablePlaceholder()->isVisible());
    // Edit mode must be refused, because the field does not hold the file's text and a save would
    // put something else in its place.
    editor->onEditDocument();
    EXPECT_FALSE(editor->isEditing());
}

TEST_F(PreviewScreensTest, TextOverTheSizeLimitShowsThePlaceholderAndTextAtTheLimitShows) {
    // Lines of 64 bytes, exactly up to the limit.
    QByteArray atLimit = QByteArray(63, 'a').append('\n').repeated(MediaFilePreviewCubit::kMaxTextBytes / 64);
    ASSERT_EQ(atLimit.size(), MediaFilePreviewCubit::kMaxTextBytes);
    const MediaFileEntity fits = storeReal(QStringLiteral("limit.txt"), atLimit);
    auto* shown = showHosted<FilesTextDocumentEditor>(fits, MediaFilePreviewHostSettings::routeEdit(false));
    EXPECT_EQ(shown->unreadablePlaceholder(), nullptr);
    EXPECT_EQ(shown->textField()->toPlainText().size(), atLimit.size());

    // A single byte more than the file that was just shown in full.
    const MediaFileEntity large = storeReal(QStringLiteral("large.log"), atLimit + "b");
    auto* refused =
        showHosted<FilesTextDocumentEditor>(large, MediaFilePreviewHostSettings::routeEdit(false));
    ASSERT_NE(refused->unreadablePlaceholder(), nullptr);
    EXPECT_TRUE(refused->unreadablePlaceholder()->isVisible());
    EXPECT_TRUE(refused->textField()->toPlainText().isEmpty()) << "nothing of the file is shown";
    refused->onEditDocument();
    EXPECT_FALSE(refused->isEditing());
}

// A received file of one long unbroken run must not hold the window while it is wrapped.
TEST_F(PreviewScreensTest, ALineTooLongToWrapAtWordsIsWrappedAnywhere) {
    // The bound lies between the last two texts. A line of 10,000 letters still wraps at words
    // where it can, and one of 10,001 makes the field wrap anywhere. The first text is longer than
    // either, 2,000 lines of 12 characters or 24,000 in all, which shows that the length of a line
    // counts and not that of the file.
    const struct {
        QByteArray text;
        QTextOption::WrapMode wrap;
    } cases[] = {
        {QByteArray("short words\n").repeated(2'000), QTextOption::WrapAtWordBoundaryOrAnywhere},
        {QByteArray(10'000, 'a') + "\nend", QTextOption::WrapAtWordBoundaryOrAnywhere},
        {"start\n" + QByteArray(10'001, 'a'), QTextOption::WrapAnywhere},
    };
    for (const auto& c : cases) {
        const MediaFileEntity file = storeReal(QStringLiteral("line.txt"), c.text);
        auto* shown =
            showHosted<FilesTextDocumentEditor>(file, MediaFilePreviewHostSettings::routeEdit(false));
        EXPECT_EQ(shown->textField()->wordWrapMode(), c.wrap) << c.text.size();
        // documentText() is asked because a long line may be held in several display blocks, which
        // toPlainText() would give back as separate lines.
        EXPECT_EQ(shown->textField()->documentText().toUtf8(), c.text) << "shown unchanged";
    }
}

// A line of a megabyte is shown in display blocks, each laid out only when it comes into view,
// while what is shown, copied, edited and saved is the file's text unchanged.
TEST_F(PreviewScreensTest, AMegabyteLineShowsInBlocksAndIsCopiedEditedAndSavedUnchanged) {
    // An emoji (two UTF-16 units) straddles the first block's end: no character is cut in two.
    const QString line = QString(9'999, QLatin1Char('x')) + QString::fromUtf8("\U0001F600") +
                         QString(990'000, QLatin1Char('y'));
    // `start` and its line break take 6 characters, so the long line begins at position 6. The
    // sums with 6 below count from there.
    const QString text = QStringLiteral("start\n") + line + QStringLiteral("\nend\n");
    const MediaFileEntity file = storeReal(QStringLiteral("one-line.log"), text.toUtf8());
    auto* editor = showHosted<FilesTextDocumentEditor>(file, MediaFilePreviewHostSettings::routeEdit(false));
    DocumentTextField* field = editor->textField();
    EXPECT_TRUE(field->isShownInBlocks());
    int longest = 0;
    for (QTextBlock block = field->document()->begin(); block.isValid(); block = block.next()) {
        // The length of a text block includes its separator, hence one less.
        longest = std::max(longest, block.length() - 1);
        // The emoji is the pair D83D DE00 in UTF-16. A block that begins with DE00 would have been
        // split in the middle of it.
        ASSERT_FALSE(block.text().startsWith(QChar(0xDE00))) << "a character was cut";
    }
    EXPECT_LE(longest, DocumentTextField::kDisplayBlockLength);
    EXPECT_EQ(editor->editedText(), text);
    screenshot("files_text_long_line");

    // All of it, and a stretch across a block's end, copied from the field.
    press(field);
    // The keys are sent to the window and reach the field through the focus the press has given
    // it, as real keys would.
    QTest::keyClick(window.windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    QTextCursor across = field->textCursor();
    // The selection covers 30 positions in the field, from 9,990 to 10,020 in the line. One of
    // them is the break between two display blocks, which does not belong to the file, so 29
    // characters are copied: 9 of x, the 2 units of the emoji and 18 of y.
    across.setPosition(6 + 9'990);
    across.setPosition(6 + 10'020, QTextCursor::KeepAnchor);
    field->setTextCursor(across);
    QTest::keyClick(window.windowHandle(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text.mid(6 + 9'990, 29));

    // Edited, the field holds the line whole; discarded, it shows the saved text in blocks again.
    editor->onEditDocument();
    ASSERT_TRUE(editor->isEditing());
    EXPECT_FALSE(field->isShownInBlocks());
    EXPECT_EQ(field->toPlainText(), text);
    // One typed character makes the text differ from the saved one, so this discard does ask,
    // unlike the discard of an unchanged text.
    QTest::keyClicks(field, QStringLiteral("!"));
    press(editor->discardButton());
    answer(QStringLiteral("cta.yes"));
    ASSERT_TRUE(waitUntil([&] { return !editor->isEditing(); }));
    EXPECT_TRUE(field->isShownInBlocks());
    EXPECT_EQ(editor->editedText(), text);

    // Saved, the file is the text with the typed end.
    editor->onEditDocument();
    QTest::keyClicks(field, QStringLiteral("!"));
    press(editor->saveButton());
    answer(QStringLiteral("cta.yes"));
    // Waits for the full content and not for the file to exist, as a file can be opened before all
    // of it has been written.
    ASSERT_TRUE(waitUntil([&] {
        QFile saved(*file.decryptedFilePath);
        return saved.open(QIODevice::ReadOnly) && saved.readAll() == (text + QStringLiteral("!")).toUtf8();
    }));
}

// ---- Image and video --------------------------------------------------------------------

TEST_F(PreviewScreensTest, AnImageZoomsUpToFiveTimesAndADoubleClickFitsItAgain) {
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    const MediaFileEntity file = storeReal(QStringLiteral("scan.png"), png, MediaFileType::image);
    // The counter is shared by the process, so it is set to zero before the viewer opens. If it is
    // still zero once the picture is there, the decoding took place off the interface thread.
    PictureDecoding::interfaceThreadDecodes = 0;
    auto* screen = showHosted<FilesImagePreview>(file, MediaFilePreviewHostSettings::route(false));
    ASSERT_TRUE(waitUntil([&] { return screen->isDecoded(); }));
    EXPECT_EQ(PictureDecoding::interfaceThreadDecodes.load(), 0);
    ZoomPanView* view = screen->view();
    ASSERT_FALSE(view->image().isNull());
    const QPointF at = view->mapTo(&window, view->rect().center());
    // Twenty notches are more than the largest scale needs, so it is the bound that stops the zoom
    // and not the end of the events. An angle of 120 is one notch of a common wheel.
    for (int i = 0; i < 20; ++i) {
        QWheelEvent wheel(at, window.mapToGlobal(at.toPoint()), {}, QPoint(0, 120), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        // Sent to the window, so that Qt finds the view under the pointer itself as it does for a
        // real wheel.
        QApplication::sendEvent(window.windowHandle(), &wheel);
    }
    drainEvents();
    EXPECT_DOUBLE_EQ(view->scale(), ZoomPanView::kMaxScale);
    // Twice as many notches down as up, which would take the picture below its fitted size if
    // nothing held it there.
    for (int i = 0; i < 40; ++i) {
        QWheelEvent wheel(at, window.mapToGlobal(at.toPoint()), {}, QPoint(0, -120), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(window.windowHandle(), &wheel);
    }
    drainEvents();
    EXPECT_DOUBLE_EQ(view->scale(), ZoomPanView::kMinScale) << "never below the fitted size";
    // Zooming about a point near the corner moves the picture as well as enlarging it, so the
    // double click has both to undo.
    view->zoomBy(5.0, QPointF(10, 10));
    ASSERT_FALSE(view->isIdentity());
    QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, at.toPoint());
    drainEvents();
    EXPECT_TRUE(view->isIdentity());
    screenshot("files_image");
}

// A PNG whose header claims `width` × `height`, with one row of real data: its size is
// known from the header alone.
QByteArray pngClaiming(quint32 width, quint32 height) {
    QImage picture(4, 4, QImage::Format_Grayscale8);
    picture.fill(0);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    // IHDR's data starts at byte 16 (signature 8, length 4, type 4); its CRC follows 13 bytes on.
    for (int i = 0; i < 4; ++i) {
        // PNG stores its numbers with the high byte first. For 60000, which is 0000EA60 in hex,
        // the shifts of 24, 16, 8 and 0 give the bytes 00, 00, EA and 60. The height follows the
        // width, four bytes further on.
        png[16 + i] = char(width >> (24 - 8 * i));
        png[20 + i] = char(height >> (24 - 8 * i));
    }
    quint32 crc = 0xFFFFFFFFu;
    // The checksum covers the type and the data of the chunk but not its length, so it runs over
    // bytes 12 to 28. With the old checksum a decoder could turn the file down as damaged, and the
    // claimed size would not be what is tested.
    for (int i = 12; i < 12 + 4 + 13; ++i) {
        crc ^= quint8(png[i]);
        for (int bit = 0; bit < 8; ++bit) {
            // 0u - (crc & 1u) has all bits set when the lowest bit is 1 and none when it is 0, so
            // the polynomial is mixed in just for a set bit.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i) {
        // The checksum comes right after the 13 data bytes that begin at 16, so at byte 29, again
        // with the high byte first.
        png[29 + i] = char(crc >> (24 - 8 * i));
    }
    return png;
}

struct UnshownPictureCase {
    const char* name;
    std::function<QByteArray()> content;
};

class UnshownPictureTest : public PreviewScreensTest,
                           public ::testing::WithParamInterface<UnshownPictureCase> {};

// isDecoded() also becomes true for a picture that cannot be shown. It says that the attempt has
// ended, and the placeholder says how.
TEST_P(UnshownPictureTest, ShowsThePlaceholder) {
    const MediaFileEntity file =
        storeReal(QStringLiteral("picture.png"), GetParam().content(), MediaFileType::image);
    PictureDecoding::interfaceThreadDecodes = 0;
    auto* screen = showHosted<FilesImagePreview>(file, MediaFilePreviewHostSettings::route(false));
    ASSERT_TRUE(waitUntil([&] { return screen->isDecoded(); }));
    ASSERT_NE(screen->placeholder(), nullptr);
    EXPECT_TRUE(screen->placeholder()->isVisible());
    EXPECT_EQ(PictureDecoding::interfaceThreadDecodes.load(), 0);
}

struct CostlyPictureCase {
    const char* name;
    int width;
    int height;
    // The depth is what sets the cases apart, as both have close to 200 million pixels. At 1 bit,
    // 32767 by 5800 pixels take about 24 MB; at 8 bits, 14000 by 14000 take 196 MB.
    int bitDepth;
    bool shown;
};

class CostlyPictureTest : public PreviewScreensTest,
                          public ::testing::WithParamInterface<CostlyPictureCase> {};

// Small files whose cost is in their pixels: decoded within the decoders' budget, shown at
// most kMaxShownSide long, or refused unread when one decode alone would pass its bound.
TEST_P(CostlyPictureTest, CostsAtMostOneDecodesBound) {
    const CostlyPictureCase& picture = GetParam();
    const QByteArray png = test::blankPng(picture.width, picture.height, picture.bitDepth);
    ASSERT_FALSE(png.isEmpty());
    const MediaFileEntity file = storeReal(QStringLiteral("picture.png"), png, MediaFileType::image);
    // Started before the viewer opens, so that the whole decode falls within the measurement.
    test::InterfaceTurns turns;
    auto* screen = showHosted<FilesImagePreview>(file, MediaFilePreviewHostSettings::route(false));
    ASSERT_TRUE(waitUntil([&] { return screen->isDecoded(); }, std::chrono::seconds(30)));
    turns.sample();
    // The recorded figures go into the test report and cannot fail the test; the comparison below
    // can.
    RecordProperty("file_kb", std::to_string(png.size() / 1024));
    RecordProperty("peak_growth_mb", std::to_string(turns.peakGrowthBytes() >> 20));
    RecordProperty("longest_turn_ms", std::to_string(turns.longestTurnMs()));
    // Allows 64 MB on top of the bound for one decode, since the process also grows by other
    // things than the decoder while the screen opens.
    EXPECT_LT(turns.peakGrowthBytes(), PictureDecoding::kMaxDecodeBytes + (64LL << 20));
    if (picture.shown) {
        ASSERT_FALSE(screen->view()->image().isNull());
        // The longer side must match the bound exactly, which shows that the wide picture was
        // scaled down to it and not refused.
        EXPECT_EQ(std::max(screen->view()->image().width(), screen->view()->image().height()),
                  FilesImagePreview::kMaxShownSide);
    } else {
        ASSERT_NE(screen->placeholder(), nullptr);
        EXPECT_TRUE(screen->placeholder()->isVisible());
    }
}

INSTANTIATE_TEST_SUITE_P(Pictures, CostlyPictureTest,
                         ::testing::Values(CostlyPictureCase{"OneBitWide", 32767, 5800, 1, true},
                                           CostlyPictureCase{"GreyPastOneDecode", 14000, 14000, 8, false}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Pictures, UnshownPictureTest,
    ::testing::Values(UnshownPictureCase{"Undecodable", [] { return QByteArray("not a picture"); }},
                      // Refused from its header: decoding it would take gigabytes.
                      UnshownPictureCase{"ClaimsTooManyPixels", [] { return pngClaiming(60000, 60000); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The video view needs a path and a window but no store, so this fixture does without the
// databases. The folder is declared before the window and is therefore removed after the window
// and the views left in it are gone.
class VideoTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QWidget window;
};

TEST_F(VideoTest, AnMp4PlaysAndStopsWhenTheViewGoes) {
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    // The clip is made on the spot by the ffmpeg program, which must be installed: three seconds
    // of a test picture with a tone, so that the duration is known.
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=size=160x120:rate=15:duration=3"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:duration=3"), QStringLiteral("-shortest"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    // This is also false when the program could not be started, so an ffmpeg that is not installed
    // fails here and not at the exit code.
    ASSERT_TRUE(ffmpeg.waitForFinished(30000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    MediaFileEntity file;
    file.fileName = QStringLiteral("clip.mp4");
    file.decryptedFilePath = path;
    window.resize(400, 300);
    auto* layout = new QVBoxLayout(&window);
    auto* video = new FilePreviewVideo(file, std::nullopt, nullptr, QStringLiteral("null"));
    layout->addWidget(video);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(waitUntil([&] { return video->isOpened(); }, std::chrono::seconds(10)));
    // Asked separately because isOpened() also holds for a refused address, as the last test
    // shows.
    EXPECT_FALSE(video->isRefused());
    ASSERT_TRUE(waitUntil([&] { return video->position() > 0.2; }, std::chrono::seconds(10)));
    EXPECT_TRUE(video->isPlaying());
    // The tolerance is needed because picture and sound are cut into frames, so the clip need not
    // last exactly three seconds.
    EXPECT_NEAR(video->duration(), 3.0, 0.3);
    // The position can move on before a first picture has come out, so the frame gets a wait of
    // its own.
    ASSERT_TRUE(waitUntil([&] { return !video->frame().isNull(); }, std::chrono::seconds(10)));

    // The pause glyph stands out from the controls' background (white on white hid it), and a
    // press on it pauses.
    QToolButton* play = video->playButton();
    // The parent is grabbed and not the button alone, so the glyph is seen against the background
    // the user sees.
    const QImage controls = play->parentWidget()->grab().toImage();
    const QRect glyph = play->geometry();
    // A point just inside the corner of the button stands for the background, as the glyph lies
    // further in.
    const QColor background = controls.pixelColor(glyph.topLeft() + QPoint(1, 1));
    int contrasting = 0;
    for (int y = glyph.top(); y <= glyph.bottom(); ++y) {
        for (int x = glyph.left(); x <= glyph.right(); ++x) {
            // The comparison yields 0 or 1, so the sum counts pixels. Lightness runs from 0 to
            // 255, and a pixel counts if it differs from the background by more than half of that;
            // a white glyph on white would give 0.
            contrasting += std::abs(controls.pixelColor(x, y).lightness() - background.lightness()) > 128;
        }
    }
    EXPECT_GT(contrasting, 20) << "the play and pause glyph is visible";
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, play->mapTo(&window, play->rect().center()));
    EXPECT_TRUE(waitUntil([&] { return !video->isPlaying(); })) << "a press pauses";
    video->dispose();
    EXPECT_FALSE(video->isPlaying());
    // Deleted while the window and the clip still exist. A widget leaves its parent when it is
    // deleted, so the window does not delete it again.
    delete video;
}

struct AddressCase {
    const char* name;
    const char* url; // null: the stored file
    // Puts a symbolic link in the place of the path. Its target is the same file that is accepted
    // directly, so a refusal can only be due to the link.
    bool linkToFile;
    bool refused;
};

class VideoAddressTest : public VideoTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(VideoAddressTest, OnlyStoredFilesAndHttpsAddressesAreOpened) {
    const AddressCase& c = GetParam();
    const QString target = dir.filePath(QStringLiteral("real.mp4"));
    // The content is no video, since the address alone is judged and no player is made.
    test::writeFile(target, "not played here");
    MediaFileEntity file;
    file.decryptedFilePath = target;
    if (c.linkToFile) {
        const QString link = dir.filePath(QStringLiteral("link.mp4"));
        ASSERT_TRUE(QFile::link(target, link));
        file.decryptedFilePath = link;
    }
    const std::optional<QString> url =
        c.url ? std::optional<QString>(QString::fromLatin1(c.url)) : std::nullopt;
    // The second argument says whether the address is the path of a stored file, which holds only
    // when no url was given. The expectation is turned round because the function tells what may
    // be played and the case what is refused.
    EXPECT_EQ(!isPlayableVideoAddress(url.value_or(*file.decryptedFilePath), !url), c.refused);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, VideoAddressTest,
    ::testing::Values(AddressCase{"StoredFile", nullptr, false, false},
                      AddressCase{"StoredFileThroughALink", nullptr, true, true},
                      AddressCase{"Https", "https://videos.example.org/a.mp4", false, false},
                      AddressCase{"FilterGraph", "lavfi://testsrc", false, true},
                      AddressCase{"PlainHttp", "http://videos.example.org/a.mp4", false, true},
                      AddressCase{"FileUrlFromOutside", "file:///etc/passwd", false, true},
                      AddressCase{"Device", "av://v4l2:/dev/video0", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct PlaylistCase {
    const char* name;
    const char* body; // %1: a loopback address the test listens on
};

class VideoPlaylistTest : public VideoTest, public ::testing::WithParamInterface<PlaylistCase> {};

// A peer's "video" that is a playlist: the player ends its open without reaching out.
TEST_P(VideoPlaylistTest, AStoredPlaylistNamedAsAVideoOpensNoConnection) {
    QTcpServer listener;
    // Port 0 lets the system pick a free port, which serverPort() then gives for the address in
    // the list.
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    int connections = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        // One signal can stand for several waiting connections, so all of them are taken and
        // counted.
        while (QTcpSocket* socket = listener.nextPendingConnection()) {
            ++connections;
            socket->close();
        }
    });
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(listener.serverPort());
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    // The %1 in the list becomes the address of the listener, so a player that followed an entry
    // would be seen here.
    test::writeFile(path, QString::fromLatin1(GetParam().body).arg(base).toUtf8());
    MediaFileEntity file;
    file.fileName = QStringLiteral("clip.mp4");
    file.decryptedFilePath = path;
    auto* video = new FilePreviewVideo(file, std::nullopt, &window, QStringLiteral("null"));
    window.show();
    EXPECT_FALSE(video->isRefused()) << "the file itself is a stored file";
    ASSERT_TRUE(waitUntil([&] { return video->isOpened(); }, std::chrono::seconds(10)));
    // A connection would come right after the list is read; give it a generous moment.
    EXPECT_FALSE(waitUntil([&] { return connections > 0; }, std::chrono::seconds(2)));
    EXPECT_EQ(connections, 0);
    delete video;
}

// The formats differ in how they name their entry, as a bare line, after an info line, as a stream
// segment or as a key with a value. Each points at the listener, so following any one of them
// would raise the count.
INSTANTIATE_TEST_SUITE_P(
    Lists, VideoPlaylistTest,
    ::testing::Values(PlaylistCase{"PlainM3u", "%1/a.mp4\n"},
                      PlaylistCase{"ExtendedM3u", "#EXTM3U\n#EXTINF:10,Clip\n%1/a.mp4\n"},
                      PlaylistCase{"Hls", "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n%1/s0.ts\n"
                                          "#EXT-X-ENDLIST\n"},
                      PlaylistCase{"Pls", "[playlist]\nFile1=%1/a.mp4\nNumberOfEntries=1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoTest, ARefusedAddressEndsTheOpenWithoutAPlayer) {
    // The refusal is decided in the constructor, so the checks below need no wait. isOpened() is
    // true although there is nothing to play, so code that waits for the open to end does not hang
    // on a refused address.
    auto* video = new FilePreviewVideo(std::nullopt, QStringLiteral("lavfi://testsrc"), &window);
    EXPECT_TRUE(video->isRefused());
    EXPECT_TRUE(video->isOpened());
    EXPECT_FALSE(video->isPlaying());
}

} // namespace
} // namespace orvo
