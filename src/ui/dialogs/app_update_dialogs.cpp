/*
 * Downloads an application package and its detached signature over https, checks the one against
 * the other and starts an installer, and shows the update and version dialogs. The update button
 * leads into runUpdate, which validates the link, makes a fresh folder, awaits both downloads,
 * verifies on a worker thread and only then starts the installer and closes the main window. Each
 * failing step throws, and runUpdate turns the exception into a logged warning and false. The
 * downloader, installer, key and window callback arrive in AppUpdateDependencies, so each can be
 * replaced. The version dialog is separate and returns the button that was pressed.
 */
#include "ui/dialogs/app_update_dialogs.h"

#include "foundation/async/detached.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/update_installer.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/dialogs/update_key.h"
#include "ui/theme/app_icons.h"
#include "ui/widgets/interaction.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

namespace orvo {
namespace {

// Carries the reason an update step stopped. runUpdate catches it as std::exception and logs the
// text, so the message is meant for the log and not for the dialog.
struct UpdateFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Only the path changes, so a query stays behind it: /a/app.msi?x=1 becomes /a/app.msi.sig?x=1.
// Appending to the whole address would put the suffix into the query instead.
QUrl signatureUrl(const QUrl& link) {
    QUrl url = link;
    url.setPath(link.path() + QStringLiteral(".sig"));
    return url;
}

} // namespace

// Streams the reply to disk as it arrives, so a large package is not held in memory. The bytes go
// to a QSaveFile, which puts a file at the path only on commit; every throw before that discards
// what was written.
Task<> HttpsUpdateDownloader::download(QUrl url, QString path) {
    if (url.scheme() != QLatin1String("https")) {
        throw UpdateFailure("only https addresses are downloaded");
    }
    QNetworkAccessManager manager;
    // Redirects are followed only while they do not drop from https to http; otherwise the scheme
    // check above would cover just the first address.
    manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkRequest request(url);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw UpdateFailure("cannot write the download");
    }
    qint64 written = 0;
    bool tooLarge = false;
    // Runs for each batch of received data. It captures locals by reference, which works because
    // the coroutine frame keeps them in place while the wait below is suspended.
    QObject::connect(reply.get(), &QIODevice::readyRead, reply.get(), [&] {
        const QByteArray chunk = reply->readAll();
        written += chunk.size();
        // The limit is 2 << 30, or 2147483648 bytes. A running total of exactly that passes, and
        // one byte more aborts the transfer.
        if (written > kMaxBytes) {
            tooLarge = true;
            reply->abort();
            return;
        }
        file.write(chunk);
    });
    // A reply that has already finished will not emit the signal again, so waiting for it without
    // this check could suspend forever.
    if (!reply->isFinished()) {
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    }
    // Tested before the network error, because abort() also leaves an error on the reply and its
    // text would hide the real reason.
    if (tooLarge) {
        throw UpdateFailure("the download is too large");
    }
    if (reply->error() != QNetworkReply::NoError) {
        throw UpdateFailure(reply->errorString().toStdString());
    }
    // Takes the bytes still buffered when the reply finished.
    file.write(reply->readAll());
    // QSaveFile remembers a failed write, so a full disk during any of the writes above shows up
    // here as a failed commit.
    if (!file.commit()) {
        throw UpdateFailure("cannot save the download");
    }
}

// Hashes the file piece by piece and checks the signature at the end. Every obstacle, be it a
// missing key, an unreadable file or an OpenSSL error, gives false, so a caller can't tell a bad
// signature from a check that could not be made.
bool verifyDetachedSignature(const QString& filePath, const QByteArray& signature,
                             const QByteArray& publicKeyPem) {
    if (publicKeyPem.trimmed().isEmpty() || signature.isEmpty()) {
        return false;
    }
    // The memory BIO reads the caller's bytes in place without copying them, so publicKeyPem has
    // to stay alive and unchanged until the key is parsed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())), &BIO_free);
    if (!bio) {
        return false;
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key) {
        return false;
    }
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
        return false;
    }
    while (!file.atEnd()) {
        // Reads at most 1 << 20 bytes, or 1 MiB, at a time: a file of 2.5 MiB goes through in
        // three rounds, the last of half a MiB.
        const QByteArray chunk = file.read(1 << 20);
        // An empty read counts as a failure only when the file reports an error. Without this test
        // a read error could keep the loop running, since the end would not be reached.
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError) {
            return false;
        }
        if (EVP_DigestVerifyUpdate(context.get(), chunk.constData(), size_t(chunk.size())) != 1) {
            return false;
        }
    }
    // OpenSSL returns 1 for a match, 0 for a mismatch and possibly a negative number for other
    // errors, so the result has to be compared with 1 and not used as a truth value.
    return EVP_DigestVerifyFinal(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                                 size_t(signature.size())) == 1;
}

