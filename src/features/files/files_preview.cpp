/*
 * Shows one file on screen and, where no viewer fits, offers to pass a copy to the system's
 * default application. FilesPreviewProgress obtains a usable copy and gives the prepared entity to
 * its callback, while FilesPreview follows the cubit's state and swaps the viewer inside a fixed
 * holder. openInOtherApp is a chain of suspensions (check, question, copy, launch) that tests the
 * navigator again before going on, since the window can close in between. The check and the
 * copying run on a worker; the widgets and dialogs stay outside those lambdas.
 */
#include "features/files/files_preview.h"

#include "features/files/hand_over_check.h"

#include "features/files/file_preview_csv.h"
#include "features/files/file_preview_pdf.h"
#include "features/files/file_preview_xls.h"
#include "features/files/media_file_preview_provider.h"
#include "features/files/media_files_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/private_files.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/outside_text.h"
#include "ui/widgets/placeholders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QUuid>
#include <QVBoxLayout>

namespace orvo {
namespace {

// Tries the picture first: the high thumbnail if it is set, else the ordinary one. An empty path
// or a picture that doesn't load falls through to the glyph with the extension below it.
QWidget* fileIcon(const MediaFileEntity& file, QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setObjectName(QStringLiteral("fileIcon"));
    icon->setAlignment(Qt::AlignCenter);
    const QString thumbnail = file.thumbnailHigh.value_or(file.thumbnail.value_or(QString()));
    QPixmap picture;
    if (!thumbnail.isEmpty() && picture.load(thumbnail)) {
        // Fits the picture into 96 by 96 without distorting it: 400 by 200 becomes 96 by 48.
        icon->setPixmap(picture.scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        return icon;
    }
    // The extension under a document glyph.
    auto* column = new QVBoxLayout(icon);
    column->setContentsMargins(0, 0, 0, 0);
    auto* glyph = new QLabel(icon);
    AppIcons::apply(glyph, MaterialIcon::insertDriveFile, 72);
    glyph->setAlignment(Qt::AlignCenter);
    auto* extension = new QLabel(file.fileExt.toUpper(), icon);
    // The extension comes from the file's name, so it must not be read as rich text.
    extension->setTextFormat(Qt::PlainText);
    extension->setAlignment(Qt::AlignCenter);
    column->addWidget(glyph);
    column->addWidget(extension);
    icon->setMinimumSize(96, 112);
    return icon;
}

QWidget* busyIndicator(QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->addStretch();
    layout->addWidget(new ScreenActionProgressIndicator(box), 0, Qt::AlignCenter);
    layout->addStretch();
    return box;
}

} // namespace

bool isLaunchableFile(const QString& path, const QString& extension) {
    return checkHandOver(path, QStringLiteral("x.") + extension).verdict == HandOverCheck::Verdict::launcher;
}

Task<> openInOtherApp(const FilePreviewContext& context, MediaFileEntity file) {
    Navigator& navigator = *context.navigator;
    QPointer<Navigator> guard(&navigator);
    const QString path = file.decryptedFilePath.value_or(QString());
    // Starts as a refusal, so a file without a decrypted copy ends in the launcher alert below and
    // never reaches the question or the copying.
    HandOverCheck check{HandOverCheck::Verdict::launcher, {}, {}};
    if (!path.isEmpty()) {
        // The lambda takes its own copies of path and name, so the worker thread shares no strings
        // with this coroutine.
        const HandOverCheck read =
            co_await runOnWorker([path, name = file.fileName] { return checkHandOver(path, name); });
        check = read;
    }
    // The navigator may have been destroyed during the check, and the dialogs below need it.
    if (!guard) {
        co_return;
    }
    // Tests for the one verdict that may pass, so a verdict added later is refused until it is
    // handled here. Anything but launcher gets the mismatch texts.
    if (check.verdict != HandOverCheck::Verdict::allowed) {
        const bool launcher = check.verdict == HandOverCheck::Verdict::launcher;
        // The content type is appended only in the mismatch case, as + binds tighter than the
        // conditional. The log gets neither the file's name nor its path.
        AppLog::warn(
            QStringLiteral("A file was not handed to another application: ") +
            (launcher ? QStringLiteral("a program") : QStringLiteral("its content is ") + check.contentType));
        AlertModal::Options refused;
        refused.message = launcher ? QStringLiteral("message.file.open_in_other_app_refused.message")
                                   : QStringLiteral("message.file.open_in_other_app_mismatch.message");
        refused.useTranslate = true;
        co_await AlertModal::show(navigator,
                                  launcher ? QStringLiteral("message.file.open_in_other_app_refused.title")
                                           : QStringLiteral("message.file.open_in_other_app_mismatch.title"),
                                  refused);
        co_return;
    }
    ConfirmationI18nDialog::Options ask;
    // Names the type from the check's result, the same extension the copy gets: "pdf" is shown as
    // "PDF".
    ask.translationParams.insert(QStringLiteral("type"), check.extension.toUpper());
    const bool yes = co_await ConfirmationI18nDialog::show(
        navigator, QStringLiteral("message.file.open_in_other_app.message"),
        QStringLiteral("message.file.open_in_other_app.title"), ask);
    if (!yes || !guard) {
        co_return;
    }
    // The other application goes by the name: it gets a copy named with the checked
    // extension, never the store's extension-less working copy. The copies sit in a
    // folder of their own, which the sign-out empties: the other program may still be
    // reading one after this returns.
    const QString folder = context.files ? context.files->handOverFolder() : QString();
    // A fresh UUID keeps hand-overs of the same file apart, which matters because QFile::copy
    // doesn't overwrite an existing target. It also keeps the user's file name out of the copy's
    // path.
    const QString copy = folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                         QLatin1Char('.') + check.extension;
    // Stays false when there is no hand-over folder, which leads to the failure alert below.
    bool copied = false;
    if (!folder.isEmpty()) {
        const bool made = co_await runOnWorker([path, folder, copy] {
            // The order counts: the folder is restricted before any content lands in it, and the
            // copy is restricted before it is opened elsewhere. The first step that fails skips
            // the rest.
            if (QDir().mkpath(folder) && PrivateFiles::restrictFolder(folder) && QFile::copy(path, copy) &&
                PrivateFiles::restrictFile(copy)) {
                return true;
            }
            // Removes a copy that was written but couldn't be restricted; if none was made, this
            // does nothing.
            QFile::remove(copy);
            return false;
        });
        copied = made;
    }
    if (!guard) {
        co_return;
    }
    // The launch is tried only after a complete copy, and both kinds of failure share one alert.
    if (!copied || !context.openExternally(copy)) {
        AlertModal::Options failed;
        failed.message = QStringLiteral("message.file.open_in_other_app_failed.message");
        failed.useTranslate = true;
        co_await AlertModal::show(navigator, QStringLiteral("message.file.open_in_other_app_failed.title"),
                                  failed);
    }
}

// Builds the icon and the button without a parent and passes them to EmptyPlaceholder through its
// options. The stretches above and below keep it in the vertical middle.
QWidget* notAvailablePlaceholder(const FilePreviewContext& context, const MediaFileEntity& file,
                                 QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("notAvailable"));
    auto* layout = new QVBoxLayout(box);
    layout->addStretch();
    auto* open = new PrimaryButtonOutline(uiText(QStringLiteral("cta.open_in_other_app")));
    open->setPadded(true);
    open->setObjectName(QStringLiteral("openInOtherApp"));
    EmptyPlaceholder::Options options;
    options.picture = fileIcon(file, nullptr);
    options.title = uiText(QStringLiteral("message.file.preview_not_available.title"));
    options.message = uiText(QStringLiteral("message.file.preview_not_available.message"));
    options.customAction = open;
    // Full width (never a narrower centred box, which cuts wrapped texts); its texts are centred.
    layout->addWidget(new EmptyPlaceholder(std::move(options), box));
    layout->addStretch();
    // Captures context and file by value, because the references end with this call while the
    // button can be pressed much later. The button therefore acts on the file as it was when the
    // placeholder was built.
    open->setOnPressed([context, file] {
        runDetached(openInOtherApp(context, file),
                    QStringLiteral("Opening a file in another application failed"));
    });
    return box;
}

// The holder gets its layout before anything else, since rebuild adds the viewer through it. The
// listener covers later states and the direct rebuild at the end covers the present one; a repeat
// for the same file returns early.
FilesPreview::FilesPreview(const FilePreviewContext& context, MediaFilePreviewCubit& cubit,
                           bool showCloseButton, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_cubit(cubit)
    , m_holder(new QWidget) {
    setObjectName(QStringLiteral("FilesPreview"));
    auto* holderLayout = new QVBoxLayout(m_holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    m_frame = new FilesFileScaffold(context, cubit, m_holder, showCloseButton, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
    // A weak pointer, so a state that arrives after the widget is gone is ignored.
    QPointer<FilesPreview> self(this);
    m_states = m_cubit.listen([self](const MediaFilePreviewState&) {
        if (self) {
            self->rebuild();
        }
    });
    rebuild();
}

// Compares a key of checksum and path with the one last built for. Starring a file changes
// neither, so the open viewer stays; a new decrypted copy changes the path and replaces it.
void FilesPreview::rebuild() {
    const MediaFileEntity& file = m_cubit.state().mediaFile;
    const QString path = file.decryptedFilePath.value_or(QString());
    // The row is still being read (a route that carried the id only).
    const bool known = !file.fileName.isEmpty();
    // The "?" stands in for the path while the name is empty, so the busy indicator has a key of
    // its own and the arriving row replaces it, even if that row has neither checksum nor path.
    const std::pair<QString, QString> key{file.checksum.value_or(QString()),
                                          known ? path : QStringLiteral("?")};
    if (m_builtFor == key && m_viewer != nullptr) {
        return;
    }
    m_builtFor = key;
    // Deleting a widget also takes it out of its layout, so the holder has one viewer at a time.
    // On the first build the pointer is null, which delete accepts.
    delete m_viewer;
    // Must come before the type tests, which would otherwise judge an entity that isn't filled in
    // yet.
    if (!known) {
        m_viewer = busyIndicator(m_holder);
    } else if (file.isCSV()) {
        m_viewer = new FilePreviewCsv(path, m_holder);
    } else if (file.isXLS()) {
        m_viewer = new FilePreviewXls(path, m_holder);
    } else if (file.isPDF()) {
        m_viewer = new FilePreviewPdf(path, m_context.pdfDocument(), m_holder);
    } else {
        m_viewer = notAvailablePlaceholder(m_context, file, m_holder);
    }
    m_holder->layout()->addWidget(m_viewer);
    // A child added to an already visible widget has to be shown explicitly.
    m_viewer->show();
    // Counts the busy indicator as a build too, but not the calls that returned early.
    ++m_builds;
}

// Takes the file from the cubit's state once and doesn't listen, so the placeholder keeps that
// file for as long as the screen exists.
FilesUnsupportedPreview::FilesUnsupportedPreview(const FilePreviewContext& context,
                                                 MediaFilePreviewCubit& cubit, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("FilesUnsupportedPreview"));
    m_frame = new FilesFileScaffold(context, cubit, notAvailablePlaceholder(context, cubit.state().mediaFile),
                                    false, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_frame);
}

// Reads the icon and name from the cubit's state once and starts preparing straight away, without
// waiting for a press.
FilesPreviewProgress::FilesPreviewProgress(const FilePreviewContext& context, MediaFilePreviewCubit& cubit,
                                           std::function<void(MediaFileEntity)> onPrepared, QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_cubit(cubit)
    , m_onPrepared(std::move(onPrepared)) {
    setObjectName(QStringLiteral("FilesPreviewProgress"));
    auto* column = new QVBoxLayout(this);
    column->addStretch();
    column->addWidget(fileIcon(cubit.state().mediaFile, this), 0, Qt::AlignCenter);
    m_spinner = new ScreenActionProgressIndicator(this);
    column->addWidget(m_spinner, 0, Qt::AlignCenter);
    auto* name = outsideLabel(cubit.state().mediaFile.fileName, this);
    // Keeps a file name that contains markup from being rendered as such.
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignCenter);
    column->addWidget(name);
    auto* retry = new PrimaryButtonOutline(uiText(QStringLiteral("cta.retry")));
    retry->setPadded(true);
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->hide();
    m_retry = retry;
    column->addWidget(retry, 0, Qt::AlignCenter);
    column->addStretch();
    retry->setOnPressed([this] { runDetached(prepare(), QStringLiteral("Preparing a file failed")); });
    // Comes last because prepare uses both m_retry and m_spinner.
    runDetached(prepare(), QStringLiteral("Preparing a file failed"));
}

// Runs one attempt, the first or a retry, and reads the file from the cubit anew each time. An
// exception and an empty result are treated alike: both end in the retry state.
Task<> FilesPreviewProgress::prepare() {
    QPointer<FilesPreviewProgress> self(this);
    m_failed = false;
    m_retry->hide();
    m_spinner->show();
    std::optional<MediaFileEntity> prepared;
    try {
        prepared = co_await m_context.files->prepareForViewer(m_cubit.state().mediaFile);
    } catch (...) {
        AppLog::error(QStringLiteral("Preparing a file for its preview failed"), std::current_exception());
    }
    // The screen can be closed during the wait. The pointer lives in the coroutine's frame, so it
    // can still be read then, and no member may be touched before this test.
    if (!self) {
        co_return;
    }
    if (!prepared) {
        m_failed = true;
        m_spinner->hide();
        m_retry->show();
        // Emitted after the state is set, so a slot that asks hasFailed() gets true.
        Q_EMIT failed();
        co_return;
    }
    // On success the spinner keeps running and the callback decides what comes next.
    m_onPrepared(*prepared);
}

} // namespace orvo
