/*
 * Drives the sign-in screens, the holders behind them and the welcome page's widgets with typed
 * keys and clicks, against a local service and scratch databases. SignInScreensTest joins a bloc,
 * a SignInContext and a navigator window; its tests call start() before they open a screen, then
 * wait on bloc state, stored records or the requests the service recorded. Tests of rules, lock
 * times and single widgets are plain TESTs that build what they need. The theme, the signed-in
 * user id and the auto-start folders outlive a single test, so a new test has to set what it
 * relies on and put back what it changes.
 */
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "auth/local_security_bloc.h"
#include "auth/lock_bloc.h"
#include "auth/security_settings_cubit.h"
#include "database/repositories/app_users_repository.h"
#include "database/repositories/security_repository.h"
#include "database/security/pin_hash.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "features/security/accounts_roller.h"
#include "features/security/auth_lockout_state.h"
#include "features/security/modals/security_settings_error_dialog.h"
#include "features/security/set_new_password_screen.h"
#include "features/security/sign_in_password_cubit.h"
#include "features/security/sign_in_password_screen.h"
#include "features/security/sign_in_reset_password_screen.h"
#include "features/security/sign_in_username_screen.h"
#include "features/security/sign_in_wiped_screen.h"
#include "features/security/sign_up_email_phone_verify_screen.h"
#include "features/security/welcome_container.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/i18n/translations.h"
#include "foundation/platform/desktop_utils.h"
#include "foundation/platform/in_memory_secure_storage.h"
#include "foundation/time/clock.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "support/widget_ink.h"
#include "ui/frames/screen_frames.h"
#include "ui/input/clipboard_service.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/avatar_picture_source.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/kit_buttons.h"
#include "ui/widgets/placeholders.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <cmath>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// The one name fills both firstName and displayName and lastName is left alone, so a test that
// wants a family name sets it on the result. The password is a fixed text that a test replaces
// when it checks prefilling. Tests that look at tile order give the first tile the highest
// lastLogin: Ann at 300 is expected in tile 0 and Bo at 200 in tile 1.
AppUserEntity keptUser(qint64 id, const QString& email, const QString& name, qint64 lastLogin) {
    AppUserEntity user;
    user.orvoId = id;
    user.email = email;
    user.firstName = name;
    user.displayName = name;
    user.password = QStringLiteral("kept-password");
    user.lastLoginTime = lastLogin;
    return user;
}

// Test set-up: the user's record without a password lockout.
void clearStoredLockout(qint64 orvoId) {
    // The callback gets the stored record or nothing, and starting from a default record covers a
    // user who has none yet. Resetting just the one time keeps whatever else the record holds. The
    // await finishes the write before a holder built next can read the record and start locked
    // out.
    test::await(SecurityRepository::updateLocalSecurity(orvoId, [](std::optional<LocalSecurityBean> record) {
        LocalSecurityBean r = record.value_or(LocalSecurityBean{});
        r.passwordLoginLockedUntil.reset();
        return r;
    }));
}

// Members are built from top to bottom and destroyed from bottom to top, so the databases outlive
// the service, the bloc and the window that use them. m_context refers to the bloc and the holders
// and owns none of them, so nothing that came from the context may be used once those members are
// gone.
class SignInScreensTest : public ::testing::Test {
protected:
    // The members, the window and databases among them, already exist when this body runs. The
    // service's certificate is trusted before the bloc is created, because the bloc and the
    // clients made from the context connect to that host. DeviceInfoService is set up once per
    // process, so later tests skip the wait.
    SignInScreensTest() {
        AuthorizationEventsBlocMixin::resetBusForTesting();
        if (!DeviceInfoService::isInitialised()) {
            test::await(DeviceInfoService::initialize());
        }
        test::trustService(m_service->caCertificatePath(), m_service->fingerprint(), m_service->port());
        AuthBlocOptions options;
        options.device.deviceId = QStringLiteral("3f2b8c1e-2f4d-4f8e-9a1b-0c2d3e4f5a6b");
        options.device.deviceOs = QStringLiteral("linux");
        options.defaultAppHost = m_service->host();
        m_bloc = std::make_unique<AuthBloc>(options);
        m_context.authBloc = m_bloc.get();
        m_context.appHost = m_service->host();
        // The context and the bloc are given the same LocalSecurityBloc, so what a screen changes
        // in it and what the bloc changes in it meet in one state. The destructor has to undo the
        // bloc's half of this before the bloc closes.
        m_context.localSecurity = &m_accountsLocal;
        m_bloc->setLocalSecurityBloc(&m_accountsLocal);
        m_context.securitySettings = &m_accountsPolicy;
        // Stands in for loading an app configuration: it notes which account was asked for and
        // finishes at once. Tests read m_configLoads to see how often and for whom the load was
        // requested. The body never suspends, so the captured this is not needed after the call
        // returns.
        m_context.loadAppConfig = [this](qint64 orvoId, std::shared_ptr<Networking>) -> QCoro::Task<> {
            m_configLoads.push_back(orvoId);
            co_return;
        };
    }
    // The order matters. The window goes first, so no screen is left using the bloc; then the bloc
    // is detached from m_accountsLocal and its close awaited while networking and crypto still
    // exist. The signed-in user id is process-wide and would otherwise carry over into the next
    // test.
    ~SignInScreensTest() override {
        m_window.reset();
        m_bloc->setLocalSecurityBloc(nullptr);
        test::await(m_bloc->close());
        Networking::destroy();
        CryptoUtil::reset();
        UserStoreManager::setSignedInUserId(std::nullopt);
    }

    // Accounts are written to the database before the start event, because the bloc picks them up
    // while it starts. The wait asks for both the unauthorized status and the full count, so a
    // test never opens a screen over a half-filled list. A failed ASSERT ends just this function,
    // and the calling test goes on.
    void start(const std::vector<AppUserEntity>& kept = {}) {
        for (const AppUserEntity& user : kept) {
            test::await(AppUsersRepository::upsertAppUser(user));
        }
        m_bloc->add(AuthEventAppStarted{});
        ASSERT_TRUE(test::waitUntil([&] {
            return m_bloc->state().status == AuthStateStatus::unauthorized &&
                   m_bloc->state().signedInUsers.size() == kept.size();
        }));
    }

    // The screen is handed to the navigator, and the returned pointer is for looking at it while
    // it is on the stack; callers do not delete it. Draining events lets work queued by the push
    // run before the first key is typed.
    SignInUsernameScreen* openIdentifier() {
        auto* screen = new SignInUsernameScreen(m_context, false, false);
        navigator().push(RouteSettings{SignInUsernameScreen::routeName(), std::nullopt}, screen);
        test::drainEvents();
        return screen;
    }

    // Alice's identifier information as the server gives it.
    static IdentifierInfoResponse aliceInfo() {
        // No mobile number is set, which leaves the reset step with the e-mail card alone. A test
        // that wants more, such as a last name or a phone number, adds it to its own copy, as the
        // screenshot test does.
        IdentifierInfoResponse info;
        info.orvoId = test::alice().id;
        info.email = test::alice().identifier;
        info.firstName = QStringLiteral("Alice");
        return info;
    }

    // The password screen for `info` (and a kept account), pushed and ready.
    SignInPasswordScreen* openPassword(const IdentifierInfoResponse& info,
                                       std::optional<AppUserEntity> kept = std::nullopt) {
        // A new cubit and a new client are made on each call. Opening the screen twice for one
        // user therefore behaves like a restart: the second holder knows what was stored and what
        // m_accountsLocal holds, but nothing of the first holder's own state.
        auto* screen = new SignInPasswordScreen(
            m_context,
            std::make_unique<SignInPasswordCubit>(*m_context.authBloc, *m_context.localSecurity,
                                                  m_context.clientFor(info.email), info),
            std::move(kept));
        navigator().push(RouteSettings{SignInPasswordScreen::routeName(), std::nullopt}, screen);
        // gtest's ASSERT macros need a void function, so a screen that never gets ready is
        // reported here without stopping the test. That is why many callers assert isReady() again
        // before they go on.
        EXPECT_TRUE(test::waitUntil([&] { return screen->isReady(); }));
        return screen;
    }

    // Gives null when the top page holds another type of screen, so the same call works as the
    // condition of a wait and as the cast after it. T has to be a Q_OBJECT class for qobject_cast
    // to tell the types apart.
    template <typename T> T* topScreen() { return qobject_cast<T*>(navigator().top()->content()); }
    Navigator& navigator() { return *m_window->navigator; }

    static void type(RegularTextInput* input, const QString& text) {
        input->field()->setFocus();
        QTest::keyClicks(input->field(), text);
        test::drainEvents(); // the field reports its changes on the next turn
    }

    // Declared first and so destroyed last: the members below may still touch stored records while
    // they are going away.
    test::ScratchDatabases m_databases;
    // Held by pointer so that a test can take the server away halfway by resetting it, as the test
    // without a connection does.
    std::unique_ptr<test::LocalService> m_service = std::make_unique<test::LocalService>();
    std::unique_ptr<AuthBloc> m_bloc;
    // What the identifier screen's kept-accounts holder is built over.
    LocalSecurityBloc m_accountsLocal;
    SecuritySettingsCubit m_accountsPolicy;
    std::vector<qint64> m_configLoads;
    SignInContext m_context;
    // Declared last, so even without the destructor's reset the screens would go before the
    // context and the holders they refer to.
    std::unique_ptr<test::NavigatorWindow> m_window = std::make_unique<test::NavigatorWindow>();
};

// After "+09" ten more digits are needed: "+090123456789" passes and the same text one digit
// shorter does not. Without the plus, the twelve digits of "012345678912" pass and thirteen fail.
// The cases ending in a newline are there because a regular expression's end anchor may match
// before a final newline, which would let such a text through.
TEST(SignInRules, IdentifierValidity) {
    const QString ten = QStringLiteral("0123456789");
    const struct {
        QString text;
        bool valid;
    } cases[] = {
        {QStringLiteral("+09") + ten, true},
        {QStringLiteral("+09") + ten.left(9), false},
        {QStringLiteral("+09") + ten + QLatin1Char('\n'), false},
        {ten + QStringLiteral("12"), true},
        {ten + QStringLiteral("123"), false},
        {QStringLiteral("01234a6789"), false},
        {QStringLiteral("ann.lee@orvo.test"), true},
        {QStringLiteral("ann.lee@orvo.test\n"), false},
        {QStringLiteral("ann lee@orvo.test"), false},
    };
    for (const auto& c : cases) {
        // The bar printed after the text makes a trailing newline visible in a failure message.
        EXPECT_EQ(isValidIdentifier(c.text), c.valid) << c.text.toStdString() << "|";
    }
}

// Hours are turned into minutes, so "2 hours" gives 120, and a text without a number gives
// nothing, which leaves the choice of a length to the caller. The countdown grows an hour part
// when it needs one: 3700 seconds are 3600 + 60 + 40, shown as 1:01:40, while 15 minutes stay
// 15:00.
TEST(SignInRules, LockoutLengthAndCountdownText) {
    EXPECT_EQ(
        lockoutFromServerText(QStringLiteral("Locked after 3 attempts, please try again in 15 minutes")),
        std::optional(15min));
    EXPECT_EQ(lockoutFromServerText(QStringLiteral("Please try again in 2 hours")), std::optional(120min));
    EXPECT_EQ(lockoutFromServerText(QStringLiteral("Please try again in a while")), std::nullopt);
    EXPECT_EQ(formatLockoutTime(15min), QStringLiteral("15:00"));
    EXPECT_EQ(formatLockoutTime(1s), QStringLiteral("00:01"));
    EXPECT_EQ(formatLockoutTime(std::chrono::seconds(3700)), QStringLiteral("1:01:40"))
        << "a countdown over an hour shows the hours";
}

// A lock that ends in 900 ms has no whole second left and is refused, which leaves the state
// unlocked. One that ends in 2500 ms is accepted and reports 2 s, because the time left is cut
// down to whole seconds. The callback is what tells the owner that the countdown has run out, and
// by then the lockout is already over.
TEST(SignInRules, LockoutCountsDownAndRefusesUnderOneSecond) {
    LocalSecurityBloc holder;
    AuthLockoutState lockout(holder);
    int timeouts = 0;
    lockout.onTimeout = [&] { ++timeouts; };
    EXPECT_FALSE(lockout.lockout(QDateTime::currentDateTime().addMSecs(900)));
    EXPECT_FALSE(lockout.isLockedOut());
    ASSERT_TRUE(lockout.lockout(QDateTime::currentDateTime().addMSecs(2500)));
    EXPECT_EQ(lockout.timeLeft(), 2s);
    ASSERT_TRUE(test::waitUntil([&] { return timeouts == 1; }, 5s));
    EXPECT_FALSE(lockout.isLockedOut());
}

// Answers every read and write a moment later, as the desktop's secret service does
// over D-Bus, so writers that start together really interleave.
class LaterSecureStorage : public InMemorySecureStorage {
public:
    // The key is taken by value so that it lives in the coroutine's frame across the sleep; a
    // reference could outlive the caller's string. The pause gives other coroutines a turn between
    // one writer's read and its write.
    Task<std::optional<QString>> read(QString key) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        co_return co_await InMemorySecureStorage::read(std::move(key));
    }
    // Key and value are held in the frame for the same reason as in read(). Because the store
    // changes after the pause and not at the call, a second writer can read the old value in
    // between unless the writers are kept in line.
    Task<> write(QString key, QString value) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        co_await InMemorySecureStorage::write(std::move(key), std::move(value));
    }
};