// Keeps App-1.2.exe as it is. A segment with a space such as My App.MSI fails the first pattern
// and becomes package.msi, and one with neither a plain form nor a dot becomes package.
QString updatePackageFileName(const QUrl& link) {
    // A plain name cannot leave the fresh folder or mean anything to the installer's
    // command line; anything else gets a fixed name.
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9][A-Za-z0-9._-]{0,127}\\z"));
    // Matched against the lower-cased suffix. Both patterns end in \z because $ would also accept
    // a trailing newline.
    static const QRegularExpression extension(QStringLiteral("\\A[a-z0-9]{1,10}\\z"));
    const QString segment = link.fileName();
    if (plain.match(segment).hasMatch()) {
        return segment;
    }
    const qsizetype dot = segment.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : segment.mid(dot + 1).toLower();
    return extension.match(suffix).hasMatch() ? QStringLiteral("package.") + suffix
                                              : QStringLiteral("package");
}

// The first element of the build's command is the program and the rest are its arguments; an empty
// command gives an empty program. temporaryRoot stays empty, which makes runUpdate use the
// system's temporary folder.
AppUpdateDependencies AppUpdateDependencies::fromBuild(std::function<void()> closeMainWindow) {
    AppUpdateDependencies dependencies;
    dependencies.downloader = std::make_shared<HttpsUpdateDownloader>();
    QStringList command = ProcessUpdateInstaller::buildCommand();
    const QString program = command.isEmpty() ? QString() : command.takeFirst();
    dependencies.installer = std::make_shared<ProcessUpdateInstaller>(program, command);
    dependencies.publisherKeyPem = QByteArray(kUpdatePublisherKeyPem);
    dependencies.closeMainWindow = std::move(closeMainWindow);
    return dependencies;
}

// The ok status has no title. The two statuses that break out of the switch share the
// forced-update title after it.
std::optional<QString> AppUpdateAvailableDialog::titleKey(AppSupportStatus status) {
    switch (status) {
    case AppSupportStatus::ok:
        return std::nullopt;
    case AppSupportStatus::upgrade:
        return QStringLiteral("label.app_update.title.update");
    case AppSupportStatus::reinstall:
        return QStringLiteral("label.app_update.title.reinstall");
    case AppSupportStatus::forceUpgrade:
    case AppSupportStatus::unsupported:
        break;
    }
    return QStringLiteral("label.app_update.title.force_update");
}

// For reinstall, forceUpgrade and unsupported this is false, which leaves the dialog with the
// update button alone.
bool AppUpdateAvailableDialog::canLater(AppSupportStatus status) {
    return status == AppSupportStatus::ok || status == AppSupportStatus::upgrade;
}

