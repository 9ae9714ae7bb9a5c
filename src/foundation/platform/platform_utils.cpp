/*
 * Picks one user's pushed messages out of a map of stored texts and decodes each as JSON.
 * getAllMessages passes the map from getAll, which is empty here, to pushMessagesIn, which also
 * works on a map supplied by a caller.
 */
#include "foundation/platform/platform_utils.h"

#include "foundation/log/app_log.h"

#include <stdexcept>

namespace orvo {

PlatformUtils::Values PlatformUtils::getAll() {
    return {};
}

PlatformUtils::PushMessages PlatformUtils::getAllMessages(std::int64_t userId) {
    return pushMessagesIn(getAll(), userId);
}

PlatformUtils::PushMessages PlatformUtils::pushMessagesIn(const Values& values, std::int64_t userId) {
    const QString marker = QStringLiteral("pushNotificationMessage_") + QString::number(userId);
    PushMessages messages;
    for (const auto& [key, value] : values) {
        if (!key.contains(marker)) {
            continue;
        }
        // With exceptions off, a syntax error yields a discarded value, so the is_object() test
        // below turns away broken text as well as valid JSON such as "[1]".
        nlohmann::ordered_json decoded =
            nlohmann::ordered_json::parse(value.toStdString(), nullptr, /*allow_exceptions=*/false);
        if (!decoded.is_object()) {
            // The key only: the value is a message's content.
            AppLog::warn(QStringLiteral("A stored push message is not a JSON object: ") + key);
            continue;
        }
        messages.emplace(key, std::move(decoded));
    }
    return messages;
}

QString PlatformUtils::getPlatformStoreLink() {
    throw std::runtime_error("Platform store not implemented");
}

} // namespace orvo
