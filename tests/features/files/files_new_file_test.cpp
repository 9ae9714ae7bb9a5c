// The add button's flow over the real store: the sheet, the file dialog (a seam), the save
// dialog through the window, and ffmpeg's compression of a picked video.
#include "features/files/files_new_file.h"
#include "files_screens_fixture.h"

#include <QAbstractButton>
#include <QDirIterator>
#include <QPlainTextEdit>
#include <QProcess>

namespace orvo {
namespace {

using test::await;
using test::waitUntil;

// Drives FilesNewFile from the window's side: flow() replaces the file dialog and the editor with
// recorders, chooseInSheet() and proposedName() work the real sheet and save dialog, and stored()
// reads back what the list holds. The seams capture the fixture, so a flow must not outlive the
// test body.
class FilesNewFileTest : public test::FilesScreensTest {
protected:
    std::unique_ptr<FilesNewFile> flow() {
        NewFileSeams seams;
        // pickedPath is read when the flow asks for a file, not when flow() runs, so a test may
        // set it any time before the sheet is answered. An unset path would come back as an
        // engaged optional holding an empty string, not as a cancelled dialog.
        seams.pickFile = [this](Navigator&, QStringList extensions) -> QCoro::Task<std::optional<QString>> {
            offered = extensions;
            co_return pickedPath;
        };
        seams.createTextDocument = [this](Navigator&) -> QCoro::Task<> {
            ++editors;
            co_return;
        };
        seams.recordAudio = [](Navigator&) -> QCoro::Task<> { co_return; };
        auto made = std::make_unique<FilesNewFile>(context, std::move(seams));
        made->setSaveDelay(std::chrono::milliseconds(10));
        return made;
    }
    // The sheet opens in a later turn, so the predicate polls the top route and leaves the
    // matching row behind in `row`. Matching is on the translated text, and a failed wait ends
    // just this helper, not the calling test.
    void chooseInSheet(const QString& key) {
        QAbstractButton* row = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            const Route* top = navigator->top();
            if (top == nullptr || top->content() == nullptr) {
                return false;
            }
            for (QAbstractButton* button : top->content()->findChildren<QAbstractButton*>()) {
                if (button->text() == uiText(key)) {
                    row = button;
                }
            }
            return row != nullptr;
        }));
        press(row);
    }
    QString proposedName() {
        // EXPECT stands here because gtest's ASSERT macros return without a value, which a
        // function returning QString cannot do.
        EXPECT_TRUE(
            waitUntil([&] { return topAlert() != nullptr && topAlert()->findChild<QPlainTextEdit*>(); }));
        return topAlert()->findChild<QPlainTextEdit*>()->toPlainText();
    }
    // The listed files once the list has settled.
    std::vector<MediaFileEntity> stored() {
        // The wait is fixed because callers also use it to show that nothing was stored, and an
        // absence gives no condition to wait for.
        QTest::qWait(400);
        return files->state().mediaFiles;
    }

    QString pickedPath;
    QStringList offered;
    int editors = 0;
};

// One picked file and what becomes of its name: notes.txt must be proposed with the prefix
// "document-" and be stored with the suffix ".txt". The `name` member becomes part of the gtest
// test name, so it must hold letters and digits.
struct PickedCase {
    const char* name;
    const char* fileName;
    const char* proposedPrefix;
    const char* storedSuffix;
};

class FilesNewPickedFileTest : public FilesNewFileTest, public ::testing::WithParamInterface<PickedCase> {};

TEST_P(FilesNewPickedFileTest, APickedFileIsSavedUnderTheKindWordOfItsType) {
    const PickedCase& c = GetParam();
    pickedPath = databases.support().file(QStringLiteral("picked/") + QString::fromLatin1(c.fileName));
    test::writeFile(pickedPath, "content");
    auto adder = flow();
    bool done = false;
    // The flow is started detached because it suspends at the sheet and again at the save dialog,
    // which the lines below have to answer while it waits. `done` turns true after both are past.
    run(adder->addNewFile(), &done);
    chooseInSheet(QStringLiteral("label.files.new_file.option.files"));
    EXPECT_TRUE(proposedName().startsWith(QString::fromLatin1(c.proposedPrefix)))
        << proposedName().toStdString();
    // The proposal is accepted unchanged, so the stored suffix checked below comes from the flow
    // and not from typed text.
    answer(QStringLiteral("cta.save"));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    const auto files = stored();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].fileName.endsWith(QString::fromLatin1(c.storedSuffix)))
        << files[0].fileName.toStdString();
    EXPECT_EQ(offered, FilesNewFile::acceptedExtensions());
}

INSTANTIATE_TEST_SUITE_P(Files, FilesNewPickedFileTest,
                         ::testing::Values(PickedCase{"Text", "notes.txt", "document-", ".txt"},
                                           PickedCase{"Settings", "app.ini", "unknown-", ".ini"}),
                         [](const auto& info) { return std::string(info.param.name); });

