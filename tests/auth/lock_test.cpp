/*
 * Exercises the client's locking on a fake clock: the inactivity countdown, the decision which
 * lock screen applies, the PIN record, and the lockouts after wrong PINs or passwords. Most tests
 * drive a holder through events or direct calls, then check both its published state and what
 * reached the store, since a restarted holder has only the store to go by. Holders work
 * asynchronously, so a test drains events or waits for a state before it moves time or asserts.
 * Several services keep static state (the event bus, the signed-in user, running offline lockouts,
 * the biometrics platform), which is reset around the tests that use it. Holders are closed before
 * the objects they were built on go away.
 */
#include "auth/biometrics_service.h"
#include "auth/in_app_lockout_cubit.h"
#include "auth/local_security_bloc.h"
#include "auth/lock_bloc.h"
#include "auth/lockout_countdown.h"
#include "auth/offline_login_attempts.h"
#include "auth/security_settings_cubit.h"
#include "database/repositories/app_used_pins_repository.h"
#include "database/repositories/app_users_repository.h"
#include "database/repositories/security_repository.h"
#include "database/secrets/database_secret.h"
#include "database/security/pin_hash.h"
#include "database/store/user_store_manager.h"
#include "engine/change_notifications/cn_event.h"
#include "engine/chat_manager.h"
#include "engine/pellary/pellary_manager.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/lifecycle/desktop_event_relay.h"
#include "foundation/platform/power_event_source.h"
#include "foundation/time/clock.h"
#include "support/database_test_support.h"
#include "support/logind_on_private_bus.h"
#include "support/test_support.h"

#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;
using lock::LockStatus;

// Sets just the two fields that the inactivity tests vary; the rest of the policy keeps the bean's
// defaults.
SecuritySettingsBean policy(int inactivityMinutes, bool rememberPassword) {
    SecuritySettingsBean bean;
    bean.desktopMaxInactivityTime = inactivityMinutes;
    bean.desktopRememberPassword = rememberPassword;
    return bean;
}

// The inactivity lock on the fake clock.
class InactivityLock : public testing::Test {
protected:
    // The body runs after the members below are built, so the bus is reset with the lockout
    // already in existence.
    InactivityLock() { AuthorizationEventsBlocMixin::resetBusForTesting(); }
    ~InactivityLock() override {
        // The lockout was built on the settings holder, so it is closed first.
        test::await(lockout.close());
        test::await(settings.close());
    }
    // The flush lets the lockout take in the new policy before the test goes on to activate it or
    // read its state.
    void publish(const SecuritySettingsBean& bean) {
        settings.updateSettingsState(bean);
        FakeClock::flush();
    }
    InAppLockoutStatus status() const { return lockout.state().status; }
    // Integer division drops any part of a second, so 999 ms left reads as 0.
    qint64 secondsLeft() const { return lockout.state().inactivityTimeLeft.count() / 1000; }

    // Member order matters: the clock comes first so that both holders are built, and later
    // destroyed, while fake time is in force. Neither is handed the clock; they pick it up from
    // its existence.
    FakeClock clock;
    SecuritySettingsCubit settings;
    InAppLockoutCubit lockout{settings};
};

// Each period is tested from both sides of its end. For 5 minutes without a remembered password
// the countdown is 313 s: after 312 s it still runs with 1 s left, and the next second locks. The
// other cases are the plain minutes times 60.
TEST_F(InactivityLock, LocksAfterThePoliciesPeriod) {
    struct Case {
        int minutes;
        bool remember;
        int expectedSeconds;
    };
    for (const Case c : {Case{5, false, 313}, Case{10, false, 600}, Case{10, true, 600}, Case{1, true, 60}}) {
        SCOPED_TRACE(c.minutes);
        // Each case gets its own clock, policy and lockout, so time used up by one case cannot
        // shorten the next.
        FakeClock fresh;
        SecuritySettingsCubit policyHolder;
        InAppLockoutCubit cubit(policyHolder);
        // The policy has to be in before activate, because the countdown under test is the one
        // that activate starts.
        policyHolder.updateSettingsState(policy(c.minutes, c.remember));
        FakeClock::flush();
        cubit.activate(true);
        fresh.advance(std::chrono::seconds(c.expectedSeconds - 1));
        EXPECT_EQ(cubit.state().status, InAppLockoutStatus::running);
        EXPECT_EQ(cubit.state().inactivityTimeLeft, 1s);
        fresh.advance(1s);
        EXPECT_EQ(cubit.state().status, InAppLockoutStatus::locked);
        test::await(cubit.close());
        test::await(policyHolder.close());
    }
}

// Follows one lockout through running, locked and switched off, to show in which of these states a
// refresh or an activate has an effect.
TEST_F(InactivityLock, PointerActivityRestartsOnlyARunningCountdown) {
    lockout.activate(true);
    clock.advance(300s);
    // After 300 s only 13 s are left, and the refresh puts back the full 313. The 312 s that
    // follow would have locked long ago without it: 300 + 312 = 612 s in all.
    lockout.refresh();
    EXPECT_EQ(secondsLeft(), 313);
    clock.advance(312s);
    EXPECT_EQ(status(), InAppLockoutStatus::running);

    lockout.forceLock();
    lockout.refresh();
    EXPECT_EQ(status(), InAppLockoutStatus::locked) << "a press while locked changes nothing";
    // Switching off keeps the fact that it was locked: the state becomes lockedStopped, not
    // unlockedStopped.
    lockout.deactivate();
    EXPECT_EQ(status(), InAppLockoutStatus::lockedStopped);
    lockout.refresh();
    lockout.activate();
    EXPECT_EQ(status(), InAppLockoutStatus::lockedStopped)
        << "activate without the ticker stays switched off";
    // Passing true is what switches the countdown on again, and it also leaves the locked state
    // behind. The plain call above did neither.
    lockout.activate(true);
    EXPECT_EQ(status(), InAppLockoutStatus::running);
}

