/*
 * Finds the engine parts that are still unset by testing their pointers for null, so that a failed
 * start can name all the gaps in one error. A complete set gives an empty list.
 */
#include "engine/chat_engine_dependencies.h"

namespace orvo {

QStringList ChatEngineDependencies::missing() const {
    QStringList names;
    const std::pair<bool, const char*> parts[] = {
        {contacts != nullptr, "contacts"},
        {keys != nullptr, "keys"},
        {catchUp != nullptr, "catch-up"},
        {groups != nullptr, "groups"},
        {media != nullptr, "media store"},
        {pellary != nullptr, "cloud mirror"},
        {changeNotifications != nullptr, "change-notification queue"}};
    for (const auto& [present, name] : parts) {
        if (!present) {
            names.append(QString::fromLatin1(name));
        }
    }
    return names;
}

} // namespace orvo
