#include "app/window_input.h"
#include "features/startup/app_failure.h"
#include "foundation/async/broadcast.h"
#include "foundation/i18n/translations.h"
#include "foundation/time/clock.h"
#include "support/test_support.h"
#include "ui/sheets/action_sheet.h"
#include "ui/ui_test_support.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The holders behind the screen, as plain values a test sets and reads.
struct FakeHolders {
    AppFailureAuth auth = AppFailureAuth::authorized;
    Broadcast<int> authChanges;
    int restarts = 0;
    int deactivations = 0;
    int activations = 0;
    QList<QWidget*> blockedFor;
    QList<SheetUser> users{{11, QStringLiteral("Alice Archer")}, {12, QStringLiteral("Bob Baker")}};
    QList<qint64> reportsOpened;
    bool reportSent = true;

    void setAuth(AppFailureAuth to) {
        auth = to;
        authChanges.add(0);
    }
    AppFailureHooks hooks() {
        AppFailureHooks h;
        h.authState = [this] { return auth; };
        h.listenAuth = [this](std::function<void()> changed) {
            return authChanges.listen([changed = std::move(changed)](const int&) { changed(); });
        };
        h.restartApp = [this] { ++restarts; };
        h.deactivateLockout = [this] { ++deactivations; };
        h.activateLockout = [this] { ++activations; };
        h.blockNotifications = [this](QWidget* screen) { blockedFor << screen; };
        h.knownUsers = [this] { return users; };
        h.openReport = [this](Navigator&, qint64 id) -> QCoro::Task<std::optional<bool>> {
            reportsOpened << id;
            co_return reportSent;
        };
        return h;
    }
};

class AppFailureTest : public testing::Test {
protected:
    void TearDown() override {
        w.navigator->popUntilIsFirst();
        test::drainEvents();
    }
    AppFailure* show(const char* what = "the model is gone") {
        const ViewFailure failure{std::make_exception_ptr(std::runtime_error(what)),
                                  QStringLiteral("Broken")};
        auto* screen = new AppFailure(failure, holders.hooks(), *w.navigator);
        w.navigator->push(RouteSettings{QStringLiteral("Broken"), std::nullopt}, screen);
        test::drainEvents();
        return screen;
    }
    AppFailure* shown() const {
        const Route* top = w.navigator->top();
        return top ? qobject_cast<AppFailure*>(top->content()) : nullptr;
    }
    ActionSheet* topSheet() const {
        const Route* top = w.navigator->top();
        return top ? qobject_cast<ActionSheet*>(top->content()) : nullptr;
    }

    FakeClock clock;
    test::LogCapture log;
    test::NavigatorWindow w;
    FakeHolders holders;
};

// A progress indicator for two seconds, and after that for as long as nobody knows
// whether a user is signed in; the failure is written to the log once, when shown.
TEST_F(AppFailureTest, ShowsProgressForTwoSecondsAndWhileTheAuthStateIsInitialThenTheFailure) {
    struct Case {
        const char* name;
        AppFailureAuth auth;
    };
    for (const Case& c :
         {Case{"signed in", AppFailureAuth::authorized}, Case{"initial", AppFailureAuth::initial}}) {
        SCOPED_TRACE(c.name);
        holders.auth = c.auth;
        log.clear();
        AppFailure* screen = show("the model is gone");
        EXPECT_EQ(log.records().filter(QStringLiteral("the model is gone")).size(), 1);
        EXPECT_FALSE(screen->showsFailure());
        EXPECT_TRUE(screen->progress()->isVisible());
        clock.advance(AppFailure::kShowFailureAfter - std::chrono::milliseconds(1));
        EXPECT_FALSE(screen->showsFailure()) << "a failure repaired by the next frame only flashes progress";
        clock.advance(std::chrono::milliseconds(1));
        if (c.auth == AppFailureAuth::initial) {
            EXPECT_FALSE(screen->showsFailure());
            holders.setAuth(AppFailureAuth::other);
            ASSERT_TRUE(test::waitUntil([&] { return screen->showsFailure(); }));
        }
        EXPECT_TRUE(screen->showsFailure());
        EXPECT_TRUE(screen->restartButton()->isVisible());
        EXPECT_EQ(screen->restartButton()->text(), QStringLiteral("Restart app"));
        ASSERT_NE(screen->reportButton(), nullptr);
        EXPECT_TRUE(screen->reportButton()->isVisible());
        EXPECT_EQ(log.records().filter(QStringLiteral("the model is gone")).size(), 1) << "logged once";
        w.navigator->popUntilIsFirst();
        test::drainEvents();
    }
}

