#pragma once

#include "database/store/shared_preferences.h"
#include "database/store/user_store_manager_key.h"
#include "foundation/async/task.h"
#include "foundation/platform/secure_storage.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

// Which entry of a key an operation addresses.
struct UserStoreEntry {
    bool isGlobal = false;
    std::optional<QString> keySuffix;
    // The user the entry belongs to; the signed-in user when absent.
    std::optional<qint64> orvoId;
};

// The secure key-value store: small secret and per-user records in the
// platform's secure storage, as texts under keys built from a
// UserStoreManagerKey ("<user id>_<name>[_<suffix>]" per user, "<name>[_<suffix>]"
// global). Every storage call goes through one process-wide single-slot queue.
// Values are never logged. Interface thread only.
class UserStoreManager {
public:
    static Task<> setValue(UserStoreManagerKey key, QString value, UserStoreEntry entry = {});
    // Absent when the entry does not exist. A stored error report (a value
    // starting "<FSSWE>") is logged and throws UserStoreManagerException.
    static Task<std::optional<QString>> getValue(UserStoreManagerKey key, UserStoreEntry entry = {});
    // `resolve` applied to getValue's result for the user's (never global,
    // never suffixed) entry; it also receives absent.
    template <typename T>
    static Task<T> getValueResolve(UserStoreManagerKey key, std::function<T(std::optional<QString>)> resolve,
                                   std::optional<qint64> orvoId = std::nullopt) {
        auto value = co_await getValue(key, UserStoreEntry{false, std::nullopt, orvoId});
        co_return resolve(std::move(value));
    }
    static Task<> deleteValue(UserStoreManagerKey key, bool isGlobal = false,
                              std::optional<qint64> orvoId = std::nullopt);
    // Removes every entry of the user (keys beginning "<id>_", the user's
    // database secret among them), then, when asked, writes previouslyDeleted
    // = true for the user. From its start the user is sealed (below).
    static Task<> clear(qint64 orvoId, bool setDeletedIndicator);
    // A sealed user's entries are no longer written: a write for it (a draft saved by a
    // closing screen after its data was removed) is dropped, also one already queued.
    // The seal lasts until that user signs in again.
    static void sealUser(qint64 orvoId);
    static void unsealUser(qint64 orvoId);
    static bool isSealed(qint64 orvoId);

    // True on the installation's first launch (the preference "first_launch"
    // absent or true); then stores false.
    static Task<bool> checkFirstLaunch();
    static Task<> ensureInitialized(bool isFirstLaunch);
    // The preference store of the support folder, backed up after each open
    // and restored from the backup when it cannot be opened. (checkFirstLaunch backs
    // up before it writes the flag; when it writes nothing, on a worker thread.)
    static Task<std::shared_ptr<SharedPreferences>> sharedPreferencesInstance();
    // Completes once no backup runs on a worker thread (tests: the calls above await it
    // themselves before they work on the files).
    static Task<> preferencesBackedUp();

    // The signed-in user, whose entries per-user calls without an id address;
    // set when a sign-in completes (which lifts that user's seal), cleared when the
    // session ends.
    static void setSignedInUserId(std::optional<qint64> orvoId);
    static std::optional<qint64> signedInUserId();

    // The platform storage; the desktop secret service unless set. The database keys
    // live in the same storage (DatabaseSecret reads it directly, not queued).
    static void setStorage(std::shared_ptr<SecureStorage> storage);
    static std::shared_ptr<SecureStorage> storage();
    // Tests: forget the storage, the signed-in user and the queue.
    static void resetForTesting();

private:
    static QString resolveKey(UserStoreManagerKey key, const UserStoreEntry& entry);
};

} // namespace orvo
