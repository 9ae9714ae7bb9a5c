/*
 * Builds the service client from a device description and a base URL, then hands out its API
 * objects. The build step turns device fields into headers for one transport; the accessors all go
 * through getApi, which gives a new API object that same transport and the API root. Disposal
 * closes the transport, and from then on the accessors throw.
 */
#include "vcclient/agent_chats.h"

#include "foundation/errors/argument_error.h"

namespace orvo::vc {

VcDeviceInfo VcDeviceInfo::fromDevice(const DeviceInfo& device) {
    return VcDeviceInfo{device.bundleId,   device.appVersion, device.deviceId,
                        device.deviceName, device.deviceOs,   device.deviceOsVersion};
}

Json VcDeviceInfo::toMap() const {
    return Json{{"appBundle", appBundle.toStdString()}, {"appVersion", appVersion.toStdString()},
                {"deviceId", deviceId.toStdString()},   {"deviceName", deviceName.toStdString()},
                {"deviceOs", deviceOs.toStdString()},   {"deviceOsVersion", deviceOsVersion.toStdString()}};
}

QString VcDeviceInfo::toJson() const {
    return json::dump(toMap());
}

std::unique_ptr<AgentChats> AgentChats::build(const VcDeviceInfo& deviceInfo, const QString& baseUrl,
                                              std::shared_ptr<Logger> logger) {
    // Sent in lower case, as HTTP/2 wants them.
    HttpHeaders headers;
    headers.set(QStringLiteral("deviceos"), deviceInfo.deviceOs);
    headers.set(QStringLiteral("deviceosversion"), deviceInfo.deviceOsVersion);
    headers.set(QStringLiteral("deviceid"), deviceInfo.deviceId);
    headers.set(QStringLiteral("deviceappversion"), deviceInfo.appVersion);
    headers.set(QStringLiteral("bundleid"), deviceInfo.appBundle);
    // The constructor is private, so std::make_unique could not reach it from here.
    return std::unique_ptr<AgentChats>(
        new AgentChats(baseUrl, VcTransport::create(headers, std::move(logger))));
}

// The root is built from the member because the parameter has already been moved from. This relies
// on m_baseUrl being declared before m_uri in the class.
AgentChats::AgentChats(QString baseUrl, std::shared_ptr<VcTransport> transport)
    : m_baseUrl(std::move(baseUrl))
    , m_uri(ApiUri::build(m_baseUrl))
    , m_transport(std::move(transport)) {}

AgentChats::~AgentChats() {
    dispose();
}

// The disposed check comes before the slot is looked at, so an object made earlier is refused too.
template <typename T> T& AgentChats::getApi(std::unique_ptr<T>& slot) {
    if (m_disposed) {
        throw StateError(kDisposed);
    }
    if (!slot) {
        slot = std::make_unique<T>(m_uri, m_transport);
    }
    return *slot;
}

VirtualConversationsApi& AgentChats::virtualConversationsApi() {
    return getApi(m_virtualConversations);
}

GroupSettingsApi& AgentChats::groupSettingsApi() {
    return getApi(m_groupSettings);
}

ChatWidgetsApi& AgentChats::chatWidgetsApi() {
    return getApi(m_chatWidgets);
}

void AgentChats::dispose() {
    if (m_disposed) {
        return;
    }
    // The destructor calls dispose again after an explicit call; the flag makes that second call
    // return before it reaches the transport.
    m_disposed = true;
    m_transport->close();
    // The API objects stay allocated: a caller still holding one gets the closed
    // client's error rather than a dangling object.
}

} // namespace orvo::vc
