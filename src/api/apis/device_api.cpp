/*
 * Reads and sets a device's lock and wipe state, and lists or locks the user's devices. The status
 * routes with and without a session share one reader, since both carry their values under "data"
 * and "attributes". Calls go through the process-wide client, except getStatusWithoutAuth, which
 * uses a client made for the identifier or one handed in.
 */
#include "api/apis/device_api.h"

#include "api/networking/networking.h"

#include <QUrl>

namespace orvo {
namespace {

GetDeviceStatusResponse statusFromReply(const Json& reply) {
    return GetDeviceStatusResponse::fromMap(
        json::requireObject(json::requireObject(reply, "data"), "attributes"));
}

} // namespace

Task<GetDeviceStatusResponse> DeviceAPI::getStatusWithoutAuth(QString identifier) {
    // The callee takes the client by value, so its coroutine frame keeps the client alive until
    // the reply is in. The identifier is copied, not moved, because both arguments use it and
    // their evaluation order is not fixed.
    co_return co_await getStatusWithoutAuth(Networking::fromIdentifier(identifier), identifier);
}

Task<GetDeviceStatusResponse> DeviceAPI::getStatusWithoutAuth(std::shared_ptr<Networking> client,
                                                              QString identifier) {
    co_return co_await client->get<GetDeviceStatusResponse>(
        QStringLiteral("/device_status"), &statusFromReply, {{QStringLiteral("identifier"), identifier}});
}

Task<GetDeviceStatusResponse> DeviceAPI::getStatus() {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->get<GetDeviceStatusResponse>(QStringLiteral("/devices/status"),
                                                                &statusFromReply);
}

// Both states are sent each time, so a caller changing one also states the other.
Task<ResponseData> DeviceAPI::setStatus(DeviceLockState lockState, DeviceWipeState wipeState) {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->putRaw(QStringLiteral("/devices/set_status"),
                                          Json{{"lock_state", toWire(lockState).toStdString()},
                                               {"wipe_state", toWire(wipeState).toStdString()}});
}

Task<QList<Device>> DeviceAPI::getDevices() {
    const auto networking = Networking::requireInstance();
    co_return co_await networking->getList<QList<Device>>(QStringLiteral("/profile/devices"),
                                                          [](const QList<Json>& items) {
                                                              QList<Device> devices;
                                                              for (const Json& item : items) {
                                                                  devices.append(Device::fromMap(item));
                                                              }
                                                              return devices;
                                                          });
}

Task<ResponseData> DeviceAPI::lockDevice(QString deviceId) {
    const auto networking = Networking::requireInstance();
    // Encoding keeps the id within one path segment: "a/b" becomes "a%2Fb". The encoded form is
    // pure ASCII, so fromLatin1 loses nothing.
    const QString path = QStringLiteral("/profile/devices/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(deviceId)) + QStringLiteral("/lock");
    co_return co_await networking->postRaw(path);
}

} // namespace orvo