// A password or PIN lockout goes through the local security holder, which changes only
// the lock time of the named user's stored record: whoever the holder has loaded (that
// user, another one, nobody), the PIN and the switches of the record stay, and the
// published state takes the time only when it is that user's. A remember-password
// change sent at once keeps the lock time too.
TEST(LocalRecordWrites, APasswordOrPinLockoutChangesOnlyItsTimeWhoeverTheHolderHasLoaded) {
    test::ScratchDatabases databases;
    // Put in place before the first record is written, so the delays are there for the whole test.
    UserStoreManager::setStorage(std::make_shared<LaterSecureStorage>());
    const qint64 id = 77;
    const qint64 other = 78;
    const QString hash = PinHash::hash(QStringLiteral("2468"));
    struct Case {
        const char* name;
        std::optional<qint64> loaded;
        bool publishes;
    };
    // The lock is always for user 77. The state may show the lock time in the first case alone,
    // where 77 is the loaded user; with 78 or nobody loaded it has to reach the stored record
    // without appearing in the holder's state.
    for (const Case& c : {Case{"that user loaded", id, true}, Case{"another user loaded", other, false},
                          Case{"nobody loaded", std::nullopt, false}}) {
        SCOPED_TRACE(c.name);
        // The PIN hash and the two switches are markers that are looked for again after each lock.
        // A writer that stored a fresh record instead of changing one field of the existing one
        // would lose the PIN.
        LocalSecurityBean record;
        record.pinSettings.pinEnabled = true;
        record.pinSettings.pin = hash;
        record.rememberPassword = true;
        record.mediaRetention = false;
        test::await(SecurityRepository::upsertLocalSecurity(record, id));
        // The other user gets a record of his own, so a lock time written under the loaded user's
        // id instead of the named one would show up there.
        test::await(SecurityRepository::upsertLocalSecurity(LocalSecurityBean{}, other));
        UserStoreManager::setSignedInUserId(c.loaded);
        LocalSecurityBloc holder;
        if (c.loaded) {
            holder.add(LoadLocalSecurity{*c.loaded, false, std::nullopt});
            ASSERT_TRUE(test::waitUntil([&] { return holder.state().status == StateStatus::success; }));
        }
        // 900 seconds are 15 minutes. The time is handed over in local time and compared below as
        // seconds since the epoch, so neither the time zone nor the milliseconds can make the
        // comparison fail.
        const QDateTime until = QDateTime::currentDateTimeUtc().addSecs(900);
        AuthLockoutState lockout(holder);
        lockout.store(id, until.toLocalTime());
        // Sent without waiting for the lock's write, so with the slow storage two changes of one
        // record are under way together. Had the second one worked on a copy read before the first
        // was stored, writing it back would drop the lock time. The event names no user and is
        // meant for the loaded record, so it is sent just when that is user 77; an empty optional
        // compares unequal here.
        if (c.loaded == id) {
            holder.add(UpdateRememberPassword{true});
        }
        // The wait polls the stored record and not the holder's state, because in two of the three
        // cases the state is expected never to change.
        ASSERT_TRUE(
            test::waitUntil([&] { return test::await(AuthLockoutState::storedLockout(id)).has_value(); }));
        test::drainEvents();
        const auto stored = test::await(SecurityRepository::getLocalSecurity(id));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->passwordLoginLockedUntil->toSecsSinceEpoch(), until.toSecsSinceEpoch());
        EXPECT_EQ(stored->pinSettings.pin, hash);
        EXPECT_TRUE(stored->pinSettings.pinEnabled);
        EXPECT_TRUE(stored->rememberPassword);
        EXPECT_FALSE(stored->mediaRetention);
        EXPECT_EQ(holder.state().passwordLoginLockedUntil.has_value(), c.publishes);
        EXPECT_FALSE(test::await(SecurityRepository::getLocalSecurity(other))->passwordLoginLockedUntil)
            << "nobody else's record changes";

        // An absent time ends the lock and takes the same way as setting one, so the PIN has to
        // survive this write as well.
        lockout.store(id, std::nullopt);
        ASSERT_TRUE(
            test::waitUntil([&] { return !test::await(AuthLockoutState::storedLockout(id)).has_value(); }));
        EXPECT_EQ(test::await(SecurityRepository::getLocalSecurity(id))->pinSettings.pin, hash);

        // The PIN screen's lock time goes the same way.
        holder.add(PinLoginLockedEvent{until.toMSecsSinceEpoch(), id});
        // The PIN lock is an event and not a call, with the user id inside it, so here too the
        // record may belong to someone other than the loaded user. The checks that follow repeat
        // those of the password lock for the other time field.
        ASSERT_TRUE(test::waitUntil([&] {
            return test::await(SecurityRepository::getLocalSecurity(id))->pinLoginLockedUntil.has_value();
        }));
        const auto pinLocked = test::await(SecurityRepository::getLocalSecurity(id));
        EXPECT_EQ(pinLocked->pinSettings.pin, hash);
        EXPECT_TRUE(pinLocked->rememberPassword);
        EXPECT_FALSE(pinLocked->mediaRetention);
        test::drainEvents();
        EXPECT_EQ(holder.state().pinLoginLockedUntil.has_value(), c.publishes);
        // Closing is awaited so that this case's holder is finished before the next case writes
        // its fresh records under the same ids.
        test::await(holder.close());
    }
    // The id is shared by the whole process, and this test has no fixture destructor to clear it.
    UserStoreManager::setSignedInUserId(std::nullopt);
}

// Covers two ways the tiles and the field depend on each other: exact text in the field selects a
// tile, and edit mode locks the field until no account is left to remove. Ann is tile 0 and Bo
// tile 1, so id 12 and tiles().at(1) mean the same account until Ann is removed.
TEST_F(SignInScreensTest, TypingAKeptEmailSelectsItsTileAndEditModeRemovesAfterConfirmation) {
    start({keptUser(11, QStringLiteral("ann@orvo.test"), QStringLiteral("Ann"), 300),
           keptUser(12, QStringLiteral("bo@orvo.test"), QStringLiteral("Bo"), 200)});
    auto* screen = openIdentifier();
    ASSERT_EQ(screen->accounts()->tiles().size(), 2);

    type(screen->identifierInput(), QStringLiteral("bo@orvo.tes"));
    EXPECT_FALSE(screen->selectedOrvoId());
    type(screen->identifierInput(), QStringLiteral("t"));
    EXPECT_EQ(screen->selectedOrvoId(), std::optional<qint64>(12));
    EXPECT_TRUE(screen->accounts()->tiles().at(1)->isSelected());
    type(screen->identifierInput(), QStringLiteral("X"));
    EXPECT_FALSE(screen->selectedOrvoId()) << "matching is exact";

    // A right click turns edit mode on; a tap on a tile asks before removing.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), QPoint(5, 5));
    QApplication::sendEvent(screen->accounts()->tiles().at(0), &menu);
    ASSERT_TRUE(screen->isEditMode());
    EXPECT_FALSE(screen->identifierInput()->field()->isEnabled());
    EXPECT_TRUE(screen->accounts()->tiles().at(0)->isDestructive());
    // Remembered before the tap, since the confirmation is a route of its own on top of the
    // screen. One level more means that it is open and can take the Return key.
    const int depth = navigator().depth();
    test::clickAt(screen->accounts()->tiles().at(0));
    ASSERT_TRUE(test::waitUntil([&] { return navigator().depth() == depth + 1; }));
    QTest::keyClick(navigator().top()->content(), Qt::Key_Return);
    // The account goes from the bloc's list only after the dialog is confirmed; that the remaining
    // one is 12 shows that the tapped tile's account was removed and not the other.
    ASSERT_TRUE(test::waitUntil([&] { return m_bloc->state().signedInUsers.size() == 1; }));
    EXPECT_EQ(m_bloc->state().signedInUsers.front().orvoId, 12);
    // The bloc's list shrinks before the row of tiles follows it. Without this wait the next tap
    // on tile 0 could still land on Ann's tile.
    ASSERT_TRUE(test::waitUntil([&] { return screen->accounts()->tiles().size() == 1; }));

    // Removing the last one leaves nothing to edit: the field takes typing again.
    EXPECT_TRUE(screen->isEditMode()) << "one account is left to remove";
    test::clickAt(screen->accounts()->tiles().at(0));
    ASSERT_TRUE(test::waitUntil([&] { return navigator().depth() == depth + 1; }));
    QTest::keyClick(navigator().top()->content(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return m_bloc->state().signedInUsers.empty(); }));
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isEditMode(); }));
    EXPECT_TRUE(screen->identifierInput()->field()->isEnabled());
}

// A kept account pressed on its tile: the screen's holder loads the account's record,
// identifier information, app configuration and policy, and only then the password
// screen opens for that account, without a press on Next.
TEST_F(SignInScreensTest, AKeptAccountsTileOpensThePasswordScreenThroughItsHolder) {
    // Starts without kept accounts, so the one tile seen later can come only from the real sign-in
    // below. That sign-in leaves the service and the stored account in a state that belongs
    // together, which a record written by hand would not guarantee.
    start();
    const test::EngineAccount alice = test::alice();
    // Signed in once through the password screen, so the account is kept.
    auto* password = openPassword(aliceInfo());
    type(password->passwordInput(), alice.password);
    test::clickAt(password->nextButton());
    ASSERT_TRUE(test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::authorized; }, 20s));
    // Being authorized comes before the navigator has gone back to its first page. The wait is
    // needed because a pop that is still due could take the identifier screen away as soon as it
    // is pushed.
    ASSERT_TRUE(test::waitUntil([&] { return navigator().depth() == 1; }));
    m_bloc->add(AuthEventSignOut{});
    ASSERT_TRUE(
        test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
    ASSERT_EQ(m_bloc->state().signedInUsers.size(), 1U);

    auto* screen = openIdentifier();
    ASSERT_EQ(screen->accounts()->tiles().size(), 1);
    // Counted before the tap so that lookups made earlier in the test do not matter; the tap has
    // to add exactly one, which also rules out a second lookup by the password screen.
    const std::size_t lookups = m_service->requestsTo(QStringLiteral("/identifier_info")).size();
    test::clickAt(screen->accounts()->tiles().at(0));
    ASSERT_TRUE(test::waitUntil([&] { return topScreen<SignInPasswordScreen>() != nullptr; }, 20s));
    EXPECT_EQ(screen->selectedOrvoId(), std::optional<qint64>(alice.id));
    EXPECT_EQ(screen->identifierInput()->text(), m_bloc->state().signedInUsers.front().email);
    EXPECT_EQ(screen->accountsHolder().state().status, StateStatus::success);
    EXPECT_EQ(screen->accountsHolder().state().identifierInfo->orvoId, alice.id);
    EXPECT_EQ(m_service->requestsTo(QStringLiteral("/identifier_info")).size(), lookups + 1);
    // One entry for Alice: the earlier sign-in through the password screen asked for no
    // configuration, and the tile's load asked once.
    EXPECT_EQ(m_configLoads, std::vector<qint64>{alice.id});
    EXPECT_EQ(m_accountsLocal.state().status, StateStatus::success);
}

// The selection ring is centred on the avatar's circle however tall the tile is laid out.
TEST(WelcomeAccountButtonTest, TheSelectionRingIsCentredOnTheAvatar) {
    // The avatar widget also holds its label, so its own middle is not the circle's; the circle's
    // centre is taken 34 below the widget's top. A ring placed by fixed numbers could pass at one
    // tile height, but not at both 152 and 220.
    for (const int height : {152, 220}) {
        WelcomeAccountButton tile(
            std::nullopt, QStringLiteral("Ann Example"), true, false, [] {}, [] {});
        tile.resize(96, height);
        tile.show();
        test::drainEvents();
        const auto* avatar = tile.findChild<AppLabeledAvatar*>();
        ASSERT_NE(avatar, nullptr);
        const QRectF placed(avatar->geometry());
        const QPointF avatarCentre(placed.center().x(), placed.top() + 34);
        EXPECT_NEAR(tile.ringRect().center().x(), avatarCentre.x(), 0.5) << height;
        EXPECT_NEAR(tile.ringRect().center().y(), avatarCentre.y(), 0.5) << height;
    }
}

// The ring and the badge are drawn over the avatar's circle, not hidden under it: red and the
// remove mark when destructive (even when selected too), blue and the check when selected.
TEST(WelcomeAccountButtonTest, TheRingAndTheBadgeShowOverTheAvatar) {
    // The third case sets both flags and expects red, so it settles that the destructive look wins
    // over the selected one.
    struct Case {
        bool selected;
        bool destructive;
        QRgb ring;
    };
    for (const Case& c :
         {Case{true, false, 0xFF0069A6}, Case{false, true, 0xFFED4B44}, Case{true, true, 0xFFED4B44}}) {
        WelcomeAccountButton tile(std::nullopt, QStringLiteral("Ann Example"), c.selected, c.destructive, {},
                                  {});
        tile.resize(96, 152);
        tile.show();
        test::drainEvents();
        const QImage shot = tile.grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        // The grabbed image is in device pixels while ringRect() is in the tile's own units: at a
        // ratio of 2 the point (10, 20) is read at pixel (20, 40).
        const auto at = [&](QPointF p) {
            return shot.pixelColor(static_cast<int>(p.x() * ratio), static_cast<int>(p.y() * ratio));
        };
        // Up to 39 steps per channel are let through, because the sampled points lie on a thin
        // curved stroke whose edges are blended with what is behind them. Red and blue are still
        // much further apart than that.
        const auto near = [](QColor a, QRgb b) {
            const QColor e = QColor::fromRgba(b);
            return std::abs(a.red() - e.red()) < 40 && std::abs(a.green() - e.green()) < 40 &&
                   std::abs(a.blue() - e.blue()) < 40;
        };
        const QRectF ring = tile.ringRect();
        // The ring's left and bottom points, on the 2-wide stroke.
        const QColor left = at(QPointF(ring.left() + 0.5, ring.center().y()));
        const QColor bottom = at(QPointF(ring.center().x(), ring.bottom() - 0.5));
        EXPECT_TRUE(near(left, c.ring)) << c.selected << c.destructive << " " << left.name().toStdString();
        EXPECT_TRUE(near(bottom, c.ring))
            << c.selected << c.destructive << " " << bottom.name().toStdString();
        // The badge's white disc, centred on the circle's edge at the top right, covers the
        // circle there too: a point of the disc 8 from its centre towards the circle's centre.
        const QPointF badge = ring.center() + QPointF(28, -28);
        // The step of 5.66 left and 5.66 down is 8 along the diagonal, as 5.66 squared twice is
        // about 64. It ends on the side of the badge that lies over the avatar, where the avatar's
        // colour would show if it were painted last.
        const QColor disc = at(badge + QPointF(-5.66, 5.66));
        EXPECT_TRUE(near(disc, 0xFFFFFFFF))
            << c.selected << c.destructive << " " << disc.name().toStdString();
    }
}

// An account without a picture shows its initials at 22.67 on the tile's own light-blue circle,
// in the dark theme as in the light one.
TEST(WelcomeAccountButtonTest, ThePicturelessAvatarIsLightBlueInBothThemes) {
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        // Set before the tile is built, so the tile has the theme in force from its first paint
        // and not through a later change.
        AppTheme::instance().setBrightness(b);
        WelcomeAccountButton tile(std::nullopt, QStringLiteral("Ann Example"), false, false, {}, {});
        tile.resize(96, 152);
        tile.show();
        test::drainEvents();
        auto* avatar = tile.findChild<AppLabeledAvatar*>();
        ASSERT_TRUE(avatar);
        EXPECT_FALSE(avatar->showsPicture());
        EXPECT_NEAR(avatar->initialsPointSize(), 22.67, 0.01);
        const QImage shot = tile.grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        const QRectF ring = tile.ringRect();
        // Inside the circle near its left edge, well clear of the centred initials.
        const QColor inside = shot.pixelColor(static_cast<int>((ring.left() + 6) * ratio),
                                              static_cast<int>(ring.center().y() * ratio));
        // Compared without a tolerance, which works because the point lies in a flat area: 6 in
        // from the ring's edge is past the smoothed rim and short of the letters.
        EXPECT_EQ(inside.rgb(), QColor::fromRgba(0xFFDDF0FF).rgb())
            << int(b) << " " << inside.name().toStdString();
    }
    // The theme is shared by the whole process; tests after this one expect light unless they set
    // it.
    AppTheme::instance().setBrightness(Brightness::light);
}

