/*
 * Tests the service that keeps a device id in a file and builds one record of device facts around
 * it. The service holds its record and its platform reader in static state, so the fixture
 * installs a fake reader, resets the service around each test and points it at a scratch folder.
 * Control runs from initialize, which gets the id and the platform facts, to the accessors and key
 * builders, which fail until a record exists. The last test uses the real platform reader.
 */
#include "domain/device/device_info_service.h"

#include "domain/exceptions/file_system_exception.h"
#include "foundation/env/app_env.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "support/test_support.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <stdexcept>

namespace orvo {
namespace {

using test::await;

// The platform edge: the computer, system and package facts of a test machine.
class FakePlatformReader : public DevicePlatformReader {
public:
    // Holds a space and a slash so that the encoding of the device name has something to do.
    QString computerName = QStringLiteral("Front Desk/2");
    // Makes deviceDetails throw, to test an initialize that fails part of the way through.
    bool failDetails = false;

    QString operatingSystemVersion() override { return QStringLiteral("Test OS 12"); }
    // The log test compares this as text, so the order of the two keys matters.
    Json hardwareSummary() override {
        Json summary = Json::object();
        summary["operatingSystem"] = "testos";
        summary["numberOfProcessors"] = 4;
        return summary;
    }
    // Filled by position. The version "2.5.0" and the build "77" come back joined as "2.5.0 (77)"
    // in the device record.
    PackageInfo packageInfo() override {
        return {QStringLiteral("Orvo"),
                QStringLiteral("com.vuzozevu.vivadodu"),
                QStringLiteral("2.5.0"),
                QStringLiteral("77"),
                QString(),
                std::nullopt};
    }
    Json deviceDetails() override {
        if (failDetails) {
            throw std::runtime_error("registry unavailable");
        }
        Json details = Json::object();
        details["computerName"] = json::str(computerName);
        details["numberOfCores"] = 4;
        return details;
    }
};

// Installs the fake reader and clears the static service state, so no test sees a record made by
// another.
class DeviceInfoServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto reader = std::make_unique<FakePlatformReader>();
        // The raw pointer is taken before ownership moves to the service. Tests use it to change
        // the fake later, and it is good only while the service holds this reader.
        m_reader = reader.get();
        DeviceInfoService::setPlatformReaderForTesting(std::move(reader));
        DeviceInfoService::resetForTesting();
    }
    void TearDown() override {
        DeviceInfoService::resetForTesting();
        DeviceInfoService::setPlatformReaderForTesting(nullptr);
    }