// On resume, the time asleep is subtracted from what was left at the pause. 313 - 240 leaves 73,
// and 313 - 298 = 15 less 5 leaves 10, so both go on. With 6 s asleep only 9 would be left and the
// lock falls at once, so the edge lies between 9 and 10 s and not at zero. A sleep of 600 s
// exceeds the whole period.
TEST_F(InactivityLock, SleepIsTakenOffTheCountdown) {
    struct Case {
        int runSeconds; // from 313
        int asleepSeconds;
        std::optional<int> resumesAt; // absent: locks at once
    };
    for (const Case c :
         {Case{0, 240, 73}, Case{298, 6, std::nullopt}, Case{298, 5, 10}, Case{0, 600, std::nullopt}}) {
        SCOPED_TRACE(c.asleepSeconds);
        FakeClock fresh;
        SecuritySettingsCubit policyHolder;
        InAppLockoutCubit cubit(policyHolder);
        cubit.activate(true);
        fresh.advance(std::chrono::seconds(c.runSeconds));
        cubit.pause();
        EXPECT_EQ(cubit.state().status, InAppLockoutStatus::stopped);
        // Time passes here with the countdown paused. The state must stay stopped even when the
        // sleep outlasts the period, because the decision to lock belongs to resume.
        fresh.advance(std::chrono::seconds(c.asleepSeconds));
        EXPECT_EQ(cubit.state().status, InAppLockoutStatus::stopped) << "no tick while asleep";
        cubit.resume();
        if (c.resumesAt) {
            EXPECT_EQ(cubit.state().status, InAppLockoutStatus::running);
            EXPECT_EQ(cubit.state().inactivityTimeLeft, std::chrono::seconds(*c.resumesAt));
            // Running out the remainder shows that the countdown really continues from the reduced
            // value, and that the value is not just displayed.
            fresh.advance(std::chrono::seconds(*c.resumesAt));
            EXPECT_EQ(cubit.state().status, InAppLockoutStatus::locked);
        } else {
            EXPECT_EQ(cubit.state().status, InAppLockoutStatus::locked);
        }
        test::await(cubit.close());
        test::await(policyHolder.close());
    }
}

// A policy of 0 minutes switches off locking by time, not the lockout itself: the status is
// running, yet the time left reads 0. Code that reads the time left must therefore not take 0 as a
// sign that the lock is due.
TEST_F(InactivityLock, ZeroMinutesNeverLocksByItself) {
    publish(policy(0, false));
    lockout.activate(true);
    clock.advance(24h);
    EXPECT_EQ(status(), InAppLockoutStatus::running);
    EXPECT_EQ(secondsLeft(), 0);
}

// The countdown is boot time: a suspend without a sleep signal still counts, and the
// wall clock set back or forward neither gains nor loses time.
TEST_F(InactivityLock, TheCountdownRunsOnBootTimeNotTheWallClock) {
    // Each case changes time in its own way after the first 100 s, when 213 s are left, and then
    // checks the countdown one second later.
    struct Case {
        const char* name;
        std::function<void(FakeClock&)> meanwhile; // 100 s into the 313
        std::optional<int> leftAfterOneMoreSecond; // absent: locked
    };
    // Worked from 313 s: 100 run and 240 asleep exceed the period, so it locks; 100 run, 100
    // asleep and 1 more leave 112; a moved wall clock takes nothing, so 100 + 1 leave 212 in both
    // directions.
    const std::vector<Case> cases = {
        {"asleep 240 s, no signal", [](FakeClock& c) { c.sleep(240s); }, std::nullopt},
        {"asleep 100 s, no signal", [](FakeClock& c) { c.sleep(100s); }, 112},
        {"wall clock back 2 h", [](FakeClock& c) { c.setWallClock(c.now().addSecs(-7200)); }, 212},
        {"wall clock on 2 h", [](FakeClock& c) { c.setWallClock(c.now().addSecs(7200)); }, 212},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock fresh;
        SecuritySettingsCubit policyHolder;
        InAppLockoutCubit cubit(policyHolder);
        cubit.activate(true);
        fresh.advance(100s);
        c.meanwhile(fresh);
        // The lockout was given no pause or resume, so it is the countdown's next second that has
        // to bring out the time slept.
        fresh.advance(1s);
        if (c.leftAfterOneMoreSecond) {
            EXPECT_EQ(cubit.state().status, InAppLockoutStatus::running);
            EXPECT_EQ(cubit.state().inactivityTimeLeft, std::chrono::seconds(*c.leftAfterOneMoreSecond));
        } else {
            EXPECT_EQ(cubit.state().status, InAppLockoutStatus::locked);
        }
        test::await(cubit.close());
        test::await(policyHolder.close());
    }
}

// 313 - 40 run - 200 asleep = 73. If the sleep were measured by the wall clock, setting it back an
// hour would make the time asleep negative and lengthen the countdown.
TEST_F(InactivityLock, AWallClockSetBackWhileAsleepGainsNothingOnWaking) {
    lockout.activate(true);
    clock.advance(40s);
    lockout.pause();
    clock.sleep(200s);
    clock.setWallClock(clock.now().addSecs(-3600));
    lockout.resume();
    EXPECT_EQ(status(), InAppLockoutStatus::running);
    EXPECT_EQ(secondsLeft(), 73);
}

// A policy change that alters the countdown while it is switched off must not start it.
// Remember-password goes from true to false here, and the lockout stays stopped and disabled.
TEST_F(InactivityLock, RememberPasswordTurnedOffWhileSwitchedOffStaysOff) {
    publish(policy(5, true));
    lockout.activate(true);
    lockout.deactivate();
    publish(policy(5, false));
    EXPECT_EQ(status(), InAppLockoutStatus::unlockedStopped);
    EXPECT_TRUE(lockout.state().isDisabled);
}

// A sign-in event starts the countdown but does not lift a lock that is already in force, and a
// sign-out switches a locked lockout off without unlocking it. The events travel over the static
// bus, hence the draining after each one.
TEST_F(InactivityLock, SignInActivatesUnlessLockedAndSignOutSwitchesOff) {
    AuthorizationEventsBlocMixin::emitSignIn(5, false);
    FakeClock::flush();
    test::drainEvents();
    EXPECT_EQ(status(), InAppLockoutStatus::running);
    lockout.forceLock();
    AuthorizationEventsBlocMixin::emitSignIn(5, false);
    test::drainEvents();
    EXPECT_EQ(status(), InAppLockoutStatus::locked);
    AuthorizationEventsBlocMixin::emitSignOut();
    test::drainEvents();
    EXPECT_EQ(status(), InAppLockoutStatus::lockedStopped);
}

