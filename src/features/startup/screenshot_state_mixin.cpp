/*
 * Runs a capture in stages: takeScreenshot() records a pending completion, turns screenshot mode
 * on and arms a timer, then waits. The timer calls screenshot(), which grabs the widget and
 * completes the waiting call with the PNG bytes or the error.
 */
#include "features/startup/screenshot_state_mixin.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QBuffer>
#include <QPixmap>

namespace orvo {

ScreenshotStateMixin::ScreenshotStateMixin(QWidget& boundary,
                                           std::function<void(bool)> onScreenshotModeChanged)
    : m_boundary(&boundary)
    , m_onScreenshotModeChanged(std::move(onScreenshotModeChanged)) {}

ScreenshotStateMixin::~ScreenshotStateMixin() {
    // Without this, a caller still waiting for the image would never resume.
    if (m_pending) {
        m_pending->completeError(
            std::make_exception_ptr(StateError(QStringLiteral("The screen closed before its capture"))));
    }
}

void ScreenshotStateMixin::setScreenshotMode(bool on) {
    // The host's callback runs only on a real change of mode.
    if (m_screenshotMode == on) {
        return;
    }
    m_screenshotMode = on;
    if (m_onScreenshotModeChanged) {
        m_onScreenshotModeChanged(on);
    }
}

Task<QByteArray> ScreenshotStateMixin::takeScreenshot() {
    if (m_pending) {
        throw StateError(QStringLiteral("A screenshot is already being taken"));
    }
    Completion<QByteArray> done;
    // Set before the mode changes, so a second capture requested from the host's callback is
    // refused. Both copies refer to the same completion: screenshot() completes this one and the
    // co_await below resumes.
    m_pending = done;
    setScreenshotMode(true);
    if (m_boundary) {
        m_boundary->update();
    }
    // The next frame comes in the next turn of the loop; the settle timer starts after it.
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    // A coarse timer may fire up to 5% early; the view needs its full second to settle.
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] { screenshot(); });
    // The timer is also the context object: if it is destroyed first, the queued call is dropped
    // and its raw pointer is not used.
    QTimer::singleShot(0, m_timer.get(), [timer = m_timer.get()] { timer->start(kSettleMs); });
    QByteArray png = co_await done;
    co_return png;
}

void ScreenshotStateMixin::screenshot() {
    if (!m_pending) {
        return;
    }
    // Taken out of the member first, so the destructor cannot complete the same capture a second
    // time.
    Completion<QByteArray> pending = *std::exchange(m_pending, std::nullopt);
    try {
        if (!m_boundary) {
            throw StateError(QStringLiteral("The captured view is gone"));
        }
        const QPixmap pixmap = m_boundary->grab();
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (pixmap.isNull() || !pixmap.save(&buffer, "PNG")) {
            throw StateError(QStringLiteral("The view could not be drawn as PNG"));
        }
        pending.complete(std::move(png));
        setScreenshotMode(false);
    } catch (...) {
        AppLog::error(QStringLiteral("Error while taking conversation screenshot."),
                      std::current_exception());
        pending.completeError(std::current_exception());
    }
}

} // namespace orvo
