#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace orvo {

// Silent desktop toasts through the freedesktop notification service: no actions, the
// "suppress-sound" hint (the application plays its own sounds). When no service
// answers, the toast goes to the fallback (the tray's message). Nothing is logged
// of a toast's title or body.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    using Fallback = std::function<void(const QString& title, const QString& body)>;

    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    // Where a toast goes when the service cannot be reached; absent: the toast is lost,
    // which is logged.
    void setFallback(Fallback fallback) { m_fallback = std::move(fallback); }

    // Shows the toast; `shown` runs once it is on screen (the service answered, or the
    // fallback showed it). It never runs when neither could show it.
    void show(const QString& title, const QString& body, std::function<void()> shown = {});

    static QString applicationName();

private:
    void showFallback(const QString& title, const QString& body, const std::function<void()>& shown);

    QDBusConnection m_bus;
    Fallback m_fallback;
};

} // namespace orvo
