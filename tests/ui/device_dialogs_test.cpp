/*
 * Drives the certificate and permission dialogs through a real window and checks what they change
 * outside themselves. For certificates, local openssl servers present self-signed certificates, a
 * failed fetch calls the hook in Networking, the hook raises the question, and the answer decides
 * whether the next fetch succeeds. For permissions, buttons are clicked and the effect is read
 * from a recording settings object or from a script that plays the desktop's settings program.
 * Networking's hook and accepted certificates, the PlatformSettings instance and the environment
 * are process-wide, so they are set before use and put back afterwards.
 */
#include "api/http/http_client.h"
#include "api/http/http_error.h"
#include "api/networking/networking.h"
#include "app/window_input.h"
#include "foundation/async/detached.h"
#include "foundation/platform/platform_settings.h"
#include "support/test_support.h"
#include "support/texts.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/dialogs/device_dialogs.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::topAlert;

// The dialog's button that reads the text of `key` (or `key` itself, a plain label).
QPushButton* deviceDialogsButtonNamed(AlertDialog* dialog, const QString& key) {
    // Texts are compared as shown, so the first match in button order wins, and nullptr means that
    // no button carries the text.
    for (QPushButton* b : dialog->buttons()) {
        if (b->text() == test::textOrSelf(key)) {
            return b;
        }
    }
    return nullptr;
}

// Writes a key and a certificate signed with that same key, so subject and issuer are equal.
// Returns false if openssl cannot start, runs past 30 seconds or exits with an error; the exit
// code is read only after the process has finished.
bool makeCertificate(const QString& key, const QString& cert,
                     const QString& subject = QStringLiteral("/CN=127.0.0.1")) {
    QProcess p;
    // "-nodes" leaves the key unencrypted; otherwise openssl would want a passphrase here and
    // again when the server loads the key.
    p.start(QStringLiteral("openssl"), {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", subject,
                                        "-days", "2", "-keyout", key, "-out", cert});
    return p.waitForFinished(30000) && p.exitCode() == 0;
}

// The openssl tool's TLS server on loopback with one certificate, answering
// "/ok" from a response file. Its -www page carries no Content-Length, and the
// client's reply to it never finished; -HTTP sends the file as the whole response.
// It binds a port of its own and names it ("ACCEPT 127.0.0.1:<port>"), so no other
// test can take the port between a probe and the bind.
struct TlsServer {
    QProcess process;
    // Stays 0 until start() has read the port from the server's output.
    quint16 port = 0;
    // Returns true only once the server has named its port, so a caller can connect straight away.
    bool start(const QString& key, const QString& cert) {
        const QDir root = QFileInfo(cert).dir();
        // The server resolves "/ok" against its working directory, so the file goes beside the
        // certificate and that directory is set before the start.
        QFile ok(root.filePath(QStringLiteral("ok")));
        if (!ok.open(QIODevice::WriteOnly) ||
            ok.write("HTTP/1.0 200 ok\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nok") < 0) {
            return false;
        }
        // Closing flushes the response to disk before the server can be asked for it.
        ok.close();
        process.setWorkingDirectory(root.path());
        process.start(QStringLiteral("openssl"),
                      {"s_server", "-accept", "127.0.0.1:0", "-cert", cert, "-key", key, "-HTTP"});
        if (!process.waitForStarted(5000)) {
            return false;
        }
        // Output is collected across polls because the ACCEPT line may arrive in pieces.
        QByteArray output;
        const bool named = test::waitUntil(
            [&] {
                process.waitForReadyRead(100);
                output += process.readAllStandardOutput();
                const int at = output.indexOf("ACCEPT 127.0.0.1:");
                // The port counts only once its line has ended; without the newline, "4321" could
                // be read from a half-delivered "43210".
                const int end = at < 0 ? -1 : output.indexOf('\n', at);
                if (end < 0) {
                    return false;
                }
                port = output.mid(at + 17, end - at - 17).trimmed().toUShort();
                return port != 0;
            },
            std::chrono::seconds(10));
        return named;
    }
    // Killing is asynchronous, so the destructor waits for the process to end before the QProcess
    // member is destroyed.
    ~TlsServer() {
        process.kill();
        process.waitForFinished(5000);
    }
};

enum class Outcome { ok, failed };

