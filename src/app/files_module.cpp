/*
 * Builds the objects behind the Files feature and ties them together with callbacks. build() makes
 * them in dependency order: view and selection state first, then the file and upload cubits, the
 * option handlers, and the tab scope that registers the routes. Many callbacks hold the module or
 * raw pointers into it and read its members only when they run, so the module has to outlive the
 * screens and tasks that use them. wireSnapAndSign() needs the file cubit that build() creates,
 * and the destructor takes back the attachment viewers and the signing bridge.
 */
#include "app/app_modules.h"

#include "app/files_tab_scope.h"
#include "app/save_dialog.h"
#include "app/security_holders.h"
#include "auth/auth_bloc.h"
#include "auth/in_app_lockout_cubit.h"
#include "engine/media/media_file_manager.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/audio/voice_player.h"
#include "features/conversation/attachment_preview_cubit.h"
#include "features/conversation/conversation_attachment_preview.h"
#include "features/files/conversation_printing.h"
#include "features/files/file_option_handlers.h"
#include "features/files/file_preview_csv.h"
#include "features/files/file_preview_pdf.h"
#include "features/files/file_preview_xls.h"
#include "features/files/files_audio_player.h"
#include "features/files/files_image_preview.h"
#include "features/files/files_pellary_list.h"
#include "features/files/files_preview.h"
#include "features/files/files_text_document_editor.h"
#include "features/files/files_video_preview.h"
#include "features/files/media_file_preview_provider.h"
#include "features/files/media_files_cubit.h"
#include "features/files/media_files_pellary_cubit.h"
#include "features/files/media_files_selection_cubit.h"
#include "features/files/media_files_view_cubit.h"
#include "features/files/print_backend.h"
#include "features/files/print_file_service.h"
#include "features/files/snap_and_sign.h"
#include "features/files/upload_to_cloud.h"
#include "features/startup/app_config_cubit.h"
#include "features/startup/receive_intent_cubit.h"
#include "features/visit_path/emr/emr_search_screens.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/platform/folder_watch.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"

