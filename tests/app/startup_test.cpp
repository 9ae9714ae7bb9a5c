#include "api/http/http_error.h"
#include "api/networking/networking.h"
#include "api/networking/server_hosts.h"
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/startup_preload.h"
#include "app/top_level_screens.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/app/user_media_directory.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/security_repository.h"
#include "database/secrets/database_secret.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "features/app_services/app_routes.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/app_services/navigator_utils.h"
#include "features/files/print_file_service.h"
#include "features/ombrix/ombrix_chats_list.h"
#include "features/ombrix/ombrix_chats_switcher.h"
#include "features/ombrix/patients/patients_search_result.h"
#include "features/security/auth_lockout_state.h"
#include "features/security/in_app_lockout_dialog.h"
#include "features/security/lock_password_screen.h"
#include "features/security/lock_pin_code_screen.h"
#include "features/security/sign_in_password_screen.h"
#include "features/security/sign_in_username_screen.h"
#include "features/security/welcome_container.h"
#include "features/settings/settings_support_report_error.h"
#include "features/shell/adaptive_layout.h"
#include "features/shell/app_home.h"
#include "features/shell/home.h"
#include "features/shell/logout_process_handler.h"
#include "features/shell/shell_widgets.h"
#include "features/startup/app_config_cubit.h"
#include "features/startup/app_failure.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/connectivity/connectivity_service.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/env/app_env.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/time/clock.h"
#include "foundation/utils/localization_service.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/shell_stand_ins.h"
#include "support/texts.h"
#include "support/window_sign_in.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/frames/search_bars.h"
#include "ui/input/clipboard_service.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/app_menu_provider.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/action_sheet.h"
#include "ui/status/app_bar_status.h"
#include "ui/theme/app_theme.h"
#include "ui/ui_test_support.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/kit_buttons.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <QWindow>
#include <algorithm>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Types `text` into whatever has the focus in `window`, key by key through the window.
void typeThrough(QWindow* window, const QString& text) {
    // Each character is sent as its Latin-1 code, so the text has to stay within Latin-1;
    // QChar::toLatin1 gives 0 for anything outside it.
    for (const QChar c : text) {
        QTest::keyClick(window, c.toLatin1());
    }
}

using test::topAlert;

// Matches the whole visible label, case included, and returns the first hit. With no match it
// returns null, so callers that do not know the dialog's buttons for certain assert on the result
// first.
QPushButton* dialogButton(AlertDialog* dialog, const QString& label) {
    for (QPushButton* b : dialog->buttons()) {
        if (b->text() == label) {
            return b;
        }
    }
    return nullptr;
}

// Holds what one run of the client needs and what has to be undone after it. Databases, device
// identity, log and authorization bus are process-wide, so a test that leaves them set would
// change the next one; the window and the scope belong to m_window.
class StartupTest : public testing::Test {
protected:
    void SetUp() override {
        // The authorization bus replays its last event: a sign-in of an earlier test
        // would reach this test's holders.
        AuthorizationEventsBlocMixin::resetBusForTesting();
        // The pointer is kept so that a test can read what the client wrote to its secure storage.
        m_secrets = test::useInMemorySecrets();
        AppLog::resetForTesting();
        // The sink captures this fixture and appends to m_log, so TearDown takes it out again
        // before the fixture is destroyed.
        AppLog::setRecordSinkForTesting([this](AppLogLevel, const QString& record) { m_log << record; });
    }
    void TearDown() override {
        // As the window's quit does: the holders close, their running work ended, before
        // the window and its scope go.
        if (m_window && scopeOf(*m_window) != nullptr) {
            // A window whose start failed has no scope, and a test may already have reset the
            // window itself; both cases skip the close.
            test::await(scopeOf(*m_window)->close());
        }
        // The window goes before the databases close, so no widget or holder is left to query a
        // closed database.
        m_window.reset();
        test::await(DatabaseService::closeUserDatabase());
        test::await(DatabaseService::closeAppDatabase());
        DatabaseService::resetForTesting();
        DeviceInfoService::resetForTesting();
        AppLog::setRecordSinkForTesting({});
        AppLog::resetForTesting();
        test::forgetInMemorySecrets();
    }
    // A case-sensitive substring search over everything logged since SetUp, or since a test last
    // cleared m_log. It tells whether a line was written, not when or how often; tests that need
    // order or counts search m_log themselves.
    bool logged(const QString& text) const {
        for (const QString& r : m_log) {
            if (r.contains(text)) {
                return true;
            }
        }
        return false;
    }
    // The shell over a stand-in auth source the test drives (the real AuthBloc has its
    // own test below).
    static AppScope::Holders standInHolders() {
        // Just the auth source, the lock source and the window-state store are filled in; all
        // other holders stay empty. That is enough to reach the home without a server.
        AppScope::Holders holders;
        holders.auth = std::make_unique<test::SignedOutAuthSource>();
        holders.lock = std::make_unique<test::UnlockedLockSource>();
        holders.windowState = std::make_unique<SecureWindowStateStore>();
        return holders;
    }
    // The real AuthBloc over the stand-in.
    static std::function<AppScope::Holders()> realHolders(const test::LocalService& service) {
        // Returns a factory instead of the holders, because the device identity is read when the
        // scope is built, after the device step has set it. The service is captured by reference
        // and has to be alive whenever the factory runs.
        return [&service] {
            AuthBlocOptions options;
            options.device = DeviceInfoService::deviceInfo();
            options.defaultAppHost = service.host();
            return AppScope::realHolders(std::move(options));
        };
    }
    AppWindow& start(std::function<std::vector<AppInitStep>(AppInitializationCubit&, AppWindow&)> steps,
                     std::function<AppScope::Holders()> holders = &StartupTest::standInHolders) {
        AppWindow::Options options;
        options.steps = std::move(steps);
        options.root = appScopeRoot(std::move(holders));
        // Quitting records the code here instead of ending the test process. An empty m_exitCode
        // therefore means that the client has not quit.
        options.exit = [this](int code) { m_exitCode = code; };
        m_window = std::make_unique<AppWindow>(std::move(options));
        // Tests rely on this size: the log line about the device's size, for example, is expected
        // to say 1000 x 700.
        m_window->resize(1000, 700);
        m_window->show();
        m_window->start();
        return *m_window;
    }
    // Pending events run first so the picture shows the settled layout. The image is written for
    // people to look at; the test fails only when it cannot be saved, not when it looks different.
    void screenshot(const char* file) {
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        test::drainEvents();
        ASSERT_TRUE(m_window->grab().toImage().save(
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QString::fromLatin1(file))));
    }

    // `unread` messages from `peer` and `read` ones in one conversation, shown in the
    // conversation list (the unread total counts only listed conversations).
    static void storeMessagesFrom(qint64 peer, qint64 me, int unread, int read) {
        ConversationEntity conversation = ConversationEntity::initial();
        conversation.uuid = QStringLiteral("5b0e1f3a-6c2d-4e8f-9a7b-000000000001");
        conversation.subject = QStringLiteral("Ward round");
        conversation.contactOrvoId = peer;
        conversation.contactType = OrvoContactType::user;
        // Listed conversations have a known contact.
        test::await(DatabaseService::userDatabase()->database()->execute(
            QStringLiteral(
                "INSERT INTO individuals (type, first_name, shared_group_orvo_ids, shared_role_orvo_ids, "
                "orvo_id, contact_type, contact_activity_status, is_starred, last_updated_at) VALUES "
                "('user', 'Bob', '[]', '[]', ?1, 1, 0, 0, 0)"),
            {static_cast<long long>(peer)}));
        // The stored entity replaces the local one, since the conversation is written a second
        // time below.
        conversation = test::await(ChatRepository::insertConversation(conversation));
        std::vector<ChatMessageEntity> messages;
        // With unread 3 and read 2 the loop makes six messages: 0 to 2 unread from the peer, 3 and
        // 4 read from the peer, and 5 the user's own.
        for (int i = 0; i < unread + read + 1; ++i) {
            ChatMessageEntity m;
            // The index is padded to two digits so that the last group keeps its twelve: index 5
            // ends in 100000000005. That holds for up to 100 messages.
            m.uuid = QStringLiteral("5b0e1f3a-6c2d-4e8f-9a7b-1000000000%1").arg(i, 2, 10, QLatin1Char('0'));
            m.conversationUuid = conversation.uuid;
            // The messages lie one millisecond apart, which gives them a definite order and makes
            // the user's own the newest.
            m.createdAt = QDateTime::fromMSecsSinceEpoch(1750000000000 + i, Qt::UTC);
            m.deviceReceivedAt = m.createdAt;
            m.serverReceivedAt = m.createdAt;
            // The last one is the user's own: never unread.
            m.senderOrvoId = i == unread + read ? me : peer;
            m.text = QStringLiteral("message %1").arg(i);
            m.type = ChatMessageType::regular;
            m.status = i == unread + read ? ChatMessageStatus::sent : ChatMessageStatus::received;
            m.priority = ChatMessagePriority::normal;
            // Everything from index `unread` on counts as read, the user's own message included.
            if (i >= unread) {
                m.readAt = m.createdAt;
            }
            messages.push_back(m);
        }
        test::await(ChatRepository::upsertChatMessagesList(messages));
        // Read back from the database because the conversation points at its last message by row
        // id, which the entities built here do not have. The second write of the conversation
        // stores that link.
        const auto last = test::await(ChatRepository::getMessageByUuid(messages.back().uuid));
        conversation.lastMessageToDisplayId = last->id;
        test::await(ChatRepository::upsertConversation(conversation));
    }

    // The profile directory of this test: databases, logs and media are written below it.
    test::ScratchSupportDir m_support;
    std::shared_ptr<InMemorySecureStorage> m_secrets;
    // Records in the order they were written, so positions in the list can stand for time.
    QStringList m_log;
    // Reset by some tests in the middle, to play a client that quits and starts again within one
    // process.
    std::unique_ptr<AppWindow> m_window;
    std::optional<int> m_exitCode;
};

using Kind = AppInitializationState::Kind;

TEST_F(StartupTest, AFailingNonFatalStepIsLoggedAndTheStartGoesOn) {
    auto& window = start([](AppInitializationCubit&, AppWindow&) {
        std::vector<AppInitStep> steps;
        // The second argument marks the step as fatal or not. The lambda has no co_await or
        // co_return, so it is a plain function: the exception leaves the call itself, not an
        // awaited task, and the start has to cope with that as well.
        steps.push_back(makeStep(QStringLiteral("window manager"), false,
                                 []() -> QCoro::Task<> { throw std::runtime_error("no window manager"); }));
        return steps;
    });
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; }));
    EXPECT_TRUE(logged(QStringLiteral("Non-fatal happened during app initialization. Continuing...")));
    EXPECT_TRUE(logged(QStringLiteral("no window manager")));
    EXPECT_TRUE(logged(QStringLiteral("Application initialized in ")));
    // The composition root's holder of files shared in by the desktop says it has none to check.
    EXPECT_TRUE(logged(QStringLiteral("ReceiveIntent Checking initial intents...")));
    EXPECT_TRUE(logged(QStringLiteral("ReceiveIntent Skip init on desktop platform.")));
    ASSERT_TRUE(scopeOf(window));
    auto& auth = static_cast<test::SignedOutAuthSource&>(scopeOf(window)->auth());
    EXPECT_EQ(auth.appStartedCount(), 1);
    ASSERT_TRUE(test::waitUntil(
        [&] { return scopeOf(window)->appHome()->currentScreen() == TopLevelScreen::signInUsername; }));
    // A single route means that the progress page was replaced by the home, not left beneath it.
    EXPECT_EQ(window.navigator().routeNames(), QStringList{QStringLiteral("AppHome")});
}

// What a person sees at once is the window with its progress page: it is the initial
// view, and it has been painted before the first step (the logs and translations) and the
// real steps after it, the app database's open among them, run.
TEST_F(StartupTest, TheProgressPageIsPaintedBeforeAnyStepRuns) {
    struct PaintWatch : QObject {
        std::function<void()> onFirstPaint;
        bool eventFilter(QObject* watched, QEvent* event) override {
            // An application-wide filter sees the events of every object, so the page is picked
            // out by its object name, which equals the name of the loading route.
            if (event->type() == QEvent::Paint && onFirstPaint &&
                watched->objectName() == AppWindow::kLoadingRoute.name()) {
                // The callback is emptied before it is called, so it runs for the first paint
                // alone; later paints find nothing to call.
                std::exchange(onFirstPaint, {})();
            }
            // False lets the event go on to its widget; the filter only looks.
            return false;
        }
    } watch;
    // Empty means that no paint has been seen. Otherwise it holds whether the start-up's first log
    // line had already been written at the first paint, which must be false.
    std::optional<bool> stepsBeforePaint;
    watch.onFirstPaint = [&] { stepsBeforePaint = logged(QStringLiteral("Application initialization...")); };
    qApp->installEventFilter(&watch);
    // The filter is a local object, so it is removed on every way out of the body, a failed
    // assertion included.
    const auto removeWatch = qScopeGuard([&] { qApp->removeEventFilter(&watch); });
    std::optional<bool> paintedAtSteps;
    auto& window = start([&](AppInitializationCubit& cubit, AppWindow& shown) {
        // The step list is asked for only when the real steps are about to run. Whether a paint
        // was recorded by then is noted here and checked once the start is over.
        paintedAtSteps = stepsBeforePaint.has_value();
        return defaultStartupSteps(cubit, shown);
    });
    // Checked before the test lets any event run, so it sees the window just as start() leaves it.
    EXPECT_EQ(window.navigator().routeNames(), QStringList{AppWindow::kLoadingRoute.name()})
        << "the window is never shown without a page";
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    ASSERT_TRUE(stepsBeforePaint.has_value()) << "the progress page was never painted";
    EXPECT_FALSE(*stepsBeforePaint) << "the first step ran before the progress page was painted";
    EXPECT_EQ(paintedAtSteps, true) << "the real steps began before the progress page was painted";
    ASSERT_TRUE(test::waitUntil(
        [&] { return scopeOf(window)->appHome()->currentScreen() == TopLevelScreen::signInUsername; }));
}

// What the process reads ahead of its start is what the start would have read itself, as
// often as the start asks for it (a restart after a failure asks again).
TEST(StartupPreloadTest, GivesTheBundledTranslationsEachTimeItIsAsked) {
    StartupPreload preload;
    preload.waitForFontConfig();
    const Translations bundled = Translations::bundled(QStringLiteral("en"));
    // The second round would fail if the preload handed its result over once and kept nothing.
    for (int ask = 0; ask < 2; ++ask) {
        const Translations read = preload.bundledTranslations();
        EXPECT_EQ(read.locale(), QStringLiteral("en"));
        EXPECT_EQ(read.tr(QStringLiteral("cta.next")), bundled.tr(QStringLiteral("cta.next")));
        // The literal matters: two sets that both failed to load could still agree with each other
        // on an untranslated key.
        EXPECT_EQ(read.tr(QStringLiteral("cta.next")), QStringLiteral("Next"));
    }
}