// logind's PrepareForSleep on a private bus, through the desktop-event relay.
TEST(InactivityLockLogind, SleepOfFourMinutesAt313ResumesAt73) {
    AuthorizationEventsBlocMixin::resetBusForTesting();
    // Without the mock service there is nothing to send the signal, so the test is skipped instead
    // of failing on such a machine.
    if (!test::LogindOnPrivateBus::available()) {
        GTEST_SKIP() << "python3-dbusmock is not installed";
    }
    test::LogindOnPrivateBus logind(false);
    ASSERT_TRUE(logind.ready());
    FakeClock clock;
    SecuritySettingsCubit settings;
    InAppLockoutCubit lockout(settings);
    // The callbacks refer to the lockout by reference; it is declared before the relay and so
    // outlives it.
    DesktopEventRelay relay({.pauseLockout = [&] { lockout.pause(); },
                             .resumeLockout = [&] { lockout.resume(); },
                             .storeNativeLogs = {}});
    LogindPowerEventSource source(logind.bus());
    ASSERT_TRUE(source.isListening());
    relay.listenTo(source);

    lockout.activate(true);
    logind.prepareForSleep(true);
    // The signal arrives over the bus some time after the call. Waiting for the pause first makes
    // the four minutes count as sleep; otherwise they could pass on a countdown that is still
    // running and the pause would go untested.
    ASSERT_TRUE(test::waitUntil([&] { return lockout.state().status == InAppLockoutStatus::stopped; }));
    clock.advance(4min);
    logind.prepareForSleep(false);
    ASSERT_TRUE(test::waitUntil([&] { return lockout.state().status == InAppLockoutStatus::running; }));
    // 313 s less the 240 s asleep, the same sum as in the direct pause and resume test.
    EXPECT_EQ(lockout.state().inactivityTimeLeft, 73s);
    test::await(lockout.close());
    test::await(settings.close());
}

// Policy, local record and lock decision over the real encrypted app database and
// the in-memory secure store.
class LockDecision : public testing::Test {
protected:
    LockDecision() {
        AuthorizationEventsBlocMixin::resetBusForTesting();
        UserStoreManager::setSignedInUserId(kUser);
        // Stands in for the server with an empty answer, so each policy field gets the value the
        // reader uses for a missing key.
        SecuritySettingsCubit::setNetworkSourceForTesting([]() -> QCoro::Task<SecuritySettingsBean> {
            co_return SecuritySettingsBean::fromMap(Json::object());
        });
    }
    ~LockDecision() override {
        // The lock decision was built on the other two holders, so it is closed before them.
        test::await(lockBloc.close());
        test::await(local.close());
        test::await(settings.close());
        // The source and the signed-in user are static, so both are put back for the tests that
        // follow.
        SecuritySettingsCubit::setNetworkSourceForTesting({});
        UserStoreManager::setSignedInUserId(std::nullopt);
    }
    // Adds a load and waits until it has published its outcome.
    StateStatus load(bool isSignIn = false) {
        // Listening starts before the event is added, so no state of this load can be missed.
        std::optional<StateStatus> outcome;
        bool started = false;
        Subscription watch = local.listen([&](const LocalSecurityState& s) {
            if (s.status == StateStatus::request) {
                // A result counts only once a request state has been seen. Otherwise the success
                // of an earlier load could be taken for the outcome of this one.
                started = true;
            } else if (started && (s.status == StateStatus::success || s.status == StateStatus::failure)) {
                outcome = s.status;
            }
        });
        local.add(LoadLocalSecurity{kUser, isSignIn, std::nullopt});
        test::waitUntil([&] { return outcome.has_value(); });
        // If nothing came before the wait gave up, the answer is initial, which matches neither
        // success nor failure, so a caller that checks the result sees the timeout.
        return outcome.value_or(StateStatus::initial);
    }

    static constexpr qint64 kUser = 41;
    // Declared ahead of the holders, so the databases are there when those are built and are
    // removed only after they are gone.
    test::ScratchDatabases databases;
    // Read by the lock decision through a function at the moment it decides. Changing this field
    // notifies nobody, so a test has to add a consider event afterwards.
    AuthStateStatus authStatus = AuthStateStatus::authorized;
    SecuritySettingsCubit settings;
    LocalSecurityBloc local;
    LockBloc lockBloc{
        local, settings,
        LockAuthView{[this] { return authStatus; }, [] { return std::optional<qint64>(kUser); }}, 300ms};
};

// A password changed or reset on another device (a change notification) marks the
// kept record reset; a changed e-mail does not.
TEST_F(LockDecision, APasswordChangeNotificationMarksTheKeptRecordResetAndAnEmailChangeDoesNot) {
    // The sign-in load creates the record for the user, which must start out unmarked for the
    // cases to mean anything.
    ASSERT_EQ(load(true), StateStatus::success);
    auto isReset = [](qint64 id) {
        const auto record = test::await(SecurityRepository::getLocalSecurity(id));
        return record && record->isPasswordReset;
    };
    ASSERT_FALSE(isReset(kUser));
    const std::vector<std::pair<CredentialsChangeReason, bool>> cases = {
        {CredentialsChangeReason::changedEmail, false},
        {CredentialsChangeReason::passwordChanged, true},
        {CredentialsChangeReason::resetPassword, true},
    };
    // Each reason gets a user id of its own, 41, 42 and 43, so a mark left by one case cannot
    // satisfy the next.
    qint64 id = kUser;
    for (const auto& [reason, marks] : cases) {
        ChatManager::changeNotificationsStream().add(std::make_shared<CNEventLoginCredentials>(id, reason));
        test::drainEvents();
        if (marks) {
            EXPECT_TRUE(test::waitUntil([&] { return isReset(id); })) << static_cast<int>(reason);
        } else {
            // There is no state to wait for when nothing should happen, so this check relies on
            // the events having been drained.
            EXPECT_FALSE(isReset(id));
        }
        ++id;
    }
}

// There are two sets of defaults. A policy read from an answer without the field keeps messages 7
// days, while the bean built in code, used when there is neither an answer nor a stored copy, says
// 60. Making them equal would change what an unreachable server means for a user.
TEST_F(LockDecision, PolicyReaderAndBuiltInDefaultsDiffer) {
    test::await(settings.load(kUser));
    EXPECT_EQ(settings.state().status, StateStatus::success);
    EXPECT_EQ(settings.state().securitySettings.messageRetention, 7) << "reader default";
    EXPECT_TRUE(settings.state().securitySettings.blockCameraRoll);
    EXPECT_EQ(test::await(SecurityRepository::getSecuritySettings(kUser))->messageRetention, 7) << "stored";

    SecuritySettingsCubit::setNetworkSourceForTesting([]() -> QCoro::Task<SecuritySettingsBean> {
        throw std::runtime_error("unreachable");
        // Never reached, but it makes the lambda a coroutine: the exception then travels in the
        // task and is raised on awaiting. Without it the lambda would be a plain function that
        // throws when called.
        co_return {};
    });
    // User 999 has no stored policy, so the failed fetch falls through to the built-in one. User
    // 41 had its policy stored by the load above and gets that back.
    EXPECT_EQ(test::await(settings.getSecuritySettings(999)).messageRetention, 60) << "built-in policy";
    EXPECT_EQ(test::await(settings.getSecuritySettings(kUser)).messageRetention, 7) << "the stored copy";
}

