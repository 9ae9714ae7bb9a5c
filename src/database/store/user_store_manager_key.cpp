/*
 * Maps each key to the text that UserStoreManager::resolveKey builds storage keys from: windowRect
 * for user 7 becomes "7_windowRect", or "7_windowRect_a" with the suffix "a". These texts are part
 * of what is persisted, so changing one leaves entries already stored under the old text
 * unreachable.
 */
#include "database/store/user_store_manager_key.h"

namespace orvo {

QString name(UserStoreManagerKey key) {
    // Without a default label, a compiler that checks enum switches can warn when a new key has no
    // case here.
    switch (key) {
    case UserStoreManagerKey::appUpgradeRequired:
        return QStringLiteral("appUpgradeRequired");
    case UserStoreManagerKey::authorizationInfo:
        return QStringLiteral("authorizationInfo");
    case UserStoreManagerKey::conversationStatusesSynced:
        return QStringLiteral("conversationStatusesSynced");
    case UserStoreManagerKey::device_lock_state:
        return QStringLiteral("device_lock_state");
    case UserStoreManagerKey::escalated_call_notify:
        return QStringLiteral("escalated_call_notify");
    case UserStoreManagerKey::failedToSendMessages:
        return QStringLiteral("failedToSendMessages");
    case UserStoreManagerKey::guidance:
        return QStringLiteral("guidance");
    case UserStoreManagerKey::lastRetentionDate:
        return QStringLiteral("lastRetentionDate");
    case UserStoreManagerKey::local_security:
        return QStringLiteral("local_security");
    // UserStoreManager::clear writes this entry after its removals. Its key carries the user's
    // prefix too, so a later clear for the same user first removes it, then writes it again if
    // asked.
    case UserStoreManagerKey::previouslyDeleted:
        return QStringLiteral("previouslyDeleted");
    case UserStoreManagerKey::pellaryDefault:
        return QStringLiteral("pellaryDefault");
    case UserStoreManagerKey::security_settings:
        return QStringLiteral("security_settings");
    case UserStoreManagerKey::snapPdfBackup:
        return QStringLiteral("snapPdfBackup");
    case UserStoreManagerKey::syncing_contacts_state:
        return QStringLiteral("syncing_contacts_state");
    case UserStoreManagerKey::unsent_message:
        return QStringLiteral("unsent_message");
    case UserStoreManagerKey::used_numbers:
        return QStringLiteral("used_numbers");
    case UserStoreManagerKey::userSettings:
        return QStringLiteral("userSettings");
    case UserStoreManagerKey::visitPathClockIn:
        return QStringLiteral("visitPathClockIn");
    case UserStoreManagerKey::visitPathDistressMode:
        return QStringLiteral("visitPathDistressMode");
    case UserStoreManagerKey::visitPathReminder:
        return QStringLiteral("visitPathReminder");
    case UserStoreManagerKey::windowMaximized:
        return QStringLiteral("windowMaximized");
    case UserStoreManagerKey::windowRect:
        return QStringLiteral("windowRect");
    }
    // Reached only for a value cast from outside the enumerators; the result is then a null
    // string.
    return {};
}

} // namespace orvo
