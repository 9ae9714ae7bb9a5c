#include "api/networking/networking.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "auth/biometrics_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "features/security/in_app_lockout_dialog.h"
#include "features/security/lock_biometric_screen.h"
#include "features/security/lock_password_cubit.h"
#include "features/security/lock_password_screen.h"
#include "features/security/lock_pin_code_screen.h"
#include "features/security/sign_in_reset_password_screen.h"
#include "features/security/sign_in_support.h"
#include "features/security/sign_up_email_phone_verify_screen.h"
#include "features/security/visit_clock_in_mark.h"
#include "features/security/welcome_container.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/i18n/translations.h"
#include "foundation/platform/platform_settings.h"
#include "foundation/time/clock.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "support/texts.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/kit_buttons.h"

#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// A signed-in Alice with the lock state holders of the composition root, and a
// policy of 3 attempts and 5 minutes.
class LockScreens : public testing::Test {
protected:
    // Brings the fixture to a signed-in, loaded state in a fixed order: trust for the server,
    // start of the auth bloc, sign-in, policy, local record. Each step waits for the one before
    // it. The checks are EXPECT because googletest's ASSERT macros return from the function and
    // cannot be used in a constructor.
    LockScreens() {
        AuthorizationEventsBlocMixin::resetBusForTesting();
        // The device information is kept for the whole process, so only the first test that gets
        // here has to load it.
        if (!DeviceInfoService::isInitialised()) {
            test::await(DeviceInfoService::initialize());
        }
        // The service has its own certificate authority, so its certificate has to be accepted
        // before the auth bloc sends its first request to it.
        test::trustService(m_service->caCertificatePath(), m_service->fingerprint(), m_service->port());
        AuthBlocOptions options;
        options.device.deviceId = QStringLiteral("3f2b8c1e-2f4d-4f8e-9a1b-0c2d3e4f5a6b");
        options.device.deviceOs = QStringLiteral("linux");
        options.defaultAppHost = m_service->host();
        auth = std::make_unique<AuthBloc>(options);
        auth->add(AuthEventAppStarted{});
        // The start event is handled asynchronously; the sign-in begins once the bloc has settled
        // as signed out.
        EXPECT_TRUE(test::waitUntil([&] { return auth->state().status == AuthStateStatus::unauthorized; }));
        test::await(
            auth->authorizeUser(test::alice().identifier, false, test::alice().password, test::alice().id));
        EXPECT_TRUE(test::waitUntil([&] { return auth->state().status == AuthStateStatus::authorized; },
                                    std::chrono::seconds(20)));
        // The numbers in the expectations below come from here: "attempt 2 of 3" from the three
        // failures, and lockouts of just under 5 minutes from the lockout time.
        SecuritySettingsBean policy;
        policy.desktopMaxLoginFailures = 3;
        policy.desktopLockOutTime = 5;
        settings.updateSettingsState(policy);
        local.add(LoadLocalSecurity{test::alice().id, true, std::nullopt});
        // Tests read local.state() right away, so the record has to be loaded before the first
        // test body runs.
        EXPECT_TRUE(test::waitUntil([&] { return local.state().status == StateStatus::success; }));
    }
    // Closes the dependent holders first: the countdown and the lock bloc read the settings, the
    // local record and the auth bloc, which close after them. The last three calls clear state
    // that belongs to the process and would otherwise reach the next test.
    ~LockScreens() override {
        test::await(inAppLockout.close());
        test::await(lockBloc.close());
        test::await(local.close());
        test::await(settings.close());
        test::await(auth->close());
        Networking::destroy();
        CryptoUtil::reset();
        UserStoreManager::setSignedInUserId(std::nullopt);
    }

    // Each call makes a new bundle over the same blocs, so screens built from separate calls share
    // one lock state and one local record. That is how the tests stand in for a restart: a new
    // screen, the old record.
    LockScreenHolders holders() {
        LockScreenHolders made{*auth, settings, local, lockBloc, inAppLockout};
        // The screens report here when the user leaves a lock by another way than unlocking it,
        // such as skip or switch user.
        made.onLeftWithoutUnlock = [this] { ++leftWithoutUnlock; };
        made.clockedInToVisit = isClockedInToVisit;
        return made;
    }
    // Adds up over all screens of a test, so later steps compare with the value before their click
    // or count the earlier ones in.
    int leftWithoutUnlock = 0;