// The first update carries the same days as the holder's initial policy, so no pass starts. Only
// the change to 30 calls back, once.
TEST_F(LockDecision, RetentionPassStartsOnlyWhenTheDaysChange) {
    std::vector<int> passes;
    SecuritySettingsCubit holder([&](int days) { passes.push_back(days); });
    SecuritySettingsBean bean;
    holder.updateSettingsState(bean);
    bean.messageRetention = 30;
    holder.updateSettingsState(bean);
    EXPECT_EQ(passes, std::vector<int>{30});
    test::await(holder.close());
}

// Walks the decision through its outcomes for one user: first run, unlocked once the first run is
// saved, password lock while authorization is only prepared, and initial when not authorized.
TEST_F(LockDecision, FirstSignInCreatesTheRecordAndDecidesFirstRun) {
    load(true);
    EXPECT_TRUE(local.state().isFirstRun);
    EXPECT_TRUE(local.state().mediaRetention);
    EXPECT_FALSE(local.state().isBiometricsEnabled);
    EXPECT_TRUE(test::await(SecurityRepository::getLocalSecurity(kUser))->isFirstRun);
    // The decision needs the policy as well as the local record; without this load it would end in
    // failure.
    test::await(settings.load(kUser));
    lockBloc.add(lock::ConsiderLockStateEvent{});
    ASSERT_TRUE(test::waitUntil([&] { return lockBloc.state().status == LockStatus::firstRun; }));

    local.add(SaveFirstRun{kUser});
    ASSERT_TRUE(test::waitUntil([&] { return !local.state().isFirstRun; }));
    lockBloc.add(lock::ConsiderLockStateEvent{});
    ASSERT_TRUE(test::waitUntil([&] { return lockBloc.state().status == LockStatus::unlocked; }));

    authStatus = AuthStateStatus::preparedForAuthorize;
    lockBloc.add(lock::ConsiderLockStateEvent{});
    ASSERT_TRUE(test::waitUntil([&] { return lockBloc.state().status == LockStatus::lockedWithPassword; }));
    authStatus = AuthStateStatus::unauthorized;
    lockBloc.add(lock::ConsiderLockStateEvent{});
    ASSERT_TRUE(test::waitUntil([&] { return lockBloc.state().status == LockStatus::initial; }));
}

// The local record is loaded but the policy is not. The decision must give up with a failure and
// not wait forever or decide without a policy.
TEST_F(LockDecision, PolicyNobodyLoadsEndsInFailure) {
    load();
    lockBloc.add(lock::ConsiderLockStateEvent{});
    ASSERT_TRUE(test::waitUntil([&] { return lockBloc.state().status == LockStatus::failure; }));
}

// The first decision fails because the stored text is still broken when it is read again. Once the
// value is deleted, the next decision finds the local holder in failure, loads again by itself and
// gets a new record, which leads to first run.
TEST_F(LockDecision, FailedLocalRecordIsReloadedOnce) {
    test::await(settings.load(kUser));
    test::await(UserStoreManager::setValue(UserStoreManagerKey::local_security, QStringLiteral("{broken")));
    ASSERT_EQ(load(), StateStatus::failure);
    lockBloc.add(lock::ConsiderLockStateEvent{});
    ASSERT_TRUE(test::waitUntil([&] { return lockBloc.state().status == LockStatus::failure; }));
    test::await(UserStoreManager::deleteValue(UserStoreManagerKey::local_security));
    lockBloc.add(lock::ConsiderLockStateEvent{});
    ASSERT_TRUE(test::waitUntil([&] { return lockBloc.state().status == LockStatus::firstRun; }))
        << "the reload creates a fresh record";
}

