/*
 * Wires the power and termination sources into the relay, whose hooks reach the window's lockout
 * and the log file, and quits the window on termination.
 */
#include "app/desktop_events.h"

#include "app/app_scope.h"
#include "app/app_window.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"

namespace orvo {

// The inactivity lock belongs to the composition root, which exists once the start-up
// steps have succeeded; before that there is nothing to pause.
AppDesktopEvents::AppDesktopEvents(AppWindow& window)
    : m_relay(DesktopEventRelay::Hooks{.pauseLockout =
                                           [&window] {
                                               // Looked up at each event, so a scope created after
                                               // this constructor is found too.
                                               if (AppScope* scope = scopeOf(window)) {
                                                   scope->pauseLockout();
                                               }
                                           },
                                       .resumeLockout =
                                           [&window] {
                                               if (AppScope* scope = scopeOf(window)) {
                                                   scope->resumeLockout();
                                               }
                                           },
                                       .storeNativeLogs = [] { AppLog::flushLogsFile(); }}) {
    m_relay.listenTo(m_power);
    m_relay.listenTo(m_termination);
    // Connected after listenTo(): Qt runs a signal's direct slots in connection order, so whatever
    // the relay connected that way runs before quitting starts. The window as context ends the
    // connection with it.
    QObject::connect(&m_termination, &PowerEventSource::notification, &window,
                     [&window] { runDetached(window.quitApplication(), QStringLiteral("Quitting failed")); });
}

} // namespace orvo
