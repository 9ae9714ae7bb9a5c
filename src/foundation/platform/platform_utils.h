#pragma once

#include <nlohmann/json.hpp>

#include <QString>

#include <cstdint>
#include <map>

namespace orvo {

// The values a native companion of the application leaves for it (pushed messages on
// a phone). The desktop has no such companion: its store is empty and nothing here
// reaches a platform service.
class PlatformUtils {
public:
    using Values = std::map<QString, QString>;
    using PushMessages = std::map<QString, nlohmann::ordered_json>;

    // Every stored value by key: always empty on the desktop.
    static Values getAll();
    // The pushed messages stored for the user, by key, each decoded from its JSON text.
    static PushMessages getAllMessages(std::int64_t userId);
    // The entries of `values` whose key names a pushed message of the user
    // ("pushNotificationMessage_<id>" within the key), each decoded; a value that is not
    // a JSON object is logged and left out.
    static PushMessages pushMessagesIn(const Values& values, std::int64_t userId);
    // The application's page in the platform's store: there is none on the desktop, so
    // this always throws std::runtime_error("Platform store not implemented").
    [[noreturn]] static QString getPlatformStoreLink();
};

} // namespace orvo
