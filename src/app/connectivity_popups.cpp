/*
 * Turns connection changes into a delayed dialog or a toast. The timer separates a loss from its
 * dialog, and the dialog is held only weakly, so one closed elsewhere is simply not found any
 * more.
 */
#include "app/connectivity_popups.h"

#include "foundation/async/detached.h"
#include "foundation/connectivity/connectivity_service.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"

namespace orvo {

ConnectivityPopups::ConnectivityPopups(Navigator& navigator, QObject* parent)
    : QObject(parent)
    , m_navigator(navigator) {
    m_delay.setSingleShot(true);
    m_delay.setInterval(kDialogDelay);
    connect(&m_delay, &QTimer::timeout, this, [this] { showDialog(); });
    m_subscription = ConnectivityService::connectionStatusChangesStream().listen(
        [this](const bool& connected) { onConnection(connected); });
}

void ConnectivityPopups::onConnection(bool connected) {
    // Each report restarts the wait: losses at 0 s and 2 s bring the dialog at 5 s, and a return
    // at 2 s cancels it.
    m_delay.stop();
    if (!connected) {
        m_delay.start();
        return;
    }
    if (const std::shared_ptr<Route> dialog = m_dialog.lock(); dialog && dialog->isActive()) {
        m_navigator.removeRoute(dialog);
    }
    m_dialog.reset();
    runDetached(showFlushbarToast(m_navigator, FlushbarType::success,
                                  QStringLiteral("message.network_restored"), FlushbarOptions{}),
                QStringLiteral("The network-restored toast failed"));
}

void ConnectivityPopups::showDialog() {
    // A dialog still open from an earlier loss is kept, so a second is not stacked on it.
    if (const std::shared_ptr<Route> dialog = m_dialog.lock(); dialog && dialog->isActive()) {
        return;
    }
    m_dialog = AlertModal::pushNoInternet(m_navigator);
}

} // namespace orvo