// A name is shown on at most two centred lines, broken inside a word too long for the tile
// rather than cut on both sides; a name that goes on past two lines fades out at the end.
TEST(WelcomeAccountButtonTest, ALongNameBreaksInsideWordsAndFadesAfterTwoLines) {
    // The widths below depend on the real typeface, so the fonts are loaded before the tile
    // measures its name.
    AppTheme::loadFonts();
    WelcomeAccountButton tile(std::nullopt, QStringLiteral("Christopher"), false, false, {}, {});
    tile.resize(96, 152);
    tile.show();
    test::drainEvents();
    auto* label = tile.findChild<QLabel*>(QStringLiteral("accountName"));
    ASSERT_TRUE(label);
    const QFontMetrics metrics(label->font());
    // A precondition and not the result: if the word fitted, it would have no second line and the
    // count of ink below would say nothing.
    ASSERT_GT(metrics.horizontalAdvance(QStringLiteral("Christopher")), label->width())
        << "the word is wider than the tile";
    // Ink on the second line: the word went on there instead of being cut.
    const QImage shot = label->grab().toImage();
    const qreal ratio = shot.devicePixelRatio();
    // Looks at the rows between one and two line heights and adds 1 for each pixel that is more
    // than half opaque and darker than 160 of 255. A name cut on one line would leave these rows
    // empty.
    int secondLineInk = 0;
    for (int y = static_cast<int>(metrics.height() * ratio);
         y < static_cast<int>(2 * metrics.height() * ratio); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            secondLineInk += shot.pixelColor(x, y).alpha() > 128 && shot.pixelColor(x, y).lightness() < 160;
        }
    }
    EXPECT_GT(secondLineInk, 5);

    const QString longName = QStringLiteral("Maximiliana Bartholomew-Featherstonehaugh Winterbottom");
    // Asks the line breaking directly, with the label's own font and width, so the result is the
    // one the tile would use. A name that is too long gives two lines and the faded flag; its
    // first line must be an unchanged beginning of the name, so no ellipsis or hyphen is put in.
    const AccountNameLines lines = accountNameLines(longName, label->font(), label->width());
    ASSERT_EQ(lines.lines.size(), 2);
    EXPECT_TRUE(lines.faded);
    EXPECT_TRUE(longName.startsWith(lines.lines.at(0))) << lines.lines.at(0).toStdString();
    EXPECT_LE(metrics.horizontalAdvance(lines.lines.at(0)), label->width());
    const AccountNameLines shortName =
        accountNameLines(QStringLiteral("Ann Lee"), label->font(), label->width());
    EXPECT_EQ(shortName.lines, QStringList{QStringLiteral("Ann Lee")});
    EXPECT_FALSE(shortName.faded);
}

// A press held 500 ms is a long press while the button is still down; letting go then is no
// tap. A short press is a tap.
TEST(WelcomeAccountButtonTest, AHeldPressIsALongPressBeforeItIsLetGo) {
    int taps = 0;
    int longPresses = 0;
    WelcomeAccountButton tile(
        std::nullopt, QStringLiteral("Ann Example"), false, false, [&] { ++taps; }, [&] { ++longPresses; });
    tile.resize(96, 152);
    tile.show();
    test::drainEvents();
    const QPoint centre = tile.rect().center();
    QTest::mousePress(&tile, Qt::LeftButton, {}, centre);
    // The release is not sent until the long press has been counted, which proves that the hold
    // itself triggers it and not the letting go.
    ASSERT_TRUE(test::waitUntil([&] { return longPresses == 1; })) << "the long press came while held";
    EXPECT_EQ(taps, 0);
    QTest::mouseRelease(&tile, Qt::LeftButton, {}, centre);
    test::drainEvents();
    EXPECT_EQ(taps, 0);
    EXPECT_EQ(longPresses, 1);
    // A quick click after the hold must count as a tap again, so the tile may not stay in its held
    // state after the release.
    test::clickAt(&tile);
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(longPresses, 1);
}

// Walks one screen through an empty field, a malformed number, two refusals by the server and a
// success. The first two are answered on the spot, with no wait, while the answers that need the
// server are waited for.
TEST_F(SignInScreensTest, IdentifierStepShowsTheServersAnswers) {
    start();
    auto* screen = openIdentifier();
    test::clickAt(screen->nextButton());
    EXPECT_EQ(screen->errorText(), QStringLiteral("Email or Phone cannot be empty"));

    // Without its blanks the text is "+09" and the nine digits 012345678, one short of the ten
    // that isValidIdentifier asks for. The blanks are also removed from the field itself and not
    // just from the value that is checked.
    type(screen->identifierInput(), QStringLiteral("  +09012345678  "));
    test::clickAt(screen->nextButton());
    EXPECT_EQ(screen->identifierInput()->text(), QStringLiteral("+09012345678")) << "blanks stay removed";
    EXPECT_EQ(screen->errorText(), QStringLiteral("Please enter a valid Email or Phone"));

    // The text that comes with a 422 is shown word for word. The tags are part of the test: they
    // have to appear as typed characters and not turn into bold text.
    m_service->configure(
        Json{{"fail_status", {{"/identifier_info", 422}}},
             {"fail_message", {{"/identifier_info", "No account <b>here</b>, ask your admin"}}}});
    screen->identifierInput()->field()->clear();
    type(screen->identifierInput(), test::alice().identifier);
    QTest::keyClick(screen->identifierInput()->field(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return screen->errorText().has_value(); }));
    EXPECT_EQ(*screen->errorText(), QStringLiteral("No account <b>here</b>, ask your admin"));

    // With a 400 the server's wording is not shown; the screen puts a text of its own in its
    // place.
    m_service->configure(Json{{"fail_status", {{"/identifier_info", 400}}},
                              {"fail_message", {{"/identifier_info", "The invalid identifier was given"}}}});
    test::clickAt(screen->nextButton());
    // The error alone would not do as a condition, since the text of the refusal before could
    // still satisfy it. The end of processing ties the text to this request.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isProcessing() && screen->errorText(); }));
    EXPECT_EQ(*screen->errorText(), QStringLiteral("This email or phone is not valid"));

    // An empty object takes back the forced failures, so the service gives its own answer for
    // Alice and the password screen can open.
    m_service->configure(Json{{"fail_status", Json::object()}});
    test::clickAt(screen->nextButton());
    ASSERT_TRUE(test::waitUntil([&] { return topScreen<SignInPasswordScreen>() != nullptr; }));
    EXPECT_EQ(navigator().top()->nameOrEmpty(), QStringLiteral("SignInPassword"));
}

// No connection is made (the same failure as a refused certificate): the request never
// reached a server, so the text speaks of the network.
TEST_F(SignInScreensTest, IdentifierStepWithoutAConnectionShowsTheNetworkText) {
    start();
    auto* screen = openIdentifier();
    type(screen->identifierInput(), test::alice().identifier);
    // Taken away after the screen is open and the text typed, so the request is the first thing to
    // fail. From here m_service is null; the fixture's destructor does not use it.
    m_service.reset();
    QTest::keyClick(screen->identifierInput()->field(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return !screen->isProcessing() && screen->errorText(); }, 20s));
    EXPECT_EQ(*screen->errorText(), QStringLiteral("Please check your network connection"));
    // What was typed has to stay, so that the user can press again once the network is back.
    EXPECT_EQ(screen->identifierInput()->text(), test::alice().identifier);
}

TEST_F(SignInScreensTest, PasswordSignInChecksLengthThenSignsIn) {
    start();
    auto* identifier = openIdentifier();
    type(identifier->identifierInput(), test::alice().identifier);
    test::clickAt(identifier->nextButton());
    ASSERT_TRUE(test::waitUntil([&] { return topScreen<SignInPasswordScreen>() != nullptr; }));
    auto* screen = topScreen<SignInPasswordScreen>();
    ASSERT_TRUE(test::waitUntil([&] { return screen->isReady(); }));
    // Forgets the requests made on the way to this screen, so the counts below are those of the
    // password step.
    m_service->resetRequests();

    type(screen->passwordInput(), QStringLiteral("12345"));
    QTest::keyClick(screen->passwordInput()->field(), Qt::Key_Return);
    EXPECT_EQ(screen->errorText(), QStringLiteral("Use at least 6 characters"));
    // The error is there at once, but a request could still be waiting in the event queue.
    // Draining first gives it the chance to go out, which makes the empty list below mean
    // something.
    test::drainEvents();
    EXPECT_TRUE(m_service->requestsTo(QStringLiteral("/sign_in")).empty());

    screen->passwordInput()->field()->clear();
    type(screen->passwordInput(), test::alice().password);
    QTest::keyClick(screen->passwordInput()->field(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::authorized; }, 20s));
    ASSERT_TRUE(test::waitUntil([&] { return navigator().depth() == 1; }));
    // One request for the whole test: the five-character try sent none, and the Return that signed
    // in sent a single one.
    EXPECT_EQ(m_service->requestsTo(QStringLiteral("/sign_in")).size(), 1U);
}

// Follows one lockout through its life: it is set by a refusal, kept by a refresh that brings no
// unlock, taken up again by a second screen and ended by an unlock from the server. The second
// screen depends on the stored time, so the test waits for that write before it leaves the first
// screen.
TEST_F(SignInScreensTest, ServerLockoutCountsDownFromItsMinutesAndSurvivesARestart) {
    start();
    m_service->configure(
        Json{{"fail_status", {{"/sign_in", 422}}},
             {"fail_message", {{"/sign_in", "Locked after 3 attempts, please try again in 15 minutes"}}}});
    IdentifierInfoResponse info = aliceInfo();
    auto* screen = openPassword(info);
    ASSERT_TRUE(screen->isReady());
    type(screen->passwordInput(), QStringLiteral("wrong-password"));
    QTest::keyClick(screen->passwordInput()->field(), Qt::Key_Return);
    // The screen renders the lockout a turn after its holder has it.
    ASSERT_TRUE(test::waitUntil([&] {
        return screen->holder()->lockout()->isLockedOut() && screen->refreshButton()->isVisible() &&
               screen->passwordInput()->text().isEmpty();
    })) << "the lockout shows with the refused password cleared";
    // The countdown starts at 15 minutes and may have lost a second by the time the text is read,
    // so 15:00 and 14:59 are both right.
    const QString text = screen->errorText().value_or(QString());
    EXPECT_TRUE(text.contains(QStringLiteral("15:00")) || text.contains(QStringLiteral("14:59")))
        << text.toStdString();
    EXPECT_TRUE(screen->passwordInput()->text().isEmpty()) << "a refused password is not kept";
    EXPECT_FALSE(screen->passwordInput()->field()->isEnabled());
    EXPECT_FALSE(screen->nextButton()->isEnabled());
    EXPECT_TRUE(screen->refreshButton()->isVisible());

    // A device that is merely unlocked keeps the lockout.
    test::clickAt(screen->refreshButton());
    // Waits for the refresh to finish and not for a change in the lock, because the expected
    // result is that nothing changes.
    ASSERT_TRUE(test::waitUntil([&] { return !screen->holder()->lockout()->isRefreshing(); }));
    EXPECT_TRUE(screen->holder()->lockout()->isLockedOut());

    // A new screen for the same user (as after a restart) resumes the stored lockout, once
    // the record's one writer has stored it.
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::await(AuthLockoutState::storedLockout(info.orvoId)).has_value(); }));
    // The first screen goes before the second is opened, and the second gets a holder of its own,
    // so the lock it shows has to come from what was stored.
    navigator().maybePop();
    auto* again = openPassword(info);
    ASSERT_TRUE(again->isReady());
    EXPECT_TRUE(again->holder()->lockout()->isLockedOut());
    // The remaining time is what counts on: 15 minutes less the seconds this test has used, and so
    // still above 14.
    EXPECT_GE(again->holder()->lockout()->timeLeft(), 14min);
    EXPECT_FALSE(again->passwordInput()->field()->isEnabled());

    // The administrator's unlock ends it at once and clears the stored time.
    m_service->configure(Json{{"device",
                               {{"device_uuid", DeviceInfoService::deviceInfo().deviceId.toStdString()},
                                {"lock_state", "unlocking"}}}});
    // The refresh sits in the error line, which grows in over 100 ms: pressed once it shows.
    ASSERT_TRUE(test::waitUntil([&] { return again->refreshButton()->height() > 0; }));
    // Unlike the first refresh, this one finds the device marked as unlocking on the server, and
    // that is what ends the lock before its time.
    test::clickAt(again->refreshButton());
    ASSERT_TRUE(test::waitUntil([&] { return !again->holder()->lockout()->isLockedOut(); }));
    EXPECT_FALSE(again->errorText());
    // The field follows the holder's state a little later, so it is waited for and not checked at
    // once.
    ASSERT_TRUE(test::waitUntil([&] { return again->passwordInput()->field()->isEnabled(); }));
    ASSERT_TRUE(test::waitUntil(
        [&] { return !test::await(AuthLockoutState::storedLockout(info.orvoId)).has_value(); }));
}

