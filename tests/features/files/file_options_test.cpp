// The options menu popup and its handlers over a real encrypted user database and
// media store, in a real window with the navigator; presses go through the window.
#include "database/logs/app_log_utils.h"
#include "database/repositories/media_files_repository.h"
#include "engine/media/media_file_manager.h"
#include "features/files/file_option_handlers.h"
#include "features/files/file_options_menu.h"
#include "features/files/media_files_cubit.h"
#include "features/files/media_files_selection_cubit.h"
#include "features/files/media_files_view_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/i18n/translations.h"
#include "support/database_test_support.h"
#include "support/test_keys.h"
#include "support/test_support.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::await;

// Drives FileOptionHandlers through saving, sending, renaming, deleting and the row menu, then
// checks the stored rows, the files on disk, the navigator's routes and the calls that went out.
// The fixture replaces the outward actions, such as uploading and printing, with seams that log a
// name and a file id. A handler that opens a dialog or menu stays suspended until it is answered,
// so those tests start it with run, wait for the popup, press something and wait for the done
// flag. Handlers expected to finish by themselves are simply awaited. The extension rule and the
// label size are tested without the fixture.
constexpr std::int64_t kUser = 1002;

// CryptoUtil holds the keys statically, so each SetUp that calls this needs the reset in TearDown,
// or the keys would carry over into the next test of the process.
void installUserKeys() {
    const test::KeptKeyPair pair = test::keptRsaPair(QStringLiteral("file-options-user"));
    CryptoUtil::initialize(pair.publicPem, pair.privatePem);
}

// Log of what the handlers passed to the seams, in call order. A file without an id is logged as
// -1, and an empty list is how a test shows that nothing was sent or uploaded.
struct SeamCalls {
    std::vector<std::pair<QString, std::int64_t>> calls; // seam, file id
    QString sentFromRoute;
    QString lastFileName;
};

class FileOptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clears the shared bus first, so that a sign-in left by an earlier test cannot reach the
        // objects built here.
        AuthorizationEventsBlocMixin::resetBusForTesting();
        installUserKeys();
        AuthorizationEventsBlocMixin::emitSignIn(kUser, false);
        MediaFilesAlerts alerts;
        alerts.success = [](const QString&, const QString&, const QString&) {};
        alerts.confirmRetry = [](QString, QString, QString) -> QCoro::Task<bool> { co_return false; };
        alerts.retryUploads = [] {};
        cubit = std::make_unique<MediaFilesCubit>(view, watcher, std::move(alerts));
        // The cubit loads on its own time; waiting for success means the tests start from a loaded
        // list and can use cubit->media().
        ASSERT_TRUE(test::waitUntil([&] { return cubit->state().status == StateStatusProcess::success; }));
        FileOptionSeams seams;
        // Reads chosenPath when the handler asks, not when the seam is built, so a test sets it
        // just before saving. An empty optional plays the part of a cancelled save dialog.
        seams.chooseSavePath = [this](Navigator&, QString, QString,
                                      QString) -> QCoro::Task<std::optional<QString>> {
            co_return chosenPath;
        };
        // Makes one logging seam per name. The name is captured as a bare pointer, so pass string
        // literals or something else that outlives the handlers.
        const auto record = [this](const char* name) {
            return [this, name](Navigator&, MediaFileEntity file) -> QCoro::Task<> {
                seamCalls.calls.emplace_back(QString::fromLatin1(name), file.id.value_or(-1));
                seamCalls.lastFileName = file.fileName;
                co_return;
            };
        };
        // Sending has a seam of its own because it also receives the route it was started from.
        seams.sendToConversation = [this](Navigator&, MediaFileEntity file, QString route) -> QCoro::Task<> {
            seamCalls.calls.emplace_back(QStringLiteral("send"), file.id.value_or(-1));
            seamCalls.sentFromRoute = route;
            co_return;
        };
        seams.uploadToPellary = record("pellary");
        seams.uploadToEmr = record("emr");
        seams.showUploadInfo = record("info");
        seams.print = record("print");
        seams.saveAsPdf = record("saveAsPdf");
        // Evaluated at each call, which lets a test flip autoUpload after SetUp has finished.
        seams.autoUploadToPellary = [this] { return autoUpload; };
        handlers = std::make_unique<FileOptionHandlers>(*cubit, selection, std::move(seams));

        window.resize(900, 700);
        // The page stack is a plain child of the window and gets its size by hand, so a test that
        // resizes the window must resize this too.
        pages->resize(window.size());
        // This page is the bottom route. Tests read a depth of 1 as "no dialog, menu or preview is
        // open".
        navigator->push(RouteSettings{QStringLiteral("FilesList"), std::nullopt}, new QWidget());
        window.show();
        // Presses are sent through windowHandle(), which is null until the window has been shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // The handlers were built on a reference to the cubit, so they go first. The cubit is then
    // closed and awaited before it is destroyed, and the keys are dropped after that, once nothing
    // here can still use them.
    void TearDown() override {
        handlers.reset();
        await(cubit->close());
        cubit.reset();
        CryptoUtil::reset();
        AuthorizationEventsBlocMixin::resetBusForTesting();
    }

    // Writes the plain content to a source file and has the media store import it, so the result
    // has a stored copy as well as a decrypted one at decryptedFilePath.
    MediaFileEntity storeReal(const QString& name, const QByteArray& content,
                              MediaFileType type = MediaFileType::document) {
        const QString source = databases.support().file(QStringLiteral("sources/") + name);
        test::writeFile(source, content);
        return await(cubit->media()->createFile(source, name, type, MediaFileStatus::normal, std::nullopt,
                                                std::nullopt, std::nullopt, false, false, false));
    }
    // Inserts a database row with no file behind it. The size is just a claimed number, which lets
    // a test reach the sending limit without writing that many bytes.
    MediaFileEntity insertRow(const QString& name, std::int64_t size = 10) {
        MediaFileEntity file;
        file.fileName = name;
        file.fileExt = QFileInfo(name).suffix();
        file.mediaType = MediaFileType::document;
        file.size = size;
        file.timestamp = QDateTime::currentDateTimeUtc();
        file.checksum = QStringLiteral("sum-") + name;
        return await(MediaFilesRepository::insertMediaFile(file));
    }
    // A press at the centre of a control, delivered to the window at that point.
    void press(QWidget* control) {
        // A null control, for example from alertButton finding no match, fails the test, but the
        // fatal assertion returns from this helper alone and the calling test runs on.
        ASSERT_NE(control, nullptr);
        const QPoint at = control->mapTo(&window, control->rect().center());
        // Going through the window leaves it to hit testing who gets the click, so a control
        // covered by another widget is not pressed.
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, at);
        test::drainEvents();
    }
    // Gives null when there is no route or when the top one holds something else, so tests can
    // poll it until the alert appears.
    AlertDialog* topAlert() const {
        const Route* top = navigator->top();
        return top ? qobject_cast<AlertDialog*>(top->content()) : nullptr;
    }
    FileOptionsMenu* openMenu() const {
        const Route* top = navigator->top();
        return top ? qobject_cast<FileOptionsMenu*>(top->content()) : nullptr;
    }
    // Finds a button by its translated label, so the key must be the one the dialog itself uses.
    // Null means no alert is on top or no button has that label.
    QPushButton* alertButton(const QString& key) const {
        AlertDialog* alert = topAlert();
        if (!alert) {
            return nullptr;
        }
        for (QPushButton* button : alert->buttons()) {
            if (button->text() == uiText(key)) {
                return button;
            }
        }
        return nullptr;
    }
    // Saves the window once per theme, for example files_options_menu_light.png and
    // files_options_menu_dark.png, and returns to light so that later checks run under the usual
    // theme.
    void screenshot(const char* name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(brightness);
            window.update();
            test::drainEvents();
            const QString file =
                QStringLiteral("%1_%2.png")
                    .arg(QString::fromLatin1(name),
                         brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"));
            ASSERT_TRUE(
                window.grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        AppTheme::instance().setBrightness(Brightness::light);
    }
    // Starts a handler without waiting for it, leaving the test free to answer its dialog. The
    // task and the flag travel as coroutine parameters, not captures, because the lambda is a
    // temporary and its captures would be gone after the first suspension. The flag must outlive
    // the task.
    bool run(QCoro::Task<> task, bool* done) {
        runDetached(
            [](QCoro::Task<> inner, bool* flag) -> QCoro::Task<> {
                // If the handler throws, the flag below stays false and the test's waitUntil
                // reports it as a timeout.
                co_await std::move(inner);
                *flag = true;
            }(std::move(task), done),
            QStringLiteral("option"));
        return true;
    }

    // Declared first so that it is constructed before the other members and destroyed after them.
    test::ScratchDatabases databases{kUser};
    MediaFilesViewCubit view;
    InotifyFolderWatcher watcher;
    MediaFilesSelectionCubit selection;
    std::unique_ptr<MediaFilesCubit> cubit;
    std::unique_ptr<FileOptionHandlers> handlers;
    std::optional<QString> chosenPath;
    SeamCalls seamCalls;
    bool autoUpload = false;
    QWidget window;
    // The window owns the page stack as its Qt parent. Both initializers use members declared
    // above them, so the order window, pages, navigator has to stay.
    QStackedWidget* pages = new QStackedWidget(&window);
    Navigator* navigator = new Navigator(&window, pages);
};

// The path as typed, the extension without its dot, and the path expected to be written.
struct SavePathCase {
    const char* typed;
    const char* ext;
    const char* written;
};

class SavePathTest : public ::testing::TestWithParam<SavePathCase> {};

TEST_P(SavePathTest, TheExtensionIsAppendedOnlyWhenThePathDoesNotEndWithIt) {
    const SavePathCase& c = GetParam();
    EXPECT_EQ(savePathWithExtension(QString::fromUtf8(c.typed), QString::fromUtf8(c.ext)),
              QString::fromUtf8(c.written));
}

// The cases pin a plain, case-sensitive suffix comparison that ignores the dot: "/tmp/copypdf"
// already ends with "pdf" and stays, while "/tmp/copy.PDF" does not and becomes
// "/tmp/copy.PDF.pdf". Any path ends with an empty extension, so "/tmp/notes" gains no trailing
// dot.
INSTANTIATE_TEST_SUITE_P(Cases, SavePathTest,
                         ::testing::Values(SavePathCase{"/tmp/copy", "pdf", "/tmp/copy.pdf"},
                                           SavePathCase{"/tmp/copy.pdf", "pdf", "/tmp/copy.pdf"},
                                           SavePathCase{"/tmp/copypdf", "pdf", "/tmp/copypdf"},
                                           SavePathCase{"/tmp/copy.PDF", "pdf", "/tmp/copy.PDF.pdf"},
                                           SavePathCase{"/tmp/notes", "", "/tmp/notes"}));

TEST_F(FileOptionsTest, ASavedCopyIsByteForByteTheDecryptedCopyWithPdfAppended) {
    // The bytes run 0, 31, 62 and so on, wrapping at 251: i = 8 gives 248 and i = 9 gives 28. The
    // pattern repeats every 251 bytes, which does not line up with power-of-two blocks, so a lost
    // or swapped block shows up in the comparison.
    QByteArray content;
    for (int i = 0; i < 200000; ++i) {
        content.append(char(i * 31 % 251));
    }
    const MediaFileEntity file = storeReal(QStringLiteral("scan.pdf"), content);
    ASSERT_TRUE(file.decryptedFilePath);
    const QString target = databases.support().file(QStringLiteral("out/my copy"));
    // Saving does not create folders, as the failed-save test below shows, so the target's folder
    // has to exist.
    QDir().mkpath(QFileInfo(target).absolutePath());
    // A file already stands at the final path, which makes the save prove that it replaces old
    // content.
    test::writeFile(target + QStringLiteral(".pdf"), "old content to be replaced");
    chosenPath = target;
    await(handlers->onSave(*navigator, file));
    // cmp exits with 0 for identical files and with another value for a difference or an
    // unreadable file. QProcess::execute gives a negative value if cmp cannot run, so that fails
    // too.
    const int rc =
        QProcess::execute(QStringLiteral("cmp"), {*file.decryptedFilePath, target + QStringLiteral(".pdf")});
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(QFile::exists(target)) << "nothing is written under the path as typed";
    EXPECT_EQ(navigator->depth(), 1) << "a successful save shows nothing";
}

TEST_F(FileOptionsTest, ASaveWithoutADecryptedCopyDecryptsTheStoredOneFirst) {
    const QByteArray content(5000, 'z');
    const MediaFileEntity file = storeReal(QStringLiteral("note.txt"), content);
    // With the decrypted copy gone, the content can come only from the store's own copy.
    ASSERT_TRUE(QFile::remove(*file.decryptedFilePath));
    const QString target = databases.support().file(QStringLiteral("out/note.txt"));
    QDir().mkpath(QFileInfo(target).absolutePath());
    chosenPath = target;
    await(handlers->onSave(*navigator, file));
    EXPECT_EQ(test::readText(target).toUtf8(), content);
}

TEST_F(FileOptionsTest, AFailedSaveShowsTheUnexpectedIssueAndLeavesNoFile) {
    const MediaFileEntity file = storeReal(QStringLiteral("scan.pdf"), QByteArray(100, 'a'));
    // The folder is deliberately not created, so the target cannot be opened for writing.
    const QString target = databases.support().file(QStringLiteral("missing-folder/copy.pdf"));
    chosenPath = target;
    bool done = false;
    // Awaiting here would hang, since the handler finishes only after the alert has been closed by
    // the press below.
    run(handlers->onSave(*navigator, file), &done);
    ASSERT_TRUE(test::waitUntil([&] { return topAlert() != nullptr; }));
    EXPECT_EQ(topAlert()->titleLabel()->text(), uiText(QStringLiteral("message.issue.unexpected")));
    EXPECT_FALSE(QFile::exists(target));
    ASSERT_FALSE(topAlert()->buttons().isEmpty());
    press(topAlert()->buttons().first());
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
}

TEST_F(FileOptionsTest, ACancelledSaveDialogWritesNothingAndShowsNothing) {
    const MediaFileEntity file = storeReal(QStringLiteral("scan.pdf"), QByteArray(100, 'a'));
    chosenPath = std::nullopt;
    await(handlers->onSave(*navigator, file));
    EXPECT_EQ(navigator->depth(), 1);
}

TEST_F(FileOptionsTest, TwentyMebibytesGetsTheSizeAlertAndOneByteLessOpensTheConversationPicker) {
    // The limit itself is already refused: a file of exactly kMaxSendFileBytes gets the alert, and
    // one byte less goes through to the send seam.
    const MediaFileEntity big = insertRow(QStringLiteral("big.pdf"), kMaxSendFileBytes);
    const MediaFileEntity fits = insertRow(QStringLiteral("fits.pdf"), kMaxSendFileBytes - 1);

    bool done = false;
    run(handlers->onAttachAndSend(*navigator, big, QStringLiteral("FilesList")), &done);
    ASSERT_TRUE(test::waitUntil([&] { return topAlert() != nullptr; }));
    EXPECT_EQ(topAlert()->titleLabel()->text(), QStringLiteral("File is too big"));
    EXPECT_TRUE(
        topAlert()->messageLabel()->text().contains(AppLogUtils::humanReadableSize(kMaxSendFileBytes)))
        << topAlert()->messageLabel()->text().toStdString();
    EXPECT_TRUE(seamCalls.calls.empty());
    press(topAlert()->buttons().first());
    ASSERT_TRUE(test::waitUntil([&] { return done; }));

    await(handlers->onAttachAndSend(*navigator, fits, QStringLiteral("FilesList")));
    ASSERT_EQ(seamCalls.calls.size(), 1u);
    EXPECT_EQ(seamCalls.calls[0], (std::pair<QString, std::int64_t>(QStringLiteral("send"), *fits.id)));
    EXPECT_EQ(seamCalls.sentFromRoute, QStringLiteral("FilesList"));
}

// One combination of which file is deleted and how the dialog is answered; the name becomes the
// test's suffix.
struct DeleteCase {
    const char* name;
    bool deletePaneFile;
    bool confirm;
};

class FileDeleteTest : public FileOptionsTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(FileDeleteTest, DeletingAfterConfirmationClearsThePaneOnlyForItsOwnFile) {
    const DeleteCase& c = GetParam();
    const MediaFileEntity shown = storeReal(QStringLiteral("shown.txt"), "shown");
    const MediaFileEntity other = storeReal(QStringLiteral("other.txt"), "other");
    selection.select(shown);
    // The selection is waited for, because the later check that the pane was cleared means nothing
    // unless it held a file first.
    ASSERT_TRUE(test::waitUntil([&] { return selection.state().file.has_value(); }));
    const MediaFileEntity target = c.deletePaneFile ? shown : other;
    // A preview shown over the list: a confirmed delete closes it.
    navigator->push(RouteSettings{QStringLiteral("FilesPreview"), std::nullopt}, new QWidget());

    bool done = false;
    run(handlers->onDelete(*navigator, target), &done);
    ASSERT_TRUE(test::waitUntil([&] { return topAlert() != nullptr; }));
    EXPECT_EQ(topAlert()->titleLabel()->text(), uiText(QStringLiteral("message.file.delete_file.title")));
    press(alertButton(c.confirm ? QStringLiteral("cta.delete") : QStringLiteral("cta.cancel")));
    ASSERT_TRUE(test::waitUntil([&] { return done; }));

    const std::optional<MediaFileEntity> stored = await(MediaFilesRepository::findById(*target.id));
    // Cancelling must leave everything in place: the preview still on top, the pane still filled
    // and the row not marked deleted.
    if (!c.confirm) {
        EXPECT_EQ(navigator->routeNames().last(), QStringLiteral("FilesPreview"));
        EXPECT_TRUE(selection.state().file.has_value());
        ASSERT_TRUE(stored);
        EXPECT_NE(stored->status, MediaFileStatus::deleted);
        return;
    }
    EXPECT_EQ(navigator->routeNames().last(), QStringLiteral("FilesList")) << "the preview closed";
    // For PaneFile deletePaneFile is true and the pane must be empty; for OtherFile it is false
    // and the pane must still hold shown.txt.
    EXPECT_EQ(selection.state().file.has_value(), !c.deletePaneFile);
    // Both outcomes count as deleted: the row is gone, or it remains with the deleted status.
    EXPECT_TRUE(!stored || stored->status == MediaFileStatus::deleted);
    EXPECT_FALSE(QFile::exists(*target.decryptedFilePath));
}

INSTANTIATE_TEST_SUITE_P(Cases, FileDeleteTest,
                         ::testing::Values(DeleteCase{"PaneFile", true, true},
                                           DeleteCase{"OtherFile", false, true},
                                           DeleteCase{"Cancelled", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileOptionsTest, TheRowMenuListsItsEntriesInOrderAndAPressOnStarStarsTheFile) {
    const MediaFileEntity file =
        storeReal(QStringLiteral("photo.jpg"), QByteArray(300, 'p'), MediaFileType::image);
    // A real widget on the bottom page serves as the pressed control, so the expected menu
    // position comes from mapped window coordinates and not from fixed numbers.
    QWidget* anchor = new QWidget(navigator->routes().front()->content());
    anchor->setGeometry(120, 80, 32, 32);
    anchor->show();
    const QRect at(anchor->mapTo(&window, QPoint(0, 0)), anchor->size());

    bool done = false;
    // The rectangle has the control's top-left corner but no height, and the menu is expected at
    // that very corner, over the control. With these flags the list has no uploadToEmr entry;
    // FileDispatchTest passes true for both and presses it.
    run(handlers->openRowMenu(*navigator, file, QRect(at.left(), at.top(), at.width(), 0), false, true),
        &done);
    ASSERT_TRUE(test::waitUntil([&] { return openMenu() != nullptr; }));
    FileOptionsMenu* menu = openMenu();
    std::vector<MediaFilePreviewOption> shown;
    for (FileOptionsMenuRow* row : menu->rows()) {
        shown.push_back(row->entry().option);
    }
    using O = MediaFilePreviewOption;
    EXPECT_EQ(shown, (std::vector<O>{O::attachAndSend, O::uploadToPellary, O::rename, O::toggleStarred,
                                     O::saveAsPdf, O::print, O::cloudInfo, O::save, O::delete_}));
    EXPECT_EQ(menu->row(O::toggleStarred)->text(), uiText(QStringLiteral("cta.file.options.addToStarred")));
    EXPECT_EQ(menu->mapTo(&window, QPoint(0, 0)), at.topLeft()) << "the menu opens at the pressed control";
    // Taken before the press below, which closes the menu.
    screenshot("files_options_menu");

    press(menu->row(O::toggleStarred));
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_TRUE(await(MediaFilesRepository::findById(*file.id))->isStarred);
}

TEST_F(FileOptionsTest, ATapOutsideTheMenuDismissesItAndRunsNothing) {
    const MediaFileEntity file = storeReal(QStringLiteral("doc.pdf"), QByteArray(300, 'd'));
    bool done = false;
    run(handlers->openRowMenu(*navigator, file, QRect(40, 40, 32, 0), false, false), &done);
    ASSERT_TRUE(test::waitUntil([&] { return openMenu() != nullptr; }));
    // The window is 900 by 700, so this point lies 20 pixels inside its bottom-right corner, far
    // from the menu opened near the top left.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(880, 680));
    // The handler must also finish when nothing was chosen, or its caller would wait forever.
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_TRUE(seamCalls.calls.empty());
    EXPECT_FALSE(await(MediaFilesRepository::findById(*file.id))->isStarred);
}

// Pairs a menu option with the name its seam logs. Rename, star, save and delete are missing
// because they do their work without such a seam and have tests of their own.
struct DispatchCase {
    MediaFilePreviewOption option;
    const char* seam;
};

class FileDispatchTest : public FileOptionsTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(FileDispatchTest, AChosenOptionReachesItsHandlerWithTheFile) {
    const MediaFileEntity file =
        storeReal(QStringLiteral("pic.png"), QByteArray(64, 'i'), MediaFileType::image);
    bool done = false;
    run(handlers->openRowMenu(*navigator, file, QRect(300, 200, 32, 0), true, true), &done);
    ASSERT_TRUE(test::waitUntil([&] { return openMenu() != nullptr; }));
    press(openMenu()->row(GetParam().option));
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    // Exactly one call: a second seam firing fails as much as none, and the index below needs the
    // entry.
    ASSERT_EQ(seamCalls.calls.size(), 1u);
    EXPECT_EQ(seamCalls.calls[0],
              (std::pair<QString, std::int64_t>(QString::fromLatin1(GetParam().seam), *file.id)));
}

// attachAndSend reaches its seam because the 64-byte file is far below the sending limit; a larger
// one would stop at the size alert.
INSTANTIATE_TEST_SUITE_P(Cases, FileDispatchTest,
                         ::testing::Values(DispatchCase{MediaFilePreviewOption::uploadToPellary, "pellary"},
                                           DispatchCase{MediaFilePreviewOption::uploadToEmr, "emr"},
                                           DispatchCase{MediaFilePreviewOption::saveAsPdf, "saveAsPdf"},
                                           DispatchCase{MediaFilePreviewOption::print, "print"},
                                           DispatchCase{MediaFilePreviewOption::cloudInfo, "info"},
                                           DispatchCase{MediaFilePreviewOption::attachAndSend, "send"}));

// The answer to the dialog and the auto-upload setting, followed by the name expected in the
// database and whether the upload seam should have been called.
struct RenameCase {
    const char* name;
    bool save;
    bool uploadSwitch;
    const char* storedName;
    bool uploaded;
};

class FileRenameTest : public FileOptionsTest, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(FileRenameTest, TheRenameDialogRenamesAndUploadsTheRenamedFileOnlyWhenAsked) {
    const RenameCase& c = GetParam();
    autoUpload = c.uploadSwitch;
    const MediaFileEntity file = storeReal(QStringLiteral("scan.pdf"), QByteArray(50, 's'));
    bool done = false;
    run(handlers->onRename(*navigator, file), &done);
    ASSERT_TRUE(test::waitUntil([&] { return topAlert() != nullptr; }));
    auto* field = topAlert()->findChild<QPlainTextEdit*>();
    ASSERT_NE(field, nullptr);
    // The dialog offers the name without its extension, and saving puts it back: scan.pdf is
    // edited as "scan", and typing "report" stores report.pdf.
    EXPECT_EQ(field->toPlainText(), QStringLiteral("scan"));
    press(field);
    // Selecting everything first makes the typed text replace the old name; otherwise it would be
    // added to it. The shortcut goes to the window and reaches the field through the focus gained
    // by the press.
    QTest::keyClick(window.windowHandle(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, QStringLiteral("report"));
    press(alertButton(c.save ? QStringLiteral("cta.save") : QStringLiteral("cta.cancel")));
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_EQ(await(MediaFilesRepository::findById(*file.id))->fileName, QString::fromUtf8(c.storedName));
    if (c.uploaded) {
        ASSERT_EQ(seamCalls.calls.size(), 1u);
        EXPECT_EQ(seamCalls.calls[0],
                  (std::pair<QString, std::int64_t>(QStringLiteral("pellary"), *file.id)));
    } else {
        EXPECT_TRUE(seamCalls.calls.empty());
    }
}

// The cancelled case leaves the switch on, which shows that the upload depends on a completed
// rename and not on the setting alone.
INSTANTIATE_TEST_SUITE_P(Cases, FileRenameTest,
                         ::testing::Values(RenameCase{"SavedWithUpload", true, true, "report.pdf", true},
                                           RenameCase{"SavedWithoutUpload", true, false, "report.pdf", false},
                                           RenameCase{"CancelledWithTheSwitchOn", false, true, "scan.pdf",
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Run as TextDamping.* so that ctest also runs it with the desktop's text at twice its size
// (orvo_files_text_damping_large_text): the file options menu's labels keep their designed size.
TEST(TextDamping, TheFileOptionsMenusLabelsKeepTheirDesignedSize) {
    const double scale = systemTextScale();
    // Where the variable is set, this confirms that the scaled run really is scaled: 192 dpi must
    // give a scale of 2.
    if (qEnvironmentVariableIsSet("QT_FONT_DPI")) {
        ASSERT_DOUBLE_EQ(scale, qEnvironmentVariableIntValue("QT_FONT_DPI") / 96.0);
    }
    const QFont font = FileOptionsMenuRow::labelFont();
    // Turns points into drawn pixels, at 96 pixels and 72 points to the inch, times the desktop's
    // scale. For a designed size of 16 at scale 2 the font must have 6 points, since 6 * 96 * 2 /
    // 72 = 16.
    EXPECT_NEAR(font.pointSizeF() * 96.0 * scale / 72.0, currentTheme().textTheme.body.size, 0.01);
}

} // namespace
} // namespace orvo