// The tray icon is no part of what a person first sees: it comes once the first page past
// the progress page (here the sign-in screen) has been painted, never before.
TEST_F(StartupTest, TheTrayIconIsSetUpOnlyAfterTheFirstPageIsPainted) {
    struct PaintWatch : QObject {
        std::function<void()> onSignInPaint;
        bool eventFilter(QObject* watched, QEvent* event) override {
            // The sign-in screen is recognised by its type, so paints of the progress page before
            // it do not trigger the callback.
            if (event->type() == QEvent::Paint && onSignInPaint &&
                qobject_cast<SignInUsernameScreen*>(watched) != nullptr) {
                std::exchange(onSignInPaint, {})();
            }
            return false;
        }
    } watch;
    qApp->installEventFilter(&watch);
    const auto removeWatch = qScopeGuard([&] { qApp->removeEventFilter(&watch); });
    test::LocalService service;
    AppWindow& window = start(&defaultStartupSteps, realHolders(service));
    // Only arranges the set-up. The check for a missing tray below runs before any event has been
    // handled, so it would catch an icon created on the spot.
    window.setUpTrayAfterFirstPage();
    std::optional<bool> trayAtFirstPaint;
    // Assigned after the start because it reads the window's menu. It stores whether the tray
    // existed at the very moment of the first sign-in paint.
    watch.onSignInPaint = [&] { trayAtFirstPaint = window.menu().tray() != nullptr; };
    EXPECT_EQ(window.menu().tray(), nullptr) << "the tray came before the progress page";
    ASSERT_TRUE(test::waitUntil([&] { return trayAtFirstPaint.has_value(); }, std::chrono::seconds(20)))
        << "the sign-in screen was never painted";
    EXPECT_FALSE(*trayAtFirstPaint) << "the tray was set up before the first page was painted";
    ASSERT_TRUE(test::waitUntil([&] { return window.menu().tray() != nullptr; }))
        << "the tray never came after the first page";
    // With the icon already there, a direct call has nothing to do and says so by returning false.
    EXPECT_FALSE(window.setUpTray()) << "the tray is set up once";
}

// While the session is not yet known the home shows its loader, whose hidden gesture of
// five quick taps opens the error report (for one of the accounts kept on this device;
// these holders keep none, so it says so and opens nothing).
TEST_F(StartupTest, FiveQuickTapsOnTheLoaderOpenTheErrorReport) {
    struct UnknownSession : test::SignedOutAuthSource {
        void appStarted() override {}
    };
    // With no steps to run the start succeeds straight away; the loader seen here is the home's
    // own, not the start-up progress page.
    auto& window = start([](AppInitializationCubit&, AppWindow&) { return std::vector<AppInitStep>{}; },
                         [] {
                             AppScope::Holders holders = standInHolders();
                             holders.auth = std::make_unique<UnknownSession>();
                             return holders;
                         });
    ASSERT_TRUE(test::waitUntil([&] {
        return scopeOf(window) != nullptr && scopeOf(window)->appHome() != nullptr &&
               scopeOf(window)->appHome()->currentScreen() == TopLevelScreen::loader;
    }));
    QWidget* loader = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        loader = window.findChild<QWidget*>(QStringLiteral("loaderReportGesture"));
        return loader != nullptr && loader->isVisible();
    }));
    AppTheme::instance().setBrightness(Brightness::dark);
    screenshot("shell_loader_dark.png");
    AppTheme::instance().setBrightness(Brightness::light);
    screenshot("shell_loader_light.png");
    // No account is kept: the report's sheet opens offering none.
    const auto sheetShown = [&] {
        // The sheet must be on top, visible and without rows. An empty sheet is the expected
        // result, as these holders know no account.
        const Route* top = window.navigator().top();
        auto* sheet = top != nullptr ? qobject_cast<ActionSheet*>(top->content()) : nullptr;
        return sheet != nullptr && sheet->isVisible() && sheet->rows().isEmpty();
    };
    // The gesture measures its pauses on the clock that this object controls, so clicks made in a
    // row count as simultaneous and a pause is simply an advance.
    FakeClock clock(QDateTime::currentDateTime());
    for (int i = 0; i < 4; ++i) {
        test::clickAt(loader);
    }
    // 1100 ms is just over the one second allowed between taps. The tap after it is therefore the
    // first of a new series, not the fifth of the old one.
    clock.advance(std::chrono::milliseconds(1100));
    test::clickAt(loader);
    test::drainEvents();
    EXPECT_FALSE(sheetShown()) << "four taps, a pause and one more open nothing";
    // A second pause drops that single tap too. Without it the fourth of the next five taps would
    // already complete a series.
    clock.advance(std::chrono::milliseconds(1100));
    for (int i = 0; i < 5; ++i) {
        test::clickAt(loader);
    }
    EXPECT_TRUE(test::waitUntil(sheetShown));
}

TEST_F(StartupTest, AFailedPrintFromTheScopeShowsTheUnablePrintAlertOverTheWindow) {
    // A print program that refuses every document.
    qputenv("ORVO_PRINT_COMMAND", "false");
    auto& window = start([](AppInitializationCubit&, AppWindow&) { return std::vector<AppInitStep>{}; });
    qunsetenv("ORVO_PRINT_COMMAND");
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; }));
    ASSERT_TRUE(scopeOf(window));
    // `false` exits with 1 whatever it is given, so no document can succeed. The failure is
    // reported twice, as the returned value and as an alert over the window, and both are checked.
    EXPECT_FALSE(
        test::await(scopeOf(window)->printFiles().printFile(m_support.file(QStringLiteral("a b.pdf")))));
    AlertDialog* alert = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (alert = topAlert(window.navigator())) != nullptr; }));
    ASSERT_TRUE(alert->titleLabel());
    EXPECT_EQ(alert->titleLabel()->text(), QStringLiteral("Unable to print"));
}

TEST_F(StartupTest, AFatalStepWithoutResetShowsTheFailureWithoutReset) {
    auto& window = start([](AppInitializationCubit&, AppWindow&) {
        std::vector<AppInitStep> steps;
        // The flag true makes the step fatal: its exception ends the start in the error state
        // instead of being logged and passed over.
        steps.push_back(makeStep(QStringLiteral("first launch"), true, []() -> QCoro::Task<> {
            throw std::runtime_error("first-launch check failed");
        }));
        return steps;
    });
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::error; }));
    test::drainEvents();
    EXPECT_TRUE(logged(QStringLiteral("Fatal app init error happened during app initialization")));
    auto* text = window.findChild<QLabel*>(QStringLiteral("errorText"));
    ASSERT_TRUE(text);
    // The screen shows the exception's own message behind a fixed prefix.
    EXPECT_EQ(text->text(), QStringLiteral("AppInitException: first-launch check failed"));
    EXPECT_TRUE(window.findChild<QPushButton*>(QStringLiteral("restart")));
    // Deleting data would not help a failed first-launch check, so only the restart is offered.
    // The corrupted database further down is the case where the reset appears.
    EXPECT_FALSE(window.findChild<QPushButton*>(QStringLiteral("resetAndRestart")));
}

// A real sign-in's holder set that lacks a holder the features read is a wiring fault: the
// start fails there, naming what is missing, instead of showing a window whose tabs and
// routes quietly never appear.
TEST_F(StartupTest, ARealHolderSetMissingAHolderFailsTheStartNamingIt) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    // The factory is moved into the lambda, which calls it and then empties two holders of an
    // otherwise complete set.
    auto& window = start(&defaultStartupSteps, [real = realHolders(service)] {
        AppScope::Holders holders = real();
        holders.contacts.reset();
        holders.visitPath.reset();
        return holders;
    });
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::error; },
                                std::chrono::seconds(20)));
    // No scope exists after the failure, so no half-wired window can be reached.
    EXPECT_EQ(scopeOf(window), nullptr);
    // Both missing holders are named in one message, in a fixed order, so one failed start shows
    // the whole gap.
    EXPECT_TRUE(
        logged(QStringLiteral("The signed-in client cannot start without the contacts, the visit path")))
        << m_log.join(QStringLiteral("\n")).toStdString();
}

// The logs open before the start-up steps, under the process's own umask, and make the
// profile's folders (the organization's and the application's): once the steps ran,
// both are the user's alone, as is every folder made later.
TEST_F(StartupTest, TheProfileFoldersMadeBeforeTheStepsEndTheUsersAlone) {
    // Under 022 a folder made with default rights ends up as 0755. Only if the client tightens the
    // folders itself can the checks below find them closed to others.
    const mode_t umaskBefore = ::umask(022);
    const QString organizationBefore = QCoreApplication::organizationName();
    QCoreApplication::setOrganizationName(QStringLiteral("orvo"));
    const QString organization = m_support.file(QStringLiteral("orvo"));
    const QString profile = organization + QStringLiteral("/orvo");
    // The profile lies two levels below the scratch directory, organization and then application,
    // and neither folder exists yet, so the start has to make both.
    AppEnv::setSupportDirForTesting(profile);
    // The window goes first, while its profile path is still set; only then do the support
    // directory, the organization name and the umask return to what they were. TearDown afterwards
    // finds no window and skips that part.
    const auto restore = qScopeGuard([&] {
        if (m_window && scopeOf(*m_window) != nullptr) {
            test::await(scopeOf(*m_window)->close());
        }
        m_window.reset();
        test::await(DatabaseService::closeAppDatabase());
        AppEnv::setSupportDirForTesting(m_support.path());
        QCoreApplication::setOrganizationName(organizationBefore);
        ::umask(umaskBefore);
    });
    auto& window = start(&defaultStartupSteps);
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    // On Unix, Qt reports the rights of the owner and of the current user as separate flags.
    // Comparing for equality therefore needs both sets, and any group or other bit makes it fail.
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                               QFileDevice::WriteUser | QFileDevice::ExeUser;
    for (const QString& folder : {organization, profile, profile + QStringLiteral("/logs")}) {
        ASSERT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
        EXPECT_EQ(QFileInfo(folder).permissions(), ownerOnly) << folder.toStdString();
    }
    // Covers the folders that the steps created deeper in the profile, without the test having to
    // know their names.
    QDirIterator folders(profile, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (folders.hasNext()) {
        const QString folder = folders.next();
        EXPECT_EQ(QFileInfo(folder).permissions(), ownerOnly) << folder.toStdString();
    }
}

TEST_F(StartupTest, ACorruptedAppDatabaseAsksThenOffersResetAndRestart) {
    // 4096 bytes of 'x' are no database, so opening the file fails. It is written before the start
    // because the open is one of the start-up steps.
    test::writeFile(m_support.file(QStringLiteral("app_data.db")), QByteArray(4096, 'x'));
    auto& window = start(&defaultStartupSteps);
    AlertDialog* question = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (question = topAlert(window.navigator())) != nullptr; }));
    ASSERT_TRUE(question->titleLabel());
    EXPECT_EQ(question->titleLabel()->text(), QStringLiteral("App database was failed to open"));
    QPushButton* report = dialogButton(question, QStringLiteral("Send a report"));
    ASSERT_TRUE(report);
    // Choosing the report does not repair anything: the start still ends on the failure screen,
    // which then offers the restart, the report and the reset.
    test::clickAt(report);

    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::error; }));
    test::drainEvents();
    ASSERT_TRUE(DeviceInfoService::isInitialised());
    // Remembered now, to be compared once the reset and the restart are through.
    const QString deviceId = DeviceInfoService::deviceInfo().deviceId;
    auto* text = window.findChild<QLabel*>(QStringLiteral("errorText"));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->text().startsWith(QStringLiteral("AppInitException: "))) << text->text().toStdString();
    EXPECT_TRUE(window.findChild<QPushButton*>(QStringLiteral("restart")));
    EXPECT_TRUE(window.findChild<QPushButton*>(QStringLiteral("sendReport")));
    auto* reset = window.findChild<QPushButton*>(QStringLiteral("resetAndRestart"));
    ASSERT_TRUE(reset);
    AppTheme::loadFonts();
    AppTheme::instance().setBrightness(Brightness::light);
    screenshot("startup_failure_light.png");
    AppTheme::instance().setBrightness(Brightness::dark);
    screenshot("startup_failure_dark.png");
    AppTheme::instance().setBrightness(Brightness::light);

    // Cancelling "Are you sure?" changes nothing; confirming resets and starts.
    test::clickAt(reset);
    AlertDialog* sure = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (sure = topAlert(window.navigator())) != nullptr; }));
    test::clickAt(dialogButton(sure, QStringLiteral("Cancel")));
    test::drainEvents();
    // The failure screen is still the current state after Cancel, so the reset can be asked for
    // again.
    EXPECT_EQ(window.cubit().state().kind, Kind::error);
    // The button is looked up anew, so the test does not depend on the failure screen having kept
    // the same widget after the first question.
    test::clickAt(window.findChild<QPushButton*>(QStringLiteral("resetAndRestart")));
    ASSERT_TRUE(test::waitUntil([&] { return (sure = topAlert(window.navigator())) != nullptr; }));
    test::clickAt(dialogButton(sure, QStringLiteral("Reset and Restart")));
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    // appDatabase() throws while no database is open, so getting through shows that the reset
    // replaced the broken file with one that opens.
    EXPECT_NO_THROW(DatabaseService::appDatabase());
    EXPECT_TRUE(logged(QStringLiteral("I18n not initialized!")))
        << "the restart re-used the loaded translations";
    // The restart ran the device step again: the identity is the one the first start made.
    ASSERT_TRUE(DeviceInfoService::isInitialised()) << "the restart emptied the device identity";
    // The reset removes the app database but not the identity: the device must not look like a new
    // one to the server afterwards.
    EXPECT_EQ(DeviceInfoService::deviceInfo().deviceId, deviceId);
    EXPECT_FALSE(DeviceInfoService::deviceInfo().deviceAppVersion.isEmpty());
}

TEST_F(StartupTest, ClosingTheMainWindowAsksKeepSavesAndQuitExitsZero) {
    auto& window = start([](AppInitializationCubit&, AppWindow&) { return std::vector<AppInitStep>{}; });
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; }));
    auto& auth = static_cast<test::SignedOutAuthSource&>(scopeOf(window)->auth());
    ShellAuthState signedIn;
    signedIn.status = AuthStateStatus::authorized;
    signedIn.signedInUserCount = 1;
    signedIn.sessionUserId = 1001;
    auth.set(signedIn);
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(window)->home() != nullptr; }));
    // The width of 1000 set here is what the stored rectangle is checked against further down.
    window.setGeometry(100, 120, 1000, 700);
    test::drainEvents();

    // Asks to close and presses the button at `index`: 0 keeps the client, 1 quits. Before
    // answering it also checks that the question holds against a second close request and against
    // the Tab key.
    const auto answer = [&](int index) {
        window.close();
        AlertDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (dialog = topAlert(window.navigator())) != nullptr; }));
        EXPECT_EQ(window.navigator().top()->settings.name, QStringLiteral("QuitAppDialog"));
        window.close(); // a second request while the question is open is ignored
        // The keyboard stays in the question: Tab never reaches the home beneath it.
        for (int i = 0; i < 6; ++i) {
            test::keyInWindow(&window, Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            // Focus may rest on the dialog itself or on anything inside it. Six Tabs are more than
            // its two buttons, so the focus has to go round within the dialog.
            EXPECT_TRUE(focused != nullptr && (focused == dialog || dialog->isAncestorOf(focused)))
                << "Tab " << i + 1 << " reached "
                << (focused ? focused->metaObject()->className() : "nothing");
        }
        test::clickAt(dialog->buttons().at(index));
    };
    answer(0); // keep
    // The rectangle is written in the background; the log line tells when it can be read back.
    ASSERT_TRUE(test::waitUntil([&] { return logged(QStringLiteral("Window rect saved: ")); }));
    EXPECT_TRUE(logged(QStringLiteral("Ignore since the close dialog already opened.")));
    EXPECT_FALSE(m_exitCode);
    EXPECT_TRUE(window.isVisible()) << "keep leaves the client running";
    // A store of its own reads the value back, so the check covers what was written and not what
    // the running window still remembers.
    SecureWindowStateStore store;
    const auto saved = test::await(store.load());
    ASSERT_TRUE(saved.rectJson);
    const auto rect = RectExtension::fromJson(*saved.rectJson);
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->width(), 1000);

    window.showNormal();
    answer(1); // quit
    // The exit code arrives only after the window has put its things away, hence the wait.
    ASSERT_TRUE(test::waitUntil([&] { return m_exitCode.has_value(); }));
    EXPECT_EQ(*m_exitCode, 0);
}

