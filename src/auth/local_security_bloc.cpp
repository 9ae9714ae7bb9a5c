/*
 * Holds one user's PIN, lockout, biometric and personal settings, as a published state and as the
 * stored record behind it. A load reads or creates the record, publishes it and notes its owner in
 * m_loadedOrvoId. Later settings changes rebuild the whole record from the published state, store
 * it for that owner and then publish. Unlock attempts and lock times instead edit the stored
 * record inside one update step and copy the result into the state. A lockout is a pair, a
 * wall-clock end and a hold tied to a boot, and the two are set and cleared together.
 */
#include "auth/local_security_bloc.h"

#include "database/repositories/app_used_pins_repository.h"
#include "database/repositories/app_users_repository.h"
#include "database/repositories/security_repository.h"
#include "database/security/pin_hash.h"
#include "engine/change_notifications/change_notification_listener.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"

#include <algorithm>
#include <stdexcept>

namespace orvo {

namespace {

// Settings without a PIN: whatever is not set here keeps the defaults of PinSettings. The date is
// filled even so, which leaves no record with an unset date; onLoad puts its own load time over
// it.
PinSettings emptyPinSettings(QStringList usedPins) {
    PinSettings settings;
    settings.otherUsersPins = std::move(usedPins);
    settings.pinSetDate = Clock::now();
    return settings;
}

// The record of a user's first sign-in on this device.
LocalSecurityBean newRecord(bool isSecured, QStringList usedPins, bool isPasswordReset) {
    // isPasswordReset is true only when onPasswordReset has to create the record, for a user with
    // none stored. A first load passes false.
    LocalSecurityBean record;
    record.isFirstRun = true;
    record.isPasswordReset = isPasswordReset;
    record.isSecured = isSecured;
    record.pinSettings = emptyPinSettings(std::move(usedPins));
    return record;
}

// Absent stays absent, which is how a lock event clears a lockout. A present 0 is a real time, the
// start of 1970, and does not count as absent.
std::optional<QDateTime> timeFromMs(const std::optional<qint64>& ms) {
    if (!ms) {
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

// A hold set in an earlier boot knows only what was left then; from here on what is
// left counts on this boot's clock, so the next restart in this boot gains nothing
// either. True when a hold changed.
bool anchorHolds(LocalSecurityBean& record) {
    // Say a hold from an earlier boot leaves 200000 ms while the wall clock leaves 50000 ms: the
    // larger is kept, and the new hold counts 200000 ms from now under this boot's id. A second
    // call finds the ids equal and changes nothing. A lockout without a hold is left alone.
    bool changed = false;
    const auto anchor = [&](const std::optional<QDateTime>& until, std::optional<HeldDeadline>& hold) {
        if (!until || !hold || hold->bootId == Clock::bootId()) {
            return;
        }
        hold = HeldDeadline::fromNow(HeldDeadline::left(until->toMSecsSinceEpoch(), hold));
        changed = true;
    };
    anchor(record.pinLoginLockedUntil, record.pinLoginLockHold);
    anchor(record.passwordLoginLockedUntil, record.passwordLoginLockHold);
    return changed;
}

// Moves `pin` (when not empty) to the end of the past PINs.
QStringList withPastPin(QStringList past, const QString& pin) {
    // The list runs from oldest to newest, and validatePin takes its tail as the most recent PINs.
    // Removing before appending keeps one entry for each text: A moved into [A, B] gives [B, A].
    if (!pin.isEmpty()) {
        past.removeAll(pin);
        past.append(pin);
    }
    return past;
}

} // namespace

// Example: the stored end is 12:05:00 and the hold leaves 300000 ms. At 12:00:00 on the wall
// clock, now plus the rest is the stored end, so that is returned. If the clock is then set
// forward to 12:04:00, the sum is 12:09:00, which is 240000 ms past the stored end and over the
// 1000 ms tolerance, so 12:09:00 is returned.
std::optional<QDateTime> heldLockoutEnd(const std::optional<QDateTime>& until,
                                        const std::optional<HeldDeadline>& hold) {
    if (!until) {
        return std::nullopt;
    }
    const std::chrono::milliseconds left = HeldDeadline::left(until->toMSecsSinceEpoch(), hold);
    // The stored end while the wall clock agrees with what is left (the two clocks tick
    // apart by a few milliseconds), else now plus what is left.
    if (left.count() <= 0 || Clock::nowMs() + left.count() - until->toMSecsSinceEpoch() <= 1000) {
        return until;
    }
    return Clock::nowUtc().addMSecs(left.count());
}

// The two lock ends are worked out as of now, while their holds pass through unchanged.
// recordFromState is the way back: a field added to the record needs a line in both, or the next
// settings change stores that field's default over the user's value.
LocalSecurityState LocalSecurityState::fromRecord(const LocalSecurityBean& record, StateStatus status) {
    LocalSecurityState s;
    s.status = status;
    s.isBiometricsEnabled = record.isBiometricsEnabled;
    s.isEnforcedPinUpdate = record.isEnforcedPinUpdate;
    s.isFirstRun = record.isFirstRun;
    s.isPasswordReset = record.isPasswordReset;
    s.isSecured = record.isSecured;
    s.pinSettings = record.pinSettings;
    s.pinLoginLockedUntil = heldLockoutEnd(record.pinLoginLockedUntil, record.pinLoginLockHold);
    s.passwordLoginLockedUntil =
        heldLockoutEnd(record.passwordLoginLockedUntil, record.passwordLoginLockHold);
    s.pinLoginLockHold = record.pinLoginLockHold;
    s.passwordLoginLockHold = record.passwordLoginLockHold;
    s.uploadToPellary = record.uploadToPellary;
    s.mediaRetention = record.mediaRetention;
    s.rememberPassword = record.rememberPassword;
    s.failedPinAttempts = record.failedPinAttempts;
    return s;
}

// Handlers are registered first and the outside sources are connected last, so a sign-out or a
// credentials notification finds its handler in place.
LocalSecurityBloc::LocalSecurityBloc(DeviceSecuredQuery isDeviceSecured)
    : Bloc<LocalSecurityEvent, LocalSecurityState>(LocalSecurityState{})
    , AuthorizationEventsBlocMixin(static_cast<StateHolderBase&>(*this))
    , m_isDeviceSecured(std::move(isDeviceSecured)) {
    handle<LoadLocalSecurity>([this](const LoadLocalSecurity& e) { return onLoad(e); });
    handle<SetPin>([this](const SetPin& e) { return onSetPin(e); });
    handle<DeletePin>([this](const DeletePin& e) { return onDeletePin(e); });
    // The edit and the publish callback make the same change, one to the record and one to the
    // state. They have to agree, as the next change builds its record from the state. No user is
    // named, so the record goes to the loaded one.
    handle<SetBiometrics>([this](const SetBiometrics& e) {
        return change(
            QStringLiteral("SetBiometrics error."), true, true, std::nullopt,
            [enabled = e.enabled](LocalSecurityBean& r) {
                r.isBiometricsEnabled = enabled;
                r.isFirstRun = false;
            },
            [enabled = e.enabled](LocalSecurityState& s) {
                s.isFirstRun = false;
                s.isBiometricsEnabled = enabled;
            });
    });
    handle<SaveFirstRun>([this](const SaveFirstRun&) {
        return change(
            QStringLiteral("SaveFirstRun error."), true, true, std::nullopt,
            [](LocalSecurityBean& r) { r.isFirstRun = false; },
            [](LocalSecurityState& s) { s.isFirstRun = false; });
    });
    handle<PinLoginLockedEvent>([this](const PinLoginLockedEvent& e) {
        return onLockTime(LockoutType::pin, timeFromMs(e.lockedUntil), e.sessionUserOrvoId);
    });
    handle<PasswordLoginLockedEvent>([this](const PasswordLoginLockedEvent& e) {
        return onLockTime(LockoutType::password, timeFromMs(e.lockedUntil), e.orvoId);
    });
    handle<UpdateUploadToPellary>([this](const UpdateUploadToPellary& e) {
        return change(
            QStringLiteral("UpdateUploadToPellary error."), false, true, std::nullopt,
            [on = e.enabled](LocalSecurityBean& r) {
                r.uploadToPellary = on;
                r.isFirstRun = false;
            },
            [on = e.enabled](LocalSecurityState& s) { s.uploadToPellary = on; });
    });
    handle<UpdateMediaRetention>([this](const UpdateMediaRetention& e) {
        // Taken before the change starts, because change() sets success before it calls the
        // publish callback. Putting this value back means a successful switch does not show as a
        // status change; a failure is still published as one.
        const StateStatus status = state().status;
        return change(
            QStringLiteral("UpdateMediaRetention error."), false, true, std::nullopt,
            [on = e.enabled](LocalSecurityBean& r) {
                r.mediaRetention = on;
                r.isFirstRun = false;
            },
            [on = e.enabled, status, this](LocalSecurityState& s) {
                // Only the switch changes in the published state.
                s = state();
                s.mediaRetention = on;
                s.status = status;
            });
    });
    handle<UpdateRememberPassword>([this](const UpdateRememberPassword& e) -> Task<> {
        // Without this branch change() would throw for want of PIN settings and publish a failure,
        // though nothing is wrong on the password step.
        if (!state().pinSettings) {
            // Chosen on the password step, before any record is loaded: the sign-in's
            // load writes it into the user's record.
            LocalSecurityState s = state();
            s.rememberPassword = e.enabled;
            emit(s);
            co_return;
        }
        co_await change(
            QStringLiteral("UpdateRememberPassword error."), false, true, std::nullopt,
            [on = e.enabled](LocalSecurityBean& r) { r.rememberPassword = on; },
            [on = e.enabled, this](LocalSecurityState& s) {
                s = state();
                s.rememberPassword = on;
            });
    });
    handle<LocalSecurityEventPasswordReset>(
        [this](const LocalSecurityEventPasswordReset& e) { return onPasswordReset(e); });
    handle<LocalSecurityEventReset>([this](const LocalSecurityEventReset&) {
        // The owner goes together with the state. If it stayed, a later write could store the
        // default values of the empty state in the last user's record; without it recordOwner
        // throws.
        m_loadedOrvoId.reset();
        emit(LocalSecurityState{});
    });
    handle<UpdateEnforcedPinValue>([](const UpdateEnforcedPinValue&) {});
    subscribeAuthorization();
    // A password changed or reset elsewhere marks the kept record, so the old
    // remembered password is not offered again.
    m_changeNotifications = std::make_unique<ChangeNotificationListener>(ChangeNotificationHooks{
        .loginCredentials = [this](const CNEventLoginCredentials& event) { onLoginCredentials(event); },
    });
    m_changeNotifications->subscribe();
}

// Defined here and not in the header, where ChangeNotificationListener is only declared: the
// unique_ptr needs the complete type to delete it.
LocalSecurityBloc::~LocalSecurityBloc() = default;

UnscopedTask<> LocalSecurityBloc::close() {
    // Unsubscribing comes before the base close, so no notification adds an event to a bloc that
    // is already closing.
    m_changeNotifications->unsubscribe();
    co_await Bloc<LocalSecurityEvent, LocalSecurityState>::close();
}

void LocalSecurityBloc::onLoginCredentials(const CNEventLoginCredentials& event) {
    onLoginCredentialsChanged(event.userId, event.reason == CredentialsChangeReason::resetPassword ||
                                                event.reason == CredentialsChangeReason::passwordChanged);
}

Task<bool> LocalSecurityBloc::getIsDeviceSecuredState() const {
    // The query is optional, and calling an empty std::function would throw. Without one the
    // device counts as not secured.
    if (!m_isDeviceSecured) {
        co_return false;
    }
    co_return co_await m_isDeviceSecured();
}

// Goes through the event queue instead of touching the store directly, so the reset is handled by
// onPasswordReset like any other event. Other credential changes are ignored.
void LocalSecurityBloc::onLoginCredentialsChanged(qint64 orvoId, bool isPasswordResetOrChange) {
    if (isPasswordResetOrChange) {
        add(LocalSecurityEventPasswordReset{orvoId});
    }
}

// Checks two lists: the tail of the user's past PINs, then the PINs in use on this device. With
// denyCount 3 and five past PINs, mid(2) leaves the last three. The current PIN is not among the
// past ones until it is replaced, but its row is in the used-PIN list, so it is refused there. A
// count of 0 or less skips both lists.
Task<bool> LocalSecurityBloc::validatePin(int denyCount, QString candidate) const {
    if (denyCount <= 0) {
        co_return true;
    }
    // A copy, because the published state may be replaced while the hash comparisons below are
    // awaited.
    const std::optional<PinSettings> settings = state().pinSettings;
    QStringList recent = settings ? settings->pastPins : QStringList{};
    if (recent.size() >= denyCount) {
        recent = recent.mid(recent.size() - denyCount);
    }
    // Past and used PINs are salted hashes: each is compared with its own salt.
    if (!recent.isEmpty()) {
        const QStringList reused = co_await PinHash::matchingAsync(candidate, recent);
        if (!reused.isEmpty()) {
            co_return false;
        }
    }
    if (!settings || settings->otherUsersPins.isEmpty()) {
        co_return true;
    }
    const QStringList matching = co_await PinHash::matchingAsync(candidate, settings->otherUsersPins);
    co_return matching.isEmpty();
}

// Every case without a usable PIN answers false: nothing loaded, PIN switched off, no hash kept or
// an empty candidate. unlockWithPin counts that false as a wrong PIN.
Task<bool> LocalSecurityBloc::checkPin(QString candidate) const {
    const std::optional<PinSettings> settings = state().pinSettings;
    if (candidate.isEmpty() || !settings || !settings->pinEnabled || settings->pin.isEmpty()) {
        co_return false;
    }
    const QStringList matching = co_await PinHash::matchingAsync(std::move(candidate), {settings->pin});
    co_return !matching.isEmpty();
}

// The PIN is compared with the published state's hash, while the count and the lockout belong to
// the stored record of orvoId. The two fit together only while that user's record is the loaded
// one.
Task<PinUnlockAnswer> LocalSecurityBloc::unlockWithPin(qint64 orvoId, QString candidate, int maxFailures,
                                                       std::chrono::milliseconds lockout) {
    PinUnlockAnswer answer;
    try {
        // Done before the update step because hashing is awaited and the update callback is a
        // plain function that cannot wait. The result has no effect while a lockout runs.
        const bool matches = co_await checkPin(std::move(candidate));
        const LocalSecurityBean stored = co_await SecurityRepository::updateLocalSecurity(
            orvoId, [&, matches](std::optional<LocalSecurityBean> current) {
                if (!current) {
                    throw std::runtime_error("No local security record stored");
                }
                LocalSecurityBean r = *current;
                const QDateTime now = Clock::now();
                // A running lockout returns before the match is looked at, so even the right PIN
                // does not unlock and a wrong one does not raise the count. Only the hold may
                // change, when it is from an earlier boot.
                if (r.pinLoginLockedUntil) {
                    // Neither a clock set forward nor a restart ends it early.
                    const auto left =
                        HeldDeadline::left(r.pinLoginLockedUntil->toMSecsSinceEpoch(), r.pinLoginLockHold);
                    if (left.count() > 0) {
                        anchorHolds(r);
                        return r;
                    }
                    // A lockout that ended while nobody watched (the client was closed).
                    r.pinLoginLockedUntil.reset();
                    r.pinLoginLockHold.reset();
                    // The attempt being made is then judged afresh: after a lockout at 5 failures,
                    // a wrong PIN now gives a count of 1, not 6.
                    r.failedPinAttempts = 0;
                }
                if (matches) {
                    r.failedPinAttempts = 0;
                    r.pinLoginLockedUntil.reset();
                    r.pinLoginLockHold.reset();
                    answer.unlocked = true;
                } else {
                    r.failedPinAttempts += 1;
                    // With maxFailures 5 and 4 failures stored, this wrong PIN makes 5 and starts
                    // the lockout. A limit of 0 or less acts as 1, so the first wrong PIN locks.
                    // The count stays at the limit until the lockout has ended.
                    if (r.failedPinAttempts >= std::max(1, maxFailures)) {
                        r.pinLoginLockedUntil = now.addMSecs(lockout.count()).toUTC();
                        r.pinLoginLockHold = HeldDeadline::fromNow(lockout);
                    }
                }
                return r;
            });
        answer.failedAttempts = stored.failedPinAttempts;
        answer.lockedUntil = heldLockoutEnd(stored.pinLoginLockedUntil, stored.pinLoginLockHold);
        // The state is read again after the awaits and only the unlock values are replaced, so
        // anything published meanwhile stays. The hold is published with the end because later
        // records are built from the state.
        LocalSecurityState s = state();
        s.failedPinAttempts = stored.failedPinAttempts;
        s.pinLoginLockedUntil = answer.lockedUntil;
        s.pinLoginLockHold = stored.pinLoginLockHold;
        emit(s);
    } catch (const std::exception& e) {
        AppLog::error(QStringLiteral("PIN unlock error."), e);
        // The update callback may have set this to true before the write failed. An attempt that
        // was not stored must not unlock.
        answer.unlocked = false;
    }
    co_return answer;
}

// Builds a complete record, not a set of differences, so it is meaningful only while a user's
// record is loaded. Callers check pinSettings first: from an empty state this would give defaults,
// and storing them would wipe the user's PIN and switches.
LocalSecurityBean LocalSecurityBloc::recordFromState(bool isSecured) const {
    const LocalSecurityState& s = state();
    LocalSecurityBean r;
    r.isBiometricsEnabled = s.isBiometricsEnabled;
    r.isEnforcedPinUpdate = s.isEnforcedPinUpdate;
    r.isFirstRun = s.isFirstRun;
    r.isPasswordReset = s.isPasswordReset;
    r.isSecured = isSecured;
    r.pinSettings = s.pinSettings ? *s.pinSettings : emptyPinSettings({});
    r.pinLoginLockedUntil = s.pinLoginLockedUntil;
    r.passwordLoginLockedUntil = s.passwordLoginLockedUntil;
    r.pinLoginLockHold = s.pinLoginLockHold;
    r.passwordLoginLockHold = s.passwordLoginLockHold;
    r.uploadToPellary = s.uploadToPellary;
    r.mediaRetention = s.mediaRetention;
    r.rememberPassword = s.rememberPassword;
    r.failedPinAttempts = s.failedPinAttempts;
    return r;
}

// A named id of 0 counts as not named, so 0 falls through to the loaded user, if there is one.
qint64 LocalSecurityBloc::recordOwner(std::optional<qint64> named) const {
    if (named && *named != 0) {
        return *named;
    }
    if (m_loadedOrvoId) {
        return *m_loadedOrvoId;
    }
    // Never the entry without a user id: no wipe or removal of a user would find it.
    throw std::runtime_error("No user for the local security record");
}

void LocalSecurityBloc::emitStatus(StateStatus status) {
    LocalSecurityState s = state();
    s.status = status;
    emit(s);
}

Task<> LocalSecurityBloc::onLoad(LoadLocalSecurity event) {
    emit([&] {
        LocalSecurityState s = state();
        s.status = StateStatus::request;
        return s;
    }());
    // One time for the whole load, so the PIN's age and the date published for a user without a
    // PIN do not depend on how long the reads take.
    const QDateTime now = Clock::now();
    try {
        const bool isSecured = co_await getIsDeviceSecuredState();
        std::optional<LocalSecurityBean> stored =
            co_await SecurityRepository::getLocalSecurity(event.sessionUserOrvoId);
        QStringList usedPins = co_await AppUsedPinsRepository::findAllUsedPins();

        // PINs of no current user leave the used-PIN table. Every record read either
        // succeeds or fails the whole load, so a PIN is never dropped on a failed read.
        AppLog::info(QStringLiteral("Checking obsolete pins..."));
        // Starts with every used PIN and strikes out those that still have an owner; the rest are
        // deleted. With rows [h1, h2, h3], h1 held by this user and h3 by another, only h2 goes.
        // The deletions start after all records are read.
        QStringList obsolete = usedPins;
        if (stored && !stored->pinSettings.pin.isEmpty()) {
            obsolete.removeAll(stored->pinSettings.pin);
        }
        const std::vector<AppUserEntity> users = co_await AppUsersRepository::getAppUsers();
        for (const AppUserEntity& user : users) {
            // Once every row has an owner there is nothing left to delete, so the remaining users'
            // records need not be read.
            if (obsolete.isEmpty()) {
                break;
            }
            const auto record = co_await SecurityRepository::getLocalSecurity(user.orvoId);
            if (record && !record->pinSettings.pin.isEmpty()) {
                // The record keeps the very hash text of its used-PIN row.
                obsolete.removeAll(record->pinSettings.pin);
            }
        }
        // One delete for each hash is enough, as removeAll below drops all its copies from the
        // list at once.
        obsolete.removeDuplicates();
        for (const QString& hash : obsolete) {
            usedPins.removeAll(hash);
            co_await AppUsedPinsRepository::deleteUsedPinHash(hash);
        }

        if (stored) {
            LocalSecurityBean record = *stored;
            // Tried on a copy first, so the store is written only when a hold really is from an
            // earlier boot. The update then anchors the record as it is stored at that moment; the
            // copy serves only if the record has gone meanwhile.
            if (LocalSecurityBean anchored = record; anchorHolds(anchored)) {
                record = co_await SecurityRepository::updateLocalSecurity(
                    event.sessionUserOrvoId, [anchored](std::optional<LocalSecurityBean> now) {
                        LocalSecurityBean r = now.value_or(anchored);
                        anchorHolds(r);
                        return r;
                    });
            }
            if (event.isSignIn) {
                // Applied to the record as stored now, in one step with its write: the
                // lines above awaited, and another writer may have changed it meanwhile.
                const std::optional<bool> remember = event.rememberPassword;
                record = co_await SecurityRepository::updateLocalSecurity(
                    event.sessionUserOrvoId,
                    [stored = *stored, remember](std::optional<LocalSecurityBean> now) {
                        // The count of wrong PINs stays: a restart (and its sign-in)
                        // gains no fresh attempts.
                        return now.value_or(stored).copyWith(false, remember, Optional<QDateTime>(),
                                                             Optional<QDateTime>());
                    });
            }
            // The PIN list comes fresh from the table, since the stored copy may name PINs that
            // other users have changed. The age is in whole days, rounded down: 36 hours are
            // 129600000 ms, which gives 1. These values are not written back here; they reach the
            // store with the next settings change.
            PinSettings published = record.pinSettings;
            published.otherUsersPins = usedPins;
            if (published.pinEnabled) {
                published.daysSinceSetup = static_cast<int>(published.pinSetDate.msecsTo(now) / 86'400'000);
            } else {
                published.pinSetDate = now;
                published.daysSinceSetup = 0;
            }
            record.pinSettings = published;
            // Set right before the emit with no await between, so whoever reacts to the new state
            // already finds its owner.
            m_loadedOrvoId = event.sessionUserOrvoId;
            emit(LocalSecurityState::fromRecord(record, StateStatus::success));
        } else {
            LocalSecurityBean record = newRecord(isSecured, usedPins, false);
            record.pinSettings.pinSetDate = now;
            if (event.isSignIn && event.rememberPassword) {
                record.rememberPassword = *event.rememberPassword;
            }
            // Stored before it is published: if the write fails, no state appears that has no
            // record behind it.
            co_await SecurityRepository::upsertLocalSecurity(record, event.sessionUserOrvoId);
            m_loadedOrvoId = event.sessionUserOrvoId;
            emit(LocalSecurityState::fromRecord(record, StateStatus::success));
        }
    } catch (const std::exception& e) {
        AppLog::error(QStringLiteral("LoadLocalSecurity error."), e);
        // Only the status changes. The values and m_loadedOrvoId of an earlier load stay as they
        // were, and still belong together.
        emitStatus(StateStatus::failure);
    }
}

// The common path of the simple switches: build the record from the state, edit it, store it, then
// publish. The callbacks are taken by value, so they live in the coroutine across its awaits.
Task<> LocalSecurityBloc::change(const QString& failureText, bool requestFirst, bool needsPinSettings,
                                 std::optional<qint64> orvoId, std::function<void(LocalSecurityBean&)> edit,
                                 std::function<void(LocalSecurityState&)> publish) {
    if (requestFirst) {
        emitStatus(StateStatus::request);
    }
    try {
        const bool isSecured = co_await getIsDeviceSecuredState();
        // Without a loaded record the write below would replace the user's stored values with
        // defaults. The check follows the await because a reset may have emptied the state in the
        // meantime.
        if (needsPinSettings && !state().pinSettings) {
            throw std::runtime_error("No local security record loaded");
        }
        LocalSecurityBean record = recordFromState(isSecured);
        edit(record);
        co_await SecurityRepository::upsertLocalSecurity(record, recordOwner(orvoId));
        // Read again, as another event may have published during the write. The callback runs
        // after status and isSecured are set, so it has the last word on both.
        LocalSecurityState s = state();
        s.status = StateStatus::success;
        s.isSecured = isSecured;
        publish(s);
        emit(s);
    } catch (const std::exception& e) {
        AppLog::error(failureText, e);
        emitStatus(StateStatus::failure);
    }
}

Task<> LocalSecurityBloc::onLockTime(LockoutType type, std::optional<QDateTime> until, qint64 orvoId) {
    const bool pin = type == LockoutType::pin;
    try {
        const bool isSecured = co_await getIsDeviceSecuredState();
        // The named user's stored record, changed in one step: the lock time may be
        // for a user other than the one loaded (a sign-in screen before the sign-in),
        // whose other values the published state does not hold.
        const LocalSecurityBean stored = co_await SecurityRepository::updateLocalSecurity(
            orvoId, [pin, until, isSecured](std::optional<LocalSecurityBean> current) {
                // A PIN lockout needs a record that holds a PIN. A password lockout may come from
                // the sign-in screen for a user who has none yet, so it creates one.
                if (!current && pin) {
                    throw std::runtime_error("No local security record stored");
                }
                LocalSecurityBean r = current.value_or([isSecured] {
                    LocalSecurityBean fresh;
                    fresh.pinSettings = emptyPinSettings({});
                    fresh.isSecured = isSecured;
                    return fresh;
                }());
                // The hold carries the same span as the wall-clock end: an end 300000 ms from now
                // gives a hold of 300000 ms. An absent end clears the hold too, since a hold means
                // nothing without its end.
                const std::optional<HeldDeadline> hold =
                    until ? std::optional(HeldDeadline::fromNow(
                                std::chrono::milliseconds(until->toMSecsSinceEpoch() - Clock::nowMs())))
                          : std::nullopt;
                if (pin) {
                    r.pinLoginLockedUntil = until;
                    r.pinLoginLockHold = hold;
                    r.isFirstRun = false;
                    if (!until) {
                        // The lockout's end gives a fresh set of attempts.
                        r.failedPinAttempts = 0;
                    }
                } else {
                    r.passwordLoginLockedUntil = until;
                    r.passwordLoginLockHold = hold;
                }
                return r;
            });
        // An absent m_loadedOrvoId equals no id, so before a load the time is stored and nothing
        // is published. The same goes for any user other than the loaded one.
        if (m_loadedOrvoId != orvoId) {
            co_return;
        }
        LocalSecurityState s = state();
        s.status = StateStatus::success;
        s.isSecured = isSecured;
        if (pin) {
            s.pinLoginLockedUntil = heldLockoutEnd(stored.pinLoginLockedUntil, stored.pinLoginLockHold);
            s.pinLoginLockHold = stored.pinLoginLockHold;
            s.failedPinAttempts = stored.failedPinAttempts;
        } else {
            s.passwordLoginLockedUntil =
                heldLockoutEnd(stored.passwordLoginLockedUntil, stored.passwordLoginLockHold);
            s.passwordLoginLockHold = stored.passwordLoginLockHold;
        }
        emit(s);
    } catch (const std::exception& e) {
        AppLog::error(pin ? QStringLiteral("PinLoginLockedEvent error.")
                          : QStringLiteral("PasswordLoginLockedEvent error."),
                      e);
        emitStatus(StateStatus::failure);
    }
}

// Replaces the PIN in the used-PIN table and in the record. The order matters: the old row goes,
// the new one is written, and then the table is read, so the published list holds the new hash and
// not the old one.
Task<> LocalSecurityBloc::onSetPin(SetPin event) {
    emitStatus(StateStatus::request);
    try {
        const bool isSecured = co_await getIsDeviceSecuredState();
        if (!state().pinSettings) {
            throw std::runtime_error("No local security record loaded");
        }
        const PinSettings current = *state().pinSettings;
        if (!current.pin.isEmpty()) {
            co_await AppUsedPinsRepository::deleteUsedPinHash(current.pin);
        }
        // Only the hash is kept, the same text as the used-PIN row.
        const QString hash = co_await AppUsedPinsRepository::upsertUsedPin(event.pin);
        PinSettings next;
        next.pinEnabled = true;
        next.pin = hash;
        // Kept apart because the hash does not tell how long the PIN was.
        next.pinLength = static_cast<int>(event.pin.size());
        next.pastPins = withPastPin(current.pastPins, current.pin);
        next.otherUsersPins = co_await AppUsedPinsRepository::findAllUsedPins();
        next.pinSetDate = Clock::now();
        LocalSecurityBean record = recordFromState(isSecured);
        record.pinSettings = next;
        record.isEnforcedPinUpdate = false;
        record.isFirstRun = false;
        // A new PIN starts with a full set of attempts. End, hold and count are cleared together;
        // a count left at the limit would lock again on the first wrong PIN.
        record.pinLoginLockedUntil.reset();
        record.pinLoginLockHold.reset();
        record.failedPinAttempts = 0;
        co_await SecurityRepository::upsertLocalSecurity(record, recordOwner(std::nullopt));
        // The fields reset in the record are reset here as well: the next change builds its record
        // from the state and would otherwise store the old values again.
        LocalSecurityState published = state();
        published.status = StateStatus::success;
        published.isFirstRun = false;
        published.isSecured = isSecured;
        published.pinSettings = next;
        published.isEnforcedPinUpdate = false;
        published.pinLoginLockedUntil.reset();
        published.pinLoginLockHold.reset();
        published.failedPinAttempts = 0;
        emit(published);
    } catch (const std::exception& e) {
        AppLog::error(QStringLiteral("SetPin error."), e);
        emitStatus(StateStatus::failure);
    }
}

Task<> LocalSecurityBloc::onDeletePin(DeletePin event) {
    (void)event;
    emitStatus(StateStatus::request);
    try {
        const bool isSecured = co_await getIsDeviceSecuredState();
        if (!state().pinSettings) {
            throw std::runtime_error("No local security record loaded");
        }
        const PinSettings current = *state().pinSettings;
        if (!current.pin.isEmpty()) {
            // Takes the PIN out of the device's list, so it no longer counts as in use when
            // another user picks one.
            co_await AppUsedPinsRepository::deleteUsedPinHash(current.pin);
        }
        // Starts from default settings, so no hash is kept as the current PIN. The old one moves
        // to the history, where validatePin can still refuse it as a recent PIN.
        PinSettings next;
        next.pastPins = withPastPin(current.pastPins, current.pin);
        next.otherUsersPins = co_await AppUsedPinsRepository::findAllUsedPins();
        next.pinSetDate = Clock::now();
        LocalSecurityBean record = recordFromState(isSecured);
        record.pinSettings = next;
        record.isFirstRun = false;
        co_await SecurityRepository::upsertLocalSecurity(record, recordOwner(std::nullopt));
        LocalSecurityState published = state();
        published.status = StateStatus::success;
        published.isSecured = isSecured;
        published.pinSettings = next;
        emit(published);
    } catch (const std::exception& e) {
        AppLog::error(QStringLiteral("DeletePin error."), e);
        emitStatus(StateStatus::failure);
    }
}

Task<> LocalSecurityBloc::onPasswordReset(LocalSecurityEventPasswordReset event) {
    AppLog::info(QStringLiteral("Reset password for ") + QString::number(event.orvoId) +
                 QStringLiteral(" user."));
    try {
        // The id comes from a notification and need not be the loaded user's, so the stored record
        // is changed and not one built from the state. A user without a record gets a new one that
        // already carries the mark.
        const auto stored = co_await SecurityRepository::getLocalSecurity(event.orvoId);
        if (stored) {
            co_await SecurityRepository::upsertLocalSecurity(stored->copyWith(true, false), event.orvoId);
        } else {
            const bool isSecured = co_await getIsDeviceSecuredState();
            const QStringList usedPins = co_await AppUsedPinsRepository::findAllUsedPins();
            co_await SecurityRepository::upsertLocalSecurity(newRecord(isSecured, usedPins, true),
                                                             event.orvoId);
        }
    } catch (const std::exception& e) {
        AppLog::error(QStringLiteral("Password reset update store failed."), e);
    }
    // Reached after a failed write too: the error is only logged, and the state still drops the
    // remembered password choice.
    LocalSecurityState s = state();
    s.isPasswordReset = true;
    s.rememberPassword = false;
    emit(s);
}

} // namespace orvo
