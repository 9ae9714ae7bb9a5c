#pragma once

#include "domain/device/device.h"
#include "domain/device/device_info.h"
#include "domain/values/state_status.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QList>

#include <functional>
#include <optional>

namespace orvo {

struct DevicesState {
    Device currentDevice;
    QList<Device> otherDevices;
    StateStatus status = StateStatus::initial;
    std::optional<QString> lockingDeviceId;

    bool operator==(const DevicesState&) const = default;

    // This installation, as the list shows it.
    static Device currentDeviceOf(const DeviceInfo& info);
};

// The user's devices as the server lists them (most recent sign-in first, devices
// without one last) and their remote lock; lives as long as the devices list.
class DevicesCubit : public Cubit<DevicesState> {
public:
    // How the list and the lock reach the server; the device API by default.
    struct Api {
        std::function<Task<QList<Device>>()> getDevices;
        std::function<Task<>(QString id)> lockDevice;
        static Api server();
    };

    DevicesCubit(Device currentDevice, Api api = Api::server());

    Task<> load();
    Task<> lockDevice(Device device);

    // Devices with a last sign-in first, the most recent first; the rest keep their order.
    static QList<Device> sorted(QList<Device> devices);

private:
    Api m_api;
};

} // namespace orvo
