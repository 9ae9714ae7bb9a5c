/*
 * Assembles the installation's identity once and keeps it for the life of the process. initialize
 * first obtains the UUID from its file, then asks the platform reader for package and device
 * facts, and finally stores the finished record. The key builders read that record through
 * deviceInfo, so they depend on initialize having completed. The record and the reader live in
 * function-local statics shared by all callers, without locking.
 */
#include "domain/device/device_info_service.h"

#include "domain/exceptions/file_system_exception.h"
#include "foundation/env/app_env.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QUrl>
#include <QUuid>

namespace orvo {
namespace {

std::optional<DeviceInfo>& storedInfo() {
    static std::optional<DeviceInfo> info;
    return info;
}

std::unique_ptr<DevicePlatformReader>& platformReader() {
    static std::unique_ptr<DevicePlatformReader> reader;
    return reader;
}

// Creates the system reader on first use, and again after a test has set the reader to null.
DevicePlatformReader& reader() {
    auto& current = platformReader();
    if (!current) {
        current = std::make_unique<SystemDevicePlatformReader>();
    }
    return *current;
}

// Percent-encoding of a URI component: everything but letters, digits and
// - _ . ! ~ * ' ( ) is escaped, so a space becomes %20.
QString encodeUriComponent(const QString& text) {
    // The listed characters are added to those Qt leaves alone by default. The result is pure
    // ASCII, so fromLatin1 loses nothing: "Ann's PC" becomes "Ann's%20PC".
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

// Empty text means the file is missing or empty, and the caller then creates a new UUID. A file
// that exists but cannot be opened throws instead, so a passing access failure does not replace
// the identity.
QString readDeviceIdFile(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemException(QStringLiteral("Cannot open file: ") + file.errorString(), path);
    }
    return QString::fromUtf8(file.readAll());
}

void writeDeviceIdFile(const QString& path, const QString& uuid) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        throw FileSystemException(QStringLiteral("Cannot create directory"), QFileInfo(path).absolutePath());
    }
    // QSaveFile writes to a temporary file and replaces the target only in commit. A failed write
    // therefore leaves any earlier file as it was, not half a UUID.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw FileSystemException(QStringLiteral("Cannot open file: ") + file.errorString(), path);
    }
    const QByteArray bytes = uuid.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        throw FileSystemException(QStringLiteral("Cannot write file: ") + file.errorString(), path);
    }
}

// The app version is part of the key, so both kinds of key change with each new version or build.
QString joinKey(const DeviceInfo& info, const QString& last) {
    return QStringList{info.deviceOs, info.bundleId, info.deviceAppVersion, last}.join(QLatin1Char('|'));
}

} // namespace

Task<DeviceInfo> DeviceInfoService::initialize(NewDeviceUuidCallback onNewDeviceUuid) {
    if (isInitialised()) {
        AppLog::info(QStringLiteral("DeviceInfoService already initialized"));
        // A copy: the task's return_value takes a non-const lvalue by forwarding reference
        // and moves from it, which would empty the kept identity.
        const DeviceInfo& stored = *storedInfo();
        co_return stored;
    }
    // The UUID is on disk before any platform fact is read. If a later step fails, the next
    // initialize reads the same UUID again.
    const QString deviceUuid = co_await getDeviceUuid(std::move(onNewDeviceUuid));

    AppLog::info(QStringLiteral("DeviceInfoService getting package info"));
    // Fetched after the last co_await: nothing suspends from here on, so the reader cannot be
    // swapped on the interface thread while this reference is in use.
    DevicePlatformReader& platform = reader();
    Json summary = platform.hardwareSummary();
    const PackageInfo package = platform.packageInfo();
    AppLog::info(QStringLiteral("Package info:\n") + json::dump(package.toMap()));

    // Start-at-login registration is left to the platform integration.

    AppLog::info(QStringLiteral("DeviceInfoService getting device info..."));
    Json details;
    try {
        details = platform.deviceDetails();
    } catch (...) {
        // The summary is logged here without the device details, because the normal log line below
        // is not reached after the rethrow.
        AppLog::info(QStringLiteral("Hardware info: ") + json::dump(summary));
        throw;
    }
    AppLog::info(QStringLiteral("Device info:\n") + json::dump(details));
    summary["deviceInfo"] = details;

    // A missing or non-text computer name is tolerated and yields an empty device name.
    const auto name = details.find("computerName");
    const QString computerName =
        name != details.end() && name->is_string() ? json::toQString(*name) : QString();

    DeviceInfo info;
    info.deviceId = deviceUuid;
    info.deviceName = encodeUriComponent(computerName);
    info.deviceOs = QString::fromLatin1(kDeviceOs);
    info.deviceOsVersion = platform.operatingSystemVersion();
    // Version 2.1.0 with build 45 gives "2.1.0 (45)".
    info.deviceAppVersion =
        package.version + QStringLiteral(" (") + package.buildNumber + QStringLiteral(")");
    info.bundleId = QString::fromLatin1(kBundleId);
    info.appVersion = package.version;
    info.appBuild = package.buildNumber;
    info.isPhysicalDevice = true;
    // Stored only after the reader calls have succeeded, so isInitialised does not report a partly
    // filled record.
    storedInfo() = info;

    AppLog::info(QStringLiteral("Hardware info: ") + json::dump(summary));
    co_return info;
}

bool DeviceInfoService::isInitialised() {
    return storedInfo().has_value() && !storedInfo()->deviceId.isEmpty();
}

const DeviceInfo& DeviceInfoService::deviceInfo() {
    if (!storedInfo()) {
        throw StateError(
            QStringLiteral("DeviceInfoService not initialized. Call DeviceInfoService.initialize() first."));
    }
    return *storedInfo();
}

Task<QString> DeviceInfoService::getDeviceUuid(NewDeviceUuidCallback /*onNewDeviceUuid*/) {
    const QString path = QDir(AppEnv::supportDir()).filePath(QString::fromLatin1(kDeviceIdFileName));
    AppLog::info(QStringLiteral("device_id path: ") + path);
    QString uuid = readDeviceIdFile(path);
    if (uuid.isEmpty()) {
        uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        writeDeviceIdFile(path, uuid);
    }
    co_return uuid;
}

QString DeviceInfoService::buildDeviceIdKey() {
    const DeviceInfo& info = deviceInfo();
    return joinKey(info, info.deviceId);
}

QString DeviceInfoService::buildDeviceTokenKey(const std::optional<QString>& pushToken) {
    // Tested before deviceInfo is touched: without a token the result is empty even before
    // initialize, while a real token at that point throws StateError.
    if (!pushToken || pushToken->isEmpty()) {
        return {};
    }
    return joinKey(deviceInfo(), *pushToken);
}

Task<bool> DeviceInfoService::isInBatterySavingMode() {
    co_return false;
}

Task<std::optional<bool>> DeviceInfoService::isInDataSavingMode() {
    co_return std::nullopt;
}

Task<QString> DeviceInfoService::getVoipToken() {
    co_return QString();
}

void DeviceInfoService::setPlatformReaderForTesting(std::unique_ptr<DevicePlatformReader> reader) {
    platformReader() = std::move(reader);
}

void DeviceInfoService::resetForTesting() {
    storedInfo().reset();
}

} // namespace orvo