    // Saves the widget once in light and once in dark: the name "lock_password" gives
    // lock_password_light.png and lock_password_dark.png. The widget keeps the given size
    // afterwards, and the theme, which is shared by the process, is put back to light because
    // other checks compare with the light text theme.
    static void shot(QWidget& screen, const QString& name, QSize size = QSize(800, 560)) {
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            // Dropping the palette set in the round before makes palette() return the inherited
            // one, so only the two roles below differ from it.
            screen.setPalette(QPalette());
            QPalette palette = screen.palette();
            palette.setColor(QPalette::Window, AppTheme::instance().current().scaffoldBackground);
            palette.setColor(QPalette::WindowText, AppTheme::instance().current().scheme.onSurface);
            screen.setPalette(palette);
            screen.resize(size);
            // Theme and size changes reach the child widgets through events; without this the
            // picture could show the old colours or layout.
            test::drainEvents();
            // Saving an image does not create folders, so the target folder is made first; an
            // existing one is left as it is.
            QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
            const QString file =
                name + (b == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png"));
            EXPECT_TRUE(
                screen.grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        AppTheme::instance().setBrightness(Brightness::light);
    }

    // The order of the members matters: they are destroyed from the bottom up, so the lock holders
    // go before the settings, the record and the auth bloc they refer to, and the databases go
    // last.
    test::ScratchDatabases m_databases;
    std::unique_ptr<test::LocalService> m_service = std::make_unique<test::LocalService>();
    std::unique_ptr<AuthBloc> auth;
    SecuritySettingsCubit settings;
    LocalSecurityBloc local;
    // auth is still null when this is built, because the constructor body fills it later. The two
    // lambdas therefore look it up at each call instead of keeping a pointer to the bloc.
    LockBloc lockBloc{
        local, settings,
        LockAuthView{[this] { return auth->state().status; }, [this] { return auth->sessionUserOrvoId(); }}};
    InAppLockoutCubit inAppLockout{settings};
};

// Types a password into a shown screen, presses submit and returns once the holder has finished
// with it. What is already in the field stays, so the typed text is added to it. After a right
// password the caller must not rely on the screen still being there.
void submit(LockPassword& screen, const QString& password) {
    screen.passwordInput()->field()->setFocus();
    QTest::keyClicks(screen.passwordInput()->field(), password);
    test::drainEvents(); // the field reports its changes a turn later
    // A QPointer turns null when the widget is deleted, so the wait below can tell a removed
    // screen from a busy one without touching freed memory.
    const QPointer<LockPassword> shown(&screen);
    test::clickAt(screen.submitButton());
    // A wrong password is counted in the app database before the screen says so; a right
    // one may take the screen away.
    EXPECT_TRUE(test::waitUntil([&] { return !shown || !shown->isProcessing(); }));
    test::drainEvents();
}

// The lock password holder against the stand-in, intent by intent: what a sequence of
// passwords leaves in its state. The policy allows 3 attempts.
TEST_F(LockScreens, LockPasswordHolderChecksCountsAndAcceptsByIntent) {
    const QString right = test::alice().password;
    const QString wrong = QStringLiteral("wrong-password");
    // One run of the holder: the passwords are submitted in order, and the other fields are what
    // its state must hold after the last one. An empty error stands for no error; accepted and
    // cleared are counts, not flags.
    struct Case {
        const char* name;
        LockPasswordIntent intent;
        std::vector<QString> passwords;
        QString error;
        int attempts;
        int accepted;
        int cleared;
    };
    // A wrong password clears the field each time, a too short one does not. A right one clears it
    // once after an inactivity lock (wrong then right gives 2), twice at start and not at all
    // before a PIN deletion. An accepted password leaves the earlier error and count in the state,
    // so "right after a wrong one" still ends with attempt 1 of 3.
    const std::vector<Case> cases = {
        {"too short: not compared",
         LockPasswordIntent::unlockTimeout,
         {QStringLiteral("abcde")},
         QStringLiteral("Use at least 6 characters"),
         0,
         0,
         0},
        {"wrong after an inactivity lock is counted",
         LockPasswordIntent::unlockTimeout,
         {wrong, wrong},
         QStringLiteral("Wrong password, attempt 2 of 3"),
         2,
         0,
         2},
        {"wrong before a PIN reset is not counted",
         LockPasswordIntent::confirmPinReset,
         {wrong, wrong, wrong},
         QStringLiteral("Wrong password"),
         0,
         0,
         3},
        {"right before a PIN deletion", LockPasswordIntent::confirmPinDelete, {right}, QString(), 0, 1, 0},
        {"right after a wrong one",
         LockPasswordIntent::unlockTimeout,
         {wrong, right},
         QStringLiteral("Wrong password, attempt 1 of 3"),
         1,
         1,
         2},
        {"at start the server refuses",
         LockPasswordIntent::unlockApp,
         {wrong},
         QStringLiteral("Invalid identifier or password"),
         0,
         0,
         1},
        {"at start the server signs in", LockPasswordIntent::unlockApp, {right}, QString(), 0, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's blocs, but a holder that was not asked to restore starts
        // from zero: the second case ends with 2 attempts and the third, right after it, expects
        // 0.
        LockPasswordCubit holder(holders(), c.intent);
        for (const QString& password : c.passwords) {
            holder.submit(password);
            // The unlockApp cases wait for an answer from the server, so the limit is 20 seconds.
            // The next password may go in only when the last one is done.
            ASSERT_TRUE(
                test::waitUntil([&] { return !holder.state().processing; }, std::chrono::seconds(20)));
        }
        test::drainEvents();
        EXPECT_EQ(holder.state().error.value_or(QString()), c.error);
        EXPECT_EQ(holder.state().failedAttempts, c.attempts);
        EXPECT_EQ(holder.state().accepted, c.accepted);
        EXPECT_EQ(holder.state().fieldCleared, c.cleared);
        // No case reaches the policy's maximum: the one with three wrong passwords does not count
        // them.
        EXPECT_FALSE(holder.state().lockedOut);
    }
}

// The maximum locks for the policy's minutes, kept in the local record: a new holder
// (the next screen, a restart) resumes it, and the right password is refused meanwhile.
TEST_F(LockScreens, LockPasswordHolderLocksAtTheMaximumAndANewHolderResumesIt) {
    LockPasswordCubit holder(holders(), LockPasswordIntent::unlockTimeout);
    // Three wrong passwords equal the policy's maximum, so the third one has to lock.
    for (int i = 0; i < 3; ++i) {
        holder.submit(QStringLiteral("wrong-password"));
        ASSERT_TRUE(test::waitUntil([&] { return !holder.state().processing; }));
    }
    test::drainEvents();
    EXPECT_TRUE(holder.state().lockedOut);
    // Only the start is compared, since the remaining time in the text keeps running down.
    EXPECT_TRUE(holder.state().error.value_or(QString()).startsWith(
        QStringLiteral("Too many attempts. Try again in 0")));
    // The time left starts at 5:00 and falls while the test runs, so it is held between 4:55 and
    // 5:00 instead of compared with one value.
    EXPECT_GT(holder.lockoutLeft(), std::chrono::minutes(4) + std::chrono::seconds(55));
    EXPECT_LE(holder.lockoutLeft(), std::chrono::minutes(5));
    holder.submit(test::alice().password);
    EXPECT_EQ(holder.state().accepted, 0) << "locked out: not even the right password";
    // The holder locks first and the local record follows; the next holder takes the lockout from
    // the record, so the test waits for it to arrive.
    ASSERT_TRUE(test::waitUntil([&] { return local.state().passwordLoginLockedUntil.has_value(); }));

    LockPasswordCubit next(holders(), LockPasswordIntent::unlockApp);
    EXPECT_FALSE(next.state().lockedOut) << "resumed only when asked (the screen shows)";
    // Takes over the kept lockout with its original end, so the time left goes on from before
    // instead of starting again at 5 minutes. The bound is 4:50 because the steps above have
    // already used some of it.
    next.restore();
    EXPECT_TRUE(next.state().lockedOut);
    EXPECT_GT(next.lockoutLeft(), std::chrono::minutes(4) + std::chrono::seconds(50));
}

// The count and the lockout of the inactivity lock's password page outlive the page and
// the user's local security entry in the secret store: a second page counts on from the
// first one's two wrong passwords, and once locked, a page opened after the entry was
// removed (and the record reloaded without it) is locked still.
TEST_F(LockScreens, PasswordAttemptsAndTheLockoutOutliveThePageAndTheSecretStoreEntry) {
    // One wrong password up to the settled state. The ASSERT leaves this lambda only, not the test
    // that calls it.
    const auto wrongOn = [&](LockPasswordCubit& holder) {
        holder.submit(QStringLiteral("wrong-password"));
        ASSERT_TRUE(test::waitUntil([&] { return !holder.state().processing; }));
        test::drainEvents();
    };
    {
        LockPasswordCubit first(holders(), LockPasswordIntent::unlockTimeout);
        first.restore();
        wrongOn(first);
        wrongOn(first);
        EXPECT_EQ(first.state().error.value_or(QString()), QStringLiteral("Wrong password, attempt 2 of 3"));
        // The first holder is closed and destroyed before the second one is made, so the second
        // can learn of the two attempts only from what was stored.
        test::await(first.close());
    }
    LockPasswordCubit second(holders(), LockPasswordIntent::unlockTimeout);
    second.restore();
    // The stored count arrives some time after restore() has returned. The next wrong password has
    // to wait for it, or it would be counted as the first instead of the third.
    ASSERT_TRUE(test::waitUntil([&] { return second.state().failedAttempts == 2; }))
        << "the second page knows of the first page's attempts";
    wrongOn(second);
    EXPECT_TRUE(second.isLockedOut()) << "the third wrong password in all locks";
    ASSERT_TRUE(test::waitUntil([&] { return local.state().passwordLoginLockedUntil.has_value(); }));
    test::await(second.close());

    // The entry's key is the user id followed by the suffix; an id of 7 would give
    // "7_local_security". The check that it exists makes sure that the removal below takes
    // something away.
    const QString entry = QString::number(test::alice().id) + QStringLiteral("_local_security");
    ASSERT_TRUE(m_databases.secrets()->entries().contains(entry));
    test::await(m_databases.secrets()->remove(entry));
    local.add(LoadLocalSecurity{test::alice().id, false, std::nullopt});
    // The status alone may still be the success of the earlier load. The missing lockout time
    // shows that the record was read again without the entry.
    ASSERT_TRUE(test::waitUntil([&] {
        return local.state().status == StateStatus::success && !local.state().passwordLoginLockedUntil;
    }));
    LockPasswordCubit third(holders(), LockPasswordIntent::unlockTimeout);
    third.restore();
    // The reloaded record no longer has a lockout, so this one has to come from the count kept
    // apart from the secret store. The bound below shows that it is the first lockout running on,
    // not a new one refused at once.
    EXPECT_TRUE(test::waitUntil([&] { return third.isLockedOut(); })) << "the lockout holds";
    EXPECT_GT(third.lockoutLeft(), std::chrono::minutes(4) + std::chrono::seconds(50));
    third.submit(test::alice().password);
    test::drainEvents();
    EXPECT_EQ(third.state().accepted, 0) << "not even the right password while locked out";
}

// Follows the same count as the holder tests, but through the widgets: what the error line says,
// what stays in the field and what can still be typed or pressed.
TEST_F(LockScreens, PasswordLockCountsWrongPasswordsAndLocksAlsoWithTheServiceStopped) {
    LockPassword screen(std::make_unique<LockPasswordCubit>(holders(), LockPasswordIntent::unlockTimeout));
    screen.show();
    test::drainEvents();

    submit(screen, QStringLiteral("abcde"));
    EXPECT_EQ(screen.errorText(), QStringLiteral("Use at least 6 characters"));
    EXPECT_EQ(screen.failedAttempts(), 0) << "too short: nothing compared or counted";
    // A too short password is not cleared by the screen, so it has to be removed here or the next
    // one would be typed behind it.
    screen.passwordInput()->field()->clear();
    test::drainEvents();

    // From here on there is no server, and the counting, the locking and the restored lockout
    // below have to work without one.
    m_service.reset(); // the check is local: the stand-in is not needed
    submit(screen, QStringLiteral("wrong-password"));
    EXPECT_EQ(screen.errorText(), QStringLiteral("Wrong password, attempt 1 of 3"));
    EXPECT_TRUE(screen.passwordInput()->text().isEmpty()) << "a failed password does not stay in the field";
    shot(screen, QStringLiteral("lock_password_error"));
    submit(screen, QStringLiteral("wrong-password"));
    EXPECT_EQ(screen.errorText(), QStringLiteral("Wrong password, attempt 2 of 3"));
    submit(screen, QStringLiteral("wrong-password"));
    EXPECT_TRUE(screen.isLockedOut());
    EXPECT_TRUE(screen.errorText().startsWith(QStringLiteral("Too many attempts. Try again in 0")))
        << screen.errorText().toStdString();
    EXPECT_FALSE(screen.passwordInput()->field()->isEnabled()) << "the lockout takes no typing";
    // Keys sent to the disabled field must not arrive, not even those of the right password.
    QTest::keyClicks(screen.passwordInput()->field(), test::alice().password);
    test::drainEvents();
    EXPECT_TRUE(screen.passwordInput()->text().isEmpty());
    EXPECT_FALSE(screen.submitButton()->isEnabled());
    // The click on the disabled button must leave the lock as it is; the state is checked as well
    // as the button.
    test::clickAt(screen.submitButton());
    EXPECT_NE(lockBloc.state().status, lock::LockStatus::unlocked) << "no password is taken while locked out";
    ASSERT_TRUE(test::waitUntil([&] { return local.state().passwordLoginLockedUntil.has_value(); }));
    // Whole minutes left, cut off by the integer division: 299,500 ms divided by 60,000 gives 4.
    // Only a full 300,000 ms would give 5, and some time has passed since the lock.
    const qint64 minutes =
        (local.state().passwordLoginLockedUntil->toMSecsSinceEpoch() - QDateTime::currentMSecsSinceEpoch()) /
        60'000;
    EXPECT_EQ(minutes, 4) << "the policy's 5 minutes, a moment of which has passed";
    shot(screen, QStringLiteral("lock_password_locked"));

    // A new screen (as after a restart) restores the kept lock-out.
    LockPassword again(std::make_unique<LockPasswordCubit>(holders(), LockPasswordIntent::unlockTimeout));
    // Showing the screen is what makes its holder take up the kept lockout; a holder that was
    // merely built does not have it yet.
    again.show();
    test::drainEvents();
    EXPECT_TRUE(again.isLockedOut());
}

// The unlock screens name the signed-in user with the avatar; the PIN set-up and the
// password confirmations before a PIN change do not.
TEST_F(LockScreens, UnlockScreensShowTheSignedInUsersNameAndAvatar) {
    ASSERT_TRUE(auth->state().sessionUser);
    const AppUserEntity& user = *auth->state().sessionUser;
    const QString name = lockUserName(user);
    ASSERT_FALSE(name.isEmpty());
    std::optional<QString> picture;
    if (user.avatar) {
        const auto& thumbnail = user.avatar->thumbnailUrl;
        // The thumbnail goes first, and the full picture is used if there is no thumbnail or its
        // address is empty. Without an avatar the value stays unset, and the widget must then have
        // no picture address either.
        picture = thumbnail && !thumbnail->isEmpty() ? *thumbnail : user.avatar->url;
    }
    // Each row pairs a factory with a way to get the headline. The static_cast in the second has
    // to name the type the first one creates, so the two must be changed together.
    const struct {
        std::function<QWidget*()> make;
        std::function<LockUserHeadline*(QWidget*)> headline;
        bool shown;
        const char* what;
    } cases[] = {
        {[&] {
             return new LockPassword(
                 std::make_unique<LockPasswordCubit>(holders(), LockPasswordIntent::unlockTimeout));
         },
         [](QWidget* w) { return static_cast<LockPassword*>(w)->headline(); }, true,
         "password unlockTimeout"},
        {[&] {
             return new LockPassword(
                 std::make_unique<LockPasswordCubit>(holders(), LockPasswordIntent::unlockApp));
         },
         [](QWidget* w) { return static_cast<LockPassword*>(w)->headline(); }, true, "password unlockApp"},
        {[&] {
             return new LockPassword(
                 std::make_unique<LockPasswordCubit>(holders(), LockPasswordIntent::confirmPinReset));
         },
         [](QWidget* w) { return static_cast<LockPassword*>(w)->headline(); }, false,
         "password confirmPinReset"},
        {[&] { return new LockPinCode(holders(), LockPinIntent::unlockTimeout); },
         [](QWidget* w) { return static_cast<LockPinCode*>(w)->headline(); }, true, "PIN unlockTimeout"},
        {[&] { return new LockPinCode(holders(), LockPinIntent::firstRun); },
         [](QWidget* w) { return static_cast<LockPinCode*>(w)->headline(); }, true, "PIN firstRun"},
        {[&] { return new LockPinCode(holders(), LockPinIntent::createPin); },
         [](QWidget* w) { return static_cast<LockPinCode*>(w)->headline(); }, false, "PIN createPin"},
        {[&] { return new LockBiometric(holders(), BiometricIntent::pinSet); },
         [](QWidget* w) { return w->findChild<LockUserHeadline*>(); }, true, "biometric pinSet"},
    };
    for (const auto& c : cases) {
        // The factories return a bare new widget without a parent, so the loop owns it and deletes
        // it at the end of its round.
        std::unique_ptr<QWidget> screen(c.make());
        LockUserHeadline* headline = c.headline(screen.get());
        // Both directions are checked: the unlocks must have the headline, and the set-up and
        // confirmation screens must return null. The null case then skips the rest.
        ASSERT_EQ(headline != nullptr, c.shown) << c.what;
        if (headline) {
            EXPECT_EQ(headline->name(), name) << c.what;
            EXPECT_EQ(headline->avatar()->initials(), avatarInitials(name)) << c.what;
            EXPECT_EQ(headline->avatar()->imageAddress(), picture) << c.what;
            // The frame's heading, as on the password screen: the greeting, a 32 avatar and the
            // name, in the headline style, above the screen's own content.
            auto* container = screen->findChild<WelcomeContainer*>();
            ASSERT_TRUE(container) << c.what;
            // The point size of the initials grows with the avatar, by 15 points for a size of 40,
            // so a size of 32 gives 32 * 15 / 40 = 12.
            EXPECT_DOUBLE_EQ(headline->avatar()->initialsPointSize(), 32 * 15.0 / 40.0)
                << c.what; // a 32 avatar
            bool greets = false;
            for (const QLabel* label : headline->findChildren<QLabel*>()) {
                // The greeting is one of several labels in the headline, so a single match among
                // them is enough.
                greets =
                    greets || label->text() == signInText(QStringLiteral("label.head.signIn_password_line"));
            }
            EXPECT_TRUE(greets) << c.what;
            EXPECT_DOUBLE_EQ(headline->font().pointSizeF(),
                             AppTextTheme::fromBrightness(Brightness::light).headline.font().pointSizeF())
                << c.what;
            EXPECT_EQ(headline->palette().color(QPalette::WindowText),
                      currentTheme().textTheme.headline.color)
                << c.what << ": the headline style's colour, not the lock frame's text colour";
            // Positions exist only after the layout has run, so the screen gets a size and is
            // shown before anything is measured.
            screen->resize(800, 900);
            screen->show();
            test::drainEvents();
            // The lower edge in the container's coordinates. The labels below are mapped to the
            // same container, which makes the two y values comparable even with different parents.
            const int headlineBottom = headline->mapTo(container, QPoint(0, headline->height())).y();
            for (const QLabel* label : screen->findChildren<QLabel*>()) {
                // Looks for the password and the PIN title outside the headline. Hidden labels are
                // passed over because they have no place in the layout.
                if (label->isVisible() && !headline->isAncestorOf(label) &&
                    (label->text() == lockText(QStringLiteral("label.signIn_password")) ||
                     label->text() == lockText(QStringLiteral("label.head.use")))) {
                    EXPECT_LT(headlineBottom, label->mapTo(container, QPoint(0, 0)).y()) << c.what;
                }
            }
            screen->hide();
        }
    }
}

// A server lock-out of the start-up password screen makes the field read-only with a
// Refresh; only the administrator's unlock ends it, locked and unlocked keep it.
// A lock screen's frame shows the organisation's brand logo the holders name (here its
// picture never arrives, so the product logo stays at the top and a small one sits above
// the footer); without one, only the product logo.
TEST_F(LockScreens, TheFrameTakesTheBrandLogoOfTheHolders) {
    // A changed copy of the bundle: the callback is set on it alone, so the plain screen further
    // down, built from a new call of holders(), has no brand logo.
    LockScreenHolders branded = holders();
    branded.brandLogoUrl = [] {
        return std::optional<QString>(QStringLiteral("https://brand.test/logo.png"));
    };
    LockPassword withBrand(std::make_unique<LockPasswordCubit>(branded, LockPasswordIntent::unlockTimeout));
    auto* frame = withBrand.findChild<WelcomeContainer*>();
    ASSERT_TRUE(frame);
    // The logo in the footer depends on a brand address being given and not on the picture being
    // loaded, as it is there right after construction.
    EXPECT_TRUE(frame->footerLogo()) << "the small product logo above the footer";
    LockPassword plain(std::make_unique<LockPasswordCubit>(holders(), LockPasswordIntent::unlockTimeout));
    ASSERT_TRUE(plain.findChild<WelcomeContainer*>());
    EXPECT_FALSE(plain.findChild<WelcomeContainer*>()->footerLogo());
}

// The lockout here comes from the server's refusal and not from counted attempts. The test follows
// it into the screen and the record, then presses Refresh under three device states and checks
// which of them lifts it.
TEST_F(LockScreens, RefreshEndsTheServersLockoutOnlyAfterTheAdministratorsUnlock) {
    m_service->configure(
        Json{{"fail_status", {{"/sign_in", 422}}},
             {"fail_message", {{"/sign_in", "Locked after 3 attempts, please try again in 15 minutes"}}}});
    LockPassword screen(std::make_unique<LockPasswordCubit>(holders(), LockPasswordIntent::unlockApp));
    screen.show();
    test::drainEvents();
    EXPECT_FALSE(screen.refreshButton()->isVisible()) << "no Refresh while the field can be used";
    // The password is the right one, so the lockout can come only from the server's answer.
    submit(screen, test::alice().password);
    ASSERT_TRUE(test::waitUntil([&] { return screen.isLockedOut(); })) << screen.errorText().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return local.state().passwordLoginLockedUntil.has_value(); }));
    // At least 14 of the 15 minutes have to be left, which gives the steps since the answer a
    // minute to spare.
    EXPECT_GE(local.state().passwordLoginLockedUntil->toMSecsSinceEpoch(),
              QDateTime::currentMSecsSinceEpoch() + 14 * 60'000)
        << "the 15 minutes the server states";
    EXPECT_TRUE(screen.passwordInput()->field()->isReadOnly());
    EXPECT_FALSE(screen.passwordInput()->field()->isEnabled());
    EXPECT_TRUE(screen.refreshButton()->isVisible());
    shot(screen, QStringLiteral("lock_password_refresh"));

    const auto refreshWith = [&](const char* lockState) {
        m_service->resetRequests();
        m_service->configure(Json{{"device",
                                   {{"device_uuid", DeviceInfoService::deviceInfo().deviceId.toStdString()},
                                    {"lock_state", lockState}}}});
        test::clickAt(screen.refreshButton());
        // Read straight after the click without running events, so the screen has to mark itself
        // busy within the click.
        EXPECT_TRUE(screen.isRefreshing());
        EXPECT_FALSE(screen.refreshButton()->isEnabled()) << "one refresh at a time";
        EXPECT_TRUE(test::waitUntil([&] { return !screen.isRefreshing(); }));
        EXPECT_EQ(m_service->requestsTo(QStringLiteral("/device_status")).size(), 1U) << lockState;
    };
    // Neither state is the administrator's unlock, so the holder and the local record must both
    // keep the lockout.
    for (const char* keeps : {"locked", "unlocked"}) {
        refreshWith(keeps);
        EXPECT_TRUE(screen.isLockedOut()) << keeps;
        EXPECT_TRUE(local.state().passwordLoginLockedUntil.has_value()) << keeps;
    }
    // The one state that lifts the lockout. The error, the field and the button return to normal
    // together, and the record follows a little later, hence the wait at the end.
    refreshWith("unlocking");
    EXPECT_FALSE(screen.isLockedOut());
    EXPECT_TRUE(screen.errorText().isEmpty());
    EXPECT_FALSE(screen.passwordInput()->field()->isReadOnly());
    EXPECT_TRUE(screen.passwordInput()->field()->isEnabled());
    EXPECT_FALSE(screen.refreshButton()->isVisible());
    ASSERT_TRUE(test::waitUntil([&] { return !local.state().passwordLoginLockedUntil.has_value(); }));
}

TEST_F(LockScreens, RightPasswordUnlocksAndRestartsTheInactivityLock) {
    LockPassword screen(std::make_unique<LockPasswordCubit>(holders(), LockPasswordIntent::unlockTimeout));
    screen.show();
    test::drainEvents();
    shot(screen, QStringLiteral("lock_password"));
    submit(screen, test::alice().password);
    ASSERT_TRUE(test::waitUntil([&] { return lockBloc.state().status == lock::LockStatus::unlocked; }));
    // The right password has two effects: the lock bloc is unlocked, and the inactivity countdown
    // starts again so that the next idle time can lock.
    EXPECT_EQ(inAppLockout.state().status, InAppLockoutStatus::running);
    EXPECT_TRUE(screen.passwordInput()->text().isEmpty());
}

// The countdown on the injected clock runs out over the home window: the opaque lock
// dialog covers it and takes no pop; Unlock leads to the password screen, whose right
// password brings the home window and its title back with the countdown running.
TEST_F(LockScreens, TheInactivityLockCoversTheHomeWindowUntilThePasswordIsGiven) {
    // Made before the countdown, which has to take its time from this clock; the minutes below
    // pass through advance() and not by waiting.
    FakeClock clock;
    // A countdown made on the injected clock, over a policy of 5 minutes (313 s).
    SecuritySettingsCubit policyHolder;
    // The fixture's own countdown stays out of this test. The bundle below carries this one in its
    // place, so the dialog and the password screen act on the countdown that the fake clock
    // drives.
    InAppLockoutCubit countdown(policyHolder);
    SecuritySettingsBean fiveMinutes = settings.state().securitySettings;
    fiveMinutes.desktopMaxInactivityTime = 5;
    fiveMinutes.desktopRememberPassword = false;
    policyHolder.updateSettingsState(fiveMinutes);
    FakeClock::flush();
    const LockScreenHolders lockHolders{*auth, settings, local, lockBloc, countdown};
    // Declared after the bundle and the countdown, so the window and the screens in it are
    // destroyed before what they use.
    test::NavigatorWindow home;
    home.window.setWindowTitle(QStringLiteral("VivaDODU"));
    QWidget* first = home.navigator->top()->content();
    // Connects the countdown with the navigator: it puts up the lock dialog when the time is over.
    // It has to exist before the clock moves on.
    new InAppHomeLockoutHandler(first, *home.navigator, lockHolders);
    countdown.activate(true);
    ASSERT_EQ(countdown.state().status, InAppLockoutStatus::running);
    // One second short of the 313: the first advance must leave only the home route, and the
    // second one brings the dialog as route number two.
    clock.advance(std::chrono::seconds(312));
    test::drainEvents();
    EXPECT_EQ(home.navigator->depth(), 1) << "not yet";
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(test::waitUntil([&] { return home.navigator->depth() == 2; }));

    const Route* lockRoute = home.navigator->top();
    EXPECT_EQ(lockRoute->nameOrEmpty(), QStringLiteral("InAppLockout"));
    EXPECT_EQ(lockRoute->barrierColor, QColor::fromRgba(0xFF003553));
    EXPECT_EQ(lockRoute->barrierColor.alpha(), 255) << "nothing of the window shows through";
    EXPECT_EQ(home.window.windowTitle(), QStringLiteral("Locked"));
    auto* dialog = qobject_cast<InAppLockoutDialog*>(lockRoute->content());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title(), QStringLiteral("Locked for inactivity"));
    EXPECT_EQ(dialog->message(),
              QStringLiteral("The application locked itself after 5 minutes without activity."));
    EXPECT_EQ(dialog->width(), InAppLockoutDialog::kWidth);
    // Back navigation and Escape are the two usual ways out of a dialog, and neither may remove
    // this route.
    EXPECT_FALSE(home.navigator->maybePop()) << "the lock cannot be dismissed";
    QTest::keyClick(dialog, Qt::Key_Escape);
    test::drainEvents();
    EXPECT_EQ(home.navigator->top()->nameOrEmpty(), QStringLiteral("InAppLockout"));
    // The countdown is locked already, so another lock must leave the depth at 2: the home route
    // and the one dialog.
    countdown.forceLock(); // a second lock shows no second dialog
    test::drainEvents();
    EXPECT_EQ(home.navigator->depth(), 2);
    shot(home.window, QStringLiteral("inactivity_lock"));

