/*
 * Registers the routes of the Files feature, builds the Files tab and its detail pane, and opens
 * the lists a file can be picked from. The flows push a route by its handle and wait; the screen
 * closes its own route with a QVariant, which the flow turns back into a file or into nothing. One
 * FilePreviewContext, checked in the constructor, is shared by the screens built here. The
 * registered builders capture the scope and run at each opening, so the scope must outlive the
 * routes. Recorder hooks arrive after construction and are needed only when the recorder opens.
 */
#include "app/files_tab_scope.h"

#include "engine/media/media_file_manager.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/navigator_utils.h"
#include "features/audio/voice_player.h"
#include "features/files/camera_photo.h"
#include "features/files/files_audio_player.h"
#include "features/files/files_audio_record.h"
#include "features/files/files_image_preview.h"
#include "features/files/files_list.h"
#include "features/files/files_new_file.h"
#include "features/files/files_pellary_list.h"
#include "features/files/files_preview.h"
#include "features/files/files_snap_and_sign_list.h"
#include "features/files/files_text_document_editor.h"
#include "features/files/files_video_preview.h"
#include "features/files/media_file_preview_provider.h"
#include "features/files/media_files_cubit.h"
#include "features/files/media_files_selection_cubit.h"
#include "features/files/media_files_view_cubit.h"
#include "features/startup/app_config_cubit.h"
#include "foundation/errors/argument_error.h"
#include "ui/dialogs/dialog_kit.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QUrl>

