/*
 * Checks the shell's decisions as plain functions from values to values, with no window or event
 * loop. One table maps the sign-in state and the lock status to the screen on top, a second maps a
 * sign-in state to the reaction it calls for, and a last test settles which changes of that state
 * count at all. Small helpers build inputs and expected reactions from defaults, so a row spells
 * out just what matters to it.
 */
#include "features/shell/screen_selection.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The defaults describe nobody signed in: no users, no session and no reason. In the tables, {} in
// the third place means no session and is there to reach the reason after it.
ShellAuthState auth(AuthStateStatus status, int users = 0, std::optional<std::int64_t> session = std::nullopt,
                    std::optional<LogoutReason> reason = std::nullopt) {
    ShellAuthState s;
    s.status = status;
    s.signedInUserCount = users;
    s.sessionUserId = session;
    s.logoutReason = reason;
    return s;
}

struct ScreenCase {
    // Becomes part of the test's name through the lambda at the end of the table, so it must be
    // unique there and consist of letters, digits or underscores.
    const char* name;
    ShellAuthState auth;
    LockStatus lock;
    TopLevelScreen expected;
};

class ScreenSelection : public testing::TestWithParam<ScreenCase> {};

TEST_P(ScreenSelection, ShowsTheScreenOfTheTable) {
    // Compared as integers so that a failure prints readable numbers for the two enum values.
    EXPECT_EQ(int(selectTopLevelScreen(GetParam().auth, GetParam().lock)), int(GetParam().expected));
}

