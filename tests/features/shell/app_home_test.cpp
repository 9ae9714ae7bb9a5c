#include "features/shell/app_home.h"
#include "foundation/async/broadcast.h"
#include "support/test_support.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace orvo {
namespace {

QString screenName(TopLevelScreen screen) {
    return QString::number(int(screen));
}

class TestAuth : public AuthStateSource {
public:
    ShellAuthState state;
    Broadcast<ShellAuthState> stream;
    ShellAuthState current() const override { return state; }
    Subscription listen(std::function<void(const ShellAuthState&)> listener) override {
        return stream.listen(std::move(listener));
    }
    void appStarted() override {}
    void signOut() override {}
    void clearLogoutError() override {}
};

class TestLock : public LockStateSource {
public:
    LockStatus status = LockStatus::initial;
    Broadcast<LockStatus> stream;
    void set(LockStatus next) {
        status = next;
        stream.add(next);
    }
    LockStatus current() const override { return status; }
    Subscription listen(std::function<void(LockStatus)> listener) override {
        return stream.listen(std::move(listener));
    }
    void considerLockState() override { ++considered; }
    int considered = 0;
};

// The screens AppHome shows that are still on screen.
QStringList shownScreens(const AppHome& home) {
    QStringList names;
    for (const QLabel* label : home.findChildren<QLabel*>(QStringLiteral("screen"))) {
        if (label->isVisibleTo(&home)) {
            names << label->text();
        }
    }
    return names;
}

// A screen whose construction runs the event loop (as one that waits for a reply does)
// lets a newer lock state show its screen meanwhile: only the newest screen stays.
TEST(AppHome, AScreenBuiltWhileTheStateMovesOnLeavesOnlyTheNewestScreen) {
    TestAuth auth;
    auth.state.status = AuthStateStatus::authorized;
    auth.state.sessionUserId = 1001;
    auth.state.signedInUserCount = 1;
    TestLock lock;
    int built = 0;
    const auto factory = [&](TopLevelScreen screen, const ShellAuthState&) -> QWidget* {
        ++built;
        if (screen == TopLevelScreen::home && lock.status == LockStatus::unlocked) {
            lock.set(LockStatus::lockedWithPin);
            test::drainEvents();
        }
        auto* label = new QLabel(screenName(screen));
        label->setObjectName(QStringLiteral("screen"));
        return label;
    };
    AppHome home(auth, lock, factory);
    home.resize(400, 300);
    home.QWidget::show();
    test::drainEvents();
    EXPECT_EQ(home.currentScreen(), TopLevelScreen::loader);

    lock.set(LockStatus::unlocked);
    test::drainEvents();
    EXPECT_EQ(home.currentScreen(), TopLevelScreen::lockPinCode);
    EXPECT_EQ(shownScreens(home), QStringList{screenName(TopLevelScreen::lockPinCode)})
        << shownScreens(home).join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(home.currentWidget()->geometry(), home.rect());
    EXPECT_EQ(built, 3);
}

// A sign-out reason already present when AppHome is made is followed once, at once; later
// states are followed only when the session user comes or goes or the reason changes, so a
// presence change of the signed-in user neither asks for the lock again nor navigates.
TEST(AppHome, FollowsAReasonPresentAtCreationOnceAndThenOnlySessionOrReasonChanges) {
    TestAuth auth;
    auth.state.status = AuthStateStatus::unauthorized;
    auth.state.signedInUserCount = 1;
    auth.state.logoutReason = LogoutReason::deviceLock;
    TestLock lock;
    std::vector<AuthorizationReaction> reactions;
    const auto factory = [](TopLevelScreen screen, const ShellAuthState&) -> QWidget* {
        return new QLabel(screenName(screen));
    };
    AppHome home(auth, lock, factory, [&](const AuthorizationReaction& reaction, const ShellAuthState&) {
        reactions.push_back(reaction);
    });
    test::drainEvents();
    ASSERT_EQ(reactions.size(), 1U) << "the reason at creation is followed once";
    EXPECT_EQ(reactions[0].navigation, AuthorizationReaction::Navigation::popToFirst);
    EXPECT_EQ(reactions[0].alertTitleKey, QStringLiteral("message.device_locked_by_admin"));
    EXPECT_EQ(reactions[0].alertMessageKey, std::nullopt);

    const auto deliver = [&](const ShellAuthState& next) {
        auth.state = next;
        auth.stream.add(next);
        test::drainEvents();
    };
    ShellAuthState same = auth.state;
    same.signedInUserCount = 2;
    deliver(same);
    EXPECT_EQ(reactions.size(), 1U) << "same session and reason: not followed again";

    ShellAuthState signedIn;
    signedIn.status = AuthStateStatus::authorized;
    signedIn.signedInUserCount = 2;
    signedIn.sessionUserId = 1001;
    deliver(signedIn);
    EXPECT_EQ(lock.considered, 1) << "a session that appears asks for the lock decision";
    ASSERT_EQ(reactions.size(), 2U);
    EXPECT_EQ(reactions[1].navigation, AuthorizationReaction::Navigation::none)
        << "nothing else follows a sign-in";
    EXPECT_EQ(reactions[1].alertTitleKey, std::nullopt);

    ShellAuthState presence = signedIn;
    presence.signedInUserCount = 3;
    deliver(presence);
    EXPECT_EQ(lock.considered, 1) << "the same session user: the lock is not asked again";
    EXPECT_EQ(reactions.size(), 2U);

    ShellAuthState own;
    own.status = AuthStateStatus::unauthorized;
    own.signedInUserCount = 3;
    own.logoutReason = LogoutReason::userAction;
    own.endedSessionUserId = 1001;
    deliver(own);
    ASSERT_EQ(reactions.size(), 3U);
    EXPECT_TRUE(reactions[2].cancelNotificationSubscriptions);
    EXPECT_EQ(reactions[2].navigation, AuthorizationReaction::Navigation::none);
    EXPECT_EQ(reactions[2].alertTitleKey, std::nullopt) << "the user's own sign-out shows no alert";
    EXPECT_EQ(lock.considered, 1);
}

} // namespace
} // namespace orvo
