/*
 * Combines server calls, the key store in memory and local storage into operations on one app
 * user. Fetching keys and updating a profile both ask the server first and then save its answer
 * through AppUsersRepository. Deleting a user runs a fixed series of steps through attempt, which
 * collects failures in a list that decides the outcome at the end. The device lock state is a
 * plain per-user value in the user store.
 */
#include "database/repositories/app_repository.h"

#include "api/apis/auth_api.h"
#include "api/apis/keys_api.h"
#include "database/app/user_media_directory.h"
#include "database/repositories/app_configs_repository.h"
#include "database/repositories/app_sessions_repository.h"
#include "database/repositories/app_sound_preferences_repository.h"
#include "database/repositories/app_used_pins_repository.h"
#include "database/repositories/app_users_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "foundation/crypto/crypto_error.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"

#include <functional>

namespace orvo {
namespace {

// Runs one step of a user's removal; a failure is logged and remembered, never
// thrown, so the steps after it still run.
Task<> attempt(std::int64_t orvoId, const QString& step, QStringList& failedSteps,
               std::function<Task<>()> action) {
    // The step name and the list are references, so the call must be awaited in the expression
    // that makes it. The action is held by value and lives until it has finished.
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        AppLog::error(QStringLiteral("Error while deleting app user %1").arg(orvoId), failure);
        failedSteps << step;
    }
}

} // namespace

// For user 7 with two failed steps the text ends "App user 7 was not deleted completely; failed:
// sessions, media files".
QString AppUserDeletionException::toString() const {
    return QStringLiteral("AppUserDeletionException: App user %1 was not deleted completely; failed: %2")
        .arg(m_orvoId)
        .arg(m_failedSteps.join(QStringLiteral(", ")));
}

// The request names no user: the keys belong to the session's user, so the entity passed in must
// be that same user. A missing or undecryptable private key throws before the crypto instance or
// the stored row is touched.
Task<AppUserEntity> AppRepository::fetchKeyPair(AppUserEntity user, QString password) {
    const GetKeyPairResponse keys = co_await KeysAPI::getSessionUserKeyPair();
    AppLog::info(QStringLiteral("Decrypting private key"));
    if (!keys.privkey) {
        throw CryptoError(QStringLiteral("The key pair reply holds no private key"));
    }
    const std::optional<QString> privateKey = CryptoUtil::privateKeyRePassword(*keys.privkey, password);
    if (!privateKey) {
        throw CryptoError(QStringLiteral("Could not decrypt private key"));
    }
    AppLog::info(QStringLiteral("Private key decrypted successfully"));

    AppUserEntity::Changes changes;
    changes.publicKey = toOptional(keys.pubkey);
    changes.privateKey = toOptional(*privateKey);
    changes.xHash = toOptional(keys.xhash);
    // The password travels in the same change set as the private key it was used with, so one
    // upsert receives both.
    changes.password = password;
    const AppUserEntity updated = user.copyWith(changes);

    // An existing crypto instance is updated only if one of the two keys differs. If none is
    // initialized, none is created here.
    if (CryptoUtil::isInitialized()) {
        const auto crypto = CryptoUtil::instance();
        if (crypto->publicKeyPem() != keys.pubkey || crypto->privateKeyPem() != *privateKey) {
            AppLog::info(QStringLiteral("Updating crypto util instance with new keys"));
            crypto->update(keys.pubkey, *privateKey);
        }
    }
    co_return co_await AppUsersRepository::upsertAppUser(updated);
}

Task<AppUserEntity>
AppRepository::updateProfile(AppUserEntity user, std::optional<QString> avatarPath, bool deleteAvatar,
                             std::optional<QString> displayName, std::optional<QString> firstName,
                             std::optional<QString> lastName, std::optional<QString> mobileNumber,
                             std::optional<QString> organization, std::optional<QString> title) {
    // A new avatar wins over deleteAvatar when both are given. This request is separate from the
    // profile request below, so a failure there leaves the avatar change in place on the server
    // and the local row as it was.
    if (avatarPath) {
        co_await AuthAPI::updateAvatar(*avatarPath);
    } else if (deleteAvatar) {
        co_await AuthAPI::deleteAvatar();
    }
    const OrvoUser answer = co_await AuthAPI::updateProfile(displayName, firstName, lastName, mobileNumber,
                                                            organization, user.orvoId, title);
    // The row takes the server's answer, not the arguments, so it holds what the server accepted.
    // That includes the avatar, which the answer carries after the request above.
    AppUserEntity::Changes changes;
    changes.avatar = Optional<Avatar>(answer.avatar);
    changes.mobileNumber = Optional<QString>(answer.mobileNumber);
    changes.title = toOptional(answer.title);
    changes.organization = Optional<QString>(answer.organization);
    changes.displayName = answer.displayName;
    changes.firstName = answer.firstName;
    changes.lastName = answer.lastName;
    co_return co_await AppUsersRepository::updateAppUser(user.copyWith(changes));
}

