/*
 * Runs the update flow from link to started installer, then checks the update and version dialogs
 * built around it. The fixture signs packages with a key pair made by openssl, serves them from a
 * folder through a fake downloader, and supplies a shell script as the installer, so a run can be
 * judged by the files it leaves. Tests serve a package first, start the update as a task, wait for
 * it to finish, and then read the downloader's records and the script's output. The dialog tests
 * click real buttons in a navigator window.
 */
#include "app/window_input.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/update_installer.h"
#include "support/test_support.h"
#include "support/texts.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/dialogs/app_update_dialogs.h"
#include "ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// True only when the program ends by itself within 30 seconds with exit code 0. A program that
// cannot be started also gives false, because the wait fails.
bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A file that cannot be opened reads as empty, the same as a file with no content.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Stays void because ASSERT_TRUE returns without a value, and it leaves only this helper, not the
// calling test. The file is closed on return, so another process can read the bytes straight away.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Serves each address from a file of a folder, named by the address's path
// with "/" replaced by "_"; records what was asked.
class FolderDownloader : public UpdateDownloader {
public:
    explicit FolderDownloader(QString folder)
        : m_folder(std::move(folder)) {}
    QList<QUrl> asked;
    QStringList savedTo;
    Task<> download(QUrl url, QString path) override {
        // Both lists are filled before the copy is tried, so a download that fails is still
        // recorded.
        asked << url;
        savedTo << path;
        // The leading slash is dropped first: "/app.msi.sig" is read from "app.msi.sig", and
        // "/a/../../x" from "a_.._.._x", so dots in an address cannot lead out of the folder.
        const QString source =
            QDir(m_folder).filePath(url.path().mid(1).replace(QLatin1Char('/'), QLatin1Char('_')));
        // QFile::copy refuses to overwrite, so an existing target has to go first.
        QFile::remove(path);
        if (!QFile::copy(source, path)) {
            throw std::runtime_error("not found");
        }
        co_return;
    }

private:
    QString m_folder;
};

// A publisher key pair, a package signed by it, and an installer script that
// records its arguments.
struct UpdateFixture : testing::Test {
    // Keys and served packages live in one folder; the script, its record and the update folders
    // live in the other. Both are removed with the fixture.
    QTemporaryDir served;
    QTemporaryDir temp;
    QString privateKey, publicKey, installer, record;
    std::shared_ptr<FolderDownloader> downloader;
    // Counts how often an update asked for the main window to be closed.
    int closed = 0;

