#pragma once

#include "api/http/http_response.h"
#include "api/responses/get_device_status_response.h"
#include "domain/device/device.h"
#include "domain/device/device_lock_state.h"
#include "foundation/async/task.h"

#include <QList>
#include <QString>

#include <memory>

namespace orvo {

class Networking;

// The remote lock and wipe state of this installation and the user's devices.
class DeviceAPI {
public:
    // GET "/device_status" on a throw-away client for the identifier alone.
    static Task<GetDeviceStatusResponse> getStatusWithoutAuth(QString identifier);
    // The same question through `client`, a client for the account's server that
    // carries no session tokens.
    static Task<GetDeviceStatusResponse> getStatusWithoutAuth(std::shared_ptr<Networking> client,
                                                              QString identifier);
    static Task<GetDeviceStatusResponse> getStatus();
    static Task<ResponseData> setStatus(DeviceLockState lockState, DeviceWipeState wipeState);
    static Task<QList<Device>> getDevices();
    static Task<ResponseData> lockDevice(QString deviceId);
};

} // namespace orvo