    test::clickAt(dialog->unlockButton());
    // The dialog goes and the password screen comes, so the depth ends at 2 again; the name of the
    // top route tells the two apart.
    ASSERT_TRUE(
        test::waitUntil([&] { return home.navigator->top()->nameOrEmpty() == LockPassword::kRoute.name(); }));
    EXPECT_EQ(home.navigator->depth(), 2) << "back to the first route, then the password screen";
    auto* password = qobject_cast<LockPassword*>(home.navigator->top()->content());
    ASSERT_NE(password, nullptr);
    // This removes the screen that password points to, so the pointer is not used after the call.
    submit(*password, test::alice().password);
    ASSERT_TRUE(test::waitUntil([&] { return home.navigator->depth() == 1; }));
    // The countdown has to be running again, or the window would not lock a second time.
    EXPECT_EQ(countdown.state().status, InAppLockoutStatus::running);
    EXPECT_EQ(home.window.windowTitle(), QStringLiteral("VivaDODU"));
    // The countdown follows the policy holder, so it is closed first.
    test::await(countdown.close());
    test::await(policyHolder.close());
}

// "Forgot password" on the password lock asks the session's server for the signed-in
// user's code destinations and opens the reset over them; its code goes out to the
// same server. The PIN confirmations offer no reset.
// The lock card counts its minutes in words: one minute, not "1 minutes".
TEST_F(LockScreens, TheInactivityLockCardNamesItsMinutesInTheRightNumber) {
    // Zero takes the plural as in "0 minutes"; one is the only value here with the singular.
    const struct {
        int minutes;
        const char* message;
    } cases[] = {
        {1, "The application locked itself after 1 minute without activity."},
        {2, "The application locked itself after 2 minutes without activity."},
        {0, "The application locked itself after 0 minutes without activity."},
    };
    for (const auto& c : cases) {
        // A new pair for each row, so that no minutes from the row before can show up in the
        // message.
        SecuritySettingsCubit policyHolder;
        InAppLockoutCubit countdown(policyHolder);
        SecuritySettingsBean policy = settings.state().securitySettings;
        policy.desktopMaxInactivityTime = c.minutes;
        policyHolder.updateSettingsState(policy);
        test::drainEvents();
        // The policy reaches the countdown through events. The dialog gets its minutes from the
        // countdown, so they have to be there before it is built.
        ASSERT_EQ(countdown.state().maxInactivityTime, std::chrono::minutes(c.minutes));
        // The dialog stands alone here, without a navigator, and its callback does nothing because
        // only the text is checked.
        InAppLockoutDialog dialog({*auth, settings, local, lockBloc, countdown}, [] {});
        dialog.show();
        test::drainEvents();
        EXPECT_EQ(dialog.message(), QString::fromUtf8(c.message)) << c.minutes;
        test::await(countdown.close());
        test::await(policyHolder.close());
    }
}

