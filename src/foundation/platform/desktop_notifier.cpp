#include "foundation/platform/desktop_notifier.h"

#include "foundation/log/app_log.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace orvo {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Notification services may read the body as markup (links, images): what a peer wrote must
// show as the text it is.
QString escapedBody(const QString& body) {
    QString out;
    out.reserve(body.size());
    for (const QChar c : body) {
        switch (c.unicode()) {
        case u'&':
            out += QStringLiteral("&amp;");
            break;
        case u'<':
            out += QStringLiteral("&lt;");
            break;
        case u'>':
            out += QStringLiteral("&gt;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus)) {}

QString DesktopNotifier::applicationName() {
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("orvo") : name;
}

void DesktopNotifier::show(const QString& title, const QString& body, std::function<void()> shown) {
    if (!m_bus.isConnected()) {
        showFallback(title, body, shown);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("suppress-sound"), true);
    call << applicationName() << 0u << QString() << title << escapedBody(body) << QStringList() << hints
         << -1;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, title, body, shown = std::move(shown)](QDBusPendingCallWatcher* done) {
                done->deleteLater();
                const QDBusPendingReply<uint> reply = *done;
                if (reply.isError()) {
                    // The error names the service's fault only, never the toast.
                    AppLog::warn(QStringLiteral("The desktop notification service did not answer"),
                                 LogError::fromText(reply.error().name()));
                    showFallback(title, body, shown);
                    return;
                }
                if (shown) {
                    shown();
                }
            });
}

void DesktopNotifier::showFallback(const QString& title, const QString& body,
                                   const std::function<void()>& shown) {
    if (!m_fallback) {
        AppLog::warn(QStringLiteral("A desktop notification could not be shown: no notification service"));
        return;
    }
    m_fallback(title, body);
    if (shown) {
        shown();
    }
}

} // namespace orvo
