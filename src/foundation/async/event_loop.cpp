/*
 * Posts calls as events to the application object, whose thread runs them.
 */
#include "foundation/async/event_loop.h"

#include "foundation/errors/guard.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace orvo {

void postToMainLoop(std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        return; // no event loop (process shutting down)
    }
    // Queued explicitly, since the default connection would run the call at once for a caller
    // already on that thread.
    QMetaObject::invokeMethod(
        app, [call = std::move(call)] { runGuarded(call); }, Qt::QueuedConnection);
}

} // namespace orvo
