#include "api/networking/server_hosts.h"
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/desktop_events.h"
#include "app/orvo_application.h"
#include "app/startup_preload.h"
#include "app/startup_probe.h"
#include "database/service/app_database_key.h"
#include "features/security/welcome_container.h"
#include "foundation/crypto/openssl_support.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/private_files.h"
#include "foundation/platform/single_instance_guard.h"
#include "ui/theme/app_theme.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QThreadPool>

#include <unistd.h>

namespace {

// One running client per user and profile: two profiles (own data folders) may run
// side by side, a second start of the same profile hands over to the first.
QString instanceName() {
    const QByteArray profile = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(profile, QCryptographicHash::Sha256).toHex().left(12);
    return QApplication::applicationName() + QStringLiteral("-instance-") + QString::number(::getuid()) +
           QLatin1Char('-') + QString::fromLatin1(digest);
}

} // namespace

int main(int argc, char** argv) {
    // The font configuration and the translations are read beside the application's start.
    orvo::StartupPreload preload;
    orvo::openssl::keepStateUntilExit();
    // Before anything is written: every file and folder of the profile is the user's alone.
    orvo::PrivateFiles::restrictNewFiles();
    orvo::OrvoApplication app(argc, argv);

    orvo::SingleInstanceGuard guard(instanceName());
    if (!guard.tryAcquire()) {
        // The running instance has been asked to raise its window.
        return 0;
    }

    // The app database's key derivation is most of the start: it runs beside the rest.
    orvo::startAppDatabaseKeyDerivation();
    // So is the sign-in screen's logo picture (its decoder loads Qt's image plugins).
    QThreadPool::globalInstance()->start([] { orvo::BrandLogo::decodeProductMark(); });
    orvo::installStartupProbe();
    // Development runs trust the stand-in's test CA through this file; it adds to the
    // system's authorities and never turns checking off.
    const QString extraCa = qEnvironmentVariable("ORVO_EXTRA_CA_FILE");
    if (!extraCa.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        if (tls.addCaCertificates(extraCa)) {
            QSslConfiguration::setDefaultConfiguration(tls);
        }
    }

    // The run names the port its stand-in took; without it, the build's development host.
    const QString appHost = qEnvironmentVariable("ORVO_APP_HOST");
    if (!appHost.isEmpty() && !orvo::ServerHosts::setDevelopmentHost(appHost)) {
        orvo::AppLog::warn(QStringLiteral("ORVO_APP_HOST is not host[:port]; using the built-in host"));
    }

    orvo::AppWindow::Options options;
    options.launchArguments = QApplication::arguments().mid(1);
    options.steps = &orvo::defaultStartupSteps;
    options.root = orvo::appScopeRoot(&orvo::AppScope::defaultHolders);
    // The progress page needs no face of its own: the fonts load once it is on screen.
    options.beforeSteps = [] { orvo::AppTheme::loadFonts(); };
    options.bundledTranslations = [&preload] { return preload.bundledTranslations(); };
    preload.waitForFontConfig();
    orvo::AppWindow window(std::move(options));
    guard.setRaiseHandler([&window] { window.raiseWindow(); });
    // The tray icon waits for the first page: nobody reaches for it before then.
    window.setUpTrayAfterFirstPage();

    // Sleep and wake from logind, the end of the session and SIGTERM.
    orvo::AppDesktopEvents desktopEvents(window);

    window.showAtFirstSize();
    window.start();
    return QApplication::exec();
}
