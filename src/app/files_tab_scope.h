#pragma once

#include "app/module_screens.h"
#include "features/audio/audio_recorder_view_state.h"
#include "features/files/file_preview_context.h"
#include "features/files/media_file_preview_cubit.h"
#include "platform/camera_layer.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class AppConfigCubit;
class MediaFilesPellaryCubit;
class MediaFilesViewCubit;

// The files tab and the viewer routes: the Files page in its two panes, the picker
// route "FilesList", and the viewer screens by route name with the file's id
// ("mediaFile") and the flags the routes carry; the camera route "CameraPhotoScreen".
class FilesTabScope {
public:
    // Hands a file to the system's default application; false when none took it.
    using Opener = std::function<bool(const QString& path)>;

    // The routes it registers and the screens it builds go with `screens`, its module's.
    FilesTabScope(FilePreviewContext context, MediaFilesViewCubit& view, MediaFilesPellaryCubit& uploads,
                  AppConfigCubit* config, ModuleScreens& screens);
    ~FilesTabScope();
    FilesTabScope(const FilesTabScope&) = delete;
    FilesTabScope& operator=(const FilesTabScope&) = delete;

    // The system's own opener (the desktop's default application for the file).
    static Opener systemOpener();

    QWidget* buildTab();
    // The detail pane's viewer of a selected file, chosen by its type.
    QWidget* buildDetail(const MediaFileEntity& file);
    const FilePreviewContext& context() const { return m_context; }
    // A document without a stored row (a conversation printout) in the modal preview;
    // `closed` runs once the preview has gone.
    void showModalPreview(MediaFileEntity file, std::function<void()> closed);
    // What the audio recorder route records with, asked each time it opens.
    void setRecorderHooks(std::function<AudioRecorderViewHooks()> hooks) {
        m_recorderHooks = std::move(hooks);
    }
    // The cameras the route "CameraPhotoScreen" uses: the machine's own unless replaced.
    void setCameraLayer(std::unique_ptr<CameraLayer> cameras) { m_cameras = std::move(cameras); }

private:
    void registerRoutes();
    Task<> addNewFile();
    Task<std::optional<MediaFileEntity>> openPellary(bool selectionMode);
    Task<std::optional<MediaFileEntity>> openEmr(bool selectionMode);
    Task<std::optional<MediaFileEntity>> openSnapAndSign(bool selectionMode);

    FilePreviewContext m_context;
    MediaFilesViewCubit& m_view;
    MediaFilesPellaryCubit& m_uploads;
    AppConfigCubit* m_config;
    ModuleScreens& m_screens;
    std::function<AudioRecorderViewHooks()> m_recorderHooks;
    // The Files page the add flow serves; a flow outliving it stops.
    QPointer<QWidget> m_tab;
    std::unique_ptr<CameraLayer> m_cameras = std::make_unique<QtCameraLayer>();
};

} // namespace orvo
