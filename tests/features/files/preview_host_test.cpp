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
#include "features/files/widgets/zoom_pan_view.h"
#include "files_screens_fixture.h"

#include <QBuffer>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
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
    bool stored;
    bool emr;
    std::vector<O> options;
};

class PreviewHostOptionsTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(PreviewHostOptionsTest, TheHostsSettingsAndTheFileDecideTheOptions) {
    const HostCase& c = GetParam();
    MediaFileEntity file;
    file.fileName = QString::fromLatin1(c.fileName);
    file.fileExt = QFileInfo(file.fileName).suffix();
    file.mediaType = c.type;
    if (c.stored) {
        file.id = 7;
    }
    MediaFilePreviewCubit cubit(file, c.settings, c.emr);
    EXPECT_EQ(cubit.getOptions(), c.options);
    EXPECT_EQ(cubit.state().createFile, c.settings.createFile);
}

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
    template <typename Screen>
    Screen* showHosted(const MediaFileEntity& file, MediaFilePreviewHostSettings settings) {
        Screen* screen = nullptr;
        host = new MediaFilePreviewProvider(context, file, settings, [&](MediaFilePreviewCubit& cubit) {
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
    MediaFilePreviewProvider* host = nullptr;
};

TEST_F(PreviewScreensTest, ANewChecksumRebuildsTheViewerAndAStarDoesNot) {
    const MediaFileEntity file = storeReal(QStringLiteral("Table.CSV"), "a,b\n1,2\n");
    auto* screen = showHosted<FilesPreview>(file, MediaFilePreviewHostSettings::route(false));
    ASSERT_NE(qobject_cast<FilePreviewCsv*>(screen->viewer()), nullptr) << "capital CSV opens the CSV viewer";
    ASSERT_TRUE(waitUntil([&] { return host->cubit().state().mediaFile == file; }));
    const int builds = screen->builds();

    press(screen->frame()->starButton());
    ASSERT_TRUE(waitUntil([&] { return host->cubit().state().mediaFile.isStarred; }));
    EXPECT_EQ(screen->builds(), builds);

    const QString content = databases.support().file(QStringLiteral("sources/new.csv"));
    test::writeFile(content, "a,b\n3,4\n");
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
        painter.end();
        QFile in(path);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        pdf = in.readAll();
    }
    const MediaFileEntity stored = storeReal(QStringLiteral("one.pdf"), pdf);
    MediaFileEntity byId;
    byId.id = stored.id;
    auto* screen = showHosted<FilesPreview>(byId, MediaFilePreviewHostSettings::route(false));
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<FilePreviewPdf*>(screen->viewer()) != nullptr; }));
    auto* viewer = qobject_cast<FilePreviewPdf*>(screen->viewer());
    ASSERT_TRUE(
        waitUntil([&] { return viewer->toolbar()->pageLabel()->text() == QStringLiteral("Page 1 of 1"); }));
    EXPECT_FALSE(viewer->toolbar()->previousButton()->isEnabled());
    EXPECT_FALSE(viewer->toolbar()->nextButton()->isEnabled());
    EXPECT_EQ(screen->frame()->titleLabel()->text(), QStringLiteral("one.pdf"));
}

TEST_F(PreviewScreensTest, TheHolderDropsUpdatesAndRowsOnceClosed) {
    const MediaFileEntity file = insertRow(QStringLiteral("kept.txt"), 1);
    MediaFilePreviewCubit cubit(file, MediaFilePreviewHostSettings::detailPane(), false);
    cubit.init();
    await(cubit.close());
    MediaFileEntity renamed = file;
    renamed.fileName = QStringLiteral("late.txt");
    cubit.update(renamed);
    await(files->toggleFileStarred(file, true));
    QTest::qWait(300);
    EXPECT_EQ(cubit.state().mediaFile, file);
}

// ---- Open in another application -------------------------------------------------------

struct OpenCase {
    const char* name;
    const char* fileName;
    QByteArray content;
    bool asks;
    const char* answer; // the confirmation's button, when it asks
    bool handedOver;
};

