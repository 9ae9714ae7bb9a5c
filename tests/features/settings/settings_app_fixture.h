/*
 * Runs the whole client in a window against a local service, signed in as Alice, so tests can
 * drive the settings through real clicks. startSignedIn comes first: it builds the app with
 * doubles for location and reminders, fills m_bloc and m_visit, and waits until the visit path has
 * loaded. openMenu then walks from the rail through the drawer to the settings list, and
 * waitForAlert and answer deal with the dialogs that follow. trackerEvents reads back what the
 * service received, so a test can check effects outside the window.
 */
#pragma once

#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/window_input.h"
#include "auth/auth_bloc.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/device/device_info_service.h"
#include "features/app_services/navigator_utils.h"
#include "features/settings/settings_list.h"
#include "features/settings/settings_rows.h"
#include "features/shell/home.h"
#include "features/shell/shell_widgets.h"
#include "features/visit_path/visit_path_fixture.h"
#include "foundation/auth/authorization_events.h"
#include "foundation/crypto/crypto_util.h"
#include "foundation/errors/argument_error.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "platform/geo_location_util.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/interaction.h"

#include "support/app_window_fixture.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "ui/navigation/navigator.h"

#include <QDir>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace orvo::test {

using namespace std::chrono_literals;

// The location service with a set answer: a fix, no fix, or a failing service.
class AnsweringGeoPlatform : public FakeGeoLocationPlatform {
public:
    // The co_return makes this a coroutine, so the throw goes to the task's promise instead of
    // straight out of the call. The time limit is ignored.
    Task<std::optional<GeoPosition>> currentPosition(std::optional<std::chrono::milliseconds>) override {
        if (fails) {
            throw StateError(QStringLiteral("The location service failed (error 1)"));
        }
        co_return current;
    }
    bool fails = false;
};

// The running client signed in as Alice against a stand-in, the visit path over
// platform doubles; helpers press through the window.
class SettingsAppTest : public AppWindowTest {
protected:
    // The service's certificate is trusted before a test starts the client. A fix is present by
    // default, so a test of the missing position has to reset it.
    void SetUp() override {
        AppWindowTest::SetUp();
        trustService(m_service.caCertificatePath(), m_service.fingerprint(), m_service.port());
        m_geo->current = position(52.2297, 21.0122);
        GeoLocationUtil::setPlatform(m_geo);
    }
    // The geo platform and the event bus are reached through static calls, so they are reset here
    // to keep them from reaching the next test in the process.
    void TearDown() override {
        AppWindowTest::TearDown();
        GeoLocationUtil::setPlatform(nullptr);
        AuthorizationEventsBlocMixin::resetBusForTesting();
    }

    // The client signed in as Alice, the home showing.
    void startSignedIn() {
        startWindow(
            [this] {
                // The client's own holders, its chat engine included, against the stand-in.
                AppScope::Holders holders = AppScope::clientHolders(m_service.host());
                // m_background is shared with the client, so the test still holds the same double
                // after the start.
                holders.visitPath = std::make_unique<VisitPathHolders>(
                    m_background, std::make_unique<RecordingReminderNotifications>());
                return holders;
            },
            QSize(1200, 800));
        // A failed ASSERT leaves this helper but not the calling test, which would run on with
        // m_bloc and m_visit still null.
        ASSERT_TRUE(signIn(test::alice()));
        m_bloc = scopeOf(*m_window)->authBloc();
        m_visit = scopeOf(*m_window)->visitPath();
        // Tests clock in right after this call, so the visit path must have finished loading.
        ASSERT_TRUE(
            waitUntil([&] { return m_visit->visitPath().state().status == StateStatus::success; }, 20s));
        drainEvents();
    }

