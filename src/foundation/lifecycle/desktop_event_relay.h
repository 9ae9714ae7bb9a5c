#pragma once

#include "foundation/lifecycle/desktop_event.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace orvo {

class PowerEventSource;

// Turns the host's power notifications into desktop events: the inactivity
// lock is paused (sleep) or resumed (wake) first, then the event is published
// on AppLifecycleEvents::desktopEventsStream. An unknown text publishes nothing.
class DesktopEventRelay : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void()> pauseLockout;
        std::function<void()> resumeLockout;
        std::function<void()> storeNativeLogs;
    };
    explicit DesktopEventRelay(Hooks hooks, QObject* parent = nullptr);
    void listenTo(PowerEventSource& source);

    // Absent: nothing. Throws ArgumentError ("Unknown event: <text>") for an unknown text.
    void handle(const std::optional<QString>& text);

private:
    Hooks m_hooks;
};

} // namespace orvo
