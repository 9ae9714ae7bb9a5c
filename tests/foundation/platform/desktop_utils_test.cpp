/*
 * Exercises the autostart entries and the unread badge icon of DesktopUtils on real files. The
 * autostart tests point both autostart folders into a temporary directory, then add, remove and
 * query entries and read the written file back. The badge tests run one body over a table of
 * counts: text and font size first, then the generated icon, which is inspected with ImageMagick
 * where present and with Qt in any case, and finally its disposal.
 */
#include "foundation/platform/desktop_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Gives each autostart test its own empty user and machine folders. Neither folder is created
// here, so a test that needs the machine folder has to make it.
class AutoStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_root.isValid());
        DesktopUtils::setAutoStartFoldersForTesting(m_root.filePath("user/autostart"),
                                                    m_root.filePath("machine"));
    }
    // The override lives outside the fixture, so it would otherwise still point to this test's
    // deleted directory when later tests run.
    void TearDown() override { DesktopUtils::setAutoStartFoldersForTesting({}, {}); }
    QTemporaryDir m_root;
};

TEST_F(AutoStartTest, ToggleWritesAndRemovesTheUserEntry) {
    EXPECT_EQ(DesktopUtils::getAutoStartType(), AutoStartType::none);
    // The path contains a space on purpose: the Exec line must wrap it in double quotes, or the
    // desktop would read "/opt/my" as the program.
    ASSERT_TRUE(DesktopUtils::addUserAutoStart(QStringLiteral("/opt/my app/bin/client")));
    EXPECT_EQ(DesktopUtils::getAutoStartType(), AutoStartType::user);
    QFile entry(DesktopUtils::userAutoStartShortcutPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Desktop Entry]\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=\"/opt/my app/bin/client\"\n"))) << text.toStdString();
    entry.close();

    EXPECT_TRUE(DesktopUtils::removeUserAutoStart());
    EXPECT_FALSE(QFile::exists(DesktopUtils::userAutoStartShortcutPath()));
    EXPECT_EQ(DesktopUtils::getAutoStartType(), AutoStartType::none);
    // Removing what is not there succeeds.
    EXPECT_TRUE(DesktopUtils::removeUserAutoStart());
}

TEST_F(AutoStartTest, MachineEntryWinsWhateverElseIsSet) {
    ASSERT_TRUE(DesktopUtils::addUserAutoStart(QStringLiteral("/bin/true")));
    ASSERT_TRUE(QDir().mkpath(m_root.filePath("machine")));
    QFile machine(DesktopUtils::machineAutoStartShortcutPath());
    // Opening for writing creates an empty file, so the entry's existence alone decides the type,
    // not its content.
    ASSERT_TRUE(machine.open(QIODevice::WriteOnly));
    machine.close();
    EXPECT_EQ(DesktopUtils::getAutoStartType(), AutoStartType::machine);
    // The user's entry can still be removed; the machine's is never touched.
    EXPECT_TRUE(DesktopUtils::removeUserAutoStart());
    EXPECT_EQ(DesktopUtils::getAutoStartType(), AutoStartType::machine);
    EXPECT_TRUE(QFile::exists(DesktopUtils::machineAutoStartShortcutPath()));
}

TEST_F(AutoStartTest, UndeletableEntryAnswersFalse) {
    ASSERT_TRUE(DesktopUtils::addUserAutoStart(QStringLiteral("/bin/true")));
    const QString folder = QFileInfo(DesktopUtils::userAutoStartShortcutPath()).path();
    // Deleting a file needs write permission on its folder, not on the file itself, so taking that
    // away makes the removal fail.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
    if (QFileInfo(folder).isWritable()) {
        GTEST_SKIP() << "running with rights that ignore folder permissions";
    }
    EXPECT_FALSE(DesktopUtils::removeUserAutoStart());
    EXPECT_EQ(DesktopUtils::getAutoStartType(), AutoStartType::user);
    // Write permission comes back so that the temporary directory can delete its content.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

struct BadgeCase {
    int count;
    const char* text;
    int fontSize;
};

class BadgeTest : public ::testing::TestWithParam<BadgeCase> {};

// Follows one badge through its life: text and size for the count, the icon file in a folder of
// its own, its pixels, and its removal together with that folder.
TEST_P(BadgeTest, DrawsA32PixelRedIcoAndDisposesItsFolder) {
    const BadgeCase c = GetParam();
    EXPECT_EQ(DesktopUtils::badgeText(c.count), QString::fromLatin1(c.text));
    EXPECT_EQ(DesktopUtils::badgeFontSize(c.count), c.fontSize);

    const TempFileResult icon = DesktopUtils::generateBadgeIcon(c.count);
    EXPECT_TRUE(icon.file.endsWith(QStringLiteral("/file.ico")));
    // Masks out everything but the two read bits, so the check fails if group or others can read
    // the folder.
    EXPECT_EQ(QFileInfo(icon.folder).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFile::Permissions{});

    // ImageMagick is optional: without it these checks are skipped, and the Qt checks below still
    // cover size and colour.
    if (!QStandardPaths::findExecutable(QStringLiteral("identify")).isEmpty()) {
        QProcess identify;
        identify.start(QStringLiteral("identify"),
                       {QStringLiteral("-format"), QStringLiteral("%w %h %m"), icon.file});
        ASSERT_TRUE(identify.waitForFinished(10000));
        EXPECT_EQ(identify.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(identify.readAllStandardOutput()).trimmed(), QStringLiteral("32 32 ICO"));
        // The circle's rim, away from the text, is the badge red.
        QProcess pixel;
        pixel.start(QStringLiteral("convert"), {icon.file, QStringLiteral("-format"),
                                                QStringLiteral("%[hex:u.p{16,2}]"), QStringLiteral("info:")});
        ASSERT_TRUE(pixel.waitForFinished(10000));
        // Only the start is compared, since the printed hex value may carry further digits for
        // alpha.
        EXPECT_TRUE(QString::fromUtf8(pixel.readAllStandardOutput()).startsWith(QStringLiteral("F44336")));
    }
    const QImage image(icon.file, "ICO");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(32, 32));
    // The centre is either the red disc or the white text: never transparent.
    EXPECT_EQ(qAlpha(image.pixel(16, 16)), 255);
    // The pixel value includes alpha in its top byte; the mask drops it, so 0xFFF44336 compares as
    // 0xF44336.
    EXPECT_EQ(QColor(image.pixel(16, 2)).rgb() & 0xFFFFFF, 0xF44336u);
    // The corner lies outside the circle and must stay fully transparent.
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);

    icon.dispose();
    EXPECT_FALSE(QFile::exists(icon.file));
    EXPECT_FALSE(QDir(icon.folder).exists());
    icon.dispose(); // a second dispose does nothing and does not fail
}

// The counts sit on both sides of each change: 10 to 11 drops the font from 24 to 22, and 99 to
// 100 switches to "99+" at 14. 250 shows that larger counts keep that text and size.
INSTANTIATE_TEST_SUITE_P(Counts, BadgeTest,
                         ::testing::Values(BadgeCase{1, "1", 24}, BadgeCase{10, "10", 24},
                                           BadgeCase{11, "11", 22}, BadgeCase{99, "99", 22},
                                           BadgeCase{100, "99+", 14}, BadgeCase{250, "99+", 14}));

} // namespace
} // namespace orvo