// The password step's holder against the stand-in: what each answer to the sign-in
// leaves in its state and in the stored lockout.
TEST_F(SignInScreensTest, PasswordHolderTurnsEachSignInAnswerIntoItsState) {
    start();
    // In each case either error or lockout is set and never both, and the loop below branches on
    // that. An absent refusal leaves the answer to the service itself.
    struct Case {
        const char* name;
        QString password;
        std::optional<QString> refusal; // the stand-in's forced 422 text; absent: its own answer
        std::optional<QString> error;   // the exact error shown, when no lockout runs
        std::optional<std::chrono::minutes> lockout;
        size_t requests;
    };
    const QString wrong = QStringLiteral("wrong-password");
    const std::vector<Case> cases = {
        {"too short: nothing is sent", QStringLiteral("12345"), std::nullopt,
         QStringLiteral("Use at least 6 characters"), std::nullopt, 0},
        {"refused", wrong, std::nullopt, QStringLiteral("Invalid identifier or password"), std::nullopt, 1},
        {"refused for the minutes the text states", wrong,
         QStringLiteral("Locked after 3 attempts, please try again in 15 minutes"), std::nullopt, 15min, 1},
        {"refused for the hours the text states", wrong,
         QStringLiteral("Locked, please try again in 2 hours"), std::nullopt, 120min, 1},
        {"refused without a length: the policy's default", wrong,
         QStringLiteral("Locked, please try again in a while"), std::nullopt, 5min, 1},
        {"another refusal naming a time is no lockout", wrong, QStringLiteral("Server busy for 5 minutes"),
         QStringLiteral("Server busy for 5 minutes"), std::nullopt, 1},
    };
    const IdentifierInfoResponse info = aliceInfo();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A lock stored by the case before would make the next holder start locked out and refuse
        // to send anything. It has to be cleared before start() reads the record.
        clearStoredLockout(info.orvoId);
        // Both branches set the failure settings, so what one case forced cannot leak into the
        // next; the empty objects take a forced text and status back.
        m_service->configure(c.refusal
                                 ? Json{{"fail_status", {{"/sign_in", 422}}},
                                        {"fail_message", {{"/sign_in", c.refusal->toStdString()}}}}
                                 : Json{{"fail_status", Json::object()}, {"fail_message", Json::object()}});
        m_service->resetRequests();
        SignInPasswordCubit holder(*m_bloc, m_accountsLocal, m_context.clientFor(info.email), info);
        test::await(holder.start());
        ASSERT_TRUE(holder.state().ready);
        EXPECT_FALSE(holder.state().lockedOut);
        // fieldCleared is a running count, so the value before the submit is kept. A refusal has
        // to raise it by exactly one, and a password stopped by the length check by nothing, which
        // leaves the typed text for the user to complete.
        const int cleared = holder.state().fieldCleared;
        holder.submit(c.password, false);
        ASSERT_TRUE(test::waitUntil([&] { return !holder.state().processing; }, 20s));
        test::drainEvents();
        EXPECT_EQ(m_service->requestsTo(QStringLiteral("/sign_in")).size(), c.requests);
        EXPECT_EQ(holder.state().fieldCleared, cleared + (c.requests > 0 ? 1 : 0))
            << "only a refused password leaves the field";
        if (c.lockout) {
            ASSERT_TRUE(test::waitUntil([&] { return holder.state().lockedOut; }));
            // The two bounds allow five seconds of test time: a 15-minute lock may read from 14:55
            // up to 15:00.
            EXPECT_LE(holder.lockout()->timeLeft(), *c.lockout);
            EXPECT_GE(holder.lockout()->timeLeft(), *c.lockout - 5s);
            EXPECT_TRUE(
                holder.state().error.value_or(QString()).startsWith(QStringLiteral("Too many attempts")));
            std::optional<QDateTime> stored;
            ASSERT_TRUE(test::waitUntil([&] {
                // The assignment inside the condition keeps the record read by the last poll, so
                // the check after the wait uses the very value that ended it and needs no second
                // read.
                return (stored = test::await(AuthLockoutState::storedLockout(info.orvoId))).has_value();
            })) << "kept for the next screen and a restart";
            EXPECT_GE(stored->toMSecsSinceEpoch(),
                      QDateTime::currentMSecsSinceEpoch() +
                          std::chrono::duration_cast<std::chrono::milliseconds>(*c.lockout - 5s).count());
            // This is the right password, and still nothing may be sent while the lock runs, so
            // the number of requests has to stay the same.
            holder.submit(test::alice().password, false);
            test::drainEvents();
            EXPECT_EQ(m_service->requestsTo(QStringLiteral("/sign_in")).size(), c.requests)
                << "nothing is sent while locked out";
        } else {
            EXPECT_FALSE(holder.state().lockedOut);
            EXPECT_EQ(holder.state().error, c.error);
        }
    }
    // The right password signs in; the holder stays busy until the screen goes.
    m_service->configure(Json{{"fail_status", Json::object()}, {"fail_message", Json::object()}});
    // The last case of the loop stores no lock, but clearing here keeps the final sign-in
    // independent of which case happens to come last.
    clearStoredLockout(info.orvoId);
    SignInPasswordCubit holder(*m_bloc, m_accountsLocal, m_context.clientFor(info.email), info);
    test::await(holder.start());
    holder.submit(test::alice().password, true);
    ASSERT_TRUE(test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::authorized; }, 20s));
    test::drainEvents();
    EXPECT_TRUE(holder.state().processing);
    EXPECT_FALSE(holder.state().error);
}

// A kept record decides remember-password and whether a kept password may be offered.
TEST_F(SignInScreensTest, PasswordHolderReadsRememberPasswordFromTheLocalRecord) {
    start();
    // The cases are the four combinations of two flags, and prefilling is allowed in one of them:
    // remembered and not reset. After a reset the kept password is the old one, so it is not
    // offered although the user still wants it remembered.
    struct Case {
        bool remember;
        bool reset;
        bool mayPrefill;
    };
    const IdentifierInfoResponse info = aliceInfo();
    for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{true, true, false},
                         Case{false, true, false}}) {
        SCOPED_TRACE(testing::Message() << "remember " << c.remember << ", reset " << c.reset);
        test::await(SecurityRepository::updateLocalSecurity(
            info.orvoId, [c](std::optional<LocalSecurityBean> record) {
                // copyWith takes the reset flag first and the remember flag second. Both are
                // bools, so swapping them would compile and mix up the two middle cases.
                return record.value_or(LocalSecurityBean{}).copyWith(c.reset, c.remember);
            }));
        SignInPasswordCubit holder(*m_bloc, m_accountsLocal, m_context.clientFor(info.email), info);
        test::await(holder.start());
        EXPECT_EQ(holder.state().rememberPassword, c.remember);
        EXPECT_EQ(holder.state().mayPrefill, c.mayPrefill);
    }
}

// The password step with the composition root's policy holder and lock decision.
class SignInPolicyTest : public SignInScreensTest {
protected:
    // With a lock holder in the context, the password screen does not close on the sign-in alone
    // but waits for the lock decision, which in turn needs the policy. The plain fixture leaves
    // m_context.lock unset, so its tests close the step as soon as the bloc is authorized.
    SignInPolicyTest() {
        m_context.securitySettings = &settings;
        m_context.lock = &lockBloc;
    }
    // The members of this class are destroyed before the base destructor runs, so the window has
    // to go here, while the holders its screens use still exist. The lock holder is closed before
    // the two holders it was built on. The base class then resets a window pointer that is already
    // null, which does nothing.
    ~SignInPolicyTest() override {
        m_window.reset();
        test::await(lockBloc.close());
        test::await(local.close());
        test::await(settings.close());
    }

    // Declared before lockBloc because its initialiser takes references to both holders. It also
    // reads *m_bloc, which the base constructor has created by then.
    SecuritySettingsCubit settings;
    LocalSecurityBloc local;
    // Long enough for the decision to outlast the failed loads and the retry.
    LockBloc lockBloc{local, settings, LockAuthView::of(*m_bloc), 60s};
};

