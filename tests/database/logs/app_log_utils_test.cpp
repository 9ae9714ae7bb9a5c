#include "database/logs/app_log_utils.h"

#include "api/apis/support_api.h"
#include "api/networking/networking.h"

#include "database/service/database_service.h"
#include "database/user/user_database.h"
#include "domain/device/device_info_service.h"
#include "foundation/log/app_log.h"
#include "support/database_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace orvo {
namespace {

QString run(const QString& program, const QStringList& args, QByteArray* raw = nullptr) {
    QProcess process;
    process.start(program, args);
    process.waitForFinished(20000);
    const QByteArray out = process.readAllStandardOutput();
    if (raw) {
        *raw = out;
    }
    return QString::fromUtf8(out);
}

// The names `zipinfo -1` lists, sorted.
QStringList entriesOf(const QString& zip) {
    QStringList names =
        run(QStringLiteral("zipinfo"), {QStringLiteral("-1"), zip}).split('\n', Qt::SkipEmptyParts);
    names.sort();
    return names;
}

class ErrorReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("zipinfo")).isEmpty()) {
            GTEST_SKIP() << "zipinfo (unzip) is not installed";
        }
        ASSERT_TRUE(m_tmp.isValid());
        m_databases.emplace(12);
        // Only what the report makes goes to this temporary folder.
        m_oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", m_tmp.path().toLocal8Bit());
        AppLog::initialize();
        m_logs = AppLog::logsDir();
        ASSERT_FALSE(m_logs.isEmpty());
        AppLog::info(QStringLiteral("a record so the log file has content"));
    }
    void TearDown() override {
        AppLog::resetForTesting();
        qputenv("TMPDIR", m_oldTmp);
        m_databases.reset();
    }
    QStringList tmpEntries() const {
        return QDir(m_tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    void write(const QString& relative, const QByteArray& content = "x") {
        test::writeFile(QDir(m_logs).filePath(relative), content);
    }

    QTemporaryDir m_tmp;
    QByteArray m_oldTmp;
    std::optional<test::ScratchDatabases> m_databases;
    QString m_logs;
};

TEST_F(ErrorReportTest, HoldsExactlyTheLogFilesAndDeletesOnlyTheLogsLeftovers) {
    write(QStringLiteral("sip_raw_01.txt"));
    write(QStringLiteral("app_log_03-txt")); // the "." of the pattern matches any character
    for (const QString& stray :
         {QStringLiteral("0f8e_error_report.zip"), QStringLiteral("app_log_00.txt.bak"),
          QStringLiteral("app_log_1.txt"), QStringLiteral("sip_raw_123.txt")}) {
        write(stray);
    }
    // Not the logs' own: a folder (even holding log names), another file, a link.
    write(QStringLiteral("old/app_log_04.txt"));
    write(QStringLiteral("notes.txt"));
    test::writeFile(m_tmp.filePath(QStringLiteral("outside.txt")), "keep");
    ASSERT_TRUE(QFile::link(m_tmp.filePath(QStringLiteral("outside.txt")),
                            QDir(m_logs).filePath(QStringLiteral("app_log_09.lnk"))));
    QString folder;
    {
        ErrorReportArchive archive = test::await(AppLogUtils::createErrorReport(false));
        folder = archive.folder();
        EXPECT_TRUE(archive.path().endsWith(QStringLiteral("_error_report.zip")));
        EXPECT_TRUE(archive.path().startsWith(m_tmp.path()));
        EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
                  QFile::Permissions{});
        EXPECT_EQ(entriesOf(archive.path()),
                  (QStringList{"app_log_00.txt", "app_log_03-txt", "sip_raw_01.txt"}));
        EXPECT_EQ(run(QStringLiteral("unzip"), {QStringLiteral("-tq"), archive.path()}).left(2),
                  QStringLiteral("No"));
        QStringList left = QDir(m_logs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        left.sort();
        EXPECT_EQ(left, (QStringList{"app_log_00.txt", "app_log_03-txt", "app_log_09.lnk", "notes.txt", "old",
                                     "sip_raw_01.txt"}));
        EXPECT_TRUE(QFileInfo::exists(QDir(m_logs).filePath(QStringLiteral("old/app_log_04.txt"))));
        EXPECT_EQ(tmpEntries().size(), 2) << "the archive's own folder while it is held, and outside.txt";
    }
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_EQ(tmpEntries(), QStringList{"outside.txt"});
}

// Without an initialised logs folder the report refuses, logged, and deletes nothing:
// not in the working folder, which an unset folder would otherwise name.
TEST_F(ErrorReportTest, NoLogsFolderRefusesAndDeletesNothing) {
    AppLog::resetForTesting();
    ASSERT_TRUE(AppLog::logsDir().isEmpty());
    QStringList logged;
    AppLog::setRecordSinkForTesting([&](AppLogLevel, const QString& record) { logged.append(record); });
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    test::writeFile(work.filePath(QStringLiteral("notes.txt")), "keep");
    test::writeFile(work.filePath(QStringLiteral("app_log_00.txt.bak")), "keep");
    test::writeFile(work.filePath(QStringLiteral("folder/inner.txt")), "keep");
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    EXPECT_THROW(test::await(AppLogUtils::createErrorReport(false)), std::runtime_error);
    QDir::setCurrent(before);
    AppLog::setRecordSinkForTesting({});
    QStringList left = QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    left.sort();
    EXPECT_EQ(left, (QStringList{"app_log_00.txt.bak", "folder", "notes.txt"}));
    EXPECT_TRUE(QFileInfo::exists(work.filePath(QStringLiteral("folder/inner.txt"))));
    EXPECT_EQ(tmpEntries(), QStringList{QFileInfo(work.path()).fileName()}) << "no report folder was made";
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const QString& line) {
        return line.contains(QStringLiteral("the logs folder is not initialised"));
    }));
}

