// The running client (real start-up, composition root and window against the stand-in):
// the server's upgrade policy at sign-in reaches the person as the update dialog. A refused
// version signs out and says so over the sign-in page, with only the update to press; an
// optional update can be put off and the sign-in goes on.
#include "app/window_input.h"
#include "domain/device/device_info_service.h"
#include "features/security/sign_in_password_screen.h"
#include "features/security/sign_in_username_screen.h"
#include "support/app_window_fixture.h"
#include "support/texts.h"
#include "ui/dialogs/alert_dialog.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSslConfiguration>
#include <QTest>

#include <gtest/gtest.h>

namespace orvo {
namespace update_policy_test {

using namespace std::chrono_literals;

class UpdatePolicyEndToEnd : public test::AppWindowTest {
protected:
    void SetUp() override {
        AppWindowTest::SetUp();
        m_sslBefore = QSslConfiguration::defaultConfiguration();
        test::trustService(m_service.caCertificatePath(), m_service.fingerprint(), m_service.port());
    }
    void TearDown() override {
        AppWindowTest::TearDown();
        QSslConfiguration::setDefaultConfiguration(m_sslBefore);
    }

    // Types Alice's identifier and password into the sign-in pages, in place of what they
    // hold (the page keeps the identifier of a refused try), each ended with Return.
    void typeAliceSignIn() {
        SignInUsernameScreen* first = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] { return (first = test::shownScreen<SignInUsernameScreen>(*m_window)) != nullptr; }, 20s));
        QWidget* identifier = first->identifierInput()->field();
        test::replaceText(identifier, test::alice().identifier);
        QTest::keyClick(identifier, Qt::Key_Return);
        SignInPasswordScreen* second = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] {
                second = test::shownScreen<SignInPasswordScreen>(*m_window);
                return second != nullptr && second->isReady();
            },
            20s));
        QWidget* password = second->passwordInput()->field();
        test::replaceText(password, test::alice().password);
        QTest::keyClick(password, Qt::Key_Return);
    }

    // The update dialog on top of the window: the alert whose first button is the update.
    AlertDialog* shownUpdateDialog() const {
        auto* dialog = topContent<AlertDialog>();
        if (dialog == nullptr || dialog->buttons().isEmpty() ||
            dialog->buttons().first()->text() != test::text(QStringLiteral("cta.update_now"))) {
            return nullptr;
        }
        return dialog;
    }

    // The window as a person sees it, in the light and the dark theme.
    void screenshot(const QString& name) {
        const QString folder = QStringLiteral(ORVO_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        for (Brightness brightness : {Brightness::dark, Brightness::light}) {
            AppTheme::instance().setBrightness(brightness);
            test::drainEvents();
            const QString suffix =
                brightness == Brightness::dark ? QStringLiteral("_dark.png") : QStringLiteral("_light.png");
            EXPECT_TRUE(m_window->grab().save(QDir(folder).filePath(name + suffix)));
        }
    }

    // Signed by its own authority, which the SIP connection's TLS checks too.
    test::LocalService m_service{test::LocalService::Settings{.caSigned = true}};
    QSslConfiguration m_sslBefore;
};

TEST_F(UpdatePolicyEndToEnd, ARefusedVersionSignsOutAndShowsOnlyTheUpdate) {
    struct Case {
        const char* status;
        const char* title;
        const char* notice; // null: the server sends none
    };
    // A link nothing answers at: the update fails as a download does, and the client goes on.
    const QString link = QStringLiteral("https://127.0.0.1:1/orvo-setup.msi");
    const Case cases[] = {
        {"FORCE_UPGRADE", "label.app_update.title.force_update", "Version 9 is required."},
        {"REINSTALL", "label.app_update.title.reinstall", "Please install the client again."},
        {"UNSUPPORTED", "label.app_update.title.force_update", nullptr},
    };
    startWindow(m_service, Holders::client, QSize(1200, 800));
    ASSERT_TRUE(test::waitUntil([&] { return scopeOf(*m_window) && scopeOf(*m_window)->authBloc(); }, 20s));
    AuthBloc* bloc = scopeOf(*m_window)->authBloc();
    recordLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        m_service.configure(Json{{"app_upgrade_policy",
                                  {{"status", c.status},
                                   {"notice", c.notice ? Json(c.notice) : Json()},
                                   {"link_to_new_version", link.toStdString()}}}});
        m_log.clear();
        ASSERT_NO_FATAL_FAILURE(typeAliceSignIn());
        AlertDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (dialog = shownUpdateDialog()) != nullptr; }, 30s))
            << "no update dialog over "
            << (m_window->navigator().top() ? m_window->navigator().top()->nameOrEmpty().toStdString() : "");
        EXPECT_EQ(bloc->state().status, AuthStateStatus::unauthorized);
        EXPECT_EQ(bloc->state().logoutReason, LogoutReason::appNeedsUpdate);
        EXPECT_EQ(scopeOf(*m_window)->home(), nullptr) << "a refused version never reaches the home";
        ASSERT_NE(dialog->titleLabel(), nullptr);
        EXPECT_EQ(dialog->titleLabel()->text(), test::text(QString::fromLatin1(c.title)));
        EXPECT_EQ(dialog->messageLabel()->text(),
                  c.notice ? QString::fromUtf8(c.notice)
                           : test::text(QStringLiteral("label.app_update.message.unsupported-windows")));
        EXPECT_EQ(dialog->buttons().size(), 1) << "no Later under a required update";
        test::drainEvents();
        screenshot(QStringLiteral("update_required_") + QString::fromLatin1(c.status).toLower());

        // A press beside the box leaves it open: only the update closes it.
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, QPoint(8, 8));
        test::drainEvents();
        ASSERT_EQ(shownUpdateDialog(), dialog);

        test::clickAt(dialog->buttons().first());
        ASSERT_TRUE(test::waitUntil([&] { return shownUpdateDialog() == nullptr; }, 20s))
            << "the failed update leaves the dialog open";
        EXPECT_FALSE(m_log.filter(QStringLiteral("Could not launch ") + link).isEmpty())
            << m_log.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(m_window->isVisible()) << "a failed update leaves the client running";
        EXPECT_EQ(bloc->state().status, AuthStateStatus::unauthorized);
        EXPECT_NE(test::shownScreen<SignInUsernameScreen>(*m_window), nullptr) << "back on the sign-in page";
    }
}

