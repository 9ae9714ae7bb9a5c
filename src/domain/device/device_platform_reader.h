#pragma once

#include "domain/json/json.h"

#include <QString>

#include <optional>

namespace orvo {

// The facts of the installed package.
struct PackageInfo {
    QString appName;
    QString packageName;
    QString version;
    QString buildNumber;
    QString buildSignature;
    std::optional<QString> installerStore;

    bool operator==(const PackageInfo&) const = default;
    // {"appName", "packageName", "version", "buildNumber", "buildSignature", "installerStore"}
    Json toMap() const;
};

// Reads the platform, computer and package facts that make up the device
// identity. None of its answers holds environment variables, the signed-in
// user's name or owner and product ids of the system.
class DevicePlatformReader {
public:
    virtual ~DevicePlatformReader() = default;

    // The operating system's version text as the runtime reports it.
    virtual QString operatingSystemVersion() = 0;
    // The hardware summary before the device details are added: operating
    // system and version, processors, host name, runtime version, script,
    // executable, its arguments, resolved executable and locale name.
    virtual Json hardwareSummary() = 0;
    virtual PackageInfo packageInfo() = 0;
    // The computer's details; holds "computerName". Throws when they cannot be read.
    virtual Json deviceDetails() = 0;
};

// The reader of this platform.
class SystemDevicePlatformReader : public DevicePlatformReader {
public:
    QString operatingSystemVersion() override;
    Json hardwareSummary() override;
    PackageInfo packageInfo() override;
    Json deviceDetails() override;
};

} // namespace orvo