// Builds a new client for each request, so what carries over between fetches is Networking's
// static state, which the bad-certificate callback consults. An HttpError of whatever cause
// becomes failed; other exception types pass through.
Outcome fetchOnce(quint16 port) {
    HttpClient client;
    client.baseOptions()->baseUrl = QStringLiteral("https://127.0.0.1:%1").arg(port);
    client.baseOptions()->contentType = QStringLiteral("text/plain");
    client.baseOptions()->receiveTimeout = std::chrono::milliseconds(15000);
    client.setBadCertificateCallback(&Networking::handleBadCertificate);
    try {
        test::await(client.fetch(client.compose(QStringLiteral("GET"), QStringLiteral("/ok"))));
        return Outcome::ok;
    } catch (const HttpError&) {
        return Outcome::failed;
    }
}

Outcome fetchFrom(quint16 port) {
    const Outcome outcome = fetchOnce(port);
    // The client's sockets close before the next request.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Handling these events may request further deletions, which the second DeferredDelete pass
    // then carries out.
    test::drainEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return outcome;
}

class BadCertificateFlow : public testing::Test {
protected:
    // Declared before the paths, whose initialisers call it; members are initialised in
    // declaration order.
    QTemporaryDir dir;
    QString key1 = dir.filePath(QStringLiteral("k1.pem")), cert1 = dir.filePath(QStringLiteral("c1.pem"));
    QString key2 = dir.filePath(QStringLiteral("k2.pem")), cert2 = dir.filePath(QStringLiteral("c2.pem"));
    test::NavigatorWindow w;
    // Counts calls of the hook, not answers given.
    int asked = 0;
    bool acceptNext = false;

    void SetUp() override {
        ASSERT_TRUE(makeCertificate(key1, cert1));
        ASSERT_TRUE(makeCertificate(key2, cert2));
        // Acceptances last for the whole run, so one left by an earlier test would let the first
        // fetch through without a question.
        Networking::forgetAcceptedCertificatesForTesting();
        Networking::setPinnedFingerprintsForTesting(QStringList{});
        // What the application wires: the hook opens the question, accept binds
        // the certificate to that host and port for the run.
        Networking::onBadCertificate = [this](const QSslCertificate& certificate, const QString& host,
                                              int port) {
            ++asked;
            // The dialog runs detached, so the hook returns at once and the current request fails
            // without waiting for the answer. An acceptance therefore helps later requests, not
            // the one that raised the question.
            runDetached(BadCertificateDialog::show(*w.navigator, certificate, host, port,
                                                   [](const QSslCertificate& c, const QString& h, int p) {
                                                       Networking::acceptCertificate(
                                                           Networking::fingerprintOf(c), h, p);
                                                   }),
                        QStringLiteral("Asking about the certificate failed"));
        };
    }
    // The hook captures this fixture but lives in a static, so it must be cleared before the
    // fixture is destroyed.
    void TearDown() override {
        Networking::onBadCertificate = nullptr;
        Networking::forgetAcceptedCertificatesForTesting();
        Networking::setPinnedFingerprintsForTesting(std::nullopt);
    }

    // Answers the question that the failed request raised.
    void answer(bool accept) {
        ASSERT_TRUE(test::waitUntil([&] { return topAlert(*w.navigator) != nullptr; }));
        AlertDialog* dialog = topAlert(*w.navigator);
        test::clickAt(deviceDialogsButtonNamed(dialog, accept ? QStringLiteral("cta.accept_certificate")
                                                              : QStringLiteral("cta.reject_certificate")));
        // Depth 1 means that the dialog's route has gone and just the base route is left, so the
        // next call cannot pick up the old dialog.
        ASSERT_TRUE(test::waitUntil([&] { return w.navigator->depth() == 1; }));
    }
};