TEST_F(SignInPolicyTest, PolicyThatCannotBeLoadedShowsTheDialogUntilARetryLoadsIt) {
    start();
    IdentifierInfoResponse info = aliceInfo();
    auto* screen = openPassword(info);
    ASSERT_TRUE(screen->isReady());
    type(screen->passwordInput(), test::alice().password);
    QTest::keyClick(screen->passwordInput()->field(), Qt::Key_Return);
    ASSERT_TRUE(test::waitUntil([&] { return m_bloc->state().status == AuthStateStatus::authorized; }, 20s));
    // Gives the lock decision its other input, so that the policy is the one thing still lacking
    // and the screen has to wait on it.
    local.add(LoadLocalSecurity{info.orvoId, true, std::nullopt});
    test::drainEvents();
    EXPECT_EQ(topScreen<SignInPasswordScreen>(), screen) << "signed in, but the policy is not loaded yet";
    EXPECT_TRUE(screen->isProcessing());

    // The server answers 500 and the kept copy is unreadable: the policy cannot be loaded.
    m_service->configure(Json{{"fail_status", {{"/security_settings", 500}}}});
    // Writes text that does not parse as JSON under this user's key. With a readable copy in
    // place, a failed request alone might not leave the user without a policy.
    test::await(UserStoreManager::setValue(UserStoreManagerKey::security_settings, QStringLiteral("{broken"),
                                           UserStoreEntry{false, std::nullopt, info.orvoId}));
    test::await(settings.load(info.orvoId));
    ASSERT_TRUE(
        test::waitUntil([&] { return screen->errorDialog() && screen->errorDialog()->isShowingError(); }));
    SecuritySettingsErrorDialog* dialog = screen->errorDialog();
    EXPECT_EQ(navigator().top()->nameOrEmpty(), SecuritySettingsErrorDialog::routeName());
    // A press beside the dialog must not close it: the user is signed in, but the step cannot
    // finish until the policy is there.
    EXPECT_FALSE(navigator().top()->barrierDismissible);
    EXPECT_FALSE(screen->isProcessing());
    ASSERT_TRUE(dialog->errorPlaceholder()->actionButton());
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        // A copy built under each theme (the kit's placeholder takes its colours when built).
        AppTheme::instance().setBrightness(b);
        // A second dialog is laid over the screen's own just for the picture, with a retry that
        // does nothing, and removed again in the same round. The dialog under test stays
        // untouched, so the pointer taken above is still the one the screen shows.
        RoutePtr copy = SecuritySettingsErrorDialog::show(navigator(), settings, [] {});
        test::drainEvents();
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        EXPECT_TRUE(m_window->window.grab().toImage().save(
            QStringLiteral(ORVO_SCREENSHOT_DIR "/sign_in_policy_failure") +
            (b == Brightness::dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"))));
        navigator().removeRoute(copy);
    }
    AppTheme::instance().setBrightness(Brightness::light);

    // A retry that fails again keeps the dialog, back on its error.
    m_service->resetRequests();
    test::clickAt(dialog->errorPlaceholder()->actionButton());
    ASSERT_TRUE(test::waitUntil(
        [&] { return !m_service->requestsTo(QStringLiteral("/security_settings")).empty(); }));
    // A second after a retry the screen looks at the lock decision; not allowed in, it
    // waits on it from then on.
    EXPECT_FALSE(lockBloc.stream().hasListener());
    // The listener is the sign that the failed retry has run its course. Looking at the dialog
    // earlier would pass simply because nothing had happened yet.
    ASSERT_TRUE(test::waitUntil([&] { return lockBloc.stream().hasListener(); }, 10s))
        << "the retry never looked at the lock decision";
    test::drainEvents();
    // The same object and not just another dialog: the failed retry has to reuse it, or a second
    // one would be stacked on top and the pop below would have more to clear.
    ASSERT_EQ(screen->errorDialog(), dialog);
    EXPECT_TRUE(dialog->isShowingError());
    EXPECT_EQ(navigator().top()->nameOrEmpty(), SecuritySettingsErrorDialog::routeName());

    // With the server back, the retry loads the policy; the lock decision lets the
    // user in and the pop to the first screen closes the dialog and the step.
    m_service->configure(Json{{"fail_status", Json::object()}});
    test::clickAt(dialog->errorPlaceholder()->actionButton());
    // Depth 1 means that the dialog and the password step have both gone, so one answer from the
    // server has ended the whole wait.
    ASSERT_TRUE(test::waitUntil([&] { return navigator().depth() == 1; }, 20s));
    EXPECT_EQ(settings.state().status, StateStatus::success);
    EXPECT_TRUE(lock::isPushHomeAllowed(lockBloc.state().status))
        << lock::toName(lockBloc.state().status).toStdString();
}

// Three things have to agree for a prefilled field: the account passed to the screen has a
// password, its stored record says to remember it, and the record has no reset mark. The record is
// written after start() and before the screen opens, as the screen's holder reads it when it
// starts.
TEST_F(SignInScreensTest, RememberedPasswordIsPrefilledWithoutRevealAndTypingClearsIt) {
    AppUserEntity kept = keptUser(test::alice().id, test::alice().identifier, QStringLiteral("Alice"), 100);
    kept.password = QStringLiteral("remembered-1");
    start({kept});
    LocalSecurityBean record;
    record.rememberPassword = true;
    test::await(SecurityRepository::upsertLocalSecurity(record, kept.orvoId));
    IdentifierInfoResponse info;
    info.orvoId = kept.orvoId;
    info.email = kept.email;
    auto* screen = openPassword(info, kept);
    ASSERT_TRUE(screen->isReady());
    EXPECT_TRUE(screen->isPrefilled());
    EXPECT_EQ(screen->passwordInput()->text(), QStringLiteral("remembered-1"));
    // The kept password can be used but not read, so the control that reveals it is hidden while
    // the field is prefilled.
    EXPECT_FALSE(screen->passwordInput()->visibilityButton()->isVisible());
    EXPECT_TRUE(screen->passwordInput()->field()->isObscured());
    EXPECT_TRUE(screen->rememberBox()->isChecked());

    // The first key typed into a prefilled field empties it, and the key itself is dropped too:
    // the text is empty afterwards and not "x". From then on the field holds what the user types,
    // so revealing it is allowed again.
    type(screen->passwordInput(), QStringLiteral("x"));
    EXPECT_FALSE(screen->isPrefilled());
    EXPECT_TRUE(screen->passwordInput()->text().isEmpty());
    EXPECT_TRUE(screen->passwordInput()->visibilityButton()->isVisible());
}

// Goes the whole way through four screens: password, reset, code and new password, then back to
// the first. Each step hands the next what it needs, and the code is taken from the service, so
// the server's side of the check is real.
TEST_F(SignInScreensTest, PasswordResetSendsTheCodeVerifiesOnTheFifthDigitAndReturns) {
    start({keptUser(test::alice().id, test::alice().identifier, QStringLiteral("Alice"), 100)});
    IdentifierInfoResponse info;
    info.orvoId = test::alice().id;
    info.email = test::alice().identifier;
    auto* password = openPassword(info);
    ASSERT_TRUE(password->isReady());
    test::clickAt(password->forgotButton());
    auto* reset = topScreen<SignInResetPassword>();
    ASSERT_TRUE(reset);
    ASSERT_EQ(reset->cards().size(), 1) << "no mobile number: only the e-mail card";
    // isVisibleTo asks whether the button would show if the screen did, so the result does not
    // depend on the window. Next stays hidden until a card is chosen, as without one there is
    // nowhere to send the code.
    EXPECT_FALSE(reset->nextButton()->isVisibleTo(reset));
    test::clickAt(reset->cards().at(0));
    test::drainEvents();
    ASSERT_TRUE(reset->nextButton()->isVisibleTo(reset));
    EXPECT_EQ(reset->cards().at(0)->shownValue(), maskedDestination(info.email));
    m_service->resetRequests();
    reset->nextPressed();

    auto* verify = topScreen<SignUpEmailPhoneVerify>();
    ASSERT_TRUE(verify);
    ASSERT_TRUE(test::waitUntil(
        [&] { return !m_service->requestsTo(QStringLiteral("/send_verification")).empty(); }));
    // The request is recorded before its answer has been handled. The code is read and typed only
    // after the screen has stopped processing.
    ASSERT_TRUE(test::waitUntil([&] { return !verify->isProcessing(); }));
    const QString code = m_service->verificationCode(info.email);
    ASSERT_EQ(code.size(), 5);
    verify->codeEntry()->setFocus();
    QTest::keyClicks(verify->codeEntry(), code.left(4));
    // Four of five digits must not start the check; the fifth, which arrives with the paste below,
    // does so without a press on a button.
    EXPECT_TRUE(m_service->requestsTo(QStringLiteral("/verify_identifier")).empty());
    test::drainEvents();
    for (Brightness b : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(b);
        test::drainEvents();
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        EXPECT_TRUE(m_window->window.grab().toImage().save(
            QStringLiteral(ORVO_SCREENSHOT_DIR "/sign_up_code") +
            (b == Brightness::dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png"))));
    }
    AppTheme::instance().setBrightness(Brightness::light);
    // The hidden code gives nothing to a copy (nothing in it can be selected); a paste takes the
    // application's kept copy where the clipboard holds its single space, keeping digits only.
    ClipboardService::cleanCopiedValue();
    // A marker for the copy attempt: if the hidden code could be copied, this text would be
    // replaced.
    QGuiApplication::clipboard()->setText(QStringLiteral("unrelated"));
    QTest::keyClick(verify->codeEntry(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(verify->codeEntry(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_FALSE(ClipboardService::fetchStoredValue());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("unrelated"));
    // For a code of 12345 the kept copy is "12-345", and pasting it has to give the five digits
    // without the dash.
    ClipboardService::setData(code.left(2) + QStringLiteral("-") + code.mid(2));
    QGuiApplication::clipboard()->setText(QStringLiteral(" "));
    // Takes back the four digits typed earlier, so that the paste alone fills the entry and the
    // fifth digit really comes from it.
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(verify->codeEntry(), Qt::Key_Backspace);
    }
    EXPECT_TRUE(verify->codeEntry()->toPlainText().isEmpty());
    QTest::keyClick(verify->codeEntry(), Qt::Key_V, Qt::ControlModifier);
    ClipboardService::cleanCopiedValue();
    ASSERT_TRUE(test::waitUntil([&] { return topScreen<SetNewPassword>() != nullptr; }));
    auto* newPassword = topScreen<SetNewPassword>();
    // The code step is taken off the stack once its code is used, so going back from the new
    // password does not return to it.
    EXPECT_FALSE(navigator().routeNames().contains(QStringLiteral("SignUpEmailPhoneVerify")));

    type(newPassword->passwordInput(), QStringLiteral("brand-New-pass-2"));
    QTest::keyClick(newPassword->passwordInput()->field(), Qt::Key_Return);
    ASSERT_TRUE(
        test::waitUntil([&] { return !m_service->requestsTo(QStringLiteral("/update_password")).empty(); }));
    const Json update = m_service->requestsTo(QStringLiteral("/update_password")).at(0);
    // The update has to carry a bearer token, which the screen can have only from the
    // verification's answer, since nobody is signed in at this point.
    EXPECT_TRUE(QString::fromStdString(update.dump()).contains(QStringLiteral("Bearer ")));
    // The kept record is marked reset: the old remembered password is not offered again.
    ASSERT_TRUE(test::waitUntil([&] {
        const auto record = test::await(SecurityRepository::getLocalSecurity(info.orvoId));
        return record && record->isPasswordReset;
    }));
    ASSERT_TRUE(test::waitUntil([&] { return navigator().top()->kind == RouteKind::dialog; }));
    const auto buttons = navigator().top()->content()->findChildren<QAbstractButton*>();
    ASSERT_FALSE(buttons.isEmpty());
    test::clickAt(buttons.front());
    // Compared with the pointer from the start of the test: the flow goes back to the password
    // screen that was left open and does not build a new one.
    ASSERT_TRUE(test::waitUntil([&] { return topScreen<SignInPasswordScreen>() == password; }));
}

// Run as TextFits.* so that ctest also runs it with the desktop's text at twice its size
// (orvo_security_text_fits_large_text): the remember-password text breaks between its words in
// the 400-pixel column rather than being cut at its edge, and a press on it flips the flag as a
// press on the round box does.
class TextFits : public SignInScreensTest {};

// Checks the row from three sides: no word is missing, no line is wider or taller than its box,
// and the text does not run into the link beside it. The fonts are loaded first because all of
// this depends on real text widths.
TEST_F(TextFits, ThePasswordScreensRowShowsTheWholeRememberPasswordText) {
    AppTheme::loadFonts();
    start();
    auto* screen = openPassword(aliceInfo());
    ASSERT_TRUE(screen->isReady());
    test::drainEvents();
    const QToolButton* forgot = screen->forgotButton();
    EXPECT_LE(forgot->fontMetrics().horizontalAdvance(forgot->text()), forgot->contentsRect().width());

    ClampedLabel* text = screen->rememberText();
    ASSERT_TRUE(text);
    ASSERT_TRUE(text->isVisible());
    const QStringList lines = text->shownLines();
    // Joining the shown lines with single spaces must give the full text again. That fails both
    // when a word is cut and when a line is broken inside a word.
    EXPECT_EQ(lines.join(QLatin1Char(' ')).toStdString(), text->text().toStdString()) << "cut";
    for (const QString& line : lines) {
        EXPECT_LE(text->fontMetrics().horizontalAdvance(line), text->contentsRect().width())
            << line.toStdString();
    }
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "a line is cut off below";
    // The text stays inside the column, beside the round box.
    const QWidget* column = screen->passwordInput();
    // The text, the field and the link have different parents, so their places are brought into
    // the screen's coordinates before they are compared.
    const QRect shown(text->mapTo(screen, QPoint(0, 0)), text->size());
    EXPECT_LE(shown.right(), column->mapTo(screen, QPoint(0, 0)).x() + column->width());
    EXPECT_FALSE(shown.intersects(QRect(forgot->mapTo(screen, QPoint(0, 0)), forgot->size())));

    ASSERT_FALSE(screen->rememberBox()->isChecked());
    // Two presses, one on the text and one on the box, take the flag on and off again, which shows
    // that both act on the same value.
    test::clickAt(text);
    EXPECT_TRUE(screen->rememberBox()->isChecked());
    test::clickAt(screen->rememberBox());
    EXPECT_FALSE(screen->rememberBox()->isChecked());
}

// The new-password step shows no brand logo; a new password for an account this device does
// not keep writes no local record of it.
TEST_F(SignInScreensTest, ForgotPasswordReadsInThePrimaryColourInBothThemes) {
    AppTheme::loadFonts();
    start();
    IdentifierInfoResponse info;
    info.orvoId = test::alice().id;
    info.email = test::alice().identifier;
    auto* screen = openPassword(info);
    ASSERT_TRUE(screen->isReady());
    QToolButton* forgot = screen->forgotButton();
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        test::drainEvents();
        // Read after the theme has changed and its events have run, so the expected colour and the
        // drawn one belong to the same theme. The screen was opened before, which makes this a
        // test of recolouring and not just of building.
        const QColor expected = currentTheme().textButtonForeground;
        const QColor ink = test::inkOf(forgot);
        // The differences of the three channels are added up and must stay below 30 together,
        // which leaves room for smoothed letter edges but not for another of the theme's text
        // colours being taken for the right one.
        EXPECT_LT(std::abs(ink.red() - expected.red()) + std::abs(ink.green() - expected.green()) +
                      std::abs(ink.blue() - expected.blue()),
                  30)
            << (brightness == Brightness::dark ? "dark " : "light ") << ink.name().toStdString();
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

// The privacy link is drawn in the primary colour in force: a configured colour put in force while
// the screen shows (a kept account's step loads its configuration under it) recolours it, and so
// does a later change of that colour, which fades.
TEST_F(SignInScreensTest, ThePrivacyLinkFollowsTheConfiguredColourPutInForceUnderIt) {
    AppTheme::loadFonts();
    AppTheme::instance().setBrightness(Brightness::light);
    // Takes away a colour an earlier test may have left, so the first check sees the theme's own
    // primary colour.
    AppTheme::instance().setPrimaryColorText(std::nullopt);
    start();
    auto* screen = openIdentifier();
    auto* link = screen->findChild<QLabel*>(QStringLiteral("privacyPolicy"));
    ASSERT_NE(link, nullptr);
    const auto expectLinkIn = [&](QRgb colour) {
        test::drainEvents();
        const QColor ink = test::inkOf(link);
        const QColor target = QColor::fromRgba(colour);
        EXPECT_LT(std::abs(ink.red() - target.red()) + std::abs(ink.green() - target.green()) +
                      std::abs(ink.blue() - target.blue()),
                  40)
            << ink.name().toStdString() << " for " << target.name().toStdString();
    };
    expectLinkIn(0xFF0069A6);
    AppTheme::instance().setPrimaryColorText(QStringLiteral("#C62828"));
    expectLinkIn(0xFFC62828);
    AppTheme::instance().animatePrimaryColorText(QStringLiteral("#2E7D32"));
    // While the fade runs, the link has a colour between the old and the new one that matches
    // neither, so the ink is measured after it has ended.
    ASSERT_TRUE(test::waitUntil([] { return !AppTheme::instance().isTransitioning(); }));
    expectLinkIn(0xFF2E7D32);
    // The configured colour is process-wide like the theme and is removed for the tests that
    // follow.
    AppTheme::instance().setPrimaryColorText(std::nullopt);
}

// The organisation's logo stands on the password and reset screens only: the identifier and
// code screens show the product's own.
TEST_F(SignInScreensTest, OnlyThePasswordAndResetScreensShowTheBrandLogo) {
    // Set before any screen is opened, as the screens take the address from the context. It is a
    // function and not a value, so a screen can ask for the address at the time it is built.
    m_context.brandLogoUrl = [] {
        return std::optional<QString>(QStringLiteral("https://brand.test/logo.png"));
    };
    start({keptUser(test::alice().id, test::alice().identifier, QStringLiteral("Alice"), 100)});
    // Goes by the small logo above the footer, which is there whenever an address was given, even
    // when no picture has come. The test therefore needs no picture to load.
    const auto branded = [](QWidget* screen) {
        auto* frame = screen->findChild<WelcomeContainer*>();
        return frame != nullptr && frame->footerLogo() != nullptr;
    };
    EXPECT_FALSE(branded(openIdentifier()));
    auto* password = openPassword(aliceInfo());
    ASSERT_TRUE(password->isReady());
    EXPECT_TRUE(branded(password));
    test::clickAt(password->forgotButton());
    auto* reset = topScreen<SignInResetPassword>();
    ASSERT_TRUE(reset);
    EXPECT_TRUE(branded(reset));
    test::clickAt(reset->cards().at(0));
    test::drainEvents();
    test::clickAt(reset->nextButton());
    ASSERT_TRUE(test::waitUntil([&] { return topScreen<SignUpEmailPhoneVerify>() != nullptr; }));
    EXPECT_FALSE(branded(topScreen<SignUpEmailPhoneVerify>()));
}

// Run as NewPasswordTextFits.* so that ctest also runs it with the desktop's text at twice its
// size (orvo_security_new_password_fits_large_text): the new-password field's label, which
// names the account, breaks onto further lines in the column rather than being cut at its edge.
class NewPasswordTextFits : public SignInScreensTest {};

TEST_F(NewPasswordTextFits, TheNewPasswordLabelShowsWholeInTheColumn) {
    AppTheme::loadFonts();
    start();
    IdentifierInfoResponse info;
    info.orvoId = test::alice().id;
    info.email = test::alice().identifier;
    // Gets a genuine answer without going through the code screen. Sending has to come first,
    // because the service has a code to hand out only after it was asked to send one, and both
    // calls use the same client.
    PasswordResetCubit verification;
    const std::shared_ptr<Networking> client = m_context.clientFor(info.email);
    test::await(verification.sendVerification(info.email, client));
    const SignInResponse answer = test::await(
        verification.verifyIdentifier(info.email, m_service->verificationCode(info.email), client));
    // Pushed directly on the first page, with no password screen under it, so there is no route to
    // name as the one to return to.
    SetNewPassword::push(navigator(), m_context, info.email, answer, client, std::nullopt);
    auto* screen = topScreen<SetNewPassword>();
    ASSERT_TRUE(screen);
    test::drainEvents();
    RegularPasswordInput* input = screen->passwordInput();
    ASSERT_TRUE(input->labelView());
    QLabel* label = input->labelView()->label();
    ASSERT_TRUE(label->text().contains(info.email));
    EXPECT_LE(label->width(), input->width());
    EXPECT_TRUE(input->rect().contains(QRect(label->mapTo(input, QPoint(0, 0)), label->size())));
    // visibleRegion leaves out whatever a parent widget clips, so it equals the label's own
    // rectangle only when no part is cut off.
    EXPECT_EQ(label->visibleRegion().boundingRect(), label->rect()) << "clipped by the column";
    // Whole: on one line that fits, or wrapped with the height of all its lines.
    const bool oneLine =
        label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width();
    EXPECT_TRUE(oneLine || (label->wordWrap() && label->height() >= label->heightForWidth(label->width())))
        << "cut at the column";
    // The picture is taken just when the font resolution is forced through the environment, as in
    // the run with enlarged text, so an ordinary run does not overwrite it.
    if (!QString::fromLocal8Bit(qgetenv("QT_FONT_DPI")).isEmpty()) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        screen->grab().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QStringLiteral("new_password_2x.png")));
    }
}

TEST_F(SignInScreensTest, ANewPasswordForAnAccountNotKeptLeavesNoLocalRecord) {
    start();
    const qint64 orvoId = test::alice().id;
    // A precondition: if a record existed already, finding none at the end would not be possible
    // and finding one would say nothing.
    ASSERT_FALSE(test::await(SecurityRepository::getLocalSecurity(orvoId)));
    IdentifierInfoResponse info;
    info.orvoId = orvoId;
    info.email = test::alice().identifier;
    auto* password = openPassword(info);
    ASSERT_TRUE(password->isReady());
    // A real verification answer, as the code screen gets it.
    PasswordResetCubit verification;
    const std::shared_ptr<Networking> client = m_context.clientFor(info.email);
    test::await(verification.sendVerification(info.email, client));
    const SignInResponse answer = test::await(
        verification.verifyIdentifier(info.email, m_service->verificationCode(info.email), client));
    ASSERT_EQ(answer.user.orvoId, orvoId);
    // A brand address is on offer here, so the missing footer logo checked below is the step's own
    // choice and not a lack of anything to show.
    m_context.brandLogoUrl = [] {
        return std::optional<QString>(QStringLiteral("https://brand.test/logo.png"));
    };
    SetNewPassword::push(navigator(), m_context, info.email, answer, client,
                         SignInPasswordScreen::routeName());
    auto* newPassword = topScreen<SetNewPassword>();
    ASSERT_TRUE(newPassword);
    ASSERT_TRUE(newPassword->findChild<WelcomeContainer*>());
    EXPECT_FALSE(newPassword->findChild<WelcomeContainer*>()->footerLogo()) << "no brand logo on this step";
    type(newPassword->passwordInput(), QStringLiteral("brand-New-pass-2"));
    QTest::keyClick(newPassword->passwordInput()->field(), Qt::Key_Return);
    // The dialog is the sign that the server took the new password. Events are drained after it,
    // so that a late write of the local record would have happened before the checks below.
    ASSERT_TRUE(test::waitUntil([&] { return navigator().top()->kind == RouteKind::dialog; }));
    test::drainEvents();
    EXPECT_FALSE(test::await(SecurityRepository::getLocalSecurity(orvoId)));
    // The holder's state is checked as well as the store: a reset mark for an account that is not
    // kept may appear in neither.
    EXPECT_FALSE(m_accountsLocal.state().isPasswordReset);
}

TEST_F(SignInScreensTest, WipedScreenLeadsToTheIdentifierScreenAndHidesSwitchWithoutAccounts) {
    start();
    auto* wiped = new SignInWiped(m_context);
    navigator().push(RouteSettings{SignInWiped::routeName(), std::nullopt}, wiped);
    test::drainEvents();
    // No account is kept, so there is nobody to switch to and the button has to be hidden.
    EXPECT_FALSE(wiped->switchBar()->switchButton()->isVisibleTo(wiped));
    EXPECT_EQ(wiped->mobile()->animation()->state(), QAbstractAnimation::Running);
    // Every character set in the icon font is one of its glyphs, not a missing-glyph box.
    int iconLabels = 0;
    for (const QLabel* label : wiped->findChildren<QLabel*>()) {
        if (label->font().family() != AppIcons::family()) {
            continue;
        }
        ++iconLabels;
        const QFontMetrics metrics(label->font());
        // The text is split into whole code points, because an icon font may use some beyond 16
        // bits, and a QString would give those as two halves that no font has a glyph for.
        for (const char32_t glyph : label->text().toUcs4()) {
            EXPECT_TRUE(metrics.inFontUcs4(glyph)) << "U+" << std::hex << static_cast<unsigned>(glyph);
        }
    }
    // The loop passes over labels in other fonts and would succeed with no icon at all; this makes
    // sure that it looked at something.
    EXPECT_GT(iconLabels, 0);
    test::clickAt(wiped->nextButton());
    test::drainEvents();
    auto* identifier = topScreen<SignInUsernameScreen>();
    ASSERT_TRUE(identifier);
    ASSERT_TRUE(identifier->container()->titleLabel());
    EXPECT_EQ(identifier->container()->titleLabel()->text(), QStringLiteral("Sign in again"));
    EXPECT_TRUE(identifier->container()->backButton());
}

// A press on the welcome page's empty space takes the focus away from a field; a press on a
// button of the page runs the button.
TEST(WelcomeContainerTest, APressOnEmptySpaceTakesTheFocusFromTheField) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    auto* field = new QLineEdit(body);
    auto* press = new QPushButton(QStringLiteral("Next"), body);
    // The button is kept from taking the focus itself. If the field lost it on the button's click,
    // the container would have to be the cause.
    press->setFocusPolicy(Qt::NoFocus);
    int pressed = 0;
    QObject::connect(press, &QPushButton::clicked, [&] { ++pressed; });
    column->addWidget(field);
    column->addWidget(press);
    WelcomeContainer container(body, {});
    container.resize(800, 700);
    container.show();
    // Keyboard focus counts just in an active window, so the window has to be on screen and active
    // before the field can report it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&container));
    container.activateWindow();
    field->setFocus();
    test::drainEvents();
    ASSERT_TRUE(field->hasFocus());
    test::clickAt(press);
    EXPECT_EQ(pressed, 1);
    EXPECT_TRUE(field->hasFocus()) << "a control's press is its own";
    // Beside the 400 wide column, on nothing but the page.
    test::clickAt(&container, QPoint(20, 350));
    EXPECT_FALSE(field->hasFocus());
}

TEST(WelcomeContainerTest, FiveQuickTapsRunTheGestureAndAPauseStartsAgain) {
    int triggered = 0;
    WelcomeContainer::Options options;
    options.onVersionGesture = [&](QWidget&) { ++triggered; };
    WelcomeContainer container(new QWidget, options);
    container.resize(800, 700);
    container.show();
    test::drainEvents();
    TrickyButton* version = container.versionButton();
    // From here the time moves only when the test advances it, so the gaps between taps are exact
    // and do not depend on how fast the test runs.
    FakeClock clock(QDateTime::currentDateTime());
    for (int i = 0; i < 4; ++i) {
        test::clickAt(version);
    }
    // At 1001 ms after the fourth tap the window of one second is over by a millisecond, so the
    // next tap is the first of a new series and not the fifth of the old one. Four more taps, each
    // exactly 1000 ms after the one before, then make up taps two to five, although the series
    // takes four seconds in all.
    clock.advance(std::chrono::milliseconds(1001));
    test::clickAt(version);
    EXPECT_EQ(triggered, 0);
    // Each tap a full second after the last still counts: the window runs from the last tap.
    for (int i = 0; i < 4; ++i) {
        clock.advance(std::chrono::milliseconds(1000));
        test::clickAt(version);
    }
    EXPECT_EQ(triggered, 1) << "taps two to five of the new series";
    // Once the gesture has run, the count starts again from five, so a sixth quick tap does not
    // run it a second time.
    EXPECT_EQ(version->remainingTaps(), 5);

    // The gesture is the version line's own: quick taps beside its text, on the same row, count
    // for nothing.
    QWidget* column = version->parentWidget();
    // Takes the height of the version text but a place near the column's left edge, so the taps
    // differ from those that count just in being beside the text.
    const int rowY = version->mapTo(column, version->rect().center()).y();
    for (int i = 0; i < 5; ++i) {
        test::clickAt(column, QPoint(4, rowY));
    }
    EXPECT_EQ(triggered, 1);
    // The control is no wider than its text needs. Were it stretched over the row, the taps beside
    // the text would hit it.
    EXPECT_LE(version->width(), version->sizeHint().width());
}

TEST(WelcomeContainerTest, AutoStartToggleWritesAndRemovesTheUserEntry) {
    QTemporaryDir user;
    QTemporaryDir machine;
    // Redirected before the container is built, because the box takes its first value from what
    // these folders hold. It also keeps the test away from the real start-up entries of whoever
    // runs it.
    DesktopUtils::setAutoStartFoldersForTesting(user.path(), machine.path());
    WelcomeContainer container(new QWidget, {});
    container.show();
    test::drainEvents();
    EXPECT_FALSE(container.autoStart());
    test::clickAt(container.autoStartBox());
    EXPECT_TRUE(container.autoStart());
    EXPECT_TRUE(QFile::exists(DesktopUtils::userAutoStartShortcutPath()));
    test::clickAt(container.autoStartBox());
    EXPECT_FALSE(container.autoStart());
    EXPECT_FALSE(QFile::exists(DesktopUtils::userAutoStartShortcutPath()));
    DesktopUtils::setAutoStartFoldersForTesting(QString(), QString());
}

// A registration for all users shows as on; unchecking it tells the user it cannot be removed
// here, and the box and the registration stay as they were.
TEST(WelcomeContainerTest, AMachineWideStartAtLoginCannotBeRemovedAndSaysSo) {
    QTemporaryDir user;
    QTemporaryDir machine;
    DesktopUtils::setAutoStartFoldersForTesting(user.path(), machine.path());
    // The entry is written as a plain file in the folder for all users, the way an installer would
    // leave it, and before the container exists, so the box starts out checked.
    QFile shortcut(DesktopUtils::machineAutoStartShortcutPath());
    ASSERT_TRUE(shortcut.open(QIODevice::WriteOnly));
    shortcut.write("[Desktop Entry]\nType=Application\n");
    shortcut.close();
    // The refusal is shown as an alert on a navigator, so the container is pushed into one here
    // and not shown alone as in the tests around it.
    test::NavigatorWindow home;
    auto* container = new WelcomeContainer(new QWidget, {});
    home.navigator->push(RouteSettings{QStringLiteral("SignInUsername"), std::nullopt}, container);
    test::drainEvents();
    ASSERT_TRUE(test::waitUntil([&] { return container->autoStartBox()->isChecked(); }));
    test::clickAt(container->autoStartBox());
    ASSERT_TRUE(test::waitUntil([&] { return test::topAlert(*home.navigator) != nullptr; }));
    EXPECT_TRUE(container->autoStart());
    EXPECT_TRUE(container->autoStartBox()->isChecked());
    EXPECT_TRUE(QFile::exists(DesktopUtils::machineAutoStartShortcutPath()));
    // Refusing must not be worked around by writing an entry for this user either.
    EXPECT_FALSE(QFile::exists(DesktopUtils::userAutoStartShortcutPath()));
    DesktopUtils::setAutoStartFoldersForTesting(QString(), QString());
}

// A tap on the start-at-login text flips the value as a tap on its check box does.
TEST(WelcomeContainerTest, ATapOnTheStartAtLoginTextFlipsItToo) {
    QTemporaryDir user;
    QTemporaryDir machine;
    DesktopUtils::setAutoStartFoldersForTesting(user.path(), machine.path());
    WelcomeContainer container(new QWidget, {});
    container.resize(800, 700);
    container.show();
    test::drainEvents();
    auto* text = container.findChild<QLabel*>(QStringLiteral("autostartText"));
    ASSERT_TRUE(text);
    test::clickAt(text);
    EXPECT_TRUE(container.autoStart());
    EXPECT_TRUE(QFile::exists(DesktopUtils::userAutoStartShortcutPath()));
    // The second press has to take the value back, so the text toggles and does not just switch
    // on.
    test::clickAt(text);
    EXPECT_FALSE(container.autoStart());
    DesktopUtils::setAutoStartFoldersForTesting(QString(), QString());
}

// A press on the start-at-login area ripples inside its corners rounded at 8: the ink
// reaches into the rounding, never past it.
TEST(WelcomeContainerTest, APressOnTheStartAtLoginAreaRipplesInsideItsRoundedCorners) {
    QTemporaryDir user;
    QTemporaryDir machine;
    DesktopUtils::setAutoStartFoldersForTesting(user.path(), machine.path());
    WelcomeContainer container(new QWidget, {});
    container.resize(800, 700);
    container.show();
    test::drainEvents();
    QWidget* area = container.autoStartArea();
    auto* text = container.findChild<QLabel*>(QStringLiteral("autostartText"));
    ASSERT_TRUE(area && text);
    // The picture before the press is what the held state is compared with; the area's own colours
    // need not be known for that.
    const QImage before = area->grab().toImage();
    // Inside the rounding (radius 8 about (8, 8)) and outside it.
    const QPoint rounded(3, 3);
    // The point (3, 3) is about 7.1 from the corner's centre at (8, 8) and so inside the radius of
    // 8, while (0, 0) is about 11.3 away and outside it. The press goes to the window and not to
    // the label, so that it travels through the widgets as a real one does.
    QTest::mousePress(container.windowHandle(), Qt::LeftButton, {}, test::windowPoint(text));
    // The ripple grows from the pressed point, so the corner changes colour some time after the
    // press. The button stays down meanwhile, and the picture taken next still shows the ink.
    EXPECT_TRUE(test::waitUntil([&] {
        return area->grab().toImage().pixel(rounded) != before.pixel(rounded);
    })) << "the press shows ink out to the area's rounded corner";
    const QImage held = area->grab().toImage();
    EXPECT_EQ(held.pixel(0, 0), before.pixel(0, 0)) << "ink outside the rounded corner";
    EXPECT_EQ(held.pixel(area->width() - 1, area->height() - 1),
              before.pixel(area->width() - 1, area->height() - 1));
    QTest::mouseRelease(container.windowHandle(), Qt::LeftButton, {}, test::windowPoint(text));
    EXPECT_TRUE(container.autoStart()) << "the press is still the toggle's";
    DesktopUtils::setAutoStartFoldersForTesting(QString(), QString());
}

// The wiped-data bar's avatar is named as the user's contact name: a user without first and
// last name shows the initials of the name that stands in for it, not a blank circle.
TEST(WelcomeContainerTest, TheSwitchUserAvatarIsNamedAsTheContactName) {
    // One user has both names and the other has none. For the second, formattedName() has to
    // supply something, and the avatar must take its initials from that and not from the empty
    // fields.
    AppUserEntity named = keptUser(11, QStringLiteral("ann@orvo.test"), QStringLiteral("Ann"), 1);
    named.lastName = QStringLiteral("Lee");
    AppUserEntity nameless = keptUser(4711, QStringLiteral("x@orvo.test"), QString(), 1);
    for (const AppUserEntity& user : {named, nameless}) {
        WelcomeSwitchUserBar bar(user, {});
        auto* avatar = bar.findChild<AppLabeledAvatar*>();
        ASSERT_TRUE(avatar);
        EXPECT_EQ(avatar->initials(), avatarInitials(user.formattedName())) << user.orvoId;
        EXPECT_FALSE(avatar->initials().trimmed().isEmpty()) << user.orvoId;
    }
}

// The heading takes the headline style (a title view too), the rights line and the version
// the footnote style in its grey.
TEST(WelcomeContainerTest, HeadingAndFooterTakeTheirTextStyles) {
    const AppTextTheme styles = AppTextTheme::fromBrightness(Brightness::light);
    WelcomeContainer::Options options;
    options.title = QStringLiteral("Sign in");
    WelcomeContainer container(new QWidget, options);
    ASSERT_TRUE(container.titleLabel());
    const QFont title = container.titleLabel()->font();
    EXPECT_EQ(title.family(), styles.headline.family);
    EXPECT_DOUBLE_EQ(title.pointSizeF(), styles.headline.font().pointSizeF());
    EXPECT_EQ(title.weight(), QFont::Bold);
    for (const char* name : {"versionText"}) {
        auto* label = container.findChild<QLabel*>(QLatin1String(name));
        ASSERT_TRUE(label) << name;
        EXPECT_DOUBLE_EQ(label->font().pointSizeF(), styles.footnote.font().pointSizeF()) << name;
        EXPECT_EQ(label->palette().color(QPalette::WindowText).rgba(), 0xFF6E6E6Eu) << name;
    }
    // A title view comes with a font of its own. It is handed over unstyled, so the size checked
    // below can only have been given by the container.
    auto* headline = new QLabel(QStringLiteral("Welcome back"));
    WelcomeContainer::Options withView;
    withView.titleView = headline;
    WelcomeContainer second(new QWidget, withView);
    EXPECT_DOUBLE_EQ(headline->font().pointSizeF(), styles.headline.font().pointSizeF());
}

// The account tile's name is in the body style; the wiped-data bar's lines in the display face
// at 32, bold, and its switch-user button at 16.
TEST(WelcomeContainerTest, AccountViewsTakeTheirTextStyles) {
    // The tile is compared with the style table and the bar with plain sizes: 32 and 16 are
    // logical pixels and are converted to points, as the fonts report their size in points.
    const AppTextTheme styles = AppTextTheme::fromBrightness(Brightness::light);
    WelcomeAccountButton tile(std::nullopt, QStringLiteral("Ann Lee"), true, false, {}, {});
    auto* name = tile.findChild<QLabel*>(QStringLiteral("accountName"));
    ASSERT_TRUE(name);
    EXPECT_EQ(name->font().family(), styles.body.family);
    EXPECT_DOUBLE_EQ(name->font().pointSizeF(), styles.body.font().pointSizeF());
    WelcomeSwitchUserBar bar(std::nullopt, {});
    for (const char* label : {"switch_user_line", "switch_user_name"}) {
        auto* line = bar.findChild<QLabel*>(QLatin1String(label));
        ASSERT_TRUE(line) << label;
        EXPECT_EQ(line->font().weight(), QFont::Bold) << label;
        EXPECT_DOUBLE_EQ(line->font().pointSizeF(), pointsFromLogicalPixels(32)) << label;
    }
    EXPECT_DOUBLE_EQ(bar.switchButton()->font().pointSizeF(), pointsFromLogicalPixels(16));
}

// The password screen's heading shows the name on one line without commas, cut with an
// ellipsis where the 400-wide frame ends; a short name shows whole.
TEST(WelcomeContainerTest, TheHeadlineNameTakesOneLineCutWithAnEllipsis) {
    // The long name has to be cut and the short one must not be. "Lee, Ann" becomes "Lee Ann": the
    // comma goes, the order of the words stays.
    for (const QString& name : {QStringLiteral("Archer, Alice Beatrice Constance Delphine Evangeline"),
                                QStringLiteral("Lee, Ann")}) {
        WelcomeContainer::Options options;
        options.titleView = new WelcomeHeadline(name, std::nullopt);
        WelcomeContainer container(new QWidget, options);
        container.resize(800, 700);
        container.show();
        test::drainEvents();
        auto* label = container.findChild<QLabel*>(QStringLiteral("headline_name"));
        ASSERT_TRUE(label);
        const QString shown = label->text();
        EXPECT_FALSE(shown.contains(QLatin1Char(','))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QLatin1Char('\n'))) << shown.toStdString();
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(shown), label->width())
            << shown.toStdString();
        // Tells the two names apart by length: the first has more than 50 characters, the second
        // 8.
        if (name.size() > 20) {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        } else {
            EXPECT_EQ(shown, QStringLiteral("Lee Ann"));
        }
    }
}

// The wiped-data bar's avatar carries the user's presence mark; without a user there is none.
TEST(WelcomeContainerTest, TheSwitchUserAvatarShowsThePresence) {
    AppUserEntity user = keptUser(11, QStringLiteral("ann@orvo.test"), QStringLiteral("Ann Lee"), 1);
    user.presenceStatus = PresenceStatus::away;
    WelcomeSwitchUserBar bar(user, {});
    auto* avatar = bar.findChild<AppLabeledAvatar*>();
    ASSERT_TRUE(avatar);
    EXPECT_TRUE(avatar->showsPresence());
    EXPECT_EQ(avatar->presence(), std::optional<PresenceStatus>(PresenceStatus::away));
    // Without a user the bar still has an avatar, so the check is for its missing presence mark
    // and not for a missing widget.
    WelcomeSwitchUserBar nobody(std::nullopt, {});
    EXPECT_FALSE(nobody.findChild<AppLabeledAvatar*>()->showsPresence());
}

// On screen, a rebuilt row carries each tile's look over: a tile that becomes selected brings
// its background and badge in over 100 ms, one that stops being selected takes its badge out;
// the row's height goes to 0 over the same time when the last tile goes. Off screen the
// height is set at once.
TEST(AccountsRollerTest, SelectionBadgeAndHeightChangesAnimate) {
    const QStringList names{QStringLiteral("Ann"), QStringLiteral("Bo")};
    // setTiles asks for new widgets on each call, so tiles taken from the row before belong to the
    // past; the test fetches them again after every build. A selected index of -1 leaves no tile
    // selected.
    const auto build = [&](AccountsRoller& roller, int count, int selected) {
        roller.setTiles(count, [&](int i) -> QWidget* {
            return new WelcomeAccountButton(std::nullopt, names.at(i), i == selected, false, {}, {});
        });
    };
    AccountsRoller hidden;
    build(hidden, 2, -1);
    EXPECT_EQ(hidden.height(), 144) << "not shown: no animation";

    QWidget window;
    auto* roller = new AccountsRoller(&window);
    roller->setGeometry(0, 0, 400, 0);
    // Built before the window is shown, so the height is set without an animation and the row
    // starts from a settled state.
    build(*roller, 2, -1);
    window.resize(400, 200);
    window.show();
    test::drainEvents();
    ASSERT_EQ(roller->height(), 144);

    build(*roller, 2, 1);
    WelcomeAccountButton* chosen = roller->tiles().at(1);
    // Read right after the rebuild, with no events in between, so the animation cannot have ended.
    // A new tile that simply started in its final look would already read 1 here.
    EXPECT_LT(chosen->backgroundLevel(), 1);
    EXPECT_LT(chosen->badgeScale(), 1);
    EXPECT_EQ(roller->tiles().at(0)->badgeScale(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return chosen->backgroundLevel() == 1 && chosen->badgeScale() == 1; }));

    build(*roller, 2, -1);
    WelcomeAccountButton* left = roller->tiles().at(1);
    // The tile is a new one that was never selected itself. That its badge is above 0 shows that
    // it took over the look of the tile it replaced and goes on from there.
    EXPECT_GT(left->badgeScale(), 0) << "the badge scales out";
    ASSERT_TRUE(test::waitUntil([&] { return left->badgeScale() == 0 && left->backgroundLevel() == 0; }));

    build(*roller, 0, -1);
    // The row is already empty, yet it keeps its height for now, so what stands below it moves up
    // smoothly.
    EXPECT_GT(roller->height(), 0) << "the height moves, not jumps";
    ASSERT_TRUE(test::waitUntil([&] { return roller->height() == 0; }));
}

// The header's back control is its 24 glyph with no padding, the heading 8 to its right, and a
// press on it runs the screen's back action; with back disabled the heading starts the row.
TEST(WelcomeContainerTest, TheBackControlIsItsGlyphAloneWithTheHeadingEightToItsRight) {
    AppTheme::loadFonts();
    // The two rounds differ in where the heading starts: 24 for the glyph and 8 for the gap put it
    // 32 from the row's left edge, and with back disabled it stands at the edge itself, with no
    // space held for the missing button.
    for (const bool disabled : {false, true}) {
        SCOPED_TRACE(disabled ? "back disabled" : "back shown");
        int backs = 0;
        WelcomeContainer::Options options;
        options.title = QStringLiteral("Sign in");
        options.backDisabled = disabled;
        options.backAction = [&] { ++backs; };
        WelcomeContainer frame(new QWidget, options);
        frame.resize(800, 900);
        frame.show();
        test::drainEvents();
        QLabel* title = frame.titleLabel();
        ASSERT_NE(title, nullptr);
        // The row is the heading's parent widget. Both places are measured in the frame's
        // coordinates, so the way the row is centred on the page does not matter.
        const int headerLeft = title->parentWidget()->mapTo(&frame, QPoint(0, 0)).x();
        const int titleLeft = title->mapTo(&frame, QPoint(0, 0)).x();
        if (disabled) {
            EXPECT_EQ(frame.backButton(), nullptr);
            EXPECT_EQ(titleLeft, headerLeft);
            continue;
        }
        QToolButton* back = frame.backButton();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->width(), 24);
        EXPECT_EQ(back->mapTo(&frame, QPoint(0, 0)).x(), headerLeft);
        EXPECT_EQ(titleLeft - headerLeft, 24 + 8);
        test::clickAt(back);
        EXPECT_EQ(backs, 1);
    }
}

