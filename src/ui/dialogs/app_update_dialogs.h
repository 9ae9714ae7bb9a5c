#pragma once

#include "domain/device/app_upgrade_policy.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class UpdateInstaller;

// Fetches one https address into a file.
class UpdateDownloader {
public:
    virtual ~UpdateDownloader() = default;
    // Throws on any failure; a partial file is not left behind.
    virtual Task<> download(QUrl url, QString path) = 0;
};

// A plain https download that trusts only the system's certificate store: a
// certificate the user accepted for the messaging service never applies here.
class HttpsUpdateDownloader : public UpdateDownloader {
public:
    static constexpr qint64 kMaxBytes = qint64(2) << 30;
    Task<> download(QUrl url, QString path) override;
};

// True when `signature` is a valid detached RSA/EC signature (SHA-256) of the
// file's bytes by the PEM public key. An empty or unreadable key never verifies.
bool verifyDetachedSignature(const QString& filePath, const QByteArray& signature,
                             const QByteArray& publicKeyPem);

// The local name of a downloaded package: the link's last path segment when it is a
// plain file name (1 to 128 letters, digits, '.', '_' or '-', starting with a letter or
// digit); otherwise "package" with the link's extension when that is 1 to 10 lower-case
// letters or digits.
QString updatePackageFileName(const QUrl& link);

struct AppUpdateDependencies {
    std::shared_ptr<UpdateDownloader> downloader;
    std::shared_ptr<UpdateInstaller> installer;
    // The publisher's public key (the build's setting by default).
    QByteArray publisherKeyPem;
    // Turns off the close prevention and closes the main window.
    std::function<void()> closeMainWindow;
    // Where fresh update folders are made (the system's temporary folder by default).
    QString temporaryRoot;

    static AppUpdateDependencies fromBuild(std::function<void()> closeMainWindow);
};

struct AppUpdateAvailableDialog {
    static std::optional<QString> titleKey(AppSupportStatus status);
    static bool canLater(AppSupportStatus status);
    // Completes when the dialog closes: after "later", or after the update ran
    // or failed (the application keeps running after a failure).
    static Task<> show(Navigator& navigator, AppUpgradePolicy policy, AppUpdateDependencies dependencies);
    // The update button's steps; true when the installer was started.
    static Task<bool> runUpdate(std::optional<QString> downloadLink, AppUpdateDependencies dependencies);
};

enum class AppVersionDialogResult { dismiss, sendReport };

struct AppVersionDialog {
    static Task<AppVersionDialogResult>
    show(Navigator& navigator, QString appVersion, QString buildNumber,
         std::function<void(Navigator&, AppVersionDialogResult)> onResult = {});
};

} // namespace orvo