// The order of the steps carries the guarantee: nothing reaches the installer before the signature
// check has passed. Failures derived from std::exception do not leave this coroutine; they are
// logged and the result is false.
Task<bool> AppUpdateAvailableDialog::runUpdate(std::optional<QString> downloadLink,
                                               AppUpdateDependencies dependencies) {
    const QString link = downloadLink.value_or(QString());
    // Declared outside the try block so that the handler can still find the folder after the
    // QTemporaryDir object is gone.
    QString folderPath;
    QString packagePath;
    bool verified = false;
    try {
        if (link.isEmpty()) {
            throw UpdateFailure("no download link");
        }
        // Strict mode makes a malformed link invalid, where the default mode would try to repair
        // it.
        const QUrl url(link, QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
            throw UpdateFailure("only https download links are accepted");
        }
        // The package is named after the link's last path segment: a link without one names
        // no package, so nothing is fetched.
        if (url.fileName().isEmpty()) {
            throw UpdateFailure("the download link names no file");
        }
        if (!dependencies.downloader) {
            throw UpdateFailure("no downloader");
        }
        const QString name = updatePackageFileName(url);
        AppLog::info(QStringLiteral("Downloading upgrade file: ") + link + QStringLiteral(" as ") + name);
        // A fresh private folder for every update: never shared, never a name from the link.
        const QString root =
            dependencies.temporaryRoot.isEmpty() ? QDir::tempPath() : dependencies.temporaryRoot;
        QTemporaryDir folder(QDir(root).filePath(QStringLiteral("update-XXXXXX")));
        if (!folder.isValid()) {
            throw UpdateFailure("cannot create the update folder");
        }
        // Otherwise the folder would be deleted when this scope ends, while the started installer
        // may still need the package in it.
        folder.setAutoRemove(false);
        folderPath = folder.path();
        packagePath = folder.filePath(name);
        const QString signaturePath = folder.filePath(name + QStringLiteral(".sig"));
        co_await dependencies.downloader->download(url, packagePath);
        co_await dependencies.downloader->download(signatureUrl(url), signaturePath);
        AppLog::info(QStringLiteral("File saved as ") + packagePath);
        QFile signatureFile(signaturePath);
        // Stays empty when the signature file can't be opened, and verifyDetachedSignature rejects
        // an empty signature. At most 65536 bytes are read.
        QByteArray signature;
        if (signatureFile.open(QIODevice::ReadOnly)) {
            signature = signatureFile.read(64 * 1024);
        }
        signatureFile.close();
        QFile::remove(signaturePath);
        // The verification would refuse a blank key as well; testing it here gives the log the
        // actual reason.
        if (dependencies.publisherKeyPem.trimmed().isEmpty()) {
            throw UpdateFailure("no publisher key is configured; nothing is run");
        }
        // Hashing a package of hundreds of megabytes: on a worker.
        const bool valid = co_await runOnWorker([packagePath, signature, key = dependencies.publisherKeyPem] {
            return verifyDetachedSignature(packagePath, signature, key);
        });
        if (!valid) {
            throw UpdateFailure("the package's signature is not valid");
        }
        verified = true;
        // Started before the main window closes, so a failed start leaves the application open.
        if (!dependencies.installer || !dependencies.installer->start(packagePath)) {
            throw UpdateFailure("the installer could not be started");
        }
        if (dependencies.closeMainWindow) {
            dependencies.closeMainWindow();
        }
        co_return true;
    } catch (const std::exception& error) {
        // Nothing of an update that did not start stays behind: no package, no folder.
        if (!folderPath.isEmpty() && !verified) {
            QDir(folderPath).removeRecursively();
        }
        AppLog::warn(QStringLiteral("Could not launch ") + link, LogError(error));
    }
    co_return false;
}