class OpenInOtherAppTest : public PreviewScreensTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenInOtherAppTest, LaunchersAreRefusedAndOtherFilesAskFirst) {
    const OpenCase& c = GetParam();
    const MediaFileEntity file = storeReal(QString::fromLatin1(c.fileName), c.content);
    auto* screen = showHosted<FilesUnsupportedPreview>(file, MediaFilePreviewHostSettings::route(false));
    press(screen->findChild<QWidget*>(QStringLiteral("openInOtherApp")));
    ASSERT_TRUE(waitUntil([&] { return topAlert() != nullptr; }))
        << navigator->routeNames().join(',').toStdString();
    if (c.asks) {
        answer(QString::fromLatin1(c.answer));
    } else {
        ASSERT_TRUE(waitUntil([&] { return topAlert() != nullptr; }));
        EXPECT_TRUE(topAlert()->findChild<QLabel*>() != nullptr);
        answer(QStringLiteral("cta.ok"));
    }
    drainEvents();
    EXPECT_EQ(opened.size(), c.handedOver ? 1 : 0);
    if (c.handedOver) {
        EXPECT_EQ(opened.front(), *file.decryptedFilePath);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, OpenInOtherAppTest,
    ::testing::Values(
        OpenCase{"ShellScriptByName", "run.sh", "echo hi\n", false, "", false},
        OpenCase{"DesktopLauncher", "app.desktop", "[Desktop Entry]\n", false, "", false},
        OpenCase{"ScriptByItsFirstBytes", "notes.dat", "#!/bin/sh\nrm -rf ~\n", false, "", false},
        OpenCase{"ProgramByItsFirstBytes", "tool.bin2",
                 QByteArray("\x7F"
                            "ELF\x02\x01",
                            6),
                 false, "", false},
        OpenCase{"WordDocumentAgreed", "letter.docx", "PK\x03\x04 docx", true, "cta.yes", true},
        OpenCase{"WordDocumentDeclined", "letter.docx", "PK\x03\x04 docx", true, "cta.no", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Text editor --------------------------------------------------------------------------

TEST_F(PreviewScreensTest, ANewDocumentIsSavedAsAStoredTextFileWithTheProposedName) {
    autoUpload = true;
    auto* editor =
        showHosted<FilesTextDocumentEditor>(newTextDocument(), MediaFilePreviewHostSettings::routeCreate());
    EXPECT_TRUE(editor->isEditing());
    EXPECT_FALSE(editor->saveButton()->isEnabled()) << "empty text";
    press(editor->textField());
    QTest::keyClicks(editor->textField(), QStringLiteral("first line"));
    QTest::keyClick(editor->textField(), Qt::Key_Return);
    QTest::keyClicks(editor->textField(), QStringLiteral("second"));
    ASSERT_TRUE(editor->saveButton()->isEnabled());
    screenshot("files_editor");
    press(editor->saveButton());
    ASSERT_TRUE(waitUntil([&] { return topAlert() != nullptr; }));
    auto* name = topAlert()->findChild<QPlainTextEdit*>();
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->toPlainText().startsWith(QStringLiteral("document-")))
        << name->toPlainText().toStdString();
    answer(QStringLiteral("cta.save"));
    ASSERT_TRUE(waitUntil([&] { return host->cubit().state().mediaFile.id.has_value(); }));
    const MediaFileEntity stored =
        *await(MediaFilesRepository::findById(*host->cubit().state().mediaFile.id));
    EXPECT_TRUE(stored.fileName.endsWith(QStringLiteral(".txt"))) << stored.fileName.toStdString();
    EXPECT_TRUE(stored.fileName.startsWith(QStringLiteral("document-")));
    EXPECT_FALSE(host->cubit().state().createFile);
    const MediaFileEntity opened = await(files->media()->getPreparedMediaFile(stored));
    QFile copy(*opened.decryptedFilePath);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("first line\nsecond"));
    EXPECT_EQ(uploaded, std::vector<std::int64_t>{*stored.id});
}

TEST_F(PreviewScreensTest, SaveIsOffWhileTheTextIsEmptyOrUnchangedAndAnUnchangedDiscardLeavesEditing) {
    const MediaFileEntity file = storeReal(QStringLiteral("notes.txt"), "kept");
    auto* editor = showHosted<FilesTextDocumentEditor>(file, MediaFilePreviewHostSettings::routeEdit(false));
    EXPECT_FALSE(editor->isEditing());
    EXPECT_EQ(editor->textField()->toPlainText(), QStringLiteral("kept"));
    editor->onEditDocument();
    ASSERT_TRUE(editor->isEditing());
    EXPECT_FALSE(editor->saveButton()->isEnabled()) << "unchanged";
    press(editor->textField());
    QTest::keyClick(editor->textField(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor->textField(), Qt::Key_Delete);
    EXPECT_FALSE(editor->saveButton()->isEnabled()) << "empty";
    QTest::keyClicks(editor->textField(), QStringLiteral("kept"));
    EXPECT_FALSE(editor->saveButton()->isEnabled()) << "back to the saved text";
    press(editor->discardButton());
    EXPECT_FALSE(editor->isEditing());
    EXPECT_EQ(topAlert(), nullptr) << "nothing to ask about";
}

TEST_F(PreviewScreensTest, ASaveThatCannotBeStoredKeepsEditModeAndTheTypedText) {
    const MediaFileEntity file = storeReal(QStringLiteral("fails.txt"), "old");
    auto* editor = showHosted<FilesTextDocumentEditor>(file, MediaFilePreviewHostSettings::routeEdit(false));
    // The stored copy's place becomes a folder with something in it: the store cannot replace it.
    ASSERT_TRUE(QFile::remove(*file.encryptedFilePath));
    ASSERT_TRUE(QDir().mkpath(*file.encryptedFilePath + QStringLiteral("/blocked")));
    editor->onEditDocument();
    press(editor->textField());
    QTest::keyClicks(editor->textField(), QStringLiteral(" new"));
    bool finished = false;
    QObject::connect(editor, &FilesTextDocumentEditor::finished, [&] { finished = true; });
    press(editor->saveButton());
    answer(QStringLiteral("cta.yes"));
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_TRUE(editor->isEditing());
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
    EXPECT_NE(stored.checksum, file.checksum);
    QFile copy(*file.decryptedFilePath);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("one two"));
}

TEST_F(PreviewScreensTest, TextThatIsNotUtf8ShowsAPlaceholderWithRetry) {
    const MediaFileEntity file = storeReal(QStringLiteral("latin1.txt"), QByteArray("caf\xE9"));
    auto* editor = showHosted<FilesTextDocumentEditor>(file, MediaFilePreviewHostSettings::routeEdit(false));
    ASSERT_NE(editor->unreadablePlaceholder(), nullptr);
    EXPECT_TRUE(editor->unreadablePlaceholder()->isVisible());
    editor->onEditDocument();
    EXPECT_FALSE(editor->isEditing());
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
    auto* screen = showHosted<FilesImagePreview>(file, MediaFilePreviewHostSettings::route(false));
    ZoomPanView* view = screen->view();
    ASSERT_FALSE(view->image().isNull());
    const QPointF at = view->mapTo(&window, view->rect().center());
    for (int i = 0; i < 20; ++i) {
        QWheelEvent wheel(at, window.mapToGlobal(at.toPoint()), {}, QPoint(0, 120), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(window.windowHandle(), &wheel);
    }
    drainEvents();
    EXPECT_DOUBLE_EQ(view->scale(), ZoomPanView::kMaxScale);
    for (int i = 0; i < 40; ++i) {
        QWheelEvent wheel(at, window.mapToGlobal(at.toPoint()), {}, QPoint(0, -120), Qt::NoButton, {},
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(window.windowHandle(), &wheel);
    }
    drainEvents();
    EXPECT_DOUBLE_EQ(view->scale(), ZoomPanView::kMinScale) << "never below the fitted size";
    view->zoomBy(5.0, QPointF(10, 10));
    ASSERT_FALSE(view->isIdentity());
    QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, at.toPoint());
    drainEvents();
    EXPECT_TRUE(view->isIdentity());
    screenshot("files_image");
}

TEST_F(PreviewScreensTest, AnUndecodablePictureShowsThePlaceholder) {
    const MediaFileEntity file =
        storeReal(QStringLiteral("broken.png"), "not a picture", MediaFileType::image);
    auto* screen = showHosted<FilesImagePreview>(file, MediaFilePreviewHostSettings::route(false));
    ASSERT_NE(screen->placeholder(), nullptr);
    EXPECT_TRUE(screen->placeholder()->isVisible());
}

class VideoTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QWidget window;
};

TEST_F(VideoTest, AnMp4PlaysAndStopsWhenTheViewGoes) {
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=size=160x120:rate=15:duration=3"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("sine=frequency=440:duration=3"), QStringLiteral("-shortest"),
                  QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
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
    EXPECT_FALSE(video->isRefused());
    ASSERT_TRUE(waitUntil([&] { return video->position() > 0.2; }, std::chrono::seconds(10)));
    EXPECT_TRUE(video->isPlaying());
    EXPECT_NEAR(video->duration(), 3.0, 0.3);
    ASSERT_TRUE(waitUntil([&] { return !video->frame().isNull(); }, std::chrono::seconds(10)));
    video->dispose();
    EXPECT_FALSE(video->isPlaying());
    delete video;
}

struct AddressCase {
    const char* name;
    const char* url; // null: the stored file
    bool linkToFile;
    bool refused;
};

class VideoAddressTest : public VideoTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(VideoAddressTest, OnlyStoredFilesAndHttpsAddressesAreOpened) {
    const AddressCase& c = GetParam();
    const QString target = dir.filePath(QStringLiteral("real.mp4"));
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

TEST_F(VideoTest, ARefusedAddressEndsTheOpenWithoutAPlayer) {
    auto* video = new FilePreviewVideo(std::nullopt, QStringLiteral("lavfi://testsrc"), &window);
    EXPECT_TRUE(video->isRefused());
    EXPECT_TRUE(video->isOpened());
    EXPECT_FALSE(video->isPlaying());
}

} // namespace
} // namespace orvo
