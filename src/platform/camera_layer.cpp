/*
 * Drives a camera through Qt Multimedia for live preview frames and still photos. QtCameraLayer
 * lists the devices and makes a controller for one of them, found again by its id. The controller
 * must be initialized before it can take a picture: that step builds the camera, photo capture and
 * video sink, joins them in one session and waits until the camera is active. Qt's signals are
 * turned into awaitable results through Completion objects, while preview frames go out as a
 * signal.
 */
#include "platform/camera_layer.h"

#include "foundation/async/completion.h"
#include "foundation/platform/temp_file_result.h"

#include <QCamera>
#include <QCameraDevice>
#include <QFile>
#include <QImageCapture>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>

#include <stdexcept>

namespace orvo {
namespace {

CameraLens lensOf(QCameraDevice::Position position) {
    switch (position) {
    case QCameraDevice::BackFace:
        return CameraLens::back;
    case QCameraDevice::FrontFace:
        return CameraLens::front;
    // A device that reports no position counts as external as well.
    default:
        return CameraLens::external;
    }
}

class QtCameraController : public CameraController {
public:
    QtCameraController(CameraDescription description, QCameraDevice device)
        : m_description(std::move(description))
        , m_device(std::move(device)) {}

    ~QtCameraController() override {
        if (m_camera) {
            m_camera->stop();
        }
    }

    const CameraDescription& description() const override { return m_description; }

    Task<> initialize() override {
        m_camera = std::make_unique<QCamera>(m_device);
        // The largest photo resolution the camera offers.
        QSize best;
        // The largest size by pixel count wins: 1920 x 1080 (2,073,600) beats 1600 x 1200
        // (1,920,000). The empty QSize is -1 x -1, whose product is 1, so real photo sizes beat
        // it; if the list is empty, best stays invalid and the capture keeps its default
        // resolution.
        for (const QSize& size : m_device.photoResolutions()) {
            if (size.width() * size.height() > best.width() * best.height()) {
                best = size;
            }
        }
        m_capture = std::make_unique<QImageCapture>();
        if (best.isValid()) {
            m_capture->setResolution(best);
        }
        m_capture->setFileFormat(QImageCapture::JPEG);
        m_sink = std::make_unique<QVideoSink>();
        // The lambda's parameter hides the signal of the same name, hence the explicit this.
        QObject::connect(m_sink.get(), &QVideoSink::videoFrameChanged, this,
                         [this](const QVideoFrame& frame) { Q_EMIT this->frame(frame.toImage()); });
        m_session.setCamera(m_camera.get());
        m_session.setImageCapture(m_capture.get());
        m_session.setVideoSink(m_sink.get());
        Completion<> started;
        // Both signals are connected before start(), so an activation or error reported during
        // that call is not missed. Turning inactive completes nothing.
        QObject::connect(m_camera.get(), &QCamera::activeChanged, this, [started](bool active) mutable {
            if (active) {
                started.complete();
            }
        });
        QObject::connect(m_camera.get(), &QCamera::errorOccurred, this,
                         [started](QCamera::Error, const QString& message) mutable {
                             started.completeError(
                                 std::make_exception_ptr(std::runtime_error(message.toStdString())));
                         });
        m_camera->start();
        co_await started;
    }

    void setFlash(bool on) override {
        // Before initialize there is no camera, and the request is dropped, not remembered.
        if (m_camera) {
            m_camera->setFlashMode(on ? QCamera::FlashOn : QCamera::FlashOff);
        }
    }

    Task<QString> takePicture() override {
        if (!m_capture || !m_capture->isReadyForCapture()) {
            throw std::runtime_error("The camera is not ready for a photo");
        }
        const TempFileResult target = createTempFileWithExtension(QStringLiteral("jpg"));
        Completion<QString> saved;
        // These two connections belong to this shot alone. They are made before the capture begins
        // and cut on both ways out; otherwise each later photo would also call the handlers of the
        // earlier ones.
        const auto ok = QObject::connect(m_capture.get(), &QImageCapture::imageSaved, this,
                                         [saved](int, const QString& path) mutable { saved.complete(path); });
        const auto failed = QObject::connect(
            m_capture.get(), &QImageCapture::errorOccurred, this,
            [saved](int, QImageCapture::Error, const QString& message) mutable {
                saved.completeError(std::make_exception_ptr(std::runtime_error(message.toStdString())));
            });
        m_capture->captureToFile(target.file);
        try {
            const QString path = co_await saved;
            QObject::disconnect(ok);
            QObject::disconnect(failed);
            co_return path;
        } catch (...) {
            QObject::disconnect(ok);
            QObject::disconnect(failed);
            // A failed shot leaves no use for the temporary file, so it is disposed of here; after
            // a success the file is left for the caller, who gets its path.
            target.dispose();
            throw;
        }
    }

private:
    CameraDescription m_description;
    QCameraDevice m_device;
    // Declared before the camera, capture and sink, so it is destroyed after them.
    QMediaCaptureSession m_session;
    std::unique_ptr<QCamera> m_camera;
    std::unique_ptr<QImageCapture> m_capture;
    std::unique_ptr<QVideoSink> m_sink;
};

} // namespace

std::vector<CameraDescription> QtCameraLayer::availableCameras() {
    std::vector<CameraDescription> cameras;
    for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
        // The id is turned from bytes into text in the same way as in create, which relies on that
        // to find the device again.
        cameras.push_back({QString::fromUtf8(device.id()), device.description(), lensOf(device.position())});
    }
    return cameras;
}

std::unique_ptr<CameraController> QtCameraLayer::create(const CameraDescription& camera) {
    // The devices are listed afresh, since the camera may have been unplugged after the caller got
    // its description. Only the id is compared. The controller returned is not yet started.
    for (const QCameraDevice& device : QMediaDevices::videoInputs()) {
        if (QString::fromUtf8(device.id()) == camera.id) {
            return std::make_unique<QtCameraController>(camera, device);
        }
    }
    throw std::runtime_error("The camera is gone");
}

} // namespace orvo
