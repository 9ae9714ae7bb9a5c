#include "database/store/user_store_manager.h"

#include "database/store/storage_queue.h"
#include "foundation/platform/secret_service_storage.h"

#include "domain/exceptions/typed_exceptions.h"
#include "foundation/async/completion.h"
#include "foundation/async/detached.h"
#include "foundation/async/run_on_worker.h"
#include "foundation/env/app_env.h"
#include "foundation/log/app_log.h"

#include <QDir>
#include <QFile>

#include <set>

namespace orvo {

namespace {

// Marks a value that is the platform storage's error report, not a value.
const QString kErrorMarker = QStringLiteral("<FSSWE>");
const QString kFirstLaunch = QStringLiteral("first_launch");

struct StoreState {
    std::shared_ptr<SecureStorage> storage;
    std::unique_ptr<StorageQueue> queue = std::make_unique<StorageQueue>();
    std::optional<qint64> signedInUserId;
    std::set<qint64> sealed;
};

StoreState& userStoreManagerState() {
    static StoreState s;
    return s;
}

// One storage call through the queue. The storage is held for the call, so a
// replacement while it waits does not pull it away.
template <typename T> Task<T> queued(std::function<Task<T>(SecureStorage&)> call) {
    auto held = UserStoreManager::storage();
    co_return co_await userStoreManagerState().queue->run<T>(
        [held, call = std::move(call)] { return call(*held); });
}

QString preferencesPath(const char* name) {
    return QDir(AppEnv::supportDir()).filePath(QLatin1String(name));
}

void backupPreferences(const QString& file, const QString& backup) {
    if (QFile::exists(backup) && !QFile::remove(backup)) {
        AppLog::warn(QStringLiteral("Error while creating backup of shared preferences file."),
                     LogError::fromText(QStringLiteral("cannot delete ") + backup));
        return;
    }
    QFile source(file);
    if (!source.copy(backup)) {
        AppLog::warn(QStringLiteral("Error while creating backup of shared preferences file."),
                     LogError::fromText(source.errorString()));
    }
}

// The backup last started on a worker thread, complete when none runs. Whatever else works on
// the preference files awaits it first, so two never work on them at once.
Completion<>& pendingBackup() {
    static Completion<> backup = [] {
        Completion<> none;
        none.complete();
        return none;
    }();
    return backup;
}

void backupPreferencesNow() {
    backupPreferences(preferencesPath(SharedPreferences::kFileName),
                      preferencesPath(SharedPreferences::kBackupFileName));
}

// For a file nothing in this run writes: the copy and its flush to disk (milliseconds on a
// busy disk) stay off the interface thread and out of the start's way.
void backupPreferencesOnWorker() {
    const Completion<> previous = pendingBackup();
    Completion<> done;
    pendingBackup() = done;
    auto backUp = [](QString file, QString backup, Completion<> previous, Completion<> done) -> Task<> {
        co_await previous;
        try {
            co_await runOnWorker([file, backup] { backupPreferences(file, backup); });
        } catch (...) {
            done.complete();
            throw;
        }
        done.complete();
    };
    runDetached(backUp(preferencesPath(SharedPreferences::kFileName),
                       preferencesPath(SharedPreferences::kBackupFileName), previous, done),
                QStringLiteral("Error while creating backup of shared preferences file."));
}

// A backup is worth restoring only when it looks like JSON with content: at
// least one double quote and one character from "A" to "z".
bool looksRestorable(const QString& text) {
    if (!text.contains(QLatin1Char('"'))) {
        return false;
    }
    for (const QChar c : text) {
        if (c.unicode() >= 0x41 && c.unicode() <= 0x7a) {
            return true;
        }
    }
    return false;
}

void restorePreferencesFromBackupOrDeleteExisting() {
    try {
        const QString file = preferencesPath(SharedPreferences::kFileName);
        const QString backup = preferencesPath(SharedPreferences::kBackupFileName);
        if (QFile::exists(file) && !QFile::remove(file)) {
            throw StateError(QStringLiteral("Cannot delete ") + file);
        }
        QFile backupFile(backup);
        if (!backupFile.exists()) {
            return;
        }
        if (!backupFile.open(QIODevice::ReadOnly)) {
            throw StateError(QStringLiteral("Cannot read ") + backup + QStringLiteral(": ") +
                             backupFile.errorString());
        }
        const QString text = QString::fromUtf8(backupFile.readAll());
        backupFile.close();
        if (looksRestorable(text) && !QFile::copy(backup, file)) {
            throw StateError(QStringLiteral("Cannot copy ") + backup + QStringLiteral(" to ") + file);
        }
    } catch (...) {
        AppLog::error(QStringLiteral("Failed to restore shared preferences from backup."),
                      std::current_exception());
        throw;
    }
}

struct OpenedPreferences {
    std::shared_ptr<SharedPreferences> store;
    bool asItWas = false; // the file opened as it was: only such a file is backed up
};

// The preference store once no backup runs, restored from its backup when it cannot be opened.
Task<OpenedPreferences> openPreferences() {
    co_await pendingBackup();
    try {
        co_return OpenedPreferences{SharedPreferences::open(AppEnv::supportDir()), true};
    } catch (...) {
        AppLog::error(QStringLiteral("Failed to get shared preferences instance."), std::current_exception());
    }
    restorePreferencesFromBackupOrDeleteExisting();
    co_return OpenedPreferences{SharedPreferences::open(AppEnv::supportDir()), false};
}

// The user a per-user entry belongs to; absent for a global one.
std::optional<qint64> entryOwner(const UserStoreEntry& entry) {
    if (entry.isGlobal) {
        return std::nullopt;
    }
    return entry.orvoId ? entry.orvoId : userStoreManagerState().signedInUserId;
}

// Parameters by value: the queue may drop its call object while this runs.
Task<> guardedWrite(SecureStorage& storage, QString key, QString value, std::optional<qint64> owner) {
    // Checked when the write runs: a removal that began while it waited wins.
    if (owner && UserStoreManager::isSealed(*owner)) {
        AppLog::warn(QStringLiteral("A write for removed user %1 was dropped").arg(*owner));
        co_return;
    }
    co_await storage.write(std::move(key), std::move(value));
}

Task<> writeEntry(QString resolved, QString value, std::optional<qint64> owner) {
    co_await queued<void>([resolved, value = std::move(value), owner](SecureStorage& s) {
        return guardedWrite(s, resolved, value, owner);
    });
}

} // namespace

QString UserStoreManager::resolveKey(UserStoreManagerKey key, const UserStoreEntry& entry) {
    QString resolved = name(key);
    if (entry.keySuffix) {
        resolved += QLatin1Char('_') + *entry.keySuffix;
    }
    if (entry.isGlobal) {
        return resolved;
    }
    const std::optional<qint64> user = entry.orvoId ? entry.orvoId : userStoreManagerState().signedInUserId;
    if (!user) {
        return resolved;
    }
    return QString::number(*user) + QLatin1Char('_') + resolved;
}

Task<> UserStoreManager::setValue(UserStoreManagerKey key, QString value, UserStoreEntry entry) {
    co_await writeEntry(resolveKey(key, entry), std::move(value), entryOwner(entry));
}

Task<std::optional<QString>> UserStoreManager::getValue(UserStoreManagerKey key, UserStoreEntry entry) {
    const QString resolved = resolveKey(key, entry);
    const bool exists =
        co_await queued<bool>([resolved](SecureStorage& s) { return s.containsKey(resolved); });
    if (!exists) {
        co_return std::nullopt;
    }
    std::optional<QString> value =
        co_await queued<std::optional<QString>>([resolved](SecureStorage& s) { return s.read(resolved); });
    if (value && value->startsWith(kErrorMarker)) {
        const QString message = value->mid(kErrorMarker.size());
        AppLog::error(QStringLiteral("User Store ") +
                      (entry.isGlobal ? QStringLiteral("GLOBAL") : QStringLiteral("LOCAL")) +
                      QStringLiteral(" READ value ") + resolved + QStringLiteral(":  error: ") + message);
        throw UserStoreManagerException(message);
    }
    co_return value;
}

Task<> UserStoreManager::deleteValue(UserStoreManagerKey key, bool isGlobal, std::optional<qint64> orvoId) {
    const QString resolved = resolveKey(key, UserStoreEntry{isGlobal, std::nullopt, orvoId});
    co_await queued<void>([resolved](SecureStorage& s) { return s.remove(resolved); });
}

Task<> UserStoreManager::clear(qint64 orvoId, bool setDeletedIndicator) {
    sealUser(orvoId);
    const auto entries =
        co_await queued<std::map<QString, QString>>([](SecureStorage& s) { return s.readAll(); });
    const QString prefix = QString::number(orvoId) + QLatin1Char('_');
    for (const auto& [key, value] : entries) {
        if (key.startsWith(prefix)) {
            co_await queued<void>([key](SecureStorage& s) { return s.remove(key); });
        }
    }
    if (setDeletedIndicator) {
        // The one entry a removal itself leaves: past the seal.
        co_await writeEntry(
            resolveKey(UserStoreManagerKey::previouslyDeleted, UserStoreEntry{false, std::nullopt, orvoId}),
            QStringLiteral("true"), std::nullopt);
    }
}

void UserStoreManager::sealUser(qint64 orvoId) {
    userStoreManagerState().sealed.insert(orvoId);
}

void UserStoreManager::unsealUser(qint64 orvoId) {
    userStoreManagerState().sealed.erase(orvoId);
}

bool UserStoreManager::isSealed(qint64 orvoId) {
    return userStoreManagerState().sealed.contains(orvoId);
}

Task<bool> UserStoreManager::checkFirstLaunch() {
    AppLog::info(QStringLiteral("Checking first launch..."));
    const OpenedPreferences opened = co_await openPreferences();
    const std::shared_ptr<SharedPreferences>& preferences = opened.store;
    const std::optional<bool> flag = preferences->getBool(kFirstLaunch);
    if (flag && !*flag) {
        // Only the first launch's flag writes the file, so nothing in this run does: its
        // backup may be taken beside the start.
        if (opened.asItWas) {
            backupPreferencesOnWorker();
        }
        co_return false;
    }
    // The backup holds the file as it was before the flag is written.
    if (opened.asItWas) {
        backupPreferencesNow();
    }
    AppLog::info(QStringLiteral("First launch detected."));
    try {
        preferences->setBool(kFirstLaunch, false);
    } catch (...) {
        // The answer stands; the next start asks again.
        AppLog::error(QStringLiteral("Failed to store the first launch flag."), std::current_exception());
    }
    co_return true;
}

Task<> UserStoreManager::ensureInitialized(bool /*isFirstLaunch*/) {
    AppLog::info(QStringLiteral("Ensure Secure Storage is initialized..."));
    AppLog::info(QStringLiteral("Ensure Secure Storage is initialized - success"));
    co_return;
}

Task<std::shared_ptr<SharedPreferences>> UserStoreManager::sharedPreferencesInstance() {
    OpenedPreferences opened = co_await openPreferences();
    if (opened.asItWas) {
        backupPreferencesNow();
    }
    co_return std::move(opened.store);
}

Task<> UserStoreManager::preferencesBackedUp() {
    co_await pendingBackup();
}

void UserStoreManager::setSignedInUserId(std::optional<qint64> orvoId) {
    if (orvoId) {
        unsealUser(*orvoId);
    }
    userStoreManagerState().signedInUserId = orvoId;
}

std::optional<qint64> UserStoreManager::signedInUserId() {
    return userStoreManagerState().signedInUserId;
}

void UserStoreManager::setStorage(std::shared_ptr<SecureStorage> storage) {
    userStoreManagerState().storage = std::move(storage);
}

std::shared_ptr<SecureStorage> UserStoreManager::storage() {
    auto& s = userStoreManagerState();
    if (!s.storage) {
        s.storage = std::make_shared<SecretServiceStorage>();
    }
    return s.storage;
}

void UserStoreManager::resetForTesting() {
    auto& s = userStoreManagerState();
    s.storage.reset();
    s.signedInUserId.reset();
    s.sealed.clear();
    s.queue = std::make_unique<StorageQueue>();
}

} // namespace orvo
