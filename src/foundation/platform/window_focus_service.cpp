/*
 * Tracks whether the application is active and emits `activeChanged` only when the stored value
 * changes. Becoming active takes effect at once, while becoming inactive waits for a turn of the
 * event loop and is checked again.
 */
#include "foundation/platform/window_focus_service.h"

#include <QGuiApplication>
#include <QTimer>

namespace orvo {

WindowFocusService::WindowFocusService(QObject* parent)
    : QObject(parent)
    , m_active(QGuiApplication::applicationState() == Qt::ApplicationActive) {
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState) { onApplicationStateChanged(); });
}

WindowFocusService::WindowFocusService(Manual, bool active, QObject* parent)
    : QObject(parent)
    , m_active(active) {}

void WindowFocusService::onApplicationStateChanged() {
    // Each state change outdates the checks still waiting: inactive takes 1, active takes 2, so
    // the check holding 1 does nothing.
    const int generation = ++m_generation;
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
        setActive(true);
        return;
    }
    // Asked again a turn later: the focus may only be passing to another window of ours.
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_generation && QGuiApplication::applicationState() != Qt::ApplicationActive) {
            setActive(false);
        }
    });
}

void WindowFocusService::setActive(bool active) {
    if (active == m_active) {
        return;
    }
    m_active = active;
    Q_EMIT activeChanged(active);
}

} // namespace orvo
