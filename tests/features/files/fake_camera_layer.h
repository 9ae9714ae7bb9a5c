#pragma once

// A camera layer for tests: cameras as listed, each started camera sends one real frame,
// and a shot writes that frame as a real JPEG file (or bytes that are no picture).
#include "foundation/async/completion.h"
#include "foundation/platform/temp_file_result.h"
#include "platform/camera_layer.h"

#include <QFile>
#include <QPainter>

#include <stdexcept>
#include <vector>

namespace orvo::test {

// A frame with a colour per quadrant, so a crop shows where it was cut.
inline QImage testFrame(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int w = size.width() / 2;
    const int h = size.height() / 2;
    painter.fillRect(0, 0, w, h, QColor(200, 30, 30));
    painter.fillRect(w, 0, size.width() - w, h, QColor(30, 160, 40));
    painter.fillRect(0, h, w, size.height() - h, QColor(30, 60, 200));
    painter.fillRect(w, h, size.width() - w, size.height() - h, QColor(230, 200, 40));
    return image;
}

struct FakeCameraScript {
    QSize frameSize{1000, 600};
    bool failShot = false;
    bool corruptShot = false;
    // Set: a camera starts only once `startGate` completes.
    bool holdStart = false;
    Completion<> startGate;
    std::vector<CameraLens> started;
    std::vector<bool> flash;
    int released = 0;
};

class FakeCameraController : public CameraController {
public:
    FakeCameraController(CameraDescription description, FakeCameraScript& script)
        : m_description(std::move(description))
        , m_script(script) {}
    ~FakeCameraController() override { ++m_script.released; }

    const CameraDescription& description() const override { return m_description; }
    Task<> initialize() override {
        if (m_script.holdStart) {
            co_await m_script.startGate;
        }
        m_script.started.push_back(m_description.lens);
        Q_EMIT frame(testFrame(m_script.frameSize));
        co_return;
    }
    void setFlash(bool on) override { m_script.flash.push_back(on); }
    Task<QString> takePicture() override {
        if (m_script.failShot) {
            throw std::runtime_error("shutter jammed");
        }
        const TempFileResult target = createTempFileWithExtension(QStringLiteral("jpg"));
        if (m_script.corruptShot) {
            QFile out(target.file);
            out.open(QIODevice::WriteOnly);
            out.write("not a picture");
        } else if (!testFrame(m_script.frameSize).save(target.file, "JPG", 95)) {
            throw std::runtime_error("could not write the photo");
        }
        co_return target.file;
    }

private:
    CameraDescription m_description;
    FakeCameraScript& m_script;
};

class FakeCameraLayer : public CameraLayer {
public:
    FakeCameraLayer(std::vector<CameraDescription> cameras, FakeCameraScript& script)
        : m_cameras(std::move(cameras))
        , m_script(script) {}
    std::vector<CameraDescription> availableCameras() override { return m_cameras; }
    std::unique_ptr<CameraController> create(const CameraDescription& camera) override {
        return std::make_unique<FakeCameraController>(camera, m_script);
    }

private:
    std::vector<CameraDescription> m_cameras;
    FakeCameraScript& m_script;
};

} // namespace orvo::test