// The sign-in state is weighed before the lock: with the lock at initial, an unauthorized state
// gives the user name page and a wiped one its own page, while an authorized one gives the loader.
// For a signed-in user, createPin, updatePin and firstRun lead to home just like unlocked, and a
// lock failure leads back to the user name page. The number of known users, 0 or 3, makes no
// difference.
INSTANTIATE_TEST_SUITE_P(
    AuthAndLock, ScreenSelection,
    testing::Values(ScreenCase{"initial", auth(AuthStateStatus::initial), LockStatus::unlocked,
                               TopLevelScreen::loader},
                    ScreenCase{"noUsers", auth(AuthStateStatus::unauthorized, 0), LockStatus::initial,
                               TopLevelScreen::signInUsername},
                    ScreenCase{"threeUsers", auth(AuthStateStatus::unauthorized, 3), LockStatus::unlocked,
                               TopLevelScreen::signInUsername},
                    ScreenCase{"wiped", auth(AuthStateStatus::wipedData, 1), LockStatus::initial,
                               TopLevelScreen::signInWiped},
                    ScreenCase{"unlocked", auth(AuthStateStatus::authorized, 1, 7), LockStatus::unlocked,
                               TopLevelScreen::home},
                    ScreenCase{"createPin", auth(AuthStateStatus::authorized, 1, 7), LockStatus::createPin,
                               TopLevelScreen::home},
                    ScreenCase{"updatePin", auth(AuthStateStatus::preparedForAuthorize, 1, 7),
                               LockStatus::updatePin, TopLevelScreen::home},
                    ScreenCase{"firstRun", auth(AuthStateStatus::authorized, 1, 7), LockStatus::firstRun,
                               TopLevelScreen::home},
                    ScreenCase{"password", auth(AuthStateStatus::authorized, 1, 7),
                               LockStatus::lockedWithPassword, TopLevelScreen::lockPassword},
                    ScreenCase{"pin", auth(AuthStateStatus::authorized, 1, 7), LockStatus::lockedWithPin,
                               TopLevelScreen::lockPinCode},
                    ScreenCase{"lockFailure", auth(AuthStateStatus::authorized, 1, 7), LockStatus::failure,
                               TopLevelScreen::signInUsername},
                    ScreenCase{"lockDeciding", auth(AuthStateStatus::authorized, 1, 7), LockStatus::initial,
                               TopLevelScreen::loader}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReactionCase {
    const char* name;
    ShellAuthState state;
    AuthorizationReaction expected;
};

class Reaction : public testing::TestWithParam<ReactionCase> {};

// Compares field by field, so a failure names the part of the reaction that differs.
TEST_P(Reaction, FollowsTheReason) {
    const AuthorizationReaction got = authorizationReaction(GetParam().state);
    const AuthorizationReaction& want = GetParam().expected;
    EXPECT_EQ(got.considerLock, want.considerLock);
    EXPECT_EQ(got.cancelNotificationSubscriptions, want.cancelNotificationSubscriptions);
    EXPECT_EQ(got.navigation, want.navigation);
    EXPECT_EQ(got.alertTitleKey, want.alertTitleKey);
    EXPECT_EQ(got.alertMessageKey, want.alertMessageKey);
}

// Expected reaction to a sign-out: notification subscriptions are cancelled whatever the reason,
// and the lock is left at its default. Without a title and message no alert is expected.
AuthorizationReaction signedOut(AuthorizationReaction::Navigation navigation,
                                std::optional<QString> title = {}, std::optional<QString> message = {}) {
    AuthorizationReaction r;
    r.cancelNotificationSubscriptions = true;
    r.navigation = navigation;
    r.alertTitleKey = std::move(title);
    r.alertMessageKey = std::move(message);
    return r;
}

using Nav = AuthorizationReaction::Navigation;

// Expected reaction to a sign-in with a session: consider the lock, with the other fields at their
// defaults.
AuthorizationReaction considered() {
    AuthorizationReaction r;
    r.considerLock = true;
    return r;
}

// A missing reason and the user's own action move nothing and show no alert. A device lock has a
// title but no message, and an authorization error returns to the first page without an alert. Two
// rows expect the default reaction: authorized without a session, and a remote wipe, whose status
// is wipedData and not unauthorized, so that not even the subscriptions are cancelled here.
INSTANTIATE_TEST_SUITE_P(
    Reasons, Reaction,
    testing::Values(
        ReactionCase{"authorized", auth(AuthStateStatus::authorized, 1, 7), considered()},
        ReactionCase{"authorizedWithoutSession", auth(AuthStateStatus::authorized, 1),
                     AuthorizationReaction{}},
        ReactionCase{"ownNoReason", auth(AuthStateStatus::unauthorized), signedOut(Nav::none)},
        ReactionCase{"ownUserAction", auth(AuthStateStatus::unauthorized, 1, {}, LogoutReason::userAction),
                     signedOut(Nav::none)},
        ReactionCase{"deviceLock", auth(AuthStateStatus::unauthorized, 1, {}, LogoutReason::deviceLock),
                     signedOut(Nav::popToFirst, QStringLiteral("message.device_locked_by_admin"))},
        ReactionCase{"emailChange", auth(AuthStateStatus::unauthorized, 1, {}, LogoutReason::emailChange),
                     signedOut(Nav::pushSignInUsername, QStringLiteral("message.email_changed.title"),
                               QStringLiteral("message.email_changed.message"))},
        ReactionCase{"passwordChange",
                     auth(AuthStateStatus::unauthorized, 1, {}, LogoutReason::passwordChange),
                     signedOut(Nav::passwordSignIn, QStringLiteral("message.password_changed.title"),
                               QStringLiteral("message.password_changed.message"))},
        ReactionCase{"localWipe", auth(AuthStateStatus::unauthorized, 1, {}, LogoutReason::localWipeData),
                     signedOut(Nav::popToFirst, QStringLiteral("message.data_deleted.title"),
                               QStringLiteral("message.data_deleted.message"))},
        ReactionCase{"authorizationError",
                     auth(AuthStateStatus::unauthorized, 1, {}, LogoutReason::authorizationError),
                     signedOut(Nav::popToFirst)},
        ReactionCase{"remoteWipe", auth(AuthStateStatus::wipedData, 1, {}, LogoutReason::remoteWipeData),
                     AuthorizationReaction{}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AuthorizationCondition, OnlySessionPresenceOrReasonChangesCount) {
    const ShellAuthState in = auth(AuthStateStatus::authorized, 1, 7);
    // A copy with one field changed, so the result can depend on nothing but the user count.
    ShellAuthState presence = in;
    presence.signedInUserCount = 2; // e.g. a presence change of the same user
    EXPECT_FALSE(authorizationConditionChanges(in, presence));
    // Going from session 7 to 8 does not count, since a session is present on both sides; its id
    // is not compared.
    EXPECT_FALSE(authorizationConditionChanges(in, auth(AuthStateStatus::authorized, 1, 8)));
    EXPECT_TRUE(authorizationConditionChanges(in, auth(AuthStateStatus::unauthorized, 1)));
    EXPECT_TRUE(authorizationConditionChanges(auth(AuthStateStatus::unauthorized, 1), in));
    // Neither side has a session and the status is the same, so the new reason alone makes the
    // change count.
    EXPECT_TRUE(
        authorizationConditionChanges(auth(AuthStateStatus::unauthorized, 1),
                                      auth(AuthStateStatus::unauthorized, 1, {}, LogoutReason::deviceLock)));
}

} // namespace
} // namespace orvo
