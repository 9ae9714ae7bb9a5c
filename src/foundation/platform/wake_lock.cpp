/*
 * Holds off the screen saver over D-Bus for as long as at least one holder needs it.
 * `WakeLockHolds` turns the first hold into `enable` and the last release into `disable`; the lock
 * sends Inhibit without waiting and keeps the cookie from the reply, which UnInhibit has to hand
 * back. The wish, the pending request and the cookie sit in one state shared with the reply
 * handler.
 */
#include "foundation/platform/wake_lock.h"

#include "foundation/log/app_log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace orvo {
namespace {

const QString kWakeLockService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kWakeLockPath = QStringLiteral("/org/freedesktop/ScreenSaver");

} // namespace

ScreenSaverWakeLock::ScreenSaverWakeLock(QDBusConnection bus, QString applicationName)
    : m_bus(std::move(bus))
    , m_applicationName(std::move(applicationName)) {}

ScreenSaverWakeLock::~ScreenSaverWakeLock() {
    // Cleared before the release, so a reply still on its way finds the lock unwanted and gives
    // its cookie back.
    m_state->wanted = false;
    release();
}

void ScreenSaverWakeLock::enable() {
    m_state->wanted = true;
    // Only one request runs at a time: enable, disable, enable before the reply sends a single
    // Inhibit, and its cookie is kept because `wanted` is true again.
    if (m_state->cookie || m_state->requesting || !m_bus.isConnected()) {
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kWakeLockService, kWakeLockPath, kWakeLockService,
                                                       QStringLiteral("Inhibit"));
    call << m_applicationName << QStringLiteral("A call is in progress");
    m_state->requesting = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call));
    // The handler captures the state and the bus, not `this`, since the reply may arrive after the
    // lock is destroyed.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [state = m_state, bus = m_bus](QDBusPendingCallWatcher* done) mutable {
                         done->deleteLater();
                         state->requesting = false;
                         const QDBusPendingReply<std::uint32_t> reply = *done;
                         if (reply.isError()) {
                             AppLog::warn(QStringLiteral("Screen wake lock unavailable"),
                                          LogError::fromText(reply.error().message()));
                             // `wanted` stays true without a cookie, so a later `enable` sends a
                             // new request.
                             return;
                         }
                         if (state->wanted) {
                             state->cookie = reply.value();
                             return;
                         }
                         // Disabled while the request was on its way.
                         QDBusMessage undo = QDBusMessage::createMethodCall(
                             kWakeLockService, kWakeLockPath, kWakeLockService, QStringLiteral("UnInhibit"));
                         undo << reply.value();
                         bus.asyncCall(undo);
                     });
}

void ScreenSaverWakeLock::disable() {
    m_state->wanted = false;
    release();
}

void ScreenSaverWakeLock::release() {
    if (!m_state->cookie || !m_bus.isConnected()) {
        m_state->cookie.reset();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kWakeLockService, kWakeLockPath, kWakeLockService,
                                                       QStringLiteral("UnInhibit"));
    call << *m_state->cookie;
    m_state->cookie.reset();
    m_bus.asyncCall(call);
}

void WakeLockHolds::set(const QString& holder, bool on) {
    const bool wasHeld = isHeld();
    if (on) {
        m_holders.insert(holder);
    } else {
        m_holders.remove(holder);
    }
    // Only a change between no holder and some holder reaches the lock: A on, B on, A off, B off
    // gives one enable and one disable.
    if (isHeld() && !wasHeld) {
        m_lock.enable();
    } else if (!isHeld() && wasHeld) {
        m_lock.disable();
    }
}

std::function<void(bool on)> WakeLockHolds::holder(QString name) {
    return [this, name = std::move(name)](bool on) { set(name, on); };
}

} // namespace orvo