// Follows the way out of a forgotten password through three pages on one navigator: password lock,
// reset with the offered destinations, entry of the code.
TEST_F(LockScreens, ForgotPasswordOnThePasswordLockOpensTheResetOnTheSessionsServer) {
    test::NavigatorWindow home;
    auto* screen =
        new LockPassword(std::make_unique<LockPasswordCubit>(holders(), LockPasswordIntent::unlockTimeout));
    home.navigator->push(RouteSettings{LockPassword::kRoute.name(), std::nullopt}, screen);
    test::drainEvents();
    ASSERT_NE(screen->forgotButton(), nullptr);
    // Drops the requests of the sign-in, so a call to /identifier_info seen later must come from
    // the button.
    m_service->resetRequests();
    test::clickAt(screen->forgotButton());
    ASSERT_TRUE(test::waitUntil(
        [&] { return home.navigator->top()->nameOrEmpty() == SignInResetPassword::routeName(); }));
    EXPECT_FALSE(m_service->requestsTo(QStringLiteral("/identifier_info")).empty());
    auto* reset = qobject_cast<SignInResetPassword*>(home.navigator->top()->content());
    ASSERT_NE(reset, nullptr);
    RecoveryOptionCard* email = nullptr;
    // The cards show masked addresses, so the expected address is masked in the same way before
    // comparing. If no card fits, email stays null and the test ends there.
    for (RecoveryOptionCard* card : reset->cards()) {
        if (card->shownValue() == maskedDestination(test::alice().identifier)) {
            email = card;
        }
    }
    ASSERT_NE(email, nullptr) << "the server's e-mail destination is offered";
    test::clickAt(email);
    test::drainEvents();
    test::clickAt(reset->nextButton());
    ASSERT_TRUE(test::waitUntil(
        [&] { return home.navigator->top()->nameOrEmpty() == QStringLiteral("SignUpEmailPhoneVerify"); }));
    ASSERT_TRUE(test::waitUntil(
        [&] { return !m_service->requestsTo(QStringLiteral("/send_verification")).empty(); }));
    EXPECT_EQ(m_service->verificationCode(test::alice().identifier).size(), 5);

    LockPassword confirm(
        std::make_unique<LockPasswordCubit>(holders(), LockPasswordIntent::confirmPinDelete));
    EXPECT_EQ(confirm.forgotButton(), nullptr);
}

