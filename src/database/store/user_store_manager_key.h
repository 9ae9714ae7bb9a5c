#pragma once

#include <QString>

namespace orvo {

// The entries of the secure key-value store. Entries are stored by name (see
// `name`), so the order of the values is no storage format.
enum class UserStoreManagerKey {
    appUpgradeRequired,
    authorizationInfo,
    conversationStatusesSynced,
    device_lock_state,
    escalated_call_notify,
    failedToSendMessages,
    guidance,
    lastRetentionDate,
    local_security,
    previouslyDeleted,
    pellaryDefault,
    security_settings,
    snapPdfBackup,
    syncing_contacts_state,
    unsent_message,
    used_numbers,
    userSettings,
    visitPathClockIn,
    visitPathDistressMode,
    visitPathReminder,
    windowMaximized,
    windowRect,
};

// The stored name of a key, exactly as the value is spelled.
QString name(UserStoreManagerKey key);

} // namespace orvo