TEST_F(BadCertificateFlow, RejectAsksAgainAcceptBindsToThatHostPortAndCertificate) {
    // The first two servers share a certificate but have different ports; the third has its own
    // certificate and port.
    TlsServer first, samePortOther, otherCertificate;
    ASSERT_TRUE(first.start(key1, cert1));
    ASSERT_TRUE(samePortOther.start(key1, cert1));
    ASSERT_TRUE(otherCertificate.start(key2, cert2));

    EXPECT_EQ(fetchFrom(first.port), Outcome::failed);
    answer(false);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(fetchFrom(first.port), Outcome::failed) << "rejecting changes nothing";
    answer(true);
    EXPECT_EQ(asked, 2) << "asked again after a reject";

    test::LogCapture log;
    // An accepted certificate passes without calling the hook, so the count stays at 2 over both
    // fetches.
    EXPECT_EQ(fetchFrom(first.port), Outcome::ok) << "later requests to that host and port succeed";
    EXPECT_EQ(fetchFrom(first.port), Outcome::ok);
    EXPECT_EQ(asked, 2);

    EXPECT_EQ(fetchFrom(samePortOther.port), Outcome::failed) << "the same certificate on another port";
    answer(false);
    EXPECT_EQ(fetchFrom(otherCertificate.port), Outcome::failed) << "another certificate";
    answer(false);
    // Two questions from the first server, then one from each of the others: 2 + 1 + 1.
    EXPECT_EQ(asked, 4);
}

TEST(BadCertificateDialog, ShowsLowerCaseFingerprintAndUtcTimesAndLogsAnAccept) {
    QTemporaryDir dir;
    const QString key = dir.filePath(QStringLiteral("k.pem")), cert = dir.filePath(QStringLiteral("c.pem"));
    ASSERT_TRUE(makeCertificate(key, cert, QStringLiteral("/C=GB/O=Ward Four/OU=Night/CN=api.example")));
    // A file without a readable certificate gives a null one here instead of an out-of-range
    // access, and the next assertion catches it.
    const QSslCertificate certificate = QSslCertificate::fromPath(cert).value(0);
    ASSERT_FALSE(certificate.isNull());
    const QString fingerprint = certificateFingerprint(certificate);
    // Twenty bytes as two hex digits each, with a colon between neighbours: 40 + 19 = 59
    // characters.
    EXPECT_EQ(fingerprint.size(), 20 * 3 - 1);
    EXPECT_EQ(fingerprint, fingerprint.toLower());
    for (const QString& pair : fingerprint.split(QLatin1Char(':'))) {
        EXPECT_EQ(pair.size(), 2) << "a byte below 16 keeps its leading zero";
    }
    // Milliseconds are padded to three digits, so 6 becomes ".006", and "Z" marks UTC.
    EXPECT_EQ(certificateTime(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 6), Qt::UTC)),
              QStringLiteral("2024-01-02 03:04:05.006Z"));

    test::NavigatorWindow w;
    test::LogCapture log;
    int accepted = 0;
    auto result = test::start(
        BadCertificateDialog::show(*w.navigator, certificate, QStringLiteral("api.example"), 443,
                                   [&](const QSslCertificate&, const QString&, int) { ++accepted; }));
    AlertDialog* dialog = topAlert(*w.navigator);
    ASSERT_TRUE(dialog);
    // The whole subject and issuer: a certificate that only shares the common name reads differently.
    QString shown;
    // Gathers the text of the dialog's labels, so the checks do not depend on which label shows
    // what.
    for (const QLabel* label : dialog->findChildren<QLabel*>()) {
        shown += label->text() + QLatin1Char('\n');
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("CN=api.example, OU=Night, O=Ward Four, C=GB")))
        << shown.toStdString();
    // The certificate is self-signed, so the same name must appear twice. It was created in the
    // order C, O, OU, CN and is shown reversed.
    EXPECT_EQ(shown.count(QStringLiteral("CN=api.example, OU=Night, O=Ward Four, C=GB")), 2)
        << "subject and issuer";
    EXPECT_TRUE(shown.contains(fingerprint));
    EXPECT_EQ(dialog->buttons().first()->text(), test::text(QStringLiteral("cta.reject_certificate")));
    test::clickAt(deviceDialogsButtonNamed(dialog, QStringLiteral("cta.accept_certificate")));
    // The value is read only after the task is done, since it comes from the clicked button.
    ASSERT_TRUE(test::waitUntil([&] { return result->done; }));
    EXPECT_TRUE(*result->value);
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(log.count(QStringLiteral("accepted an unverified certificate"), AppLogLevel::warn), 1);
}

// Stands in for the platform's settings, counting requests and reporting success, so no real
// settings window opens.
class RecordingSettings : public PlatformSettings {
public:
    int location = 0, app = 0;
    QList<QUrl> opened;
    // The comma operator evaluates the count first and then returns true.
    bool openLocationSettings() override { return ++location, true; }
    bool openAppSettings() override { return ++app, true; }
    bool canOpen(const QUrl&) override { return true; }
    bool open(const QUrl& url) override { return opened << url, true; }
};