// The PIN counterpart of the password lock: two counted mistakes, a third that locks, a new screen
// that is locked still, and a fresh start after the lockout has been removed.
TEST_F(LockScreens, WrongPinsLockAfterTheMaximum) {
    local.add(SetPin{test::alice().id, QStringLiteral("2468")});
    ASSERT_TRUE(test::waitUntil([&] {
        return local.state().status == StateStatus::success && local.state().pinSettings->pinEnabled;
    }));
    // The record must not hold the typed digits in readable form.
    EXPECT_FALSE(local.state().pinSettings->pin.contains(QStringLiteral("2468"))) << "only its hash";
    LockPinCode screen(holders(), LockPinIntent::unlockTimeout);
    screen.show();
    test::drainEvents();
    EXPECT_EQ(screen.pinLength(), 4);
    int attempt = 0;
    // There is no submit button to press: the fourth digit sets off the check, because the kept
    // PIN has four. The count is awaited before the next PIN is typed, so that its digits do not
    // fall into a running check.
    for (const char* pin : {"1111", "2222"}) {
        QTest::keyClicks(screen.pinField(), QString::fromLatin1(pin));
        ++attempt;
        ASSERT_TRUE(test::waitUntil([&] { return screen.failedAttempts() == attempt; }));
    }
    EXPECT_EQ(screen.errorLine(), QStringLiteral("Incorrect PIN, attempt 2 of 3"));
    EXPECT_EQ(local.state().failedPinAttempts, 2) << "counted in the local record";
    shot(screen, QStringLiteral("lock_pin_error"));
    QTest::keyClicks(screen.pinField(), QStringLiteral("3333"));
    // Two attempts are on record, so the third mistake reaches the policy's 3 and turns off the
    // field.
    ASSERT_TRUE(test::waitUntil([&] { return screen.isPinLoginLocked(); }));
    EXPECT_FALSE(screen.pinField()->isEnabled());
    EXPECT_TRUE(screen.errorLine().startsWith(QStringLiteral("PIN entry locked")))
        << screen.errorLine().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return local.state().pinLoginLockedUntil.has_value(); }));

    // A second screen over the same local record. It gets no attempts of its own, so its lock has
    // to come from the record.
    LockPinCode restarted(holders(), LockPinIntent::unlockTimeout);
    restarted.show();
    test::drainEvents();
    EXPECT_TRUE(restarted.isPinLoginLocked()) << "the kept lock-out holds after a restart";

    // An event without an end time takes the lockout out of the record, which stands for its
    // running out without the wait of 5 minutes.
    local.add(PinLoginLockedEvent{std::nullopt, test::alice().id});
    ASSERT_TRUE(test::waitUntil([&] { return !local.state().pinLoginLockedUntil.has_value(); }));
    LockPinCode fresh(holders(), LockPinIntent::unlockTimeout);
    fresh.show();
    test::drainEvents();
    EXPECT_EQ(fresh.failedAttempts(), 0) << "the lockout's end gives fresh attempts";
    QTest::keyClicks(fresh.pinField(), QStringLiteral("2468"));
    // The right PIN has to work again and go all the way to the lock bloc.
    ASSERT_TRUE(test::waitUntil([&] { return lockBloc.state().status == lock::LockStatus::unlocked; }));
}

// The PIN entry that reaches the policy's maximum tells the user for how long it is locked,
// in the right number: one minute, not "1 minutes".
struct LockoutAlertCase {
    int minutes;
    const char* alert;
};

// Adds a parameter to the existing fixture. TEST_P needs both bases, and the whole sign-in runs
// again for each value.
class LockoutAlert : public LockScreens, public testing::WithParamInterface<LockoutAlertCase> {};