// Restart, pressed where it is drawn: the auth state machine restarts and the navigator
// goes back to its first page, dropping the toasts on the way. While the screen was in
// the window the lock was off and notifications blocked; the lock comes back only for a
// signed-in user.
TEST_F(AppFailureTest, RestartRestartsTheAuthStateAndPopsToTheFirstPageGivingTheLockBackWhenSignedIn) {
    for (const AppFailureAuth auth : {AppFailureAuth::authorized, AppFailureAuth::other}) {
        const bool signedIn = auth == AppFailureAuth::authorized;
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        holders.auth = auth;
        holders.restarts = holders.deactivations = holders.activations = 0;
        holders.blockedFor.clear();
        w.navigator->push(RouteSettings{QStringLiteral("Below"), std::nullopt}, new QWidget());
        AppFailure* screen = show();
        EXPECT_EQ(holders.blockedFor, QList<QWidget*>{screen});
        EXPECT_EQ(holders.deactivations, 1) << "after the first frame";
        // A bar along the top, as toasts are drawn.
        w.navigator->push(RouteSettings{}, new QWidget(), RouteKind::toast, [](Route& r) {
            r.contentGeometry = [](QSize size) { return QRect(0, 0, size.width(), 40); };
        });
        clock.advance(AppFailure::kShowFailureAfter);
        ASSERT_TRUE(screen->showsFailure());
        test::clickAt(screen->restartButton());
        EXPECT_EQ(holders.restarts, 1);
        EXPECT_EQ(w.navigator->routeNames(), QStringList{QStringLiteral("Home")});
        ASSERT_TRUE(test::waitUntil([&] { return holders.activations > 0 || !signedIn; }));
        test::drainEvents();
        EXPECT_EQ(holders.activations, signedIn ? 1 : 0);
    }
}

// Report, pressed where it is drawn: the sheet of the accounts kept here; a chosen one
// opens the report for that account and a sent report ends with the success toast.
// Choosing nobody opens nothing; an unsent report shows no toast.
TEST_F(AppFailureTest, ReportAsksForAnAccountOpensItsReportAndAnnouncesASentOne) {
    struct Case {
        const char* name;
        std::optional<int> row; // none: cancel
        bool sent;
    };
    for (const Case& c : {Case{"second account, sent", 1, true}, Case{"cancelled", std::nullopt, true},
                          Case{"not sent", 0, false}}) {
        SCOPED_TRACE(c.name);
        holders.reportsOpened.clear();
        holders.reportSent = c.sent;
        AppFailure* screen = show();
        clock.advance(AppFailure::kShowFailureAfter);
        ASSERT_TRUE(screen->showsFailure());
        test::clickAt(screen->reportButton());
        ActionSheet* sheet = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (sheet = topSheet()) != nullptr; }));
        ASSERT_EQ(sheet->rows().size(), 2);
        test::drainEvents();
        if (c.row) {
            test::clickAt(sheet->rows().at(*c.row));
        } else {
            test::clickAt(sheet->cancelButton());
        }
        test::drainEvents();
        ASSERT_TRUE(test::waitUntil([&] { return topSheet() == nullptr; }));
        if (c.row) {
            ASSERT_TRUE(test::waitUntil([&] { return !holders.reportsOpened.isEmpty(); }));
            EXPECT_EQ(holders.reportsOpened, QList<qint64>{holders.users.at(*c.row).id});
        } else {
            EXPECT_TRUE(holders.reportsOpened.isEmpty());
        }
        test::drainEvents();
        const bool toast = w.navigator->top() != nullptr && w.navigator->top()->kind == RouteKind::toast;
        EXPECT_EQ(toast, c.row && c.sent);
        EXPECT_EQ(shown() == screen || toast, true) << "the failure screen stays under the toast";
        w.navigator->popUntilIsFirst();
        test::drainEvents();
    }
}

} // namespace
} // namespace orvo
