#include "foundation/lifecycle/desktop_event_relay.h"

#include "foundation/errors/guard.h"
#include "foundation/lifecycle/app_lifecycle_events.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/power_event_source.h"

namespace orvo {

DesktopEventRelay::DesktopEventRelay(Hooks hooks, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks)) {}

void DesktopEventRelay::listenTo(PowerEventSource& source) {
    // A bad text from the host is an uncaught error of the handler: logged, never fatal.
    connect(&source, &PowerEventSource::notification, this,
            [this](const QString& text) { runGuarded([this, text] { handle(text); }); });
}

void DesktopEventRelay::handle(const std::optional<QString>& text) {
    if (!text) {
        return;
    }
    AppLog::info(QStringLiteral("Desktop state changed to ") + *text);
    const DesktopEvent event = desktopEventFromString(*text);
    // Delivery is queued to a later turn, so the lock is paused or resumed
    // before any subscriber sees the event.
    AppLifecycleEvents::desktopEventsStream().add(event);
    switch (event) {
    case DesktopEvent::sleep:
        if (m_hooks.pauseLockout) {
            m_hooks.pauseLockout();
        }
        break;
    case DesktopEvent::wokeUp:
        if (m_hooks.resumeLockout) {
            m_hooks.resumeLockout();
        }
        if (m_hooks.storeNativeLogs) {
            m_hooks.storeNativeLogs();
        }
        break;
    case DesktopEvent::terminateApp:
        break;
    }
}

} // namespace orvo
