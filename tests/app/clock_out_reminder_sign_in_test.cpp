// The running client (real start-up, composition root and window, the client's holders against
// the stand-in) with a clock-out reminder that is due: signing in through the sign-in screens
// asks about it over the home, and a second sign-in in the same run asks again, after the
// sign-in pages have gone rather than with them.
#include "app/app_scope.h"
#include "app/window_input.h"
#include "features/security/sign_in_password_screen.h"
#include "features/security/sign_in_username_screen.h"
#include "features/visit_path/visit_path_fixture.h"
#include "support/app_window_fixture.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"

#include <QDateTime>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace clock_out_reminder_test {

using namespace std::chrono_literals;

const QString kReminderRoute = QStringLiteral("VisitPathClockOutReminderModal");

class ClockOutReminderSignInTest : public test::AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        test::trustService(m_service.caCertificatePath(), m_service.fingerprint(), m_service.port());
    }

    bool routed(const QString& name) const {
        for (const RoutePtr& route : m_window->navigator().routes()) {
            if (route->nameOrEmpty() == name) {
                return true;
            }
        }
        return false;
    }
    QString topName() const {
        const Route* top = m_window->navigator().top();
        return top != nullptr ? top->nameOrEmpty() : QString();
    }

    // Types the identifier and the password into the sign-in screens, as a person does.
    void signInThroughScreens(const test::EngineAccount& account) {
        SignInUsernameScreen* first = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                first = m_window->findChild<SignInUsernameScreen*>();
                return first != nullptr && first->isVisible();
            },
            20s));
        type(first->identifierInput()->field(), account.identifier);
        SignInPasswordScreen* second = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                const Route* top = m_window->navigator().top();
                second = top != nullptr ? qobject_cast<SignInPasswordScreen*>(top->content()) : nullptr;
                return second != nullptr && second->isReady();
            },
            20s));
        type(second->passwordInput()->field(), account.password);
        ASSERT_TRUE(test::waitUntil([&] { return scopeOf(*m_window)->home() != nullptr; }, 30s));
    }
    static void type(QWidget* field, const QString& text) {
        test::clickAt(field);
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    test::LocalService m_service;
};

TEST_F(ClockOutReminderSignInTest, ADueReminderAsksOverTheHomeAtEachSignInOfTheRun) {
    // Clocked in with a 15-minute reminder set 20 minutes ago.
    test::writeSecret(
        *m_secrets, QStringLiteral("%1_visitPathReminder").arg(test::alice().id),
        QStringLiteral("{\"timestamp\":%1,\"duration\":15,\"isActive\":true,\"snoozeTimestamp\":null}")
            .arg(QDateTime::currentSecsSinceEpoch() - 1200));
    auto background = std::make_shared<test::FakeBackgroundLocationService>();
    startWindow(
        [this, background] {
            AppScope::Holders holders = AppScope::clientHolders(m_service.host());
            holders.visitPath = std::make_unique<VisitPathHolders>(
                background, std::make_unique<test::RecordingReminderNotifications>());
            return holders;
        },
        QSize(1200, 800));
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(*m_window) && scopeOf(*m_window)->authBloc(); }, 20s));
    AuthBloc* bloc = scopeOf(*m_window)->authBloc();

    for (int signIn = 1; signIn <= 2; ++signIn) {
        SCOPED_TRACE(signIn);
        signInThroughScreens(test::alice());
        // The sign-in pages close and the question stays over the home.
        EXPECT_TRUE(test::waitUntil(
            [&] { return topName() == kReminderRoute && !routed(QStringLiteral("SignInPassword")); }, 15s))
            << topName().toStdString();
        test::drainEvents();
        EXPECT_EQ(topName(), kReminderRoute);
        bloc->add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
        ASSERT_TRUE(
            test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }, 20s));
    }
}

// A session that ends without the user asking (here the server refusing the token) leaves the
// reminder stored for its own user only: the next user of the run is not asked about it.
TEST_F(ClockOutReminderSignInTest, AnotherUserSigningInAfterAnUnaskedSignOutIsNotAskedAboutTheReminder) {
    test::writeSecret(
        *m_secrets, QStringLiteral("%1_visitPathReminder").arg(test::alice().id),
        QStringLiteral("{\"timestamp\":%1,\"duration\":15,\"isActive\":true,\"snoozeTimestamp\":null}")
            .arg(QDateTime::currentSecsSinceEpoch() - 1200));
    auto background = std::make_shared<test::FakeBackgroundLocationService>();
    startWindow(
        [this, background] {
            AppScope::Holders holders = AppScope::clientHolders(m_service.host());
            holders.visitPath = std::make_unique<VisitPathHolders>(
                background, std::make_unique<test::RecordingReminderNotifications>());
            return holders;
        },
        QSize(1200, 800));
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(*m_window) && scopeOf(*m_window)->authBloc(); }, 20s));
    AuthBloc* bloc = scopeOf(*m_window)->authBloc();

    signInThroughScreens(test::alice());
    ASSERT_TRUE(test::waitUntil([&] { return topName() == kReminderRoute; }, 15s)) << topName().toStdString();
    bloc->add(AuthEventSignOut{LogoutReason::authorizationError, std::nullopt, std::nullopt});
    ASSERT_TRUE(test::waitUntil([&] { return bloc->state().status == AuthStateStatus::unauthorized; }, 20s));

    signInThroughScreens(test::bob());
    ASSERT_TRUE(test::waitUntil([&] { return !routed(QStringLiteral("SignInPassword")); }, 15s));
    test::drainEvents();
    EXPECT_FALSE(routed(kReminderRoute)) << topName().toStdString();
    EXPECT_FALSE(scopeOf(*m_window)->visitPath()->reminder().state().isActive);
}

} // namespace clock_out_reminder_test
} // namespace orvo
