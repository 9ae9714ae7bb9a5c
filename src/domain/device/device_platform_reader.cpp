/*
 * Collects the system, hardware and package facts from Qt and sysconf and returns them as JSON
 * maps or a PackageInfo. The methods keep no state and can be called in any order; each call
 * queries the system afresh. Numbers that cannot be determined, such as memory size or kernel
 * version parts, come back as zero instead of failing the read.
 */
#include "domain/device/device_platform_reader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>
#include <QThread>
#include <QUrl>

#include <array>

#include <unistd.h>

#ifndef ORVO_APP_VERSION
// Used when the build defines no version. A definition must be a quoted string, because
// packageInfo passes it to QStringLiteral.
#define ORVO_APP_VERSION "0.0.0"
#endif
#ifndef ORVO_BUILD_NUMBER
#define ORVO_BUILD_NUMBER "0"
#endif

namespace orvo {
namespace {

// "6.1.0-18-amd64" gives 6, 1 and 0.
std::array<qint64, 3> kernelVersionNumbers() {
    std::array<qint64, 3> numbers{0, 0, 0};
    const QString version = QSysInfo::kernelVersion();
    qsizetype pos = 0;
    // Each pass reads one run of digits and goes on only across a dot. "5.15-rc1" fills 5 and 15,
    // stops at the hyphen and leaves the third number 0.
    for (qint64& number : numbers) {
        qsizetype end = pos;
        while (end < version.size() && version.at(end).isDigit()) {
            ++end;
        }
        // No digit at this position, as after the dot in "5.", so the remaining numbers keep their
        // zeros.
        if (end == pos) {
            break;
        }
        number = version.mid(pos, end - pos).toLongLong();
        if (end >= version.size() || version.at(end) != QLatin1Char('.')) {
            break;
        }
        pos = end + 1;
    }
    return numbers;
}

qint64 physicalMemoryMegabytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf answers -1 for a value it cannot give; 0 then stands for an unknown size.
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    // Widened before multiplying, so the byte count does not overflow where long has 32 bits.
    // 4194304 pages of 4096 bytes give 16384.
    return static_cast<qint64>(pages) * pageSize / (1024 * 1024);
}

} // namespace

Json PackageInfo::toMap() const {
    Json map = Json::object();
    map["appName"] = json::str(appName);
    map["packageName"] = json::str(packageName);
    map["version"] = json::str(version);
    map["buildNumber"] = json::str(buildNumber);
    map["buildSignature"] = json::str(buildSignature);
    map["installerStore"] = json::str(installerStore);
    return map;
}

QString SystemDevicePlatformReader::operatingSystemVersion() {
    return QSysInfo::prettyProductName();
}

Json SystemDevicePlatformReader::hardwareSummary() {
    const QString executable = QCoreApplication::applicationFilePath();
    Json summary = Json::object();
    summary["operatingSystem"] = json::str(QSysInfo::kernelType());
    summary["operatingSystemVersion"] = json::str(operatingSystemVersion());
    summary["numberOfProcessors"] = QThread::idealThreadCount();
    summary["localHostname"] = json::str(QSysInfo::machineHostName());
    summary["version"] = json::str(QStringLiteral("Qt ") + QString::fromLatin1(qVersion()));
    summary["script"] = json::str(QUrl::fromLocalFile(executable).toString());
    summary["executable"] = json::str(executable);
    // The runtime takes no options of its own; the launch arguments belong to
    // the single-instance guard and are not part of the identity.
    summary["executableArguments"] = Json::array();
    // Follows symbolic links, so it can differ from "executable"; it is empty when the file no
    // longer exists.
    summary["resolvedExecutable"] = json::str(QFileInfo(executable).canonicalFilePath());
    summary["localeName"] = json::str(QLocale::system().name());
    return summary;
}

// The signature stays empty and the installer store unset, as nothing here supplies them.
PackageInfo SystemDevicePlatformReader::packageInfo() {
    PackageInfo info;
    info.appName = QCoreApplication::applicationName();
    info.packageName = QStringLiteral("com.vuzozevu.vivadodu");
    info.version = QStringLiteral(ORVO_APP_VERSION);
    info.buildNumber = QStringLiteral(ORVO_BUILD_NUMBER);
    return info;
}

Json SystemDevicePlatformReader::deviceDetails() {
    const auto [major, minor, build] = kernelVersionNumbers();
    Json details = Json::object();
    // DeviceInfoService takes the device name from this key, so renaming it would leave that name
    // empty.
    details["computerName"] = json::str(QSysInfo::machineHostName());
    details["numberOfCores"] = QThread::idealThreadCount();
    details["systemMemoryInMegabytes"] = physicalMemoryMegabytes();
    details["majorVersion"] = major;
    details["minorVersion"] = minor;
    details["buildNumber"] = build;
    details["buildLab"] = json::str(QSysInfo::kernelVersion());
    details["displayVersion"] = json::str(QSysInfo::productVersion());
    details["productName"] = json::str(QSysInfo::prettyProductName());
    // The machine's own id, distinct from the installation UUID that DeviceInfo keeps under the
    // same key.
    details["deviceId"] = json::str(QString::fromLatin1(QSysInfo::machineUniqueId()));
    return details;
}

} // namespace orvo