// Before any account is open, the start-up failure's Send report signs in with the
// typed account for the upload only, sends the log files alone and turns the screen into
// its report-sent view.
TEST_F(StartupTest, TheStartupFailuresReportSignsInWithTheTypedAccountAndSendsTheLogsOnly) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    test::writeFile(m_support.file(QStringLiteral("app_data.db")), QByteArray(4096, 'x'));
    // Built by hand instead of through start(), which has no parameter for the report's host.
    AppWindow::Options options;
    options.steps = &defaultStartupSteps;
    options.root = appScopeRoot(&StartupTest::standInHolders);
    options.exit = [this](int code) { m_exitCode = code; };
    // There is no signed-in account to take a server from, so the failure screen is told which
    // host to sign in to for the upload.
    options.reportAppHost = service.host();
    m_window = std::make_unique<AppWindow>(std::move(options));
    m_window->resize(1000, 700);
    m_window->show();
    m_window->start();
    AppWindow& window = *m_window;
    AlertDialog* question = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (question = topAlert(window.navigator())) != nullptr; }));
    test::clickAt(dialogButton(question, QStringLiteral("Send a report")));
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::error; }));
    test::drainEvents();
    test::clickAt(window.findChild<QPushButton*>(QStringLiteral("sendReport")));
    SettingsSupportReportError* report = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = window.navigator().top();
        report = top != nullptr ? qobject_cast<SettingsSupportReportError*>(top->content()) : nullptr;
        return report != nullptr && report->isVisible();
    }));
    // The null session user is what makes the report screen ask for an identifier and a password.
    EXPECT_EQ(window.navigator().top()->settings.arguments, Json({{"sessionUser", nullptr}}));
    ASSERT_NE(report->emailInput(), nullptr);
    ASSERT_NE(report->passwordInput(), nullptr);
    EXPECT_EQ(report->includeDatabaseBox(), nullptr) << "no account, no database";
    // The click gives the input its focus and the keys go to whatever holds it, so a field that
    // does not take the focus would show up as missing text.
    const auto typeInto = [](RegularTextInput* input, const QString& text) {
        test::clickAt(input->field());
        QTest::keyClicks(QApplication::focusWidget(), text);
        test::drainEvents();
    };
    const test::EngineAccount alice = test::alice();
    typeInto(report->emailInput(), alice.identifier);
    typeInto(report->passwordInput(), alice.password);
    typeInto(report->subjectInput(), QStringLiteral("Cannot start"));
    typeInto(report->descriptionInput(), QStringLiteral("The app database is broken"));
    AppTheme::loadFonts();
    screenshot("report_error_accountless_light.png");
    AppTheme::instance().setBrightness(Brightness::dark);
    screenshot("report_error_accountless_dark.png");
    AppTheme::instance().setBrightness(Brightness::light);
    test::clickAt(report->sendButton());
    ASSERT_TRUE(test::waitUntil([&] { return window.findChild<QLabel*>(QStringLiteral("reportSentTitle")); },
                                std::chrono::seconds(30)))
        << "the failure screen shows that the report went";
    const Json reports = service.control(QStringLiteral("GET"), QStringLiteral("/__test/reports"))["reports"];
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["subject"], "Cannot start");
    EXPECT_EQ(service.requestsTo(QStringLiteral("/sign_in")).size(), 1u) << "one sign-in for the upload";
    QTemporaryDir scratch;
    const QString zip = scratch.filePath(QStringLiteral("report.zip"));
    // The attachment arrives as base64 text. It is written out as a file so that an ordinary zip
    // tool can list it.
    test::writeFile(
        zip, QByteArray::fromBase64(QByteArray::fromStdString(reports[0]["attachment"].get<std::string>())));
    QProcess list;
    // `zipinfo -1` prints one entry name per line and nothing else, which makes the output easy to
    // split.
    list.start(QStringLiteral("zipinfo"), {QStringLiteral("-1"), zip});
    ASSERT_TRUE(list.waitForFinished(20000));
    const QStringList entries =
        QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    // An empty archive would pass the loop below without checking anything.
    ASSERT_FALSE(entries.isEmpty());
    for (const QString& entry : entries) {
        // Two name prefixes are allowed. A database or any other file in the archive fails here,
        // by its name.
        EXPECT_TRUE(entry.startsWith(QStringLiteral("app_log_")) ||
                    entry.startsWith(QStringLiteral("sip_raw_")))
            << entry.toStdString();
    }
}

// With no account kept on the device, the sign-in frame's version gesture still offers the
// report: its Send report opens the user sheet with only the title, the message and the cancel row.
TEST_F(StartupTest, TheVersionGesturesReportWithNoKeptAccountShowsTheEmptyUserSheet) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    auto& window = start(&defaultStartupSteps, realHolders(service));
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    AuthBloc* bloc = scopeOf(window)->authBloc();
    ASSERT_NE(bloc, nullptr);
    ASSERT_TRUE(test::waitUntil(
        [&] { return scopeOf(window)->appHome()->currentScreen() == TopLevelScreen::signInUsername; }));
    // Makes sure that the case is the intended one: the real holders are running, but no account
    // has been kept.
    ASSERT_TRUE(bloc->state().signedInUsers.empty());
    QWidget* version = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        version = window.findChild<QWidget*>(QStringLiteral("version"));
        return version != nullptr && version->isVisible();
    }));
    // These taps run on the real clock, so they have to follow each other quickly; nothing in the
    // loop waits.
    for (int tap = 0; tap < 5; ++tap) {
        test::clickAt(version);
    }
    AlertDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = topAlert(window.navigator())) != nullptr; }));
    // The last button of the version dialog is the one that sends a report.
    test::clickAt(dialog->buttons().last());
    ActionSheet* sheet = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = window.navigator().top();
        sheet = top != nullptr ? qobject_cast<ActionSheet*>(top->content()) : nullptr;
        return sheet != nullptr && sheet->isVisible();
    })) << "Send report with no kept account shows the user sheet";
    ASSERT_NE(sheet->titleLabel(), nullptr);
    // Compared through the translation keys, so a changed wording does not break the test while a
    // wrong key does.
    EXPECT_EQ(sheet->titleLabel()->text(), test::text(QStringLiteral("cta.support_settings_report_error")));
    ASSERT_NE(sheet->messageLabel(), nullptr);
    EXPECT_EQ(sheet->messageLabel()->text(), test::text(QStringLiteral("message.choose_report_user")));
    EXPECT_TRUE(sheet->rows().isEmpty());
    ASSERT_NE(sheet->cancelButton(), nullptr);
    test::clickAt(sheet->cancelButton());
    // Cancelling must leave neither the sheet nor a report behind. An empty navigator and a
    // different page on top both count as closed.
    EXPECT_TRUE(test::waitUntil([&] {
        const Route* top = window.navigator().top();
        return top == nullptr || qobject_cast<ActionSheet*>(top->content()) == nullptr;
    }));
    EXPECT_EQ(window.findChild<SettingsSupportReportError*>(), nullptr) << "cancel opens no report";
}

// The sign-in frame's version gesture sends a report for an account kept here; its success
// toast shows while the frame is still shown, and not once the frame has gone.
TEST_F(StartupTest, TheVersionGesturesReportToastShowsOnlyWhileTheFrameIsShown) {
    QTemporaryDir ownTemp;
    const QByteArray previousTemp = qgetenv("TMPDIR");
    // On Unix Qt takes its temporary directory from TMPDIR, so what the report writes there lands
    // in a folder that is deleted with the test. The guard is declared after the folder and so
    // puts the variable back before the folder goes.
    qputenv("TMPDIR", ownTemp.path().toUtf8());
    const auto restoreTemp = qScopeGuard([&] { qputenv("TMPDIR", previousTemp); });
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    auto& window = start(&defaultStartupSteps, realHolders(service));
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    AuthBloc* bloc = scopeOf(window)->authBloc();
    ASSERT_NE(bloc, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }));
    const test::EngineAccount alice = test::alice();
    ASSERT_TRUE(test::typeSignIn(window, alice));
    ASSERT_TRUE(
        test::waitUntil([&] { return scopeOf(window)->home() != nullptr; }, std::chrono::seconds(20)));
    // Signing out leaves the account in the list of those kept on the device, and that list is
    // what the report's sheet offers.
    bloc->add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
    ASSERT_TRUE(test::waitUntil(
        [&] { return scopeOf(window)->appHome()->currentScreen() == TopLevelScreen::signInUsername; },
        std::chrono::seconds(20)));
    ASSERT_FALSE(bloc->state().signedInUsers.empty());
    const QString sent = test::text(QStringLiteral("message.report_sent_success"));
    // Looks at every visible label in the window, because the toast is no child of a widget the
    // test holds. The text must match completely.
    const auto toastShown = [&] {
        for (QLabel* label : window.findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == sent) {
                return true;
            }
        }
        return false;
    };
    const auto typeInto = [](RegularTextInput* input, const QString& text) {
        test::clickAt(input->field());
        QTest::keyClicks(QApplication::focusWidget(), text);
        test::drainEvents();
    };
    // The order matters: the round that shows a toast also waits for it to vanish, so the second
    // round cannot mistake an old toast for a new one.
    for (const bool frameShown : {true, false}) {
        SCOPED_TRACE(frameShown ? "frame shown" : "frame gone");
        QWidget* version = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            version = window.findChild<QWidget*>(QStringLiteral("version"));
            return version != nullptr && version->isVisible();
        }));
        auto* frame = qobject_cast<WelcomeContainer*>(version->parentWidget());
        // When the direct parent is not the frame, the search climbs from the version line until
        // it meets one. It ends with null at the top of the tree, which the assertion below
        // catches.
        for (QWidget* up = version; frame == nullptr && up != nullptr; up = up->parentWidget()) {
            frame = qobject_cast<WelcomeContainer*>(up);
        }
        ASSERT_NE(frame, nullptr);
        for (int tap = 0; tap < 5; ++tap) {
            test::clickAt(version);
        }
        AlertDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (dialog = topAlert(window.navigator())) != nullptr; }));
        test::clickAt(dialog->buttons().last());
        ActionSheet* sheet = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            const Route* top = window.navigator().top();
            sheet = top != nullptr ? qobject_cast<ActionSheet*>(top->content()) : nullptr;
            return sheet != nullptr && sheet->isVisible();
        }));
        // The opposite of the test before this one: an account is kept, so the sheet has a row to
        // choose.
        ASSERT_FALSE(sheet->rows().isEmpty());
        test::drainEvents();
        test::clickAt(sheet->rows().at(0));
        SettingsSupportReportError* report = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            const Route* top = window.navigator().top();
            report = top != nullptr ? qobject_cast<SettingsSupportReportError*>(top->content()) : nullptr;
            return report != nullptr && report->isVisible();
        }));
        // The form may or may not ask for a password, so it is typed only when the input exists.
        if (report->passwordInput() != nullptr) {
            typeInto(report->passwordInput(), alice.password);
        }
        typeInto(report->subjectInput(), QStringLiteral("Ward 4"));
        typeInto(report->descriptionInput(), QStringLiteral("The list froze"));
        if (!frameShown) {
            // The frame leaves the window while the report is open.
            frame->hide();
        }
        test::clickAt(report->sendButton());
        // A report that was sent closes its own screen; the absence of the widget is the sign that
        // the upload is over and a toast is due, if one comes at all.
        ASSERT_TRUE(
            test::waitUntil([&] { return window.findChild<SettingsSupportReportError*>() == nullptr; },
                            std::chrono::seconds(30)))
            << "a sent report closes its screen";
        test::drainEvents();
        if (frameShown) {
            EXPECT_TRUE(test::waitUntil(toastShown)) << "the success toast over the frame";
            // Toasts leave by themselves after a while. Going on only when it has gone keeps the
            // next round's check honest.
            ASSERT_TRUE(test::waitUntil([&] { return !toastShown(); }, std::chrono::seconds(20)));
        } else {
            EXPECT_FALSE(toastShown()) << "no toast once the frame has gone";
        }
    }
    // A sign-in sets these process-wide values and the fixture's TearDown does not touch them, so
    // each test that signs in clears what it left behind.
    CryptoUtil::reset();
    UserStoreManager::setSignedInUserId(std::nullopt);
    LocalizationService::resetForTesting();
}

// The whole composition root over the real AuthBloc and the stand-in: the start leads
// to the sign-in route, a sign-in through the bloc reaches the main window, and
// quitting puts the session away before it exits 0.
TEST_F(StartupTest, TheRealAuthBlocSignsInToTheMainWindowAndQuitTearsTheSessionDown) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    // From here on everything is real but the server: the steps, the holders and the auth state
    // machine.
    auto& window = start(&defaultStartupSteps, realHolders(service));
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    AuthBloc* bloc = scopeOf(window)->authBloc();
    ASSERT_NE(bloc, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }));
    ASSERT_TRUE(test::waitUntil(
        [&] { return scopeOf(window)->appHome()->currentScreen() == TopLevelScreen::signInUsername; }));
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/sign_in")).empty()) << "no sign-in by itself";

    // A number put there on purpose. If the badge were not bound to the database, the 7 would
    // still be showing after the sign-in.
    window.setUnreadCount(7);
    const test::EngineAccount alice = test::alice();
    ASSERT_TRUE(test::typeSignIn(window, alice));
    ASSERT_TRUE(
        test::waitUntil([&] { return scopeOf(window)->home() != nullptr; }, std::chrono::seconds(20)));
    // The badge shows the user database's unread total, not a number set before.
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(window)->home()->rail()->chatBadge().isEmpty(); }))
        << scopeOf(window)->home()->rail()->chatBadge().toStdString();
    // Six rows are stored: three unread and two read from Bob, and one of Alice's own. Only the
    // first three count, so the badge has to say 3 and not 5 or 6.
    storeMessagesFrom(test::bob().id, alice.id, 3, 2);
    EXPECT_TRUE(test::waitUntil([&] {
        return scopeOf(window)->home()->rail()->chatBadge() == QStringLiteral("3");
    })) << scopeOf(window)->home()->rail()->chatBadge().toStdString();
    EXPECT_EQ(scopeOf(window)->unreadCount(), 3);
    // The service's localized lists follow the running client's language from its first frame.
    ASSERT_TRUE(LocalizationService::isInitialized());
    // With no translation to choose from, the service falls back to its fixed notice. Given German
    // and English, it picks the English one, as the client runs in English.
    EXPECT_EQ(LocalizationService::getString({}), QStringLiteral("Not available in your language"));
    EXPECT_EQ(LocalizationService::getString({{QStringLiteral("de_DE"), QStringLiteral("Hallo")},
                                              {QStringLiteral("en_US"), QStringLiteral("Hello")}}),
              QStringLiteral("Hello"));
    EXPECT_EQ(UserStoreManager::signedInUserId(), std::optional<qint64>(alice.id));
    // The signed-in user and the owner of the open user database are kept in two places; both have
    // to name Alice.
    EXPECT_EQ(DatabaseService::userDatabaseOrvoId(), std::optional<std::int64_t>(alice.id));
    for (const QString& record : m_log) {
        EXPECT_FALSE(record.contains(alice.password)) << "a password reached the log";
    }

    // A plain copy handed to another application does not outlive the run.
    const QString handedOver = UserMediaDirectory::handOverPath(alice.id);
    // The folder and the file are made by hand, standing for a document that was passed to another
    // program during the session.
    ASSERT_TRUE(QDir().mkpath(handedOver));
    QFile copy(handedOver + QStringLiteral("/copy.pdf"));
    ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
    copy.write("plain bytes");
    copy.close();

    window.close();
    AlertDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = topAlert(window.navigator())) != nullptr; }));
    test::clickAt(dialog->buttons().at(1)); // quit
    ASSERT_TRUE(test::waitUntil([&] { return m_exitCode.has_value(); }, std::chrono::seconds(20)));
    // A code of 0 arrives only after the session has been put away, so the checks that follow need
    // no further waiting.
    EXPECT_EQ(*m_exitCode, 0);
    EXPECT_FALSE(QFileInfo::exists(handedOver)) << "a handed-over copy outlived the quit";
    EXPECT_TRUE(logged(QStringLiteral("Window rect saved: ")));
    // An empty id means that no user database is open, and the missing Networking instance shows
    // that the session's connection went with it.
    EXPECT_FALSE(DatabaseService::userDatabaseOrvoId()) << "the user database was closed before exiting";
    EXPECT_FALSE(Networking::instance());
    // Quitting ends the local session only. The server must not be told of a sign-out, or the
    // account would not be there at the next start.
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/logout")).empty()) << "quitting is no sign-out";
    CryptoUtil::reset();
    UserStoreManager::setSignedInUserId(std::nullopt);
    LocalizationService::resetForTesting();
}