TEST_P(LockoutAlert, TheWrongPinThatLocksShowsTheLockoutAlertWithThePolicysMinutes) {
    SecuritySettingsBean policy = settings.state().securitySettings;
    // Only the minutes change; the maximum of 3 attempts from the fixture still applies, so the
    // third wrong PIN below is the one that locks.
    policy.desktopLockOutTime = GetParam().minutes;
    settings.updateSettingsState(policy);
    local.add(SetPin{test::alice().id, QStringLiteral("2468")});
    ASSERT_TRUE(
        test::waitUntil([&] { return local.state().pinSettings && local.state().pinSettings->pinEnabled; }));
    // The alert is a route of its own, so the screen has to sit on a navigator for it to appear
    // and be found.
    test::NavigatorWindow home;
    auto* screen = new LockPinCode(holders(), LockPinIntent::unlockTimeout);
    home.navigator->push(RouteSettings{LockPinCode::kRoute.name(), std::nullopt}, screen);
    test::drainEvents();
    for (const char* pin : {"1111", "2222"}) {
        // Compares with the count before typing, so each PIN has to add exactly one attempt.
        const int before = screen->failedAttempts();
        QTest::keyClicks(screen->pinField(), QString::fromLatin1(pin));
        ASSERT_TRUE(test::waitUntil([&] { return screen->failedAttempts() == before + 1; }));
    }
    EXPECT_EQ(home.navigator->top()->content(), screen) << "no alert before the lockout";
    QTest::keyClicks(screen->pinField(), QStringLiteral("3333"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return home.navigator->top()->nameOrEmpty() == QStringLiteral("AlertModal"); }));
    QStringList texts;
    // Collects the text of each label in the alert. The expected line must be one of them in full,
    // and the collected list is printed if it is not.
    for (const QLabel* label : home.navigator->top()->content()->findChildren<QLabel*>()) {
        texts << label->text();
    }
    EXPECT_TRUE(texts.contains(QString::fromUtf8(GetParam().alert))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(screen->isPinLoginLocked());
}

INSTANTIATE_TEST_SUITE_P(Minutes, LockoutAlert,
                         testing::Values(LockoutAlertCase{5, "PIN login is locked for 5 minutes"},
                                         LockoutAlertCase{1, "PIN login is locked for 1 minute"}));

// The PIN and password locks in a window of the largest and of the smallest size, light
// and dark, with the content in its fixed-width column whatever the window.
TEST_F(LockScreens, ScreenshotsOfThePinAndPasswordLocksAtTheLargeAndTheSmallWindow) {
    local.add(SetPin{test::alice().id, QStringLiteral("2468")});
    ASSERT_TRUE(test::waitUntil([&] {
        return local.state().status == StateStatus::success && local.state().pinSettings->pinEnabled;
    }));
    // Two sizes, two PIN and two password intents and two themes give 16 pictures, with names such
    // as lock_pin_idle_1440x900_light.png.
    for (const QSize size : {QSize(1440, 900), QSize(800, 600)}) {
        const QString suffix = QStringLiteral("_%1x%2").arg(size.width()).arg(size.height());
        for (const LockPinIntent intent : {LockPinIntent::unlockTimeout, LockPinIntent::unlockApp}) {
            LockPinCode pin(holders(), intent);
            pin.show();
            test::drainEvents();
            ASSERT_EQ(pin.pinLength(), 4);
            if (intent == LockPinIntent::unlockTimeout) {
                pin.pinField()->setFocus();
                // Two digits stay below the length of four, so nothing is checked or counted and
                // the picture shows a half-filled field.
                QTest::keyClicks(pin.pinField(), QStringLiteral("24")); // two of the four cells filled
            }
            shot(pin,
                 (intent == LockPinIntent::unlockApp ? QStringLiteral("lock_pin_start")
                                                     : QStringLiteral("lock_pin_idle")) +
                     suffix,
                 size);
        }
        for (const LockPasswordIntent intent :
             {LockPasswordIntent::unlockTimeout, LockPasswordIntent::unlockApp}) {
            LockPassword password(std::make_unique<LockPasswordCubit>(holders(), intent));
            password.show();
            test::drainEvents();
            shot(password,
                 (intent == LockPasswordIntent::unlockApp ? QStringLiteral("lock_password_start")
                                                          : QStringLiteral("lock_password_idle")) +
                     suffix,
                 size);
        }
    }
}

// The PIN screen's controls beside the title and below the field, pressed through the
// window: skip ends the first run or removes an expired PIN (and is not offered when
// the policy enforces PINs, except on the first step), "unlock with password" swaps
// in the password page whose back control brings the PIN back, "log in with
// password" hands the start-up's lock to the password, and switch user keeps the
// lock until the server confirmed the sign-out.
// A PIN typed by mistake on the first run can be chosen again: the confirmation goes
// back to the first step, which takes a new PIN; the first step and the unlocks have no
// back control.
TEST_F(LockScreens, TheConfirmationGoesBackSoAnotherPinCanBeChosen) {
    test::NavigatorWindow home;
    auto* first = new LockPinCode(holders(), LockPinIntent::firstRun);
    home.navigator->push(RouteSettings{LockPinCode::kRoute.name(), std::nullopt}, first);
    test::drainEvents();
    EXPECT_EQ(first->backButton(), nullptr);
    // The confirmation is a second LockPinCode on top of the first. This gives null while the
    // first step or a page of another type is on top, so it can be used both for waiting and for
    // reaching the page.
    const auto confirmOnTop = [&] {
        auto* top = qobject_cast<LockPinCode*>(home.navigator->top()->content());
        return top != first ? top : nullptr;
    };
    // The mistyped PIN. Its fourth digit opens the confirmation without a button.
    QTest::keyClicks(first->pinField(), QStringLiteral("1357"));
    ASSERT_TRUE(test::waitUntil([&] { return confirmOnTop() != nullptr; }));
    ASSERT_NE(confirmOnTop()->backButton(), nullptr);
    test::clickAt(confirmOnTop()->backButton());
    ASSERT_TRUE(test::waitUntil([&] { return home.navigator->top()->content() == first; }));
    // An emptied field is needed for the second choice; leftover digits would become part of the
    // next PIN.
    EXPECT_TRUE(first->pinField()->text().isEmpty());

    QTest::keyClicks(first->pinField(), QStringLiteral("8642"));
    ASSERT_TRUE(test::waitUntil([&] { return confirmOnTop() != nullptr; }));
    // The same digits again complete the set-up, after which both steps leave the navigator and
    // the depth falls to 1.
    QTest::keyClicks(confirmOnTop()->pinField(), QStringLiteral("8642"));
    ASSERT_TRUE(test::waitUntil([&] { return home.navigator->depth() == 1; }));
    ASSERT_TRUE(
        test::waitUntil([&] { return local.state().pinSettings && local.state().pinSettings->pinEnabled; }));
    EXPECT_TRUE(test::waitUntil([&] { return lockBloc.state().status == lock::LockStatus::unlocked; }));
    // Checked against the kept hash: 8642 has to match, so the 1357 from the first try was not
    // stored.
    EXPECT_TRUE(test::await(local.checkPin(QStringLiteral("8642"))))
        << "the PIN chosen after going back is the one kept";

    LockPinCode unlock(holders(), LockPinIntent::unlockTimeout);
    EXPECT_EQ(unlock.backButton(), nullptr);
}