// More accounts than the column holds: the row scrolls sideways, and its scroll bar keeps off
// the tiles' names, so every name still shows both its lines.
TEST(AccountsRollerTest, MoreTilesThanTheColumnHoldsScrollSidewaysWithTheirNamesWhole) {
    AppTheme::loadFonts();
    const QStringList names{QStringLiteral("Erin Evans"), QStringLiteral("Dan Dorsey"),
                            QStringLiteral("Carol Chen"), QStringLiteral("Bob Baker"),
                            QStringLiteral("Alice Archer")};
    QWidget window;
    auto* roller = new AccountsRoller(&window);
    roller->setGeometry(0, 0, 400, 0);
    // Events are drained after each build, so that the layout has settled before positions are
    // read from the row.
    const auto build = [&](int count) {
        roller->setTiles(count, [&](int i) -> QWidget* {
            return new WelcomeAccountButton(std::nullopt, names.at(i), false, false, {}, {});
        });
        test::drainEvents();
    };
    const auto shownBar = [&]() -> QScrollBar* {
        for (QScrollBar* candidate : roller->findChildren<QScrollBar*>()) {
            if (candidate->isVisible() && candidate->orientation() == Qt::Horizontal) {
                return candidate;
            }
        }
        return nullptr;
    };
    // Four tiles of 96 take 384 of the 400 available, and a fifth makes 480. The test goes from
    // one side of that limit to the other, so it also sees the scroll bar appear in a row that is
    // already shown.
    build(4);
    window.resize(400, 200);
    window.show();
    test::drainEvents();
    ASSERT_EQ(roller->height(), 144);
    EXPECT_EQ(shownBar(), nullptr) << "four tiles of 96 fit the 400 column";

    build(5);
    QScrollBar* bar = shownBar();
    ASSERT_NE(bar, nullptr) << "five tiles of 96 do not fit 400: a scroll bar shows";
    const QRect barRect(bar->mapTo(roller, QPoint(0, 0)), bar->size());
    const auto* scroll = roller->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    const QRect shown(scroll->viewport()->mapTo(roller, QPoint(0, 0)), scroll->viewport()->size());
    for (WelcomeAccountButton* tile : roller->tiles()) {
        const QWidget* name = tile->findChild<QLabel*>(QStringLiteral("accountName"));
        ASSERT_NE(name, nullptr);
        const QRect nameRect(name->mapTo(roller, QPoint(0, 0)), name->size());
        EXPECT_EQ(tile->height(), 144);
        // The name's place is in the row's coordinates and the ring's in the tile's, so the tile's
        // own top is taken off. Adding 1 to the ring's bottom gives the avatar circle's lower
        // edge, and from there the gap is 8.
        EXPECT_EQ(
            nameRect.top() - qRound(tile->ringRect().bottom() + 1) - tile->mapTo(roller, QPoint(0, 0)).y(), 8)
            << "the name's box starts 8 below the avatar's circle";
        EXPECT_LE(nameRect.bottom(), shown.bottom()) << tile->name().toStdString() << ": cut at the bottom";
        EXPECT_FALSE(nameRect.intersects(barRect)) << tile->name().toStdString() << ": under the scroll bar";
    }

    // A page step equal to the visible width keeps the slider's length in the right proportion to
    // the row.
    EXPECT_EQ(bar->pageStep(), shown.width()) << "the slider shows the share of the row in view";

    // Presses on the bar's far end bring the last tile whole into view.
    WelcomeAccountButton* last = roller->tiles().last();
    const auto lastShown = [&] {
        const QRect tile(last->mapTo(roller, QPoint(0, 0)), last->size());
        return tile.left() >= shown.left() && tile.right() <= shown.right();
    };
    EXPECT_FALSE(lastShown());
    // The number of presses is limited, so a bar that does not move the row fails the test and
    // does not hang it. The point pressed is a little in from the right end, clear of a square
    // button that a style may draw there.
    for (int press = 0; press < 20 && !lastShown(); ++press) {
        test::clickAt(bar, QPoint(bar->width() - bar->height() - 4, bar->height() / 2));
        test::drainEvents();
    }
    EXPECT_TRUE(lastShown());
}

