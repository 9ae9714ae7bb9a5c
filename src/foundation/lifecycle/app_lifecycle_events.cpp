/*
 * Maps event texts to enum values and hands out the two broadcasts that publishers and listeners
 * share. A text passed to addDesktopEvent is logged before it is parsed, so an unknown one still
 * leaves a log line but reaches no listener.
 */
#include "foundation/lifecycle/app_lifecycle_events.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

namespace orvo {

DesktopEvent desktopEventFromString(const QString& text) {
    if (text == QLatin1String("sleep")) {
        return DesktopEvent::sleep;
    }
    if (text == QLatin1String("woke_up")) {
        return DesktopEvent::wokeUp;
    }
    if (text == QLatin1String("terminate_app")) {
        return DesktopEvent::terminateApp;
    }
    throw ArgumentError(QStringLiteral("Unknown event: ") + text);
}

Broadcast<DesktopEvent>& AppLifecycleEvents::desktopEventsStream() {
    // Built on the first call; later callers get the same object, so publisher and listeners meet
    // on one stream.
    static Broadcast<DesktopEvent> stream;
    return stream;
}

Broadcast<AppLifecycleState>& AppLifecycleEvents::lifecycleEventsStream() {
    static Broadcast<AppLifecycleState> stream;
    return stream;
}

void AppLifecycleEvents::addDesktopEvent(const QString& text) {
    AppLog::info(QStringLiteral("Desktop state changed to ") + text);
    desktopEventsStream().add(desktopEventFromString(text));
}

} // namespace orvo