// A route whose view throws while it is built, in the running client with a signed-in user:
// the failure screen takes its place (progress first), Report lists the account kept here
// and opens its report, and Restart, pressed where it is drawn, restarts the auth state
// machine (a sign-out to all listeners) and goes back to the first page.
TEST_F(StartupTest, ARouteWhoseViewFailsToBuildShowsTheFailureScreenAndItsRestartSignsOut) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    auto& window = start(&defaultStartupSteps, realHolders(service));
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    AuthBloc* bloc = scopeOf(window)->authBloc();
    ASSERT_NE(bloc, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }));
    const test::EngineAccount alice = test::alice();
    ASSERT_TRUE(test::typeSignIn(window, alice));
    ASSERT_TRUE(
        test::waitUntil([&] { return scopeOf(window)->home() != nullptr; }, std::chrono::seconds(20)));
    // The report sheet further down lists the accounts kept here, so its single row depends on
    // this count.
    ASSERT_EQ(bloc->state().signedInUsers.size(), 1u);

    const RouteHandle<NoArgs> broken{"BrokenScreen"};
    // The builder is registered under this fixture as its owner and throws every time. The guard
    // below unbinds it with the same owner, so the route name does not stay bound after the test.
    NavigatorUtils::bind(
        broken, [](const NoArgs&) -> NamedRoute { throw std::runtime_error("the screen's holder is gone"); },
        this);
    const auto unbind = qScopeGuard([&] { NavigatorUtils::unbind(broken, this); });
    // Emptied so that the count below covers this one failure and nothing from the start-up.
    m_log.clear();
    Navigator& navigator = window.navigator();
    // The depth before the push is what Restart has to return to.
    const int firstDepth = navigator.depth();
    // The push still gives a route although its builder threw: the failure screen is its content,
    // so the caller need not know about the failure.
    const RoutePtr route = NavigatorUtils::push(navigator, broken);
    ASSERT_NE(route, nullptr);
    auto* failure = qobject_cast<AppFailure*>(route->content());
    ASSERT_NE(failure, nullptr) << "the failure screen, not nothing";
    test::drainEvents();
    // Right after the push only the progress shows; the failure itself appears later, which the
    // wait of up to 10 s below covers.
    EXPECT_TRUE(failure->progress()->isVisible());
    EXPECT_FALSE(failure->showsFailure());
    // Exactly one record must carry the message. None would hide the cause, and two would mean
    // that it was caught and reported at two levels.
    EXPECT_EQ(std::count_if(
                  m_log.begin(), m_log.end(),
                  [](const QString& r) { return r.contains(QStringLiteral("the screen's holder is gone")); }),
              1);
    ASSERT_TRUE(test::waitUntil([&] { return failure->showsFailure(); }, std::chrono::seconds(10)));
    test::drainEvents();
    screenshot("app_failure.png");

    test::clickAt(failure->reportButton());
    ActionSheet* sheet = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = navigator.top();
        return (sheet = top ? qobject_cast<ActionSheet*>(top->content()) : nullptr) != nullptr;
    }));
    ASSERT_EQ(sheet->rows().size(), 1) << "the one account kept on this device";
    test::drainEvents();
    test::clickAt(sheet->rows().at(0));
    SettingsSupportReportError* report = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        const Route* top = navigator.top();
        return (report = top ? qobject_cast<SettingsSupportReportError*>(top->content()) : nullptr) !=
               nullptr;
    }));
    EXPECT_EQ(navigator.top()->kind, RouteKind::modalPage);
    // The report is taken away through the navigator, without using its own controls, so that the
    // failure screen is on top again and can be pressed.
    navigator.removeRoute(navigator.topRoute());
    ASSERT_TRUE(test::waitUntil([&] { return navigator.top() == route.get(); }));
    test::drainEvents();

    std::vector<AuthStateStatus> statuses;
    // Listening starts just before the press, so the list holds only what the restart causes. It
    // must begin with `initial` and go on to at least one more state; a normal sign-out would not
    // pass through `initial`.
    const Subscription following = bloc->listen([&](const AuthState& s) { statuses.push_back(s.status); });
    test::clickAt(failure->restartButton());
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }));
    // The auth state and the navigator settle separately, so each is waited for on its own.
    ASSERT_TRUE(test::waitUntil([&] { return navigator.depth() == firstDepth; }));
    EXPECT_FALSE(route->isActive());
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses.front(), AuthStateStatus::initial) << "restarted, not signed out by a logout";
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/logout")).empty());
    ASSERT_TRUE(
        test::waitUntil([&] { return scopeOf(window)->appHome()->currentScreen() != TopLevelScreen::home; }));
    // Goes over what was logged since the list was cleared, which is the failure, the report and
    // the restart.
    for (const QString& record : m_log) {
        EXPECT_FALSE(record.contains(alice.password)) << "a password reached the log";
    }
    CryptoUtil::reset();
    UserStoreManager::setSignedInUserId(std::nullopt);
    LocalizationService::resetForTesting();
}

// The biometric refresh runs once among the start-up's last, non-fatal steps (on the
// desktop it only says so): after the device step, before the start completes.
TEST_F(StartupTest, TheStartupRefreshesTheBiometricsInItsPlaceBeforeItCompletes) {
    auto& window = start(&defaultStartupSteps);
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    // Gives the position of the first record with this text, or m_log.size() when there is none. A
    // missing line therefore sorts behind all others and fails the comparisons that expect it
    // earlier.
    const auto at = [&](const QString& text) {
        return std::find_if(m_log.begin(), m_log.end(), [&](const QString& r) { return r.contains(text); }) -
               m_log.begin();
    };
    const auto biometrics = at(QStringLiteral("Biometric refresh ignored on desktop"));
    ASSERT_LT(biometrics, m_log.size());
    // The order in the log stands for the order of the steps: device identity, then biometrics,
    // then the end of the start.
    EXPECT_LT(at(QStringLiteral("Device UUID: ")), biometrics);
    EXPECT_LT(biometrics, at(QStringLiteral("Application initialized in ")));
    // The window's view (1000 x 700 here, at a device pixel ratio of 1), not the screen's.
    EXPECT_LT(
        at(QStringLiteral("Device physical size: Size(1000.0, 700.0); device viewport: Size(1000.0, 700.0)")),
        m_log.size());
    // One record in total, so the refresh is neither skipped nor run twice.
    EXPECT_EQ(std::count_if(m_log.begin(), m_log.end(),
                            [](const QString& r) { return r.contains(QStringLiteral("Biometric refresh")); }),
              1);
}

// The kept copy of the last text copied inside the application does not survive a start,
// and every sign-out clears it too.
TEST_F(StartupTest, TheStartClearsTheKeptCopyAndSetsEverySignOutToClearIt) {
    // Set before the window exists, as if an earlier run had left it behind.
    ClipboardService::setData(QStringLiteral("copied in an earlier run"));
    auto& window = start(&defaultStartupSteps);
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    EXPECT_FALSE(ClipboardService::fetchStoredValue());
    ClipboardService::setData(QStringLiteral("copied in the session"));
    ASSERT_TRUE(ClipboardService::fetchStoredValue());
    // Sent over the bus without any account being signed in: the clearing hangs on the event
    // itself, not on a particular way of signing out.
    AuthorizationEventsBlocMixin::emitSignOut();
    test::drainEvents();
    EXPECT_FALSE(ClipboardService::fetchStoredValue());
}

// The application view carries a grey one-pixel line along its top edge, in front of its
// page; the start-up's own pages do not.
TEST_F(StartupTest, TheApplicationViewDrawsTheGreyTitleDividerAlongItsTopEdge) {
    auto& window = start(&defaultStartupSteps);
    // The divider exists from the beginning, but it belongs to the application view and becomes
    // visible only together with it.
    auto* divider = window.findChild<QWidget*>(QStringLiteral("TitleDivider"));
    ASSERT_NE(divider, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    test::drainEvents();
    ASSERT_TRUE(divider->isVisible());
    QWidget* view = divider->parentWidget();
    EXPECT_EQ(divider->geometry(), QRect(0, 0, view->width(), 1));
    // It lies in front of the page, so without this attribute it would swallow clicks on the
    // topmost row of pixels.
    EXPECT_TRUE(divider->testAttribute(Qt::WA_TransparentForMouseEvents));
    const QImage shot = view->grab().toImage();
    // Both ends and the middle are probed, so a line that stops short on either side is noticed.
    // The value is read as opaque ARGB.
    for (const int x : {0, view->width() / 2, view->width() - 1}) {
        EXPECT_EQ(shot.pixel(x, 0), 0xFF6E6E6E) << x;
    }
    // The second row has to belong to the page already, which bounds the line's height to one
    // pixel.
    EXPECT_NE(shot.pixel(view->width() / 2, 1), 0xFF6E6E6E);
}

// The main window follows the network: a loss of 3 s shows the no-internet dialog once, the
// return removes it and shows the restored toast; a shorter loss shows only the toast.
TEST_F(StartupTest, ALongNetworkLossShowsTheNoInternetDialogUntilItReturnsAndAShortOneOnlyTheToast) {
    auto& window = start(&defaultStartupSteps);
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    test::drainEvents();
    // Counting the routes by name tells one dialog from two stacked ones.
    const auto dialogs = [&] { return window.navigator().routeNames().count(QStringLiteral("AlertModal")); };
    const auto toastShown = [&] {
        const auto labels = window.findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
            return label->isVisible() && label->text() == QStringLiteral("Internet connection restored");
        });
    };
    // What the service broadcasts for the platform's reports.
    const auto report = [](bool connected) {
        ConnectivityService::connectionStatusChangesStream().add(connected);
    };
    report(false);
    // Six seconds cover the three that the loss has to last, plus some slack for a busy machine.
    ASSERT_TRUE(test::waitUntil([&] { return dialogs() == 1; }, std::chrono::seconds(6)));
    // A second report while it is shown adds none.
    report(false);
    // 3.5 s are longer than the three-second delay, so a second dialog started by the repeated
    // report would have come up within this wait.
    EXPECT_FALSE(test::waitUntil([&] { return dialogs() > 1; }, std::chrono::milliseconds(3500)));
    report(true);
    ASSERT_TRUE(test::waitUntil([&] { return dialogs() == 0; }));
    ASSERT_TRUE(test::waitUntil(toastShown));
    // The first toast has to be gone, or it would be taken for the toast of the short loss below.
    ASSERT_TRUE(test::waitUntil([&] { return !toastShown(); }, std::chrono::seconds(6)));

    report(false);
    // A condition that never holds turns waitUntil into a pause during which events are still
    // handled, so the client's own timers keep running.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(1000));
    report(true);
    ASSERT_TRUE(test::waitUntil(toastShown));
    // The loss lasted about one second. Had its timer been left running, the dialog would be due
    // some two seconds after the return, inside this three-second watch.
    EXPECT_FALSE(test::waitUntil([&] { return dialogs() > 0; }, std::chrono::milliseconds(3000)));
}

// Bob's picture on the stand-in fills the rail's avatar once he has signed in through the
// real start-up; it is fetched once, by the composition root's loader.
TEST_F(StartupTest, TheSignedInUsersPictureFillsTheRailAvatar) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    auto& window = start(&defaultStartupSteps, realHolders(service));
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    AuthBloc* bloc = scopeOf(window)->authBloc();
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }));
    const test::EngineAccount bob = test::bob();
    ASSERT_TRUE(test::typeSignIn(window, bob));
    ASSERT_TRUE(
        test::waitUntil([&] { return scopeOf(window)->home() != nullptr; }, std::chrono::seconds(20)));
    // The rail's avatar is a wrapper that adds the catch-up state; the picture belongs to the
    // avatar inside it.
    auto* rail = qobject_cast<AppUserAvatarWithCatchUpState*>(scopeOf(window)->home()->rail()->avatar());
    ASSERT_NE(rail, nullptr);
    EXPECT_EQ(rail->avatar()->imageAddress(), service.origin() + QStringLiteral("/avatars/1002.png?thumb"));
    // The address is known at once while the picture arrives later, so the picture gets a wait of
    // its own. On failure the avatar's log lines are printed.
    ASSERT_TRUE(test::waitUntil([&] { return rail->avatar()->showsPicture(); }, std::chrono::seconds(10)))
        << m_log.filter(QStringLiteral("Avatar")).join(QLatin1Char('\n')).toStdString();
    screenshot("home_with_avatar_picture.png");
    // The password screen's headline showed the picture's full address, the rail its thumbnail:
    // each address is fetched once.
    int thumbnails = 0;
    int full = 0;
    for (const Json& request : service.requests()) {
        // The path is the same for both sizes and does not include the query; the word "thumb" in
        // the query tells them apart.
        if (request["path"] == "/avatars/1002.png") {
            (request["query"].contains("thumb") ? thumbnails : full) += 1;
        }
    }
    EXPECT_EQ(thumbnails, 1);
    // The full picture may have been fetched by the password screen or not at all, so only a
    // second fetch is an error.
    EXPECT_LE(full, 1);

    // The same order as in TearDown, done here because the keys are reset next: no holder may
    // still be running when they go.
    test::await(scopeOf(*m_window)->close());
    m_window.reset();
    CryptoUtil::reset();
    UserStoreManager::setSignedInUserId(std::nullopt);
}