// A failed step does not stop the others: if "sessions" and "media files" fail, the user row and
// database are still attempted, and the exception at the end names those two.
Task<> AppRepository::completelyDeleteAppUserByOrvoId(std::int64_t orvoId, bool setDeletedIndicator) {
    QStringList failed;

    AppLog::info(QStringLiteral("Delete user PIN"));
    co_await attempt(orvoId, QStringLiteral("used PIN"), failed,
                     [orvoId] { return AppUsedPinsRepository::deletePinByUserOrvoId(orvoId); });

    AppLog::info(QStringLiteral("Delete user store"));
    co_await attempt(orvoId, QStringLiteral("user store"), failed, [orvoId, setDeletedIndicator] {
        return UserStoreManager::clear(orvoId, setDeletedIndicator);
    });
    // A local security record written without a user id (by earlier versions) may be
    // this user's PIN: nothing reads it any more, and it goes with any user.
    co_await attempt(orvoId, QStringLiteral("unkeyed local security"), failed, [] {
        return UserStoreManager::deleteValue(UserStoreManagerKey::local_security, true, std::nullopt);
    });

    AppLog::info(QStringLiteral("Cleanup app database"));
    // The sound settings go before the user row, which their foreign key names.
    co_await attempt(orvoId, QStringLiteral("sound settings"), failed,
                     [orvoId] { return AppSoundPreferencesRepository::deleteSoundPreferences(orvoId); });
    co_await attempt(orvoId, QStringLiteral("sessions"), failed,
                     [orvoId] { return AppSessionsRepository::deleteAppSessionsByOrvoId(orvoId); });
    co_await attempt(orvoId, QStringLiteral("app configuration"), failed,
                     [orvoId] { return AppConfigsRepository::deleteAppConfig(orvoId); });
    // Comes after the steps for the rows that belong to this user.
    co_await attempt(orvoId, QStringLiteral("user row"), failed,
                     [orvoId] { return AppUsersRepository::deleteAppUser(orvoId); });

    AppLog::info(QStringLiteral("Delete user database"));
    // This lambda is itself a coroutine and reads its captured id from the closure, which attempt
    // keeps alive until the action is done.
    co_await attempt(orvoId, QStringLiteral("user database"), failed, [orvoId]() -> Task<> {
        // deleteUserDatabase logs its own failure and answers false.
        const bool deleted = co_await DatabaseService::deleteUserDatabase(orvoId);
        // A false answer becomes an exception, because attempt records a failure only when
        // something is thrown.
        if (!deleted) {
            throw StateError(QStringLiteral("The user database files were not all deleted"));
        }
    });

    AppLog::info(QStringLiteral("Delete media files"));
    co_await attempt(orvoId, QStringLiteral("media files"), failed,
                     [orvoId] { return UserMediaDirectory::remove(orvoId); });

    // The removed rows would otherwise stay readable in the app database's WAL until
    // a later checkpoint; TRUNCATE also empties the WAL file.
    co_await attempt(orvoId, QStringLiteral("app database checkpoint"), failed, []() -> Task<> {
        // Has to follow the app database deletions above, or their changes would not be covered by
        // this checkpoint.
        const SqlRows rows = co_await DatabaseService::appDatabase()->database()->rawQuery(
            QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        // SQLite reports a blocked checkpoint in the "busy" column of the result row and not as an
        // error, so it is turned into one here. With 0 there, or no row at all, the step counts as
        // done.
        if (!rows.empty() && rows.front().integer(QStringLiteral("busy")) != 0) {
            throw StateError(QStringLiteral("The app database's WAL could not be checkpointed"));
        }
    });

    // Thrown only after the last step, so the list is complete. The success line is logged only
    // when it is empty.
    if (!failed.isEmpty()) {
        throw AppUserDeletionException(orvoId, failed);
    }
    AppLog::info(QStringLiteral("Delete app user successfully"));
}

// The entry must match the one in getDeviceLockState, or the value written here would not be the
// one read there.
Task<> AppRepository::setDeviceLockState(std::int64_t orvoId, QString lockState) {
    co_await UserStoreManager::setValue(UserStoreManagerKey::device_lock_state, lockState,
                                        UserStoreEntry{false, std::nullopt, orvoId});
}

Task<DeviceLockState> AppRepository::getDeviceLockState(std::int64_t orvoId) {
    const std::optional<QString> stored = co_await UserStoreManager::getValue(
        UserStoreManagerKey::device_lock_state, UserStoreEntry{false, std::nullopt, orvoId});
    // A user with no stored value counts as "unlocked".
    co_return deviceLockStateFromWire(stored.value_or(QStringLiteral("unlocked")));
}

} // namespace orvo
