#pragma once

#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <functional>

namespace orvo {

// The details the certificate question shows.
struct CertificateDetails {
    QString host, subject, issuer, startValidity, endValidity, fingerprint;
    static CertificateDetails of(const QSslCertificate& certificate, const QString& host);
};
// SHA-1 as lower-case byte pairs joined by ":" ("0a", never "a").
QString certificateFingerprint(const QSslCertificate& certificate);
// "yyyy-MM-dd HH:mm:ss.zzzZ" in UTC.
QString certificateTime(const QDateTime& time);

struct BadCertificateDialog {
    // Records that the user trusts this certificate for this host and port for
    // the rest of the run (the application wires it to the REST client's list).
    using Accept = std::function<void(const QSslCertificate&, const QString& host, int port)>;
    // Reject changes nothing (the question comes again next time); accept calls
    // `accept` and logs a warning. A tap outside does not close it.
    static Task<bool> show(Navigator& navigator, QSslCertificate certificate, QString host, int port,
                           Accept accept);
};

Task<> showRequiredLocationPermissionsDialog(Navigator& navigator);
Task<bool> showRequestLocationPermissionDialog(Navigator& navigator);
Task<> showMicrophonePermissionDialog(Navigator& navigator, bool popAfterDialog = true);
Task<> showCameraPermissionDialog(Navigator& navigator);
// True for "cta.open_settings"; false for cancel or a close without an answer.
Task<bool> showDeviceSettingsDialog(Navigator& navigator, QString message, QString title);

struct PrivacyPolicyModal {
    static QUrl address();
    // Opens the page with the system's browser when it can; nothing otherwise.
    static Task<> show();
};

} // namespace orvo
