#pragma once

#include "foundation/async/task.h"
#include "foundation/lifecycle/app_lifecycle_state_mixin.h"
#include "platform/camera_layer.h"

#include <QImage>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace orvo {

class ImageCropper;
class Navigator;
class ProgressRing;

// The bottom bar of the camera: cancel, the shutter and the lens switch before a shot;
// retake and use-photo after it.
class CameraPhotoToolbar : public QWidget {
    Q_OBJECT
public:
    explicit CameraPhotoToolbar(QWidget* parent = nullptr);
    void refresh(bool hasPhoto, bool takingPhoto, int cameraCount, bool cropping);

    QPushButton* cancelButton() const { return m_cancel; }
    QToolButton* shutterButton() const { return m_shutter; }
    QToolButton* lensButton() const { return m_lens; }
    QPushButton* retakeButton() const { return m_retake; }
    QPushButton* usePhotoButton() const { return m_use; }
    bool lensIconShown() const { return m_lensIcon; }

    std::function<void()> onCancel;
    std::function<void()> onTakePhoto;
    std::function<void()> onSwitchCamera;
    std::function<void()> onRetake;
    std::function<void()> onUsePhoto;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStackedLayout* m_stack;
    QStackedLayout* m_shutterStack = nullptr;
    QPushButton* m_cancel;
    QToolButton* m_shutter;
    ProgressRing* m_shutterRing;
    QToolButton* m_lens;
    QPushButton* m_retake;
    QPushButton* m_use;
    ProgressRing* m_useRing;
    bool m_lensIcon = false;
};

// The full-screen camera: a live preview with the flash and lens switches, the shutter,
// then retake or use the photo; with `cropCircle` the photo is cut to a circle first.
// Emits `finished` with the photo file's path, or an empty text when left without one.
class CameraPhoto : public QWidget, private AppLifecycleStateMixin {
    Q_OBJECT
public:
    // How long use-photo waits for the crop before it answers the uncropped photo.
    static constexpr std::chrono::milliseconds kCropWait{5000};

    CameraPhoto(Navigator& navigator, CameraLayer& cameras, bool cropCircle, QWidget* parent = nullptr);
    ~CameraPhoto() override;

    CameraPhotoToolbar* toolbar() const { return m_toolbar; }
    QToolButton* flashButton() const { return m_flashButton; }
    QWidget* flashMark() const { return m_flashMark; }
    ImageCropper* cropper() const { return m_cropper; }
    bool isCameraReady() const { return m_ready; }
    bool isFlashOn() const { return m_flash; }
    std::optional<QString> photo() const { return m_photo; }
    const CameraController* controller() const { return m_controller.get(); }
    // The shown preview frame (null before the first one).
    const QImage& previewFrame() const { return m_frame; }

Q_SIGNALS:
    void finished(const QString& photoPath);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void onInactive() override;
    void onResumed() override;

    Task<> startCamera(bool front);
    Task<> takePhoto();
    Task<> usePhoto();
    void switchFlash();
    void retake();
    // Removes the captured photo's file and its private folder and forgets it.
    void discardPhoto();
    static void removeShot(const QString& path);
    void onCropped(QByteArray bytes);
    void refresh();
    void finish(std::optional<QString> path);

    Navigator& m_navigator;
    CameraLayer& m_cameras;
    bool m_cropCircle;
    bool m_ready = false;
    std::vector<CameraDescription> m_available;
    bool m_flash = false;
    bool m_taking = false;
    std::optional<QString> m_photo;
    bool m_cropping = false;
    bool m_finished = false;
    bool m_answered = false; // the photo's path went to the caller, which now owns its file
    std::unique_ptr<CameraController> m_controller;
    QImage m_frame;
    QToolButton* m_flashButton;
    QWidget* m_flashMark;
    QStackedLayout* m_body;
    ProgressRing* m_loading;
    QWidget* m_preview;
    QWidget* m_photoView = nullptr;
    ImageCropper* m_cropper = nullptr;
    CameraPhotoToolbar* m_toolbar;
};

} // namespace orvo