// Log out from the drawer, pressed through the window: the question, then the card
// over the window. A failing /logout leaves the user signed in with the card's
// error, which OK clears; the next sign-out ends at the sign-in screen with the
// window rectangle saved. A drawer entry opens the screen registered under its
// route name.
TEST_F(StartupTest, LogOutInTheDrawerShowsTheLogoutCardAndEndsAtTheSignInScreen) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    auto& window = start(&defaultStartupSteps, realHolders(service));
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    AuthBloc* bloc = scopeOf(window)->authBloc();
    ASSERT_NE(bloc, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }));
    const test::EngineAccount alice = test::alice();
    ASSERT_TRUE(test::typeSignIn(window, alice));
    ASSERT_TRUE(
        test::waitUntil([&] { return scopeOf(window)->home() != nullptr; }, std::chrono::seconds(20)));
    test::drainEvents();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("VivaDODU"));
    // Kept as a pointer because the test later checks that a failed sign-out leaves this very home
    // in place.
    Home* home = scopeOf(window)->home();

    // A registered screen opens from its drawer entry.
    NavigatorUtils::bindSettings(
        routes::kChatsArchivedList,
        [](const RouteSettings&) {
            // A plain label takes the place of the real screen; the test is about the route name
            // that the drawer entry leads to.
            NamedRoute route;
            route.content = new QLabel(QStringLiteral("archived"));
            return route;
        },
        this);
    test::clickAt(home->rail()->button(AppMenuPrimary::more));
    ASSERT_TRUE(home->isDrawerOpen());
    test::clickAt(home->drawer()->findChild<QWidget*>(QStringLiteral("archived")));
    test::drainEvents();
    EXPECT_FALSE(home->isDrawerOpen());
    ASSERT_NE(window.navigator().top(), nullptr);
    EXPECT_EQ(window.navigator().top()->settings.name, QStringLiteral("ChatsArchivedList"));
    // Taken back at once, so that no later press can reach a builder that belongs to this test.
    NavigatorUtils::unbind(routes::kChatsArchivedList, this);
    window.navigator().popUntilIsFirst();
    test::drainEvents();

    // Opens the drawer if needed, presses its logout entry and answers Yes. It returns as soon as
    // the answer is given; the callers wait for the outcome, which differs between the two uses.
    const auto logOut = [&] {
        // The sign-out leaves the drawer open; a failed one finds it still open.
        if (!home->isDrawerOpen()) {
            test::clickAt(home->rail()->button(AppMenuPrimary::more));
        }
        ASSERT_TRUE(home->isDrawerOpen());
        test::clickAt(home->drawer()->findChild<QWidget*>(QStringLiteral("logout")));
        AlertDialog* question = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (question = topAlert(window.navigator())) != nullptr; }));
        QPushButton* yes = dialogButton(question, QStringLiteral("Yes"));
        ASSERT_NE(yes, nullptr);
        test::clickAt(yes);
    };
    LogoutProcessHandler* card = scopeOf(window)->appHome()->logoutView();
    ASSERT_NE(card, nullptr);

    service.control(QStringLiteral("POST"), QStringLiteral("/__test/configure"),
                    Json{{"fail_status", {{"/logout", 500}}}});
    logOut();
    // The card first shows that the sign-out is under way, so the wait asks for its error form and
    // not just for a card.
    ASSERT_TRUE(
        test::waitUntil([&] { return card->card() && card->card()->isError; }, std::chrono::seconds(20)));
    EXPECT_TRUE(card->isVisible());
    const auto* message = card->findChild<QLabel*>(QStringLiteral("logoutCardText"));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(),
              Translations::instance()->tr(QStringLiteral("message.logout_error.message_server")));
    screenshot("logout_failed_app.png");
    ASSERT_NE(card->okButton(), nullptr);
    test::clickAt(card->okButton());
    ASSERT_TRUE(test::waitUntil([&] { return !card->isVisible(); }));
    // Pressing OK puts the sign-out process back to its beginning, which makes a second attempt
    // possible.
    EXPECT_EQ(bloc->state().logoutProcessState, LogoutProcessState::initial);
    EXPECT_EQ(bloc->state().status, AuthStateStatus::authorized)
        << "a failed sign-out keeps the user signed in";
    // The same object as before: the failed attempt neither closed nor rebuilt the main window.
    ASSERT_EQ(scopeOf(window)->home(), home);

    // An empty object replaces the earlier setting, so /logout is answered normally again.
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/configure"),
                    Json{{"fail_status", Json::object()}});
    logOut();
    ASSERT_TRUE(test::waitUntil(
        [&] { return scopeOf(window)->appHome()->currentScreen() == TopLevelScreen::signInUsername; },
        std::chrono::seconds(20)));
    test::drainEvents();
    EXPECT_FALSE(card->isVisible()) << "a finished sign-out shows no card";
    // One refused request and one that went through. Any further request would mean that the
    // client retried by itself.
    EXPECT_EQ(service.requestsTo(QStringLiteral("/logout")).size(), 2u);
    EXPECT_TRUE(logged(QStringLiteral("Window rect saved: ")))
        << "the main window kept its rectangle as it went";
    CryptoUtil::reset();
    UserStoreManager::setSignedInUserId(std::nullopt);
}

// The window as a person sees it, light and dark, at the common desktop size and at the
// smallest the two-pane layout takes: the identifier and password screens, the main
// window with its app bar, the drawer and the failed sign-out's card.
TEST_F(StartupTest, ScreenshotsOfTheSignInTheMainWindowTheDrawerAndTheLogoutCard) {
    AppTheme::loadFonts();
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    // Each view is taken at both sizes; the label becomes part of the file name.
    const std::vector<std::pair<QSize, QString>> sizes{{QSize(1440, 900), QStringLiteral("1440x900")},
                                                       {QSize(800, 600), QStringLiteral("800x600")}};
    const auto typeInto = [](QWidget* field, const QString& text) {
        field->setFocus();
        QTest::keyClicks(field, text);
        test::drainEvents();
        QTest::keyClick(field, Qt::Key_Return);
    };
    // A whole session per brightness: five views in two sizes and two schemes give 20 images,
    // named like window_home_dark_800x600.png.
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        const QString scheme =
            brightness == Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
        auto& window = start(&defaultStartupSteps, realHolders(service));
        // Leaves the window at the last size, 800 x 600, so the steps between the pictures run at
        // the small size.
        const auto shoot = [&](const QString& name) {
            for (const auto& [size, label] : sizes) {
                window.resize(size);
                test::drainEvents();
                screenshot(
                    QStringLiteral("window_%1_%2_%3.png").arg(name, scheme, label).toLatin1().constData());
            }
        };
        SignInUsernameScreen* identifier = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] { return (identifier = window.findChild<SignInUsernameScreen*>()) != nullptr; },
            std::chrono::seconds(20)));
        shoot(QStringLiteral("identifier"));
        typeInto(identifier->identifierInput()->field(), test::alice().identifier);
        SignInPasswordScreen* password = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                password = window.findChild<SignInPasswordScreen*>();
                // The screen can be found before it accepts input, so typing waits until it
                // reports itself ready.
                return password != nullptr && password->isReady();
            },
            std::chrono::seconds(20)));
        shoot(QStringLiteral("password"));
        typeInto(password->passwordInput()->field(), test::alice().password);
        ASSERT_TRUE(
            test::waitUntil([&] { return scopeOf(window)->home() != nullptr; }, std::chrono::seconds(20)));
        // The password screen leaves once the lock decision lets the main window show.
        ASSERT_TRUE(
            test::waitUntil([&] { return window.navigator().depth() == 1; }, std::chrono::seconds(20)));
        Home* home = scopeOf(window)->home();
        shoot(QStringLiteral("home"));
        test::clickAt(home->rail()->button(AppMenuPrimary::more));
        // The drawer has to be open at both sizes when the next picture is taken, so this is
        // asserted before shooting.
        ASSERT_TRUE(home->isDrawerOpen());
        shoot(QStringLiteral("drawer"));

        // The failure is switched on only for the picture of the error card. It is switched off
        // again below so that the round can end with a real sign-out.
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/configure"),
                        Json{{"fail_status", {{"/logout", 500}}}});
        test::clickAt(home->drawer()->findChild<QWidget*>(QStringLiteral("logout")));
        AlertDialog* question = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (question = topAlert(window.navigator())) != nullptr; }));
        test::clickAt(dialogButton(question, QStringLiteral("Yes")));
        LogoutProcessHandler* card = scopeOf(window)->appHome()->logoutView();
        ASSERT_TRUE(
            test::waitUntil([&] { return card->card() && card->card()->isError; }, std::chrono::seconds(20)));
        shoot(QStringLiteral("logout_failed"));
        test::clickAt(card->okButton());
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/configure"),
                        Json{{"fail_status", Json::object()}});
        if (!home->isDrawerOpen()) {
            test::clickAt(home->rail()->button(AppMenuPrimary::more));
        }
        test::clickAt(home->drawer()->findChild<QWidget*>(QStringLiteral("logout")));
        ASSERT_TRUE(test::waitUntil([&] { return (question = topAlert(window.navigator())) != nullptr; }));
        test::clickAt(dialogButton(question, QStringLiteral("Yes")));
        ASSERT_TRUE(test::waitUntil(
            [&] { return scopeOf(window)->appHome()->currentScreen() == TopLevelScreen::signInUsername; },
            std::chrono::seconds(20)));
        // Cleared before the close, or the second round would see the code left by the first and
        // go on before its window had finished.
        m_exitCode.reset();
        window.close(); // signed out: no question
        ASSERT_TRUE(test::waitUntil([&] { return m_exitCode.has_value(); }, std::chrono::seconds(20)));
        // What TearDown would do once is done here for every round: the next one starts a new
        // client in the same process and must find no open user database, no keys and no signed-in
        // user.
        m_window.reset();
        test::await(DatabaseService::closeUserDatabase());
        CryptoUtil::reset();
        UserStoreManager::setSignedInUserId(std::nullopt);
    }
    // The theme is shared by the process, so the dark scheme of the last round is taken back.
    AppTheme::instance().setBrightness(Brightness::light);
}

// A lockout the server states is kept in the app database: after the client quits and
// starts again, the password screen of the same user counts down the rest at once and
// asks the server nothing.
TEST_F(StartupTest, APasswordLockoutCountsDownAgainAfterARestart) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    // A lockout in the form the server gives it: status 422 and a sentence from which the client
    // takes its 15 minutes. Every sign-in is answered this way, even one with the right password.
    service.configure(
        Json{{"fail_status", {{"/sign_in", 422}}},
             {"fail_message", {{"/sign_in", "Locked after 3 attempts, please try again in 15 minutes"}}}});
    // One factory for both starts, so the second client differs from the first only in what was
    // stored.
    const auto holders = realHolders(service);
    const auto typeInto = [](QWidget* field, const QString& text) {
        field->setFocus();
        QTest::keyClicks(field, text);
        test::drainEvents();
        QTest::keyClick(field, Qt::Key_Return);
    };
    // Starts the client and goes through the identifier screen to Alice's password screen.
    const auto passwordScreen = [&]() -> SignInPasswordScreen* {
        auto& window = start(&defaultStartupSteps, holders);
        SignInUsernameScreen* identifier = nullptr;
        if (!test::waitUntil(
                [&] { return (identifier = window.findChild<SignInUsernameScreen*>()) != nullptr; },
                std::chrono::seconds(20))) {
            // Null tells the caller that the client never reached the identifier screen; the
            // assertion after each call turns that into a failure.
            return nullptr;
        }
        typeInto(identifier->identifierInput()->field(), test::alice().identifier);
        SignInPasswordScreen* password = nullptr;
        test::waitUntil(
            [&] {
                password = window.findChild<SignInPasswordScreen*>();
                return password != nullptr && password->isReady();
            },
            std::chrono::seconds(20));
        return password;
    };
    // Ends the client and drops its window, but leaves the scratch profile alone, so the stored
    // lockout is there for the next start. The code is cleared first because this runs twice.
    const auto quit = [&] {
        m_exitCode.reset();
        m_window->close(); // before the main window: no question
        EXPECT_TRUE(test::waitUntil([&] { return m_exitCode.has_value(); }, std::chrono::seconds(20)));
        m_window.reset();
    };

    SignInPasswordScreen* first = passwordScreen();
    ASSERT_NE(first, nullptr);
    typeInto(first->passwordInput()->field(), QStringLiteral("wrong-password"));
    ASSERT_TRUE(
        test::waitUntil([&] { return first->holder()->lockout()->isLockedOut(); }, std::chrono::seconds(20)));
    // 15 minutes are 900 s and 14 * 60 + 55 is 895 s, so up to five seconds may pass between the
    // answer and this check.
    EXPECT_GE(first->holder()->lockout()->timeLeft(), std::chrono::seconds(14 * 60 + 55));
    // The screen writes the time in the background; the client quits once it is kept.
    ASSERT_TRUE(test::waitUntil(
        [&] { return test::await(AuthLockoutState::storedLockout(test::alice().id)).has_value(); }));
    quit();

    // Forgets the requests of the first client; the check for no sign-in at the end covers the
    // second one alone.
    service.resetRequests();
    SignInPasswordScreen* again = passwordScreen();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return again->holder()->lockout()->isLockedOut(); }));
    // The time left must be real time left: at most the full 900 s, and still above 840 s because
    // the restart takes well under a minute.
    EXPECT_GT(again->holder()->lockout()->timeLeft(), std::chrono::seconds(14 * 60));
    EXPECT_LE(again->holder()->lockout()->timeLeft(), std::chrono::seconds(15 * 60));
    const QString text = again->errorText().value_or(QString());
    // With between 14 and 15 minutes left, the countdown has to start with "14:".
    EXPECT_TRUE(text.contains(QStringLiteral("14:"))) << text.toStdString();
    // Button and field are both shut, so neither the mouse nor the Return key can send another
    // attempt.
    EXPECT_FALSE(again->nextButton()->isEnabled());
    EXPECT_FALSE(again->passwordInput()->field()->isEnabled());
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/sign_in")).empty())
        << "the restarted client asked nothing";
    quit();
}