// The blocks below run in order on one set of blocs, so each has to leave an enabled PIN and a
// policy without enforcement for the next. leftWithoutUnlock keeps counting across them.
TEST_F(LockScreens, PinScreenSkipPasswordAndSwitchUserControls) {
    local.add(SetPin{test::alice().id, QStringLiteral("2468")});
    ASSERT_TRUE(test::waitUntil([&] {
        return local.state().status == StateStatus::success && local.state().pinSettings->pinEnabled;
    }));
    // Puts a PIN page on the given window and returns it. The pointer is good for as long as the
    // page stays on the navigator.
    const auto pushPin = [&](test::NavigatorWindow& home, LockPinIntent intent) {
        auto* screen = new LockPinCode(holders(), intent, QStringLiteral("1357"));
        home.navigator->push(RouteSettings{LockPinCode::kRoute.name(), std::nullopt}, screen);
        test::drainEvents();
        return screen;
    };
    const auto pinOnTop = [](test::NavigatorWindow& home) {
        return qobject_cast<LockPinCode*>(home.navigator->top()->content());
    };
    {
        SCOPED_TRACE("skip on the first run");
        test::NavigatorWindow home;
        LockPinCode* screen = pushPin(home, LockPinIntent::firstRun);
        ASSERT_NE(screen->extraButton(), nullptr);
        EXPECT_EQ(screen->extraButton()->text(), QStringLiteral("Skip"));
        EXPECT_EQ(screen->passwordButton(), nullptr);
        test::clickAt(screen->extraButton());
        // Read directly after the click, so the callback has to run within it and not after the
        // page has gone.
        EXPECT_EQ(leftWithoutUnlock, 1) << "a skip leaves the lock without unlocking";
        ASSERT_TRUE(test::waitUntil([&] { return home.navigator->depth() == 1; }));
        EXPECT_TRUE(test::waitUntil([&] { return lockBloc.state().status == lock::LockStatus::unlocked; }));
        EXPECT_TRUE(test::waitUntil([&] { return !local.state().isFirstRun; }));
        EXPECT_TRUE(local.state().pinSettings->pinEnabled) << "the PIN stays";
    }
    {
        SCOPED_TRACE("an enforcing policy offers no skip after the first step");
        // A changed copy of the current policy; the switch is turned off again at the end of this
        // block because the next one needs the skip button.
        SecuritySettingsBean enforcing = settings.state().securitySettings;
        enforcing.mobileEnforcePin = true;
        settings.updateSettingsState(enforcing);
        test::NavigatorWindow home;
        // The pages are stacked on one window in turn; only the presence of the button is looked
        // at, so none of them has to be closed.
        for (const LockPinIntent intent : {LockPinIntent::confirmFirstRun, LockPinIntent::updateExpired,
                                           LockPinIntent::confirmUpdateExpired}) {
            EXPECT_EQ(pushPin(home, intent)->extraButton(), nullptr) << toName(intent).toStdString();
        }
        EXPECT_NE(pushPin(home, LockPinIntent::firstRun)->extraButton(), nullptr);
        enforcing.mobileEnforcePin = false;
        settings.updateSettingsState(enforcing);
    }
    {
        SCOPED_TRACE("skip on an expired PIN removes it");
        test::NavigatorWindow home;
        LockPinCode* screen = pushPin(home, LockPinIntent::confirmUpdateExpired);
        ASSERT_NE(screen->extraButton(), nullptr);
        test::clickAt(screen->extraButton());
        ASSERT_TRUE(test::waitUntil([&] { return home.navigator->depth() == 1; }));
        // Skipping here turns the PIN off, in contrast to the first run, where it stays enabled.
        EXPECT_TRUE(test::waitUntil([&] { return !local.state().pinSettings->pinEnabled; }));
        EXPECT_EQ(inAppLockout.state().status, InAppLockoutStatus::running);
        // The skip has started the fixture's countdown. It is stopped, and the PIN set again, so
        // that the blocks below begin as this one did.
        inAppLockout.deactivate();
        local.add(SetPin{test::alice().id, QStringLiteral("2468")});
        ASSERT_TRUE(test::waitUntil([&] { return local.state().pinSettings->pinEnabled; }));
    }
    {
        SCOPED_TRACE("unlock with password and back");
        test::NavigatorWindow home;
        LockPinCode* screen = pushPin(home, LockPinIntent::unlockTimeout);
        ASSERT_NE(screen->passwordButton(), nullptr);
        EXPECT_EQ(screen->passwordButton()->text(), QStringLiteral("Unlock with password"));
        test::clickAt(screen->passwordButton());
        ASSERT_TRUE(test::waitUntil(
            [&] { return qobject_cast<LockPassword*>(home.navigator->top()->content()) != nullptr; }));
        // Home and one lock page: the password page replaces the PIN page instead of lying on top
        // of it, and the way back does the same in reverse.
        EXPECT_EQ(home.navigator->depth(), 2) << "the password page took the PIN page's place";
        auto* password = qobject_cast<LockPassword*>(home.navigator->top()->content());
        auto* back = password->findChild<QPushButton*>(QStringLiteral("back"));
        ASSERT_NE(back, nullptr);
        test::clickAt(back);
        ASSERT_TRUE(test::waitUntil([&] { return pinOnTop(home) != nullptr; }));
        EXPECT_EQ(home.navigator->depth(), 2);
        // One from the first-run skip and one from the expired PIN. Changing between PIN and
        // password stays within the lock and is not counted.
        EXPECT_EQ(leftWithoutUnlock, 2) << "only the skips so far";
    }
    {
        SCOPED_TRACE("log in with password from the start-up's PIN lock");
        // Shown without a navigator, as the first page at start, so there is nothing to go back
        // to.
        LockPinCode screen(holders(), LockPinIntent::unlockApp);
        screen.resize(800, 700);
        screen.show();
        test::drainEvents();
        ASSERT_NE(screen.extraButton(), nullptr);
        EXPECT_TRUE(screen.extraButton()->isVisible()) << "the root cannot go back: switch user is offered";
        ASSERT_NE(screen.passwordButton(), nullptr);
        EXPECT_EQ(screen.passwordButton()->text(), QStringLiteral("Password"));
        test::clickAt(screen.passwordButton());
        // The page does not open the password screen itself: it changes the lock bloc's state, and
        // the lock stays closed.
        EXPECT_TRUE(
            test::waitUntil([&] { return lockBloc.state().status == lock::LockStatus::lockedWithPassword; }));
        shot(screen, QStringLiteral("lock_pin_unlock_app"));
    }
    {
        SCOPED_TRACE("switch user");
        test::NavigatorWindow home;
        LockPinCode* screen = pushPin(home, LockPinIntent::unlockTimeout);
        ASSERT_NE(screen->extraButton(), nullptr);
        EXPECT_EQ(screen->extraButton()->text(), QStringLiteral("Switch user"));
        // Makes the sign-out fail, to show that the lock does not go away on the click alone.
        m_service->configure(Json{{"fail_status", {{"/logout", 500}}}});
        const int before = leftWithoutUnlock;
        test::clickAt(screen->extraButton());
        EXPECT_EQ(leftWithoutUnlock, before + 1);
        ASSERT_TRUE(test::waitUntil([&] { return isError(auth->state().logoutProcessState); },
                                    std::chrono::seconds(20)));
        test::drainEvents();
        EXPECT_EQ(auth->state().status, AuthStateStatus::authorized);
        // The same page object has to be on top still, now with the error in its line.
        ASSERT_EQ(pinOnTop(home), screen) << "the lock stays while the user is signed in";
        EXPECT_FALSE(screen->errorLine().isEmpty()) << "with the logout error";
        // An empty object takes the failure away, so the next sign-out succeeds. The error in the
        // auth state is cleared before the second try.
        m_service->configure(Json{{"fail_status", Json::object()}});
        auth->add(AuthEventClearLogoutError{});
        test::clickAt(screen->extraButton());
        ASSERT_TRUE(test::waitUntil([&] { return auth->state().status == AuthStateStatus::unauthorized; },
                                    std::chrono::seconds(20)));
        // The page leaves only after the auth state has changed to signed out.
        EXPECT_TRUE(test::waitUntil([&] { return home.navigator->depth() == 1; }));
    }
}