    QString idFile() const { return m_dir.file(QStringLiteral("device_id.txt")); }
    // The file closes when the helper returns, so the bytes are on disk before the service reads
    // them. A failed ASSERT ends only this helper and not the test.
    void writeIdFile(const QByteArray& bytes) const {
        QFile file(idFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    test::ScratchSupportDir m_dir;
    FakePlatformReader* m_reader = nullptr;
};

// \A and \z tie the match to the whole text; a plain $ would also accept a line end after the id.
// The fixed 4 is the UUID version, and [89ab] is the variant digit.
const QRegularExpression
    kUuidV4(QStringLiteral("\\A[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z"));

TEST_F(DeviceInfoServiceTest, FirstRunWritesANewUuidThatLaterRunsReadBack) {
    EXPECT_FALSE(DeviceInfoService::isInitialised());
    const DeviceInfo first = await(DeviceInfoService::initialize());
    EXPECT_TRUE(DeviceInfoService::isInitialised());
    EXPECT_TRUE(kUuidV4.match(first.deviceId).hasMatch()) << first.deviceId.toStdString();
    // Plain text, exactly the UUID, no line end.
    EXPECT_EQ(test::readText(idFile()), first.deviceId);

    // Drops the record in memory but leaves the file, as a restart of the program would. The same
    // id can then only come from the file.
    DeviceInfoService::resetForTesting();
    const DeviceInfo second = await(DeviceInfoService::initialize());
    EXPECT_EQ(second.deviceId, first.deviceId);
}

TEST_F(DeviceInfoServiceTest, AnEmptyFileGetsANewUuidAndContentIsReadExactly) {
    // An empty file counts as no id: a new one is made and written into it.
    writeIdFile(QByteArray());
    const QString created = await(DeviceInfoService::getDeviceUuid());
    EXPECT_TRUE(kUuidV4.match(created).hasMatch());
    EXPECT_EQ(test::readText(idFile()), created);

    // Existing content is neither trimmed nor checked to be a UUID. The new text is seen without a
    // reset, so this call reads the file again.
    writeIdFile(QByteArrayLiteral(" kept-as-is\n"));
    EXPECT_EQ(await(DeviceInfoService::getDeviceUuid()), QStringLiteral(" kept-as-is\n"));
}

TEST_F(DeviceInfoServiceTest, CreatesTheSupportFolderWhenMissing) {
    // Two folder levels are missing, so creating only the last one would not be enough.
    const QString nested = m_dir.file(QStringLiteral("not/yet"));
    AppEnv::setSupportDirForTesting(nested);
    const QString uuid = await(DeviceInfoService::getDeviceUuid());
    EXPECT_EQ(test::readText(nested + QStringLiteral("/device_id.txt")), uuid);
    // Sets the support folder back to the fixture's own for the steps that follow the test.
    AppEnv::setSupportDirForTesting(m_dir.path());
}

TEST_F(DeviceInfoServiceTest, AnUnreadableIdentityFileFails) {
    // A folder with the file's name exists but cannot be read as a file. The service must report
    // that and not treat it as a first run with a new id.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("device_id.txt")));
    EXPECT_THROW(await(DeviceInfoService::initialize()), FileSystemException);
    EXPECT_FALSE(DeviceInfoService::isInitialised());
}

TEST_F(DeviceInfoServiceTest, FillsTheRecordFromThePlatformFacts) {
    // A fixed id lets the keys below be compared as exact text.
    writeIdFile(QByteArrayLiteral("0b9b1f5e-3c55-4f8e-9a3e-7c2d1e6f4a10"));
    const DeviceInfo info = await(DeviceInfoService::initialize());
    EXPECT_EQ(info.deviceId, QStringLiteral("0b9b1f5e-3c55-4f8e-9a3e-7c2d1e6f4a10"));
    // The space becomes %20 and the slash %2F.
    EXPECT_EQ(info.deviceName, QStringLiteral("Front%20Desk%2F2"));
    EXPECT_EQ(info.model, std::nullopt);
    EXPECT_EQ(info.deviceOs, QStringLiteral("windows"));
    EXPECT_EQ(info.deviceOsVersion, QStringLiteral("Test OS 12"));
    EXPECT_EQ(info.deviceAppVersion, QStringLiteral("2.5.0 (77)"));
    EXPECT_EQ(info.bundleId, QStringLiteral("com.vuzozevu.vivadodu"));
    EXPECT_EQ(info.appVersion, QStringLiteral("2.5.0"));
    EXPECT_EQ(info.appBuild, QStringLiteral("77"));
    EXPECT_TRUE(info.isPhysicalDevice);
    EXPECT_EQ(info.brand, QString());
    EXPECT_EQ(DeviceInfoService::deviceInfo(), info);

    // The key is OS, bundle id, app version and device id, joined by bars. The token key has the
    // same first three parts and ends in the token.
    EXPECT_EQ(
        DeviceInfoService::buildDeviceIdKey(),
        QStringLiteral("windows|com.vuzozevu.vivadodu|2.5.0 (77)|0b9b1f5e-3c55-4f8e-9a3e-7c2d1e6f4a10"));
    EXPECT_EQ(DeviceInfoService::buildDeviceTokenKey(QStringLiteral("tok")),
              QStringLiteral("windows|com.vuzozevu.vivadodu|2.5.0 (77)|tok"));
    // Without a token the whole key is empty, not a key that ends in a bare bar.
    EXPECT_EQ(DeviceInfoService::buildDeviceTokenKey(QString()), QString());
    EXPECT_EQ(DeviceInfoService::buildDeviceTokenKey(std::nullopt), QString());
}

TEST_F(DeviceInfoServiceTest, URIComponentEncodingOfTheComputerName) {
    struct Row {
        const char* name;
        const char* encoded;
    };
    // The second row holds marks that stay as they are, the third reserved characters that are all
    // encoded. In the last, ü is two bytes in UTF-8, C3 BC, and each byte gets its own percent
    // code.
    for (const Row& row :
         std::initializer_list<Row>{{"PC 1", "PC%201"},
                                    {"a-b_c.d!e~f*g'h(i)", "a-b_c.d!e~f*g'h(i)"},
                                    {"x&y=z?#/:;,+$@", "x%26y%3Dz%3F%23%2F%3A%3B%2C%2B%24%40"},
                                    {"Büro", "B%C3%BCro"}}) {
        // Without the reset, initialize would return the kept record and the new name would never
        // be read.
        DeviceInfoService::resetForTesting();
        m_reader->computerName = QString::fromUtf8(row.name);
        EXPECT_EQ(await(DeviceInfoService::initialize()).deviceName, QLatin1String(row.encoded)) << row.name;
    }
}

TEST_F(DeviceInfoServiceTest, ASecondInitializeKeepsTheRecordWithoutReadingTheFile) {
    const DeviceInfo first = await(DeviceInfoService::initialize());
    // With the file gone and the name changed, a second read would show up as a new file or a
    // different record.
    ASSERT_TRUE(QFile::remove(idFile()));
    m_reader->computerName = QStringLiteral("Other");
    const DeviceInfo again = await(DeviceInfoService::initialize());
    EXPECT_EQ(again, first);
    EXPECT_FALSE(QFile::exists(idFile()));
    // Handing the record out leaves the kept one whole.
    ASSERT_TRUE(DeviceInfoService::isInitialised());
    EXPECT_EQ(DeviceInfoService::deviceInfo(), first);
    EXPECT_EQ(await(DeviceInfoService::initialize()), first);
}

TEST_F(DeviceInfoServiceTest, UseBeforeInitializeFails) {
    // Asking too early is an error, so a caller cannot mistake an empty record for a real one.
    EXPECT_THROW(DeviceInfoService::deviceInfo(), StateError);
    EXPECT_THROW(DeviceInfoService::buildDeviceIdKey(), StateError);
    EXPECT_THROW(DeviceInfoService::buildDeviceTokenKey(QStringLiteral("tok")), StateError);
    // No token needs no record.
    EXPECT_EQ(DeviceInfoService::buildDeviceTokenKey(QString()), QString());
}

TEST_F(DeviceInfoServiceTest, AFailingDeviceReadLogsTheSummaryAndLeavesTheRecordUnset) {
    // Logging is started here because this test reads the log file in the scratch folder.
    AppLog::initialize();
    m_reader->failDetails = true;
    // The reader's own exception has to reach the caller unchanged.
    EXPECT_THROW(await(DeviceInfoService::initialize()), std::runtime_error);
    EXPECT_FALSE(DeviceInfoService::isInitialised());
    // The order matters: flush so that the lines are in the file, read it, then reset logging. The
    // checks work on the copied text.
    AppLog::flushLogsFile();
    const QString log = test::readText(m_dir.file(QStringLiteral("logs/app_log_00.txt")));
    AppLog::resetForTesting();
    EXPECT_TRUE(log.contains(QStringLiteral("device_id path: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Package info:\n{\"appName\":\"Orvo\"")));
    EXPECT_TRUE(log.contains(
        QStringLiteral(R"(Hardware info: {"operatingSystem":"testos","numberOfProcessors":4})")));
    // The facts gathered before the failure are logged, but the device line is missing because its
    // read threw.
    EXPECT_FALSE(log.contains(QStringLiteral("Device info:")));

    // A failed initialize must leave the service able to try again, here without a reset.
    m_reader->failDetails = false;
    EXPECT_TRUE(await(DeviceInfoService::initialize()).deviceName.startsWith(QStringLiteral("Front")));
}

TEST_F(DeviceInfoServiceTest, DesktopAnswersOfTheMobileQuestions) {
    // A plain false for battery saving, but no value at all for data saving: callers have to tell
    // "no" from "not known".
    EXPECT_FALSE(await(DeviceInfoService::isInBatterySavingMode()));
    EXPECT_EQ(await(DeviceInfoService::isInDataSavingMode()), std::nullopt);
    EXPECT_EQ(await(DeviceInfoService::getVoipToken()), QString());
}

// Runs without the fixture on the real machine, so it checks kinds and limits and not exact
// values.
TEST(SystemDevicePlatformReader, AnswersWithoutPrivateFacts) {
    SystemDevicePlatformReader reader;
    const Json details = reader.deviceDetails();
    EXPECT_TRUE(details.at("computerName").is_string());
    EXPECT_GT(details.at("numberOfCores").get<int>(), 0);
    const QString everything = json::dump(details) + json::dump(reader.hardwareSummary());
    const QString user = qEnvironmentVariable("USER");
    // Names of up to three letters are skipped, as they could match by chance. The quotes limit
    // the search to a whole JSON string, so a computer name that merely contains the user name
    // does not fail.
    if (!user.isEmpty() && user.size() > 3) {
        EXPECT_FALSE(everything.contains(QStringLiteral("\"") + user + QStringLiteral("\"")));
    }
    EXPECT_FALSE(everything.contains(qEnvironmentVariable("PATH")));
    EXPECT_FALSE(reader.packageInfo().version.isEmpty());
}

} // namespace
} // namespace orvo
