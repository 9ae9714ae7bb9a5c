#pragma once

#include "foundation/async/completion.h"
#include "foundation/async/task.h"

#include <QByteArray>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// Captures a part of a screen as PNG: the host draws its capture variant while
// screenshot mode is on, and the capture is taken a second after the next frame,
// so that variant is what the image shows. One capture at a time per host.
class ScreenshotStateMixin {
public:
    virtual ~ScreenshotStateMixin();

    // The PNG bytes of the boundary widget. Fails with StateError while another
    // capture is pending, and with the capture's failure (logged).
    Task<QByteArray> takeScreenshot();
    bool screenshotMode() const { return m_screenshotMode; }

    static constexpr int kSettleMs = 1000;

protected:
    // `boundary` is the widget to capture; `onScreenshotModeChanged` lets the host
    // switch its content to the capture variant and back.
    ScreenshotStateMixin(QWidget& boundary, std::function<void(bool)> onScreenshotModeChanged = {});

private:
    void setScreenshotMode(bool on);
    void screenshot();

    QPointer<QWidget> m_boundary;
    std::function<void(bool)> m_onScreenshotModeChanged;
    bool m_screenshotMode = false;
    std::optional<Completion<QByteArray>> m_pending;
    std::unique_ptr<QTimer> m_timer;
};

} // namespace orvo