// Builds the dialog inside the navigator's push, then waits until the route closes. The route's
// value is dropped, because the update has already run from the button's own handler by then.
Task<> AppUpdateAvailableDialog::show(Navigator& navigator, AppUpgradePolicy policy,
                                      AppUpdateDependencies dependencies) {
    const std::optional<QString> key = titleKey(policy.status);
    // A notice that is present but empty counts as none, so the standard message appears instead
    // of a blank one.
    const QString message = policy.notice && !policy.notice->isEmpty()
                                ? *policy.notice
                                : uiText(QStringLiteral("label.app_update.message.unsupported-windows"));
    // The update action has to stay first in the list, since the builder below rewires the first
    // button.
    QList<DialogAction> actions{DialogAction{uiText(QStringLiteral("cta.update_now")), true, true, false}};
    if (canLater(policy.status)) {
        actions << DialogAction{uiText(QStringLiteral("cta.later")), false, false, false};
    }
    AlertDialog* dialog = nullptr;
    const auto build = [&]() -> QWidget* {
        dialog = new AlertDialog(key ? uiText(*key) : QString(), message, actions);
        QPushButton* update = dialog->buttons().first();
        // The update button runs the steps and then closes the dialog; the dialog
        // itself answers only "later".
        update->disconnect(dialog);
        // Becomes null if the dialog is destroyed while the update is still running, so the answer
        // at the end is skipped.
        QPointer<AlertDialog> guard(dialog);
        // Shared between the handler's copies and never reset, so further clicks during a long
        // download do not start a second update.
        auto running = std::make_shared<bool>(false);
        QObject::connect(update, &QPushButton::clicked, dialog, [guard, policy, dependencies, running] {
            if (*running) {
                return;
            }
            *running = true;
            // The coroutine lambda captures nothing and gets its data as parameters, which are
            // copied into the coroutine frame. Captures would live in the temporary lambda object,
            // which is gone after the first suspension.
            runDetached(
                [](QPointer<AlertDialog> guard, std::optional<QString> link,
                   AppUpdateDependencies deps) -> Task<> {
                    co_await runUpdate(std::move(link), std::move(deps));
                    if (guard) {
                        guard->answer(true);
                    }
                }(guard, policy.downloadLink, dependencies),
                QStringLiteral("Updating the client failed"));
        });
        return dialog;
    };
    RoutePtr route = navigator.push(RouteSettings{}, build, RouteKind::dialog, [&dialog](Route& r) {
        r.barrierDismissible = false;
        // An alpha of 51 out of 255 is a black veil of 20 percent.
        r.barrierColor = QColor(0, 0, 0, 51);
        r.contentGeometry = centredBox(dialog, 400);
        r.onPopAttempt = [] {}; // closed only by its buttons
    });
    if (!route) {
        co_return;
    }
    // The content is something else when the navigator put its failure page in the dialog's place;
    // there is then no dialog to bind.
    if (route->content() == dialog) {
        dialog->bindRoute(route);
    }
    co_await route->result;
}

// Each button answers its enumerator as an int, 0 for dismiss and 1 for sendReport, and the result
// is cast back from it.
Task<AppVersionDialogResult>
AppVersionDialog::show(Navigator& navigator, QString appVersion, QString buildNumber,
                       std::function<void(Navigator&, AppVersionDialogResult)> onResult) {
    const auto buildDialog = [&]() -> AlertDialog* {
        auto* dialog = new AlertDialog(
            uiText(QStringLiteral("label.appName")), std::nullopt,
            {DialogAction{uiText(QStringLiteral("cta.dismiss")),
                          static_cast<int>(AppVersionDialogResult::dismiss), true, false},
             DialogAction{uiText(QStringLiteral("cta.support_settings_report_error")),
                          static_cast<int>(AppVersionDialogResult::sendReport), false, true}});
        // A column of its own without spacing, so the icon has exactly 10 above and below it
        // (the dialog's own column would add its spacing around each gap).
        auto* about = new QWidget(dialog);
        about->setObjectName(QStringLiteral("appAbout"));
        auto* column = new QVBoxLayout(about);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto* icon = new QLabel(about);
        icon->setObjectName(QStringLiteral("appIcon"));
        icon->setPixmap(AppIcons::appIcon(100, 10, dialog->devicePixelRatioF()));
        icon->setFixedSize(100, 100);
        auto plain = [about](const QString& name, const QString& text) {
            auto* label = new QLabel(text, about);
            label->setObjectName(name);
            // With the label's default format, text that looks like markup would be rendered as
            // rich text.
            label->setTextFormat(Qt::PlainText);
            label->setAlignment(Qt::AlignCenter);
            return label;
        };
        column->addSpacing(10);
        column->addWidget(icon, 0, Qt::AlignHCenter);
        column->addSpacing(10);
        column->addWidget(
            plain(QStringLiteral("appVersion"),
                  uiText(QStringLiteral("label.app_version"), {{QStringLiteral("value"), appVersion}})));
        column->addWidget(
            plain(QStringLiteral("appBuild"),
                  uiText(QStringLiteral("label.app_build"), {{QStringLiteral("value"), buildNumber}})));
        dialog->contentLayout()->addWidget(about);
        return dialog;
    };
    const QVariant value = co_await showAlertDialog(navigator, RouteSettings{}, buildDialog, false);
    // Closing without a value returns dismiss and does not call onResult, whereas pressing the
    // dismiss button does call it.
    if (!value.isValid()) {
        co_return AppVersionDialogResult::dismiss;
    }
    const auto result = static_cast<AppVersionDialogResult>(value.toInt());
    if (onResult) {
        onResult(navigator, result);
    }
    co_return result;
}

} // namespace orvo
