#pragma once

#include "database/app/app_user_entity.h"
#include "domain/device/device_lock_state.h"
#include "foundation/async/task.h"
#include "foundation/errors/exception.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace orvo {

// Removing a user from the device left something behind: `failedSteps` names the
// steps that failed (each was logged with its error); every other step was done.
class AppUserDeletionException : public Exception {
public:
    AppUserDeletionException(std::int64_t orvoId, QStringList failedSteps)
        : m_orvoId(orvoId)
        , m_failedSteps(std::move(failedSteps)) {}
    std::int64_t orvoId() const { return m_orvoId; }
    const QStringList& failedSteps() const { return m_failedSteps; }
    QString toString() const override;

private:
    std::int64_t m_orvoId;
    QStringList m_failedSteps;
};

// The operations that touch several stores for one user: the key pair from the
// server, the profile, the complete removal from the device and the remote lock
// state. Keys and passwords are never logged.
class AppRepository {
public:
    // Fetches the user's key pair (KeysAPI), opens the private key with `password`,
    // refreshes the installed CryptoUtil when its pair differs, and stores the user
    // with the pair, the key hash and the password. A reply without a private key,
    // a wrong password, or a server or network error fails before anything is stored
    // or installed.
    static Task<AppUserEntity> fetchKeyPair(AppUserEntity user, QString password);

    // Uploads (`avatarPath`) or else deletes (`deleteAvatar`) the avatar, sends the
    // profile, and stores the user with the server's answer. A failed request fails
    // before anything is stored; an avatar already uploaded stays uploaded.
    static Task<AppUserEntity>
    updateProfile(AppUserEntity user, std::optional<QString> avatarPath, bool deleteAvatar,
                  std::optional<QString> displayName, std::optional<QString> firstName,
                  std::optional<QString> lastName, std::optional<QString> mobileNumber,
                  std::optional<QString> organization, std::optional<QString> title);

    // Removes everything of the user from the device, in order: the used PIN, the
    // secure-store entries (then the deleted indicator when asked), the sound
    // settings, sessions, configuration and user row, the user database with its
    // backups, the media folder. Every step is attempted and each failure logged;
    // when any failed, throws AppUserDeletionException at the end.
    static Task<> completelyDeleteAppUserByOrvoId(std::int64_t orvoId, bool setDeletedIndicator = false);

    // The remote lock state, stored as its name under the user's
    // "device_lock_state" entry; a missing entry reads as unlocked, an unknown text
    // as unlocking.
    static Task<> setDeviceLockState(std::int64_t orvoId, QString lockState);
    static Task<DeviceLockState> getDeviceLockState(std::int64_t orvoId);
};

} // namespace orvo