    void SetUp() override {
        privateKey = served.filePath(QStringLiteral("key.pem"));
        publicKey = served.filePath(QStringLiteral("pub.pem"));
        // The private key must exist before the next command, which derives the public half from
        // it.
        ASSERT_TRUE(run(QStringLiteral("openssl"), {"genpkey", "-algorithm", "RSA", "-pkeyopt",
                                                    "rsa_keygen_bits:2048", "-out", privateKey}));
        ASSERT_TRUE(
            run(QStringLiteral("openssl"), {"pkey", "-in", privateKey, "-pubout", "-out", publicKey}));
        record = temp.filePath(QStringLiteral("installer-args.txt"));
        installer = temp.filePath(QStringLiteral("installer.sh"));
        // Writes one argument per line and replaces the previous record. QString::arg fills only
        // the numbered marker, so printf's %s reaches the shell unchanged.
        writeAll(installer, QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n").arg(record).toUtf8());
        // Without the execute bit the script could not be started as a program.
        QFile::setPermissions(installer,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        downloader = std::make_shared<FolderDownloader>(served.path());
    }

    // Serves `bytes` at `/<name>` with a signature of `signedBytes`.
    void serve(const QString& name, const QByteArray& bytes, const QByteArray& signedBytes) {
        // Uses the same slash replacement as the downloader, so the two agree on the file. Passing
        // different values for the two byte arrays yields a package whose signature does not
        // match.
        const QString file = served.filePath(QString(name).replace(QLatin1Char('/'), QLatin1Char('_')));
        writeAll(file + QStringLiteral(".signed"), signedBytes);
        // The signature lands beside the package with ".sig" added, which is where a request for
        // the package address plus ".sig" finds it. The ".signed" file is only input for openssl.
        ASSERT_TRUE(run(QStringLiteral("openssl"),
                        {"dgst", "-sha256", "-sign", privateKey, "-out", file + QStringLiteral(".sig"),
                         file + QStringLiteral(".signed")}));
        writeAll(file, bytes);
    }

    // Builds a new set on each call while sharing one downloader, so its records span every update
    // in a test. The close callback holds the fixture's pointer and must not outlive it.
    AppUpdateDependencies dependencies() {
        AppUpdateDependencies d;
        d.downloader = downloader;
        d.installer = std::make_shared<ProcessUpdateInstaller>(installer, QStringList{QStringLiteral("/i")});
        d.publisherKeyPem = readAll(publicKey);
        d.closeMainWindow = [this] { ++closed; };
        d.temporaryRoot = temp.path();
        return d;
    }

    QStringList recordedArguments() {
        // The installer is a separate process, and the shell creates the record before printf
        // fills it, so waiting for existence alone could read an empty file. After 10 seconds
        // without content the list is empty.
        if (!test::waitUntil([&] { return QFile::exists(record) && !readAll(record).isEmpty(); },
                             std::chrono::seconds(10))) {
            return {};
        }
        // The output ends with a newline; skipping empty parts keeps that from counting as a third
        // argument.
        return QString::fromUtf8(readAll(record)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

TEST_F(UpdateFixture, AValidSignatureStartsTheInstallerWithThePackageInAFreshFolder) {
    serve(QStringLiteral("app.msi"), "package bytes", "package bytes");
    auto started = test::start(AppUpdateAvailableDialog::runUpdate(
        QStringLiteral("https://updates.example/app.msi"), dependencies()));
    ASSERT_TRUE(test::waitUntil([&] { return started->done; }));
    EXPECT_TRUE(*started->value);
    const QStringList arguments = recordedArguments();
    ASSERT_EQ(arguments.size(), 2);
    EXPECT_EQ(arguments[0], QStringLiteral("/i"));
    EXPECT_EQ(QFileInfo(arguments[1]).fileName(), QStringLiteral("app.msi"));
    EXPECT_TRUE(QFileInfo(arguments[1]).absolutePath().startsWith(temp.path() + QStringLiteral("/update-")));
    EXPECT_EQ(readAll(arguments[1]), QByteArray("package bytes"));
    EXPECT_EQ(closed, 1);
    // The signature is the last thing asked for, after the package itself.
    EXPECT_EQ(downloader->asked.last().toString(), QStringLiteral("https://updates.example/app.msi.sig"));

    // A second update never shares the folder.
    auto again = test::start(AppUpdateAvailableDialog::runUpdate(
        QStringLiteral("https://updates.example/app.msi"), dependencies()));
    ASSERT_TRUE(test::waitUntil([&] { return again->done; }));
    // Each update saves two files, package then signature, so entries 0 and 1 belong to the first
    // run and entry 2 is the second run's package.
    EXPECT_NE(QFileInfo(downloader->savedTo[0]).absolutePath(),
              QFileInfo(downloader->savedTo[2]).absolutePath());
}

TEST_F(UpdateFixture, ATamperedPackageIsDeletedAndNothingRuns) {
    // The signature covers "package bytes" while "tampered bytes" is what gets downloaded.
    serve(QStringLiteral("app.msi"), "tampered bytes", "package bytes");
    test::LogCapture log;
    auto started = test::start(AppUpdateAvailableDialog::runUpdate(
        QStringLiteral("https://updates.example/app.msi"), dependencies()));
    ASSERT_TRUE(test::waitUntil([&] { return started->done; }));
    EXPECT_FALSE(*started->value);
    EXPECT_FALSE(QFile::exists(downloader->savedTo[0])) << "the package that failed verification is deleted";
    test::drainEvents();
    EXPECT_FALSE(QFile::exists(record)) << "the installer never ran";
    EXPECT_EQ(closed, 0) << "the application keeps running";
    EXPECT_TRUE(log.contains(QStringLiteral("Could not launch https://updates.example/app.msi")));

    // Without a configured key nothing is ever run, even for a valid package.
    serve(QStringLiteral("ok.msi"), "package bytes", "package bytes");
    AppUpdateDependencies noKey = dependencies();
    // Only this copy loses its key; the package and signature served are valid, so the refusal can
    // come from nothing else.
    noKey.publisherKeyPem.clear();
    auto unkeyed = test::start(
        AppUpdateAvailableDialog::runUpdate(QStringLiteral("https://updates.example/ok.msi"), noKey));
    ASSERT_TRUE(test::waitUntil([&] { return unkeyed->done; }));
    EXPECT_FALSE(*unkeyed->value);
    EXPECT_FALSE(QFile::exists(record));
    // A download that fails: nothing served at the address.
    auto missing = test::start(AppUpdateAvailableDialog::runUpdate(
        QStringLiteral("https://updates.example/missing.msi"), dependencies()));
    ASSERT_TRUE(test::waitUntil([&] { return missing->done; }));
    EXPECT_FALSE(*missing->value);
    // All three failures above used this same root, so one listing covers the mismatch, the absent
    // key and the failed download.
    EXPECT_TRUE(QDir(temp.path()).entryList({QStringLiteral("update-*")}, QDir::Dirs).isEmpty())
        << "a failed update leaves no folder behind";
}

TEST_F(UpdateFixture, HostileAndPlainLinks) {
    serve(QStringLiteral("a/../../x"), "package bytes", "package bytes");
    // "../../x" as the last segments: the package, named "x", stays inside the fresh folder.
    QUrl hostile(QStringLiteral("https://updates.example/a/"));
    // The path is set separately so that its dot segments remain in the link.
    hostile.setPath(QStringLiteral("/a/../../x"), QUrl::DecodedMode);
    auto started = test::start(AppUpdateAvailableDialog::runUpdate(hostile.toString(), dependencies()));
    ASSERT_TRUE(test::waitUntil([&] { return started->done; }));
    ASSERT_FALSE(downloader->savedTo.isEmpty());
    // Covers the signature as well as the package: both must lie in the one update folder.
    for (const QString& path : downloader->savedTo) {
        EXPECT_TRUE(QFileInfo(path).absoluteFilePath().startsWith(temp.path() + QStringLiteral("/update-")))
            << path.toStdString();
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(downloader->savedTo[0]).absolutePath());
    }
    // Reading the arguments waits for the script to write, so the removal below cannot come too
    // early. With the record gone, the check at the end can show that no refused link started the
    // installer.
    ASSERT_EQ(recordedArguments().size(), 2) << "the signed package still installs, from inside the folder";
    QFile::remove(record);
    // A plain last segment is the package's name; anything else gets the fixed name.
    for (const auto& [link, name] : std::initializer_list<std::pair<const char*, const char*>>{
             {"https://h/d/app-2.0.0_x64.msi", "app-2.0.0_x64.msi"},
             {"https://h/setup.EXE?token=1", "setup.EXE"},
             {"https://h/%2E%2E%2F%2E%2E%2Fx", "x"},
             {"https://h/.hidden.msi", "package.msi"},
             {"https://h/a.msi;rm", "package"},
             {"https://h/a%20b.msi", "package.msi"},
             {"https://h/app.msi%0A", "package"},
             {"https://h/app%0A.msi", "package.msi"}}) {
        // The name is taken after percent-decoding, so "%2E%2E%2F%2E%2E%2Fx" becomes "../../x" and
        // yields "x", and the query plays no part. The fixed name keeps ".msi" only where the
        // decoded segment ends in it: "a b.msi" gives "package.msi", while "a.msi;rm" and a name
        // ending in a newline give "package".
        EXPECT_EQ(updatePackageFileName(QUrl(QString::fromLatin1(link))), QString::fromLatin1(name)) << link;
    }

    for (const char* link :
         {"http://updates.example/app.msi", "", "file:///etc/passwd", "https:///app.msi",
          // No last path segment: no package name, so it fails before any download.
          "https://updates.example", "https://updates.example/", "https://updates.example/dir/"}) {
        // Cleared for each link so that a request can be blamed on the link being tried.
        downloader->asked.clear();
        auto refused =
            test::start(AppUpdateAvailableDialog::runUpdate(QString::fromLatin1(link), dependencies()));
        ASSERT_TRUE(test::waitUntil([&] { return refused->done; }));
        EXPECT_FALSE(*refused->value) << link;
        EXPECT_TRUE(downloader->asked.isEmpty()) << link;
    }
    EXPECT_FALSE(QFile::exists(record));
}

// An empty title means the dialog has no title label, and later means a second button is offered.
struct TitleCase {
    const char* status;
    const char* title;
    bool later;
};

class UpdateDialogTitles : public testing::TestWithParam<TitleCase> {};

TEST_P(UpdateDialogTitles, TitleMessageAndButtonsFollowTheStatus) {
    test::NavigatorWindow w;
    const AppUpgradePolicy policy =
        AppUpgradePolicy::fromMap(Json{{"status", GetParam().status}, {"notice", ""}});
    // The lambda captures nothing because it is gone once this statement ends, while its coroutine
    // still waits on the dialog. The policy is passed by value and so lives in the coroutine; the
    // navigator is a reference and has to outlast it.
    auto shown = test::start([](Navigator& n, AppUpgradePolicy p) -> QCoro::Task<bool> {
        co_await AppUpdateAvailableDialog::show(n, p, AppUpdateDependencies{});
        co_return true;
    }(*w.navigator, policy));
    // Read without waiting, so the dialog must already be on top when start returns.
    auto* dialog = qobject_cast<AlertDialog*>(w.navigator->top()->content());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->titleLabel() ? dialog->titleLabel()->text() : QString(),
              test::textOrSelf(QString::fromLatin1(GetParam().title)));
    // The notice in the policy is empty, and every status is expected to show this same text.
    EXPECT_EQ(dialog->messageLabel()->text(),
              test::text(QStringLiteral("label.app_update.message.unsupported-windows")));
    EXPECT_EQ(dialog->buttons().size(), GetParam().later ? 2 : 1);
    if (dialog->titleLabel()) {
        test::drainEvents();
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1: a title ending
        // at row 19 and a message starting at row 28 are 28 - 19 - 1 = 8 apart.
        EXPECT_EQ(dialog->messageLabel()->geometry().top() - dialog->titleLabel()->geometry().bottom() - 1, 8)
            << "the message sits 8 below the title";
    }
    EXPECT_FALSE(w.navigator->maybePop()) << "only its buttons close it";
    // With no link the update fails, logs, and closes the dialog.
    test::clickAt(dialog->buttons().first());
    ASSERT_TRUE(test::waitUntil([&] { return shown->done; }));
}

// An unknown status keeps both buttons, like UPGRADE, but has no title. The other three leave a
// single button.
INSTANTIATE_TEST_SUITE_P(
    Statuses, UpdateDialogTitles,
    testing::Values(TitleCase{"UPGRADE", "label.app_update.title.update", true},
                    TitleCase{"UNSUPPORTED", "label.app_update.title.force_update", false},
                    TitleCase{"FORCE_UPGRADE", "label.app_update.title.force_update", false},
                    TitleCase{"REINSTALL", "label.app_update.title.reinstall", false},
                    TitleCase{"SOMETHING", "", true}));

TEST(AppVersionDialog, DismissAndReportReachTheCallback) {
    test::NavigatorWindow w;
    // Collects the results of both dialogs in order, so the final comparison also shows that each
    // one reported exactly once.
    QList<AppVersionDialogResult> seen;
    auto dismissed =
        test::start(AppVersionDialog::show(*w.navigator, QStringLiteral("1.2.3"), QStringLiteral("45"),
                                           [&](Navigator&, AppVersionDialogResult r) { seen << r; }));
    auto* dialog = qobject_cast<AlertDialog*>(w.navigator->top()->content());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->titleLabel()->text(), test::text(QStringLiteral("label.appName")));
    // The client's own icon, 100 by 100 with corners rounded by 10: the brand blue up to the
    // rounding, nothing in the corner, the white bubble in the middle.
    const auto* icon = dialog->findChild<QLabel*>(QStringLiteral("appIcon"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->size(), QSize(100, 100));
    const QImage picture = icon->pixmap().toImage();
    // Points are given in logical pixels and scaled to the image: at a ratio of 2, (50, 3) reads
    // pixel (100, 6).
    const double ratio = picture.devicePixelRatio();
    const auto at = [&](int x, int y) {
        return picture.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
    };
    EXPECT_EQ(at(50, 50).rgb(), QColor(Qt::white).rgb()) << "the bubble";
    EXPECT_EQ(at(50, 3).rgb(), QColor(0x00, 0x69, 0xA6).rgb()) << "the brand blue";
    // With a radius of 10 this is the centre of the corner's circle, so it is filled; (0, 0) lies
    // about 14 away and falls outside.
    EXPECT_EQ(at(10, 10).rgb(), QColor(0x00, 0x69, 0xA6).rgb()) << "inside the rounding";
    EXPECT_EQ(at(0, 0).alpha(), 0) << "the corner is rounded off";
    EXPECT_EQ(at(99, 99).alpha(), 0);
    // Under the icon, 10 below it, the version and then the build, each read from its key.
    const auto labelReading = [&](const QString& text) -> const QLabel* {
        for (const QLabel* label : dialog->findChildren<QLabel*>()) {
            if (label->text() == text) {
                return label;
            }
        }
        return nullptr;
    };
    const QLabel* version =
        labelReading(test::text(QStringLiteral("label.app_version"), {{QStringLiteral("value"), "1.2.3"}}));
    const QLabel* build =
        labelReading(test::text(QStringLiteral("label.app_build"), {{QStringLiteral("value"), "45"}}));
    ASSERT_TRUE(version && build);
    test::drainEvents();
    // Puts every widget in the dialog's coordinates, since geometry() is relative to the parent
    // and the parents may differ.
    const auto inDialog = [&](const QWidget* widget) {
        return QRect(widget->mapTo(dialog, QPoint(0, 0)), widget->size());
    };
    EXPECT_EQ(inDialog(version).top() - inDialog(icon).bottom() - 1, 10) << "10 below the icon";
    EXPECT_EQ(inDialog(build).top(), inDialog(version).bottom() + 1) << "the build line follows the version";
    EXPECT_EQ(inDialog(icon).top() - inDialog(icon->parentWidget()).top(), 10) << "10 above the icon";
    test::clickAt(dialog->buttons().first());
    // The first dialog has to be finished before the second is shown, because the next click goes
    // to whatever is on top.
    ASSERT_TRUE(test::waitUntil([&] { return dismissed->done; }));
    // The choice arrives twice, as the task's value here and through the callback in the list.
    EXPECT_EQ(*dismissed->value, AppVersionDialogResult::dismiss);
    auto report =
        test::start(AppVersionDialog::show(*w.navigator, QStringLiteral("1.2.3"), QStringLiteral("45"),
                                           [&](Navigator&, AppVersionDialogResult r) { seen << r; }));
    test::clickAt(qobject_cast<AlertDialog*>(w.navigator->top()->content())->buttons().last());
    ASSERT_TRUE(test::waitUntil([&] { return report->done; }));
    EXPECT_EQ(seen, (QList<AppVersionDialogResult>{AppVersionDialogResult::dismiss,
                                                   AppVersionDialogResult::sendReport}));
}

} // namespace
} // namespace orvo
