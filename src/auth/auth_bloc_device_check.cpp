// Whether this device may be used at sign-in: the server's lock state of the
// device and the version policy.

#include "auth/auth_bloc.h"

#include "api/apis/device_api.h"
#include "api/http/http_error.h"
#include "database/repositories/app_repository.h"
#include "database/store/user_store_manager.h"
#include "domain/device/app_support_status.h"
#include "domain/exceptions/typed_exceptions.h"
#include "foundation/log/app_log.h"

namespace orvo {

namespace {

// error.message of an answer whose error.details names a version: the server refuses this build.
std::optional<QString> refusedVersionMessage(const HttpError& error) {
    // An HttpError without a response means no answer came back, so nothing can be read as a
    // refusal and the caller treats it as an ordinary failure.
    if (!error.response()) {
        return std::nullopt;
    }
    const Json* data = error.response()->json();
    // The body may be any JSON, so each level is checked for presence and type before it is
    // indexed; const indexing needs the key to exist.
    if (!data || !data->is_object() || !data->contains("error") || !(*data)["error"].is_object()) {
        return std::nullopt;
    }
    const Json& body = (*data)["error"];
    // Only the presence of "version" counts, its value is not read. For example
    // {"error":{"message":"Update","details":{"version":"2"}}} yields "Update", while the same
    // error without details yields nullopt.
    if (!body.contains("details") || !body["details"].is_object() || !body["details"].contains("version")) {
        return std::nullopt;
    }
    if (body.contains("message") && body["message"].is_string()) {
        return QString::fromStdString(body["message"].get<std::string>());
    }
    // Still an engaged optional: the caller tests for a value to recognise the refusal, and a
    // missing text must not turn it into an ordinary failure.
    return QString();
}

// Reports the state as best it can. A failed report is logged and dropped, because in
// isDeviceUnlocked it would otherwise reach the outer catch and turn an unlocked device into a
// refused one.
Task<> trySetStatus(DeviceLockState state) {
    try {
        (void)co_await DeviceAPI::setStatus(state, DeviceWipeState::none);
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while setting lock state"), std::current_exception());
    }
}

} // namespace

// The kept state is the starting point and the server's answer replaces it. A refused version
// leaves as AppUnsupportedException; other failures inside the try either fall back to the kept
// state or end in false.
Task<bool> AuthBloc::isDeviceUnlocked(qint64 id) {
    AppLog::info(QStringLiteral("Checking device lock status for user %1").arg(id));
    DeviceLockState lockState = DeviceLockState::unlocked;
    // Holds the refusal until the inner try is over, since C++ forbids co_await inside a catch
    // handler and the mark still has to be written.
    std::exception_ptr unsupported;
    try {
        // Read before the server is asked. If this read throws, the outer catch answers false and
        // no request is made.
        const DeviceLockState kept = co_await AppRepository::getDeviceLockState(id);
        lockState = kept;
        std::optional<DeviceLockState> reported;
        std::exception_ptr failure;
        try {
            const GetDeviceStatusResponse status = co_await DeviceAPI::getStatus();
            // A successful answer shows that the server accepts this build, so an earlier upgrade
            // mark must go; ensureAppNeedsUpdate would otherwise find it at the next offline
            // sign-in.
            co_await UserStoreManager::deleteValue(UserStoreManagerKey::appUpgradeRequired, true);
            reported = status.lockState;
        } catch (const HttpError& error) {
            if (const std::optional<QString> message = refusedVersionMessage(error)) {
                AppLog::info(QStringLiteral("Device app upgrade is required, saving device data"));
                unsupported = std::make_exception_ptr(AppUnsupportedException(*message));
            } else {
                failure = std::current_exception();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (unsupported) {
            // The whole device record is stored because ensureAppNeedsUpdate later compares its
            // appBuild with the running one.
            co_await UserStoreManager::setValue(UserStoreManagerKey::appUpgradeRequired,
                                                m_options.device.toJson(),
                                                UserStoreEntry{true, std::nullopt, std::nullopt});
            std::rethrow_exception(unsupported);
        }
        if (failure) {
            // Without the server's word the kept state decides: locked stays locked.
            AppLog::warn(QStringLiteral("Error while fetching device lock state"), failure);
        }
        // Saved so that the next check without a server answer starts from the server's latest
        // word.
        if (reported) {
            lockState = *reported;
            co_await AppRepository::setDeviceLockState(id, toName(lockState));
        }
        AppLog::info(QStringLiteral("Device lock state: ") + toName(lockState));
        // The two transitional states are acknowledged to the server with their final state and
        // already count as final here. The kept value stays transitional: a kept "locking" with no
        // server answer still gives false.
        switch (lockState) {
        case DeviceLockState::unlocking:
            co_await trySetStatus(DeviceLockState::unlocked);
            co_return true;
        case DeviceLockState::unlocked:
            AppLog::info(QStringLiteral("Device is unlocked"));
            co_return true;
        case DeviceLockState::locking:
            AppLog::info(QStringLiteral("Set device status"));
            co_await trySetStatus(DeviceLockState::locked);
            AppLog::info(QStringLiteral("Device is locked"));
            co_return false;
        case DeviceLockState::locked:
            AppLog::info(QStringLiteral("Device is locked"));
            co_return false;
        }
    } catch (const AppUnsupportedException&) {
        // Must stand before the catch-all, which would turn the refusal into a plain false and
        // make checkIfLoginPossible report a device lock instead of a needed update.
        throw;
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while checking device lock state"), std::current_exception());
    }
    co_return false;
}

// Returns true when the sign-in may go on. On false it has already disposed the session and queued
// the sign-out, so the caller only has to stop. A version refusal outranks a lock.
Task<bool> AuthBloc::checkIfLoginPossible(AppUpgradePolicy policy, qint64 id) {
    // Starts as false, so a check that throws counts as a locked device.
    bool unlocked = false;
    std::optional<QString> unsupportedNotice;
    try {
        unlocked = co_await isDeviceUnlocked(id);
    } catch (const AppUnsupportedException& error) {
        AppLog::warn(QStringLiteral("Error while checking device lock status: ") + error.toString());
        unsupportedNotice = error.message().value_or(QString());
    } catch (...) {
        AppLog::warn(QStringLiteral("Error while checking device lock status"), std::current_exception());
    }
    AppLog::info(QStringLiteral("Is device unlocked? ") + (unlocked ? "true" : "false"));
    // Both sources must agree: a policy that allows use is overruled by a refusal from the status
    // request.
    if (canUseApp(policy.status) && !unsupportedNotice) {
        // Usable but not fully supported: the sign-in waits for the dialog, which comes before the
        // lock is looked at.
        if (policy.status != AppSupportStatus::ok && m_options.showAppUpgradePolicyDialog) {
            co_await m_options.showAppUpgradePolicyDialog(policy);
        }
        if (unlocked) {
            co_return true;
        }
        co_await dispose();
        add(AuthEventSignOut{LogoutReason::deviceLock, std::nullopt, std::nullopt});
        co_return false;
    }
    AppLog::info(QStringLiteral("App needs to be updated, discard auth."));
    if (unsupportedNotice) {
        // The policy passed in may still read as usable, so a fresh one carries the refusal and
        // the server's text. Without a refusal the given policy goes out unchanged.
        policy = AppUpgradePolicy{};
        policy.status = AppSupportStatus::unsupported;
        policy.notice = unsupportedNotice;
    }
    co_await dispose();
    add(AuthEventSignOut{LogoutReason::appNeedsUpdate, std::nullopt, policy});
    co_return false;
}

Task<bool> AuthBloc::ensureAppNeedsUpdate() {
    AppLog::info(QStringLiteral("Ensure app is needed to be updated..."));
    bool needed = false;
    try {
        const std::optional<QString> stored = co_await UserStoreManager::getValue(
            UserStoreManagerKey::appUpgradeRequired, UserStoreEntry{true, std::nullopt, std::nullopt});
        if (!stored) {
            AppLog::info(QStringLiteral("Ignore, app is not needed to be updated"));
            co_return false;
        }
        const DeviceInfo device = DeviceInfo::fromJson(*stored);
        bool storedOk = false;
        bool runningOk = false;
        // Compared as numbers, since as text "99" would sort after "100".
        const qint64 storedBuild = device.appBuild.toLongLong(&storedOk);
        const qint64 runningBuild = m_options.device.appBuild.toLongLong(&runningOk);
        // toLongLong yields 0 on failure, so an unreadable stored build would look older than the
        // running one and clear the mark. The throw ends in the catch below: the answer is false,
        // but the mark stays.
        if (!storedOk || !runningOk) {
            throw StateError(QStringLiteral("A build number is not a whole number"));
        }
        // Strictly newer only: a mark from build 120 still holds on build 120 and is deleted on
        // 121.
        if (storedBuild < runningBuild) {
            AppLog::info(
                QStringLiteral("Delete the \"appUpgradeRequired\" value since it is not needed to be "
                               "updated [%1 ~> %2]")
                    .arg(storedBuild)
                    .arg(runningBuild));
            co_await UserStoreManager::deleteValue(UserStoreManagerKey::appUpgradeRequired, true);
        } else {
            needed = true;
        }
        AppLog::info(QStringLiteral("App is needed to be updated? ") + (needed ? "true" : "false"));
    } catch (...) {
        AppLog::error(QStringLiteral("Error while checking app needs to be updated status"),
                      std::current_exception());
        needed = false;
    }
    co_return needed;
}

} // namespace orvo
