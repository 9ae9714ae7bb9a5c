#include "foundation/platform/desktop_utils.h"

#include "foundation/log/app_log.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVariantMap>

#include <stdexcept>

namespace orvo {

namespace {

QString g_userFolder;
QString g_machineFolder;

QString userFolder() {
    if (!g_userFolder.isEmpty()) {
        return g_userFolder;
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
}

QString machineFolder() {
    return g_machineFolder.isEmpty() ? QStringLiteral("/etc/xdg/autostart") : g_machineFolder;
}

// Desktop Entry values must not break the line structure or the Exec quoting.
QString execQuoted(const QString& path) {
    QString escaped = path;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\\\""));
    escaped.replace(QLatin1Char('`'), QStringLiteral("\\\\`"));
    escaped.replace(QLatin1Char('$'), QStringLiteral("\\\\$"));
    escaped.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

QString DesktopUtils::applicationName() {
    QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("orvo") : name;
}

QString DesktopUtils::userAutoStartShortcutPath() {
    return userFolder() + QLatin1Char('/') + applicationName() + QStringLiteral(".desktop");
}

QString DesktopUtils::machineAutoStartShortcutPath() {
    return machineFolder() + QLatin1Char('/') + applicationName() + QStringLiteral(".desktop");
}

void DesktopUtils::setAutoStartFoldersForTesting(const QString& user, const QString& machine) {
    g_userFolder = user;
    g_machineFolder = machine;
}

AutoStartType DesktopUtils::getAutoStartType() {
    if (QFile::exists(machineAutoStartShortcutPath())) {
        return AutoStartType::machine;
    }
    if (QFile::exists(userAutoStartShortcutPath())) {
        return AutoStartType::user;
    }
    return AutoStartType::none;
}

bool DesktopUtils::addUserAutoStart(const QString& executable) {
    const QString program = executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable;
    if (!QDir().mkpath(userFolder())) {
        AppLog::error(QStringLiteral("Failed to add user auto start shortcut"),
                      LogError::fromText(QStringLiteral("cannot create ") + userFolder()));
        return false;
    }
    QString name = applicationName();
    name.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + name +
                          QStringLiteral("\nExec=") + execQuoted(program) +
                          QStringLiteral("\nX-GNOME-Autostart-enabled=true\nTerminal=false\n");
    QSaveFile file(userAutoStartShortcutPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(entry.toUtf8()) < 0 || !file.commit()) {
        AppLog::error(QStringLiteral("Failed to add user auto start shortcut"),
                      LogError::fromText(file.errorString()));
        return false;
    }
    return true;
}

bool DesktopUtils::removeUserAutoStart() {
    QFile file(userAutoStartShortcutPath());
    if (!file.exists()) {
        return true;
    }
    if (!file.remove()) {
        AppLog::error(QStringLiteral("Failed to remove user auto start shortcut"),
                      LogError::fromText(file.errorString()));
        return false;
    }
    return true;
}

QString DesktopUtils::badgeText(int count) {
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

int DesktopUtils::badgeFontSize(int count) {
    if (count >= 100) {
        return 14;
    }
    return count <= 10 ? 24 : 22;
}

TempFileResult DesktopUtils::generateBadgeIcon(int count) {
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xF4, 0x43, 0x36));
        painter.drawEllipse(QPointF(16, 16), 15, 15);

        QFont font;
        font.setPixelSize(badgeFontSize(count));
        font.setWeight(QFont::Bold);
        painter.setFont(font);
        painter.setPen(Qt::white);
        const QString text = badgeText(count);
        const QRectF bounds =
            painter.boundingRect(QRectF(0, 0, 32, 1000), Qt::AlignHCenter | Qt::AlignTop, text);
        const qreal y = (32 - bounds.height()) / 2 - 2;
        painter.drawText(QRectF(0, y, 32, bounds.height()), Qt::AlignHCenter | Qt::AlignTop, text);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "ICO")) {
        throw std::runtime_error("Cannot encode the badge icon");
    }
    TempFileResult result = createTempFileWithExtension(QStringLiteral("ico"));
    QFile file(result.file);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        result.dispose();
        throw std::runtime_error("Cannot write the badge icon");
    }
    return result;
}

void DesktopUtils::sendLauncherCount(int count) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/com/canonical/unity/launcherentry/orvo"),
        QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
    QVariantMap properties;
    properties.insert(QStringLiteral("count"), qint64(count));
    properties.insert(QStringLiteral("count-visible"), count > 0);
    signal << QStringLiteral("application://") + applicationName() + QStringLiteral(".desktop") << properties;
    bus.send(signal);
}

} // namespace orvo