// The wiped-data bar's name takes at most two lines, then an ellipsis; a short name stays whole
// and no user gives an empty line.
TEST(WelcomeContainerTest, TheSwitchUserNameTakesAtMostTwoLines) {
    struct Case {
        QString name;
        bool cut;
    };
    for (const Case& c :
         {Case{QStringLiteral("Ann Lee"), false},
          Case{QStringLiteral("Annabelle Maximiliana Montgomery-Richardson Fitzgerald"), true}}) {
        SCOPED_TRACE(c.name.toStdString());
        AppUserEntity user = keptUser(11, QStringLiteral("ann@orvo.test"), c.name, 1);
        WelcomeSwitchUserBar bar(user, {});
        bar.resize(400, 300);
        bar.show();
        test::drainEvents();
        auto* name = bar.findChild<QLabel*>(QStringLiteral("switch_user_name"));
        ASSERT_TRUE(name);
        const QString shown = name->text();
        // The line break is part of the label's text, so one newline at most means two lines at
        // most.
        EXPECT_LE(shown.count(QLatin1Char('\n')), 1);
        EXPECT_EQ(shown.endsWith(QChar(0x2026)), c.cut) << shown.toStdString();
        const QFontMetrics metrics(name->font());
        for (const QString& line : shown.split(QLatin1Char('\n'))) {
            EXPECT_LE(metrics.horizontalAdvance(line), name->width()) << "a line wider than the bar";
        }
        if (!c.cut) {
            // A name that fits has its spaces replaced by no-break ones, which keeps the label
            // from wrapping it on its own. The text is thus not equal to the name, though it looks
            // the same.
            EXPECT_EQ(shown, QString(c.name).replace(QLatin1Char(' '), QChar(0x00A0)));
        } else {
            // The two extra units allow for rounding; a third line would add a whole line spacing.
            EXPECT_LE(name->sizeHint().height(), 2 * metrics.lineSpacing() + 2) << "more than two lines tall";
        }
    }
    WelcomeSwitchUserBar nobody(std::nullopt, {});
    EXPECT_TRUE(nobody.findChild<QLabel*>(QStringLiteral("switch_user_name"))->text().isEmpty());
}

// A picture source holding what a test gives it and announcing what it is given later.
class HeldLogos : public AvatarPictureSource {
public:
    // An address that was never given anything returns a null image, which stands for a picture
    // that has not come or never will.
    QImage picture(const QString& address) override { return held.value(address); }
    // The image is stored before the signal goes out, so a listener that asks for it from within
    // its slot already gets it.
    void arrive(const QString& address, const QImage& image) {
        held.insert(address, image);
        Q_EMIT pictureReady(address);
    }
    QHash<QString, QImage> held;
};

