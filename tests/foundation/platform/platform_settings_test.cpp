/*
 * Tests whether PlatformSettings::canOpen() finds an application for an address's scheme, using
 * nothing but files laid out for the case. Each case builds a ScratchDesktop, which redirects the
 * XDG folders and PATH, writes an optional xdg-open and the listed files into it, and then asks
 * about one address. The environment belongs to the whole process, so the scratch desktop restores
 * it when the test ends, and two of them must not overlap except strictly nested.
 */
#include "foundation/platform/platform_settings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QFileInfo>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace orvo {
namespace {

// A desktop of its own: the XDG folders and PATH point into a scratch folder for the test's
// length, so what the machine has installed plays no part.
class ScratchDesktop {
public:
    ScratchDesktop() {
        const QStringList names = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS",
                                   "PATH"};
        for (const QString& name : names) {
            const QByteArray key = name.toLatin1();
            // Remembers "not set" separately from "set but empty", so the destructor can remove a
            // variable that was not there before.
            m_saved[key] = qEnvironmentVariableIsSet(key.constData())
                               ? std::optional<QByteArray>(qgetenv(key.constData()))
                               : std::nullopt;
        }
        // The folders are only named here. They come into being when write() puts a file in them,
        // so an untouched desktop also covers missing folders.
        qputenv("XDG_DATA_HOME", path("home-data").toUtf8());
        qputenv("XDG_DATA_DIRS", path("system-data").toUtf8());
        qputenv("XDG_CONFIG_HOME", path("home-config").toUtf8());
        qputenv("XDG_CONFIG_DIRS", path("system-config").toUtf8());
        // With PATH reduced to this folder, xdg-open is found only if the case writes one.
        qputenv("PATH", path("bin").toUtf8());
    }
    // Runs before the temporary folder is deleted, as members are destroyed after this body.
    ~ScratchDesktop() {
        for (const auto& [key, value] : m_saved) {
            if (value) {
                qputenv(key.constData(), *value);
            } else {
                qunsetenv(key.constData());
            }
        }
    }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    // Creates the parent folders as needed and replaces any existing content. The assertion
    // returns only from this method, so a caller carries on after a failed open.
    void write(const QString& relative, const QByteArray& content, bool executable = false) {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
        out.close();
        if (executable) {
            // Adds the owner's execute bit to the permissions the file already has; a program
            // looked up on PATH must be executable.
            out.setPermissions(out.permissions() | QFileDevice::ExeOwner);
        }
    }

private:
    QTemporaryDir m_dir;
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

// An entry that claims no scheme itself. Cases using it as it stands depend on a cache or a
// mimeapps.list to link it to "tel".
const QByteArray kDialer = "[Desktop Entry]\nType=Application\nName=Dialer\nExec=dialer %u\n";

// One desktop layout and the expected answer. The file contents are plain pointers, so the text
// behind them must live until the tests have run.
struct HandlerCase {
    const char* name;
    const char* address;
    bool opener;                                            // xdg-open on PATH
    std::vector<std::pair<const char*, const char*>> files; // relative path, content
    bool expected;
};

void PrintTo(const HandlerCase& c, std::ostream* os) {
    *os << c.name;
}

class CanOpenTest : public testing::TestWithParam<HandlerCase> {};

TEST_P(CanOpenTest, FindsARegisteredApplicationForTheScheme) {
    const HandlerCase& c = GetParam();
    // Set up before PlatformSettings is created, so that the redirected variables are already in
    // force whenever it reads them.
    ScratchDesktop desktop;
    if (c.opener) {
        desktop.write(QStringLiteral("bin/xdg-open"), "#!/bin/sh\nexit 0\n", true);
    }
    for (const auto& [file, content] : c.files) {
        desktop.write(QString::fromLatin1(file), QByteArray(content));
    }
    PlatformSettings platform;
    EXPECT_EQ(platform.canOpen(QUrl(QString::fromLatin1(c.address))), c.expected) << c.name;
}

// Kept at namespace scope because the table stores only c_str() pointers to them. They are built
// from kDialer at start-up, in order of definition, so it has to stay above them.
const std::string kDialerEntry = kDialer.toStdString();
const std::string kDialerWithTel = kDialer.toStdString() + "MimeType=text/plain;x-scheme-handler/tel;\n";
const std::string kDialerWithSip = kDialer.toStdString() + "MimeType=x-scheme-handler/sip;\n";

// A cache entry counts only if its desktop file exists, and an entry's own MimeType line is enough
// without a cache. A removed association beats both: the dialer taken off the scheme is cached and
// claims "tel" itself, yet the answer is false. A "tel" address also needs xdg-open, whereas the
// https case expects true without opener or files. Tests are named by index, since the case names
// contain spaces, which test names cannot have.
INSTANTIATE_TEST_SUITE_P(
    Desktop, CanOpenTest,
    testing::Values(
        HandlerCase{"nothing registered", "tel:555-010-2030", true, {}, false},
        HandlerCase{
            "the system cache names an installed dialer",
            "tel:555-010-2030",
            true,
            {{"system-data/applications/mimeinfo.cache",
              "[MIME Cache]\nx-scheme-handler/sip=dialer.desktop;\nx-scheme-handler/tel=dialer.desktop;\n"},
             {"system-data/applications/dialer.desktop", kDialerEntry.c_str()}},
            true},
        HandlerCase{"the cache names a dialer that is not installed",
                    "tel:555-010-2030",
                    true,
                    {{"system-data/applications/mimeinfo.cache",
                      "[MIME Cache]\nx-scheme-handler/tel=gone.desktop;\n"}},
                    false},
        HandlerCase{
            "the user's default application",
            "tel:555-010-2030",
            true,
            {{"home-config/mimeapps.list", "[Default Applications]\nx-scheme-handler/tel=dialer.desktop\n"},
             {"home-data/applications/dialer.desktop", kDialerEntry.c_str()}},
            true},
        HandlerCase{
            "a removed association is no handler",
            "tel:555-010-2030",
            true,
            {{"home-config/mimeapps.list", "[Removed Associations]\nx-scheme-handler/tel=dialer.desktop\n"},
             {"home-data/applications/dialer.desktop", kDialerEntry.c_str()}},
            false},
        HandlerCase{
            "a cached dialer the user took off the scheme",
            "tel:555-010-2030",
            true,
            {{"system-data/applications/mimeinfo.cache",
              "[MIME Cache]\nx-scheme-handler/tel=dialer.desktop;\n"},
             {"system-data/applications/dialer.desktop", kDialerWithTel.c_str()},
             {"home-config/mimeapps.list", "[Removed Associations]\nx-scheme-handler/tel=dialer.desktop;\n"}},
            false},
        HandlerCase{"an application of the user's own, without a cache",
                    "tel:555-010-2030",
                    true,
                    {{"home-data/applications/phone/dialer.desktop", kDialerWithTel.c_str()}},
                    true},
        HandlerCase{"an application for another scheme only",
                    "tel:555-010-2030",
                    true,
                    {{"home-data/applications/dialer.desktop", kDialerWithSip.c_str()}},
                    false},
        HandlerCase{"no opener to hand it to",
                    "tel:555-010-2030",
                    false,
                    {{"home-data/applications/dialer.desktop", kDialerWithTel.c_str()}},
                    false},
        HandlerCase{"a web page goes to the browser", "https://orvo.example/privacy-policy", false, {}, true},
        HandlerCase{"no scheme", "555-010-2030", true, {}, false}),
    [](const testing::TestParamInfo<HandlerCase>& info) { return std::to_string(info.index); });

} // namespace
} // namespace orvo