TEST(PermissionDialogs, AnswersAndTheMicrophoneDialogClosesTheCallerScreen) {
    RecordingSettings settings;
    // The instance is a pointer to a local object, so the end of the test resets it before that
    // object goes away.
    PlatformSettings::setInstance(&settings);
    test::NavigatorWindow w;
    auto location = test::start(showRequestLocationPermissionDialog(*w.navigator));
    AlertDialog* dialog = topAlert(*w.navigator);
    EXPECT_EQ(dialog->buttons().first()->text(), test::text(QStringLiteral("cta.no_thanks")));
    test::clickAt(dialog->buttons().first());
    ASSERT_TRUE(test::waitUntil([&] { return location->done; }));
    EXPECT_FALSE(*location->value);

    // A toast floating over the screen at that moment is not the caller.
    for (const auto& [popAfter, underToast] :
         {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}, std::pair{false, true}}) {
        // The four rounds pair closing or keeping the caller with a toast present or absent. A
        // round that keeps its screen leaves it on the stack, and the next round pushes above it.
        const RoutePtr screen =
            w.navigator->push(RouteSettings{QStringLiteral("CameraScreen"), std::nullopt}, new QWidget());
        RoutePtr toast;
        if (underToast) {
            // The toast lies above the screen, so closing whatever is directly below the dialog
            // would hit the toast instead of the caller.
            toast = w.navigator->push(RouteSettings{QStringLiteral("Notice"), std::nullopt}, new QWidget(),
                                      RouteKind::toast, [](Route& route) {
                                          // A bar at the top, as a notice floats, clear of the dialog.
                                          route.contentGeometry = [](QSize window) {
                                              return QRect(0, 0, window.width(), 8);
                                          };
                                      });
        }
        // Navigator and flag are passed as parameters because a coroutine keeps those in its
        // frame; captures would die with the temporary lambda while the dialog is still open.
        auto mic = test::start([](Navigator& n, bool pop) -> QCoro::Task<bool> {
            co_await showMicrophonePermissionDialog(n, pop);
            co_return true;
        }(*w.navigator, popAfter));
        test::clickAt(deviceDialogsButtonNamed(topAlert(*w.navigator), QStringLiteral("cta.cancel")));
        ASSERT_TRUE(test::waitUntil([&] { return mic->done; }));
        EXPECT_EQ(screen->isActive(), !popAfter) << "under a toast: " << underToast;
        if (toast) {
            EXPECT_TRUE(toast->isActive()) << "the toast was closed in the screen's place";
            w.navigator->removeRoute(toast);
        }
    }
    // Declining or cancelling must not open the app settings, even after four microphone rounds.
    EXPECT_EQ(settings.app, 0);

    auto camera = test::start([](Navigator& n) -> QCoro::Task<bool> {
        co_await showCameraPermissionDialog(n);
        co_return true;
    }(*w.navigator));
    test::clickAt(deviceDialogsButtonNamed(topAlert(*w.navigator), QStringLiteral("cta.open_settings")));
    ASSERT_TRUE(test::waitUntil([&] { return camera->done; }));
    EXPECT_EQ(settings.app, 1);

    auto device =
        test::start(showDeviceSettingsDialog(*w.navigator, QStringLiteral("m"), QStringLiteral("t")));
    // Removes the dialog's route without pressing a button; the waiting task must still finish,
    // with false as its answer.
    w.navigator->removeRoute(w.navigator->topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return device->done; }));
    EXPECT_FALSE(*device->value) << "closed without an answer";

    test::await(PrivacyPolicyModal::show());
    // Comparing the whole list also shows that none of the earlier dialogs opened an address.
    EXPECT_EQ(settings.opened, QList<QUrl>{PrivacyPolicyModal::address()});
    PlatformSettings::setInstance(nullptr);
}

