#pragma once

#include "domain/settings/local_security_bean.h"
#include "domain/values/state_status.h"
#include "foundation/async/task.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/state/bloc.h"

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace orvo {

class ChangeNotificationListener;
class CNEventLoginCredentials;

// Which login a lock-out time belongs to.
enum class LockoutType { pin, password };

// The published local security record of the user of the last load. It holds the PIN
// settings: never log it.
struct LocalSecurityState {
    StateStatus status = StateStatus::initial;
    bool isBiometricsEnabled = false;
    bool isEnforcedPinUpdate = false;
    bool isFirstRun = false;
    bool isPasswordReset = false;
    bool isSecured = false;
    std::optional<PinSettings> pinSettings;
    // UTC; a running lockout's end as it stands now (the later of the stored end and
    // what its hold says), so a screen counts down from it with the wall clock.
    std::optional<QDateTime> pinLoginLockedUntil;
    std::optional<QDateTime> passwordLoginLockedUntil;
    std::optional<HeldDeadline> pinLoginLockHold;
    std::optional<HeldDeadline> passwordLoginLockHold;
    bool uploadToPellary = false;
    bool mediaRetention = true;
    bool rememberPassword = false;
    int failedPinAttempts = 0; // wrong unlock PINs, as stored

    bool operator==(const LocalSecurityState&) const = default;
    static LocalSecurityState fromRecord(const LocalSecurityBean& record, StateStatus status);
};

// ---- Events (value-compared); lock times are epoch milliseconds ----
struct LoadLocalSecurity {
    qint64 sessionUserOrvoId = 0;
    bool isSignIn = false;
    std::optional<bool> rememberPassword;
    bool operator==(const LoadLocalSecurity&) const = default;
};
struct SetPin {
    qint64 orvoId = 0;
    QString pin; // a secret
    bool operator==(const SetPin&) const = default;
};
struct DeletePin {
    qint64 orvoId = 0;
    bool operator==(const DeletePin&) const = default;
};
struct SetBiometrics {
    qint64 orvoId = 0;
    bool enabled = false;
    bool operator==(const SetBiometrics&) const = default;
};
struct SaveFirstRun {
    qint64 orvoId = 0;
    bool operator==(const SaveFirstRun&) const = default;
};
struct PinLoginLockedEvent {
    std::optional<qint64> lockedUntil;
    qint64 sessionUserOrvoId = 0;
    bool operator==(const PinLoginLockedEvent&) const = default;
};
struct PasswordLoginLockedEvent {
    std::optional<qint64> lockedUntil;
    qint64 orvoId = 0;
    bool operator==(const PasswordLoginLockedEvent&) const = default;
};
struct UpdateUploadToPellary {
    bool enabled = false;
    bool operator==(const UpdateUploadToPellary&) const = default;
};
struct UpdateMediaRetention {
    bool enabled = false;
    bool operator==(const UpdateMediaRetention&) const = default;
};
struct UpdateRememberPassword {
    bool enabled = false;
    bool operator==(const UpdateRememberPassword&) const = default;
};
struct LocalSecurityEventPasswordReset {
    qint64 orvoId = 0;
    bool operator==(const LocalSecurityEventPasswordReset&) const = default;
};
struct LocalSecurityEventReset {
    bool operator==(const LocalSecurityEventReset&) const = default;
};
// Registered but sent by nothing; it changes nothing.
struct UpdateEnforcedPinValue {
    bool value = false;
    bool operator==(const UpdateEnforcedPinValue&) const = default;
};

using LocalSecurityEvent =
    std::variant<LoadLocalSecurity, SetPin, DeletePin, SetBiometrics, SaveFirstRun, PinLoginLockedEvent,
                 PasswordLoginLockedEvent, UpdateUploadToPellary, UpdateMediaRetention,
                 UpdateRememberPassword, LocalSecurityEventPasswordReset, LocalSecurityEventReset,
                 UpdateEnforcedPinValue>;

// A stored lockout's end as it stands now: `until` when it is over (or absent), else
// now plus the larger of what the wall clock and the hold leave.
std::optional<QDateTime> heldLockoutEnd(const std::optional<QDateTime>& until,
                                        const std::optional<HeldDeadline>& hold);

// What one unlock attempt with a PIN came to.
struct PinUnlockAnswer {
    bool unlocked = false;
    int failedAttempts = 0;
    std::optional<QDateTime> lockedUntil; // UTC; set while PIN entry is locked
};

// The process-wide holder of the local security record (PIN and its history,
// biometrics, first run, lock-out times, personal switches) of the user being signed
// in or unlocked. Every change is stored in the secure store and published. PINs are
// kept unique on the device through the used-PIN table. Interface thread only.
class LocalSecurityBloc : public Bloc<LocalSecurityEvent, LocalSecurityState>,
                          public AuthorizationEventsBlocMixin {
public:
    // Whether the device has a screen lock; the desktop answers false.
    using DeviceSecuredQuery = std::function<Task<bool>()>;
    explicit LocalSecurityBloc(DeviceSecuredQuery isDeviceSecured = {});
    ~LocalSecurityBloc() override;

    // Whether `candidate` may become the new PIN: not one of the last `denyCount` PINs
    // of the user, not a PIN in use on this device. A count of 0 lets every PIN pass.
    Task<bool> validatePin(int denyCount, QString candidate) const;
    // Whether `candidate` is the user's current PIN (checked against its salted hash).
    Task<bool> checkPin(QString candidate) const;
    // One unlock attempt of `orvoId` with `candidate`. A wrong PIN adds to the failure
    // count of the stored record; reaching `maxFailures` stores a lockout of `lockout`
    // from now. A right PIN clears the count. While a lockout runs no PIN is checked.
    // The record is read, changed and written in one step, so a restart between
    // attempts keeps the count.
    Task<PinUnlockAnswer> unlockWithPin(qint64 orvoId, QString candidate, int maxFailures,
                                        std::chrono::milliseconds lockout);
    Task<bool> getIsDeviceSecuredState() const;
    void resetState() { add(LocalSecurityEventReset{}); }
    // Change notification of a credentials change ("resetPassword", "passwordChanged").
    void onLoginCredentialsChanged(qint64 orvoId, bool isPasswordResetOrChange);
    UnscopedTask<> close() override;

protected:
    void onSignOut() override { resetState(); }
    void onLoginCredentials(const CNEventLoginCredentials& event);

private:
    // The current state with only its status changed.
    void emitStatus(StateStatus status);
    template <typename E, typename F> void handle(F handler) {
        if constexpr (std::is_void_v<std::invoke_result_t<F, const E&>>) {
            on<E>(std::function<void(const E&)>(std::move(handler)));
        } else {
            on<E>(std::function<Task<>(const E&)>(std::move(handler)));
        }
    }
    Task<> onLoad(LoadLocalSecurity event);
    Task<> onSetPin(SetPin event);
    Task<> onDeletePin(DeletePin event);
    Task<> onPasswordReset(LocalSecurityEventPasswordReset event);
    // A lock time of `orvoId`'s stored record set or cleared alone; published when
    // that user's record is the one loaded.
    Task<> onLockTime(LockoutType type, std::optional<QDateTime> until, qint64 orvoId);
    // Builds the record from the current state with `change` applied, stores it (for
    // `orvoId`, else the signed-in user) and publishes `publish(state, isSecured)`.
    Task<> change(const QString& failureText, bool requestFirst, bool needsPinSettings,
                  std::optional<qint64> orvoId, std::function<void(LocalSecurityBean&)> edit,
                  std::function<void(LocalSecurityState&)> publish);
    LocalSecurityBean recordFromState(bool isSecured) const;
    // The user a record is stored for: `named`, else the loaded user; throws when
    // neither is known.
    qint64 recordOwner(std::optional<qint64> named) const;

    DeviceSecuredQuery m_isDeviceSecured;
    // The user whose record the state holds; absent before a load and after a reset.
    std::optional<qint64> m_loadedOrvoId;
    // Follows the change notifications from the construction to the close.
    std::unique_ptr<ChangeNotificationListener> m_changeNotifications;
};

} // namespace orvo
