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
    void considerLockState() override {}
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

} // namespace
} // namespace orvo
