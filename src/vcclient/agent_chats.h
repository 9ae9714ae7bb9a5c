#pragma once

#include "domain/device/device_info.h"
#include "vcclient/api_uri.h"
#include "vcclient/chat_widgets_api.h"
#include "vcclient/group_settings_api.h"
#include "vcclient/ombrix_logger.h"
#include "vcclient/vc_transport.h"
#include "vcclient/virtual_conversations_api.h"

#include <QString>

#include <memory>

namespace orvo::vc {

// The installation as the service client describes it in its device headers.
struct VcDeviceInfo {
    QString appBundle;
    QString appVersion;
    QString deviceId;
    QString deviceName;
    QString deviceOs;
    QString deviceOsVersion;

    static VcDeviceInfo fromDevice(const DeviceInfo& device);
    Json toMap() const;
    QString toJson() const;
};

// The service client: one HTTP transport shared by the API objects, which are made
// on first use and kept, one of each kind, until dispose.
class AgentChats {
public:
    static inline const QString kDisposed =
        QStringLiteral("Could not get/create api instance after dispose.");

    static std::unique_ptr<AgentChats> build(const VcDeviceInfo& deviceInfo, const QString& baseUrl,
                                             std::shared_ptr<Logger> logger);
    ~AgentChats();
    AgentChats(const AgentChats&) = delete;
    AgentChats& operator=(const AgentChats&) = delete;

    // StateError(kDisposed) once disposed.
    VirtualConversationsApi& virtualConversationsApi();
    GroupSettingsApi& groupSettingsApi();
    ChatWidgetsApi& chatWidgetsApi();

    // Empties the cache and closes the HTTP client at once: requests in flight fail.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    const QString& baseUrl() const { return m_baseUrl; }
    const ApiUri& apiUri() const { return m_uri; }
    VcTransport& transport() { return *m_transport; }

private:
    AgentChats(QString baseUrl, std::shared_ptr<VcTransport> transport);
    template <typename T> T& getApi(std::unique_ptr<T>& slot);

    QString m_baseUrl;
    ApiUri m_uri;
    std::shared_ptr<VcTransport> m_transport;
    std::unique_ptr<VirtualConversationsApi> m_virtualConversations;
    std::unique_ptr<GroupSettingsApi> m_groupSettings;
    std::unique_ptr<ChatWidgetsApi> m_chatWidgets;
    bool m_disposed = false;
};

} // namespace orvo::vc