namespace orvo {

// Only the screen registry exists after construction; the other holders stay null until build()
// fills them.
FilesModule::FilesModule(Navigator& navigator)
    : screens(navigator) {}
FilesModule::~FilesModule() {
    // The viewer callback captured this module, so it goes first, while the members it reads still
    // exist. The module's address is the owner key it was registered under.
    AttachmentViewers::clear(this);
    // A module destroyed without build() has no file cubit, and so nothing to release. The release
    // runs in the destructor body because the cubit itself is destroyed only afterwards, with the
    // other members.
    if (files) {
        SnapAndSign::release(*files);
    }
}

EmrPatientsDependencies emrFlowDependencies(std::shared_ptr<MediaFileManager> media) {
    EmrPatientsDependencies dependencies = EmrPatientsDependencies::real(media);
    // Replaces the default preview of the EMR flow with the conversation's attachment preview. The
    // lambda holds its own share of the media manager, so a preview opened late in the flow still
    // has one.
    dependencies.filePreview = [media](const MediaFileEntity& file, Navigator& navigator) -> QWidget* {
        auto* preview = new ConversationAttachmentPreview(
            file, false, false, std::make_unique<AttachmentPreviewCubit>(media), navigator);
        preview->embed();
        return preview;
    };
    return dependencies;
}
namespace {

// A route of another screen's owner, opened by name with the file's id only.
Task<> pushFileRoute(Navigator& navigator, const RouteHandle<FileViewerArgs>& route,
                     const MediaFileEntity& file) {
    // Only the id travels, so the receiving route has to look the file up again; changes made to
    // this entity alone would not arrive.
    co_await NavigatorUtils::pushAndWait(navigator, route, {.mediaFile = file.id});
}

// The options menu's reach outside the files layer: the system's save dialog,
// printing, and the screens other owners register by route name. The conversation
// picker is set by the scope, which holds the chat list.
FileOptionSeams fileOptionSeams(PrintFileService& printing,
                                std::function<Task<>(Navigator&, MediaFileEntity)> uploadToEmr) {
    // Fills the seams that need nothing from the module's later state. build() adds the
    // conversation picker, the uploads, the PDF conversion and the auto-upload setting before the
    // handlers are created.
    FileOptionSeams seams;
    seams.chooseSavePath = &chooseSavePathWithDialog;
    seams.uploadToEmr = std::move(uploadToEmr);
    seams.showUploadInfo = [](Navigator& navigator, MediaFileEntity file) -> Task<> {
        co_await pushFileRoute(navigator, routes::kFilesCloudFileInfo, file);
    };
    // The service is captured by reference: the module keeps it in printFiles, which has to live
    // as long as the handlers that store this callback.
    seams.print = [&printing](Navigator&, MediaFileEntity file) -> Task<> {
        co_await printing.onPrint(std::move(file));
    };
    return seams;
}

} // namespace

void FilesModule::wireSnapAndSign(Navigator& navigator, SecurityHolders* security,
                                  std::function<void()> showFilesTab) {
    // The fill-and-sign channel answers over the file holders; its screen context is the
    // main window's navigator and the security holders (the lock and the upload setting).
    SnapAndSign& bridge = SnapAndSign::initialize(*files);
    // Without the security holders the bridge exists but gets no context, and no unlock hook is
    // set.
    if (security == nullptr) {
        return;
    }
    SnapAndSignContext context;
    context.navigator = &navigator;
    context.selection = selection.get();
    // The inner coroutine takes its values as parameters instead of captures. Parameters are
    // copied into the coroutine frame, while captures stay in the lambda object, which is a
    // temporary gone by the end of this statement; an upload resumed later would then read freed
    // memory.
    context.uploadToPellary = [uploads = pellary.get()](std::int64_t id, MediaFileEntity file) {
        runDetached(
            [](MediaFilesPellaryCubit* queue, std::int64_t pellary, MediaFileEntity f) -> Task<> {
                co_await queue->uploadToPellary(pellary, std::move(f));
            }(uploads, id, std::move(file)),
            QStringLiteral("Uploading a signed document failed"));
    };
    // This and the callbacks below keep the raw pointer and read the state when called, so a
    // changed setting counts at once. The security holders must outlive the registered context.
    context.forceLock = [security] { security->inAppLockout.forceLock(); };
    context.inactivitySeconds = [security] {
        // The cast drops any part of a second: a limit of 90.5 s is reported as 90.
        return std::chrono::duration_cast<std::chrono::seconds>(
                   security->inAppLockout.state().maxInactivityTime)
            .count();
    };
    context.uploadToPellarySetting = [security] { return security->localSecurity.state().uploadToPellary; };
    context.showFilesTab = std::move(showFilesTab);
    bridge.registerContext(std::move(context));
    // Looks the bridge up at each unlock instead of capturing the reference from above, so an
    // unlock that finds no bridge does nothing. Assigning here replaces whatever handler the lock
    // held before.
    security->lock.onUnlocked = [] {
        if (SnapAndSign* signing = SnapAndSign::instance()) {
            runDetached(signing->checkRestoreState(),
                        QStringLiteral("Restoring the fill-and-sign state failed"));
        }
    };
}

// Registers one factory for all attachment kinds. With the tab built, a file that has a decrypted
// path gets the Files page's viewer; without the tab, only PDF, CSV and XLS documents get a plain
// one.
void FilesModule::installAttachmentViewers() {
    // The attachment preview opens the Files page's view of each kind, with its options; a
    // document without a viewer and a file of no known kind get that page's placeholder,
    // which still opens them in another application.
    AttachmentViewers::set(
        [this](AttachmentViewerKind kind, const MediaFileEntity& file) -> AttachmentViewer {
            const QString path = file.decryptedFilePath.value_or(QString());
            // Needs both a decrypted path and the tab. With no path, the checks further down
            // answer null for every kind, tab or not.
            if (!path.isEmpty() && tab) {
                // The Files page's views, below a holder that changes nothing stored.
                const FilePreviewContext& context = tab->context();
                // The player's folder is set before the audio viewer is built, and only for audio,
                // since the player is one shared object. Without a media manager its folder stays
                // as it was.
                if (const std::shared_ptr<MediaFileManager>& media = context.files->media();
                    media && kind == AttachmentViewerKind::audio) {
                    VoicePlayer::shared().setMediaFolder(media->userDecryptedFilesPath());
                }
                QWidget* shown = screens.make<MediaFilePreviewProvider>(
                    context, file, MediaFilePreviewHostSettings::attachment(),
                    [context, kind](MediaFilePreviewCubit& cubit) -> QWidget* {
                        // The false passed to the viewers marks a screen of its own, where
                        // FilesTabScope::buildDetail() passes true for the detail pane. The null
                        // after the switch covers a value outside the listed kinds.
                        switch (kind) {
                        case AttachmentViewerKind::video:
                            return new FilesVideoPreview(context, cubit, false);
                        case AttachmentViewerKind::image:
                            return new FilesImagePreview(context, cubit, false);
                        case AttachmentViewerKind::textDocument:
                            return new FilesTextDocumentEditor(context, cubit, false);
                        case AttachmentViewerKind::document:
                            return new FilesPreview(context, cubit, false);
                        case AttachmentViewerKind::unsupported:
                            return new FilesUnsupportedPreview(context, cubit);
                        case AttachmentViewerKind::audio:
                            return new FilesAudioPlayer(context, cubit, false);
                        }
                        return nullptr;
                    });
                // The viewer's frame names the file: the preview's close control goes there too.
                const QPointer<FilesFileScaffold> frame = shown->findChild<FilesFileScaffold*>();
                if (frame == nullptr) {
                    return shown;
                }
                return AttachmentViewer(shown, [frame]() -> QWidget* {
                    if (frame == nullptr) {
                        return nullptr;
                    }
                    // The close control is added first and then fetched; the order matters because
                    // the button returned is the one just added.
                    frame->addRouteClose();
                    return frame->routeCloseButton();
                });
            }
            // The fallback without the tab: other kinds have no plain viewer and get null.
            if (kind != AttachmentViewerKind::document || path.isEmpty()) {
                return nullptr;
            }
            if (file.isPDF()) {
                return new FilePreviewPdf(path, std::make_unique<PdfDocumentCubit>());
            }
            if (file.isCSV()) {
                return new FilePreviewCsv(path);
            }
            if (file.isXLS()) {
                return new FilePreviewXls(path);
            }
            return nullptr;
        },
        this);
}

// Call once before the other wiring. The order of the steps matters: constructors below take
// references to objects made above them, while links that point forward go through lambdas that
// read the member when called.
void FilesModule::build(Navigator& navigator, Seams seams) {
    // Files shared in by the desktop: there are none to check here, which it says once.
    receiveIntent = std::make_unique<ReceiveIntentCubit>();
    receiveIntent->init();
    printBackend = std::make_unique<LpPrintBackend>();
    // The service's alert callback returns nothing to wait on, so the dialog runs detached and a
    // failure is reported under the given text.
    printFiles = std::make_unique<PrintFileService>(
        *printBackend, [nav = &navigator](const QString& title, const QString& message) {
            AlertModal::Options options;
            options.message = message;
            options.useTranslate = true;
            runDetached(AlertModal::show(*nav, title, options),
                        QStringLiteral("Failed to show the print alert"));
        });
    folderWatcher = std::make_unique<InotifyFolderWatcher>();
    view = std::make_unique<MediaFilesViewCubit>();
    selection = std::make_unique<MediaFilesSelectionCubit>();
    MediaFilesAlerts fileAlerts;
    // Title and message are translation keys, and the value fills the "value" placeholder of the
    // translated text.
    fileAlerts.success = [nav = &navigator](const QString& titleKey, const QString& messageKey,
                                            const QString& value) {
        AlertModal::Options options;
        options.message = messageKey;
        options.tParams = QMap<QString, QString>{{QStringLiteral("value"), value}};
        options.useTranslate = true;
        runDetached(AlertModal::show(*nav, titleKey, options),
                    QStringLiteral("Failed to show the upload alert"));
    };
    fileAlerts.confirmRetry = [nav = &navigator](QString titleKey, QString messageKey,
                                                 QString value) -> Task<bool> {
        ConfirmationI18nDialog::Options options;
        options.negativeActionKey = QStringLiteral("cta.cancel");
        options.positiveActionKey = QStringLiteral("cta.retry");
        options.translationParams = {{QStringLiteral("value"), value}};
        // The dialog takes the message key ahead of the title key, while this callback and
        // AlertModal take the title first. The task ends with the person's choice, true for retry.
        const bool retry = co_await ConfirmationI18nDialog::show(*nav, messageKey, titleKey, options);
        co_return retry;
    };
    // The file cubit and the upload cubit need each other. pellary is still null on this line, so
    // the lambda captures the module and reads the member only when a retry is asked for.
    fileAlerts.retryUploads = [this] { pellary->forceUploadToPellary(); };
    files = std::make_unique<MediaFilesCubit>(*view, *folderWatcher, std::move(fileAlerts));
    // The other half of that link: the media manager is fetched through the file cubit on each
    // request, so the upload cubit keeps no pointer to one that has been replaced. The result can
    // be null.
    pellary = std::make_unique<MediaFilesPellaryCubit>([this] { return files->media().get(); });
    // The EMR search of the visit path, for the signed-in user, with the type and tag offered.
    auto uploadToEmr = [this, bloc = seams.auth,
                        showTab = seams.showFilesTab](Navigator& navigator, MediaFileEntity file) -> Task<> {
        // The user is read when the upload starts, not when the module is built. No auth bloc and
        // no session user are treated alike and throw to whoever awaits the task.
        const std::optional<AppUserEntity> user = bloc != nullptr ? bloc->state().sessionUser : std::nullopt;
        if (!user) {
            throw StateError(QStringLiteral("The EMR search needs a signed-in user"));
        }
        const std::optional<bool> started = co_await EmrSearchPatients::open(
            navigator, std::make_unique<EmrPatientsCubit>(*user, std::move(file), true, true,
                                                          emrFlowDependencies(files->media())));
        // An answer of false and no answer at all both mean that no upload began, so the screen
        // stays where it is.
        if (!started.value_or(false)) {
            co_return;
        }
        // The started upload shows in the EMR list: over the opened attachment it came from,
        // otherwise on the Files tab above its first page.
        // A toast floating over the attachment is not where the person is.
        const RoutePtr top = navigator.coveringTop();
        if (top != nullptr && top->nameOrEmpty() == routes::kChatAttachmentOpened.name()) {
            NavigatorUtils::push(navigator, routes::kFilesEmrList,
                                 {.selectionMode = false, .resetViewMode = true});
            co_return;
        }
        // The tab is switched first, then the routes above the first page are dropped, and only
        // then is the list pushed; pushed earlier, it would be popped with the others.
        if (showTab) {
            showTab();
        }
        navigator.popUntilIsFirst();
        NavigatorUtils::push(navigator, routes::kFilesEmrList,
                             {.selectionMode = false, .resetViewMode = false});
    };
    UploadToCloudSeams cloud;
    cloud.activeDestinations = &activePellaryTargets;
    cloud.defaultStore = userStorePellaryDefault();
    cloud.showFilesTab = seams.showFilesTab;
    uploadToCloud = std::make_unique<UploadToCloud>(navigator, *pellary, std::move(cloud));
    // Falls back to a function that answers false, so the users below can call it without testing
    // for an empty std::function.
    const std::function<bool()> autoUpload = seams.autoUpload ? seams.autoUpload : [] { return false; };
    FileOptionSeams optionSeams = fileOptionSeams(*printFiles, std::move(uploadToEmr));
    optionSeams.sendToConversation = std::move(seams.sendToConversation);
    optionSeams.uploadToPellary = [this](Navigator&, MediaFileEntity file) -> Task<> {
        co_await uploadToCloud->uploadFileToPellary(std::move(file), true);
    };
    // The setting is read when the conversion starts. The stored PDF then goes to the same upload
    // call as above, with false as its second argument.
    optionSeams.saveAsPdf = [this, autoUpload](Navigator& navigator, MediaFileEntity file) -> Task<> {
        co_await saveImageAsPdf(navigator, *files, *selection, std::move(file), autoUpload(),
                                [this](MediaFileEntity stored) -> Task<> {
                                    co_await uploadToCloud->uploadFileToPellary(std::move(stored), false);
                                });
    };
    optionSeams.autoUploadToPellary = autoUpload;
    options = std::make_unique<FileOptionHandlers>(*files, *selection, std::move(optionSeams));
    // The context is filled completely before the tab scope takes it, because that constructor
    // checks it with require(). Its pointers refer to members of this module.
    FilePreviewContext previews;
    previews.navigator = &navigator;
    previews.files = files.get();
    previews.selection = selection.get();
    previews.options = options.get();
    // Without a config cubit the EMR integration counts as off.
    previews.emrIntegrationEnabled = [config = seams.config] {
        return config != nullptr && config->isEmrIntegrationEnabled();
    };
    previews.openExternally = FilesTabScope::systemOpener();
    previews.pdfDocument = [] { return std::make_unique<PdfDocumentCubit>(); };
    previews.uploadToPellary = [this](MediaFileEntity file) -> Task<> {
        co_await uploadToCloud->uploadFileToPellary(std::move(file), false);
    };
    previews.autoUploadToPellary = autoUpload;
    tab = std::make_unique<FilesTabScope>(std::move(previews), *view, *pellary, seams.config, screens);
    ConversationPrinting::Seams printouts;
    // Reads the tab when a printout is shown; the closed callback is passed on and runs once the
    // preview is destroyed.
    printouts.showPreview = [this](MediaFileEntity printout, std::function<void()> closed) {
        tab->showModalPreview(std::move(printout), std::move(closed));
    };
    printouts.alert = [nav = &navigator](const QString& title, const QString& message) {
        AlertModal::Options options;
        options.message = message;
        options.useTranslate = true;
        runDetached(AlertModal::show(*nav, title, options), QStringLiteral("Failed to show the print alert"));
    };
    printing = std::make_unique<ConversationPrinting>(std::move(printouts));
    // The recorder route is already registered by now, but it asks for the hooks only when it
    // opens, so setting them afterwards is in time.
    tab->setRecorderHooks(std::move(seams.recorderHooks));
    installAttachmentViewers();
}

} // namespace orvo