    // The top route that is not a toast (toasts float above and block nothing).
    const Route* topRoute() const {
        // Walks down from the top: with home, settings and a toast on the stack, it returns
        // settings. Null means no route but toasts.
        const auto& routes = m_window->navigator().routes();
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            if ((*it)->kind != RouteKind::toast) {
                return it->get();
            }
        }
        return nullptr;
    }
    QString topName() const {
        const Route* top = topRoute();
        return top != nullptr ? top->nameOrEmpty() : QString();
    }

    // The drawer's settings entry, pressed through the window.
    SettingsList* openMenu() {
        // Returns null when the list does not show in time, so callers check the result first.
        Home* home = scopeOf(*m_window)->home();
        clickAt(home->rail()->button(AppMenuPrimary::more));
        EXPECT_TRUE(home->isDrawerOpen());
        clickAt(home->drawer()->findChild<QWidget*>(QStringLiteral("settings")));
        SettingsList* menu = nullptr;
        EXPECT_TRUE(waitUntil([&] {
            const Route* top = topRoute();
            menu = top != nullptr && top->nameOrEmpty() == SettingsList::kRoute.name()
                       ? top->content()->findChild<SettingsList*>()
                       : nullptr;
            return menu != nullptr && menu->isVisible();
        }));
        drainEvents();
        return menu;
    }

    // The window in both brightnesses, under build/screenshots.
    void shot(const QString& name) {
        // Ends in light brightness. The name "general" gives settings_general_light.png and
        // settings_general_dark.png.
        for (Brightness b : {Brightness::light, Brightness::dark}) {
            AppTheme::instance().setBrightness(b);
            drainEvents();
            QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
            const QString file =
                QStringLiteral("settings_") + name +
                (b == Brightness::light ? QStringLiteral("_light.png") : QStringLiteral("_dark.png"));
            EXPECT_TRUE(
                m_window->grab().toImage().save(QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(file)));
        }
        AppTheme::instance().setBrightness(Brightness::light);
        drainEvents();
    }

    // Null after ten seconds without an alert.
    AlertDialog* waitForAlert() {
        AlertDialog* alert = nullptr;
        EXPECT_TRUE(waitUntil(
            [&] {
                const Route* top = topRoute();
                // The blocking progress dialog asks nothing: wait for what comes after it.
                if (top != nullptr && top->nameOrEmpty() == kProcessingDialogRoute.name()) {
                    return false;
                }
                // The alert may be the route's content itself or sit deeper inside it.
                alert = top != nullptr ? qobject_cast<AlertDialog*>(top->content()) : nullptr;
                if (alert == nullptr && top != nullptr) {
                    alert = top->content()->findChild<AlertDialog*>();
                }
                return alert != nullptr && alert->isVisible();
            },
            10s));
        drainEvents();
        return alert;
    }
    // Finds the button by its translated text, so key is a translation key.
    void answer(AlertDialog* alert, const QString& key) {
        ASSERT_NE(alert, nullptr);
        for (QPushButton* button : alert->buttons()) {
            if (button->text() == uiText(key)) {
                clickAt(button);
                drainEvents();
                // Leaves the loop at once, since the click may have closed the alert that owns
                // these buttons.
                return;
            }
        }
        FAIL() << "no button " << key.toStdString();
    }
    QString alertText(AlertDialog* alert) {
        QStringList texts;
        for (QLabel* label : alert->findChildren<QLabel*>()) {
            texts << label->text();
        }
        return texts.join(QLatin1Char('\n'));
    }
    // Keeps the order of the service's answer, which the order check of visit end and clock-out
    // relies on.
    std::vector<std::string> trackerEvents() {
        std::vector<std::string> out;
        const Json answer =
            m_service.control(QStringLiteral("GET"), QStringLiteral("/__test/visit_path/events"));
        for (const Json& event : answer["events"]) {
            out.push_back(event["sample"]["event"].get<std::string>());
        }
        return out;
    }
    // Asks once without waiting, so the event must already have arrived.
    bool sawEvent(const std::string& name) {
        const auto events = trackerEvents();
        return std::find(events.begin(), events.end(), name) != events.end();
    }

    LocalService m_service{LocalService::Settings{.caSigned = true}};
    std::shared_ptr<FakeBackgroundLocationService> m_background =
        std::make_shared<FakeBackgroundLocationService>();
    std::shared_ptr<AnsweringGeoPlatform> m_geo = std::make_shared<AnsweringGeoPlatform>();
    // Borrowed from the window's scope and null until startSignedIn has run.
    AuthBloc* m_bloc = nullptr;
    VisitPathHolders* m_visit = nullptr;
};

} // namespace orvo::test