// Without an address: the product logo at the top and no small logo above the footer. With
// one: the product logo until the brand picture arrives, then the picture; the small product
// logo above the footer either way; a picture that never comes leaves the product logo.
// Renders `widget` and gives the pixels inside `area` (in the widget's coordinates).
QList<QColor> pixelsIn(QWidget& widget, const QImage& shot, QWidget* part, QRect area = {}) {
    // The area is read in the part's own coordinates, and a null one means the whole part. It is
    // moved to its place in the widget and then scaled to the image: at a ratio of 2 a 60 by 60
    // square at (10, 5) becomes 120 by 120 at (20, 10). The image has to be a grab of that same
    // widget, or the places do not match.
    const qreal ratio = shot.devicePixelRatio();
    const QRect local = area.isNull() ? part->rect() : area;
    const QRect inShot(QRectF(QRectF(local.translated(part->mapTo(&widget, QPoint(0, 0)))).topLeft() * ratio,
                              QSizeF(local.size()) * ratio)
                           .toRect());
    QList<QColor> pixels;
    for (int y = inShot.top(); y <= inShot.bottom(); ++y) {
        for (int x = inShot.left(); x <= inShot.right(); ++x) {
            pixels << shot.pixelColor(x, y);
        }
    }
    return pixels;
}

// The frame's product logo is the blue mark with the product name beside it; the start-at-login
// text and the wiped-data bar's lines are drawn in the theme's medium body colour, light and dark.
TEST(WelcomeContainerTest, TheProductMarkAndTheThemeRolesAsDrawnInLightAndDark) {
    AppTheme::loadFonts();
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        const char* tag = brightness == Brightness::dark ? "dark" : "light";
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        // The bar is put into the container's body, so one picture holds both texts and the logo,
        // drawn in the same theme.
        auto* bar = new WelcomeSwitchUserBar(std::nullopt, {});
        column->addWidget(bar);
        WelcomeContainer container(body, {});
        container.resize(800, 760);
        container.show();
        test::drainEvents();
        const QImage shot = container.grab().toImage();
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        shot.save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                      .filePath(QStringLiteral("welcome_logo_%1.png").arg(tag)));

        auto* name = container.logo()->findChild<QLabel*>(QStringLiteral("orvo_logo_name"));
        ASSERT_TRUE(name) << tag;
        QWidget* logo = container.logo();
        const int nameLeft = name->mapTo(logo, QPoint(0, 0)).x();
        int blue = 0;
        // Stops where the name begins, so blue in the name's letters could not be counted as part
        // of the mark.
        const QList<QColor> beside = pixelsIn(container, shot, logo, QRect(0, 0, nameLeft, logo->height()));
        for (const QColor& c : beside) {
            blue += std::abs(c.red() - 0x00) < 12 && std::abs(c.green() - 0x69) < 12 &&
                    std::abs(c.blue() - 0xA6) < 12;
        }
        // The mark fills a good part of its 60-pixel square, left of the name.
        EXPECT_GT(blue, 60 * 60 * shot.devicePixelRatio() * shot.devicePixelRatio() / 5) << tag;

        // The darkest (light theme) or brightest (dark theme) ink of a text is its colour as drawn.
        const QColor background = currentTheme().scaffoldBackground;
        const QColor role = currentTheme().toolkitText.bodyMedium.color;
        // The theme's text colour may be partly transparent, and the picture shows it mixed with
        // the background: a channel of 0 at an opacity of 0.87 over 255 comes out as 33. The
        // expected colour is mixed the same way before it is compared.
        const auto over = [&](int channel, int back) {
            return static_cast<int>(std::lround(channel * role.alphaF() + back * (1 - role.alphaF())));
        };
        const QColor expected(over(role.red(), background.red()), over(role.green(), background.green()),
                              over(role.blue(), background.blue()));
        for (const char* label : {"autostartText", "switch_user_line"}) {
            auto* text = container.findChild<QLabel*>(QLatin1String(label));
            ASSERT_TRUE(text) << label;
            // Letter edges are smoothed, so most pixels lie between the text's colour and the
            // background. Starting from the background and keeping the pixel furthest from it in
            // lightness finds the full colour of the strokes.
            QColor ink = background;
            for (const QColor& c : pixelsIn(container, shot, text)) {
                const bool further = brightness == Brightness::dark ? c.lightness() > ink.lightness()
                                                                    : c.lightness() < ink.lightness();
                ink = further ? c : ink;
            }
            EXPECT_NEAR(ink.red(), expected.red(), 8) << label << " " << tag;
            EXPECT_NEAR(ink.green(), expected.green(), 8) << label << " " << tag;
            EXPECT_NEAR(ink.blue(), expected.blue(), 8) << label << " " << tag;
        }
    }
    AppTheme::instance().setBrightness(Brightness::light);
}

TEST(WelcomeContainerTest, TheBrandLogoReplacesTheProductLogoOnceItsPictureArrives) {
    // Declared before the containers and so destroyed after them. It is installed for the whole
    // process, which is why it is taken out again at the end, while it still exists.
    HeldLogos pictures;
    AvatarPictureSource::install(&pictures);
    WelcomeContainer plain(new QWidget, {});
    ASSERT_TRUE(plain.logo());
    EXPECT_FALSE(plain.logo()->showsBrandImage());
    EXPECT_FALSE(plain.footerLogo());

    const QString address = QStringLiteral("https://brand.test/logo.png");
    WelcomeContainer::Options options;
    options.brandLogoUrl = address;
    WelcomeContainer branded(new QWidget, options);
    branded.resize(800, 800);
    branded.show();
    test::drainEvents();
    EXPECT_FALSE(branded.logo()->showsBrandImage());
    ASSERT_TRUE(branded.footerLogo());
    EXPECT_FALSE(branded.footerLogo()->showsBrandImage());
    // Filled with one colour that the page is not expected to show there, so a single pixel can
    // tell the brand picture from the product logo.
    QImage logo(600, 120, QImage::Format_ARGB32);
    logo.fill(Qt::red);
    pictures.arrive(address, logo);
    // Checked with no wait: the arrival is signalled directly, so the logo has switched by the
    // time arrive() returns and just the fading is still to come.
    EXPECT_TRUE(branded.logo()->showsBrandImage());
    EXPECT_TRUE(branded.findChild<QLabel*>(QStringLiteral("crossFadeGhost")))
        << "the product logo fades out as the brand picture comes";
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // Both halves of the fade have to be over, the outgoing copy gone and the effect on
            // the logo removed, or the pixel read below would still be a mixture.
            return !branded.findChild<QLabel*>(QStringLiteral("crossFadeGhost")) &&
                   !branded.logo()->graphicsEffect();
        },
        std::chrono::milliseconds(2000)));
    test::drainEvents();
    const QImage shot = branded.grab().toImage();
    const QPoint centre = branded.logo()->mapTo(&branded, branded.logo()->rect().center());
    EXPECT_EQ(shot.pixelColor(centre * shot.devicePixelRatio()), QColor(Qt::red));

    // Nothing is ever held for this address, so the container behaves as it does when a picture
    // cannot be loaded and keeps the product logo.
    options.brandLogoUrl = QStringLiteral("https://brand.test/missing.png");
    WelcomeContainer failed(new QWidget, options);
    EXPECT_FALSE(failed.logo()->showsBrandImage());
    options.brandLogoUrl = QString();
    WelcomeContainer empty(new QWidget, options);
    EXPECT_FALSE(empty.footerLogo()) << "an empty address is none";
    AvatarPictureSource::install(nullptr);
}

// Runs each of its tests once per theme. It is a SignInScreensTest as well, so the service, the
// bloc and the window are new for both runs.
class SignInScreenshots : public SignInScreensTest, public ::testing::WithParamInterface<Brightness> {};

TEST_P(SignInScreenshots, RendersEachScreenWithItsError) {
    AppTheme::loadFonts();
    AppTheme::instance().setBrightness(GetParam());
    const QString suffix =
        GetParam() == Brightness::dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png");
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    // The theme's suffix keeps the two runs from overwriting each other's files. An ASSERT inside
    // a lambda leaves just the lambda, so a picture that cannot be saved is reported and the test
    // goes on to the next screen.
    const auto shoot = [&](const char* name) {
        test::drainEvents();
        ASSERT_TRUE(m_window->window.grab().toImage().save(QStringLiteral(ORVO_SCREENSHOT_DIR "/") +
                                                           QLatin1String(name) + suffix));
    };
    start({keptUser(11, QStringLiteral("ann@orvo.test"), QStringLiteral("Ann Lee"), 300),
           keptUser(12, QStringLiteral("bo@orvo.test"), QStringLiteral("Bo Ray"), 200),
           keptUser(13, QStringLiteral("cy@orvo.test"), QStringLiteral("Cy Poe"), 100)});
    auto* identifier = openIdentifier();
    type(identifier->identifierInput(), QStringLiteral("12345"));
    test::clickAt(identifier->nextButton());
    shoot("sign_in_identifier");

    IdentifierInfoResponse info = aliceInfo();
    info.lastName = QStringLiteral("Example");
    info.mobileNumber = QStringLiteral("+15550001234");
    auto* password = openPassword(info);
    ASSERT_TRUE(password->isReady());
    type(password->passwordInput(), QStringLiteral("12345"));
    // Submits without a press on Next. The five characters are one short of the minimum, so the
    // picture shows the length error and no request is needed for it.
    password->passwordEntered();
    shoot("sign_in_password");

    SignInResetPassword::push(navigator(), m_context, info, m_context.clientFor(info.email), std::nullopt);
    test::clickAt(topScreen<SignInResetPassword>()->cards().at(0));
    shoot("sign_in_reset_password");

    // The refusal has to be set before the code screen opens, since that screen asks for a code as
    // soon as it is entered.
    m_service->configure(Json{{"fail_status", {{"/send_verification", 422}}},
                              {"fail_message", {{"/send_verification", "Too many codes requested"}}}});
    topScreen<SignInResetPassword>()->nextPressed();
    ASSERT_TRUE(
        test::waitUntil([&] { return topScreen<SignUpEmailPhoneVerify>()->errorText().has_value(); }));
    shoot("sign_in_code");

    // A made-up answer is enough here: the new-password screen needs one to open, and this test
    // does not change a password on the server.
    SignInResponse answer;
    answer.accessToken = QStringLiteral("token");
    SetNewPassword::push(navigator(), m_context, info.email, answer, m_context.clientFor(info.email),
                         std::nullopt);
    m_service->configure(Json{{"fail_status", Json::object()}});
    // Submitted with an empty field, which gives the error that the picture is meant to show.
    topScreen<SetNewPassword>()->passwordEntered();
    ASSERT_TRUE(test::waitUntil([&] { return topScreen<SetNewPassword>()->errorText().has_value(); }));
    shoot("sign_in_new_password");

    navigator().push(RouteSettings{SignInWiped::routeName(), std::nullopt}, new SignInWiped(m_context));
    shoot("sign_in_wiped");
}

// This also covers the second TEST_P of the suite further down: gtest joins tests and values when
// the program starts, so their order in the source does not matter.
INSTANTIATE_TEST_SUITE_P(Themes, SignInScreenshots, ::testing::Values(Brightness::light, Brightness::dark));

// A window shorter than the frame: the kept-account tiles, the label and the field keep
// their heights one under another, the page scrolls, and after a scroll of the wheel a press
// into the field types there.
TEST_P(SignInScreenshots, AShortWindowScrollsTheFrameInsteadOfDrawingItsPartsOverEachOther) {
    AppTheme::loadFonts();
    AppTheme::instance().setBrightness(GetParam());
    const QString suffix =
        GetParam() == Brightness::dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png");
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    start({keptUser(11, QStringLiteral("ann@orvo.test"), QStringLiteral("Ann Lee"), 300),
           keptUser(12, QStringLiteral("bo@orvo.test"), QStringLiteral("Bo Ray"), 200)});
    // The window and the pages inside it are both made 360 high before the screen is pushed, so
    // the screen is laid out short from the start.
    m_window->window.resize(1000, 360);
    m_window->pages->resize(1000, 360);
    auto* identifier = openIdentifier();
    ASSERT_TRUE(test::waitUntil([&] { return !identifier->accounts()->tiles().isEmpty(); }));
    test::drainEvents();
    QWidget* top = &m_window->window;
    // Widgets from different parents are compared below, so all their places are taken in the
    // window's coordinates. The place is worked out on each call and so follows the scrolling.
    const auto inWindow = [&](const QWidget* widget) {
        return QRect(widget->mapTo(top, QPoint(0, 0)), widget->size());
    };
    QWidget* field = identifier->identifierInput()->field();
    const QRect tile = inWindow(identifier->accounts()->tiles().first());
    // Squeezing the parts would push the tile's lower edge below the field's upper one; the
    // unchanged row height of 144 is checked next to it, as a shrunken row could also avoid the
    // overlap.
    EXPECT_LE(tile.bottom(), inWindow(field).top()) << "the tile is drawn over the field";
    EXPECT_EQ(identifier->accounts()->height(), 144);
    ASSERT_TRUE(
        top->grab().toImage().save(QStringLiteral(ORVO_SCREENSHOT_DIR "/sign_in_short_window") + suffix));

    QScrollBar* bar = identifier->container()->page()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the page does not scroll";
    const QRect viewport = inWindow(identifier->container()->page()->viewport());
    ASSERT_FALSE(viewport.contains(inWindow(field))) << "the field must start below the fold";
    // The wheel turned over the page, as the window hands it to the page's viewport.
    QWidget* wheelTarget = identifier->container()->page()->viewport();
    // An angle of -120 is one notch of an ordinary wheel turned down. The loop stops as soon as
    // the whole field is in view and gives up after 20 notches, and the ASSERT after it then
    // reports a page that does not move.
    for (int turn = 0; turn < 20 && !viewport.contains(inWindow(field)); ++turn) {
        const QPointF at = wheelTarget->rect().center();
        QWheelEvent wheel(at, wheelTarget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(wheelTarget, &wheel);
        test::drainEvents();
    }
    ASSERT_TRUE(viewport.contains(inWindow(field))) << "the wheel did not bring the field into view";
    test::clickAt(field);
    ASSERT_TRUE(field->hasFocus());
    // The keys go to whatever has the focus and not to the field by name. The text can therefore
    // arrive only if the press after the scroll really reached the field.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ann@orvo.test"));
    test::drainEvents();
    EXPECT_EQ(identifier->identifierInput()->text(), QStringLiteral("ann@orvo.test"));
    ASSERT_TRUE(top->grab().toImage().save(
        QStringLiteral(ORVO_SCREENSHOT_DIR "/sign_in_short_window_scrolled") + suffix));
}

} // namespace
} // namespace orvo