// "Remember password" ticked on the password screen goes through the local security
// holder into the user's record: still set after the sign-in and after a restart,
// where the password screen comes back ticked and filled in.
TEST_F(StartupTest, RememberPasswordTickedAtSignInStaysSetAfterTheSignInAndARestart) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    const auto holders = realHolders(service);
    // The click goes to the native window at the widget's centre and Qt finds the target itself. A
    // widget that is covered by another would therefore not receive it, as with a real mouse.
    const auto press = [this](QWidget* widget) {
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {},
                          widget->mapTo(m_window.get(), widget->rect().center()));
    };
    const auto typeInto = [&](QWidget* field, const QString& text) {
        press(field);
        typeThrough(m_window->windowHandle(), text);
        test::drainEvents();
        QTest::keyClick(m_window->windowHandle(), Qt::Key_Return);
    };
    // Every call starts a new client on the same profile and walks to Alice's password screen, so
    // the second call acts as the restart.
    const auto passwordScreen = [&]() -> SignInPasswordScreen* {
        auto& window = start(&defaultStartupSteps, holders);
        SignInUsernameScreen* identifier = nullptr;
        if (!test::waitUntil(
                [&] { return (identifier = window.findChild<SignInUsernameScreen*>()) != nullptr; },
                std::chrono::seconds(20))) {
            return nullptr;
        }
        typeInto(identifier->identifierInput()->field(), test::alice().identifier);
        SignInPasswordScreen* password = nullptr;
        test::waitUntil(
            [&] {
                password = window.findChild<SignInPasswordScreen*>();
                return password != nullptr && password->isReady();
            },
            std::chrono::seconds(20));
        return password;
    };
    // Reads the stored record directly, past every holder of the running client. A missing record
    // counts as not remembered.
    const auto remembered = [] {
        const auto record = test::await(SecurityRepository::getLocalSecurity(test::alice().id));
        return record && record->rememberPassword;
    };

    SignInPasswordScreen* first = passwordScreen();
    ASSERT_NE(first, nullptr);
    ASSERT_FALSE(first->rememberBox()->isChecked());
    press(first->rememberBox());
    ASSERT_TRUE(first->rememberBox()->isChecked());
    // Typing ends with Return, which submits the form with the box ticked.
    typeInto(first->passwordInput()->field(), test::alice().password);
    ASSERT_TRUE(
        test::waitUntil([&] { return scopeOf(*m_window)->home() != nullptr; }, std::chrono::seconds(20)));
    SecurityHolders* security = scopeOf(*m_window)->security();
    // The holder loads the record after the sign-in, so its status is awaited before its value is
    // read.
    EXPECT_TRUE(
        test::waitUntil([&] { return security->localSecurity.state().status == StateStatus::success; }));
    EXPECT_TRUE(security->localSecurity.state().rememberPassword);
    EXPECT_TRUE(remembered()) << "kept in the record after the sign-in";
    // Everything the running client created in its profile is the user's alone.
    int checked = 0;
    // Hidden and system entries are included, so nothing that the client left in the profile
    // escapes the check.
    QDirIterator entries(m_support.path(),
                         QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        EXPECT_FALSE(entry.permissions() & others) << entry.filePath().toStdString();
        // Folders need the execute bit to be entered; on a plain file even the owner has no use
        // for it.
        if (entry.isFile()) {
            EXPECT_FALSE(entry.permissions() & QFileDevice::ExeOwner) << entry.filePath().toStdString();
        }
        ++checked;
    }
    // Keeps an empty or wrongly placed profile from passing as a well protected one.
    EXPECT_GT(checked, 3) << "databases and folders were written";

    m_exitCode.reset();
    m_window->close();
    // The dialog lives just for this statement. If no question comes up, the wait runs out, the
    // block is skipped and the exit code below decides.
    if (AlertDialog* dialog = nullptr;
        test::waitUntil([&] { return (dialog = topAlert(m_window->navigator())) != nullptr; })) {
        press(dialog->buttons().at(1)); // quit
    }
    ASSERT_TRUE(test::waitUntil([&] { return m_exitCode.has_value(); }, std::chrono::seconds(20)));
    m_window.reset();
    EXPECT_TRUE(remembered()) << "and after quitting";
    // After the run, `find` over the profile: no file above 0600, no folder above 0700.
    QProcess find;
    // `-perm /0177` matches a file that has any of these bits: 0600 has none, while 0644 is listed
    // because of 0044. For folders the mask is 0077, so 0700 passes and 0755 is listed.
    find.start(QStringLiteral("find"),
               {m_support.path(), QStringLiteral("("), QStringLiteral("-type"), QStringLiteral("f"),
                QStringLiteral("-perm"), QStringLiteral("/0177"), QStringLiteral(")"), QStringLiteral("-o"),
                QStringLiteral("("), QStringLiteral("-type"), QStringLiteral("d"), QStringLiteral("-perm"),
                QStringLiteral("/0077"), QStringLiteral(")")});
    ASSERT_TRUE(find.waitForFinished(10000));
    // The exit status is checked first, since a `find` that could not run would also print
    // nothing.
    EXPECT_EQ(find.exitCode(), 0) << find.readAllStandardError().toStdString();
    EXPECT_EQ(find.readAllStandardOutput(), QByteArray()) << "looser than the user's own";
    // A real restart would lose these with the process. Here they are cleared by hand, so that
    // what the second start knows can only come from the profile.
    CryptoUtil::reset();
    UserStoreManager::setSignedInUserId(std::nullopt);
    AuthorizationEventsBlocMixin::resetBusForTesting();

    SignInPasswordScreen* again = passwordScreen();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->rememberBox()->isChecked()) << "the restarted client remembers";
    // The tick alone is not enough: the remembered password has to be in the field as well.
    EXPECT_TRUE(again->isPrefilled());
}

// A kept account's step to its password screen loads that account's configuration
// (its colours, its features); going back to the identifier step drops it again, so
// the next person starts from none.
TEST_F(StartupTest, BackFromAKeptAccountsPasswordScreenDropsItsConfiguration) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    const auto holders = realHolders(service);
    const auto press = [this](QWidget* widget) {
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {},
                          widget->mapTo(m_window.get(), widget->rect().center()));
    };
    const auto typeInto = [&](QWidget* field, const QString& text) {
        press(field);
        typeThrough(m_window->windowHandle(), text);
        test::drainEvents();
        QTest::keyClick(m_window->windowHandle(), Qt::Key_Return);
    };
    // Declared outside the lambda because the test needs this screen again at the end, to see that
    // going back shows it.
    SignInUsernameScreen* identifier = nullptr;
    // Does not start a client, unlike its namesakes in the tests above. It waits for screens that
    // are visible, since an earlier one may still exist in the background.
    const auto passwordScreen = [&]() -> SignInPasswordScreen* {
        if (!test::waitUntil(
                [&] {
                    identifier = m_window->findChild<SignInUsernameScreen*>();
                    return identifier != nullptr && identifier->isVisible();
                },
                std::chrono::seconds(20))) {
            return nullptr;
        }
        typeInto(identifier->identifierInput()->field(), test::alice().identifier);
        SignInPasswordScreen* password = nullptr;
        test::waitUntil(
            [&] {
                password = m_window->findChild<SignInPasswordScreen*>();
                return password != nullptr && password->isReady() && password->isVisible();
            },
            std::chrono::seconds(20));
        return password;
    };

    // A first sign-in keeps Alice's account on the device.
    start(&defaultStartupSteps, holders);
    // The first pass is only preparation: the account has to be kept on the device for the second
    // start to load its configuration.
    SignInPasswordScreen* first = passwordScreen();
    ASSERT_NE(first, nullptr);
    typeInto(first->passwordInput()->field(), test::alice().password);
    ASSERT_TRUE(
        test::waitUntil([&] { return scopeOf(*m_window)->home() != nullptr; }, std::chrono::seconds(20)));
    m_exitCode.reset();
    m_window->close();
    if (AlertDialog* dialog = nullptr;
        test::waitUntil([&] { return (dialog = topAlert(m_window->navigator())) != nullptr; })) {
        press(dialog->buttons().at(1)); // quit
    }
    ASSERT_TRUE(test::waitUntil([&] { return m_exitCode.has_value(); }, std::chrono::seconds(20)));
    m_window.reset();
    // Clears what a new process would not have, so the second start meets Alice as a kept account
    // and not as one still signed in.
    CryptoUtil::reset();
    UserStoreManager::setSignedInUserId(std::nullopt);
    AuthorizationEventsBlocMixin::resetBusForTesting();

    start(&defaultStartupSteps, holders);
    SignInPasswordScreen* again = passwordScreen();
    ASSERT_NE(again, nullptr);
    AppConfigCubit* config = scopeOf(*m_window)->appConfig();
    ASSERT_NE(config, nullptr);
    // The configuration arrives while the password screen is open and before any password was
    // typed.
    ASSERT_TRUE(test::waitUntil([&] { return config->state().appConfig.has_value(); }))
        << "the kept account's step loads its configuration";
    press(again->backButton());
    // The screen's disappearance shows that the step back is complete; the configuration must be
    // gone by then.
    ASSERT_TRUE(test::waitUntil([&] { return m_window->findChild<SignInPasswordScreen*>() == nullptr; }));
    EXPECT_TRUE(identifier->isVisible());
    EXPECT_FALSE(config->state().appConfig.has_value()) << "back leaves no configuration behind";
}

// The lock decision over the real holders: a sign-in loads the local record and the
// policy, so the decision lands on first run (a new user on this device) at once
// instead of failing after its wait, and the sleep and wake hooks reach the
// inactivity lock.
TEST_F(StartupTest, ASignInLoadsTheSecurityStateSoTheLockDecidesFirstRunNotFailure) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    auto& window = start(&defaultStartupSteps, realHolders(service));
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    AuthBloc* bloc = scopeOf(window)->authBloc();
    SecurityHolders* security = scopeOf(window)->security();
    ASSERT_NE(bloc, nullptr);
    ASSERT_NE(security, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }));
    // Before the sign-in nothing has been decided, so the result below comes from this sign-in
    // alone.
    EXPECT_EQ(security->lock.state().status, lock::LockStatus::initial);

    const test::EngineAccount alice = test::alice();
    // Set before the sign-in because the configuration is fetched along with it. The on-call
    // feature in it is what the rail has to offer later.
    service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/app_config"),
        Json{{"orvo_id", alice.id},
             {"config", {{"app_role", "clinician"}, {"features_info", {{"oncall_groups", true}}}}}});
    ASSERT_TRUE(test::typeSignIn(window, alice));
    // Well inside the decision's 10 s wait: a failure could only come after it.
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(window)->home() != nullptr; }, std::chrono::seconds(8)));
    EXPECT_EQ(security->lock.state().status, lock::LockStatus::firstRun);
    // The record may still be read a second time (the lock decision reloads one that
    // failed); it ends loaded.
    EXPECT_TRUE(
        test::waitUntil([&] { return security->localSecurity.state().status == StateStatus::success; }));
    EXPECT_TRUE(security->localSecurity.state().isFirstRun);
    EXPECT_EQ(security->securitySettings.state().status, StateStatus::success);
    // The failure path writes this line even when a later decision replaces it, so its absence
    // shows that the wait never ran out.
    EXPECT_FALSE(logged(QStringLiteral("Adding failure lock event")));

    // The inactivity lock starts counting only after the decision, and the pause below makes sense
    // only for a running countdown.
    ASSERT_TRUE(test::waitUntil(
        [&] { return security->inAppLockout.state().status == InAppLockoutStatus::running; }));
    scopeOf(window)->pauseLockout();
    EXPECT_EQ(security->inAppLockout.state().status, InAppLockoutStatus::stopped);
    // Pausing also notes the time at which it began, which stays readable in the state until the
    // countdown is resumed.
    EXPECT_TRUE(security->inAppLockout.state().pausedSinceTime);
    scopeOf(window)->resumeLockout();
    EXPECT_EQ(security->inAppLockout.state().status, InAppLockoutStatus::running);

    // Every input in the client's windows is activity: a press, a key and a wheel
    // turn, each sent to the window, start the countdown again from the full period.
    QWindow* handle = window.windowHandle();
    ASSERT_NE(handle, nullptr);
    // The value that the countdown returns to on every input; each round compares with it.
    const auto full = security->inAppLockout.state().maxInactivityTime;
    // Each entry sends one input to the native window and not to a widget, because that is where
    // activity is noticed. The names appear in the trace of a failing round.
    const std::vector<std::pair<const char*, std::function<void()>>> inputs = {
        {"press", [&] { QTest::mouseClick(handle, Qt::RightButton, {}, QPoint(2, 2)); }},
        {"key", [&] { QTest::keyClick(handle, Qt::Key_Shift); }},
        {"wheel",
         [&] {
             // An angle of 120 is one notch of an ordinary mouse wheel.
             QWheelEvent wheel(QPointF(2, 2), handle->mapToGlobal(QPointF(2, 2)), QPoint(), QPoint(0, 120),
                               Qt::NoButton, {}, Qt::NoScrollPhase, false);
             QCoreApplication::sendEvent(handle, &wheel);
         }},
    };
    for (const auto& [name, send] : inputs) {
        SCOPED_TRACE(name);
        // Waits until some of the period has been used up. Without that, the comparison after the
        // input would hold even if the input did nothing.
        ASSERT_TRUE(test::waitUntil([&] { return security->inAppLockout.state().inactivityTimeLeft < full; },
                                    std::chrono::seconds(3)));
        send();
        // Checked without waiting: the countdown is reset while the input is being delivered.
        EXPECT_EQ(security->inAppLockout.state().inactivityTimeLeft, full);
    }

    // The sign-in loaded the user's app configuration, so its feature checks answer.
    AppConfigCubit* config = scopeOf(window)->appConfig();
    ASSERT_NE(config, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return config->state().status == StateStatus::success; }));
    EXPECT_EQ(config->state().appConfig->userOrvoId, alice.id);
    EXPECT_TRUE(config->isFeatureAvailable(OptionalFeatureValue::onCallScheduling));
    // Reads the rail's tabs anew on each poll, as the tab may be added after the home has been
    // built.
    const auto offersOnCall = [&] {
        const auto tabs = scopeOf(window)->home()->rail()->destinations();
        return std::find(tabs.begin(), tabs.end(), AppMenuPrimary::onCall) != tabs.end();
    };
    EXPECT_TRUE(test::waitUntil(offersOnCall)) << "the rail follows the configuration that came later";
    EXPECT_EQ(service.requestsTo(QStringLiteral("/ami_orvo_user")).size(), 1u);
    // Dialogs from outside the screens open over the main window, and the unlock
    // helper shows the real password lock there until it closes.
    EXPECT_EQ(InAppModalProvider::context(), &window.navigator());
    bool unlocked = false;
    // A coroutine called on the spot runs until its first real suspension, so the lock page is
    // already open when the call returns. The values come in as parameters because a lambda's
    // captures would be gone once this temporary lambda is destroyed; `unlocked` outlives the
    // task, which ends below.
    [](Navigator& navigator, bool& done) -> QCoro::Task<> {
        co_await NavigatorUtils::navigateToUnlockApp(navigator);
        done = true;
    }(window.navigator(), unlocked);
    ASSERT_NE(qobject_cast<LockPassword*>(window.navigator().top()->content()), nullptr);
    EXPECT_EQ(window.navigator().top()->settings.name, LockPassword::kRoute.name());
    // The Back route is closed: an attempt to pop is turned down and the lock stays on top.
    EXPECT_FALSE(window.navigator().maybePop()) << "only unlocking takes the lock away";
    // Removing the route from outside ends the wait in the coroutine, which then sets the flag.
    window.navigator().removeRoute(window.navigator().topRoute());
    EXPECT_TRUE(test::waitUntil([&] { return unlocked; }));

    test::await(scopeOf(window)->close());
    CryptoUtil::reset();
    UserStoreManager::setSignedInUserId(std::nullopt);
}