// This option ends in the createTextDocument seam, so the flow finishes without a save dialog to
// answer.
TEST_F(FilesNewFileTest, TheTextDocumentOptionOpensTheEditor) {
    auto adder = flow();
    bool done = false;
    run(adder->addNewFile(), &done);
    chooseInSheet(QStringLiteral("label.files.new_file.option.textDocument"));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(editors, 1);
}

class FilesNewVideoTest : public FilesNewFileTest {
protected:
    // The base SetUp comes first because the scratch folder and the window belong to it. A fatal
    // failure in SetUp keeps gtest from running the test body, so a machine without ffmpeg fails
    // here and not in a later wait.
    void SetUp() override {
        FilesNewFileTest::SetUp();
        pickedPath = databases.support().file(QStringLiteral("picked/CLIP.MOV"));
        QDir().mkpath(QFileInfo(pickedPath).absolutePath());
        QProcess ffmpeg;
        // ffmpeg's lavfi source draws the clip itself: 320x240 at 10 frames a second for 1 second,
        // so 10 frames. The container is forced with -f mov, so it does not hang on the capitals
        // of the file name.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                      QStringLiteral("lavfi"), QStringLiteral("-i"),
                      QStringLiteral("testsrc=size=320x240:rate=10:duration=1"), QStringLiteral("-f"),
                      QStringLiteral("mov"), pickedPath});
        ASSERT_TRUE(ffmpeg.waitForFinished(30000));
        ASSERT_EQ(ffmpeg.exitCode(), 0);
    }
    // The plain mp4 files anywhere in the user's folders.
    QString compressedIn() const {
        // The source clip is a .MOV and does not match the filter. The paths are joined into one
        // string so that a failing check prints what was left behind, and an empty string means no
        // match.
        QStringList made;
        QDirIterator it(databases.support().path(), {QStringLiteral("*.mp4")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            made << it.next();
        }
        return made.join(QLatin1Char(','));
    }
};

TEST_F(FilesNewVideoTest, APickedVideoInCapitalsIsCompressedToMp4AndSaved) {
    auto adder = flow();
    bool done = false;
    run(adder->addNewFile(), &done);
    chooseInSheet(QStringLiteral("label.files.new_file.option.files"));
    // The save dialog comes after the compression, so this wait has to cover a whole ffmpeg run.
    ASSERT_TRUE(waitUntil([&] { return topAlert() != nullptr && topAlert()->findChild<QPlainTextEdit*>(); },
                          std::chrono::seconds(60)));
    answer(QStringLiteral("cta.save"));
    ASSERT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(20)));
    const auto files = stored();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].mediaType, MediaFileType::video);
    EXPECT_TRUE(files[0].fileName.endsWith(QStringLiteral(".mp4"))) << files[0].fileName.toStdString();
    // The local `files` hides the fixture's cubit, hence `this->`. The prepared entity carries the
    // path of a readable copy, which ffprobe needs.
    const MediaFileEntity opened = await(this->files->media()->getPreparedMediaFile(files[0]));
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format=format_name"), QStringLiteral("-of"), QStringLiteral("csv=p=0"),
                 *opened.decryptedFilePath});
    ASSERT_TRUE(probe.waitForFinished(10000));
    // ffprobe gives the format as a comma-separated list of names, so the output is searched for
    // mp4 and not compared whole.
    EXPECT_TRUE(probe.readAllStandardOutput().contains("mp4"));
}

TEST_F(FilesNewVideoTest, ACancelledSaveDeletesTheCompressedVideo) {
    auto adder = flow();
    bool done = false;
    // Enters the flow past the sheet and the file dialog, straight at the compression.
    run(adder->compressAndSaveVideo(pickedPath), &done);
    ASSERT_TRUE(waitUntil([&] { return topAlert() != nullptr && topAlert()->findChild<QPlainTextEdit*>(); },
                          std::chrono::seconds(60)));
    const QString made = compressedIn();
    // The compressed file must exist while the dialog is open, or finding none after the cancel
    // would prove nothing.
    ASSERT_FALSE(made.isEmpty());
    answer(QStringLiteral("cta.cancel"));
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(compressedIn().isEmpty()) << compressedIn().toStdString();
}

TEST_F(FilesNewVideoTest, APageClosedDuringTheCompressionGetsNoSaveDialog) {
    auto adder = flow();
    auto* page = new QWidget;
    adder->setPage(page);
    bool done = false;
    // A QCoro task starts running at the call, so the flow has already reached its first
    // suspension when the page is deleted on the next line.
    run(adder->compressAndSaveVideo(pickedPath), &done);
    // Only the page goes; the window and its navigator stay.
    delete page;
    ASSERT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(60)));
    EXPECT_EQ(topAlert(), nullptr);
    // The one route left is the Home page that the fixture's SetUp pushes.
    EXPECT_EQ(navigator->routes().size(), 1u) << "the processing dialog is left open";
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(compressedIn().isEmpty()) << compressedIn().toStdString();
}

} // namespace
} // namespace orvo
