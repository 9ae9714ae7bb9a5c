// The signed-in user's configured primary colour through the running client: both themes take it
// when the configuration arrives at the sign-in and again when the server changes it while the
// main window shows, and each change fades over the theme's transition instead of jumping.
#include "features/shell/home.h"
#include "support/app_window_fixture.h"
#include "support/local_service.h"
#include "support/stand_in_users.h"
#include "support/test_support.h"
#include "ui/theme/app_theme.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvo {
namespace {

using namespace std::chrono_literals;

class PrimaryColourTest : public test::AppWindowTest {
protected:
    // What the interface was given at each change of the theme.
    struct Shown {
        QRgb primary;
        bool transitioning;
    };

    void TearDown() override {
        QObject::disconnect(m_recording);
        test::AppWindowTest::TearDown();
        AppTheme::instance().setPrimaryColorText(std::nullopt);
    }

    void record() {
        m_recording = QObject::connect(&AppTheme::instance(), &AppTheme::changed, [this] {
            m_shown.push_back(
                {AppTheme::instance().current().primaryColor.rgba(), AppTheme::instance().isTransitioning()});
        });
    }

    static void configure(test::LocalService& service, const char* colour) {
        service.control(QStringLiteral("POST"), QStringLiteral("/__test/app_config"),
                        Json{{"orvo_id", test::alice().id},
                             {"config", {{"app_role", "clinician"}, {"primary_color", colour}}}});
    }

    // Waits for the theme in force to show `target` with no transition under way, then checks
    // that the way there was a fade: the theme changed inside a transition before it settled,
    // rather than in one step.
    void expectFadeTo(QRgb target, const char* when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(test::waitUntil(
            [&] {
                return AppTheme::instance().current().primaryColor.rgba() == target &&
                       !AppTheme::instance().isTransitioning();
            },
            20s))
            << std::hex << AppTheme::instance().current().primaryColor.rgba();
        ASSERT_FALSE(m_shown.empty());
        EXPECT_TRUE(m_shown.front().transitioning) << "the first change of the theme is a step of a fade";
        EXPECT_EQ(m_shown.back().primary, target);
        EXPECT_FALSE(m_shown.back().transitioning);
        EXPECT_EQ(m_window->palette().color(QPalette::Highlight).rgba(), target)
            << "the window is drawn with the configured colour";
        m_shown.clear();
    }

    std::vector<Shown> m_shown;
    QMetaObject::Connection m_recording;
};

TEST_F(PrimaryColourTest, TheConfiguredColourFadesInAtTheSignInAndWhenTheServerChangesIt) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    test::trustService(service.caCertificatePath(), service.fingerprint(), service.port());
    AppTheme::instance().setBrightness(Brightness::light);
    AppTheme::instance().setPrimaryColorText(std::nullopt);
    configure(service, "#C62828");
    AppWindow& window = startWindow(service, Holders::client);
    (void)window;
    test::drainEvents();
    record();
    ASSERT_TRUE(signIn(test::alice()));
    expectFadeTo(0xFFC62828, "the configuration of the sign-in");

    // The organisation's colour changes on the server, which tells the signed-in client.
    configure(service, "#2E7D32");
    service.control(
        QStringLiteral("POST"), QStringLiteral("/__test/sip/cn"),
        Json{{"user_id", test::alice().id},
             {"notifications",
              Json::array({Json{{"subject", "user"},
                                {"data", {{"orvo_id", test::alice().id}, {"operation", "change"}}}}})}});
    expectFadeTo(0xFF2E7D32, "a change while signed in");
}

} // namespace
} // namespace orvo
