/*
 * Shows an incoming call through the desktop's notification service over D-Bus, and through the
 * fallback when the service does not take it. showIncomingCall notes what it showed, either the
 * service's id in m_shown or the fallback in m_fallbackShown, and endAll uses up both notes to
 * close it again.
 */
#include "foundation/platform/incoming_call_notice.h"

#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace orvo {
namespace {

const QString kIncomingCallNoticeService = QStringLiteral("org.freedesktop.Notifications");
const QString kIncomingCallNoticePath = QStringLiteral("/org/freedesktop/Notifications");

// The reply of an asynchronous call, awaited on the interface thread.
Task<QDBusMessage> callAsync(QDBusConnection bus, QDBusMessage call) {
    QDBusPendingCallWatcher watcher(bus.asyncCall(call));
    // A call that failed at once, as on a closed connection, already has its reply and needs no
    // wait.
    if (!watcher.isFinished()) {
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    }
    co_return watcher.reply();
}

} // namespace

DesktopIncomingCallNotice::DesktopIncomingCallNotice(QDBusConnection bus)
    : m_bus(std::move(bus)) {}

Task<void> DesktopIncomingCallNotice::showIncomingCall(IncomingCallParams params) {
    QString refusal = QStringLiteral("No session bus for incoming-call notices");
    if (m_bus.isConnected()) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kIncomingCallNoticeService, kIncomingCallNoticePath,
                                           kIncomingCallNoticeService, QStringLiteral("Notify"));
        QVariantMap hints{{QStringLiteral("urgency"), QVariant::fromValue<uchar>(2)},
                          {QStringLiteral("category"), QStringLiteral("call.incoming")}};
        // Order and types must match the Notify signature. The 0u is the id of a notice to
        // replace, here none, and has to go out unsigned; the last value is the expiry in
        // milliseconds, so the default 30000 is 30 seconds.
        call << params.appName << 0u << params.avatar << params.callerName << params.handle << QStringList()
             << hints << params.durationMs;
        const QDBusMessage reply = co_await callAsync(m_bus, call);
        // The id is needed to close the notice later, so a reply without one counts as a refusal
        // and goes on to the fallback.
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            m_shown->insert(reply.arguments().constFirst().toUInt());
            co_return;
        }
        refusal = QStringLiteral("The incoming-call notice was refused: ") + reply.errorMessage();
    }
    // No service took it: the call must still reach the person.
    if (!m_fallback.show) {
        throw StateError(refusal);
    }
    AppLog::warn(
        QStringLiteral("No desktop notification service took the incoming-call notice; the window shows it"));
    m_fallback.show(params);
    m_fallbackShown = true;
}

Task<void> DesktopIncomingCallNotice::endAll() {
    // The flag is cleared before the call, so ending twice closes the fallback's notice once.
    if (std::exchange(m_fallbackShown, false) && m_fallback.endAll) {
        m_fallback.endAll();
    }
    // Emptied before the first wait: a notice shown while the closings are under way lands in the
    // fresh set and is kept for the next endAll.
    const std::set<std::uint32_t> shown = std::exchange(*m_shown, {});
    if (!m_bus.isConnected()) {
        co_return;
    }
    for (const std::uint32_t id : shown) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kIncomingCallNoticeService, kIncomingCallNoticePath,
                                           kIncomingCallNoticeService, QStringLiteral("CloseNotification"));
        call << id;
        // The reply is ignored, so a notice that has already expired does not keep the others from
        // being closed.
        co_await callAsync(m_bus, call);
    }
}

} // namespace orvo