TEST_F(UpdatePolicyEndToEnd, AnOptionalUpdatePutOffLetsTheSignInGoOn) {
    m_service.configure(Json{{"app_upgrade_policy", {{"status", "UPGRADE"}, {"new_version", 9}}}});
    startWindow(m_service, Holders::client, QSize(1200, 800));
    ASSERT_NO_FATAL_FAILURE(typeAliceSignIn());
    AlertDialog* dialog = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (dialog = shownUpdateDialog()) != nullptr; }, 30s));
    ASSERT_NE(dialog->titleLabel(), nullptr);
    EXPECT_EQ(dialog->titleLabel()->text(), test::text(QStringLiteral("label.app_update.title.update")));
    EXPECT_EQ(dialog->messageLabel()->text(),
              test::text(QStringLiteral("label.app_update.message.unsupported-windows")));
    ASSERT_EQ(dialog->buttons().size(), 2);
    EXPECT_EQ(dialog->buttons()[1]->text(), test::text(QStringLiteral("cta.later")));
    EXPECT_EQ(scopeOf(*m_window)->home(), nullptr) << "the sign-in waits for the answer";
    test::drainEvents();
    screenshot(QStringLiteral("update_optional"));
    test::clickAt(dialog->buttons()[1]);
    EXPECT_TRUE(test::waitUntil([&] { return scopeOf(*m_window)->home() != nullptr; }, 30s));
    EXPECT_EQ(shownUpdateDialog(), nullptr);
    EXPECT_EQ(scopeOf(*m_window)->authBloc()->state().status, AuthStateStatus::authorized);
}

// The server refuses this version while the user works (the device notification, then the
// device check answering with the version it wants): the session ends and the update dialog
// gives the server's word; the next sign-in meets the same refusal at its device check.
TEST_F(UpdatePolicyEndToEnd, TheServerRefusingThisVersionMidSessionSignsOutAndSaysSo) {
    const QString refusal = QStringLiteral("This version is no longer supported.");
    startWindow(m_service, Holders::client, QSize(1200, 800));
    ASSERT_TRUE(signIn(test::alice()));
    AuthBloc* bloc = scopeOf(*m_window)->authBloc();
    recordLog();
    m_service.configure(Json{{"fail_status", {{"/devices/status", 400}}},
                             {"fail_message", {{"/devices/status", refusal.toStdString()}}},
                             {"fail_details", {{"/devices/status", {{"version", "2.0.0"}}}}}});
    m_service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
        Json{{"user_id", test::alice().id},
             {"notifications",
              Json::array({Json{
                  {"subject", "device"},
                  {"data", {{"device_uuid", DeviceInfoService::deviceInfo().deviceId.toStdString()}}}}})}});
    for (const char* step : {"notification", "sign-in"}) {
        SCOPED_TRACE(step);
        AlertDialog* dialog = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (dialog = shownUpdateDialog()) != nullptr; }, 40s))
            << m_log.filter(QStringLiteral("evice")).join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(bloc->state().status, AuthStateStatus::unauthorized);
        EXPECT_EQ(bloc->state().logoutReason, LogoutReason::appNeedsUpdate);
        ASSERT_NE(dialog->titleLabel(), nullptr);
        EXPECT_EQ(dialog->titleLabel()->text(),
                  test::text(QStringLiteral("label.app_update.title.force_update")));
        EXPECT_EQ(dialog->messageLabel()->text(), refusal);
        EXPECT_EQ(dialog->buttons().size(), 1);
        test::clickAt(dialog->buttons().first()); // no link: the update fails at once
        ASSERT_TRUE(test::waitUntil([&] { return shownUpdateDialog() == nullptr; }, 20s));
        EXPECT_TRUE(m_window->isVisible());
        EXPECT_NE(test::shownScreen<SignInUsernameScreen>(*m_window), nullptr) << "back on the sign-in page";
        if (QLatin1String(step) == QLatin1String("notification")) {
            ASSERT_NO_FATAL_FAILURE(typeAliceSignIn());
        }
    }
    EXPECT_EQ(scopeOf(*m_window)->home(), nullptr);
}

} // namespace update_policy_test
} // namespace orvo