// A PIN set up and used in the running client: a policy that enforces PINs makes the
// first sign-in set one over the home (typed twice through the window); the inactivity
// lock then opens with it. Wrong PINs count in the stored record, so two before a
// restart and one after reach the policy's maximum of three. Neither the secure store
// nor the app database (read with the SQLCipher shell) holds the PIN in the clear.
TEST_F(StartupTest, APinSetAtTheFirstRunUnlocksAndWrongPinsLockAlsoAcrossARestart) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.configure(Json{{"security_settings",
                            {{"mobile_enforce_pin", true},
                             {"mobile_pin_length", 4},
                             {"desktop_max_login_failures", 3},
                             {"desktop_lock_out_time", 15}}}});
    const test::EngineAccount alice = test::alice();
    // Chosen to be searched for later in the secure store, the database and the log.
    const QString pin = QStringLiteral("4826");
    SecurityHolders* security = nullptr;
    // Starts the client and signs Alice in through the real holders.
    const auto startSignedIn = [&]() -> AppWindow* {
        // Used for both starts, so it also refreshes `security`, whose old value belongs to the
        // closed scope. It returns null if the start or the sign-in fails.
        auto& window = start(&defaultStartupSteps, realHolders(service));
        if (!test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                             std::chrono::seconds(20))) {
            return nullptr;
        }
        AuthBloc* bloc = scopeOf(window)->authBloc();
        security = scopeOf(window)->security();
        test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; });
        if (!test::typeSignIn(window, alice) ||
            !test::waitUntil([&] { return scopeOf(window)->home() != nullptr; }, std::chrono::seconds(20))) {
            return nullptr;
        }
        return &window;
    };
    // Looks at the top route on each call, because one PIN page can replace another while the test
    // is waiting.
    const auto topPin = [&]() -> LockPinCode* {
        Navigator& navigator = m_window->navigator();
        return navigator.top() ? qobject_cast<LockPinCode*>(navigator.top()->content()) : nullptr;
    };
    const auto press = [&](QWidget* widget) {
        ASSERT_TRUE(widget != nullptr && widget->isVisible());
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {},
                          widget->mapTo(m_window.get(), widget->rect().center()));
    };
    // The click puts the focus into the field, and the digits then go through the window. No
    // Return follows: the last digit completes the entry.
    const auto typePin = [&](LockPinCode* screen, const QString& digits) {
        press(screen->pinField());
        typeThrough(m_window->windowHandle(), digits);
    };
    // Locks by inactivity and presses Unlock on the lock card: the PIN page opens.
    const auto lockAndOpenPin = [&]() -> LockPinCode* {
        // Locks at once instead of letting the inactivity period run out. The lock card comes
        // first, and only its Unlock button leads to the PIN page.
        security->inAppLockout.forceLock();
        InAppLockoutDialog* card = nullptr;
        if (!test::waitUntil([&] {
                Navigator& navigator = m_window->navigator();
                card =
                    navigator.top() ? qobject_cast<InAppLockoutDialog*>(navigator.top()->content()) : nullptr;
                return card != nullptr;
            })) {
            return nullptr;
        }
        press(card->unlockButton());
        test::waitUntil([&] { return topPin() != nullptr; });
        return topPin();
    };
    const auto noPinInTheClear = [&] {
        // A stored value counts as the bare PIN when it equals it or contains it in quotes, as in
        // JSON. A plain search for the four digits could also hit an encoded secret by chance.
        const QString quoted = QLatin1Char('"') + pin + QLatin1Char('"');
        for (const auto& [name, value] : m_secrets->entries()) {
            EXPECT_FALSE(value.contains(quoted) || value == pin) << name.toStdString();
        }
        const QString key = test::await(DatabaseSecret::getAppDbSecret(false));
        const test::ToolResult shell =
            test::runCipherShell(m_support.file(QStringLiteral("app_data.db")), key,
                                 {QStringLiteral("SELECT pincode FROM used_pins")});
        EXPECT_EQ(shell.exitCode, 0) << shell.err.toStdString();
        EXPECT_EQ(shell.out.count(QLatin1Char('\n')), 1) << "one used PIN";
        EXPECT_FALSE(shell.out.contains(pin)) << shell.out.toStdString();
    };

    ASSERT_NE(startSignedIn(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return topPin() != nullptr; })) << "the first run asks for a PIN";
    LockPinCode* create = topPin();
    EXPECT_EQ(create->pinLength(), 4);
    screenshot("pin_first_run.png");
    typePin(create, pin);
    // The PIN is typed twice, and the second entry has a page of its own. Waiting for a different
    // object keeps the repeated digits from going into the first page.
    ASSERT_TRUE(test::waitUntil([&] { return topPin() != nullptr && topPin() != create; }));
    typePin(topPin(), pin);
    ASSERT_TRUE(test::waitUntil([&] { return topPin() == nullptr; }, std::chrono::seconds(10)));
    // The page closes before the setting has reached the holder, so the lock below waits for the
    // holder to say that a PIN exists.
    ASSERT_TRUE(test::waitUntil([&] { return security->localSecurity.state().pinSettings->pinEnabled; }));
    noPinInTheClear();

    LockPinCode* unlock = lockAndOpenPin();
    ASSERT_NE(unlock, nullptr);
    typePin(unlock, pin);
    ASSERT_TRUE(test::waitUntil([&] { return topPin() == nullptr; }, std::chrono::seconds(10)));
    // The correct PIN does more than close the page: the inactivity countdown is running again.
    EXPECT_EQ(security->inAppLockout.state().status, InAppLockoutStatus::running) << "unlocked with the PIN";

    unlock = lockAndOpenPin();
    ASSERT_NE(unlock, nullptr);
    int attempts = 0;
    for (const char* wrong : {"1111", "2222"}) {
        typePin(unlock, QString::fromLatin1(wrong));
        ++attempts;
        // Each wrong PIN is counted before the next is typed; digits entered in the meantime could
        // be lost or counted with the wrong attempt.
        ASSERT_TRUE(test::waitUntil([&] { return unlock->failedAttempts() == attempts; }));
    }
    EXPECT_FALSE(unlock->isPinLoginLocked());
    // Two of three: the line names the attempt and the maximum from the policy, and the entry is
    // still open.
    EXPECT_EQ(unlock->errorLine(), QStringLiteral("Incorrect PIN, attempt 2 of 3"));
    // The client ends in the middle of a lock with two failures recorded. The keys, the user and
    // the bus are cleared as well, so the count seen after the restart can come only from storage.
    test::await(scopeOf(*m_window)->close());
    m_window.reset();
    CryptoUtil::reset();
    UserStoreManager::setSignedInUserId(std::nullopt);
    AuthorizationEventsBlocMixin::resetBusForTesting();

    ASSERT_NE(startSignedIn(), nullptr);
    ASSERT_TRUE(
        test::waitUntil([&] { return security->localSecurity.state().status == StateStatus::success; }));
    EXPECT_EQ(security->localSecurity.state().failedPinAttempts, 2) << "the count survived the restart";
    test::drainEvents();
    // After the sign-in no page may ask for a new PIN, since that would let anyone replace the old
    // one by restarting.
    EXPECT_EQ(topPin(), nullptr) << "a user with a PIN has no first run";
    unlock = lockAndOpenPin();
    ASSERT_NE(unlock, nullptr);
    EXPECT_EQ(unlock->failedAttempts(), 2);
    // The third failure overall but the first of this run: it locks the entry only because the two
    // earlier ones were kept.
    typePin(unlock, QStringLiteral("3333"));
    ASSERT_TRUE(test::waitUntil([&] { return unlock->isPinLoginLocked(); }));
    EXPECT_FALSE(unlock->pinField()->isEnabled());
    EXPECT_TRUE(unlock->errorLine().startsWith(QStringLiteral("PIN entry locked")))
        << unlock->errorLine().toStdString();
    const auto stored = test::await(SecurityRepository::getLocalSecurity(alice.id));
    ASSERT_TRUE(stored && stored->pinLoginLockedUntil);
    // The lock lasts 15 minutes. More than 14 must be left, which leaves a minute for a slow
    // machine.
    EXPECT_GT(QDateTime::currentDateTimeUtc().secsTo(*stored->pinLoginLockedUntil), 14 * 60);
    // Repeated after the failures and the restart. The wrong PINs were not set, so there is still
    // exactly one used PIN.
    noPinInTheClear();
    // Only what a record says counts, less its request ids: the header's time, source lines and
    // body length ("ML:4826 ") and a request's UUID ("...-6652-4826-8c16-...") may spell the PIN's
    // digits by chance.
    const QRegularExpression header(QStringLiteral("^.*?\\n-> (?:ML:\\d+ )?"),
                                    QRegularExpression::DotMatchesEverythingOption);
    // A UUID in its usual 8-4-4-4-12 form. One of its groups of four can happen to read 4826.
    const QRegularExpression uuid(QStringLiteral("[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}"),
                                  QRegularExpression::CaseInsensitiveOption);
    // Word boundaries on both sides: 4826 standing alone is found, the same digits inside a longer
    // number are not.
    const QRegularExpression pinAsWord(QStringLiteral("\\b%1\\b").arg(pin));
    for (const QString& record : m_log) {
        // Works on a copy, as QString::remove changes the string it is called on. A record that
        // ends in "-> ML:4826 saved" is reduced to "saved" before the search.
        const QString said = QString(record).remove(header).remove(uuid);
        EXPECT_FALSE(said.contains(pinAsWord)) << "a PIN reached the log: " << record.toStdString();
    }

    test::await(scopeOf(*m_window)->close());
    m_window.reset();
    CryptoUtil::reset();
    UserStoreManager::setSignedInUserId(std::nullopt);
}

} // namespace
} // namespace orvo

namespace orvo {
namespace {

// The hidden gesture on the version line of the sign-in and lock screens: five taps,
// each within a second of the last, open the version dialog; a pause starts over. The
// lock screens are built here before anyone signed in, as a restart on a locked device
// can show them. From these screens the report button sends nothing: a report needs the
// account unlocked first.
// A sign-out started from the inactivity lock keeps the lock until it is done: with
// /logout refused the user stays signed in and locked, the lock page shows the logout
// error, and only the right password brings the home back; answered, it ends at the
// sign-in screen.
TEST_F(StartupTest, SwitchUserFromTheInactivityLockKeepsTheLockUntilTheSignOutIsDone) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    auto& window = start(&defaultStartupSteps, realHolders(service));
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    AuthBloc* bloc = scopeOf(window)->authBloc();
    SecurityHolders* security = scopeOf(window)->security();
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }));
    const test::EngineAccount alice = test::alice();
    ASSERT_TRUE(test::typeSignIn(window, alice));
    ASSERT_TRUE(
        test::waitUntil([&] { return scopeOf(window)->home() != nullptr; }, std::chrono::seconds(20)));
    // forceLock is meant for a running countdown, so the sign-in has to have started it first.
    ASSERT_TRUE(test::waitUntil(
        [&] { return security->inAppLockout.state().status == InAppLockoutStatus::running; }));

    QWindow* handle = window.windowHandle();
    const auto press = [&](QWidget* widget) {
        ASSERT_TRUE(widget != nullptr && widget->isVisible());
        QTest::mouseClick(handle, Qt::LeftButton, {}, widget->mapTo(&window, widget->rect().center()));
    };
    // Read afresh every time, because the card, the lock page and the home take turns at the top
    // while the test runs.
    const auto topContent = [&]() -> QWidget* {
        return window.navigator().top() ? window.navigator().top()->content() : nullptr;
    };
    const auto lockPage = [&] { return qobject_cast<LockPassword*>(topContent()); };
    // Locks, presses Unlock on the lock card and waits for the password page.
    const auto lockAndOpenPassword = [&] {
        security->inAppLockout.forceLock();
        ASSERT_TRUE(
            test::waitUntil([&] { return qobject_cast<InAppLockoutDialog*>(topContent()) != nullptr; }));
        press(qobject_cast<InAppLockoutDialog*>(topContent())->unlockButton());
        ASSERT_TRUE(test::waitUntil([&] { return lockPage() != nullptr; }));
    };

    lockAndOpenPassword();
    // Set while the lock page is already open, so only the sign-out started from it is refused.
    service.configure(Json{{"fail_status", {{"/logout", 500}}}});
    press(lockPage()->findChild<QPushButton*>(QStringLiteral("switchUser")));
    // The process state turns to an error before the page has drawn it, hence the events that are
    // drained next.
    ASSERT_TRUE(
        test::waitUntil([&] { return isError(bloc->state().logoutProcessState); }, std::chrono::seconds(20)));
    test::drainEvents();
    EXPECT_EQ(bloc->state().status, AuthStateStatus::authorized) << "the server did not confirm the sign-out";
    ASSERT_NE(lockPage(), nullptr) << "the lock page stays";
    EXPECT_FALSE(lockPage()->errorText().isEmpty()) << "with the logout error";
    // Three things together keep the session closed: the state is still locked, the lock page is
    // on top and the home is not visible.
    EXPECT_EQ(security->inAppLockout.state().status, InAppLockoutStatus::locked);
    EXPECT_EQ(scopeOf(window)->home()->isVisible(), false) << "nothing of the home shows";

    // A wrong password does not unlock; the right one does.
    press(lockPage()->passwordInput()->field());
    typeThrough(handle, QStringLiteral("wrong-password"));
    QTest::keyClick(handle, Qt::Key_Return);
    // Counted in the app database before the page takes the next password.
    ASSERT_TRUE(test::waitUntil([&] { return lockPage() != nullptr && !lockPage()->isProcessing(); }));
    test::drainEvents();
    ASSERT_NE(lockPage(), nullptr);
    press(lockPage()->passwordInput()->field());
    typeThrough(handle, alice.password);
    QTest::keyClick(handle, Qt::Key_Return);
    // The page goes only after the right password, and the countdown runs again behind it,
    // although a sign-out had been tried and refused in between.
    ASSERT_TRUE(test::waitUntil([&] { return lockPage() == nullptr; }));
    EXPECT_EQ(security->inAppLockout.state().status, InAppLockoutStatus::running);

    // Answered, the sign-out ends at the sign-in screen.
    service.configure(Json{{"fail_status", Json::object()}});
    lockAndOpenPassword();
    press(lockPage()->findChild<QPushButton*>(QStringLiteral("switchUser")));
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; },
                                std::chrono::seconds(20)));
    // Both have to be gone: a lock page without a session would leave nothing to unlock.
    EXPECT_TRUE(test::waitUntil([&] { return lockPage() == nullptr && scopeOf(window)->home() == nullptr; }));
}

// A server certificate no known authority signed: the running client asks, a moment after
// the refused request. Rejected, the sign-in fails as a certificate error (never offline);
// accepted, the acceptance holds for that host, port and certificate and the sign-in goes
// through.
TEST_F(StartupTest, AnUnknownAuthorityAsksAboutTheCertificateAndOnlyAcceptanceSignsIn) {
    test::LocalService service;
    // The default TLS configuration is shared by the process and is put back at the end of the
    // body.
    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration systemOnly = before;
    systemOnly.setCaCertificates(QSslConfiguration::systemCaCertificates());
    QSslConfiguration::setDefaultConfiguration(systemOnly);
    // An acceptance left by an earlier test would let the first request through without a
    // question.
    Networking::forgetAcceptedCertificatesForTesting();
    // When the hook was first called in the current attempt. Shared: the hook outlives this
    // body until the fixture's teardown.
    struct Refusal {
        QElapsedTimer since;
        bool seen = false;
    };
    const auto refusal = std::make_shared<Refusal>();
    auto& window = start(&defaultStartupSteps, [&service, refusal] {
        AuthBlocOptions options;
        options.device = DeviceInfoService::deviceInfo();
        options.defaultAppHost = service.host();
        // Notes the first call of an attempt and then passes it on to the question that the client
        // itself would ask. Later calls in the same attempt leave the time alone, so the delay is
        // measured from the first refusal.
        options.onBadCertificate = [refusal](const QSslCertificate& certificate, const QString& host,
                                             int port) {
            if (!refusal->seen) {
                refusal->seen = true;
                refusal->since.start();
            }
            AppScope::askAboutCertificate(certificate, host, port);
        };
        return AppScope::realHolders(std::move(options));
    });
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    AuthBloc* bloc = scopeOf(window)->authBloc();
    const test::EngineAccount alice = test::alice();
    // Signs in once more and answers the question with the dialog's button `answer`.
    const auto attempt = [&](int answer) -> std::optional<HttpError> {
        std::optional<HttpError> failure;
        // Starts the measurement again for this attempt; the hook sets it at the first refusal.
        refusal->seen = false;
        try {
            test::await(bloc->authorizeUser(alice.identifier, false, alice.password, alice.id));
        } catch (const HttpError& error) {
            failure = error;
        }
        if (!failure) {
            return std::nullopt;
        }
        AlertDialog* dialog = nullptr;
        EXPECT_TRUE(test::waitUntil([&] { return (dialog = topAlert(window.navigator())) != nullptr; }));
        EXPECT_TRUE(refusal->seen);
        // 300 ms, less a coarse timer's 5 % of slack.
        EXPECT_GE(refusal->since.elapsed(), 285) << "the question waits a moment after the refusal";
        if (dialog != nullptr) {
            // QList::value gives null instead of failing when there is no such button. Button 0
            // rejects the certificate and button 1 accepts it.
            QPushButton* button = dialog->buttons().value(answer);
            QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                              button->mapTo(&window, button->rect().center()));
            EXPECT_TRUE(test::waitUntil([&] { return topAlert(window.navigator()) == nullptr; }));
        }
        return failure;
    };
    const std::optional<HttpError> rejected = attempt(0);
    ASSERT_TRUE(rejected) << "an untrusted certificate is no sign-in";
    // A socket error would be treated as being offline and open the way to a local sign-in. The
    // refused certificate therefore has to come back as another kind of error.
    EXPECT_FALSE(rejected->isSocketError());
    EXPECT_FALSE(logged(QStringLiteral("authorize locally"))) << "a refused certificate is never offline";
    EXPECT_EQ(bloc->state().status, AuthStateStatus::unauthorized);

    // The earlier rejection is not remembered, so the question appears a second time. This time it
    // is accepted, but the request that raised it has already failed.
    const std::optional<HttpError> asked = attempt(1);
    ASSERT_TRUE(asked) << "rejecting changed nothing: the question comes again";
    // The third attempt meets the accepted certificate and returns nothing, which means that it
    // signed in without a question.
    EXPECT_FALSE(attempt(1)) << "accepted for this host and port";
    EXPECT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::authorized; },
                                std::chrono::seconds(20)));
    QSslConfiguration::setDefaultConfiguration(before);
    Networking::forgetAcceptedCertificatesForTesting();
}

