/*
 * Builds a signed-in user with a real store and a shown window, so tests can press controls and
 * read the holders' state. SetUp brings up keys, sign-in, the files cubit, the option handlers and
 * the window in that order, then fills `context` with pointers to them for the screens. Outside
 * actions such as uploads, printing and opening files are replaced by callbacks that record or do
 * nothing. TearDown takes this apart from the screens inwards, because the screens and handlers
 * borrow the holders without owning them.
 */
#pragma once

// A real encrypted user database and media store, the Files page's holders, the options
// handlers and a real window with the navigator, for the viewer and Files page tests.
#include "database/repositories/media_files_repository.h"
#include "engine/media/media_file_manager.h"
#include "features/files/file_option_handlers.h"
#include "features/files/file_preview_context.h"
#include "features/files/media_files_cubit.h"
#include "features/files/media_files_selection_cubit.h"
#include "features/files/media_files_view_cubit.h"
#include "features/files/pdf_document_cubit.h"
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
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvo::test {

class FilesScreensTest : public ::testing::Test {
protected:
    // The scratch databases and the sign-in use this same id, so the signed-in user is the one
    // whose store was made.
    static constexpr std::int64_t kUser = 1003;

    void SetUp() override {
        AppTheme::loadFonts();
        // The event bus is static and outlives a test, so it is reset here and again in TearDown
        // to keep one test's sign-in out of the next.
        AuthorizationEventsBlocMixin::resetBusForTesting();
        const KeptKeyPair pair = keptRsaPair(QStringLiteral("files-screens-user"));
        CryptoUtil::initialize(pair.publicPem, pair.privatePem);
        AuthorizationEventsBlocMixin::emitSignIn(kUser, false);
        MediaFilesAlerts alerts;
        alerts.success = [](const QString&, const QString&, const QString&) {};
        // Answers false, so a retry question is declined at once and no test waits on it.
        alerts.confirmRetry = [](QString, QString, QString) -> QCoro::Task<bool> { co_return false; };
        alerts.retryUploads = [] {};
        files = std::make_unique<MediaFilesCubit>(view, watcher, std::move(alerts));
        // The cubit loads after it is built. Tests begin once it reports success, so they do not
        // race with the first load.
        ASSERT_TRUE(waitUntil([&] { return files->state().status == StateStatusProcess::success; }));
        FileOptionSeams seams;
        // Gives no path, as a closed save dialog would.
        seams.chooseSavePath = [](Navigator&, QString, QString,
                                  QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        // Shared by the five seams that take a navigator and a file; sendToConversation has one
        // more parameter and needs its own.
        const auto none = [](Navigator&, MediaFileEntity) -> QCoro::Task<> { co_return; };
        seams.sendToConversation = [](Navigator&, MediaFileEntity, QString) -> QCoro::Task<> { co_return; };
        seams.uploadToPellary = none;
        seams.uploadToEmr = none;
        seams.showUploadInfo = none;
        seams.print = none;
        seams.saveAsPdf = none;
        seams.autoUploadToPellary = [] { return false; };
        handlers = std::make_unique<FileOptionHandlers>(*files, selection, std::move(seams));

        window.resize(1100, 720);
        pages->resize(window.size());
        // The base route. TearDown pops back to it, and a test that expects no dialog can count on
        // exactly one route.
        navigator->push(RouteSettings{QStringLiteral("Home"), std::nullopt}, new QWidget());
        window.show();
        // The mouse helpers send their clicks to windowHandle(), which exists after the window has
        // been shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

        // The context borrows raw pointers to the fixture's members, so no screen may outlive
        // them.
        context.navigator = navigator;
        context.files = files.get();
        context.selection = &selection;
        context.options = handlers.get();
        // The flag is read at each call, so a test can change emrEnabled after SetUp; autoUpload
        // works the same way.
        context.emrIntegrationEnabled = [this] { return emrEnabled; };
        context.openExternally = [this](const QString& path) {
            opened << path;
            return true;
        };
        context.uploadToPellary = [this](MediaFileEntity file) -> QCoro::Task<> {
            // A file without an id is recorded as -1, so the call still counts.
            uploaded.push_back(file.id.value_or(-1));
            co_return;
        };
        context.autoUploadToPellary = [this] { return autoUpload; };
        context.pdfDocument = [] { return std::make_unique<PdfDocumentCubit>(); };
    }
    void TearDown() override {
        // Pops the routes first, so dialogs and pages are closed in the usual way before any
        // leftover screen is deleted by hand.
        navigator->popUntilIsFirst();
        drainEvents();
        // The screens go before the holders they read, as they do with the composition root.
        QList<QPointer<QWidget>> screens;
        // The screens are collected first and deleted afterwards, because deleting during the
        // search would leave its list with dead pointers. They are matched by class name, which
        // spares this header from including them.
        for (QWidget* child : window.findChildren<QWidget*>()) {
            if (child->inherits("orvo::MediaFilePreviewProvider") || child->inherits("orvo::FilesList") ||
                child->inherits("orvo::FilesSnapAndSignList") || child->inherits("orvo::CameraPhoto")) {
                screens.append(child);
            }
        }
        for (const QPointer<QWidget>& screen : screens) {
            // One screen may contain another, such as a preview inside the Files page. Deleting
            // the outer one clears the QPointer of the inner one, and deleting null does nothing.
            delete screen.data();
        }
        // The handlers hold a reference to the files cubit, so they go before it. The cubit's
        // close is awaited before the object itself is destroyed.
        handlers.reset();
        await(files->close());
        files.reset();
        CryptoUtil::reset();
        AuthorizationEventsBlocMixin::resetBusForTesting();
        // The theme is one shared instance, so a brightness set by a test would otherwise carry
        // over.
        AppTheme::instance().setBrightness(Brightness::light);
    }

    // Stores the content through the media manager, where insertRow() writes just a database row
    // with a plain working copy.
    MediaFileEntity storeReal(const QString& name, const QByteArray& content,
                              MediaFileType type = MediaFileType::document) {
        const QString source = databases.support().file(QStringLiteral("sources/") + name);
        writeFile(source, content);
        return await(files->media()->createFile(source, name, type, MediaFileStatus::normal, std::nullopt,
                                                std::nullopt, std::nullopt, false, false, false));
    }
    // A row whose working copy is a small real file, with any size recorded.
    MediaFileEntity insertRow(const QString& name, std::int64_t size, bool starred = false) {
        const QString copy = databases.support().file(QStringLiteral("copies/") + name);
        writeFile(copy, "x");
        MediaFileEntity file;
        file.fileName = name;
        file.fileExt = QFileInfo(name).suffix();
        file.mediaType = mediaFileTypeFromExtensionOrMime(file.fileExt);
        // The recorded size is free to differ from the one-byte copy, so a test can have a large
        // file without writing one.
        file.size = size;
        file.isStarred = starred;
        file.timestamp = QDateTime::currentDateTimeUtc();
        file.checksum = QStringLiteral("sum-") + name;
        file.decryptedFilePath = copy;
        return await(MediaFilesRepository::insertMediaFile(file));
    }
    // Clicks through the window at the control's centre, so a widget lying on top of it would take
    // the press as it would from a user.
    void press(QWidget* control, Qt::MouseButton button = Qt::LeftButton) {
        ASSERT_NE(control, nullptr);
        ASSERT_TRUE(control->isVisible());
        QTest::mouseClick(window.windowHandle(), button, {},
                          control->mapTo(&window, control->rect().center()));
        drainEvents();
    }
    // `point` is in the coordinates of `within`, which suits rows and tiles that are drawn and
    // have no widget of their own.
    void pressAt(QWidget* within, QPoint point, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(window.windowHandle(), button, {}, within->mapTo(&window, point));
        drainEvents();
    }
    AlertDialog* topAlert() const {
        const Route* top = navigator->top();
        return top ? qobject_cast<AlertDialog*>(top->content()) : nullptr;
    }
    // Null both without an alert and without a matching button, so answer() can poll it until the
    // dialog has opened.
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
    void answer(const QString& key) {
        ASSERT_TRUE(waitUntil([&] { return alertButton(key) != nullptr; })) << key.toStdString();
        press(alertButton(key));
    }
    // Whether the control's label is drawn in `colour`: its ink, the pixel farthest from the
    // background at its corner, is that colour (antialiased edges hold every shade between).
    static bool drawsIn(QWidget* control, const QColor& colour) {
        const QImage image = control->grab().toImage();
        const QColor background = image.pixelColor(0, 0);
        // The sum of the differences in the three channels: colours that are 8 apart in red, green
        // and blue are 24 apart, the most that still passes below.
        const auto distance = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue());
        };
        // Starts from the background, so a control with nothing drawn on it is judged by its
        // background colour.
        QColor ink = background;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (distance(pixel, background) > distance(ink, background)) {
                    ink = pixel;
                }
            }
        }
        return distance(ink, colour) <= 24;
    }
    // Saves the window in both themes: "files_signed" gives files_signed_light.png and
    // files_signed_dark.png. The theme ends on light, so the steps after a screenshot go on under
    // the theme they started with.
    void screenshot(const char* name) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(brightness);
            window.update();
            drainEvents();
            const QString file =
                QStringLiteral("%1_%2.png")
                    .arg(QString::fromLatin1(name),
                         brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"));
            ASSERT_TRUE(
                window.grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        AppTheme::instance().setBrightness(Brightness::light);
    }
    // Runs a task to its end in later turns; `done` is set when it has ended.
    void run(QCoro::Task<> task, bool* done) {
        // The lambda captures nothing and takes the task and the flag as parameters. Parameters
        // are moved into the coroutine's frame, while captures would be gone with the temporary
        // lambda at the first suspension. `done` must stay alive until the task has ended.
        runDetached(
            [](QCoro::Task<> inner, bool* flag) -> QCoro::Task<> {
                co_await std::move(inner);
                *flag = true;
            }(std::move(task), done),
            QStringLiteral("test task"));
    }
    // Shows `content` as a page route of the navigator.
    void showPage(QWidget* content) {
        navigator->push(RouteSettings{QStringLiteral("Viewer"), std::nullopt}, content);
        drainEvents();
    }

    // Declared first and so destroyed last, after the holders and the window that use the store.
    ScratchDatabases databases{kUser};
    MediaFilesViewCubit view;
    MediaFilesSelectionCubit selection;
    InotifyFolderWatcher watcher;
    std::unique_ptr<MediaFilesCubit> files;
    std::unique_ptr<FileOptionHandlers> handlers;
    QWidget window;
    // The window is the Qt parent of the stack and the navigator and deletes them, so neither is
    // deleted in TearDown.
    QStackedWidget* pages = new QStackedWidget(&window);
    Navigator* navigator = new Navigator(&window, pages);
    FilePreviewContext context;
    bool emrEnabled = false;
    bool autoUpload = false;
    QStringList opened;
    std::vector<std::int64_t> uploaded;
};

} // namespace orvo::test