// "Switch user" while the visit path marks the user clocked in only tells the user to
// clock out first: no sign-out, the lock stays. The mark is written as the visit path
// writes it (for the signed-in user); once it is gone, switching user signs out.
TEST_F(LockScreens, SwitchUserWhileClockedInToAVisitOnlyShowsTheVisitAlert) {
    local.add(SetPin{test::alice().id, QStringLiteral("2468")});
    ASSERT_TRUE(
        test::waitUntil([&] { return local.state().pinSettings && local.state().pinSettings->pinEnabled; }));
    // The mark has to be written before the screens are built, because they read it when they
    // start.
    test::await(UserStoreManager::setValue(UserStoreManagerKey::visitPathClockIn, QStringLiteral("active")));
    // PIN and password screens have no common type for this question, so each row brings its own
    // way to ask whether the mark has been read.
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
        std::function<bool(QWidget*)> clockedIn;
    };
    const std::vector<Case> cases = {
        {"PIN lock after inactivity",
         [&] { return new LockPinCode(holders(), LockPinIntent::unlockTimeout); },
         [](QWidget* w) { return static_cast<LockPinCode*>(w)->isClockedIn(); }},
        {"password lock after inactivity",
         [&] {
             return new LockPassword(
                 std::make_unique<LockPasswordCubit>(holders(), LockPasswordIntent::unlockTimeout));
         },
         [](QWidget* w) { return static_cast<LockPassword*>(w)->holder()->isClockedIn(); }},
        {"password lock at start",
         [&] {
             return new LockPassword(
                 std::make_unique<LockPasswordCubit>(holders(), LockPasswordIntent::unlockApp));
         },
         [](QWidget* w) { return static_cast<LockPassword*>(w)->holder()->isClockedIn(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::NavigatorWindow home;
        QWidget* screen = c.make();
        home.navigator->push(RouteSettings{QStringLiteral("Lock"), std::nullopt}, screen);
        // The mark is read asynchronously. A click before it has arrived would find the user not
        // clocked in and sign out.
        ASSERT_TRUE(test::waitUntil([&] { return c.clockedIn(screen); })) << "the mark is read at start";
        const int before = leftWithoutUnlock;
        // The button is found by its object name, which the screens of both types share.
        auto* switchUser = screen->findChild<QPushButton*>(QStringLiteral("switchUser"));
        ASSERT_NE(switchUser, nullptr);
        test::clickAt(switchUser);
        ASSERT_TRUE(test::waitUntil(
            [&] { return home.navigator->top()->nameOrEmpty() == QStringLiteral("AlertModal"); }));
        // The callback runs even though the user stays on the lock, before anything is decided
        // about the sign-out.
        EXPECT_EQ(leftWithoutUnlock, before + 1) << "nothing left open for the unlock is restored";
        QStringList texts;
        for (const QLabel* label : home.navigator->top()->content()->findChildren<QLabel*>()) {
            texts << label->text();
        }
        EXPECT_TRUE(texts.contains(QStringLiteral("Clocked in"))) << texts.join(u'|').toStdString();
        EXPECT_TRUE(texts.contains(
            QStringLiteral("You are clocked in to the visit path. Clock out before you switch user.")))
            << texts.join(u'|').toStdString();
        test::drainEvents();
        EXPECT_EQ(auth->state().status, AuthStateStatus::authorized) << "no sign-out";
        // An untouched process state shows that no sign-out was even begun, whereas the status
        // alone could still be waiting for an answer.
        EXPECT_EQ(auth->state().logoutProcessState, LogoutProcessState::initial);
        EXPECT_TRUE(home.navigator->maybePop()) << "the alert closes";
        test::drainEvents();
        EXPECT_EQ(home.navigator->top()->content(), screen) << "the lock stays";
    }

    // Clocked out: the same control signs out.
    test::await(UserStoreManager::deleteValue(UserStoreManagerKey::visitPathClockIn));
    test::NavigatorWindow home;
    // A new screen is needed, because the ones above took in the mark when they started.
    auto* screen = new LockPinCode(holders(), LockPinIntent::unlockTimeout);
    home.navigator->push(RouteSettings{LockPinCode::kRoute.name(), std::nullopt}, screen);
    test::drainEvents();
    test::clickAt(screen->extraButton());
    ASSERT_TRUE(test::waitUntil([&] { return auth->state().status == AuthStateStatus::unauthorized; },
                                std::chrono::seconds(20)));
}

// Every lock screen sits in the sign-in frame: its version line runs the frame's
// version gesture on the fifth quick tap, and only then.
TEST_F(LockScreens, EveryLockScreenHasTheVersionLineWithItsGesture) {
    int gestures = 0;
    // The callback holds a reference to the counter above, so the counter has to live longer than
    // the screens that carry it.
    LockScreenHolders withGesture = holders();
    withGesture.onVersionGesture = [&](QWidget&) { ++gestures; };
    const struct {
        std::function<QWidget*()> make;
        const char* what;
    } cases[] = {
        {[&] {
             return new LockPassword(
                 std::make_unique<LockPasswordCubit>(withGesture, LockPasswordIntent::unlockApp));
         },
         "password"},
        {[&] { return new LockPinCode(withGesture, LockPinIntent::unlockTimeout); }, "PIN"},
        {[&] { return new LockBiometric(withGesture, BiometricIntent::pinSet); }, "biometric"},
    };
    for (const auto& c : cases) {
        // Set back for each screen, so that taps on one are not counted for the next.
        gestures = 0;
        std::unique_ptr<QWidget> screen(c.make());
        screen->resize(800, 700);
        screen->show();
        test::drainEvents();
        auto* version = screen->findChild<QWidget*>(QStringLiteral("version"));
        ASSERT_NE(version, nullptr) << c.what;
        EXPECT_TRUE(version->isVisible()) << c.what;
        const auto* label = version->findChild<QLabel*>();
        ASSERT_NE(label, nullptr) << c.what;
        EXPECT_TRUE(label->text().startsWith(QStringLiteral("Version "))) << label->text().toStdString();
        EXPECT_EQ(screen->findChild<QToolButton*>(QStringLiteral("back")), nullptr)
            << c.what << ": the frame adds no back control of its own";
        // Four taps must do nothing and the fifth sets the gesture off once. They follow each
        // other without waiting, since only quick taps count together.
        for (int i = 0; i < 4; ++i) {
            test::clickAt(version);
        }
        EXPECT_EQ(gestures, 0) << c.what;
        test::clickAt(version);
        EXPECT_EQ(gestures, 1) << c.what;
    }
}

// Stands in for the platform and counts how often its settings are asked for. The comma expression
// adds one and then reports success.
class AppSettingsOpened : public PlatformSettings {
public:
    int opened = 0;
    bool openAppSettings() override { return ++opened, true; }
};

// The settings' switch opened the screen, but the device has no biometric kind now: the
// question points at the system's settings, and the screen leaves whatever the answer.
TEST_F(LockScreens, BiometricScreenWithoutBiometricKindsAsksForTheSystemSettingsAndCloses) {
    // Drops what an earlier test may have left and asks again, so the screens below find no
    // biometric kind.
    BiometricsService::resetForTesting();
    test::await(BiometricsService::refreshAvailableBiometrics());
    // Hides the fixture's settings member inside this test; holders() still uses the member.
    AppSettingsOpened settings;
    PlatformSettings::setInstance(&settings);
    const std::shared_ptr<void> restore(nullptr, [](void*) { PlatformSettings::setInstance(nullptr); });
    for (const bool choose : {false, true}) {
        SCOPED_TRACE(choose ? "open settings" : "cancel");
        test::NavigatorWindow home;
        bool closed = false;
        auto* screen = new LockBiometric(holders(), BiometricIntent::update, false);
        // Set before the page is pushed, because it may find out about the missing kinds as soon
        // as it is shown.
        screen->onClosed = [&] { closed = true; };
        home.navigator->push(LockBiometric::kRoute.settings(), screen);
        ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(*home.navigator) != nullptr; }));
        AlertDialog* dialog = test::topAlert(*home.navigator);
        EXPECT_EQ(dialog->titleLabel()->text(),
                  test::text(QStringLiteral("message.biometric.disabled.title")));
        EXPECT_EQ(dialog->messageLabel()->text(),
                  test::text(QStringLiteral("message.biometric.disabled.message")));
        EXPECT_FALSE(closed) << "the screen waits for the answer";
        QPushButton* press = test::topAlertButton(
            *home.navigator, choose ? QStringLiteral("cta.open_settings") : QStringLiteral("cta.cancel"));
        ASSERT_NE(press, nullptr);
        // The alert can be on top before its button takes presses, and a click too early would be
        // lost.
        ASSERT_TRUE(test::waitPressable(press));
        test::clickAt(press);
        // Both have to be gone, the alert and the page below it, which leaves the first route
        // alone.
        ASSERT_TRUE(test::waitUntil([&] { return closed && home.navigator->depth() == 1; }));
        EXPECT_EQ(settings.opened, choose ? 1 : 0);
    }
}

TEST_F(LockScreens, BiometricScreenClosesAtOnceWithoutBiometricKinds) {
    BiometricsService::resetForTesting();
    test::await(BiometricsService::refreshAvailableBiometrics());
    bool closed = false;
    // Without a navigator there is no place for the question, so the screen has to close by
    // itself.
    LockBiometric screen(holders(), BiometricIntent::update, false);
    screen.onClosed = [&] { closed = true; };
    screen.show();
    ASSERT_TRUE(test::waitUntil([&] { return closed; }));
    // Closing must not pass for a successful check.
    EXPECT_FALSE(screen.isBiometricAuthenticated());

    // After a PIN has been set the same lack of biometric kinds does not close the screen; it
    // stays and offers skip.
    LockBiometric firstRun(holders(), BiometricIntent::pinSet);
    firstRun.show();
    test::drainEvents();
    shot(firstRun, QStringLiteral("lock_biometric"));
    test::clickAt(firstRun.submitButton());
    EXPECT_NE(lockBloc.state().status, lock::LockStatus::unlocked) << "submit before a check does nothing";
    // Skip completes the unlock without a biometric check, while the submit before it left the
    // lock closed.
    test::clickAt(firstRun.skipButton());
    ASSERT_TRUE(test::waitUntil([&] { return lockBloc.state().status == lock::LockStatus::unlocked; }));
}

} // namespace
} // namespace orvo
