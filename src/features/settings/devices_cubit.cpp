/*
 * Builds the device entry for this installation and keeps the list of the user's other devices,
 * with a remote lock for them. Loading and locking both go through the injected Api functions and
 * publish their progress as whole states. Each takes a fresh copy of the state after its await, so
 * changes emitted by the other while it was suspended are kept. Failures are logged and end here,
 * so a caller learns of them from the state at most.
 */
#include "features/settings/devices_cubit.h"

#include "api/apis/device_api.h"
#include "foundation/log/app_log.h"

#include <QUrl>

#include <algorithm>

namespace orvo {

Device DevicesState::currentDeviceOf(const DeviceInfo& info) {
    Device device;
    device.deviceUuid = info.deviceId;
    // The name arrives percent-encoded: "My%20PC" is shown as "My PC".
    device.displayName = QUrl::fromPercentEncoding(info.deviceName.toUtf8());
    device.appVersion = info.appVersion + QStringLiteral(" (") + info.appBuild + QLatin1Char(')');
    device.applicationType = QStringLiteral("vivaDodu");
    device.status = DeviceLockState::unlocked;
    device.lockAllowed = true;
    return device;
}

DevicesCubit::Api DevicesCubit::Api::server() {
    Api api;
    api.getDevices = [] { return DeviceAPI::getDevices(); };
    api.lockDevice = [](QString id) -> Task<> { co_await DeviceAPI::lockDevice(std::move(id)); };
    return api;
}

DevicesCubit::DevicesCubit(Device currentDevice, Api api)
    : Cubit<DevicesState>(DevicesState{std::move(currentDevice), {}, StateStatus::initial, std::nullopt})
    , m_api(std::move(api)) {}

QList<Device> DevicesCubit::sorted(QList<Device> devices) {
    std::stable_sort(devices.begin(), devices.end(), [](const Device& a, const Device& b) {
        // Exactly one of the two has a sign-in time, and that one goes first. Times none, 5, none,
        // 9 become 9, 5, none, none, the last two in their original order because the sort is
        // stable.
        if (a.lastLoginTs.has_value() != b.lastLoginTs.has_value()) {
            return a.lastLoginTs.has_value();
        }
        return a.lastLoginTs.value_or(0) > b.lastLoginTs.value_or(0);
    });
    return devices;
}

Task<> DevicesCubit::load() {
    DevicesState requested = state();
    requested.status = StateStatus::request;
    emit(requested);
    try {
        QList<Device> devices = co_await m_api.getDevices();
        DevicesState next = state();
        next.otherDevices = sorted(std::move(devices));
        next.status = StateStatus::success;
        emit(next);
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while loading devices"), std::current_exception());
        // Only the status changes, so devices from an earlier load stay in the list.
        DevicesState failed = state();
        failed.status = StateStatus::failure;
        emit(failed);
    }
}

Task<> DevicesCubit::lockDevice(Device device) {
    if (!device.id) {
        co_return;
    }
    const QString id = *device.id;
    DevicesState locking = state();
    locking.lockingDeviceId = id;
    emit(locking);
    try {
        co_await m_api.lockDevice(id);
        DevicesState next = state();
        for (Device& other : next.otherDevices) {
            // The id is looked up again in the current list, which a load may have replaced during
            // the await; if it is gone, nothing is marked.
            if (other.id == id) {
                other = other.copyWith(DeviceLockState::locked);
            }
        }
        emit(next);
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while locking device ") + id, std::current_exception());
    }
    // Reached after success and failure alike, since the catch does not rethrow.
    DevicesState cleared = state();
    cleared.lockingDeviceId.reset();
    emit(cleared);
}

} // namespace orvo