// The desktop's own settings layer: a GNOME session's control centre, played by a script on
// PATH that writes the page it was asked for.
class SettingsDesktop {
public:
    explicit SettingsDesktop(const char* session, bool controlCentre) {
        // Saves both variables before changing them; nullopt records "was not set", which differs
        // from being set but empty.
        for (const char* name : {"PATH", "XDG_CURRENT_DESKTOP"}) {
            m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                                       : std::nullopt);
        }
        QDir().mkpath(m_dir.filePath(QStringLiteral("bin")));
        if (controlCentre) {
            QFile script(m_dir.filePath(QStringLiteral("bin/gnome-control-center")));
            EXPECT_TRUE(script.open(QIODevice::WriteOnly));
            // "$*" joins the arguments with spaces and "$0" is the script's own path. Writing to
            // ".part" and then renaming means that asked() never sees a half-written page.
            script.write("#!/bin/sh\necho \"$*\" > \"$0.part\" && mv \"$0.part\" \"$0.asked\"\n");
            script.close();
            // Without the execute bit, a search of PATH would not accept the script as a program.
            script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
        }
        // The script's directory comes first so that it is found before an installed program of
        // that name; the system directories stay because the script needs mv.
        qputenv("PATH", (m_dir.filePath(QStringLiteral("bin")) + QStringLiteral(":/usr/bin:/bin")).toUtf8());
        qputenv("XDG_CURRENT_DESKTOP", session);
    }
    ~SettingsDesktop() {
        for (const auto& [name, value] : m_saved) {
            // A variable that was not set before is removed again instead of being left empty.
            value ? qputenv(name, *value) : qunsetenv(name);
        }
    }
    // The page the control centre was started with, once it has written it.
    QString asked() {
        QFile file(m_dir.filePath(QStringLiteral("bin/gnome-control-center.asked")));
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        const QString page = QString::fromUtf8(file.readAll()).trimmed();
        file.close();
        // Removing the file makes each answer readable once, so a later call cannot report the
        // page of an earlier press.
        file.remove();
        return page;
    }

private:
    QTemporaryDir m_dir;
    std::vector<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};

TEST(PermissionDialogs, OpenSettingsOpensTheDesktopsPageOrLogsThatItHasNone) {
    test::NavigatorWindow w;
    // Pressing the dialog's "cta.open_settings", as a person does.
    const auto pressOpenSettings = [&](bool location) {
        // The flag picks the dialog: true for location, false for the camera, whose button leads
        // to the application's page.
        auto shown = test::start([](Navigator& n, bool location) -> QCoro::Task<bool> {
            if (location) {
                co_await showRequiredLocationPermissionsDialog(n);
            } else {
                co_await showCameraPermissionDialog(n);
            }
            co_return true;
        }(*w.navigator, location));
        ASSERT_TRUE(test::waitUntil([&] { return topAlert(*w.navigator) != nullptr; }));
        test::clickAt(deviceDialogsButtonNamed(topAlert(*w.navigator), QStringLiteral("cta.open_settings")));
        ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
        EXPECT_EQ(w.navigator->depth(), 1);
    };
    {
        // The variable is a colon-separated list, so GNOME has to be recognised as one entry of it
        // and not as the whole value.
        SettingsDesktop desktop("ubuntu:GNOME", true);
        pressOpenSettings(true);
        QString page;
        // The page is stored inside the condition because asked() deletes the file as it reads;
        // calling it again after the wait would return nothing.
        ASSERT_TRUE(test::waitUntil([&] { return !(page = desktop.asked()).isEmpty(); }));
        EXPECT_EQ(page, QStringLiteral("location"));
        pressOpenSettings(false);
        ASSERT_TRUE(test::waitUntil([&] { return !(page = desktop.asked()).isEmpty(); }));
        EXPECT_EQ(page, QStringLiteral("applications ") + QCoreApplication::applicationName());
    }
    // No settings program, or one that does not run in this session: the dialog closes, and
    // the log says why nothing opened.
    for (const auto& [session, controlCentre] : {std::pair{"GNOME", false}, std::pair{"KDE", true}}) {
        // In the KDE round the script is on PATH but must stay unused, so the session decides and
        // not just the program's presence.
        SettingsDesktop desktop(session, controlCentre);
        test::LogCapture log;
        pressOpenSettings(true);
        pressOpenSettings(false);
        // Two presses give two lines; the capture is created anew in each round, so counts do not
        // add up across sessions.
        EXPECT_EQ(log.count(QStringLiteral("The desktop has no settings program"), AppLogLevel::info), 2)
            << session;
        EXPECT_EQ(desktop.asked(), QString()) << session;
    }
}

} // namespace
} // namespace orvo
