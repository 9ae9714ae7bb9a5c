#include "foundation/platform/platform_settings.h"

#include "foundation/log/app_log.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

namespace orvo {
namespace {

PlatformSettings& desktop() {
    static PlatformSettings settings;
    return settings;
}

PlatformSettings*& current() {
    static PlatformSettings* instance = &desktop();
    return instance;
}

// What is read of the desktop's association files: they are small, and a larger one or a
// crowded folder is not read further.
constexpr qint64 kMaxAssociationFile = 256 * 1024;
constexpr int kMaxDesktopFiles = 4000;

QStringList fileLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    return QString::fromUtf8(file.read(kMaxAssociationFile)).split(u'\n');
}

// The desktop ids `key` maps to in the given sections of a key file ("a.desktop;b.desktop;").
QStringList associatedIds(const QString& path, const QStringList& sections, const QString& key) {
    QStringList ids;
    bool inSection = false;
    for (const QString& raw : fileLines(path)) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[')) {
            inSection = sections.contains(line);
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (inSection && equals > 0 && line.left(equals).trimmed() == key) {
            for (const QString& id : line.mid(equals + 1).split(u';', Qt::SkipEmptyParts)) {
                ids << id.trimmed();
            }
        }
    }
    return ids;
}

bool declaresMimeType(const QString& desktopFile, const QString& mimeType) {
    for (const QString& raw : fileLines(desktopFile)) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1String("MimeType="))) {
            return line.mid(9).split(u';', Qt::SkipEmptyParts).contains(mimeType);
        }
    }
    return false;
}

// Whether an installed application takes addresses of `scheme`, as the desktop's opener
// finds one (the freedesktop associations: mimeapps.list, the mimeinfo.cache files and the
// applications' own MimeType lines).
bool hasSchemeHandler(const QString& scheme) {
    const QString mimeType = QStringLiteral("x-scheme-handler/") + scheme;
    QStringList applicationDirs;
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        applicationDirs << QDir(data).filePath(QStringLiteral("applications"));
    }
    const auto installed = [&](const QString& id) {
        for (const QString& dir : applicationDirs) {
            if (QFileInfo::exists(QDir(dir).filePath(id))) {
                return true;
            }
        }
        return false;
    };
    QStringList lists;
    for (const QString& config : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        lists << QDir(config).filePath(QStringLiteral("mimeapps.list"));
    }
    for (const QString& dir : applicationDirs) {
        lists << QDir(dir).filePath(QStringLiteral("mimeapps.list"));
    }
    // An application the user took off the scheme does not take it.
    QSet<QString> removed;
    for (const QString& list : lists) {
        for (const QString& id : associatedIds(list, {QStringLiteral("[Removed Associations]")}, mimeType)) {
            removed.insert(id);
        }
    }
    const QStringList chosen = {QStringLiteral("[Default Applications]"),
                                QStringLiteral("[Added Associations]")};
    for (const QString& list : lists) {
        for (const QString& id : associatedIds(list, chosen, mimeType)) {
            if (!removed.contains(id) && installed(id)) {
                return true;
            }
        }
    }
    for (const QString& dir : applicationDirs) {
        const QString cache = QDir(dir).filePath(QStringLiteral("mimeinfo.cache"));
        for (const QString& id : associatedIds(cache, {QStringLiteral("[MIME Cache]")}, mimeType)) {
            if (!removed.contains(id) && installed(id)) {
                return true;
            }
        }
    }
    int seen = 0;
    for (const QString& dir : applicationDirs) {
        QDirIterator it(dir, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext() && seen++ < kMaxDesktopFiles) {
            const QString file = it.next();
            // The desktop id of a file in a subfolder joins the folders with "-".
            const QString id = QDir(dir).relativeFilePath(file).replace(u'/', u'-');
            if (!removed.contains(id) && declaresMimeType(file, mimeType)) {
                return true;
            }
        }
    }
    return false;
}

// Opens a page of the desktop's settings program. Only GNOME's control centre takes a page
// by name, and it refuses to run outside a GNOME session, so another desktop has none.
bool openSettingsPage(const QStringList& page, const QString& what) {
    bool gnome = false;
    for (const QString& desktop :
         qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts)) {
        gnome = gnome || desktop.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0 ||
                desktop.compare(QLatin1String("Unity"), Qt::CaseInsensitive) == 0;
    }
    const QString program =
        gnome ? QStandardPaths::findExecutable(QStringLiteral("gnome-control-center")) : QString();
    if (program.isEmpty()) {
        AppLog::info(QStringLiteral("The desktop has no settings program for ") + what);
        return false;
    }
    if (!QProcess::startDetached(program, page)) {
        AppLog::warn(QStringLiteral("The desktop's settings program did not start for ") + what);
        return false;
    }
    return true;
}

} // namespace

bool PlatformSettings::openLocationSettings() {
    return openSettingsPage({QStringLiteral("location")}, QStringLiteral("the location settings"));
}

bool PlatformSettings::openAppSettings() {
    // The page of an application is named by its desktop id, the application's name.
    const QString name = QCoreApplication::applicationName();
    return openSettingsPage({QStringLiteral("applications"), name.isEmpty() ? QStringLiteral("orvo") : name},
                            QStringLiteral("the application's settings"));
}

bool PlatformSettings::canOpen(const QUrl& url) {
    if (!url.isValid() || url.scheme().isEmpty()) {
        return false;
    }
    // Web pages, files and mail go to the browser, file manager or mail program the toolkit
    // finds; any other scheme ("tel:") is handed to the desktop's opener, which needs an
    // application registered for it, or the address would go nowhere.
    static const QSet<QString> toolkitHandled = {QStringLiteral("http"), QStringLiteral("https"),
                                                 QStringLiteral("file"), QStringLiteral("mailto")};
    if (toolkitHandled.contains(url.scheme().toLower())) {
        return true;
    }
    return !QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty() &&
           hasSchemeHandler(url.scheme().toLower());
}

bool PlatformSettings::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

PlatformSettings& PlatformSettings::instance() {
    return *current();
}

void PlatformSettings::setInstance(PlatformSettings* settings) {
    current() = settings ? settings : &desktop();
}

} // namespace orvo