// Covers what a sign-in load resets and how the PIN history is kept. Lock times survive an
// ordinary load, but a sign-in load clears them in the state and in the stored record.
TEST_F(LockDecision, SignInLoadClearsLockTimesAndPinHistoryRule) {
    load(true);
    local.add(PinLoginLockedEvent{QDateTime::currentMSecsSinceEpoch() + 600'000, kUser});
    local.add(PasswordLoginLockedEvent{QDateTime::currentMSecsSinceEpoch() + 600'000, kUser});
    ASSERT_TRUE(test::waitUntil([&] { return local.state().passwordLoginLockedUntil.has_value(); }));
    ASSERT_EQ(load(false), StateStatus::success);
    EXPECT_TRUE(local.state().pinLoginLockedUntil) << "a load without the sign-in flag keeps them";
    ASSERT_EQ(load(true), StateStatus::success);
    EXPECT_FALSE(local.state().pinLoginLockedUntil);
    EXPECT_FALSE(test::await(SecurityRepository::getLocalSecurity(kUser))->passwordLoginLockedUntil);

    for (const char* pin : {"1111", "2222", "3333"}) {
        local.add(SetPin{kUser, QString::fromLatin1(pin)});
        // Success alone could still be the state left by the previous PIN, so the wait also asks
        // that the current hash matches this one.
        ASSERT_TRUE(test::waitUntil([&] {
            return local.state().status == StateStatus::success && local.state().pinSettings->pinEnabled &&
                   PinHash::matches(QString::fromLatin1(pin), local.state().pinSettings->pin);
        }));
    }
    // The history runs from oldest to newest and leaves out the PIN in use: with 3333 set, it
    // holds 1111 and then 2222.
    const QStringList past = local.state().pinSettings->pastPins;
    ASSERT_EQ(past.size(), 2);
    EXPECT_TRUE(PinHash::matches(QStringLiteral("1111"), past[0]));
    EXPECT_TRUE(PinHash::matches(QStringLiteral("2222"), past[1]));
    // The used-PIN table holds only the PIN in use, so changing the PIN frees the former one
    // there.
    EXPECT_TRUE(test::await(AppUsedPinsRepository::isPinUsed(QStringLiteral("3333"))));
    EXPECT_FALSE(test::await(AppUsedPinsRepository::isPinUsed(QStringLiteral("2222"))));
    // The first argument is how many of the newest past PINs are barred. With 1, only 2222 is, so
    // 1111 may return; with 5, both are barred although the history is shorter. The current PIN is
    // barred too, unless the number is 0, which turns the rule off altogether.
    EXPECT_FALSE(test::await(local.validatePin(1, QStringLiteral("2222"))));
    EXPECT_TRUE(test::await(local.validatePin(1, QStringLiteral("1111"))));
    EXPECT_FALSE(test::await(local.validatePin(5, QStringLiteral("1111"))));
    EXPECT_FALSE(test::await(local.validatePin(1, QStringLiteral("3333")))) << "the PIN in use";
    EXPECT_TRUE(test::await(local.validatePin(0, QStringLiteral("3333"))));

    local.add(DeletePin{kUser});
    // Deleting moves the current PIN to the end of the history, which grows from 2 to 3, and gives
    // up its used-PIN row.
    ASSERT_TRUE(test::waitUntil([&] { return local.state().pinSettings->pin.isEmpty(); }));
    ASSERT_EQ(local.state().pinSettings->pastPins.size(), 3);
    EXPECT_TRUE(PinHash::matches(QStringLiteral("3333"), local.state().pinSettings->pastPins[2]));
    EXPECT_FALSE(test::await(AppUsedPinsRepository::isPinUsed(QStringLiteral("3333"))));
}

// Whether any secure-store entry or row of the app database holds `pin` as a text
// of its own (quoted in JSON, or a whole column value).
bool pinInTheClear(const test::ScratchDatabases& databases, const QString& pin) {
    // The quotes keep a run of digits inside a hash or a timestamp from counting as the PIN.
    const QString quoted = QLatin1Char('"') + pin + QLatin1Char('"');
    for (const auto& [name, value] : databases.secrets()->entries()) {
        if (value.contains(quoted) || value == pin) {
            return true;
        }
    }
    const QString key = test::await(DatabaseSecret::getAppDbSecret(false));
    // Reads the column from the database file with a separate shell, so the check sees what is
    // really stored and not what the repository chooses to return.
    const test::ToolResult shell =
        test::runCipherShell(databases.support().file(QStringLiteral("app_data.db")), key,
                             {QStringLiteral("SELECT pincode FROM used_pins")});
    // A failed shell gives no rows, which would look just like a PIN that was not found, so its
    // exit code has to be checked.
    EXPECT_EQ(shell.exitCode, 0) << shell.err.toStdString();
    return shell.out.split(QLatin1Char('\n')).contains(pin);
}

// Sets two PINs so that one is current and one is past, then looks for both in the store and the
// database.
TEST_F(LockDecision, OnlyHashesOfTheCurrentAndPastPinsAreStored) {
    load(true);
    for (const char* pin : {"4826", "5937"}) {
        local.add(SetPin{kUser, QString::fromLatin1(pin)});
        ASSERT_TRUE(test::waitUntil([&] {
            return local.state().status == StateStatus::success && local.state().pinSettings->pinEnabled &&
                   PinHash::matches(QString::fromLatin1(pin), local.state().pinSettings->pin);
        }));
    }
    // The length is kept beside the hash, since it cannot be worked out from the hash.
    EXPECT_EQ(local.state().pinSettings->pinLength, 4);
    EXPECT_FALSE(pinInTheClear(databases, QStringLiteral("4826")));
    EXPECT_FALSE(pinInTheClear(databases, QStringLiteral("5937")));
    const auto stored = test::await(SecurityRepository::getLocalSecurity(kUser));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(PinHash::isHash(stored->pinSettings.pin));
    // Each hash has its own salt, so hashing the same PIN twice gives different texts. The record
    // and the table must share one text, or the row could not be found from the record.
    EXPECT_EQ(test::await(AppUsedPinsRepository::findAllUsedPins()), QStringList{stored->pinSettings.pin})
        << "the record keeps the text of its used-PIN row";
    EXPECT_TRUE(test::await(local.checkPin(QStringLiteral("5937"))));
    EXPECT_FALSE(test::await(local.checkPin(QStringLiteral("4826"))));
    EXPECT_FALSE(test::await(local.validatePin(1, QStringLiteral("4826")))) << "a past PIN, by its own salt";

    // Removing the user finds the row through the hash alone.
    test::await(AppUsedPinsRepository::deletePinByUserOrvoId(kUser));
    EXPECT_TRUE(test::await(AppUsedPinsRepository::findAllUsedPins()).isEmpty());
}

// Used PINs X (another kept user's PIN), Y (nobody's) and the loaded user's own: a load
// deletes Y from the used-PIN table and leaves it out of the published used PINs.
TEST_F(LockDecision, ALoadDeletesUsedPinsThatNoUserHolds) {
    constexpr qint64 kOther = 42;
    AppUserEntity other;
    other.orvoId = kOther;
    other.email = QStringLiteral("other@orvo.test");
    other.firstName = QStringLiteral("Other");
    other.displayName = QStringLiteral("Other");
    other.password = QStringLiteral("kept-password");
    test::await(AppUsersRepository::upsertAppUser(other));
    // The upsert returns the stored hash. The records below take over exactly this text, because
    // that is how a row is recognized as held by a user.
    const QString x = test::await(AppUsedPinsRepository::upsertUsedPin(QStringLiteral("1111")));
    const QString y = test::await(AppUsedPinsRepository::upsertUsedPin(QStringLiteral("2222")));
    const QString own = test::await(AppUsedPinsRepository::upsertUsedPin(QStringLiteral("3333")));
    // Gives the first and third hash to a user each; the second is left without a holder.
    for (const auto& [user, pin] : {std::pair{kOther, x}, std::pair{kUser, own}}) {
        test::await(
            SecurityRepository::updateLocalSecurity(user, [pin](std::optional<LocalSecurityBean> record) {
                LocalSecurityBean r = record.value_or(LocalSecurityBean{});
                r.pinSettings.pinEnabled = true;
                r.pinSettings.pin = pin;
                return r;
            }));
    }

    ASSERT_EQ(load(true), StateStatus::success);
    QStringList rows = test::await(AppUsedPinsRepository::findAllUsedPins());
    // Both lists are sorted before comparing, because their order is not part of what is tested.
    rows.sort();
    QStringList kept{x, own};
    kept.sort();
    EXPECT_EQ(rows, kept) << "Y is nobody's PIN";
    QStringList published = local.state().pinSettings->otherUsersPins;
    published.sort();
    // The published list contains the loaded user's own hash as well as the other user's, despite
    // the name of the field.
    EXPECT_EQ(published, kept);
}

// Writes a record with PINs in clear text straight into the store, past the code that would hash
// them, and expects an ordinary load to convert the current PIN and both past ones.
TEST_F(LockDecision, AStoredRecordWithClearPinsIsHashedOnRead) {
    load(true);
    LocalSecurityBean old = *test::await(SecurityRepository::getLocalSecurity(kUser));
    old.pinSettings.pinEnabled = true;
    old.pinSettings.pin = QStringLiteral("246810");
    old.pinSettings.pastPins = {QStringLiteral("1357"), QStringLiteral("8642")};
    test::await(UserStoreManager::setValue(UserStoreManagerKey::local_security, old.toJson()));
    // The used-PIN table of those days already held the PIN's hash.
    test::await(AppUsedPinsRepository::upsertUsedPin(QStringLiteral("246810")));
    // Taken before the load, so that the row can be compared by its text afterwards.
    const QStringList rows = test::await(AppUsedPinsRepository::findAllUsedPins());

    ASSERT_EQ(load(false), StateStatus::success);
    const PinSettings& pins = *local.state().pinSettings;
    EXPECT_TRUE(PinHash::matches(QStringLiteral("246810"), pins.pin));
    // The length is learned from the clear text during conversion: 246810 has 6 digits.
    EXPECT_EQ(pins.pinLength, 6);
    ASSERT_EQ(pins.pastPins.size(), 2);
    EXPECT_TRUE(PinHash::matches(QStringLiteral("1357"), pins.pastPins[0]));
    EXPECT_TRUE(PinHash::matches(QStringLiteral("8642"), pins.pastPins[1]));
    // A fresh hash would have a new salt and match no row. The load would then see the old row as
    // held by nobody and delete it, so the conversion has to take the row's text.
    EXPECT_EQ(QStringList{pins.pin}, rows) << "the migrated PIN reuses its used-PIN row";
    EXPECT_EQ(test::await(AppUsedPinsRepository::findAllUsedPins()), rows) << "not dropped as obsolete";
    // The past PINs must be gone from the stored record too, not only from the loaded state.
    for (const char* pin : {"246810", "1357", "8642"}) {
        EXPECT_FALSE(pinInTheClear(databases, QString::fromLatin1(pin))) << pin;
    }
    EXPECT_TRUE(test::await(local.checkPin(QStringLiteral("246810"))));
}

// The limit is 3 attempts and the lockout 5 minutes. The count is kept in the stored record, so
// restarting the client after two wrong PINs leaves one attempt and not three.
TEST_F(LockDecision, WrongPinsLockAtTheMaximumAlsoAcrossARestart) {
    load(true);
    local.add(SetPin{kUser, QStringLiteral("4826")});
    ASSERT_TRUE(test::waitUntil([&] { return local.state().pinSettings->pinEnabled; }));
    const auto attempt = [&](LocalSecurityBloc& holder, const char* pin) {
        return test::await(holder.unlockWithPin(kUser, QString::fromLatin1(pin), 3, 5min));
    };
    // One wrong PIN counts 1, the right one clears it, and the next wrong one counts 1 again and
    // not 2.
    EXPECT_EQ(attempt(local, "1111").failedAttempts, 1);
    EXPECT_TRUE(attempt(local, "4826").unlocked) << "a right PIN clears the count";
    EXPECT_EQ(attempt(local, "1111").failedAttempts, 1);
    const PinUnlockAnswer second = attempt(local, "2222");
    EXPECT_EQ(second.failedAttempts, 2);
    EXPECT_FALSE(second.lockedUntil);

    {
        // A restart: a new holder reads the stored record.
        LocalSecurityBloc restarted;
        std::optional<StateStatus> outcome;
        Subscription watch = restarted.listen([&](const LocalSecurityState& s) {
            // This holder is new and has no earlier success to confuse with the load, so no
            // request state needs to be seen first.
            if (s.status == StateStatus::success) {
                outcome = s.status;
            }
        });
        restarted.add(LoadLocalSecurity{kUser, false, std::nullopt});
        ASSERT_TRUE(test::waitUntil([&] { return outcome.has_value(); }));
        EXPECT_EQ(restarted.state().failedPinAttempts, 2);
        const PinUnlockAnswer third = attempt(restarted, "3333");
        EXPECT_EQ(third.failedAttempts, 3);
        ASSERT_TRUE(third.lockedUntil);
        // This test runs on the real clock, so the 300,000 ms are checked with 5 seconds to spare
        // either way.
        EXPECT_NEAR(static_cast<double>(Clock::now().msecsTo(*third.lockedUntil)), 300'000.0, 5'000.0);
        EXPECT_FALSE(attempt(restarted, "4826").unlocked) << "the right PIN does nothing while locked";
        test::await(restarted.close());
    }
    const auto stored = test::await(SecurityRepository::getLocalSecurity(kUser));
    EXPECT_EQ(stored->failedPinAttempts, 3);
    EXPECT_TRUE(stored->pinLoginLockedUntil);

    // The lockout's end gives three fresh attempts.
    local.add(PinLoginLockedEvent{std::nullopt, kUser});
    // Clearing the lock time also sets the count to 0. If the 3 stayed, the next wrong PIN would
    // lock again at once.
    ASSERT_TRUE(test::waitUntil([&] { return local.state().failedPinAttempts == 0; }));
    EXPECT_EQ(test::await(SecurityRepository::getLocalSecurity(kUser))->failedPinAttempts, 0);
    EXPECT_TRUE(attempt(local, "4826").unlocked);
}

// The three stored lockouts (the lock screen's password, the PIN, offline sign-in), each
// set for 5 minutes of which 1 passes before the client stops; then a restart with the
// wall clock 2 hours on, in the same boot (its clock tells what is left: 4 minutes) or
// after a reboot (only what was left when the lockout was set is known: 5 minutes).
// None ends before that time has really passed; then each ends.
TEST_F(LockDecision, StoredLockoutsHoldAcrossARestartWithTheClockSetForward) {
    // The time left is what must still pass after the restart. In the same boot the elapsed minute
    // can be proved, so 5 - 1 = 4 minutes; a reboot starts the boot clock afresh, so the minute is
    // not credited and the full 5 apply.
    struct Restart {
        const char* name;
        std::function<void(FakeClock&)> apply;
        std::chrono::seconds left;
    };
    const std::vector<Restart> restarts = {
        {"same boot", [](FakeClock& c) { c.setWallClock(c.now().addSecs(7200)); }, 4min},
        {"after a reboot", [](FakeClock& c) { c.reboot(2h); }, 5min},
    };
    load(true);
    local.add(SetPin{kUser, QStringLiteral("4826")});
    ASSERT_TRUE(test::waitUntil([&] { return local.state().pinSettings->pinEnabled; }));
    for (const Restart& restart : restarts) {
        SCOPED_TRACE(restart.name);
        FakeClock clock(QDateTime::currentDateTime());
        constexpr qint64 kOffline = 78;
        // Running offline lockouts are held in static memory. They and the stored failures are
        // cleared so that each round starts from zero.
        OfflineLoginAttempts::forgetRunningLockoutsForTesting();
        test::await(OfflineLoginAttempts::reset(kOffline));
        // The third failure reaches the limit of 3 and starts the 5-minute lockout.
        for (int i = 0; i < 3; ++i) {
            (void)test::await(OfflineLoginAttempts::recordFailure(kOffline, 3, 5, false, Clock::nowMs()));
        }
        for (const char* wrong : {"1111", "2222", "3333"}) {
            (void)test::await(local.unlockWithPin(kUser, QString::fromLatin1(wrong), 3, 5min));
        }
        local.add(PasswordLoginLockedEvent{Clock::nowMs() + 5 * 60'000, kUser});
        ASSERT_TRUE(test::waitUntil([&] { return local.state().passwordLoginLockedUntil.has_value(); }));
        clock.advance(1min);

        // The client stops and starts again.
        OfflineLoginAttempts::forgetRunningLockoutsForTesting();
        restart.apply(clock);
        // Built after the clock has changed, so it knows the lockouts only from the stored record,
        // as a restarted client would.
        LocalSecurityBloc restarted;
        restarted.add(LoadLocalSecurity{kUser, false, std::nullopt});
        ASSERT_TRUE(test::waitUntil([&] { return restarted.state().status == StateStatus::success; }));
        // Moves time on and then asks all three lockouts, in the order password, PIN, offline. The
        // PIN is asked by trying the right one, so once its lockout is over this call really
        // unlocks.
        const auto lockedAfter = [&](std::chrono::seconds wait) {
            clock.advance(wait);
            const LocalSecurityState& s = restarted.state();
            const auto password = heldLockoutEnd(s.passwordLoginLockedUntil, s.passwordLoginLockHold);
            const PinUnlockAnswer pin =
                test::await(restarted.unlockWithPin(kUser, QStringLiteral("4826"), 3, 5min));
            const auto offline = test::await(OfflineLoginAttempts::lockedUntil(kOffline, Clock::nowMs()));
            return std::vector<bool>{password && *password > Clock::now(), !pin.unlocked,
                                     offline.has_value()};
        };
        EXPECT_EQ(lockedAfter(0s), std::vector<bool>(3, true)) << "password, PIN, offline";
        // Checks 2 s before the end and then 1 s after it: 238 and 241 s in the same boot, 298 and
        // 301 s after a reboot.
        EXPECT_EQ(lockedAfter(restart.left - 2s), std::vector<bool>(3, true));
        EXPECT_EQ(lockedAfter(3s), std::vector<bool>(3, false)) << "over once the time has passed";
        test::await(restarted.close());
        // Clears the first holder's lock time as well; otherwise the next round's wait for a
        // password lockout would be met by this old value.
        local.add(PasswordLoginLockedEvent{std::nullopt, kUser});
        ASSERT_TRUE(test::waitUntil([&] { return !local.state().passwordLoginLockedUntil.has_value(); }));
    }
}

// Records written before lockouts kept a hold still load, with the wall-clock end alone.
TEST_F(LockDecision, ARecordWithoutALockoutHoldLoadsWithItsWallClockEnd) {
    load(true);
    LocalSecurityBean record = *test::await(SecurityRepository::getLocalSecurity(kUser));
    const QDateTime until = Clock::nowUtc().addSecs(600);
    record.pinLoginLockedUntil = until;
    // Without a hold the written record leaves out the key altogether, which gives the older form
    // of the record.
    record.pinLoginLockHold.reset();
    Json old = record.toMap();
    ASSERT_FALSE(old.contains("pin_login_lock_hold"));
    test::await(UserStoreManager::setValue(UserStoreManagerKey::local_security,
                                           QString::fromStdString(old.dump()),
                                           UserStoreEntry{false, std::nullopt, kUser}));
    ASSERT_EQ(load(false), StateStatus::success);
    EXPECT_EQ(local.state().pinLoginLockedUntil->toMSecsSinceEpoch(), until.toMSecsSinceEpoch());
    // Loading must not invent a hold, since nothing in the record tells when the lockout was set.
    EXPECT_FALSE(local.state().pinLoginLockHold);
}

// Zero and negative minutes do not mean no lockout: both give the default of 5. Positive values,
// from 1 on, are taken as they are.
TEST(LockoutPolicy, ZeroOrNoLockoutTimeIsTheDefaultFiveMinutes) {
    EXPECT_EQ(policyLockoutTime(0), 5min);
    EXPECT_EQ(policyLockoutTime(-3), 5min);
    EXPECT_EQ(policyLockoutTime(1), 1min);
    EXPECT_EQ(policyLockoutTime(15), 15min);
}

// The time is read from the server's text: 2 hours become 120 minutes, and a request to try again
// without a number gives the 5 minutes passed in. A text without that request is an ordinary
// refusal and locks nothing.
TEST(LockoutPolicy, OnlyARefusalThatAsksToTryAgainLocks) {
    struct Case {
        const char* text;
        std::optional<std::chrono::minutes> lockout;
    };
    for (const Case& c : {Case{"Locked after 3 attempts, please try again in 15 minutes", 15min},
                          Case{"Please try again in 2 hours", 120min},
                          Case{"Too many attempts. Please try again in a while", 5min},
                          Case{"Incorrect user credentials", std::nullopt}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(serverRefusalLockout(QString::fromLatin1(c.text), 5min), c.lockout);
    }
}

// A lockout's end is boot time: setting the wall clock past it ends nothing; what is
// left of a stored end counts from the start.
TEST(LockoutCountdownTest, EndsByElapsedBootTimeWhateverTheWallClockSays) {
    FakeClock clock;
    LockoutCountdown countdown;
    int timeouts = 0;
    std::vector<qint64> ticks;
    countdown.onTick = [&](std::chrono::milliseconds left) { ticks.push_back(left.count() / 1000); };
    countdown.onTimeout = [&] { ++timeouts; };
    // The return value tells whether a countdown began. With 900 ms left none does, and the
    // callbacks stay silent.
    EXPECT_FALSE(countdown.start(clock.now().addMSecs(900))) << "under a second is no lockout";
    EXPECT_FALSE(countdown.isRunning());
    ASSERT_TRUE(countdown.start(clock.now().addSecs(300)));
    // The start itself reports a first tick with the full 300 s, so a display has a value before
    // the first second passes.
    EXPECT_EQ(ticks, std::vector<qint64>{300});
    clock.setWallClock(clock.now().addSecs(3600));
    clock.advance(1s);
    EXPECT_TRUE(countdown.isRunning());
    EXPECT_EQ(countdown.left(), 299s);
    // 1 + 298 = 299 s have passed, so the timeout is still due; the next second brings it, exactly
    // once.
    clock.advance(298s);
    EXPECT_EQ(timeouts, 0);
    clock.advance(1s);
    EXPECT_EQ(timeouts, 1);
    EXPECT_FALSE(countdown.isRunning());
    EXPECT_EQ(countdown.left(), 0s);
}

// Offline sign-in's lockout over the real app database: the policy's failures lock,
// a lockout time of 0 still locks (for the default), and moving the wall clock past
// the end while the client runs does not end it; elapsed boot time does.
TEST(OfflineLockout, CountsElapsedBootTimeWhileTheClientRuns) {
    test::ScratchDatabases databases;
    FakeClock clock;
    constexpr qint64 kUser = 77;
    OfflineLoginAttempts::forgetRunningLockoutsForTesting();
    const auto fail = [&] {
        // Arguments are a limit of 4 failures and a lockout time of 0 minutes, which has to end up
        // as the default 5.
        return test::await(OfflineLoginAttempts::recordFailure(kUser, 4, 0, false, Clock::nowMs()));
    };
    for (int i = 1; i < 4; ++i) {
        EXPECT_FALSE(fail()) << "failure " << i;
    }
    const std::optional<qint64> until = fail();
    ASSERT_TRUE(until) << "the fourth wrong password locks";
    // Exact equality is possible because the fake clock does not move between the two calls.
    EXPECT_EQ(*until, Clock::nowMs() + 5 * 60'000);

    clock.setWallClock(clock.now().addSecs(3600));
    EXPECT_EQ(test::await(OfflineLoginAttempts::lockedUntil(kUser, Clock::nowMs())),
              Clock::nowMs() + 5 * 60'000)
        << "the clock moved past the end ends nothing, and the shown end moves on with it";
    // 299 s of elapsed time still lock, and the 300th ends it.
    clock.advance(4min + 59s);
    EXPECT_TRUE(test::await(OfflineLoginAttempts::lockedUntil(kUser, Clock::nowMs())));
    clock.advance(1s);
    EXPECT_FALSE(test::await(OfflineLoginAttempts::lockedUntil(kUser, Clock::nowMs())));
    // Dropping the running lockout forces the answer to come from the stored record, which must
    // have no lockout left either.
    OfflineLoginAttempts::forgetRunningLockoutsForTesting();
    EXPECT_FALSE(test::await(OfflineLoginAttempts::lockedUntil(kUser, Clock::nowMs())))
        << "an ended lockout is cleared from the record too";
}

// Starts with the desktop's own platform, which offers no biometrics, then puts in one that
// reports only iris and accepts each check.
TEST(Biometrics, TheDesktopReportsNoKindAndRefusesEveryCheck) {
    BiometricsService::resetForTesting();
    test::await(BiometricsService::refreshAvailableBiometrics());
    EXPECT_FALSE(BiometricsService::hasAvailableBiometrics());
    EXPECT_FALSE(BiometricsService::isBiometricUsableToUnlock());
    int prompts = 0;
    BiometricsService::setNotEnrolledPrompt([&]() -> QCoro::Task<bool> {
        ++prompts;
        co_return false;
    });
    // The failed check asks the prompt once. The prompt's answer of false leaves the result
    // refused.
    EXPECT_FALSE(test::await(BiometricsService::authenticate()));
    EXPECT_EQ(prompts, 1) << "a platform error asks about the security settings";

    // Even a platform that would approve the check cannot be used to unlock if it reports only a
    // kind outside the accepted ones. Being available and being usable to unlock are therefore
    // separate answers.
    struct Other : BiometricsPlatform {
        bool reportsKinds() const override { return true; }
        Task<QList<BiometricType>> availableBiometrics() override { co_return {BiometricType::iris}; }
        Task<bool> authenticate(QString, QString) override { co_return true; }
    };
    BiometricsService::setPlatform(std::make_shared<Other>());
    test::await(BiometricsService::refreshAvailableBiometrics());
    EXPECT_TRUE(BiometricsService::hasAvailableBiometrics());
    EXPECT_FALSE(BiometricsService::isBiometricUsableToUnlock()) << "a kind other than the four";
    // The platform is static and would otherwise stay in place for later tests.
    BiometricsService::resetForTesting();
}

// The cloud-store mirror follows the policy's sender-name order when the policy
// changes while signed in, not only at the engine's start.
TEST(SecurityPolicyHolder, APolicyChangeSetsTheMirrorsSenderNameOrder) {
    // The mirror is a single shared instance and has to exist before the notifications are sent,
    // since they change its name order.
    const std::shared_ptr<PellaryManager> mirror = PellaryManager::initialize({}, {}, {});
    SecuritySettingsCubit settings;
    test::drainEvents();
    // Going there, back and there again makes at least two of the steps real changes, whichever
    // order the mirror starts with.
    for (const bool lastFirst : {true, false, true}) {
        SecuritySettingsBean policy;
        policy.uploadSenderNameOrderLastFirst = lastFirst;
        ChatManager::changeNotificationsStream().add(std::make_shared<CNEventSecuritySettingsUpdate>(policy));
        test::drainEvents();
        EXPECT_EQ(mirror->nameOrder(),
                  lastFirst ? ContactsNameOrder::lastNameFirstName : ContactsNameOrder::firstNameLastName);
    }
    // The settings holder passes policy changes on to the mirror, so it is closed before the
    // mirror is destroyed.
    test::await(settings.close());
    PellaryManager::destroy();
}

} // namespace
} // namespace orvo