// Runs the same series of taps on three screens. The sign-in screen is the one on show in the
// window, while the two lock screens are built here from the real scope without anyone signed in.
TEST_F(StartupTest, FiveQuickTapsOnTheVersionLineOpenTheVersionDialogOnTheSignInAndLockScreens) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    auto& window = start(&defaultStartupSteps, realHolders(service));
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    ASSERT_TRUE(test::waitUntil(
        [&] { return scopeOf(window)->appHome()->currentScreen() == TopLevelScreen::signInUsername; }));
    AppScope& scope = *scopeOf(window);
    ASSERT_FALSE(scope.authBloc()->state().sessionUser) << "nobody is signed in";
    // Carries what buildTopLevelScreen needs, taken from the running scope, so the lock screens
    // work with the same holders as the window.
    const TopLevelScreenContext context{window.navigator(), scope.windowState(), scope.auth(),
                                        scope.authBloc(),   service.host(),      scope.security()};
    for (const TopLevelScreen screen :
         {TopLevelScreen::signInUsername, TopLevelScreen::lockPassword, TopLevelScreen::lockPinCode}) {
        SCOPED_TRACE(routeName(screen).toStdString());
        // Null for the sign-in screen, which the home already shows. The lock pages belong to this
        // pointer and go at the end of each round.
        std::unique_ptr<QWidget> page(screen == TopLevelScreen::signInUsername
                                          ? nullptr
                                          : buildTopLevelScreen(screen, scope.auth().current(), context));
        QWidget* shown = page ? page.get() : scope.appHome()->currentWidget();
        if (page) {
            // A screen that could not be built would be stood in for by something else, and the
            // name tells the two apart.
            ASSERT_EQ(page->objectName(), routeName(screen)) << "the real screen, not a placeholder";
            page->resize(800, 700);
            page->show();
            test::drainEvents();
        }
        auto* version = shown->findChild<QWidget*>(QStringLiteral("version"));
        ASSERT_NE(version, nullptr);
        ASSERT_TRUE(version->isVisible());
        // The dialog and the sheet each add a route. Coming back to this depth shows that both are
        // closed before the next screen has its turn.
        const int depth = window.navigator().depth();
        const auto tap = [&] { test::clickAt(version); };
        // One clock per round, so the taps on one screen do not count towards the series on the
        // next.
        FakeClock clock(QDateTime::currentDateTime());
        for (int i = 0; i < 4; ++i) {
            tap();
        }
        clock.advance(std::chrono::milliseconds(1100));
        tap();
        test::drainEvents();
        EXPECT_EQ(topAlert(window.navigator()), nullptr) << "four taps, a pause and one more open nothing";
        clock.advance(std::chrono::milliseconds(1100));
        // Here every tap comes 150 ms after the last, well within the second allowed. Four are not
        // enough, and the fifth, sent separately below, opens the dialog.
        for (int i = 0; i < 4; ++i) {
            tap();
            clock.advance(std::chrono::milliseconds(150));
        }
        EXPECT_EQ(topAlert(window.navigator()), nullptr);
        tap();
        AlertDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (dialog = topAlert(window.navigator())) != nullptr; }));
        ASSERT_EQ(dialog->buttons().size(), 2) << "dismiss and the error report";
        if (screen == TopLevelScreen::signInUsername) {
            // Button 0 dismisses the dialog. The way through the report is taken on the two lock
            // screens.
            test::clickAt(dialog->buttons().at(0));
        } else {
            m_log.clear();
            QPushButton* report = dialogButton(dialog, QStringLiteral("Send report"));
            ASSERT_NE(report, nullptr);
            test::clickAt(report);
        }
        if (screen != TopLevelScreen::signInUsername) {
            // The report is for one of the accounts kept on this device; these holders keep
            // none, so the sheet offers no account and its cancel sends nothing.
            ActionSheet* sheet = nullptr;
            ASSERT_TRUE(test::waitUntil([&] {
                const Route* top = window.navigator().top();
                sheet = top != nullptr ? qobject_cast<ActionSheet*>(top->content()) : nullptr;
                return sheet != nullptr && sheet->isVisible();
            }));
            EXPECT_TRUE(sheet->rows().isEmpty());
            test::clickAt(sheet->cancelButton());
        }
        ASSERT_TRUE(test::waitUntil([&] { return window.navigator().depth() == depth; }));
        test::drainEvents();
        EXPECT_EQ(window.navigator().depth(), depth);
    }
    // Asked of the server after all three rounds, so a report sent from any of the screens would
    // show.
    EXPECT_TRUE(service.requestsTo(QStringLiteral("/report_error")).empty()) << "nothing left the device";
}

// The chat tab with the workspace on: the patients segment, pressed through the window,
// signs in to the virtual-conversation service once and lists the agent's conversations;
// without the feature the tab is the staff list alone.
TEST_F(StartupTest, ThePatientsSegmentSignsInToTheWorkspaceOnceAndListsTheAgentsConversations) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    // Turns the workspace on for this user. It has to be set before the sign-in, since the client
    // learns its features then.
    service.configure(Json{{"features_info", {{"ombrix_chat", true}}}});
    // The workspace's client finds its server from the identifier's domain.
    ServerHosts hosts = ServerHosts::current();
    // Just one host of the current set is replaced, and the override is taken back at the end of
    // the test.
    hosts.developmentHost = service.host();
    ServerHosts::setForTesting(hosts);
    auto& window = start(&defaultStartupSteps, realHolders(service));
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    AuthBloc* bloc = scopeOf(window)->authBloc();
    ASSERT_NE(bloc, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }));
    const test::EngineAccount alice = test::alice();
    ASSERT_TRUE(test::typeSignIn(window, alice));
    ASSERT_TRUE(
        test::waitUntil([&] { return scopeOf(window)->home() != nullptr; }, std::chrono::seconds(20)));
    // The home may be rebuilt while the session settles: the switcher is looked up anew each time.
    const auto switcher = [&]() -> OmbrixChatsSwitcher* {
        Home* home = scopeOf(window)->home();
        // The switcher has no meta-object of its own: it is found by its object name.
        auto* found = home != nullptr ? dynamic_cast<OmbrixChatsSwitcher*>(
                                            home->findChild<QWidget*>(QStringLiteral("OmbrixChatsSwitcher")))
                                      : nullptr;
        return found != nullptr && found->isVisible() ? found : nullptr;
    };
    // Waits until the switcher is visible and the feature has arrived, because the segments can be
    // pressed only with the workspace enabled.
    const auto press = [&](OmbrixChatsSwitcher::Segment segment) {
        ASSERT_TRUE(
            test::waitUntil([&] { return switcher() != nullptr && switcher()->isWorkspaceEnabled(); }));
        test::clickAt(switcher()->segmentButton(segment));
    };
    // Gives -1 while there is no switcher or no inbox, so "not there yet" is kept apart from an
    // inbox that is empty.
    const auto rows = [&] {
        OmbrixChatsSwitcher* current = switcher();
        return current != nullptr && current->inbox() != nullptr ? current->inbox()->model()->rowCount() : -1;
    };
    const auto vcState = [&] {
        return service.control(QStringLiteral("GET"), QStringLiteral("/__test/vc/state"));
    };
    ASSERT_TRUE(test::waitUntil([&] { return switcher() != nullptr; }));
    // Opening the chat tab alone must not sign in; the count rises only when the patients segment
    // is pressed.
    EXPECT_EQ(vcState()["sign_ins"], 0);
    press(OmbrixChatsSwitcher::Segment::secondary);
    ASSERT_TRUE(test::waitUntil([&] { return rows() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(switcher()->inbox()->model()->index(0).data().toString(), QStringLiteral("Pat Doe"));
    // Going to the staff list and back shows the segment a second time. The counts below must
    // still be one, for the sign-in as well as for the opened connection.
    press(OmbrixChatsSwitcher::Segment::primary);
    press(OmbrixChatsSwitcher::Segment::secondary);
    // "open" counts the connections that exist now and "opened" all that were ever made, so a
    // connection dropped and made again would show in the second number.
    ASSERT_TRUE(test::waitUntil([&] { return vcState()["socket"]["open"] == 1; }));
    EXPECT_EQ(vcState()["sign_ins"], 1);
    EXPECT_EQ(vcState()["socket"]["opened"], 1);
    // A pressed row opens the conversation's room beside the inbox; what is typed there is sent.
    OmbrixChatsList* inbox = switcher()->inbox();
    // The rows are drawn by the view and are no widgets of their own. The click therefore goes to
    // the viewport, at the centre of the row's rectangle.
    test::clickAt(inbox->listView()->viewport(),
                  inbox->listView()->visualRect(inbox->model()->index(0)).center());
    ASSERT_TRUE(test::waitUntil([&] { return switcher()->openedRoom() != nullptr; }));
    auto* input = switcher()->openedRoom()->findChild<QPlainTextEdit*>(QStringLiteral("ombrixInput"));
    ASSERT_NE(input, nullptr);
    // The room opens before its input is shown, so typing waits for the input to become visible.
    ASSERT_TRUE(test::waitUntil([&] { return input->isVisible(); }, std::chrono::seconds(10)));
    test::clickAt(input);
    QTest::keyClicks(input, QStringLiteral("On my way"));
    test::clickAt(switcher()->openedRoom()->findChild<QToolButton*>(QStringLiteral("ombrixSend")));
    ASSERT_TRUE(test::waitUntil([&] {
        for (const Json& request : service.requests()) {
            if (request["method"] == "POST" && request["path"] == "/api/apps/vc/messages") {
                return true;
            }
        }
        return false;
    }));
    for (const QString& record : m_log) {
        EXPECT_FALSE(record.contains(alice.password)) << "a password reached the log";
    }
    // Removes the host override, so the next test sees the normal set of servers again.
    ServerHosts::setForTesting(std::nullopt);
    CryptoUtil::reset();
    UserStoreManager::setSignedInUserId(std::nullopt);
}

// The inbox's new-conversation button, pressed through the window, opens the patient search of
// the selected chat widget, and a patient opens the start screen.
TEST_F(StartupTest, TheInboxsNewConversationButtonOpensThePatientSearchAndAPatientTheStartScreen) {
    test::LocalService service;
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    service.configure(Json{{"features_info", {{"ombrix_chat", true}}}});
    ServerHosts hosts = ServerHosts::current();
    hosts.developmentHost = service.host();
    ServerHosts::setForTesting(hosts);
    auto& window = start(&defaultStartupSteps, realHolders(service));
    ASSERT_TRUE(test::waitUntil([&] { return window.cubit().state().kind == Kind::success; },
                                std::chrono::seconds(20)));
    AuthBloc* bloc = scopeOf(window)->authBloc();
    ASSERT_NE(bloc, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }));
    const test::EngineAccount alice = test::alice();
    ASSERT_TRUE(test::typeSignIn(window, alice));
    ASSERT_TRUE(
        test::waitUntil([&] { return scopeOf(window)->home() != nullptr; }, std::chrono::seconds(20)));
    const auto switcher = [&]() -> OmbrixChatsSwitcher* {
        Home* home = scopeOf(window)->home();
        auto* found = home != nullptr ? dynamic_cast<OmbrixChatsSwitcher*>(
                                            home->findChild<QWidget*>(QStringLiteral("OmbrixChatsSwitcher")))
                                      : nullptr;
        return found != nullptr && found->isVisible() ? found : nullptr;
    };
    // The feature arrives with the configuration after the home is up, so the segment is pressed
    // only once the switcher reports the workspace as enabled.
    ASSERT_TRUE(test::waitUntil([&] { return switcher() != nullptr && switcher()->isWorkspaceEnabled(); }));
    test::clickAt(switcher()->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
    ASSERT_TRUE(test::waitUntil(
        [&] {
            OmbrixChatsSwitcher* current = switcher();
            // The button can be visible before it accepts a press, so both are required. The
            // switcher is read once per poll, so that all the conditions refer to the same object.
            return current != nullptr && current->inbox() != nullptr &&
                   current->inbox()->newChatButton()->isVisible() &&
                   current->inbox()->newChatButton()->isEnabled();
        },
        std::chrono::seconds(20)));
    test::clickAt(switcher()->inbox()->newChatButton());
    ASSERT_TRUE(test::waitUntil(
        [&] { return window.navigator().routeNames().contains(QStringLiteral("OmbrixNewChatScreen")); }));
    // The configuration's EMR switch is on for this user: the list waits for a search text.
    SearchToolbar* toolbar = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // Only the top route's content is searched, since pages below it can have a search field
        // too.
        toolbar = window.navigator().top()->content()->findChild<SearchToolbar*>();
        return toolbar != nullptr && toolbar->isVisible();
    }));
    test::clickAt(toolbar->field());
    // Sent to the native window, so the letter reaches the field only because the click before it
    // set the focus there.
    QTest::keyClick(toolbar->window()->windowHandle(), 'o');
    // Three patients; the list's create-new row comes under them.
    QListView* list = nullptr;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The top route and its list are fetched anew on every poll, because the list appears
            // and fills only after the search has been answered.
            const Route* top = window.navigator().top();
            // By name: the result list is no QObject type of its own, which findChild needs.
            auto* result = top != nullptr
                               ? dynamic_cast<PatientsSearchResult*>(top->content()->findChild<QWidget*>(
                                     QStringLiteral("PatientsSearchResult")))
                               : nullptr;
            list = result != nullptr ? result->listView() : nullptr;
            return list != nullptr && result->model()->rowCount() == 3;
        },
        std::chrono::seconds(10)));
    // The row's drawn "Select" button.
    test::clickAt(list->viewport(),
                  PatientRowDelegate::selectRect(list->visualRect(list->model()->index(0, 0))).center());
    ASSERT_TRUE(test::waitUntil([&] {
        return window.navigator().routeNames().contains(QStringLiteral("OmbrixStartConversationScreen"));
    }));
    // Closes the search and the start screen together, so that only the first page is left when
    // the scope is closed in TearDown.
    window.navigator().popUntilIsFirst();
    ServerHosts::setForTesting(std::nullopt);
    CryptoUtil::reset();
    UserStoreManager::setSignedInUserId(std::nullopt);
}

} // namespace
} // namespace orvo
