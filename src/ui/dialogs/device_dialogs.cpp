/*
 * Asks about unverified certificates and missing device permissions, and opens the system pages
 * that go with them. The permission questions share askPermission, which turns text keys into a
 * yes or no; some callers then open the settings, others return the answer. The certificate
 * question first turns the certificate into a CertificateDetails of plain strings, shows those,
 * and hands the certificate to the caller's callback only after a clear yes. Two dialogs build an
 * AlertDialog themselves and read an invalid result as no.
 */
#include "ui/dialogs/device_dialogs.h"

#include "foundation/log/app_log.h"
#include "foundation/platform/platform_settings.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/widgets/interaction.h"

#include <QCryptographicHash>

namespace orvo {
namespace {

// Translates the four keys and awaits the shared confirmation dialog. The keys are references, so
// callers await the call in the expression that creates them, which keeps the temporary strings
// alive until the answer.
Task<bool> askPermission(Navigator& navigator, const QString& titleKey, const QString& messageKey,
                         const QString& noKey, const QString& yesKey) {
    ConfirmationOptions options;
    options.message = uiText(messageKey);
    options.negativeActionText = uiText(noKey);
    options.positiveActionText = uiText(yesKey);
    co_return co_await showConfirmationDialog(navigator, uiText(titleKey), options);
}

// A distinguished name as its attributes, the most specific first ("CN=host, O=Maker, C=GB"),
// so two certificates with the same common name but another owner read differently.
QString distinguishedName(const QSslCertificate& certificate, bool issuer) {
    // One lookup serves both names, so subject and issuer come out in the same order and format
    // and can be compared by eye.
    const auto values = [&](const QByteArray& attribute) {
        return issuer ? certificate.issuerInfo(attribute) : certificate.subjectInfo(attribute);
    };
    // These six come first in a fixed order. The loop below appends whatever else the certificate
    // holds, so an unusual attribute is shown and not dropped.
    QList<QByteArray> attributes = {"CN", "OU", "O", "L", "ST", "C"};
    for (const QByteArray& attribute :
         issuer ? certificate.issuerInfoAttributes() : certificate.subjectInfoAttributes()) {
        // Skips the six already listed, which would otherwise be printed twice.
        if (!attributes.contains(attribute)) {
            attributes << attribute;
        }
    }
    QStringList parts;
    // An attribute the certificate lacks has no values and adds nothing. One with several values
    // adds a part for each, as in "OU=A, OU=B".
    for (const QByteArray& attribute : attributes) {
        for (const QString& value : values(attribute)) {
            parts << QString::fromLatin1(attribute) + QLatin1Char('=') + value;
        }
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

// A SHA-1 digest has 20 bytes, so the text is 40 hex digits and 19 colons, 59 characters.
QString certificateFingerprint(const QSslCertificate& certificate) {
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha1).toHex(':'));
}

// The conversion has to come before formatting, because the "Z" is appended as plain text: 14:00
// at two hours ahead of UTC reads "12:00:00.000Z".
QString certificateTime(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('Z');
}

CertificateDetails CertificateDetails::of(const QSslCertificate& certificate, const QString& host) {
    // The values follow the order in which the fields are declared. All six are strings, so a
    // swapped pair would compile and show the user wrong details.
    return CertificateDetails{host,
                              distinguishedName(certificate, false),
                              distinguishedName(certificate, true),
                              certificateTime(certificate.effectiveDate()),
                              certificateTime(certificate.expiryDate()),
                              certificateFingerprint(certificate)};
}

// Certificate and host are taken by value, since the coroutine still needs them after the wait,
// for the log and for the callback.
Task<bool> BadCertificateDialog::show(Navigator& navigator, QSslCertificate certificate, QString host,
                                      int port, Accept accept) {
    const CertificateDetails details = CertificateDetails::of(certificate, host);
    const auto buildDialog = [&]() -> AlertDialog* {
        auto* dialog = new AlertDialog(
            uiText(QStringLiteral("message.invalid_certificate.title")),
            uiText(QStringLiteral("message.invalid_certificate.message"),
                   {{QStringLiteral("host"), details.host},
                    {QStringLiteral("certificateSubject"), details.subject},
                    {QStringLiteral("certificateIssuer"), details.issuer},
                    {QStringLiteral("certificateStartValidity"), details.startValidity},
                    {QStringLiteral("certificateEndValidity"), details.endValidity},
                    {QStringLiteral("fingerprint"), details.fingerprint}}),
            {DialogAction{uiText(QStringLiteral("cta.reject_certificate")), false, true, false},
             DialogAction{uiText(QStringLiteral("cta.accept_certificate")), true, false, false}});
        return dialog;
    };
    const QVariant value = co_await showAlertDialog(navigator, RouteSettings{}, buildDialog, false);
    // A close without an answer leaves the value invalid and counts as a rejection.
    const bool accepted = value.isValid() && value.toBool();
    if (accepted) {
        AppLog::warn(QStringLiteral("The user accepted an unverified certificate for this run: ") + host +
                     QLatin1Char(':') + QString::number(port) + QStringLiteral(", fingerprint: ") +
                     details.fingerprint);
        // The callback is optional. Without it the answer is still logged and returned, but
        // nothing here remembers it for the next connection.
        if (accept) {
            accept(certificate, host, port);
        }
    }
    co_return accepted;
}

// Ends once the settings page has been requested; whether the user then grants the permission is
// not reported, so a caller has to check again.
Task<> showRequiredLocationPermissionsDialog(Navigator& navigator) {
    const bool open =
        co_await askPermission(navigator, QStringLiteral("message.permission.location_always_required.title"),
                               QStringLiteral("message.permission.location_always_required.message"),
                               QStringLiteral("cta.cancel"), QStringLiteral("cta.open_settings"));
    if (open) {
        PlatformSettings::instance().openLocationSettings();
    }
}

// Returns the answer and opens nothing itself; acting on a yes is left to the caller.
Task<bool> showRequestLocationPermissionDialog(Navigator& navigator) {
    co_return co_await askPermission(navigator, QStringLiteral("message.permission.location_denied.title"),
                                     QStringLiteral("message.permission.location_denied.message"),
                                     QStringLiteral("cta.no_thanks"), QStringLiteral("cta.enable_location"));
}

Task<> showMicrophonePermissionDialog(Navigator& navigator, bool popAfterDialog) {
    // The screen that asked: a toast floating over it is not the caller.
    RoutePtr caller = navigator.coveringTop();
    // The caller's route was taken before the question, while it was still on top. The navigator
    // is guarded because it may be destroyed during the wait.
    QPointer<Navigator> nav(&navigator);
    const bool open =
        co_await askPermission(navigator, QStringLiteral("message.permission.microphone_denied.title"),
                               QStringLiteral("message.permission.microphone_denied.message"),
                               QStringLiteral("cta.cancel"), QStringLiteral("cta.open_settings"));
    if (open) {
        PlatformSettings::instance().openAppSettings();
    }
    // The caller's screen closes whatever the answer; the first route stays.
    if (popAfterDialog && nav && caller && caller->isActive() && nav->depth() > 1 &&
        nav->routes().front() != caller) {
        nav->removeRoute(caller);
    }
}

// Unlike the microphone question, this one leaves the asking screen open whatever the answer.
Task<> showCameraPermissionDialog(Navigator& navigator) {
    const bool open =
        co_await askPermission(navigator, QStringLiteral("message.permission.camera_denied.title"),
                               QStringLiteral("message.permission.camera_denied.message"),
                               QStringLiteral("cta.cancel"), QStringLiteral("cta.open_settings"));
    if (open) {
        PlatformSettings::instance().openAppSettings();
    }
}

// Takes finished text, not keys, and leaves opening the settings to the caller.
Task<bool> showDeviceSettingsDialog(Navigator& navigator, QString message, QString title) {
    const auto buildDialog = [&]() -> AlertDialog* {
        auto* dialog =
            new AlertDialog(title, message,
                            {DialogAction{uiText(QStringLiteral("cta.cancel")), false, false, false},
                             DialogAction{uiText(QStringLiteral("cta.open_settings")), true, false, false}});
        return dialog;
    };
    const QVariant value = co_await showAlertDialog(navigator, RouteSettings{}, buildDialog, false);
    co_return value.isValid() && value.toBool();
}

// The check and the opening both take the address from here, so they cannot drift apart.
QUrl PrivacyPolicyModal::address() {
    return QUrl(QStringLiteral("https://orvo.example/privacy-policy"));
}

Task<> PrivacyPolicyModal::show() {
    PlatformSettings& platform = PlatformSettings::instance();
    if (platform.canOpen(address())) {
        platform.open(address());
    }
    // There is nothing to await, but this statement makes the function a coroutine, as its Task<>
    // return type requires.
    co_return;
}

} // namespace orvo