namespace orvo {
namespace {

// Closes the route that shows `content` with the answer.
void closeRouteOf(Navigator& navigator, const QWidget* content, const QVariant& answer) {
    // The answer is what the pushAndWait() call that opened the route resumes with. The route is
    // found by its content, so other routes lying above it do not matter.
    navigator.removeRouteOf(content, answer);
}

// A list of files on a modal page that answers the file picked in it; a tap outside
// closes it only when nothing is to be picked.
template <typename List> NamedRoute pickingListRoute(Navigator* navigator, List* list, bool selectionMode) {
    // The list is also the connection's context object, so the connection ends with it and the
    // captured pointer is not used after the list is gone.
    QObject::connect(list, &List::picked, list, [navigator, list](const MediaFileEntity& file) {
        closeRouteOf(*navigator, list, QVariant::fromValue(file));
    });
    NamedRoute route;
    route.content = list;
    route.kind = RouteKind::modalPage;
    // The choice is fixed when the route is built: opened with selectionMode true the barrier does
    // not dismiss, with false it does.
    route.configure = [selectionMode](Route& r) { r.barrierDismissible = !selectionMode; };
    return route;
}

// The document shown over the screen: nothing behind it says how to leave, so it closes itself.
QWidget* modalFilesPreview(const FilePreviewContext& context, MediaFilePreviewCubit& cubit) {
    auto* preview = new FilesPreview(context, cubit, false);
    // Added here because the route table adds a close control only to routes that a tap outside
    // does not close, and this one is dismissible. showModalPreview() builds the same screen
    // without the table and needs it too.
    preview->frame()->addRouteClose();
    return preview;
}

// The stored file a route names by id; its row fills in as the host follows it.
MediaFileEntity fileOf(const FileViewerArgs& arguments) {
    // Only the id is set. The other fields keep their defaults, so callers must not decide
    // anything by type or path from this entity.
    MediaFileEntity file;
    file.id = arguments.mediaFile;
    return file;
}

// Shared by the cloud-store and EMR flows. It is awaited, so those flows end only after the alert
// has been closed.
Task<> pellaryDisabledAlert(Navigator& navigator) {
    AlertModal::Options options;
    options.message = QStringLiteral("message.conversation.upload_pellary_disabled.message");
    options.useTranslate = true;
    co_await AlertModal::show(navigator, QStringLiteral("message.conversation.upload_pellary_disabled.title"),
                              options);
}

// The voice player opens files of the signed-in user's decrypted media only.
void followMediaFolder(const FilePreviewContext& context) {
    // Called before an audio player or recorder is built, so that the shared player already has
    // its folder. Without a media manager the previous folder stays.
    if (const std::shared_ptr<MediaFileManager>& media = context.files->media()) {
        VoicePlayer::shared().setMediaFolder(media->userDecryptedFilesPath());
    }
}

std::optional<MediaFileEntity> answerOf(const QVariant& result) {
    // A route left without a choice answers an empty QVariant, which cannot be converted and so
    // becomes nullopt.
    if (result.canConvert<MediaFileEntity>()) {
        return result.value<MediaFileEntity>();
    }
    return std::nullopt;
}

} // namespace

FilesTabScope::Opener FilesTabScope::systemOpener() {
    // fromLocalFile() treats the text as a path and not as a URL, so a name such as "scan #2.pdf"
    // keeps its "#2" instead of losing it as a fragment. The result says whether the desktop
    // accepted the request.
    return [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
}

FilesTabScope::FilesTabScope(FilePreviewContext context, MediaFilesViewCubit& view,
                             MediaFilesPellaryCubit& uploads, AppConfigCubit* config, ModuleScreens& screens)
    : m_context(std::move(context))
    , m_view(view)
    , m_uploads(uploads)
    , m_config(config)
    , m_screens(screens) {
    // The check comes before the registration, so a context that fails it leaves no routes behind
    // that point at this scope.
    m_context.require();
    registerRoutes();
}

FilesTabScope::~FilesTabScope() = default;

// The handles tie a route name to its argument type and have no screen until registerRoutes()
// binds them. Where a screen class declares its own route name, the handle takes that constant, so
// both stay the same.
const RouteHandle<FilesListArgs> routes::kFilesList{"FilesList"};
const RouteHandle<FilesUploadsListArgs> routes::kFilesPellaryList{FilesPellaryList::kRouteName};
const RouteHandle<FilesUploadsListArgs> routes::kFilesEmrList{FilesPellaryList::kEmrRouteName};
const RouteHandle<FilesUploadsListArgs> routes::kFilesSnapAndSignList{FilesSnapAndSignList::kRouteName};
const RouteHandle<FileViewerArgs> routes::kFilesCloudFileInfo{FilesCloudFileInfo::kRouteName};
const RouteHandle<FileViewerArgs> routes::kFilesPreview{"FilesPreview"};
const RouteHandle<FileViewerArgs> routes::kFilesPreviewModal{"FilesPreviewModal"};
const RouteHandle<FileViewerArgs> routes::kFilesUnsupportedPreview{"FilesUnsupportedPreview"};
const RouteHandle<FileViewerArgs> routes::kFilesImagePreview{"FilesImagePreview"};
const RouteHandle<FileViewerArgs> routes::kFilesVideoPreview{"FilesVideoPreview"};
const RouteHandle<FileViewerArgs> routes::kFilesAudioPlayer{FilesAudioPlayer::kRouteName};
const RouteHandle<FileViewerArgs> routes::kFilesTextDocumentEdit{"FilesTextDocumentEdit"};
const RouteHandle<NoArgs> routes::kFilesTextDocumentNew{"FilesTextDocumentNew"};
const RouteHandle<NoArgs> routes::kFilesAudioRecord{FilesAudioRecord::kRouteName};
const RouteHandle<CameraPhotoArgs> routes::kCameraPhotoScreen{"CameraPhotoScreen"};

// Runs once, from the constructor. The closures keep the scope's address and build a new screen
// for each opening.
void FilesTabScope::registerRoutes() {
    // Wraps a widget builder as a named route. Args is deduced from the builder as well as from
    // the handle, and a bare lambda does not match std::function during deduction; this is why the
    // callers spell out the std::function type.
    const auto page = [this]<typename Args>(const RouteHandle<Args>& handle,
                                            std::function<QWidget*(const Args&)> build, RouteKind kind,
                                            bool dismissible) {
        m_screens.route(handle, [build = std::move(build), kind, dismissible](const Args& arguments) {
            NamedRoute route;
            route.content = build(arguments);
            route.kind = kind;
            // For a route that is not dismissible no configure function is set, so the Route keeps
            // its own default.
            if (dismissible) {
                route.configure = [](Route& r) { r.barrierDismissible = true; };
            }
            return route;
        });
    };
    // The viewer routes: each hosts one file below the preview host, with the host
    // settings its route fixes and the viewer screen it builds.
    using Settings = MediaFilePreviewHostSettings (*)(const FileViewerArgs&);
    using Viewer = QWidget* (*)(const FilePreviewContext&, MediaFilePreviewCubit&);
    // Settings and viewer are plain function pointers, so the lambdas in the table cannot capture.
    // Whatever they need, such as the context and the cubit, has to come in as arguments.
    struct ViewerRoute {
        const RouteHandle<FileViewerArgs>* route;
        Settings settings;
        Viewer viewer;
        RouteKind kind;
        bool dismissible;
    };
    // The table is static and shared by all scopes, so it must hold nothing that belongs to one of
    // them; the loop below adds the scope.
    static const ViewerRoute viewers[] = {
        {&routes::kFilesPreview,
         [](const FileViewerArgs& a) { return MediaFilePreviewHostSettings::route(a.cloudFile); },
         [](const FilePreviewContext& c, MediaFilePreviewCubit& h) -> QWidget* {
             return new FilesPreview(c, h, false);
         },
         RouteKind::page, false},
        {&routes::kFilesPreviewModal,
         [](const FileViewerArgs&) { return MediaFilePreviewHostSettings::routeModal(); },
         [](const FilePreviewContext& c, MediaFilePreviewCubit& h) -> QWidget* {
             return modalFilesPreview(c, h);
         },
         RouteKind::modalPage, true},
        {&routes::kFilesUnsupportedPreview,
         [](const FileViewerArgs& a) { return MediaFilePreviewHostSettings::route(a.cloudFile); },
         [](const FilePreviewContext& c, MediaFilePreviewCubit& h) -> QWidget* {
             return new FilesUnsupportedPreview(c, h);
         },
         RouteKind::page, false},
        {&routes::kFilesImagePreview,
         [](const FileViewerArgs& a) { return MediaFilePreviewHostSettings::route(a.cloudFile); },
         [](const FilePreviewContext& c, MediaFilePreviewCubit& h) -> QWidget* {
             return new FilesImagePreview(c, h, false);
         },
         RouteKind::page, false},
        {&routes::kFilesVideoPreview,
         [](const FileViewerArgs& a) { return MediaFilePreviewHostSettings::route(a.cloudFile); },
         [](const FilePreviewContext& c, MediaFilePreviewCubit& h) -> QWidget* {
             return new FilesVideoPreview(c, h, false);
         },
         RouteKind::page, false},
        {&routes::kFilesAudioPlayer,
         [](const FileViewerArgs& a) { return MediaFilePreviewHostSettings::route(a.cloudFile); },
         [](const FilePreviewContext& c, MediaFilePreviewCubit& h) -> QWidget* {
             // Runs at each opening, so the player follows the media manager that is current then,
             // not the one at registration.
             followMediaFolder(c);
             return new FilesAudioPlayer(c, h, false);
         },
         RouteKind::modalPage, false},
        {&routes::kFilesTextDocumentEdit,
         [](const FileViewerArgs& a) { return MediaFilePreviewHostSettings::routeEdit(a.cloudFile); },
         [](const FilePreviewContext& c, MediaFilePreviewCubit& h) -> QWidget* {
             // The editing route differs from the other viewers in its host settings, routeEdit()
             // in place of route().
             return new FilesTextDocumentEditor(c, h, false);
         },
         RouteKind::page, false},
    };
    // Binds each row to its route. Host settings are computed at opening from the arguments, since
    // the cloudFile field can differ from one push to the next.
    for (const ViewerRoute& viewer : viewers) {
        page(*viewer.route,
             std::function<QWidget*(const FileViewerArgs&)>(
                 [this, viewer](const FileViewerArgs& a) -> QWidget* {
                     return new MediaFilePreviewProvider(
                         m_context, fileOf(a), viewer.settings(a),
                         [this, make = viewer.viewer,
                          closesItself = !viewer.dismissible](MediaFilePreviewCubit& c) {
                             // Example: the image route has dismissible false, so closesItself is
                             // true and its frame gets a close control. The modal preview has
                             // dismissible true and is skipped here, having added its own in
                             // modalFilesPreview(); a second one would appear otherwise. A viewer
                             // without such a frame is returned as it is.
                             QWidget* shown = make(m_context, c);
                             // A viewer that a tap beside it does not close has no back button in its
                             // frame, so nothing else would lead out of it: it closes itself.
                             if (auto* frame = shown->findChild<FilesFileScaffold*>();
                                 closesItself && frame != nullptr) {
                                 frame->addRouteClose();
                             }
                             return shown;
                         });
                 }),
             viewer.kind, viewer.dismissible);
    }
    // A new text document: an editor over an empty file of its own.
    page(routes::kFilesTextDocumentNew,
         std::function<QWidget*(const NoArgs&)>([this](const NoArgs&) -> QWidget* {
             // newTextDocument() is called inside the builder, so each opening starts with its own
             // document instead of sharing one made at registration.
             return new MediaFilePreviewProvider(m_context, newTextDocument(),
                                                 MediaFilePreviewHostSettings::routeCreate(),
                                                 [this](MediaFilePreviewCubit& c) -> QWidget* {
                                                     return new FilesTextDocumentEditor(m_context, c, false);
                                                 });
         }),
         RouteKind::modalPage, false);
    page(routes::kFilesAudioRecord, std::function<QWidget*(const NoArgs&)>([this](const NoArgs&) -> QWidget* {
             // The routes are registered in the constructor, before any hooks can be set, so a
             // missing recorder shows up only here, as an exception at opening.
             if (!m_recorderHooks) {
                 throw StateError(QStringLiteral("The audio recorder has no microphone wired"));
             }
             followMediaFolder(m_context);
             // The recording is kept in the signed-in user's media store.
             m_context.require();
             // The factory is called for each recording. The media store is then set on the
             // result, replacing whatever the factory put there, so recordings go to the store the
             // file cubit currently uses.
             AudioRecorderViewHooks hooks = m_recorderHooks();
             hooks.files = m_context.files->media();
             return new FilesAudioRecord(m_context, std::move(hooks));
         }),
         RouteKind::modalPage, false);
    // The cloud-store copies: a tap outside closes the list, except while it picks a file.
    m_screens.route(routes::kFilesPellaryList, [this](const FilesUploadsListArgs& a) {
        const bool selectionMode = a.selectionMode;
        // Selection mode goes to the list as well as to the route: the list needs it for its
        // behaviour, the route for its barrier.
        auto* list = new FilesPellaryList(m_context, m_view, m_uploads, selectionMode, a.resetViewMode);
        return pickingListRoute(m_context.navigator, list, selectionMode);
    });
    // The EMR copies: a tap outside closes the list, except while it picks a file.
    m_screens.route(routes::kFilesEmrList, [this](const FilesUploadsListArgs& a) {
        const bool selectionMode = a.selectionMode;
        // The same list class as above with another destination, so a change to FilesPellaryList
        // affects both routes.
        auto* list = new FilesPellaryList(FilesPellaryList::Destination::emr, m_context, m_view, m_uploads,
                                          selectionMode, a.resetViewMode);
        return pickingListRoute(m_context.navigator, list, selectionMode);
    });
    page(routes::kFilesCloudFileInfo,
         std::function<QWidget*(const FileViewerArgs&)>([this](const FileViewerArgs& a) -> QWidget* {
             // This screen is built straight from the navigator and the id, without the preview
             // host that the viewer routes use.
             return new FilesCloudFileInfo(*m_context.navigator, fileOf(a));
         }),
         RouteKind::modalPage, true);
    page(routes::kFilesList,
         std::function<QWidget*(const FilesListArgs&)>([this](const FilesListArgs& a) -> QWidget* {
             const std::optional<MediaFileType> type = a.filesType;
             // The same links as in buildTab() except for adding a file: a picker offers nothing
             // new, so that callback is a task that finishes at once. It still has to return a
             // task, because the type of the callback requires one.
             FilesListContext context{m_context,
                                      &m_view,
                                      [this] {
                                          // A scope without a config cubit reports the feature as
                                          // unavailable.
                                          return m_config != nullptr &&
                                                 m_config->isFeatureAvailable(
                                                     OptionalFeatureValue::fillAndSign);
                                      },
                                      []() -> Task<> { co_return; },
                                      [this](bool s) { return openPellary(s); },
                                      [this](bool s) { return openEmr(s); },
                                      [this](bool s) { return openSnapAndSign(s); },
                                      [this](const MediaFileEntity& f) { return buildDetail(f); }};
             // The second argument is true for this picker and false for the tab. The type, when
             // given, comes from the route's arguments.
             auto* picker = new FilesList(std::move(context), true, type);
             // The picked file closes the picker with it.
             QObject::connect(picker, &FilesList::picked, picker,
                              [navigator = m_context.navigator, picker](const MediaFileEntity& file) {
                                  closeRouteOf(*navigator, picker, QVariant::fromValue(file));
                              });
             return picker;
         }),
         RouteKind::modalPage, true);
    // The signed documents; a tap outside closes them only when nothing is to be picked.
    m_screens.route(routes::kFilesSnapAndSignList, [this](const FilesUploadsListArgs& arguments) {
        const bool selectionMode = arguments.selectionMode;
        auto* list = new FilesSnapAndSignList(m_context, m_view, selectionMode);
        return pickingListRoute(m_context.navigator, list, selectionMode);
    });
    // The camera answers the photo's path, or nothing when left without one. The profile
    // editor asks for its circle crop as {"crop": "circle"}. A camera route registered
    // before this scope (a test's own camera) is left in place.
    if (routes::kCameraPhotoScreen.isBound()) {
        return;
    }
    page(routes::kCameraPhotoScreen,
         std::function<QWidget*(const CameraPhotoArgs&)>([this](const CameraPhotoArgs& a) -> QWidget* {
             const bool circle = a.cropCircle;
             auto* camera = new CameraPhoto(*m_context.navigator, *m_cameras, circle);
             // An empty path becomes an empty QVariant, so the opener can tell leaving without a
             // photo from a photo: "/tmp/a.jpg" arrives as that string, "" as no answer.
             QObject::connect(camera, &CameraPhoto::finished, camera,
                              [navigator = m_context.navigator, camera](const QString& path) {
                                  closeRouteOf(*navigator, camera,
                                               path.isEmpty() ? QVariant() : QVariant(path));
                              });
             return camera;
         }),
         // Over the whole window, also above a modal page such as the profile editor that opens it.
         RouteKind::modalPage, false);
}

// Shows a file the caller already holds, such as a printout, so the whole entity goes to the host
// and no lookup by id takes place. The route still carries the modal preview's name, for code that
// compares names.
void FilesTabScope::showModalPreview(MediaFileEntity file, std::function<void()> closed) {
    auto* preview = m_screens.make<MediaFilePreviewProvider>(
        m_context, std::move(file), MediaFilePreviewHostSettings::routeModal(),
        [this](MediaFilePreviewCubit& c) -> QWidget* { return modalFilesPreview(m_context, c); });
    if (closed) {
        // Tied to the widget's destruction, so the callback runs however the preview goes away:
        // its close control, a tap outside or the navigator dropping it. By then the preview is
        // being destroyed and the callback must not touch it.
        QObject::connect(preview, &QObject::destroyed, [closed = std::move(closed)] { closed(); });
    }
    // The widget is pushed directly, past the registered builder, so the kind and the barrier are
    // set here again and should match the table row of the same route.
    m_context.navigator->push(RouteSettings{routes::kFilesPreviewModal.name(), std::nullopt}, preview,
                              RouteKind::modalPage, [](Route& r) { r.barrierDismissible = true; });
}

QWidget* FilesTabScope::buildTab() {
    // Here the add action is the real flow, unlike in the picker route. The callbacks capture the
    // scope, which must outlive the tab widget.
    FilesListContext context{m_context,
                             &m_view,
                             [this] {
                                 return m_config != nullptr &&
                                        m_config->isFeatureAvailable(OptionalFeatureValue::fillAndSign);
                             },
                             [this] { return addNewFile(); },
                             [this](bool s) { return openPellary(s); },
                             [this](bool s) { return openEmr(s); },
                             [this](bool s) { return openSnapAndSign(s); },
                             [this](const MediaFileEntity& f) { return buildDetail(f); }};
    QWidget* tab = m_screens.make<FilesList>(std::move(context), false);
    // Remembered for addNewFile(), which passes the widget to its flow as the page.
    m_tab = tab;
    return tab;
}

// Chooses the viewer for the pane beside the list. The tests run from special to general and the
// first match wins, so their order matters; the builder runs later, inside the provider, once
// there is a cubit.
QWidget* FilesTabScope::buildDetail(const MediaFileEntity& file) {
    const MediaFilePreviewHostSettings settings = MediaFilePreviewHostSettings::detailPane();
    MediaFilePreviewProvider::Builder builder;
    // Tested before the media type: a video that cannot be opened yet gets the progress view, not
    // the video viewer. When it has been prepared, the file is put into the selection.
    if (!file.canBeOpened()) {
        builder = [this](MediaFilePreviewCubit& c) -> QWidget* {
            return new FilesPreviewProgress(m_context, c,
                                            [selection = m_context.selection](MediaFileEntity prepared) {
                                                selection->select(std::move(prepared));
                                            });
        };
    } else if (file.mediaType == MediaFileType::video) {
        builder = [this](MediaFilePreviewCubit& c) -> QWidget* {
            return new FilesVideoPreview(m_context, c, true);
        };
    } else if (file.mediaType == MediaFileType::image) {
        builder = [this](MediaFilePreviewCubit& c) -> QWidget* {
            return new FilesImagePreview(m_context, c, true);
        };
    } else if (file.mediaType == MediaFileType::document && isEditableTextExtension(file.fileExt)) {
        builder = [this](MediaFilePreviewCubit& c) -> QWidget* {
            return new FilesTextDocumentEditor(m_context, c, true);
        };
    } else if (file.mediaType == MediaFileType::audio) {
        builder = [this](MediaFilePreviewCubit& c) -> QWidget* {
            followMediaFolder(m_context);
            return new FilesAudioPlayer(m_context, c, true);
        };
    } else {
        // Takes what is left, including documents without an editable extension and media types
        // not named above.
        builder = [this](MediaFilePreviewCubit& c) -> QWidget* {
            return new FilesPreview(m_context, c, true);
        };
    }
    return new MediaFilePreviewProvider(m_context, file, settings, std::move(builder));
}

// Supplies the parts of the new-file flow that need a dialog or a route, then runs it.
Task<> FilesTabScope::addNewFile() {
    NewFileSeams seams;
    seams.pickFile = [](Navigator& navigator, QStringList extensions) -> Task<std::optional<QString>> {
        QStringList patterns;
        for (const QString& extension : extensions) {
            // Each extension is listed in lower and upper case, since name filters can be
            // case-sensitive. For "pdf" and "txt" the filter becomes "(*.pdf *.PDF *.txt *.TXT)",
            // provided the extensions come without a dot and in lower case.
            patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + extension.toUpper();
        }
        // This static dialog call blocks until the dialog closes, so nothing is suspended here;
        // the function is a coroutine only to fit the seam's type.
        const QString path = QFileDialog::getOpenFileName(
            navigator.window(), QString(),
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
            QStringLiteral("(") + patterns.join(QLatin1Char(' ')) + QStringLiteral(")"));
        // A cancelled dialog gives an empty string, which is turned into nullopt so that the flow
        // never sees an empty path.
        co_return path.isEmpty() ? std::nullopt : std::optional<QString>(path);
    };
    seams.createTextDocument = [](Navigator& navigator) -> Task<> {
        co_await NavigatorUtils::pushAndWait(navigator, routes::kFilesTextDocumentNew);
    };
    seams.recordAudio = [](Navigator& navigator) -> Task<> {
        co_await NavigatorUtils::pushAndWait(navigator, routes::kFilesAudioRecord);
    };
    // The flow object lives in this coroutine's frame, so it has to be awaited here; started
    // detached, it would be destroyed while still running.
    FilesNewFile flow(m_context, std::move(seams));
    flow.setPage(m_tab);
    co_await flow.addNewFile();
}

Task<std::optional<MediaFileEntity>> FilesTabScope::openPellary(bool selectionMode) {
    Navigator& navigator = *m_context.navigator;
    // Stays false without a config cubit, so that case ends in the same alert as a store that is
    // not configured.
    bool configured = false;
    if (m_config != nullptr) {
        configured = co_await m_config->isPellaryConfigured();
    }
    if (!configured) {
        co_await pellaryDisabledAlert(navigator);
        co_return std::nullopt;
    }
    // Waits until the list's route closes. resetViewMode is left at its default here.
    const QVariant result = co_await NavigatorUtils::pushAndWait(navigator, routes::kFilesPellaryList,
                                                                 {.selectionMode = selectionMode});
    co_return answerOf(result);
}

Task<std::optional<MediaFileEntity>> FilesTabScope::openEmr(bool selectionMode) {
    Navigator& navigator = *m_context.navigator;
    // Two conditions in turn: the EMR integration must be enabled, and after that the cloud store
    // must be configured, as the EMR list uses the same upload cubit. Each failure has its own
    // alert. The null test here also covers the use of the config further down.
    if (m_config == nullptr || !m_config->isEmrIntegrationEnabled()) {
        AlertModal::Options options;
        options.message = QStringLiteral("message.conversation.upload_emr_disabled.message");
        options.useTranslate = true;
        co_await AlertModal::show(navigator, QStringLiteral("message.conversation.upload_emr_disabled.title"),
                                  options);
        co_return std::nullopt;
    }
    const bool configured = co_await m_config->isPellaryConfigured();
    if (!configured) {
        co_await pellaryDisabledAlert(navigator);
        co_return std::nullopt;
    }
    const QVariant result = co_await NavigatorUtils::pushAndWait(
        navigator, routes::kFilesEmrList, {.selectionMode = selectionMode, .resetViewMode = false});
    // Nothing picked and the list simply closed both come back as nullopt, the same result as
    // after the alerts.
    co_return answerOf(result);
}

// Checks no setting itself, unlike the two flows above; the list contexts carry a separate
// callback that reports whether the feature is available.
Task<std::optional<MediaFileEntity>> FilesTabScope::openSnapAndSign(bool selectionMode) {
    const QVariant result =
        co_await NavigatorUtils::pushAndWait(*m_context.navigator, routes::kFilesSnapAndSignList,
                                             {.selectionMode = selectionMode, .resetViewMode = false});
    co_return answerOf(result);
}

} // namespace orvo
