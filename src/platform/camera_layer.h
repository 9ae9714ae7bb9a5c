#pragma once

#include "foundation/async/task.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace orvo {

enum class CameraLens { back, front, external };

struct CameraDescription {
    QString id;
    QString name;
    CameraLens lens = CameraLens::external;

    bool operator==(const CameraDescription&) const = default;
};

// One started camera: its live frames, the flash and the shot. Released on destruction.
class CameraController : public QObject {
    Q_OBJECT
public:
    explicit CameraController(QObject* parent = nullptr)
        : QObject(parent) {}
    ~CameraController() override = default;

    virtual const CameraDescription& description() const = 0;
    // Starts the camera at its highest resolution; throws when it cannot start.
    virtual Task<> initialize() = 0;
    virtual void setFlash(bool on) = 0;
    // Writes a photo to a private temporary file and answers its path; throws when the
    // shot fails.
    virtual Task<QString> takePicture() = 0;

Q_SIGNALS:
    // A live preview frame.
    void frame(const QImage& image);
};

// The machine's cameras.
class CameraLayer {
public:
    virtual ~CameraLayer() = default;
    // Throws when the cameras cannot be listed.
    virtual std::vector<CameraDescription> availableCameras() = 0;
    virtual std::unique_ptr<CameraController> create(const CameraDescription& camera) = 0;
};

// The cameras Qt Multimedia finds (V4L2 and PipeWire on Linux).
class QtCameraLayer : public CameraLayer {
public:
    std::vector<CameraDescription> availableCameras() override;
    std::unique_ptr<CameraController> create(const CameraDescription& camera) override;
};

} // namespace orvo
