#pragma once

#include "domain/device/device_info.h"
#include "domain/device/device_platform_reader.h"
#include "foundation/async/task.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// The installation's identity: a random UUID kept in device_id.txt in the
// application support folder, with the platform and package facts, collected
// once per process. Interface thread only.
class DeviceInfoService {
public:
    // Called with a newly created UUID on platforms that report it; accepted and
    // never called here.
    using NewDeviceUuidCallback = std::function<void(const QString&)>;

    static constexpr const char* kDeviceOs = "windows";
    static constexpr const char* kBundleId = "com.vuzozevu.vivadodu";
    static constexpr const char* kDeviceIdFileName = "device_id.txt";

    // Builds and keeps the record; a second call after success logs and
    // returns the kept record. A failure to read the device details leaves the
    // record unset and passes the failure on.
    static Task<DeviceInfo> initialize(NewDeviceUuidCallback onNewDeviceUuid = {});
    // True once the record is set with a non-empty device id.
    static bool isInitialised();
    // The kept record; throws StateError before initialize has finished.
    static const DeviceInfo& deviceInfo();

    // Reads the identity file, creating it with a new version-4 UUID when it is
    // missing or empty. File-system failures pass to the caller.
    static Task<QString> getDeviceUuid(NewDeviceUuidCallback onNewDeviceUuid = {});

    // "<deviceOs>|<bundleId>|<deviceAppVersion>|<deviceId>"
    static QString buildDeviceIdKey();
    // The empty text for an absent or empty token, else
    // "<deviceOs>|<bundleId>|<deviceAppVersion>|<token>".
    static QString buildDeviceTokenKey(const std::optional<QString>& pushToken);

    // Mobile-only questions with their desktop answers.
    static Task<bool> isInBatterySavingMode();
    static Task<std::optional<bool>> isInDataSavingMode();
    static Task<QString> getVoipToken();

    // Tests: replace the platform reader (null restores the system one) and
    // forget the kept record.
    static void setPlatformReaderForTesting(std::unique_ptr<DevicePlatformReader> reader);
    static void resetForTesting();
};

} // namespace orvo
