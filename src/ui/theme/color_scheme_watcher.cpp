/*
 * Follows the desktop's light or dark setting through the settings portal on D-Bus. start()
 * subscribes to changes and then asks for the present value without waiting; both answers pass
 * through the same conversion into m_brightness. The first read is reported as startingBrightness
 * and later changes as brightnessChanged, in both cases only when the value differs from the one
 * held. Receivers should be connected before start() so that they miss neither.
 */
#include "ui/theme/color_scheme_watcher.h"

#include "foundation/log/app_log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace orvo {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

} // namespace

ColorSchemeWatcher::ColorSchemeWatcher(QObject* parent)
    : ColorSchemeWatcher(QDBusConnection::sessionBus(), parent) {}

ColorSchemeWatcher::ColorSchemeWatcher(const QDBusConnection& bus, QObject* parent)
    : QObject(parent)
    , m_bus(bus) {
    // The change signal's slot takes a QDBusVariant: the bus refuses the slot while
    // that type is unknown by name, which it is until something uses it.
    qRegisterMetaType<QDBusVariant>();
}

// Only the number 1 means dark. Any other number, and a value that is no number, gives light.
Brightness ColorSchemeWatcher::brightnessFromPortalValue(const QVariant& value) {
    QVariant inner = value;
    // Read answers a variant inside a variant; unwrap as deep as it goes.
    for (int depth = 0;
         depth < 4 && inner.canConvert<QDBusVariant>() && inner.userType() == qMetaTypeId<QDBusVariant>();
         ++depth) {
        inner = inner.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint scheme = inner.toUInt(&ok);
    return ok && scheme == 1 ? Brightness::dark : Brightness::light;
}

void ColorSchemeWatcher::start() {
    QDBusConnection& bus = m_bus;
    // Without a bus the brightness held so far stays and no signal is sent.
    if (!bus.isConnected()) {
        return;
    }
    // Subscribing comes before reading, so a change made between the two is not lost.
    const bool ok = bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                                SLOT(onSettingChanged(QString, QString, QDBusVariant)));
    // A failed subscription does not end the start: the read below can still deliver the present
    // value.
    if (!ok) {
        AppLog::warn(QStringLiteral("Unable to follow the desktop's colour scheme"));
    }
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kNamespace << kKey;
    // Owned by this object, which is also the context of the connection, so the handler cannot run
    // after this object is gone.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        QDBusPendingReply<QDBusVariant> reply = *call;
        // A change announced while the read was under way is newer than its answer.
        if (!reply.isError() && !m_changeSeen) {
            const Brightness brightness = brightnessFromPortalValue(QVariant::fromValue(reply.value()));
            if (brightness != m_brightness) {
                // Set here and not through setBrightness(), which would report the starting value
                // as a change.
                m_brightness = brightness;
                Q_EMIT startingBrightness(brightness);
            }
        }
        // The call is still emitting its signal, so it is deleted later from the event loop.
        call->deleteLater();
    });
}

void ColorSchemeWatcher::onSettingChanged(const QString& nameSpace, const QString& key,
                                          const QDBusVariant& value) {
    // The portal announces its other settings through the same signal.
    if (nameSpace == kNamespace && key == kKey) {
        // Set even when the brightness stays the same, because the announcement still outdates a
        // read that is under way.
        m_changeSeen = true;
        setBrightness(brightnessFromPortalValue(QVariant::fromValue(value)));
    }
}

void ColorSchemeWatcher::setBrightness(Brightness brightness) {
    if (brightness == m_brightness) {
        return;
    }
    // Stored before the signal, so a slot that leads back here with the same value stops at the
    // check above.
    m_brightness = brightness;
    Q_EMIT brightnessChanged(brightness);
}

} // namespace orvo