TEST_F(ErrorReportTest, DatabaseCopyOpensWithPlainSqliteAndHoldsNoPrivateKey) {
    if (!test::haveSqlite3()) {
        GTEST_SKIP() << "sqlite3 is not installed";
    }
    const QByteArray privateKey = "-----BEGIN RSA PRIVATE KEY-----report-test-secret";
    test::await(DatabaseService::userDatabase()->database()->execute(
        QStringLiteral(
            "INSERT INTO contact_key_pair (orvo_id, private_key, public_key) VALUES (5, ?1, 'PUBLIC-5')"),
        {QString::fromLatin1(privateKey)}));
    // A user whose database is not the open one is opened for the export and closed again.
    test::await(DatabaseService::closeUserDatabase());

    ErrorReportArchive archive = test::await(AppLogUtils::createErrorReport(true, 12));
    EXPECT_EQ(entriesOf(archive.path()), (QStringList{"app_log_00.txt", "open_user.db"}));
    EXPECT_EQ(tmpEntries().size(), 1) << "the plain copy is gone once the archive is written";

    QTemporaryDir out;
    QByteArray copy;
    run(QStringLiteral("unzip"), {QStringLiteral("-p"), archive.path(), QStringLiteral("open_user.db")},
        &copy);
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_FALSE(copy.contains(privateKey)) << "no key text, not even in freed pages";
    const QString copyPath = out.filePath(QStringLiteral("open_user.db"));
    test::writeFile(copyPath, copy);
    const test::ToolResult rows = test::runSqlite3(
        copyPath, {QStringLiteral("SELECT orvo_id, public_key, private_key IS NULL FROM contact_key_pair;")});
    EXPECT_EQ(rows.exitCode, 0) << rows.err.toStdString();
    EXPECT_EQ(rows.out.trimmed(), QStringLiteral("5|PUBLIC-5|1"));
    const test::ToolResult version = test::runSqlite3(copyPath, {QStringLiteral("PRAGMA user_version;")});
    EXPECT_EQ(version.out.trimmed(), QString::number(UserDatabase::kSchemaVersion));
}

// The pulled-logs upload: the archive (with the database copy) goes with its folder
// also when the server cannot be reached.
TEST_F(ErrorReportTest, NothingIsLeftInTheTemporaryFolderWhenTheUploadFails) {
    if (!DeviceInfoService::isInitialised()) {
        test::await(DeviceInfoService::initialize());
    }
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    const auto unreachable =
        Networking::fromBaseUrl(QStringLiteral("https://127.0.0.1:%1/api/apps/v2").arg(port));
    bool archived = false;
    const auto upload = [&]() -> QCoro::Task<> {
        ErrorReportArchive archive = co_await AppLogUtils::createErrorReport(true, 12);
        archived = QFile::exists(archive.path()) && tmpEntries().size() == 1;
        co_await SupportAPI::sendErrorReport(archive.path(), QStringLiteral("Pulled logs from device: x."),
                                             QStringLiteral("Pulled Logs"), unreachable);
    };
    try {
        test::await(upload());
        ADD_FAILURE() << "the upload reached a closed port";
    } catch (const HttpError& error) {
        EXPECT_TRUE(error.isSocketError()) << error.toString().toStdString();
    }
    EXPECT_TRUE(archived);
    EXPECT_TRUE(tmpEntries().isEmpty()) << tmpEntries().join(' ').toStdString();
}

TEST_F(ErrorReportTest, DatabaseWithoutUserIdFailsBeforeTouchingAnything) {
    write(QStringLiteral("stray.bin"));
    EXPECT_THROW(test::await(AppLogUtils::createErrorReport(true)), std::invalid_argument);
    EXPECT_TRUE(QFile::exists(QDir(m_logs).filePath(QStringLiteral("stray.bin"))));
    EXPECT_TRUE(tmpEntries().isEmpty());
}

TEST_F(ErrorReportTest, UserWithoutDatabaseGivesAnArchiveWithoutCopy) {
    {
        ErrorReportArchive archive = test::await(AppLogUtils::createErrorReport(true, 99));
        EXPECT_EQ(entriesOf(archive.path()), (QStringList{"app_log_00.txt"}));
    }
    EXPECT_TRUE(tmpEntries().isEmpty());
}

TEST(ErrorReportNames, LogFilePatternAndSizes) {
    EXPECT_TRUE(AppLogUtils::isLogFileName(QStringLiteral("app_log_00.txt")));
    EXPECT_TRUE(AppLogUtils::isLogFileName(QStringLiteral("sip_raw_99.txt")));
    EXPECT_FALSE(AppLogUtils::isLogFileName(QStringLiteral("app_log_00.txt\n")));
    EXPECT_FALSE(AppLogUtils::isLogFileName(QStringLiteral("app_log_\u0661\u0662.txt")));
    EXPECT_FALSE(AppLogUtils::isLogFileName(QStringLiteral("xapp_log_00.txt")));
    EXPECT_EQ(AppLogUtils::humanReadableSize(512), QStringLiteral("512 B"));
    EXPECT_EQ(AppLogUtils::humanReadableSize(1536), QStringLiteral("1.5 kB"));
    EXPECT_EQ(AppLogUtils::humanReadableSize(2 * 1024 * 1024), QStringLiteral("2.0 MB"));
}

} // namespace
} // namespace orvo
