#include "app/app_steps.h"
#include "app/app_window.h"
#include "foundation/log/app_log.h"
#include "ui/theme/app_theme.h"

#include <QApplication>
#include <QSslConfiguration>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("orvo"));
    QApplication::setOrganizationName(QStringLiteral("orvo"));
    orvo::AppTheme::loadFonts();
    // Development runs trust the stand-in's test CA through this file; it adds to the
    // system's authorities and never turns checking off.
    const QString extraCa = qEnvironmentVariable("ORVO_EXTRA_CA_FILE");
    if (!extraCa.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        if (tls.addCaCertificates(extraCa)) {
            QSslConfiguration::setDefaultConfiguration(tls);
        }
    }

    orvo::AppWindow::Options options;
    options.launchArguments = QApplication::arguments().mid(1);
    options.steps = &orvo::defaultStartupSteps;
    orvo::AppWindow window(std::move(options));
    window.resize(1200, 800);
    window.show();
    window.start();
    return QApplication::exec();
}
